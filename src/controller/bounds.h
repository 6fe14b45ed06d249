// The controller's fixed time bounds in one record: the program only reads them, a test shortens
// one for its own duration (BoundShortened).
#pragma once

#include "runtime/bound.h"

struct ControllerBounds {
    // How long one operation waits for another instance's lock in all (the locks it takes one
    // after another share it): 3 s, time enough to ping a silent owner and remove it, not to be
    // held up by a living one that keeps the lock.
    TimeBound lockWait{3000};
    // The period of the monotonic clock within which screen savers are woken at most once: 1 s.
    TimeBound screensaverSync{1000};
};
extern ControllerBounds controllerBounds;
