#pragma once
// Batch signing of the main window's file list.

// Signs every file of the list with the given signature mode (0 Zelta, 1 PAdES) and device type
// (1 smart card, 2 remote signing service). Batch signing is not available in this build yet:
// the call only records that in the log.
void DoFirmaPAdES(int SignatureMode, int TipoSSCD);
