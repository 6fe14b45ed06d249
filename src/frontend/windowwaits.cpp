// The window's waits for displays and the look-up program, and the waits the user may give up.
#include "frontend/windowwaits.h"

#include "controller/server.h"
#include "framework/displayname.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/widgetnames.h"
#include "runtime/durations.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

namespace {

GtkWidget* currentWindow() {
    return frontend.currentInstance != nullptr ? frontend.currentInstance->toplevel : nullptr;
}

// The current window's status text, drawn at once: nothing of the main loop runs before the
// wait that it announces.
void announce(const char* text) {
    GtkWidget* top = currentWindow();
    guiSetStatusText(top, text);
    if (top != nullptr && gtk_widget_get_realized(top)) {
        gdk_window_process_all_updates();
        gdk_display_sync(gtk_widget_get_display(top));
    }
}

} // namespace

void frontendAnnounceDisplayWait(const char* name, unsigned long timeoutMs) {
    announce(tmpPrintf(tr("Trying to connect with the X Window server '%s' (at most %s)"), name,
                       millisText(timeoutMs)));
}

bool frontendWaitForDisplay(int readyFd) {
    const int quick = guiPaintUntilReadable(readyFd, WINDOW_WAIT_SHOWN_AFTER_MS);
    if (quick != GUI_WAIT_TIMED_OUT)
        return quick == GUI_WAIT_READY;
    WindowWait* wait = WindowWait::current();
    if (wait != nullptr)
        wait->waitBegins();
    const int result = guiPaintUntilReadable(readyFd);
    if (wait != nullptr)
        wait->waitEnds();
    return result == GUI_WAIT_READY;
}

int frontendWaitForLookup(int fd, int timeoutMs, const char* name, bool first) {
    if (first)
        announce(tmpPrintf(tr("Looking up the display name '%s' (at most %s)"), name,
                           millisText(DISPLAY_LOOKUP_TIMEOUT.ms())));
    return guiPaintUntilReadable(fd, timeoutMs);
}

void frontendUseWindowWaits(bool use) {
    static constexpr ServerConnectWait DISPLAY_WAIT = {frontendAnnounceDisplayWait,
                                                       frontendWaitForDisplay};
    serverSetConnectWait(use ? &DISPLAY_WAIT : nullptr);
    displayNameSetLookupWait(use ? frontendWaitForLookup : nullptr);
}

WindowWait::WindowWait(GtkWidget* window, GtkWidget* button, bool ownButton)
    : window_(window), button_(button), ownButton_(ownButton), outer_(current_) {
    cancel_.emplace(window, button);
    current_ = this;
}

WindowWait::~WindowWait() {
    waitEnds();
    current_ = outer_;
}

void WindowWait::endCancelling() {
    cancelled_ = cancelled();
    cancel_.reset();
}

void WindowWait::waitBegins() {
    if (!ownButton_ || shown_ || !cancel_)
        return;
    shown_ = true;
    windowWasSensitive_ = gtk_widget_get_sensitive(window_) != FALSE;
    // The Cancel_Button is the one control that can be used meanwhile.
    std::vector<GtkWidget*> controls{FRONTEND_WIDGET(window_, WIDGET_CONTROL_MENU)};
    GList* buttons =
        gtk_container_get_children(GTK_CONTAINER(FRONTEND_WIDGET(window_, WIDGET_BUTTON_BOX)));
    for (GList* item = buttons; item != nullptr; item = item->next)
        if (item->data != button_)
            controls.push_back(GTK_WIDGET(item->data));
    g_list_free(buttons);
    for (GtkWidget* control : controls) {
        madeInsensitive_.emplace_back(control, gtk_widget_get_sensitive(control) != FALSE);
        g_object_ref(control);
        gtk_widget_set_sensitive(control, FALSE);
    }
    gtk_widget_set_sensitive(window_, TRUE);
    guiSetStates(window_, {GUI_SENSITIVE, WIDGET_CANCEL_BUTTON, GUI_SHOW, WIDGET_CANCEL_BUTTON});
    // Laid out now: the toolkit's own layout waits for the main loop, which a wait does not run.
    gtk_container_check_resize(GTK_CONTAINER(window_));
}

void WindowWait::waitEnds() {
    if (!shown_)
        return;
    shown_ = false;
    guiSetStates(window_, {GUI_HIDE, WIDGET_CANCEL_BUTTON});
    gtk_container_check_resize(GTK_CONTAINER(window_));
    for (auto& [control, wasSensitive] : madeInsensitive_) {
        gtk_widget_set_sensitive(control, wasSensitive);
        g_object_unref(control);
    }
    madeInsensitive_.clear();
    gtk_widget_set_sensitive(window_, windowWasSensitive_);
}
