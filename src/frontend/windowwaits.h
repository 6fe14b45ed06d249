// What the window shows while the program waits for a display or for the look-up program, and
// the waits of the window the user may give up.
#pragma once

#include "framework/gui/waits.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// How long a wait runs before the window says what it waits for: a display that answers at
// once is no wait to show.
inline constexpr int WINDOW_WAIT_SHOWN_AFTER_MS = 250;

// The window's waits, for serverSetConnectWait and displayNameSetLookupWait: the windows stay
// drawn, the status bar of the current window says what the wait is for and how long it lasts
// at most, and inside a WindowWait the user may give the wait up. False (or -1) when given up.
void frontendAnnounceDisplayWait(const char* name, unsigned long timeoutMs);
bool frontendWaitForDisplay(int readyFd);
int frontendWaitForLookup(int fd, int timeoutMs, const char* name, bool first);
// Keeps window (a dialog whose wait the user saw) where it stands, insensitive and modal, for the
// toolkit's double-click time before it goes, running the main loop meanwhile: the second click
// of a double click aimed at its Cancel lands on it, not on the window below.
void frontendHoldStill(GtkWidget* window);
// Puts the window's waits in force for the program's waits outside the main loop, or, with
// false, the plain waits again.
void frontendUseWindowWaits(bool use);

// While it lives, the waits of the window can be given up with button, Escape in window or the
// window manager's close of window. With ownButton the button is the window's Cancel_Button,
// shown only while a wait runs, when it is the one control of the window the user can use, and
// kept in its place, insensitive, for a double-click time after the wait (so that what comes back
// is not under a second click aimed at it); else the button stands already (a dialog's own
// Cancel).
class WindowWait {
  public:
    WindowWait(GtkWidget* window, GtkWidget* button, bool ownButton);
    ~WindowWait();
    WindowWait(const WindowWait&) = delete;
    WindowWait& operator=(const WindowWait&) = delete;

    // Whether the user gave a wait up.
    bool cancelled() const { return cancelled_ || (cancel_ && cancel_->cancelled()); }
    // Whether the user may have aimed at the button: a wait was given up, or the scope lasted
    // long enough to be shown.
    bool seen() const;
    // From now on nothing can be given up any more: what follows must run whole.
    void endCancelling();
    // The wait in force; null when none.
    static WindowWait* current() { return current_; }

    // Around one wait for a display: the Cancel_Button shown and usable, and the window as it
    // was again afterwards.
    void waitBegins();
    void waitEnds();

  private:
    GtkWidget* window_;
    GtkWidget* button_;
    bool ownButton_;
    uint64_t startedMs_;
    std::optional<GuiWaitCancel> cancel_;
    bool cancelled_ = false;
    // What waitBegins changed, for waitEnds: the controls made insensitive, with what they were.
    bool shown_ = false;
    bool windowWasSensitive_ = false;
    std::vector<std::pair<GtkWidget*, bool>> madeInsensitive_;
    WindowWait* outer_;
    static inline WindowWait* current_ = nullptr;
};
