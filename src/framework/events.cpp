// Event sources on GLib's main loop and the calls that run and drain it.
#include "framework/events.h"

#include "runtime/logging.h"
#include "runtime/ringlist.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"

#include <cstdlib>
#include <poll.h>

#include <X11/Xlib.h>

namespace {

constexpr int LOOP_DEPTH_MAX = 32;

// The main loop: its sources, its nested runs and the toolkit that may run it. Main thread only.
struct MainLoopState {
    // All sources in creation order; the head's previous is the tail.
    EventSource* sources = nullptr;
    // The loops of the nested guiRunMainLoop calls, innermost last; null stands for a run of the
    // toolkit's loop.
    GMainLoop* loops[LOOP_DEPTH_MAX] = {};
    int loopDepth = 0;
    const GuiToolkitHooks* toolkit = nullptr;
};
constinit MainLoopState mainLoop;

bool toolkitStarted() {
    return mainLoop.toolkit != nullptr && mainLoop.toolkit->started != nullptr &&
           mainLoop.toolkit->started();
}

using Sources = RingList<EventSource, &EventSource::next, &EventSource::previous>;

// Unlinks and frees a record whose loop source is gone or going.
void release(EventSource* source) {
    Sources::unlink(mainLoop.sources, source);
    if (source->kind == EVENT_SOURCE_FD_WATCH && source->channel)
        g_io_channel_unref(source->channel);
    free(source);
}

// The loop's answer for a callback result; on anything but 1 the record is released. After 1 the
// record may already be freed by the callback itself, so it is not touched.
gboolean settle(EventSource* source, int result) {
    if (result == 1)
        return G_SOURCE_CONTINUE;
    if (result != 0)
        LOG_PROBLEM("UNE");
    release(source);
    return G_SOURCE_REMOVE;
}

gboolean dispatchTimeout(gpointer data) {
    auto* source = static_cast<EventSource*>(data);
    return settle(source, source->timeoutCallback(source->timeoutData));
}

gboolean dispatchIdle(gpointer data) {
    auto* source = static_cast<EventSource*>(data);
    return settle(source, source->idleCallback(source->idleData));
}

gboolean dispatchWatch(GIOChannel*, GIOCondition, gpointer data) {
    auto* source = static_cast<EventSource*>(data);
    return settle(source,
                  source->watchCallback(nullptr, static_cast<GIOCondition>(0), source->watchData));
}

// A display watch on the loop: the connection's descriptor and the display whose queue it checks.
struct DisplaySource {
    GSource base;
    GPollFD poll;
    Display* display;
    EventSource* record; // may be freed by its callback; read only to dispatch
    GIOCondition hangUp; // how the connection broke, once it did; then nothing touches it
    bool dispatching;    // inside its callback: loops run there leave the display alone
    bool pollWithdrawn;  // a loop inside the callback took the descriptor out of the poll set
};

DisplaySource* displaySourceOf(GSource* base) {
    return reinterpret_cast<DisplaySource*>(base);
}

// How the connection on fd broke, or 0 while it holds. A server's close of a local connection is
// a hang-up; over TCP only its end of the stream says so.
GIOCondition brokenCondition(int fd) {
    struct pollfd ready = {fd, POLLIN, 0};
#ifdef POLLRDHUP
    ready.events |= POLLRDHUP;
#endif
    if (poll(&ready, 1, 0) != 1)
        return static_cast<GIOCondition>(0);
    int broken = ready.revents & (G_IO_HUP | G_IO_ERR | G_IO_NVAL);
#ifdef POLLRDHUP
    if (ready.revents & POLLRDHUP)
        broken |= G_IO_HUP;
#endif
    return static_cast<GIOCondition>(broken);
}

// What the loop's poll is asked to report besides input: the end of the peer's stream, which is
// all that tells a closed TCP connection (hang-ups and errors it reports anyway).
#ifdef POLLRDHUP
constexpr gushort PEER_CLOSED = POLLRDHUP;
#else
constexpr gushort PEER_CLOSED = 0;
#endif

// How the loop's poll result says the connection broke, or 0.
GIOCondition brokenOf(gushort revents) {
    int broken = revents & (G_IO_HUP | G_IO_ERR | G_IO_NVAL);
    if (revents & PEER_CLOSED)
        broken |= G_IO_HUP;
    return static_cast<GIOCondition>(broken);
}

// Requests still buffered go out before the loop waits, or their replies and events never come;
// events already queued make the source ready without waiting at all. A pass costs no system
// call: the loop's own poll tells a broken connection (check), Xlib's queue needs no read, and
// only a display with requests buffered is written to. Writing to a closed connection ends the
// program in Xlib's I/O error handler, so before it writes, the connection is asked once more
// whether it still stands; a broken one is handed to the callback instead.
gboolean displayPrepare(GSource* base, gint* timeout) {
    DisplaySource* source = displaySourceOf(base);
    *timeout = -1;
    if (source->dispatching) {
        // A loop runs inside the callback: the descriptor leaves that loop's poll set (through
        // the loop, which keeps the set sorted), or a readable socket would keep it spinning.
        if (!source->pollWithdrawn) {
            g_source_remove_poll(base, &source->poll);
            source->pollWithdrawn = true;
        }
        return FALSE;
    }
    if (source->hangUp)
        return TRUE;
    if (displayHasOutput(source->display)) {
        source->hangUp = brokenCondition(source->poll.fd);
        if (source->hangUp)
            return TRUE;
        displaySendOutput(source->display);
    }
    // Events read while our requests went out wait in the connection layer's queue; the socket
    // no longer shows them.
    if (displayTakeUnpulled(source->display))
        XEventsQueued(source->display, QueuedAfterReading);
    return XQLength(source->display) > 0;
}

gboolean displayCheck(GSource* base) {
    DisplaySource* source = displaySourceOf(base);
    if (source->dispatching)
        return FALSE;
    source->hangUp = static_cast<GIOCondition>(source->hangUp | brokenOf(source->poll.revents));
    return source->hangUp || source->poll.revents != 0 || XQLength(source->display) > 0;
}

// The loop keeps a dispatching source from running again inside itself by taking its descriptor
// out of the poll set and putting it back after, and each change of that set wakes the loop for
// one more pass: two wake-ups and a pass per batch of events. A display watch may recurse, then,
// and keeps itself out instead: its prepare and check decline while it dispatches, and only a
// loop actually run inside the callback has its prepare withdraw the descriptor, which comes
// back once the callback returns. A poll record is never changed in place: the loop keeps its
// records sorted by descriptor and relies on that order. The loop holds the source while
// dispatching it, so it is still there after a callback that removed its watch.
gboolean displayDispatch(GSource* base, GSourceFunc, gpointer) {
    DisplaySource* source = displaySourceOf(base);
    auto condition =
        static_cast<GIOCondition>((source->poll.revents & ~PEER_CLOSED) | source->hangUp);
    EventSource* record = source->record;
    source->dispatching = true;
    const int result = record->watchCallback(nullptr, condition, record->watchData);
    source->dispatching = false;
    if (source->pollWithdrawn) {
        source->pollWithdrawn = false;
        if (!g_source_is_destroyed(base))
            g_source_add_poll(base, &source->poll);
    }
    return settle(record, result);
}

GSourceFuncs displaySourceFuncs = {displayPrepare, displayCheck, displayDispatch,
                                   nullptr,        nullptr,      nullptr};

EventSource* newRecord(EventSourceKind kind) {
    auto* source = static_cast<EventSource*>(calloc(1, sizeof(EventSource)));
    if (source) {
        source->kind = kind;
        source->descriptor = -1;
    }
    return source;
}

} // namespace

