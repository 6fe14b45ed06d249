// Moving control from one screen to another: the refusals while input is held on the server
// being left, the lock of the displays involved, the claims the target needs, the real pointer or
// the telepointer there, and the keyboard that follows.
#include "controller/switch.h"
#include "controller/control.h"
#include "controller/crossingtarget.h"
#include "controller/frontendcalls.h"
#include "controller/grabwatch.h"
#include "controller/keyboard.h"
#include "controller/lock.h"
#include "controller/screenruntime.h"
#include "controller/server.h"

#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/devices.h"
#include "tillerlib/focus.h"
#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "tillerlib/target.h"
#include "tillerlib/telepointer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

namespace {

// A text when input is still held on the server being left (its buttons, its keys, as asked), else
// null.
const char* heldInputText(ServerConfig* server, bool askButtons, bool askKeys) {
    Display* display = serverDisplay(server);
    if (display == nullptr)
        return nullptr;
    int flags = serverFlags(server);
    const bool buttons = askButtons && (flags & CONNECTION_INPUT_TAKEN) != 0;
    const bool keys = askKeys && (flags & CONNECTION_KEYBOARD_TARGET) != 0;
    unsigned mask = 0;
    KeySym key = NoSymbol;
    deviceHeldInputAsk(display, buttons, keys, &mask, &key);
    if (mask != 0)
        return tmpPrintf(tr("Screen crossing denied: button (mask %u) on '%s' still pressed"), mask,
                         server->displayName);
    if (key != NoSymbol)
        return tmpPrintf(tr("Screen crossing denied: key '%s' on '%s' still pressed"),
                         keymapKeysymName(key), server->displayName);
    return nullptr;
}

// A text when another client holds the pointer or the keyboard of the master being left across an
// edge: control there would strand the user, its motion or keys going to that client.
const char* masterGrabbedText(ServerConfig* master) {
    Display* display = serverDisplay(master);
    if (display == nullptr)
        return nullptr;
    if (deviceIsGrabbed(display, DEVICE_MOUSE))
        return tmpPrintf(tr("Screen crossing denied: pointer of '%s' grabbed by another client"),
                         master->displayName);
    // A grab of our own (the keyboard on a server that shares its focus) is nobody else's.
    const ServerConnection* connection = master->run.connection;
    const bool ours = connection->keyboardGrabCount > 0 && !connection->keyboardGrabRefused;
    if (!ours && deviceIsGrabbed(display, DEVICE_KEYBOARD))
        return tmpPrintf(tr("Screen crossing denied: keyboard of '%s' grabbed by another client"),
                         master->displayName);
    return nullptr;
}

// The master's keyboard while a switch moves control away from it. From the moment the target
// has answered it is frozen under a grab of ours, only as long as it takes to ask which keys are
// still down there (one pressed before the grab would be released elsewhere); then it goes on
// into our grab, so that what is typed comes to us in order with the master's motion and goes
// where control is once it is read. At the end the grab is control's when the keyboard is away,
// else it is given back, and the keys that came to it meanwhile go to the master (the key
// handler replays on the master what was read before the grab went).
class KeyboardHold {
  public:
    KeyboardHold() = default;
    ~KeyboardHold() { release(); }
    KeyboardHold(const KeyboardHold&) = delete;
    KeyboardHold& operator=(const KeyboardHold&) = delete;

    // False when another client has the keyboard: nothing is held then.
    bool freeze(ServerConnection* connection) {
        if (connection == nullptr || connection->display == nullptr)
            return false;
        if (XGrabKeyboard(connection->display, connection->focusWindow.get(), False, GrabModeAsync,
                          GrabModeSync, CurrentTime) != GrabSuccess)
            return false;
        connection_ = connection;
        return true;
    }
    void thaw() {
        if (connection_ != nullptr && connection_->display != nullptr) {
            XAllowEvents(connection_->display, AsyncKeyboard, CurrentTime);
            XFlush(connection_->display);
        }
    }
    void release() {
        ServerConnection* connection = connection_;
        connection_ = nullptr;
        if (connection == nullptr || connection->display == nullptr)
            return;
        Display* display = connection->display;
        if (connection->keyboardGrabCount > 0) {
            // Control's own grab from now on, also where the server had refused it before.
            if (XGrabKeyboard(display, connection->focusWindow.get(), False, GrabModeAsync,
                              GrabModeAsync, CurrentTime) == GrabSuccess)
                connection->keyboardGrabRefused = 0;
            XAllowEvents(display, AsyncKeyboard, CurrentTime);
            XFlush(display);
        } else {
            connection->keyboardUngrabSerial = keyboardUngrab(display);
        }
    }

