// Whether another client holds a display's core pointer or keyboard, asked without waiting: a
// trial grab of the pointer for a window of ours, given back at once, and our own keyboard grab
// taken again, their answers taken by whichever read of the display meets them. A display record:
// a display that closes while an answer is awaited takes the probe with it.
#pragma once

#include <X11/Xlib.h>

#include <optional>

// The statuses of one probe's grabs (GrabSuccess, AlreadyGrabbed, GrabFrozen, ...); NOT_ASKED for
// a grab the probe did not try, or one the server answered with an error.
struct GrabAnswer {
    static constexpr int NOT_ASKED = -1;
    int pointer = NOT_ASKED;
    int keyboard = NOT_ASKED;
};

// Queues a probe on display (not flushed): the pointer grabbed for pointerWindow with owner
// events on and no mask of its own, so that its events keep coming to the windows that select
// them, and released again; the keyboard grabbed for keyboardWindow, which holds our grab of it
// already (None: not tried). False, with nothing queued, while the answers of the last probe are
// still awaited.
bool grabProbeAsk(Display* display, Window pointerWindow, Window keyboardWindow);
// The answers of the last probe once they have come; the display may be probed again then.
// Nothing while they are awaited or no probe was asked since the last answer.
std::optional<GrabAnswer> grabProbeTake(Display* display);
// Whether an event of that serial came from the trial grab of the pointer (the crossing events a
// grab for another window than the pointer's brings).
bool grabProbeCaused(Display* display, unsigned long serial);
