// Opening displays with a connect time-out, closing them without touching the server, the X error
// trap and the library's process-wide X error handlers.
#include "tillerlib/display.h"

#include "runtime/errortext.h"
#include "tillerlib/displayrecords.h"
#include "tillerlib/displaytext.h"
#include "tillerlib/xerrortext.h"
#include "tillerlib/xown.h"
#include "xconn/xconn.h"
#include "runtime/logging.h"
#include "runtime/signals.h"
#include "runtime/sysinfo.h"
#include "runtime/tmptext.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <new>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/extensions/Xext.h>

namespace {

// The process's X error handling: the traps open now, and the handlers it chains to.
struct XErrorHandling {
    // Every open trap, innermost first, linked through their outer_.
    XErrorTrap* innermost = nullptr;
    // The traps opened with errorTrapBegin, last opened last.
    std::vector<std::unique_ptr<XErrorTrap>> callTraps;
    // The handlers that were in force when ours were installed (never ours, never the X
    // library's default), for the errors of displays other parts of the process opened.
    XErrorHandler previousXError = nullptr;
    XextErrorHandler previousExtensionError = nullptr;
    // Set while a previous handler runs, so that one chaining back to ours cannot loop.
    bool chaining = false;
    // Where the lines of our displays' errors go; null: one entry each.
    XErrorLogger logger = nullptr;
};
XErrorHandling errorHandling;

// The mark of a display connectDisplay opened and that is still open: its errors are the
// library's. The record is the display itself; there is nothing to free.
void forgetOpenedDisplay(Display*, void*) {}
constexpr DisplayRecordKind OPENED_DISPLAY = {"opened display", forgetOpenedDisplay};

// Unit named in the log entries of the error handler.
constexpr const char* HANDLER_UNIT = "tillerlib/xtarget";

// How often a connect wait looks whether a stop signal came.
constexpr long CONNECT_SIGNAL_CHECK_MS = 100;

// Drops every request still in the output buffer.
void discardOutput(Display* display) {
    LockDisplay(display);
    display->bufptr = display->buffer;
    UnlockDisplay(display);
}

// The client side of a connection released without sending or reading anything. The X library's
// close runs with its closing flag, so it only disconnects and frees; everything it would
// otherwise send is released here first, so nothing reaches a dead server.
void releaseDisplay(Display* display) {
    LockDisplay(display);
    display->flags = display->flags | XlibDisplayClosing;
    UnlockDisplay(display);
    discardOutput(display);
    for (int i = 0; i < display->nscreens; i++) {
        Screen* screen = &display->screens[i];
        if (GC gc = screen->default_gc) {
            _XFreeExtData(gc->ext_data);
            Xfree(gc);
            screen->default_gc = nullptr;
        }
    }
    display->cursor_font = None;
    for (_XExtension* extension = display->ext_procs; extension; extension = extension->next) {
        if (extension->close_display) {
            extension->close_display(display, &extension->codes);
            extension->close_display = nullptr;
        }
    }
    discardOutput(display);
    // With the closing flag set the X library skips the sync that would drop queued events;
    // hand them to the free list, which it does release.
    if (display->head) {
        display->tail->next = display->qfree;
        display->qfree = display->head;
        display->head = display->tail = nullptr;
        display->qlen = 0;
    }
    XCloseDisplay(display);
}

// Shared by connectDisplay and its connect thread for one call. The caller may give up and leave
// the thread running (a stop signal during the wait), so the record lives on the heap and goes
// with whichever of the two lets go of it last.
struct ConnectWait {
    std::string displayString;
    struct timespec deadline; // CLOCK_MONOTONIC
    const std::atomic<bool>* cancel = nullptr;
    pthread_cond_t condition;
    pthread_mutex_t mutex;
    bool done = false;      // the thread has its display; guarded by mutex
    bool abandoned = false; // the caller went without it; guarded by mutex
    std::atomic<int> users{2};
};

bool cancelled(const ConnectWait* wait) {
    return wait->cancel != nullptr && wait->cancel->load(std::memory_order_acquire);
}

void connectWaitRelease(ConnectWait* wait) {
    if (wait->users.fetch_sub(1) != 1)
        return;
    pthread_mutex_destroy(&wait->mutex);
    pthread_cond_destroy(&wait->condition);
    delete wait;
}

// Retries the open once a second. The open runs with cancellation disabled (cancelling it there
// leaves the X library's global lock taken); its connection set-up is bounded by the deadline
// instead, so the one-second sleep is where a cancel lands.
void* connectThreadMain(void* arg) {
    auto* wait = static_cast<ConnectWait*>(arg);
    Display* display = nullptr;
    // A cancel ends the thread between tries: the record must still be let go of.
    pthread_cleanup_push(
        [](void* record) { connectWaitRelease(static_cast<ConnectWait*>(record)); }, wait);
    xconnSetConnectDeadline(&wait->deadline);
    xconnSetConnectCancel(wait->cancel);
    for (;;) {
        display = xconnOpenDisplay(wait->displayString.c_str());
        if (display || cancelled(wait))
            break;
        // A second between tries, in slices, so that a cancelled open ends soon.
        for (int slice = 0; slice < 10 && !cancelled(wait); slice++)
            usleep(100 * 1000);
        if (cancelled(wait))
            break;
    }
    xconnSetConnectCancel(nullptr);
    xconnSetConnectDeadline(nullptr);
    pthread_mutex_lock(&wait->mutex);
    wait->done = true;
    const bool abandoned = wait->abandoned;
    pthread_cond_signal(&wait->condition);
    pthread_mutex_unlock(&wait->mutex);
    if (abandoned && display) {
        // Nobody took it: nothing else of the process has seen it, so it goes without a trap,
        // and whole (a cancel inside the X library's close would leave its locks taken).
        int state = PTHREAD_CANCEL_ENABLE;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        releaseDisplay(display);
        pthread_setcancelstate(state, nullptr);
        display = nullptr;
    }
    pthread_cleanup_pop(1);
    return display;
}

// Shows the client to the server: a short-lived window carrying its name and this host's name.
void announceClient(Display* display, const char* windowName) {
    WindowOwner window(display,
                       XCreateWindow(display, RootWindow(display, 0), 0, 0, 1, 1, 0, CopyFromParent,
                                     InputOnly, CopyFromParent, 0, nullptr));
    if (windowName)
        XStoreName(display, window.get(), windowName);
    const char* host = sysHostName();
    XChangeProperty(display, window.get(), XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(host), static_cast<int>(strlen(host)));
    window.reset();
    XFlush(display);
}

bool openedByLibrary(Display* display) {
    return displayRecordFind(display, &OPENED_DISPLAY) != nullptr;
}

// The mark goes with the display's records, also when something closes it with the X library's
// own close.
void rememberOpenedDisplay(Display* display) {
    displayRecordAdd(display, &OPENED_DISPLAY, display);
}

// Puts handler in force, unless it is already, and keeps the one it replaces. Which handler the
// X library's default is, is learnt once, by setting it and putting back what it replaced: later
// installs never leave the default in force, not even for an instant, while a display is opened on
// a thread of its own and another thread may meet an X error.
template <auto set, typename Handler> void install(Handler handler, Handler& previous) {
    static const Handler fallback = [] {
        Handler current = set(nullptr);
        return set(current);
    }();
    Handler current = set(handler);
    if (current != handler)
        previous = current == fallback ? nullptr : current;
}

} // namespace