  private:
    ServerConnection* connection_ = nullptr;
};

// A switch that waited this long for its locks, or for another instance's lock at all, is
// checked again against where the pointer is by then.
constexpr uint64_t SWITCH_STALE_MS = 1000;

// The locks of a switch, taken in order within one wait and given back in the reverse order;
// the servers it went on without have their change announced when it gives them back.
class SwitchLocks {
  public:
    // Null when locked, else the server whose lock another instance keeps.
    ServerConfig* take(ServerConfig* server) {
        if (!serverLock(server))
            return server;
        held_[count_++] = server;
        return nullptr;
    }
    void goWithout(ServerConfig* server) {
        for (int i = 0; i < withoutCount_; i++)
            if (without_[i] == server)
                return;
        without_[withoutCount_++] = server;
    }
    void release() {
        while (count_ > 0)
            serverUnlock(held_[--count_]);
        while (withoutCount_ > 0)
            serverAnnounceRelease(without_[--withoutCount_]);
    }
    ~SwitchLocks() { release(); }

  private:
    LockWaitShared share_;
    ServerConfig* held_[3] = {};
    int count_ = 0;
    ServerConfig* without_[3] = {};
    int withoutCount_ = 0;
};

// Where the pointer stands on from now that the crossing found at fromX, fromY is about to
// happen: on the master where its pointer is; on another server moved by the master's motion not
// yet handled. False when the pointer is on another screen of the master (its poll decides). The
// master pointer as read goes to *read when given (valid when read on the master screen).
bool positionNow(ScreenConfig* from, int fromX, int fromY, int64_t* x, int64_t* y,
                 PointerRead* read = nullptr) {
    const Configuration* cfg = from->server->run.configuration;
    *x = fromX;
    *y = fromY;
    ScreenConfig* masterScreen = cfg != nullptr ? cfg->masterScreen : nullptr;
    if (from->server->run.isMaster) {
        int px = 0, py = 0;
        if (!screenPointerPosition(from, &px, &py))
            return false;
        *x = px;
        *y = py;
        if (read != nullptr && from == masterScreen)
            *read = PointerRead{true, px, py};
    } else if (masterScreen != nullptr) {
        int mx = 0, my = 0;
        if (screenPointerPosition(masterScreen, &mx, &my)) {
            *x += int64_t{mx} - cfg->anchorX;
            *y += int64_t{my} - cfg->anchorY;
            if (read != nullptr)
                *read = PointerRead{true, mx, my};
        }
    }
    return true;
}

// Whether the pointer still stands at the edge of from that the crossing left by.
bool stillAtEdge(ScreenConfig* from, int fromX, int fromY, Direction direction) {
    int64_t x = fromX, y = fromY;
    if (!positionNow(from, fromX, fromY, &x, &y))
        return true;
    unsigned width = 0, height = 0;
    screenSize(from, &width, &height);
    switch (direction) {
    case DIRECTION_WEST:
        return x <= 1;
    case DIRECTION_EAST:
        return x >= int64_t{width} - 2;
    case DIRECTION_NORTH:
        return y <= 1;
    case DIRECTION_SOUTH:
        return y >= int64_t{height} - 2;
    default:
        return true;
    }
}

bool telepointerShownThere(const ServerConfig* server) {
    return serverHasControl(server, 1) || (serverTelepointerMulti(server) &&
                                           (server->telepointerMode & TELEPOINTER_MODE_ON_ENTER));
}

const SwitchEdges* switchEdges = nullptr;

bool crossingOn() {
    return switchEdges != nullptr && switchEdges->crossingEnabled();
}

// One switch: what it was asked, what it holds until its end, and how far it got.
struct Switch {
    Switch(ScreenConfig* from_, int fromX_, int fromY_, ScreenConfig* to_, int toX_, int toY_,
           Direction direction_, Configuration* cfg_, bool askHeldInput_)
        : from(from_), fromX(fromX_), fromY(fromY_), to(to_), toX(toX_), toY(toY_),
          direction(direction_), cfg(cfg_), askHeldInput(askHeldInput_), fromServer(from_->server),
          toServer(to_->server), master(cfg_->masterScreen->server),
          otherServer(fromServer != toServer), crossing(direction_ != DIRECTION_ANY),
          // The way home is never barred: a lock another client keeps past the wait is gone
          // without.
          homecoming(otherServer && toServer->run.isMaster) {}

