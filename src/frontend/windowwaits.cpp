// The window's waits for displays and the look-up program, and the waits the user may give up.
#include "frontend/windowwaits.h"

#include "controller/server.h"
#include "framework/displayname.h"
#include "framework/events.h"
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

// The toolkit's double-click time for widget's screen, in milliseconds.
unsigned doubleClickMs(GtkWidget* widget) {
    gint ms = 0;
    g_object_get(gtk_widget_get_settings(widget), "gtk-double-click-time", &ms, nullptr);
    return ms > 0 ? static_cast<unsigned>(ms) : 0;
}

// A Cancel_Button kept in its place, insensitive, for a double-click time once its wait ended:
// the second click of a double click aimed at it lands on it, not on what takes its place once it
// goes (Quit, as like as not). One at a time; the button is referenced while held.
struct CancelHold {
    GtkWidget* button = nullptr;
    EventSource* source = nullptr;
};
CancelHold cancelHold;

// Ends the hold: with hide the button goes, as the wait's end would have had it go.
void endCancelHold(bool hide) {
    if (cancelHold.source != nullptr)
        guiRemoveSource(cancelHold.source);
    cancelHold.source = nullptr;
    GtkWidget* button = cancelHold.button;
    cancelHold.button = nullptr;
    if (button == nullptr)
        return;
    if (hide)
        gtk_widget_hide(button);
    g_object_unref(button);
}

int onCancelHoldOver(void*) {
    // The source ends with this call.
    cancelHold.source = nullptr;
    endCancelHold(true);
    return 0;
}

void holdCancel(GtkWidget* button) {
    endCancelHold(true);
    gtk_widget_set_sensitive(button, FALSE);
    const unsigned ms = doubleClickMs(button);
    if (ms == 0 || guiAddTimeout(ms, onCancelHoldOver, nullptr, &cancelHold.source) != nullptr) {
        gtk_widget_hide(button);
        return;
    }
    g_object_ref(button);
    cancelHold.button = button;
}

int onStillOver(void* loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return 0;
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

void frontendHoldStill(GtkWidget* window) {
    const unsigned ms = doubleClickMs(window);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    if (ms == 0 || loop == nullptr || guiAddTimeout(ms, onStillOver, loop, nullptr) != nullptr) {
        if (loop != nullptr)
            g_main_loop_unref(loop);
        return;
    }
    const bool wasModal = gtk_window_get_modal(GTK_WINDOW(window)) != FALSE;
    gtk_widget_set_sensitive(window, FALSE);
    // Input meanwhile goes to no other window of the program.
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    gtk_window_set_modal(GTK_WINDOW(window), wasModal ? TRUE : FALSE);
}

void frontendUseWindowWaits(bool use) {
    if (!use)
        endCancelHold(true);
    static constexpr ServerConnectWait DISPLAY_WAIT = {frontendAnnounceDisplayWait,
                                                       frontendWaitForDisplay};
    serverSetConnectWait(use ? &DISPLAY_WAIT : nullptr);
    displayNameSetLookupWait(use ? frontendWaitForLookup : nullptr);
}

WindowWait::WindowWait(GtkWidget* window, GtkWidget* button, bool ownButton)
    : window_(window), button_(button), ownButton_(ownButton), startedMs_(monotonicMs()),
      outer_(current_) {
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

bool WindowWait::seen() const {
    return cancelled() || monotonicMs() - startedMs_ >= WINDOW_WAIT_SHOWN_AFTER_MS;
}

void WindowWait::waitBegins() {
    if (!ownButton_ || shown_ || !cancel_)
        return;
    shown_ = true;
    // Still held from the wait before: it serves this one.
    if (cancelHold.button == button_)
        endCancelHold(false);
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
    holdCancel(button_);
    for (auto& [control, wasSensitive] : madeInsensitive_) {
        gtk_widget_set_sensitive(control, wasSensitive);
        g_object_unref(control);
    }
    madeInsensitive_.clear();
    gtk_widget_set_sensitive(window_, windowWasSensitive_);
}