const char* guiAddFdWatch(int fd, GuiWatchCallback callback, void* data, EventSource** out) {
    EventSource* source = newRecord(EVENT_SOURCE_FD_WATCH);
    if (!source)
        return OUT_OF_MEMORY();
    source->descriptor = fd;
    source->watchCallback = callback;
    source->watchData = data;
    source->channel = g_io_channel_unix_new(fd);
    source->watchSourceId = g_io_add_watch(
        source->channel, static_cast<GIOCondition>(G_IO_IN | G_IO_PRI), dispatchWatch, source);
    Sources::append(mainLoop.sources, source);
    if (out)
        *out = source;
    return nullptr;
}

const char* guiAddDisplayWatch(Display* display, GuiWatchCallback callback, void* data,
                               EventSource** out) {
    EventSource* source = newRecord(EVENT_SOURCE_DISPLAY_WATCH);
    if (!source)
        return OUT_OF_MEMORY();
    source->display = display;
    source->descriptor = ConnectionNumber(display);
    source->watchCallback = callback;
    source->watchData = data;
    GSource* loopSource = g_source_new(&displaySourceFuncs, sizeof(DisplaySource));
    DisplaySource* watch = displaySourceOf(loopSource);
    watch->poll.fd = source->descriptor;
    watch->poll.events = G_IO_IN | G_IO_PRI | PEER_CLOSED;
    watch->display = display;
    watch->record = source;
    g_source_add_poll(loopSource, &watch->poll);
    g_source_set_can_recurse(loopSource, TRUE);
    source->watchSourceId = g_source_attach(loopSource, nullptr);
    g_source_unref(loopSource); // the loop's reference keeps it
    Sources::append(mainLoop.sources, source);
    if (out)
        *out = source;
    return nullptr;
}

