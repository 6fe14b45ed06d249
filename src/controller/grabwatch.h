// Another client's grab of the master's pointer or keyboard while control is on another server:
// the user's motion or keys no longer reach the program, whatever window the grab is for (our
// own input window too, which brings no crossing event), so control comes home.
#pragma once

#include "controller/config.h"

#include <X11/Xlib.h>

// How often the master's pointer and keyboard are probed while control is on another server; a
// grab is noticed within two of them.
constexpr unsigned GRAB_WATCH_INTERVAL_MS = 250;

// The device of the master another client took.
enum class GrabbedDevice { POINTER, KEYBOARD };

// What the watch asks of the units above it, which move control: controllerAddEventHandlers
// installs them.
struct GrabWatchCalls {
    int (*isActive)(); // 0 while a switch is under way: it holds the keyboard its own way
    // Control comes home to home, a master screen, because another client took device.
    void (*comeHome)(Configuration* cfg, ScreenConfig* home, GrabbedDevice device);
};
// calls outlives every watch; without calls no watch runs.
void grabWatchInstallCalls(const GrabWatchCalls* calls);

// The watch of the master's pointer and keyboard runs while control (in cfg) is on a server
// other than the master, and not otherwise: called whenever control moves. Null cfg: nothing.
void grabWatchFollowControl(Configuration* cfg);
// The watch's timer (data: the master's ServerConfig): the answers of the last probe looked at,
// control brought home when another client holds the pointer, or the keyboard grab we held, and
// the next probe queued. Returns 1; 0, having ended the timer, once control is home.
int grabWatchOnTimer(void* data);
// Whether a crossing event of the master came from the watch's own trial grab.
bool grabWatchCaused(ServerConfig* master, const XCrossingEvent* event);
