// Display names and numbers as text: the name a connection was opened with, shortened or with this
// host's name, the number a display name holds, and error numbers as they stand in X error lines.
#pragma once

#include <X11/Xlib.h>

// The connection's name with this host's name for an empty, "unix" or "localhost" host; static
// 256-byte buffer overwritten by the next call.
const char* displayNameWithHost(Display* display);
// The number after the last ':' of displayNameWithHost, 0 without one.
unsigned displayNumberOfConnection(Display* display);
// The connection's name without a leading "localhost" or "unix"; points into the display's name.
const char* displayNameShort(Display* display);
// The display number of a name as parseDisplayName splits it (host:1.0 gives 1); 0 without a
// name or for a name that does not split.
int displayNumber(const char* name);
// n as "%u" below 1000, else "0x%x"; temporary text.
const char* errorNumberText(unsigned long n);
