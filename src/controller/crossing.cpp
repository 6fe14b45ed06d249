// Leaving a screen across an edge: the crossing switch, the poll of the current master screen's
// pointer, the edge test, and the cross delay and knocking that hold a crossing back.
#include "controller/crossing.h"
#include "controller/control.h"
#include "controller/crossingtarget.h"
#include "controller/frontendcalls.h"
#include "controller/lock.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/switch.h"

#include "framework/events.h"

#include "runtime/durations.h"
#include "tillerlib/display.h"

#include <malloc.h>

#include <climits>
#include <cstdint>
#include <string>

namespace {

const CrossingClock REAL_CLOCK = {monotonicMs, guiAddTimeout, guiRemoveSource};

// The last crossing refused at an edge of the current screen, while the pointer has not left the
// edges since. Its text is warned once; a refusal found under the locks is not tried again (which
// would take and give back the locks of three displays, waking every other instance) until a lock
// or claim of another client changed.
struct Refusal {
    ScreenConfig* screen; // null: none
    Direction direction;
    ScreenConfig* target;
    SwitchRefusal kind;
    unsigned lockChanges; // serverLockChanges() when it was refused
    std::string text;
};

// One set for the whole program: a crossing is held back on at most one edge at a time.
struct CrossingState {
    int enabled;
    EventSource* delayTimer;
    ScreenConfig* delayScreen;
    Direction delayDirection;
    int knockInProgress;
    Direction knockDirection;
    int leftEdge;          // the pointer was away from every linked edge since the last knock step
    uint64_t knockStartMs; // monotonic: a change of the wall clock moves no knock window
    unsigned knockCount;
    uint64_t knockWindow; // ms
    int pollBusy;
    const CrossingClock* clock; // null: REAL_CLOCK
    Refusal refusal;
};

CrossingState state{};

const CrossingClock& crossingClock() {
    return state.clock != nullptr ? *state.clock : REAL_CLOCK;
}

bool appliesBetween(CrossingMode mode, const ScreenConfig* screen, const ScreenConfig* target) {
    return mode == CROSSING_BETWEEN_SCREENS ||
           (mode == CROSSING_BETWEEN_SERVERS && target->server != screen->server);
}

// screenSwitch from an edge, its refusal shown once while the pointer stays at that edge; 1 when
// it switched.
int switchTo(ScreenConfig* screen, int x, int y, ScreenConfig* target, int targetX, int targetY,
             Direction direction) {
    const bool sameEdge = state.refusal.screen == screen && state.refusal.direction == direction &&
                          state.refusal.target == target;
    if (sameEdge && state.refusal.kind == SwitchRefusal::LOCKED &&
        state.refusal.lockChanges == serverLockChanges())
        return 0;
    const unsigned lockChanges = serverLockChanges();
    SwitchRefusal kind = SwitchRefusal::NONE;
    const char* error = screenSwitch(screen, x, y, target, targetX, targetY, direction, &kind);
    if (error == nullptr)
        return 1;
    if (!sameEdge || state.refusal.text != error)
        warn(error);
    state.refusal = Refusal{screen, direction, target, kind, lockChanges, error};
    return 0;
}

} // namespace

const CrossingClock* crossingSetClock(const CrossingClock* replacement) {
    const CrossingClock* before = state.clock;
    state.clock = replacement;
    return before;
}

void crossingEnable() {
    state.enabled = 1;
    crossingRefusalForget();
}

void crossingDisable() {
    state.enabled = 0;
    crossingRefusalForget();
}

int crossingIsEnabled() {
    return state.enabled;
}

void screenSetAway(ScreenConfig* screen, int away) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr)
        return;
    runtime->away = away;
    const bool run = runtime->polled && !away;
    if (!run && runtime->pollTimer != nullptr) {
        crossingClock().removeTimer(runtime->pollTimer);
        runtime->pollTimer = nullptr;
    } else if (run && runtime->pollTimer == nullptr) {
        if (const char* error = crossingClock().addTimer(TELEPOINTER_POLL_MS, crossingOnPollTimer,
                                                         screen, &runtime->pollTimer)) {
            runtime->pollTimer = nullptr;
            warn(error);
        }
    }
}

void screenSetPolled(ScreenConfig* screen, int on) {
    if (screen->runtime == nullptr)
        return;
    screen->runtime->polled = on;
    screenSetAway(screen, 1);
}

int crossingOnPollTimer(void* data) {
    auto* screen = static_cast<ScreenConfig*>(data);
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr || runtime->away || state.pollBusy)
        return 1;
    state.pollBusy = 1;
    // While a flood of client messages is being read and dropped, the answer to a question of
    // the pointer would come only behind the flood, all of it held until then: the question
    // waits for a poll that finds the flood over.
    Display* display = serverDisplay(screen->server);
    const unsigned long dropped = display != nullptr ? displayClientMessagesDropped(display) : 0;
    if (controllerIsActive() && dropped == runtime->droppedSeen) {
        unsigned width = runtime->width, height = runtime->height;
        int x = 0, y = 0;
        if (screenPointerPosition(screen, &x, &y)) {
            screenSetStoredPosition(screen, x, y);
            if (crossingIsEnabled())
                crossingCheckEdges(screen, x, y, 1, width - 2, 1, height - 2);
        } else {
            // On another screen of the master display: the side it left by decides, else it is
            // pulled back.
            screenStoredPosition(screen, &x, &y);
            if (!crossingIsEnabled() ||
                !crossingCheckEdges(screen, x, y, width / 2, width / 2, height / 2, height / 2))
                screenMovePointer(screen, x, y);
        }
    }
    // A flood the question ran into was read up to the answer and dropped: what reading it took
    // goes back to the system now, not at the next flood.
    runtime->droppedSeen = display != nullptr ? displayClientMessagesDropped(display) : 0;
    if (runtime->droppedSeen != dropped)
        malloc_trim(0);
    state.pollBusy = 0;
    return 1;
}

