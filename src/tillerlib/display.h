// Opening displays with a connect time-out, closing them without waiting for the server, the X
// error trap with the process-wide error handlers it relies on, the impervious-grab test and small
// texts on display names and error numbers.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <sys/time.h>
#include <time.h>

// Options of one open; connectOptionsInit fills the defaults, the caller changes what it needs.
// connectDisplay only reads the record.
struct ConnectOptions {
    const char* displayString; // DISPLAY, else ":0.0"
    uint64_t connectTimeoutMs; // 10000
    uint64_t ioTimeoutMs;      // 10000; not applied by connectDisplay
    const char* authName;      // authorisation protocol for this open, or null
    uint32_t authNameLength;
    const char* authData;
    uint32_t authDataLength;
    uint32_t markerFlags; // the connection-marking flag; non-zero marks
    uint32_t markerExtra; // non-zero adds bit 2 to the flag
    uint32_t synchronous; // non-zero makes the display synchronous
};

// Clears the record and sets the defaults.
void connectOptionsInit(ConnectOptions* options);

// The wait's deadline: now plus timeoutMs, microseconds carried into seconds.
struct timeval connectDeadline(struct timeval now, uint64_t timeoutMs);

// Opens options->displayString, retrying once a second until the connect time-out, and announces
// the client with a short-lived window named windowName (may be null). Null on success with the
// display in *display; else an error text (temporary).
const char* connectDisplay(const ConnectOptions* options, const char* windowName,
                           Display** display);

// Releases the client side of a connection without sending or reading anything, so a dead or hung
// server cannot block it. Returns 1 when an X error of the display was trapped meanwhile.
int closeDisplay(Display* display);

// One process-wide trap (no nesting, main thread): errors of display are only counted.
void errorTrapBegin(Display* display);
// 1 when an error of the trapped display arrived; ends the trap. Does not sync: callers XSync
// first.
int errorTrapEnd();

// The X error handler installed by connectDisplay: trapped errors set the trap flag, others are
// logged on the Xerror category. Returns 0.
int xtargetOnXError(Display* display, XErrorEvent* event);
// The X extension error handler installed by connectDisplay: silent for "missing", else one line on
// standard error. Returns 0.
int xtargetOnExtensionError(Display* display, const char* extensionName, const char* reason);

// 1 when the server goes on processing display's requests while another client grabs the server.
int xtest1ImperviousTest(Display* display);

// The connection's name with this host's name for an empty, "unix" or "localhost" host; static
// 256-byte buffer overwritten by the next call.
const char* displayNameWithHost(Display* display);
// The number after the last ':' of displayNameWithHost, 0 without one.
unsigned displayNumberOfConnection(Display* display);
// The connection's name without a leading "localhost" or "unix"; points into the display's name.
const char* displayNameShort(Display* display);
// n as "%u" below 1000, else "0x%x"; temporary text.
const char* errorNumberText(unsigned long n);
// The resource-id base and mask the server gave the connection.
unsigned long displayResourceBase(Display* display);
unsigned long displayResourceMask(Display* display);
