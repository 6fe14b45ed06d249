// Moving control from one screen to another: the refusals while input is held on the server
// being left, the lock of the displays involved, the claims the target needs, the real pointer or
// the telepointer there, and the keyboard that follows.
#include "controller/switch.h"
#include "controller/control.h"
#include "controller/crossing.h"
#include "controller/crossingtarget.h"
#include "controller/frontendcalls.h"
#include "controller/keyboard.h"
#include "controller/lock.h"
#include "controller/screenruntime.h"
#include "controller/server.h"

#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/devices.h"
#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "tillerlib/target.h"
#include "tillerlib/telepointer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

namespace {

// A text when input is still held on the server being left, else null.
const char* heldInputText(ServerConfig* server) {
    Display* display = serverDisplay(server);
    if (display == nullptr)
        return nullptr;
    int flags = serverFlags(server);
    const bool buttons = (flags & CONNECTION_INPUT_TAKEN) != 0;
    const bool keys = (flags & CONNECTION_KEYBOARD_TARGET) != 0;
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

// Keys typed while a switch moves control between servers wait at the master's server, its
// keyboard frozen under a grab of ours, and then go where control ends up: to our grab when the
// keyboard is (still or now) away from the master, to the master's own focus when it is home.
class KeyboardHold {
  public:
    explicit KeyboardHold(ServerConfig* master) {
        ServerConnection* connection = master != nullptr ? master->run.connection : nullptr;
        if (connection == nullptr || connection->display == nullptr)
            return;
        // Another client's grab leaves nothing to hold.
        if (XGrabKeyboard(connection->display, connection->focusWindow.get(), False, GrabModeAsync,
                          GrabModeSync, CurrentTime) == GrabSuccess)
            connection_ = connection;
    }
    ~KeyboardHold() {
        if (connection_ == nullptr)
            return;
        Display* display = connection_->display;
        if (connection_->keyboardGrabCount > 0) {
            if (XGrabKeyboard(display, connection_->focusWindow.get(), False, GrabModeAsync,
                              GrabModeAsync, CurrentTime) == GrabSuccess)
                connection_->keyboardGrabRefused = 0;
            XAllowEvents(display, AsyncKeyboard, CurrentTime);
        } else {
            XUngrabKeyboard(display, CurrentTime);
        }
        XFlush(display);
    }
    KeyboardHold(const KeyboardHold&) = delete;
    KeyboardHold& operator=(const KeyboardHold&) = delete;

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
// yet handled. False when the pointer is on another screen of the master (its poll decides).
bool positionNow(ScreenConfig* from, int fromX, int fromY, int64_t* x, int64_t* y) {
    const Configuration* cfg = from->server->run.configuration;
    *x = fromX;
    *y = fromY;
    if (from->server->run.isMaster) {
        int px = 0, py = 0;
        if (!screenPointerPosition(from, &px, &py))
            return false;
        *x = px;
        *y = py;
    } else if (cfg != nullptr && cfg->masterScreen != nullptr) {
        int mx = 0, my = 0;
        if (screenPointerPosition(cfg->masterScreen, &mx, &my)) {
            *x += int64_t{mx} - cfg->anchorX;
            *y += int64_t{my} - cfg->anchorY;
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

// The switch; with askHeldInput a button or key held on the server being left refuses it.
const char* switchControl(ScreenConfig* from, int fromX, int fromY, ScreenConfig* to, int toX,
                          int toY, Direction direction, SwitchRefusal* refusal, bool askHeldInput) {
    Configuration* cfg = from->server->run.configuration;
    SwitchRefusal ignored = SwitchRefusal::NONE;
    if (refusal == nullptr)
        refusal = &ignored;
    *refusal = SwitchRefusal::NONE;
    if (!crossingIsEnabled() || !controllerIsActive() || cfg == nullptr ||
        cfg->masterScreen == nullptr)
        return nullptr;
    ServerConfig* fromServer = from->server;
    ServerConfig* toServer = to->server;
    ServerConfig* master = cfg->masterScreen->server;
    bool otherServer = fromServer != toServer;
    // Asked at an edge only: a hotkey or the window moves control on purpose, and the window's
    // own grab of the moment (a click, a popup) is another connection's. Asked before the hold,
    // whose grab the trial grabs would replace and give back.
    if (otherServer && fromServer->run.isMaster && direction != DIRECTION_ANY) {
        if (const char* error = masterGrabbedText(fromServer)) {
            *refusal = SwitchRefusal::GRABBED;
            return error;
        }
    }
    // Taken before input held on the source is asked for: what the frozen keyboard still
    // queues is not held yet, and a refusal gives it back to the master as it was.
    std::optional<KeyboardHold> hold;
    if (otherServer)
        hold.emplace(master);
    if (otherServer && askHeldInput) {
        if (const char* error = heldInputText(fromServer)) {
            *refusal = SwitchRefusal::HELD_INPUT;
            return error;
        }
    }

    controllerSetInactive();
    const uint64_t started = monotonicMs();
    const unsigned waitsBefore = serverLockWaits();
    // The way home is never barred: a lock another client keeps past the wait is gone without.
    const bool homecoming = otherServer && toServer->run.isMaster;
    // The heads a crossing lands on, asked on the way to the target's lock, whose round trip brings
    // them. Declared before the locks: an answer still awaited is waited for once they are given
    // back.
    HeadsQuestion heads;
    SwitchLocks locks;
    ServerConfig* refused = nullptr;
    for (ServerConfig* server : {master, toServer, fromServer}) {
        if (server == toServer)
            crossingHeadsAsk(&heads, to, direction, toX, toY);
        if (ServerConfig* kept = locks.take(server)) {
            if (!homecoming) {
                refused = kept;
                break;
            }
            locks.goWithout(kept);
        }
    }
    // The user may have moved on while the switch waited: a crossing goes only from where the
    // pointer still is.
    const bool waited =
        serverLockWaits() != waitsBefore || monotonicMs() - started >= SWITCH_STALE_MS;
    const bool stale = refused == nullptr && direction != DIRECTION_ANY && waited &&
                       !stillAtEdge(from, fromX, fromY, direction);

    if (refused == nullptr && !stale)
        crossingHeadsSnap(&heads, direction, &toX, &toY);
    // Motion the user made since the crossing was found goes along to the target.
    if (refused == nullptr && !stale && otherServer && direction != DIRECTION_ANY) {
        int64_t x = fromX, y = fromY;
        if (positionNow(from, fromX, fromY, &x, &y)) {
            toX =
                static_cast<int>(std::clamp<int64_t>(toX + (x - fromX), INT_MIN / 2, INT_MAX / 2));
            toY =
                static_cast<int>(std::clamp<int64_t>(toY + (y - fromY), INT_MIN / 2, INT_MAX / 2));
        }
    }

    // What the pointer's arrival there does not need waits until it was sent.
    SelectionSyncDeferral syncAfter;
    const char* result = nullptr;
    if (refused != nullptr) {
        result = serverLockRefusedText(refused);
    } else if (stale) {
        // Dropped: nothing to report, the pointer is elsewhere now.
    } else if (otherServer && !serverClaimOnEnter(toServer)) {
        result = serverLockRefusedText(toServer);
    } else if (serverHoldsInput(toServer)) {
        if (toServer->inputMode == INPUT_MODE_ON_TELEPOINTER_CLICKED && otherServer)
            toServer->run.telepointerClicked = 0;
        screenMoveControl(from, fromX, fromY, to, toX, toY, cfg->masterScreen, 0);
        cfg->currentScreen = to;
        if (otherServer) {
            if (cfg->keyboardServer == toServer) {
                serverMoveKeyboardFocus(fromServer, nullptr);
            } else if (toServer->commonKeyboardFocus) {
                serverMoveKeyboardFocus(fromServer, toServer);
            } else {
                // From where the keyboard is, which a reserved server may have kept while only a
                // telepointer showed on the screen being left.
                ServerConfig* oldKeyboard = cfg->keyboardServer;
                serverSwitchKeyboard(oldKeyboard != nullptr ? oldKeyboard : fromServer, toServer,
                                     master, 0);
                if (oldKeyboard != nullptr && oldKeyboard != master)
                    serverReleaseUnreserved(oldKeyboard);
                cfg->keyboardServer = toServer;
            }
            if (fromServer != master)
                serverReleaseUnreserved(fromServer);
        }
        frontendRefreshScreen(cfg, to);
    } else if (telepointerShownThere(toServer)) {
        if (toServer->inputMode == INPUT_MODE_ON_TELEPOINTER_CLICKED)
            toServer->run.telepointerClicked = 0;
        screenMoveControl(from, fromX, fromY, to, toX, toY, cfg->masterScreen, 0);
        cfg->currentScreen = to;
        frontendRefreshScreen(cfg, to);
        if (otherServer && fromServer != master)
            serverReleaseUnreserved(fromServer);
        ServerConfig* keyboard = cfg->keyboardServer;
        if (keyboard != nullptr && !serverHasControl(keyboard, 0)) {
            serverSwitchKeyboard(keyboard, master, master, 0);
            cfg->keyboardServer = master;
        }
    } else {
        result = tmpPrintf(tr("Switching to X Window server '%s' is not configured"),
                           toServer->displayName);
    }

    syncAfter.run();

    if (result != nullptr) {
        *refusal = SwitchRefusal::LOCKED;
    } else if (!stale) {
        crossingDelayCancel();
        crossingKnockReset();
        crossingRefusalForget();
    }
    locks.release();
    hold.reset();
    controllerSetActive();
    serverHeartbeatFollowControl(cfg);
    return result;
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

void screenMoveControl(ScreenConfig* from, int fromX, int fromY, ScreenConfig* to, int toX, int toY,
                       ScreenConfig* masterScreen, int keepFeedback) {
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
            if (const char* error =
                    telepointerHide(serverDisplay(fromServer), &fromRuntime->telepointer))
                warn(error);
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

    // The stored position stays 3 pixels inside the target.
    int width = to->runtime != nullptr ? static_cast<int>(to->runtime->width) : 0;
    int height = to->runtime != nullptr ? static_cast<int>(to->runtime->height) : 0;
    int x = toX > 2 ? toX : 3;
    if (x > width - 3)
        x = width - 3;
    int y = toY > 2 ? toY : 3;
    if (y > height - 3)
        y = height - 3;

    if (!toServer->run.isMaster) {
        // Control leaves the master: its heads as they are now.
        if (fromServer->run.isMaster && fromServer != toServer)
            screenHeadsForget(masterScreen);
        // The anchor of the record the master runs in, which its motion handler reads.
        Configuration* cfg = master->run.configuration;
        int anchorX = 0, anchorY = 0;
        int movedX = 0, movedY = 0;
        screenCenterPointer(masterScreen, cfg != nullptr ? &cfg->anchorX : &anchorX,
                            cfg != nullptr ? &cfg->anchorY : &anchorY, &movedX, &movedY);
        // Motion made while the pointer was put back in the middle goes to the target too.
        x = screenClampCoordinate(x + movedX, 3, width - 3);
        y = screenClampCoordinate(y + movedY, 3, height - 3);
    }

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
}