int crossingCheckEdges(ScreenConfig* screen, int x, int y, unsigned left, unsigned right,
                       unsigned top, unsigned bottom) {
    if (!crossingIsEnabled() || !controllerIsActive())
        return 0;
    // Compared wide: a remote position may be negative and a margin of a tiny screen may wrap.
    int64_t px = x, py = y;
    Direction direction = DIRECTION_ANY;
    if (px <= int64_t{left} && screenNeighbour(screen->links, DIRECTION_WEST) != nullptr)
        direction = DIRECTION_WEST;
    else if (px >= int64_t{right} && screenNeighbour(screen->links, DIRECTION_EAST) != nullptr)
        direction = DIRECTION_EAST;
    else if (py <= int64_t{top} && screenNeighbour(screen->links, DIRECTION_NORTH) != nullptr)
        direction = DIRECTION_NORTH;
    else if (py >= int64_t{bottom} && screenNeighbour(screen->links, DIRECTION_SOUTH) != nullptr)
        direction = DIRECTION_SOUTH;
    if (direction != DIRECTION_ANY)
        return crossingEdgeHit(screen, direction, x, y);
    crossingDelayCancel();
    state.leftEdge = 1;
    crossingRefusalForget();
    return 0;
}

int crossingEdgeHit(ScreenConfig* screen, Direction direction, int x, int y) {
    int targetX = 0, targetY = 0;
    ScreenConfig* target = crossingTarget(screen, direction, x, y, &targetX, &targetY);
    if (state.delayTimer != nullptr &&
        (state.delayScreen != screen || state.delayDirection != direction))
        crossingDelayCancel();

    // The modes of the record the screen's server runs in (none: the defaults of an empty one).
    const Configuration* cfg = screen->server->run.configuration;
    const CrossingMode delayMode = cfg != nullptr ? cfg->crossDelayMode : CrossingMode{};
    const CrossingMode knockingMode = cfg != nullptr ? cfg->crossKnockingMode : CrossingMode{};
    bool delayed = false;
    if (appliesBetween(delayMode, screen, target) && screen->crossDelay != 0) {
        delayed = true;
        if (state.delayTimer == nullptr) {
            unsigned ms = screen->crossDelay > UINT_MAX ? UINT_MAX
                                                        : static_cast<unsigned>(screen->crossDelay);
            EventSource* timer = nullptr;
            if (const char* error =
                    crossingClock().addTimer(ms, crossingOnDelayTimer, nullptr, &timer)) {
                warn(error);
            } else {
                state.delayTimer = timer;
                state.delayScreen = screen;
                state.delayDirection = direction;
            }
        }
    }

    bool knocking = false;
    if (appliesBetween(knockingMode, screen, target) && screen->crossKnocking != 0) {
        knocking = true;
        if (state.knockInProgress && state.knockDirection == direction) {
            if (state.leftEdge) {
                if (crossingClock().nowMs() - state.knockStartMs > state.knockWindow) {
                    state.knockInProgress = 0;
                } else {
                    state.leftEdge = 0;
                    state.knockCount++;
                    state.knockInProgress = 0;
                    crossingDelayCancel();
                    return switchTo(screen, x, y, target, targetX, targetY, direction);
                }
            }
        } else {
            if (state.leftEdge) {
                state.knockStartMs = crossingClock().nowMs();
                state.knockCount = 1;
                state.leftEdge = 0;
                state.knockInProgress = 1;
                state.knockWindow = screen->crossKnocking;
            }
            state.knockDirection = direction;
        }
    }

    if (delayed || knocking)
        return 0;
    return switchTo(screen, x, y, target, targetX, targetY, direction);
}

int crossingOnDelayTimer(void*) {
    // The timer ends with this call whatever follows.
    state.delayTimer = nullptr;
    ScreenConfig* screen = state.delayScreen;
    if (!crossingIsEnabled() || !controllerIsActive() || screen == nullptr ||
        screen->server->run.configuration == nullptr ||
        screen != screen->server->run.configuration->currentScreen)
        return 0;
    int x = 0, y = 0;
    screenPointerPosition(screen, &x, &y);
    screenSetStoredPosition(screen, x, y);
    int targetX = 0, targetY = 0;
    ScreenConfig* target = crossingTarget(screen, state.delayDirection, x, y, &targetX, &targetY);
    crossingKnockReset();
    switchTo(screen, x, y, target, targetX, targetY, state.delayDirection);
    return 0;
}

void crossingDelayCancel() {
    if (state.delayTimer != nullptr) {
        crossingClock().removeTimer(state.delayTimer);
        state.delayTimer = nullptr;
    }
}

void crossingKnockReset() {
    state.knockInProgress = 0;
}

void crossingRefusalForget() {
    state.refusal = Refusal{};
}
