// Moving control from one screen to another: the refusals while input is held on the server
// being left, the lock of the displays involved, the claims the target needs, the real pointer or
// the telepointer there, and the keyboard that follows.
#include "controller/crossing.h"
#include "controller/frontendcalls.h"
#include "controller/program.h"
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

#include <cstdint>

namespace {

// A text when input is still held on the server being left, else null.
const char* heldInputText(ServerConfig* server) {
    Display* display = serverDisplay(server);
    if (display == nullptr)
        return nullptr;
    int flags = serverFlags(server);
    if (flags & CONNECTION_INPUT_TAKEN) {
        if (unsigned mask = deviceButtonMask(display, DEVICE_MOUSE))
            return tmpPrintf(tr("Screen crossing denied: button (mask %u) on '%s' still pressed"),
                             mask, server->displayName);
    }
    if (flags & CONNECTION_KEYBOARD_TARGET) {
        if (KeySym key = keymapFirstPressedKey(display, DEVICE_KEYBOARD))
            return tmpPrintf(tr("Screen crossing denied: key '%s' on '%s' still pressed"),
                             keymapKeysymName(key), server->displayName);
    }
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

// Whether the pointer still stands at the edge of from that the crossing left by. On the master
// it is where the pointer is; on another server the master's motion not yet handled moves the
// position the crossing was found at.
bool stillAtEdge(ScreenConfig* from, int fromX, int fromY, Direction direction) {
    Configuration* cfg = &runningConfiguration;
    int64_t x = fromX, y = fromY;
    if (from->server->run.isMaster) {
        int px = 0, py = 0;
        if (!screenPointerPosition(from, &px, &py))
            return true; // on another screen of the master: its poll decides
        x = px;
        y = py;
    } else if (cfg->masterScreen != nullptr) {
        int mx = 0, my = 0;
        if (screenPointerPosition(cfg->masterScreen, &mx, &my)) {
            x += int64_t{mx} - cfg->anchorX;
            y += int64_t{my} - cfg->anchorY;
        }
    }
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

} // namespace

const char* screenSwitch(ScreenConfig* from, int fromX, int fromY, ScreenConfig* to, int toX,
                         int toY, Direction direction, SwitchRefusal* refusal) {
    Configuration* cfg = &runningConfiguration;
    SwitchRefusal ignored = SwitchRefusal::NONE;
    if (refusal == nullptr)
        refusal = &ignored;
    *refusal = SwitchRefusal::NONE;
    if (!crossingIsEnabled() || !controllerIsActive() || cfg->masterScreen == nullptr)
        return nullptr;
    ServerConfig* fromServer = from->server;
    ServerConfig* toServer = to->server;
    ServerConfig* master = cfg->masterScreen->server;
    bool otherServer = fromServer != toServer;
    if (otherServer) {
        if (const char* error = heldInputText(fromServer)) {
            *refusal = SwitchRefusal::HELD_INPUT;
            return error;
        }
        // Asked at an edge only: a hotkey or the window moves control on purpose, and the
        // window's own grab of the moment (a click, a popup) is another connection's.
        if (fromServer->run.isMaster && direction != DIRECTION_ANY) {
            if (const char* error = masterGrabbedText(fromServer)) {
                *refusal = SwitchRefusal::GRABBED;
                return error;
            }
        }
    }

    controllerSetInactive();
    const uint64_t started = monotonicMs();
    const unsigned waitsBefore = serverLockWaits();
    // The way home is never barred: a lock another client keeps past the wait is gone without.
    const bool homecoming = otherServer && toServer->run.isMaster;
    SwitchLocks locks;
    ServerConfig* refused = nullptr;
    for (ServerConfig* server : {master, toServer, fromServer}) {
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

    if (result != nullptr) {
        *refusal = SwitchRefusal::LOCKED;
    } else if (!stale) {
        crossingDelayCancel();
        crossingKnockReset();
        crossingRefusalForget();
    }
    locks.release();
    controllerSetActive();
    return result;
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
        screenCenterPointer(masterScreen, &runningConfiguration.anchorX,
                            &runningConfiguration.anchorY);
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