TimeBound CONNECT_TIMEOUT(10000);

void connectOptionsInit(ConnectOptions* options) {
    *options = ConnectOptions{};
    const char* display = getenv("DISPLAY");
    options->displayString = display ? display : ":0.0";
    options->connectTimeoutMs = CONNECT_TIMEOUT.ms();
    options->ioTimeoutMs = 10000;
}

struct timeval connectDeadline(struct timeval now, uint64_t timeoutMs) {
    struct timeval deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000) + now.tv_usec;
    if (deadline.tv_usec >= 1000000) {
        deadline.tv_usec -= 1000000;
        deadline.tv_sec++;
    }
    return deadline;
}

ErrorText connectDisplay(const ConnectOptions* options, const char* windowName, Display** display) {
    // The wait runs on the monotonic clock, so a change of the time of day cannot stretch it.
    struct timespec nowClock;
    clock_gettime(CLOCK_MONOTONIC, &nowClock);
    struct timeval now = {nowClock.tv_sec, static_cast<suseconds_t>(nowClock.tv_nsec / 1000)};
    struct timeval deadline = connectDeadline(now, options->connectTimeoutMs);

    auto* wait = new (std::nothrow) ConnectWait;
    if (wait == nullptr)
        return "Can't create thread";
    wait->displayString = options->displayString ? options->displayString : "";
    wait->deadline.tv_sec = deadline.tv_sec;
    wait->deadline.tv_nsec = static_cast<long>(deadline.tv_usec) * 1000;
    wait->cancel = options->cancel;

    xconnMarkConnections = options->markerFlags | (options->markerExtra ? 1u << 2 : 0u);
    signal(SIGPIPE, SIG_IGN);
    install<XSetErrorHandler>(XErrorHandler{xtargetOnXError}, errorHandling.previousXError);
    install<XSetExtensionErrorHandler>(XextErrorHandler{xtargetOnExtensionError},
                                       errorHandling.previousExtensionError);

    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) {
        delete wait;
        return "Can't create condition";
    }
    int rc = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(&wait->condition, &attributes);
    pthread_condattr_destroy(&attributes);
    if (rc != 0) {
        delete wait;
        return "Can't create condition";
    }
    if (pthread_mutex_init(&wait->mutex, nullptr) != 0) {
        pthread_cond_destroy(&wait->condition);
        delete wait;
        return "Can't create mutex";
    }
    pthread_mutex_lock(&wait->mutex);
    // The cookie is process-wide: set only once nothing can fail before the reset below, so
    // that no later open of another display sends it.
    if (options->authName)
        XSetAuthorization(
            const_cast<char*>(options->authName), static_cast<int>(options->authNameLength),
            const_cast<char*>(options->authData), static_cast<int>(options->authDataLength));
    pthread_t thread;
    if (pthread_create(&thread, nullptr, connectThreadMain, wait) != 0) {
        if (options->authName)
            XSetAuthorization(nullptr, 0, nullptr, 0);
        pthread_mutex_unlock(&wait->mutex);
        pthread_mutex_destroy(&wait->mutex);
        pthread_cond_destroy(&wait->condition);
        delete wait;
        return "Can't create thread";
    }

    // The wait looks at least every CONNECT_SIGNAL_CHECK_MS for a stop signal and a cancel.
    bool timedOut = false;
    bool gaveUp = false;
    int stopSignal = 0;
    while (!wait->done) {
        struct timespec slice;
        clock_gettime(CLOCK_MONOTONIC, &slice);
        slice.tv_nsec += CONNECT_SIGNAL_CHECK_MS * 1000000L;
        if (slice.tv_nsec >= 1000000000L) {
            slice.tv_nsec -= 1000000000L;
            slice.tv_sec++;
        }
        const bool last =
            slice.tv_sec > wait->deadline.tv_sec ||
            (slice.tv_sec == wait->deadline.tv_sec && slice.tv_nsec >= wait->deadline.tv_nsec);
        const int waited =
            pthread_cond_timedwait(&wait->condition, &wait->mutex, last ? &wait->deadline : &slice);
        if (wait->done)
            break;
        if (waited == ETIMEDOUT && last) {
            timedOut = true;
            break;
        }
        if ((stopSignal = signalStopRecorded()) != 0)
            break;
        if ((gaveUp = cancelled(wait)))
            break;
    }
    if (stopSignal != 0 || gaveUp) {
        // The thread is left to end at its next try, its deadline or, cancelled, within a slice
        // of its set-up; a display it still gets it closes itself.
        wait->abandoned = true;
        if (stopSignal != 0)
            pthread_cancel(thread);
        pthread_mutex_unlock(&wait->mutex);
        pthread_detach(thread);
        connectWaitRelease(wait);
        if (options->authName)
            XSetAuthorization(nullptr, 0, nullptr, 0);
        if (stopSignal != 0)
            return tmpPrintf("Stopped by signal %d", stopSignal);
        return tmpPrintf(CONNECT_CANCELLED_TEXT,
                         options->displayString ? options->displayString : "");
    }
    if (timedOut)
        pthread_cancel(thread);
    // A thread that got its display at the deadline waits for the mutex before it can end.
    pthread_mutex_unlock(&wait->mutex);
    void* result = nullptr;
    pthread_join(thread, &result);
    // A cancel the thread saw first ended it, as if the wait had seen it.
    const bool givenUp = cancelled(wait);
    connectWaitRelease(wait);
    if (options->authName)
        XSetAuthorization(nullptr, 0, nullptr, 0);

    Display* opened = nullptr;
    if (result && result != PTHREAD_CANCELED) {
        if (timedOut || givenUp)
            closeDisplay(static_cast<Display*>(result)); // too late: the caller has given up
        else
            opened = static_cast<Display*>(result);
    }
    if (givenUp)
        return tmpPrintf(CONNECT_CANCELLED_TEXT,
                         options->displayString ? options->displayString : "");
    if (!opened)
        return tmpPrintf("Can't connect to display '%s' for %u seconds - Make sure the X Window "
                         "server is available and access is granted",
                         options->displayString ? options->displayString : "",
                         static_cast<unsigned>(options->connectTimeoutMs / 1000));

    rememberOpenedDisplay(opened);
    if (options->synchronous)
        XSynchronize(opened, True);
    announceClient(opened, windowName);
    *display = opened;
    return nullptr;
}