const char* guiAddTimeout(unsigned intervalMs, GuiTimeoutCallback callback, void* data,
                          EventSource** out) {
    EventSource* source = newRecord(EVENT_SOURCE_TIMEOUT);
    if (!source)
        return OUT_OF_MEMORY();
    source->timeoutCallback = callback;
    source->timeoutData = data;
    source->timeoutSourceId = g_timeout_add(intervalMs, dispatchTimeout, source);
    Sources::append(mainLoop.sources, source);
    if (out)
        *out = source;
    return nullptr;
}

const char* guiAddIdle(int priority, GuiIdleCallback callback, void* data, EventSource** out) {
    EventSource* source = newRecord(EVENT_SOURCE_IDLE);
    if (!source)
        return OUT_OF_MEMORY();
    source->idleCallback = callback;
    source->idleData = data;
    source->idleSourceId = g_idle_add_full(priority, dispatchIdle, source, nullptr);
    Sources::append(mainLoop.sources, source);
    if (out)
        *out = source;
    return nullptr;
}

void guiRemoveSource(EventSource* source) {
    if (!source)
        return;
    switch (source->kind) {
    case EVENT_SOURCE_TIMEOUT:
        g_source_remove(source->timeoutSourceId);
        break;
    case EVENT_SOURCE_IDLE:
        g_source_remove(source->idleSourceId);
        break;
    case EVENT_SOURCE_FD_WATCH:
    case EVENT_SOURCE_DISPLAY_WATCH:
        // The loop holds a watch while dispatching it (and an fd watch its own reference to the
        // channel), so removing it and dropping the record is safe from inside its callback.
        g_source_remove(source->watchSourceId);
        break;
    default:
        LOG_PROBLEM("UNE");
        break;
    }
    release(source);
}

void guiSourcesFree() {
    while (mainLoop.sources)
        release(mainLoop.sources);
    if (mainLoop.toolkit != nullptr && mainLoop.toolkit->release != nullptr)
        mainLoop.toolkit->release();
}

const EventSource* guiSourceListHead() {
    return mainLoop.sources;
}

void guiRunMainLoop() {
    if (mainLoop.loopDepth == LOOP_DEPTH_MAX) {
        LOG_PROBLEM("UNE");
        return;
    }
    if (toolkitStarted()) {
        mainLoop.loops[mainLoop.loopDepth++] = nullptr;
        mainLoop.toolkit->run();
        --mainLoop.loopDepth;
        return;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    mainLoop.loops[mainLoop.loopDepth++] = loop;
    g_main_loop_run(loop);
    mainLoop.loops[--mainLoop.loopDepth] = nullptr;
    g_main_loop_unref(loop);
}

void guiQuitMainLoop() {
    // Called from deeper than our loops reach, a modal dialog runs its own loop inside ours.
    if (g_main_depth() > mainLoop.loopDepth && toolkitStarted() &&
        mainLoop.toolkit->endModal != nullptr && mainLoop.toolkit->endModal())
        return;
    // The toolkit may have started inside a GLib loop; that loop still ends like one.
    if (mainLoop.loopDepth > 0 && mainLoop.loops[mainLoop.loopDepth - 1] != nullptr)
        g_main_loop_quit(mainLoop.loops[mainLoop.loopDepth - 1]);
    else if (toolkitStarted())
        mainLoop.toolkit->quit();
}

void guiSetToolkitHooks(const GuiToolkitHooks* hooks) {
    mainLoop.toolkit = hooks;
}

void guiProcessPending() {
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
}

namespace {

Display* widgetDisplay(GtkWidget* widget) {
    if (widget == nullptr || mainLoop.toolkit == nullptr ||
        mainLoop.toolkit->widgetDisplay == nullptr)
        return nullptr;
    return mainLoop.toolkit->widgetDisplay(widget);
}

} // namespace

void guiFlushAndProcess(GtkWidget* widget) {
    if (Display* display = widgetDisplay(widget))
        XFlush(display);
    guiProcessPending();
}

void guiSyncAndProcess(GtkWidget* widget) {
    guiProcessPending();
    if (Display* display = widgetDisplay(widget))
        XSync(display, False);
    guiProcessPending();
}
