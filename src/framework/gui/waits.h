// Waits of the program outside the main loop (a display being opened, the look-up program's
// answer) during which the toolkit's windows stay painted, and the scope in which the user may
// give such waits up.
#pragma once

#include <gtk/gtk.h>

// What a wait came to.
enum GuiWaitResult : int {
    GUI_WAIT_CANCELLED = -1, // the user gave it up
    GUI_WAIT_TIMED_OUT = 0,
    GUI_WAIT_READY = 1,
};

// Waits until fd is readable, or until timeoutMs (-1: no bound) have passed, while the toolkit's
// windows stay painted: their exposes, sizes, maps and state changes are handled as they come,
// the user's input (keys, buttons, motion, crossings, focus, closes) and every other event are
// held and handed back, in their order, to the main loop afterwards, and nothing else of the
// main loop runs meanwhile. Inside a GuiWaitCancel the user may give the wait up (see there).
// Before the toolkit has started, only the wait.
int guiPaintUntilReadable(int fd, int timeoutMs = -1);

// While it lives, the user may give up the waits of guiPaintUntilReadable: with the button (its
// own pointer events reach it, so that it is pressed as ever, and its "clicked" gives up), with
// Escape pressed in window, or with the window manager's close of window (held like any input,
// so that the close still follows once the wait is over). Once given up, every later wait in the
// scope ends at once. Scopes nest; the innermost is in force. Main thread only.
class GuiWaitCancel {
  public:
    GuiWaitCancel(GtkWidget* window, GtkWidget* button);
    ~GuiWaitCancel();
    GuiWaitCancel(const GuiWaitCancel&) = delete;
    GuiWaitCancel& operator=(const GuiWaitCancel&) = delete;

    bool cancelled() const { return cancelled_; }
    // The scope in force; null outside every scope.
    static GuiWaitCancel* current() { return current_; }

  private:
    friend int guiPaintUntilReadable(int fd, int timeoutMs);

    static void onClicked(GtkButton* button, gpointer scope);
    // Whether the event goes to the button, which then gets it at once.
    bool forButton(const GdkEvent* event) const;
    // Whether the event is the user giving the wait up in the window.
    bool givesUp(const GdkEvent* event) const;

    GtkWidget* window_;
    GtkWidget* button_;
    gulong clicked_ = 0;
    bool cancelled_ = false;
    GuiWaitCancel* outer_;
    static inline GuiWaitCancel* current_ = nullptr;
};