    ScreenConfig* from;
    int fromX, fromY;
    ScreenConfig* to;
    int toX, toY;
    Direction direction;
    Configuration* cfg;
    // A button or key held on the server being left refuses it.
    bool askHeldInput;
    ServerConfig* fromServer;
    ServerConfig* toServer;
    ServerConfig* master;
    bool otherServer;
    bool crossing;
    bool homecoming;

    // The heads a crossing lands on, asked on the way to the target's lock, whose round trip
    // brings them. Declared before the locks: an answer still awaited is waited for once they are
    // given back.
    HeadsQuestion heads;
    SwitchLocks locks;
    KeyboardHold hold;
    // What the pointer's arrival there does not need waits until it was sent.
    SelectionSyncDeferral syncAfter;

    bool inactive = false; // the controller was set inactive for it
    uint64_t started = 0;
    unsigned waitsBefore = 0;
    MotionCarried carried;
    bool moved = false; // control moved
    const char* result = nullptr;
    SwitchRefusal refusal = SwitchRefusal::NONE;

    // Ends the switch with a refusal.
    bool refuse(SwitchRefusal kind, const char* text) {
        refusal = kind;
        result = text;
        return false;
    }
};

// The steps of a switch, in order: each one job, true to go on, false when the switch ends there
// (with its refusal, or with nothing to do). Whatever way it ends, finish gives back what it
// holds.

// A crossing from the master while another client holds the master's pointer or keyboard would
// strand the user, its motion or keys going to that client. Asked at an edge only: a hotkey or the
// window moves control on purpose, and the window's own grab of the moment (a click, a popup) is
// another connection's.
bool refuseGrabbedMaster(Switch& s) {
    if (!s.otherServer || !s.fromServer->run.isMaster || !s.crossing)
        return true;
    const char* error = masterGrabbedText(s.fromServer);
    return error == nullptr || s.refuse(SwitchRefusal::GRABBED, error);
}

bool refuseHeldInput(Switch& s) {
    if (!s.otherServer || !s.askHeldInput)
        return true;
    const char* error = heldInputText(s.fromServer, true, true);
    return error == nullptr || s.refuse(SwitchRefusal::HELD_INPUT, error);
}

// The master's, the target's and the source's locks, in this order, the controller inactive
// meanwhile. The keyboards stay as they are while the switch waits: a target that does not
// answer, or a lock another client keeps, holds up no input. A stop, or a server lost, ends the
// switch with nothing to tell.
bool takeLocks(Switch& s) {
    controllerSetInactive();
    s.inactive = true;
    s.started = monotonicMs();
    s.waitsBefore = serverLockWaits();
    for (ServerConfig* server : {s.master, s.toServer, s.fromServer}) {
        if (server == s.toServer)
            crossingHeadsAsk(&s.heads, s.to, s.direction, s.toX, s.toY);
        ServerConfig* kept = s.locks.take(server);
        if (kept == nullptr)
            continue;
        if (serverLockCutShort())
            return false;
        if (!s.homecoming)
            return s.refuse(SwitchRefusal::LOCKED, serverLockRefusedText(kept));
        s.locks.goWithout(kept);
    }
    return true;
}

// The user may have moved on while the switch waited: a crossing goes only from where the pointer
// still is, and is dropped (nothing to report) when it is elsewhere now.
bool dropIfStale(Switch& s) {
    const bool waited =
        serverLockWaits() != s.waitsBefore || monotonicMs() - s.started >= SWITCH_STALE_MS;
    return !s.crossing || !waited || stillAtEdge(s.from, s.fromX, s.fromY, s.direction);
}

// Leaving the master, its keyboard is held from here on, its target having answered: frozen
// while the keys still down there are asked again (the first question came before the freeze),
// then going on into our grab.
bool holdKeyboard(Switch& s) {
    if (!s.otherServer || !s.fromServer->run.isMaster)
        return true;
    // Another client's grab leaves nothing to hold.
    if (!s.hold.freeze(s.master->run.connection))
        return true;
    if (const char* error = s.askHeldInput ? heldInputText(s.fromServer, false, true) : nullptr)
        return s.refuse(SwitchRefusal::HELD_INPUT, error);
    s.hold.thaw();
    return true;
}

bool claimTarget(Switch& s) {
    if (s.otherServer && !serverClaimOnEnter(s.toServer))
        return s.refuse(SwitchRefusal::LOCKED, serverLockRefusedText(s.toServer));
    return true;
}

// The position on the target: the head entered, and the master's motion made since the crossing
// was found, which goes along.
bool placeOnTarget(Switch& s) {
    crossingHeadsSnap(&s.heads, s.direction, &s.toX, &s.toY);
    if (!s.otherServer || !s.crossing)
        return true;
    int64_t x = s.fromX, y = s.fromY;
    if (positionNow(s.from, s.fromX, s.fromY, &x, &y, &s.carried.read)) {
        s.carried.dx = static_cast<int>(std::clamp<int64_t>(x - s.fromX, INT_MIN / 2, INT_MAX / 2));
        s.carried.dy = static_cast<int>(std::clamp<int64_t>(y - s.fromY, INT_MIN / 2, INT_MAX / 2));
    }
    return true;
}

// The keyboard follows input onto another server: to where its focus is shared, or from where it
// is, which a reserved server may have kept while only a telepointer showed on the screen left.
void moveKeyboard(Switch& s) {
    Configuration* cfg = s.cfg;
    if (cfg->keyboardServer == s.toServer) {
        serverMoveKeyboardFocus(s.fromServer, nullptr);
    } else if (s.toServer->commonKeyboardFocus) {
        serverMoveKeyboardFocus(s.fromServer, s.toServer);
    } else {
        ServerConfig* oldKeyboard = cfg->keyboardServer;
        serverSwitchKeyboard(oldKeyboard != nullptr ? oldKeyboard : s.fromServer, s.toServer,
                             s.master, 0);
        if (oldKeyboard != nullptr && oldKeyboard != s.master)
            serverReleaseUnreserved(oldKeyboard);
        cfg->keyboardServer = s.toServer;
    }
    if (s.fromServer != s.master)
        serverReleaseUnreserved(s.fromServer);
}

// Control moves: the real pointer of the target and the keyboard when the target holds input,
// else its telepointer when it shows one, else nothing is configured to reach it.
bool moveControl(Switch& s) {
    Configuration* cfg = s.cfg;
    const MotionCarried* carried = s.otherServer && s.crossing ? &s.carried : nullptr;
    if (serverHoldsInput(s.toServer)) {
        if (s.toServer->inputMode == INPUT_MODE_ON_TELEPOINTER_CLICKED && s.otherServer)
            s.toServer->run.telepointerClicked = 0;
        screenMoveControl(s.from, s.fromX, s.fromY, s.to, s.toX, s.toY, cfg->masterScreen, 0,
                          carried);
        cfg->currentScreen = s.to;
        if (s.otherServer)
            moveKeyboard(s);
        frontendRefreshScreen(cfg, s.to);
    } else if (telepointerShownThere(s.toServer)) {
        if (s.toServer->inputMode == INPUT_MODE_ON_TELEPOINTER_CLICKED)
            s.toServer->run.telepointerClicked = 0;
        screenMoveControl(s.from, s.fromX, s.fromY, s.to, s.toX, s.toY, cfg->masterScreen, 0,
                          carried);
        cfg->currentScreen = s.to;
        frontendRefreshScreen(cfg, s.to);
        if (s.otherServer && s.fromServer != s.master)
            serverReleaseUnreserved(s.fromServer);
        ServerConfig* keyboard = cfg->keyboardServer;
        if (keyboard != nullptr && !serverHasControl(keyboard, 0)) {
            serverSwitchKeyboard(keyboard, s.master, s.master, 0);
            cfg->keyboardServer = s.master;
        }
    } else {
        return s.refuse(SwitchRefusal::LOCKED,
                        tmpPrintf(tr("Switching to X Window server '%s' is not configured"),
                                  s.toServer->displayName));
    }
    s.moved = true;
    return true;
}

constexpr bool (*SWITCH_STEPS[])(Switch&) = {
    refuseGrabbedMaster, refuseHeldInput, takeLocks,     dropIfStale,
    holdKeyboard,        claimTarget,     placeOnTarget, moveControl,
};

// The one clean-up of every way a switch ends: the master's keyboard to control's grab or back to
// the master, the selection sync of the server claimed, what the edges forget once control moved,
// the locks, and the controller active again.
void finish(Switch& s) {
    s.hold.release();
    s.syncAfter.run();
    if (s.moved && switchEdges != nullptr)
        switchEdges->controlMoved();
    s.locks.release();
    if (s.inactive) {
        controllerSetActive();
        serverHeartbeatFollowControl(s.cfg);
        grabWatchFollowControl(s.cfg);
    }
}

} // namespace

