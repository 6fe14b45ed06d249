// Opening displays with a connect time-out, closing them without waiting for the server (and the
// owner that does), the X error trap with the process-wide error handlers it relies on, and the
// impervious-grab test.
#pragma once

#include "runtime/errortext.h"
#include "runtime/bound.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <sys/time.h>
#include <time.h>

// How long an open keeps trying by default (connectOptionsInit): 10 s.
extern TimeBound CONNECT_TIMEOUT;

// Options of one open; connectOptionsInit fills the defaults, the caller changes what it needs.
// connectDisplay only reads the record.
struct ConnectOptions {
    const char* displayString; // DISPLAY, else ":0.0"
    uint64_t connectTimeoutMs; // CONNECT_TIMEOUT
    uint64_t ioTimeoutMs;      // 10000; not applied by connectDisplay
    const char* authName;      // authorisation protocol for this open, or null
    uint32_t authNameLength;
    const char* authData;
    uint32_t authDataLength;
    uint32_t markerFlags; // the connection-marking flag; non-zero marks
    uint32_t markerExtra; // non-zero adds bit 2 to the flag
    uint32_t synchronous; // non-zero makes the display synchronous
    // Set by another thread when its user gives up waiting; null: the open cannot be cancelled.
    const std::atomic<bool>* cancel;
};

// Clears the record and sets the defaults.
void connectOptionsInit(ConnectOptions* options);

// The wait's deadline: now plus timeoutMs, microseconds carried into seconds.
struct timeval connectDeadline(struct timeval now, uint64_t timeoutMs);

// Opens options->displayString, retrying once a second until the connect time-out, and announces
// the client with a short-lived window named windowName (may be null). Null on success with the
// display in *display; else an error text. Installs the error handlers below when they
// are not in force, keeping the handlers they replace. Once options->cancel is set the open ends
// within about 100 ms with CONNECT_CANCELLED_TEXT: its thread is left to end by itself and
// closes a display it gets after all.
ErrorText connectDisplay(const ConnectOptions* options, const char* windowName, Display** display);
// The text of a cancelled open, "Connection to display '%s' cancelled" with the display string.
inline constexpr const char* CONNECT_CANCELLED_TEXT = "Connection to display '%s' cancelled";

// Releases the client side of a connection without sending or reading anything, so a dead or hung
// server cannot block it. Returns 1 when an X error of the display was trapped meanwhile. Traps
// the caller still has open on the display end without a sync; those on other displays go on.
int closeDisplay(Display* display);

// A display closed with closeDisplay, which never waits for the server.
struct CloseDisplayDeleter {
    void operator()(Display* display) const { closeDisplay(display); }
};
using DisplayOwner = std::unique_ptr<Display, CloseDisplayDeleter>;

// A scoped trap of one display's X errors, opened by the constructor (main thread only). Traps
// nest, also across displays: an error goes to the innermost open trap of its display that was
// opened before the failing request was made, so the errors of requests made before an inner trap
// stay the outer trap's and those made inside it are the inner one's only. Errors of other
// displays pass it by.
class XErrorTrap {
  public:
    explicit XErrorTrap(Display* display);
    // Ends the trap with end() unless that was done.
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server to process every request made so far (XSync), so that their errors
    // have arrived, then ends the trap. True when one of them failed.
    bool end();
    // Ends the trap without a round trip, for a display that is closing or gone: only the errors
    // read by then count. True when one arrived.
    bool endWithoutSync();

  private:
    friend int xtargetOnXError(Display* display, XErrorEvent* event);
    friend int xtargetOnExtensionError(Display* display, const char* extensionName,
                                       const char* reason);
    friend int closeDisplay(Display* display);
    friend bool xErrorTaken(Display* display, XErrorEvent* event);

    // Marks the trap an error of display belongs to: the innermost open one on display opened
    // before the request of serial (any one, without a serial). False when none is.
    static bool catchError(Display* display, const unsigned long* serial);
    // Cuts the open traps of a display being closed loose from it.
    static void detach(Display* display);
    void unlink();

    Display* display_;              // null once the display was closed under the trap
    unsigned long firstSerial_ = 0; // the first request made inside
    bool failed_ = false;
    bool open_ = true;
    XErrorTrap* outer_; // the next open trap out
};

// The trap as a pair of calls: errorTrapBegin opens an XErrorTrap on display, errorTrapEnd ends
// the one opened last, without a sync (callers XSync first), and returns 1 when it caught an
// error. Pairs nest like the guard.
void errorTrapBegin(Display* display);
int errorTrapEnd();

// Writes out the requests queued so far and reads what the server sent meanwhile (XFlush): where
// a batch of requests must reach the server now.
void displayFlush(Display* display);
// Reads what waits on the connection into the X library's queue without blocking; the events
// queued then.
int displayReadPending(Display* display);

// Whether the display's output buffer holds requests not yet written.
bool displayHasOutput(Display* display);
// Writes out the requests the output buffer holds, without reading what the server sent
// meanwhile (XFlush reads that too, one system call more): the flush of what runs per event.
// Events the connection layer read while it wrote are not yet in the X library's queue:
// displayTakeUnpulled tells whoever waits on the connection to ask for them.
void displaySendOutput(Display* display);
// Whether displaySendOutput wrote to the display since the last call; the mark goes.
bool displayTakeUnpulled(Display* display);

// Marks the display's next request as one sent without waiting for its outcome: its error, when
// one comes, is dropped unseen. False, with nothing marked, when too many such requests of the
// display are still unprocessed (the caller then leaves the request out).
bool errorIgnoreNextRequest(Display* display);
// Whether the error belongs to an open trap (which it then marks) or to a request marked above:
// for every X error handler of the process, which then does nothing more with it.
bool xErrorTaken(Display* display, XErrorEvent* event);

// The X error handler installed by connectDisplay: trapped errors only mark their trap; errors of
// displays not opened by connectDisplay go to the handler that was in force before (unless that
// was the X library's default, which ends the program); the rest are logged on the Xerror
// category, through the logger when one is set. Returns 0.
int xtargetOnXError(Display* display, XErrorEvent* event);
// What logs the errors xtargetOnXError logs, in place of one entry each (the framework's, which
// tells repeats once with their count); null, as at first: one entry each.
using XErrorLogger = void (*)(Display* display, XErrorEvent* event);
void displaySetErrorLogger(XErrorLogger logger);
// The X extension error handler installed by connectDisplay: trapped like xtargetOnXError, other
// displays' errors to the handler that was in force before; otherwise silent for "missing", else
// one line on standard error. Returns 0.
int xtargetOnExtensionError(Display* display, const char* extensionName, const char* reason);

// 1 when the server goes on processing display's requests while another client grabs the server.
int xtest1ImperviousTest(Display* display);

// The resource-id base and mask the server gave the connection.
unsigned long displayResourceBase(Display* display);
unsigned long displayResourceMask(Display* display);
