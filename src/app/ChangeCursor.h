#pragma once
// A cursor that wins over whatever the controls ask for while a long operation runs.

// Cursor codes: 0 releases the override, crHourGlass marks a long operation.
using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crHourGlass = -11;

// Forces `cursor` on the whole application until it is called again with crDefault; calling it
// again with another cursor replaces the forced one (overrides never pile up).
void SetForcedCursor(TCursor cursor);
// The cursor currently forced, crDefault when none.
TCursor ForcedCursor();