void screenSwitchSetEdges(const SwitchEdges* edges) {
    switchEdges = edges;
}

namespace {

// The switch; with askHeldInput a button or key held on the server being left refuses it.
const char* switchControl(ScreenConfig* from, int fromX, int fromY, ScreenConfig* to, int toX,
                          int toY, Direction direction, SwitchRefusal* refusal, bool askHeldInput) {
    Configuration* cfg = from->server->run.configuration;
    if (refusal != nullptr)
        *refusal = SwitchRefusal::NONE;
    if (!crossingOn() || !controllerIsActive() || cfg == nullptr || cfg->masterScreen == nullptr)
        return nullptr;
    Switch s(from, fromX, fromY, to, toX, toY, direction, cfg, askHeldInput);
    for (const auto step : SWITCH_STEPS) {
        if (!step(s))
            break;
    }
    finish(s);
    if (refusal != nullptr)
        *refusal = s.refusal;
    return s.result;
}

} // namespace

const char* screenSwitch(ScreenConfig* from, int fromX, int fromY, ScreenConfig* to, int toX,
                         int toY, Direction direction, SwitchRefusal* refusal) {
    return switchControl(from, fromX, fromY, to, toX, toY, direction, refusal, true);
}

const char* screenSwitchByHand(ScreenConfig* to) {
    Configuration* cfg = to->server->run.configuration;
    ScreenConfig* from = cfg != nullptr ? cfg->currentScreen : nullptr;
    if (from == nullptr || from == to)
        return nullptr;
    int fromX = 0, fromY = 0, toX = 0, toY = 0;
    screenStoredPosition(from, &fromX, &fromY);
    screenCenter(to, &toX, &toY);
    return switchControl(from, fromX, fromY, to, toX, toY, DIRECTION_ANY, nullptr, false);
}

