// The switch of control from one screen and position to another, and what refused one.
#pragma once

#include "controller/config.h"
#include "controller/screenruntime.h"

// What refused a switch.
enum class SwitchRefusal {
    NONE,
    HELD_INPUT, // a button or key still held on the server being left, asked without any lock
                // (a key of the master asked again under the locks, its keyboard frozen)
    GRABBED,    // another client holds the master's pointer or keyboard, asked without any lock
    LOCKED,     // found under the locks: another instance's lock or claims, or a target that
                // wants nothing this instance can have
};

// What the unit that finds crossings at the edges lends the switch: whether crossing is on, and
// what it forgets once a switch moved control (the cross delay, a knock, a refusal at an edge).
struct SwitchEdges {
    int (*crossingEnabled)();
    void (*controlMoved)();
};
// Puts edges in force; without any, crossing counts as off.
void screenSwitchSetEdges(const SwitchEdges* edges);

// Moves control from one screen and position to another; direction 0 for a hotkey or the window.
// A crossing (a direction given, the position on the far edge of `to` as crossingTarget places
// it) enters the physical head there, as crossingSnapToHeads, and takes along the master's motion
// made since it was found. What refused it in *refusal when given.
const char* screenSwitch(ScreenConfig* from, int fromX, int fromY, ScreenConfig* to, int toX,
                         int toY, Direction direction, SwitchRefusal* refusal = nullptr);
// Moves control to the centre of `to` from the stored position of the screen it is on, as the
// user asks for it by hand (the window's Navigation page): a button or key still held on the
// server being left does not refuse it. Nothing when control is there already, or switching is
// off or busy (the current screen then stays as it was); else as screenSwitch.
const char* screenSwitchByHand(ScreenConfig* to);

// The master's motion a crossing takes along to its target: the motion since the crossing was
// found, and where the master pointer was read for it (on the master screen, for a warp that
// keeps what the user moves after the read).
struct MotionCarried {
    int dx = 0, dy = 0;
    PointerRead read;
};
// With carried (a crossing onto a server other than the master), the master pointer is put back in
// the middle of its head by a warp relative to where it was read, and the motion the user made
// meanwhile goes to the target too; what of that motion lies beyond the inside of the target
// (back over the edge entered, say) the master pointer is moved on by, so that its motion event,
// read after whatever input came before it, takes control on from there.
void screenMoveControl(ScreenConfig* from, int fromX, int fromY, ScreenConfig* to, int toX, int toY,
                       ScreenConfig* masterScreen, int keepFeedback,
                       const MotionCarried* carried = nullptr);
