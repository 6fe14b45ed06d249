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
#include "controller/warps.h"

#include "framework/events.h"

#include "runtime/durations.h"
#include "runtime/logging.h"
#include "tillerlib/devices.h"
#include "tillerlib/display.h"
#include "tillerlib/eventbound.h"

#include <malloc.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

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
    // A master screen whose pointer the poll keeps testing though raw motion drives its edge
    // test: the pointer rests at an edge that held a crossing back (a delay, a knock, a refusal),
    // where time or another client changes the outcome without a motion, or motion came that
    // could not be tested then.
    ScreenConfig* pollHeld;
    std::vector<ScreenConfig*> followed; // the screens screenSetPolled follows
};

CrossingState state{};

void holdPoll(ScreenConfig* screen);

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

// What the edges forget once a switch moved control: the cross delay, a knock and a refusal.
void onControlMoved() {
    crossingDelayCancel();
    crossingKnockReset();
    crossingRefusalForget();
}

// What the switch learns from the edges.
constexpr SwitchEdges EDGES = {crossingIsEnabled, onControlMoved};

} // namespace

const CrossingClock* crossingSetClock(const CrossingClock* replacement) {
    const CrossingClock* before = state.clock;
    state.clock = replacement;
    return before;
}

void crossingEnable() {
    screenSwitchSetEdges(&EDGES);
    state.enabled = 1;
    crossingRefusalForget();
    // The pointer may rest at an edge already: the poll tests it once, as it always did.
    for (ScreenConfig* screen : state.followed)
        if (screen->runtime != nullptr && !screen->runtime->away)
            holdPoll(screen);
}

void crossingDisable() {
    state.enabled = 0;
    crossingRefusalForget();
    holdPoll(nullptr);
}

int crossingIsEnabled() {
    return state.enabled;
}

namespace {

// The poll of a followed master screen runs while control is on it and its raw motion does not
// drive the edge test alone.
void follow(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr)
        return;
    if (runtime->away && state.pollHeld == screen)
        state.pollHeld = nullptr;
    // While control is elsewhere the master's motion is the motion handler's: raw motion would
    // only add an event to each one relayed.
    const int select = runtime->rawMotionOpcode != 0 && !runtime->away ? 1 : 0;
    Display* display = serverDisplay(screen->server);
    if (select != runtime->rawMotionSelected && display != nullptr) {
        deviceSelectRawMotion(display, runtime->root, select);
        screenRecordWarps(screen, select);
        displayFlush(display);
        runtime->rawMotionSelected = select;
    }
    // A warp by another client brings no raw motion: without the server's word of it the poll
    // stays the whole mechanism.
    const bool run =
        runtime->polled && !runtime->away &&
        (runtime->rawMotionOpcode == 0 || !screenWarpsWatched(screen) || state.pollHeld == screen);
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

void holdPoll(ScreenConfig* screen) {
    ScreenConfig* before = state.pollHeld;
    state.pollHeld = screen;
    if (before != nullptr && before != screen)
        follow(before);
    if (screen != nullptr)
        follow(screen);
}

// Control comes to the screen: the poll makes the first test there as it always did, since
// the pointer may rest at an edge already (motion before the selection, during the switch).
void awayChanged(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime != nullptr && runtime->polled && !runtime->away)
        holdPoll(screen);
    else
        follow(screen);
}