namespace {

// What of the user's motion along one axis does not fit within the inside of the target, from
// position (motion included) and the motion: the part beyond [3, size - 3] in the motion's own
// direction, at most the motion itself.
int motionBeyond(int64_t position, int motion, int size) {
    if (motion < 0 && position < 3)
        return static_cast<int>(std::max<int64_t>(position - 3, motion));
    if (motion > 0 && position > size - 3)
        return static_cast<int>(std::min<int64_t>(position - (size - 3), motion));
    return 0;
}

} // namespace

void screenMoveControl(ScreenConfig* from, int fromX, int fromY, ScreenConfig* to, int toX, int toY,
                       ScreenConfig* masterScreen, int keepFeedback, const MotionCarried* carried) {
    ServerConfig* fromServer = from->server;
    ServerConfig* toServer = to->server;
    ServerConfig* master = masterScreen->server;
    if (from == to) {
        serverFeedbackPointer(master, toServer, master, keepFeedback);
    } else {
        bool otherServer = fromServer != toServer;
        if (otherServer) {
            serverFeedbackPointer(fromServer, toServer, master, keepFeedback);
            serverSyncScreensavers(toServer, master, nullptr);
        }

        // Leave the source: its arrow goes, or a remote real pointer still ours is parked inside
        // the screen (2, not 3, on the low side).
        ScreenRuntime* fromRuntime = from->runtime;
        if (fromRuntime != nullptr && telepointerIsShown(&fromRuntime->telepointer)) {
            if (ErrorText error =
                    telepointerHide(serverDisplay(fromServer), &fromRuntime->telepointer))
                warn(error.get());
        } else if (!fromServer->run.isMaster && otherServer && fromRuntime != nullptr &&
                   serverHoldsInput(fromServer)) {
            int width = static_cast<int>(fromRuntime->width);
            int height = static_cast<int>(fromRuntime->height);
            screenMovePointer(from, screenClampCoordinate(fromX, 2, width - 3),
                              screenClampCoordinate(fromY, 2, height - 3));
        }

        if (otherServer && fromServer->activateScreensaver && !fromServer->screensaverSync &&
            !fromServer->run.isMaster && fromServer->inputReserve)
            serverActivateScreensaver(fromServer);

        if (fromServer->run.isMaster) {
            screenInputWindowMap(from);
            screenSetAway(from, 1);
        }
        if (toServer->run.isMaster) {
            screenInputWindowUnmap(to);
            screenSetAway(to, 0);
        }
    }

    // The stored position stays 3 pixels inside the target; the user's motion goes along.
    int width = to->runtime != nullptr ? static_cast<int>(to->runtime->width) : 0;
    int height = to->runtime != nullptr ? static_cast<int>(to->runtime->height) : 0;
    int motionX = carried != nullptr ? carried->dx : 0;
    int motionY = carried != nullptr ? carried->dy : 0;

    if (!toServer->run.isMaster) {
        // Control leaves the master: its heads as they are now.
        if (fromServer->run.isMaster && fromServer != toServer)
            screenHeadsForget(masterScreen);
        // The anchor of the record the master runs in, which its motion handler reads.
        Configuration* cfg = master->run.configuration;
        int anchorX = 0, anchorY = 0;
        int movedX = 0, movedY = 0;
        screenCenterPointer(masterScreen, cfg != nullptr ? &cfg->anchorX : &anchorX,
                            cfg != nullptr ? &cfg->anchorY : &anchorY, &movedX, &movedY,
                            carried != nullptr ? &carried->read : nullptr);
        // Motion made while the pointer was put back in the middle goes to the target too.
        motionX += movedX;
        motionY += movedY;
    }
    const int64_t wantedX = int64_t{toX} + motionX;
    const int64_t wantedY = int64_t{toY} + motionY;
    int x = wantedX > 2 ? static_cast<int>(std::min<int64_t>(wantedX, INT_MAX)) : 3;
    if (x > width - 3)
        x = width - 3;
    int y = wantedY > 2 ? static_cast<int>(std::min<int64_t>(wantedY, INT_MAX)) : 3;
    if (y > height - 3)
        y = height - 3;

    int flags = serverFlags(toServer);
    if (serverHoldsInput(toServer))
        flags |= CONNECTION_INPUT_TAKEN;
    else if (serverHasControl(toServer, 1) || (serverTelepointerMulti(toServer) &&
                                               toServer->telepointerMode != TELEPOINTER_MODE_NEVER))
        flags &= ~CONNECTION_INPUT_TAKEN;
    serverSetFlags(toServer, flags);
    if (fromServer != toServer)
        serverSetFlags(fromServer, serverFlags(fromServer) & ~CONNECTION_INPUT_TAKEN);

    screenMovePointer(to, x, y);

    // The user's motion that went beyond the inside of the target: the master pointer goes on by
    // that much, so that its motion event, read after whatever input came before it, takes control
    // on from there (back over the edge just crossed, say).
    if (carried != nullptr && !toServer->run.isMaster) {
        const int beyondX = motionBeyond(wantedX, motionX, width);
        const int beyondY = motionBeyond(wantedY, motionY, height);
        Display* masterDisplay = serverDisplay(master);
        if ((beyondX != 0 || beyondY != 0) && masterDisplay != nullptr) {
            if (ErrorText error = injectMoveBy(masterDisplay, DEVICE_MOUSE, beyondX, beyondY))
                warn(error.get());
            XFlush(masterDisplay);
        }
    }
}
