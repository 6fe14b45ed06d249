// Work on the main loop: timeouts, idle calls, descriptor and X display watches as EventSource
// records whose callbacks decide by their result whether they stay, and the calls that run and
// drain the loop.
#pragma once

#include <glib.h>

// As Xlib and GTK declare them, without their headers.
typedef struct _XDisplay Display;
typedef struct _GtkWidget GtkWidget;

// What an EventSource is.
enum EventSourceKind : int {
    EVENT_SOURCE_TIMEOUT = 0,
    EVENT_SOURCE_IDLE = 1,
    EVENT_SOURCE_FD_WATCH = 2,
    EVENT_SOURCE_DISPLAY_WATCH = 3,
};

// Callbacks return 1 to keep their source and 0 to end it; any other value is logged as a
// potential problem and ends it too. A callback that removes its own source with guiRemoveSource
// returns 1: the record is gone by then and must not be touched again.
using GuiTimeoutCallback = int (*)(void* data);
using GuiIdleCallback = int (*)(void* data);
// Receives a null channel and condition 0; reads the descriptor itself. As a display watch's
// callback it receives the display connection's poll result instead (see guiAddDisplayWatch).
using GuiWatchCallback = int (*)(GIOChannel* channel, GIOCondition condition, void* data);

// One source on the main loop, owned by this unit from its creation until it ends. Callers keep
// the pointer only while the source lives: after their callback returned anything but 1, or after
// guiRemoveSource, it dangles.
struct EventSource {
    EventSource* next;
    EventSource* previous; // the head's previous is the tail
    EventSourceKind kind;
    GuiIdleCallback idleCallback;
    void* idleData;
    guint idleSourceId;
    int descriptor;                 // also a display watch's connection
    GuiWatchCallback watchCallback; // the watch fields serve fd and display watches
    void* watchData;
    guint watchSourceId;
    GIOChannel* channel; // referenced by the record; none for a display watch
    Display* display;    // of a display watch
    GuiTimeoutCallback timeoutCallback;
    void* timeoutData;
    guint timeoutSourceId;
};

// Watches fd for readable input (G_IO_IN and G_IO_PRI) at the default priority; callback runs each
// time it is readable. Null on success (the record in *source when given), else an error text.
const char* guiAddFdWatch(int fd, GuiWatchCallback callback, void* data, EventSource** source);
// Watches an X display connection at the default priority: before each wait its output is flushed,
// and callback runs when the connection is readable, broken, or when Xlib's queue holds events
// that a round trip made elsewhere read (which no fd watch sees). Callback gets a null channel and
// the connection's poll result: G_IO_IN when readable, G_IO_HUP or G_IO_ERR (maybe with G_IO_IN)
// when the server closed the connection or it broke, 0 when only the queue held events. It reads
// the events itself; on a hang-up it ends the source, or the loop keeps calling it. Null on
// success (the record in *source when given), else an error text.
const char* guiAddDisplayWatch(Display* display, GuiWatchCallback callback, void* data,
                               EventSource** source);
// Calls callback every intervalMs milliseconds at the default priority; a one-shot timer returns 0.
const char* guiAddTimeout(unsigned intervalMs, GuiTimeoutCallback callback, void* data,
                          EventSource** source);
// Calls callback whenever the loop is idle at priority (GLib's scale: lower numbers run first).
const char* guiAddIdle(int priority, GuiIdleCallback callback, void* data, EventSource** source);
// Takes the source off the loop, releases an fd watch's channel, unlinks and frees the record.
// Also for a display watch.
void guiRemoveSource(EventSource* source);
// Frees every record still listed, without taking the sources off the loop, and what the toolkit
// layer keeps: only for the stop right before the process ends, after which the loop never runs
// again.
void guiSourcesFree();
// The first record of the list of all sources (creation order), or null.
const EventSource* guiSourceListHead();

// Runs the main loop until guiQuitMainLoop: GLib's loop on the default context, or the toolkit's
// once it has started. Runs may nest.
void guiRunMainLoop();
// Ends the innermost loop that runs: a guiRunMainLoop, or a modal dialog of the toolkit run inside
// it.
void guiQuitMainLoop();
// Runs loop iterations while anything is pending; returns at once when nothing is.
void guiProcessPending();
// Flushes the output of the widget's display, then guiProcessPending.
void guiFlushAndProcess(GtkWidget* widget);
// guiProcessPending, a round trip to the widget's display, and guiProcessPending again.
void guiSyncAndProcess(GtkWidget* widget);

// What the toolkit layer lends the loop; the framework itself knows nothing of the toolkit.
struct GuiToolkitHooks {
    int (*started)();  // non-zero once the toolkit runs
    void (*run)();     // the toolkit's main loop, until quit
    void (*quit)();    // ends its innermost main loop
    int (*endModal)(); // ends the modal dialog that runs, if one does; 1 when it did
    Display* (*widgetDisplay)(GtkWidget* widget); // the X connection of a widget
    void (*release)();                            // frees what the layer keeps, at the stop
};
// Installs the hooks (null: none); the record must outlive its use.
void guiSetToolkitHooks(const GuiToolkitHooks* hooks);