// The test of a master screen's pointer that the poll and raw motion run: false when it could
// not be made now (control is not placed, a flood is being dropped, one runs already).
bool testPointer(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    if (state.pollBusy)
        return false;
    state.pollBusy = 1;
    bool tested = false;
    // While a flood is being read and dropped, the answer to a question of the pointer would
    // come only behind the flood, all of it held until then: the question waits for a poll that
    // finds the flood over.
    Display* display = serverDisplay(screen->server);
    const unsigned long dropped = display != nullptr ? displayEventsDropped(display) : 0;
    if (controllerIsActive() && dropped == runtime->droppedSeen) {
        tested = true;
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
    // A flood the question ran into was read up to the answer and dropped, or one was read
    // since the last poll (merged, or behind another answer): what reading it took goes back to
    // the system now, not at the next flood.
    runtime->droppedSeen = display != nullptr ? displayEventsDropped(display) : 0;
    const unsigned long read = display != nullptr ? displayEventsRead(display) : 0;
    if (runtime->droppedSeen != dropped || read - runtime->readSeen > DISPLAY_EVENTS_QUEUED)
        malloc_trim(0);
    runtime->readSeen = read;
    state.pollBusy = 0;
    // With crossing off nothing is held at an edge.
    if (tested && !crossingIsEnabled() && state.pollHeld == screen)
        holdPoll(nullptr);
    return tested;
}

int onRawMotion(ServerConfig*, XEvent* event, int, void* data) {
    ScreenRuntime* runtime = static_cast<ScreenConfig*>(data)->runtime;
    if (runtime != nullptr && deviceIsRawMotion(event, runtime->rawMotionOpcode))
        runtime->rawMotionSeen = 1;
    return 0;
}

// Once per read of the master's events that brought raw motion: the poll's test, at once.
int onEventsRead(ServerConfig*, XEvent*, int, void* data) {
    auto* screen = static_cast<ScreenConfig*>(data);
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr || !runtime->rawMotionSeen)
        return 0;
    runtime->rawMotionSeen = 0;
    if (!runtime->away && !testPointer(screen))
        holdPoll(screen);
    return 0;
}

// Another client warped the pointer while control is on the screen (or the server's word of
// warps was lost): the poll's test, at once.
void onWarpsTold(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr || runtime->away)
        return;
    if (!screenWarpsWatched(screen) || !testPointer(screen))
        holdPoll(screen);
}

// Raw motion of the master pointers on the screen's root, with the server's word of other
// clients' warps, drives its edge test (1), or no more (0). Nothing without XInput 2.1 for this
// connection: the poll stays the whole mechanism.
void followRawMotion(ScreenConfig* screen, int on) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = serverDisplay(screen->server);
    if (runtime->rawMotionSelected && display != nullptr) {
        deviceSelectRawMotion(display, runtime->root, 0);
        screenRecordWarps(screen, 0);
    }
    screenWatchWarps(screen, 0, nullptr, TELEPOINTER_POLL_MS);
    runtime->rawMotionSelected = 0;
    runtime->rawMotionOpcode = 0;
    runtime->rawMotionSeen = 0;
    for (EventHandlerHandle& handle : runtime->rawMotionHandlers)
        handle.reset();
    if (!on || display == nullptr)
        return;
    const int opcode = deviceRawMotionOpcode(display);
    if (opcode == 0) {
        LOG_INFO("No XInput 2.1 raw motion on '%s': its pointer is polled every %u ms",
                 screen->canonicalName, TELEPOINTER_POLL_MS);
        return;
    }
    const char* error = serverAddEventHandler(screen->server, GenericEvent, onRawMotion, screen,
                                              &runtime->rawMotionHandlers[0]);
    if (error == nullptr)
        error = serverAddEventHandler(screen->server, SERVER_EVENTS_READ, onEventsRead, screen,
                                      &runtime->rawMotionHandlers[1]);
    if (error != nullptr) {
        for (EventHandlerHandle& handle : runtime->rawMotionHandlers)
            handle.reset();
        warn(error);
        return;
    }
    // Selected and recorded by follow while control is on the screen.
    runtime->rawMotionOpcode = opcode;
    screenWatchWarps(screen, 1, onWarpsTold, TELEPOINTER_POLL_MS);
}

} // namespace

void screenSetPolled(ScreenConfig* screen, int on) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr)
        return;
    followRawMotion(screen, on);
    std::erase(state.followed, screen);
    if (on)
        state.followed.push_back(screen);
    runtime->polled = on;
    runtime->awayChanged = awayChanged;
    screenSetAway(screen, 1);
    if (!on)
        runtime->awayChanged = nullptr;
}

int crossingOnPollTimer(void* data) {
    auto* screen = static_cast<ScreenConfig*>(data);
    ScreenRuntime* runtime = screen->runtime;
    if (runtime != nullptr && !runtime->away)
        testPointer(screen);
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
    if (direction != DIRECTION_ANY) {
        const int switched = crossingEdgeHit(screen, direction, x, y);
        holdPoll(switched || screen->runtime == nullptr || !screen->runtime->polled ? nullptr
                                                                                    : screen);
        return switched;
    }
    crossingDelayCancel();
    state.leftEdge = 1;
    crossingRefusalForget();
    holdPoll(nullptr);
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
