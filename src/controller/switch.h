// The switch of control from one screen and position to another, and what refused one.
#pragma once

#include "controller/config.h"

// What refused a switch.
enum class SwitchRefusal {
    NONE,
    HELD_INPUT, // a button or key still held on the server being left, asked without any lock
    GRABBED,    // another client holds the master's pointer or keyboard, asked without any lock
    LOCKED,     // found under the locks: another instance's lock or claims, or a target that
                // wants nothing this instance can have
};

// Moves control from one screen and position to another; direction 0 for a hotkey or the window.
// A crossing (a direction given, the position on the far edge of `to` as crossingTarget places
// it) enters the physical head there, as crossingSnapToHeads. What refused it in *refusal when
// given.
const char* screenSwitch(ScreenConfig* from, int fromX, int fromY, ScreenConfig* to, int toX,
                         int toY, Direction direction, SwitchRefusal* refusal = nullptr);
// Moves control to the centre of `to` from the stored position of the screen it is on, as the
// user asks for it by hand (the window's Navigation page): a button or key still held on the
// server being left does not refuse it. Nothing when control is there already, or switching is
// off or busy (the current screen then stays as it was); else as screenSwitch.
const char* screenSwitchByHand(ScreenConfig* to);
void screenMoveControl(ScreenConfig* from, int fromX, int fromY, ScreenConfig* to, int toX, int toY,
                       ScreenConfig* masterScreen, int keepFeedback);
