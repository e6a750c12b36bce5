#pragma once
// The smart card signing session: opens the configured token through its PKCS#11 driver, asks
// for the PIN, logs in and selects the configured signing certificate, once per batch.

// True when the session is ready for signing (SigningComponents() holds the session and the one
// certificate). Shows its own messages; a cancelled PIN dialog sets GD_StopSigning.
bool AttivaFirmaSmartCard();