int closeDisplay(Display* display) {
    if (!display)
        return 0;
    displayTakeUnpulled(display);
    XErrorTrap trap(display);
    releaseDisplay(display);
    // The record is gone: no trap may sync on it, nor take the errors of a later display that
    // gets the same address.
    XErrorTrap::detach(display);
    return trap.endWithoutSync() ? 1 : 0;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(errorHandling.innermost) {
    LockDisplay(display);
    firstSerial_ = NextRequest(display);
    UnlockDisplay(display);
    errorHandling.innermost = this;
}

XErrorTrap::~XErrorTrap() {
    if (open_)
        end();
}

bool XErrorTrap::end() {
    if (open_ && display_)
        XSync(display_, False);
    return endWithoutSync();
}

bool XErrorTrap::endWithoutSync() {
    if (open_) {
        unlink();
        open_ = false;
    }
    return failed_;
}

void XErrorTrap::unlink() {
    for (XErrorTrap** link = &errorHandling.innermost; *link; link = &(*link)->outer_) {
        if (*link == this) {
            *link = outer_;
            return;
        }
    }
}

bool XErrorTrap::catchError(Display* display, const unsigned long* serial) {
    for (XErrorTrap* trap = errorHandling.innermost; trap; trap = trap->outer_) {
        if (trap->display_ != display)
            continue;
        // Serials grow by one per request; the difference stays right across a wrap.
        if (serial && static_cast<long>(*serial - trap->firstSerial_) < 0)
            continue;
        trap->failed_ = true;
        return true;
    }
    return false;
}

void XErrorTrap::detach(Display* display) {
    for (XErrorTrap* trap = errorHandling.innermost; trap; trap = trap->outer_)
        if (trap->display_ == display)
            trap->display_ = nullptr;
}

namespace {

// Requests of a display whose errors are dropped when they come, oldest first; the serials grow.
struct IgnoredRequests {
    std::deque<unsigned long> serials;
};

void freeIgnoredRequests(Display*, void* record) {
    delete static_cast<IgnoredRequests*>(record);
}

constexpr DisplayRecordKind IGNORED_REQUESTS = {"ignored requests", freeIgnoredRequests};
// No more of them outstanding than this: a flood of such requests is refused instead.
constexpr size_t IGNORED_REQUESTS_MAX = 4096;

// Whether the error of serial belongs to a request marked to be ignored; the marks of requests
// the server has processed by now go.
bool ignoredRequest(Display* display, unsigned long serial) {
    auto* ignored = static_cast<IgnoredRequests*>(displayRecordFind(display, &IGNORED_REQUESTS));
    if (ignored == nullptr)
        return false;
    std::deque<unsigned long>& serials = ignored->serials;
    // Errors come in request order: requests before this one are done.
    while (!serials.empty() && static_cast<long>(serials.front() - serial) < 0)
        serials.pop_front();
    if (serials.empty() || serials.front() != serial)
        return false;
    serials.pop_front();
    return true;
}

} // namespace

namespace {

// Displays written to by displaySendOutput since their events were last taken into the X
// library's queue; a few at most, main thread only.
std::vector<Display*> unpulled;

} // namespace

void displayFlush(Display* display) {
    XFlush(display);
}

int displayReadPending(Display* display) {
    return XEventsQueued(display, QueuedAfterReading);
}

bool displayHasOutput(Display* display) {
    return display->bufptr != display->buffer;
}

void displaySendOutput(Display* display) {
    if (!displayHasOutput(display))
        return;
    LockDisplay(display);
    _XSend(display, nullptr, 0);
    UnlockDisplay(display);
    // While it writes, the connection layer reads what the server sent meanwhile into a queue of
    // its own, where the X library's queue does not show it until something asks for events.
    if (std::find(unpulled.begin(), unpulled.end(), display) == unpulled.end())
        unpulled.push_back(display);
}

bool displayTakeUnpulled(Display* display) {
    auto found = std::find(unpulled.begin(), unpulled.end(), display);
    if (found == unpulled.end())
        return false;
    unpulled.erase(found);
    return true;
}

bool errorIgnoreNextRequest(Display* display) {
    auto* ignored = displayRecordFindOrAdd<IgnoredRequests>(
        display, &IGNORED_REQUESTS, [](Display*) { return new (std::nothrow) IgnoredRequests; });
    if (ignored == nullptr)
        return false;
    std::deque<unsigned long>& serials = ignored->serials;
    const unsigned long processed = LastKnownRequestProcessed(display);
    while (!serials.empty() && static_cast<long>(serials.front() - processed) <= 0)
        serials.pop_front();
    if (serials.size() >= IGNORED_REQUESTS_MAX)
        return false;
    serials.push_back(NextRequest(display));
    return true;
}

bool xErrorTaken(Display* display, XErrorEvent* event) {
    return ignoredRequest(display, event->serial) ||
           XErrorTrap::catchError(display, &event->serial);
}

void errorTrapBegin(Display* display) {
    errorHandling.callTraps.push_back(std::make_unique<XErrorTrap>(display));
}

int errorTrapEnd() {
    if (errorHandling.callTraps.empty())
        return 0;
    bool failed = errorHandling.callTraps.back()->endWithoutSync();
    errorHandling.callTraps.pop_back();
    return failed ? 1 : 0;
}

int xtargetOnXError(Display* display, XErrorEvent* event) {
    if (xErrorTaken(display, event))
        return 0;
    if (errorHandling.previousXError && !errorHandling.chaining && !openedByLibrary(display)) {
        errorHandling.chaining = true;
        errorHandling.previousXError(display, event);
        errorHandling.chaining = false;
        return 0;
    }
    if (errorHandling.logger != nullptr)
        errorHandling.logger(display, event);
    else
        logEntry(logCat.xerror, HANDLER_UNIT, __LINE__, logFormat("%s", xErrorText(event)));
    return 0;
}

void displaySetErrorLogger(XErrorLogger logger) {
    errorHandling.logger = logger;
}

int xtargetOnExtensionError(Display* display, const char* extensionName, const char* reason) {
    if (XErrorTrap::catchError(display, nullptr))
        return 0;
    if (errorHandling.previousExtensionError && !errorHandling.chaining &&
        !openedByLibrary(display)) {
        errorHandling.chaining = true;
        errorHandling.previousExtensionError(display, extensionName, reason);
        errorHandling.chaining = false;
        return 0;
    }
    if (reason && strcmp(reason, "missing") == 0)
        return 0;
    fprintf(stderr, "Error in X extension %s: %s (display %s)\n", extensionName, reason,
            DisplayString(display));
    return 0;
}

int xtest1ImperviousTest(Display* display) {
    ConnectOptions options;
    connectOptionsInit(&options);
    options.displayString = DisplayString(display);
    options.markerFlags = 1;

    char* fetched = nullptr;
    XFetchName(display, DefaultRootWindow(display), &fetched);
    XFreePtr<char> rootName(fetched);
    Display* grabber = nullptr;
    ErrorText error = connectDisplay(&options, rootName.get(), &grabber);
    if (error)
        return 0;
    // Closed on the way out, after the window below: its destruction is dropped with the
    // connection, which takes the window along.
    DisplayOwner closing(grabber);

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    WindowOwner owned(grabber, XCreateWindow(grabber, DefaultRootWindow(grabber), 0, 0, 1, 1, 0,
                                             CopyFromParent, InputOnly, CopyFromParent,
                                             CWOverrideRedirect, &attributes));
    Window window = owned.get();
    XGrabServer(grabber);
    XSync(grabber, False);

    XMoveWindow(display, window, 1, 1);
    XFlush(display);

    int impervious = 0;
    for (int attempt = 0; attempt < 20; attempt++) {
        XWindowAttributes seen;
        if (!XGetWindowAttributes(grabber, window, &seen)) {
            LOG_PROBLEM("UNE");
            break;
        }
        if (seen.x == 1) {
            impervious = 1;
            break;
        }
    }
    XUngrabServer(grabber);
    return impervious;
}

unsigned long displayResourceBase(Display* display) {
    return display->resource_base;
}

unsigned long displayResourceMask(Display* display) {
    return display->resource_mask;
}
