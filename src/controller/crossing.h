// Crossing from screen to screen: the crossing switch, the poll of master screens and the edge
// test with cross delay and knocking. The target of a crossing is crossingtarget.h's, the switch
// of control itself switch.h's.
#pragma once

#include "controller/config.h"

#include <cstdint>

struct EventSource;

// The crossing switch --------------------------------------------------------------------

void crossingEnable();
void crossingDisable();
int crossingIsEnabled();

// Edges ----------------------------------------------------------------------------------

// The interval of a master screen's poll.
constexpr unsigned TELEPOINTER_POLL_MS = 50;
// The 50 ms poll of a master screen (data: its ScreenConfig). Returns 1.
int crossingOnPollTimer(void* data);
// The crossing follows a master screen's pointer while control is on it (on 1), or no more (0);
// it starts away. Where the server gives XInput 2.1 raw motion and tells of other clients'
// warps (which move no device), each read of the master's events that brought raw motion, and
// each word of a warp, runs the poll's test at once, and the poll runs only while the pointer
// rests at an edge that holds a crossing back (a delay, a knock, a refusal) or motion could not
// be tested; elsewhere the poll runs whenever control is on the screen. A screen control has
// left costs no wake-up.
void screenSetPolled(ScreenConfig* screen, int on);
// 1 when a crossing, or the start of one, took the position.
int crossingCheckEdges(ScreenConfig* screen, int x, int y, unsigned left, unsigned right,
                       unsigned top, unsigned bottom);
// 1 when screenSwitch succeeded.
int crossingEdgeHit(ScreenConfig* screen, Direction direction, int x, int y);
// The time the cross delay and knocking go by and the timers of the delay and of the poll: the
// monotonic clock and the main loop's timeouts, unless a test puts in a clock of its own.
struct CrossingClock {
    uint64_t (*nowMs)();
    const char* (*addTimer)(unsigned intervalMs, int (*callback)(void* data), void* data,
                            EventSource** timer);
    void (*removeTimer)(EventSource* timer);
};
// Puts clock in force (null: the real one); the one in force before. Timers armed go on with the
// clock that armed them: change it only while no crossing is held back and no poll runs.
const CrossingClock* crossingSetClock(const CrossingClock* clock);
// The cross-delay timer's callback. Returns 0.
int crossingOnDelayTimer(void* data);
void crossingDelayCancel();
void crossingKnockReset();
// A crossing refused at an edge is warned once while the pointer stays there and, when found
// under the locks, not tried again there until a lock or claim of another client changes. This
// forgets it: control moved, or crossing was switched on or off.
void crossingRefusalForget();
