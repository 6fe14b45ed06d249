// Painted waits outside the main loop, and the scope in which the user may give them up.
#include "framework/gui/waits.h"

#include "framework/gui/toolkit.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include <X11/Xlib.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// How long a wait of guiPaintUntilReadable sleeps at most before it looks again.
constexpr int PAINT_WAIT_SLICE_MS = 100;

// The events a wait of guiPaintUntilReadable handles at once: what keeps the windows drawn.
bool keepsDrawn(const GdkEvent* event) {
    switch (event->type) {
    case GDK_EXPOSE:
    case GDK_NO_EXPOSE:
    case GDK_CONFIGURE:
    case GDK_MAP:
    case GDK_UNMAP:
    case GDK_VISIBILITY_NOTIFY:
    case GDK_WINDOW_STATE:
    case GDK_PROPERTY_NOTIFY:
    case GDK_SETTING:
    case GDK_DAMAGE:
        return true;
    default:
        return false;
    }
}

bool readable(int fd, int timeoutMs) {
    struct pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, timeoutMs) > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

int64_t nowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What is left of a wait until deadline (-1: none) for one look, at most a slice.
int sliceLeft(int64_t deadline) {
    if (deadline < 0)
        return PAINT_WAIT_SLICE_MS;
    return int(std::clamp<int64_t>(deadline - nowMs(), 0, PAINT_WAIT_SLICE_MS));
}

// Whether widget's GdkWindow is that of top or inside it.
bool inWindow(GdkWindow* window, GtkWidget* top) {
    return window != nullptr && top != nullptr && gtk_widget_get_window(top) != nullptr &&
           gdk_window_get_toplevel(window) == gtk_widget_get_window(top);
}

} // namespace

GuiWaitCancel::GuiWaitCancel(GtkWidget* window, GtkWidget* button)
    : window_(window), button_(button), outer_(current_) {
    // The window may go while a wait runs; the scope keeps what it looks at.
    if (window_ != nullptr)
        g_object_ref(window_);
    if (button_ != nullptr) {
        g_object_ref(button_);
        clicked_ = g_signal_connect(button_, "clicked", G_CALLBACK(onClicked), this);
    }
    current_ = this;
}

GuiWaitCancel::~GuiWaitCancel() {
    current_ = outer_;
    if (button_ != nullptr) {
        g_signal_handler_disconnect(button_, clicked_);
        g_object_unref(button_);
    }
    if (window_ != nullptr)
        g_object_unref(window_);
}

void GuiWaitCancel::onClicked(GtkButton*, gpointer scope) {
    static_cast<GuiWaitCancel*>(scope)->cancelled_ = true;
}

bool GuiWaitCancel::forButton(const GdkEvent* event) const {
    if (button_ == nullptr || event->any.window == nullptr || !gtk_widget_is_sensitive(button_))
        return false;
    gpointer owner = nullptr;
    gdk_window_get_user_data(event->any.window, &owner);
    return owner == button_;
}

bool GuiWaitCancel::givesUp(const GdkEvent* event) const {
    if (!inWindow(event->any.window, window_))
        return false;
    if (event->type == GDK_KEY_PRESS)
        return event->key.keyval == GDK_Escape;
    return event->type == GDK_DELETE;
}

int guiPaintUntilReadable(int fd, int timeoutMs) {
    GuiWaitCancel* scope = GuiWaitCancel::current();
    if (scope != nullptr && scope->cancelled())
        return GUI_WAIT_CANCELLED;
    const int64_t deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
    if (!guiStarted()) {
        for (;;) {
            const int left = deadline < 0 ? -1 : int(std::max<int64_t>(deadline - nowMs(), 0));
            if (readable(fd, left))
                return GUI_WAIT_READY;
            if (deadline >= 0 && nowMs() >= deadline)
                return GUI_WAIT_TIMED_OUT;
        }
    }
    std::vector<GdkEvent*> held;
    int result = GUI_WAIT_TIMED_OUT;
    for (;;) {
        while (GdkEvent* event = gdk_event_get()) {
            if (keepsDrawn(event) || (scope != nullptr && scope->forButton(event))) {
                gtk_main_do_event(event);
                gdk_event_free(event);
                continue;
            }
            if (scope != nullptr && scope->givesUp(event)) {
                scope->cancelled_ = true;
                // The key did its work; a close still closes once the wait is over.
                if (event->type == GDK_KEY_PRESS) {
                    gdk_event_free(event);
                    continue;
                }
            }
            held.push_back(event);
        }
        if (scope != nullptr && scope->cancelled()) {
            result = GUI_WAIT_CANCELLED;
            break;
        }
        gdk_window_process_all_updates();
        // The toolkit's connections and fd; drawing sent first, and no wait while a round trip
        // left events in a connection's queue.
        std::vector<struct pollfd> watched{{fd, POLLIN, 0}};
        bool queued = false;
        GSList* displays = gdk_display_manager_list_displays(gdk_display_manager_get());
        for (GSList* item = displays; item != nullptr; item = item->next) {
            Display* display = GDK_DISPLAY_XDISPLAY(static_cast<GdkDisplay*>(item->data));
            XFlush(display);
            queued = queued || XEventsQueued(display, QueuedAlready) > 0;
            watched.push_back({ConnectionNumber(display), POLLIN, 0});
        }
        g_slist_free(displays);
        poll(watched.data(), watched.size(), queued ? 0 : sliceLeft(deadline));
        if (readable(fd, 0)) {
            result = GUI_WAIT_READY;
            break;
        }
        if (deadline >= 0 && nowMs() >= deadline)
            break;
    }
    for (GdkEvent* event : held) {
        gdk_event_put(event);
        gdk_event_free(event);
    }
    return result;
}
