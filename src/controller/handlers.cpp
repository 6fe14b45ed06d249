// What the servers' X events do while a configuration runs: the master pointer's motion moves the
// pointer of the current remote screen, master keys and buttons are replayed on the server that
// holds input (after the hotkeys), a click on a telepointer takes input, the input window stays
// on top, and every server follows the shared focus, keyboard mappings, heartbeats, the
// selection sync and the pings of other instances.
#include "controller/handlers.h"

#include "controller/control.h"
#include "controller/controlhandlers.h"
#include "controller/crossing.h"
#include "controller/frontendcalls.h"
#include "controller/grabwatch.h"
#include "controller/hotkeys.h"
#include "controller/keyboard.h"
#include "controller/lock.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/switch.h"

#include "framework/selsync.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/devices.h"
#include "tillerlib/eventbound.h"
#include "tillerlib/inject.h"
#include "tillerlib/keyhistory.h"
#include "tillerlib/keymap.h"
#include "tillerlib/keysym.h"
#include "tillerlib/sparekeys.h"
#include "tillerlib/target.h"

#include <cstdint>
#include <ctime>
#include <utility>

namespace {

// The modifier and keyboard group bits of a key event's state.
constexpr unsigned KEY_STATE_MASK = 0x60ff;

struct Registration {
    int type;
    EventCallback callback;
    bool masterOnly;
};

// In the order they are registered.
constexpr Registration REGISTRATIONS[] = {
    {MotionNotify, controllerOnMasterMotion, true},
    {KeyPress, controllerOnMasterKey, true},
    {KeyRelease, controllerOnMasterKey, true},
    {ButtonPress, controllerOnMasterButton, true},
    {ButtonRelease, controllerOnMasterButton, true},
    {ConfigureNotify, controllerOnRootConfigure, false},
    {ConfigureNotify, controllerOnMasterConfigure, true},
    {LeaveNotify, controllerOnMasterLeave, true},
    {FocusOut, controllerOnFocusOut, false},
    {DestroyNotify, controllerOnDestroyNotify, false},
    {MappingNotify, controllerOnMappingNotify, false},
    {SelectionClear, controllerOnSelectionClear, false},
    {SelectionRequest, controllerOnSelectionRequest, false},
    {SelectionNotify, controllerOnSelectionNotify, false},
    {PropertyNotify, controllerOnSelectionProperty, false},
    {ClientMessage, controllerOnClientMessage, false},
    {SERVER_EVENTS_READ, controllerOnRequestsOwed, false},
};

ServerConfig* masterServerOf(const Configuration* cfg) {
    return cfg->masterScreen != nullptr ? cfg->masterScreen->server : nullptr;
}

// The screen of the master display whose root the event came on; the configuration's master
// screen when none matches.
ScreenConfig* masterScreenOfRoot(Configuration* cfg, Window root) {
    for (ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next)
        if (screen->server->run.isMaster && screen->runtime != nullptr &&
            screen->runtime->root == root)
            return screen;
    return cfg->masterScreen;
}

int clampInt(int value, int low, int high) {
    if (value > high)
        value = high;
    if (value < low)
        value = low;
    return value;
}

// Click to take: the current screen's server gets input where its telepointer was clicked.
void takeInputByClick(Configuration* cfg, ScreenConfig* current) {
    ServerConfig* server = current->server;
    ServerConfig* master = masterServerOf(cfg);
    ServerConfig* keyboard = cfg->keyboardServer != nullptr ? cfg->keyboardServer : master;
    // Another instance that keeps one of the locks keeps the click from taking input.
    if (!serverLock(server))
        return;
    if (!serverLock(keyboard)) {
        serverUnlock(server);
        return;
    }
    if (!serverLock(master)) {
        serverUnlock(keyboard);
        serverUnlock(server);
        return;
    }
    if (!serverClaim(server, 0)) {
        serverUnlock(server);
        serverUnlock(keyboard);
        serverUnlock(master);
        return;
    }
    screenHideTelepointer(current);
    if (!server->telepointerReserve && serverHasControl(server, 1))
        serverUnclaim(server, 1);
    server->run.telepointerClicked = 1;
    // The real pointer takes the arrow's place.
    int x = 0, y = 0;
    screenStoredPosition(current, &x, &y);
    screenMoveControl(current, x, y, current, x, y, cfg->masterScreen, 0);
    if (server->commonKeyboardFocus) {
        serverMoveKeyboardFocus(keyboard, server);
        serverUnlock(keyboard);
    } else {
        serverSwitchKeyboard(keyboard, server, master, 0);
        serverUnlock(keyboard);
        cfg->keyboardServer = server;
        serverHeartbeatFollowControl(cfg);
    }
    frontendRefreshScreen(cfg, current);
    serverUnlock(master);
    serverUnlock(server);
}

// The master screen whose input window window is, or null.
ScreenConfig* screenOfInputWindow(Configuration* cfg, Window window) {
    for (ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next)
        if (screen->server->run.isMaster && screen->runtime != nullptr &&
            screen->runtime->mapCount > 0 && screen->runtime->inputWindow.get() == window)
            return screen;
    return nullptr;
}

// Another client grabbed the master's pointer or keyboard while control is away: its motion or
// keys no longer come to us, so control comes home to the middle of home. What we hold pressed on
// the server left is let go first; nothing held there keeps the user from home.
void comeHomeFromGrab(Configuration* cfg, ScreenConfig* home, GrabbedDevice device) {
    ScreenConfig* current = cfg->currentScreen;
    ServerConfig* left = current->server;
    if (Display* display = serverDisplay(left)) {
        if (ErrorText error = injectReleaseAll(display))
            LOG_PROBLEM(error.get());
    }
    const int flags = serverFlags(left);
    serverSetFlags(left, flags & ~(CONNECTION_KEYBOARD_TARGET | CONNECTION_INPUT_TAKEN));
    int x = 0, y = 0;
    screenStoredPosition(current, &x, &y);
    unsigned width = 0, height = 0;
    screenSize(home, &width, &height);
    const char* error = screenSwitch(current, x, y, home, static_cast<int>(width / 2),
                                     static_cast<int>(height / 2), DIRECTION_ANY);
    if (cfg->currentScreen != home) {
        serverSetFlags(left, flags);
        if (error != nullptr)
            warn(error);
        return;
    }
    warn(tmpPrintf(device == GrabbedDevice::POINTER
                       ? tr("Control came back to '%s': another client grabbed its pointer")
                       : tr("Control came back to '%s': another client grabbed its keyboard"),
                   home->server->displayName));
}

constexpr GrabWatchCalls GRAB_WATCH_CALLS = {controllerIsActive, comeHomeFromGrab};

} // namespace

// Registration ---------------------------------------------------------------------------------

const char* controllerAddEventHandlers(ServerConfig* list, Configuration* cfg) {
    grabWatchInstallCalls(&GRAB_WATCH_CALLS);
    for (ServerConfig* server = list; server != nullptr; server = server->next) {
        for (const Registration& each : REGISTRATIONS) {
            if (each.masterOnly && !server->run.isMaster)
                continue;
            EventHandlerHandle handle;
            if (const char* error =
                    serverAddEventHandler(server, each.type, each.callback, cfg, &handle)) {
                controllerRemoveEventHandlers(list);
                return error;
            }
            server->run.controllerHandlers.push_back(std::move(handle));
        }
    }
    if (const char* error = controllerAddControlHandlers(list, cfg)) {
        controllerRemoveEventHandlers(list);
        return error;
    }
    return nullptr;
}

void controllerRemoveEventHandlers(ServerConfig* list) {
    for (ServerConfig* server = list; server != nullptr; server = server->next)
        server->run.controllerHandlers.clear();
    controllerRemoveControlHandlers(list);
}

// The master ----------------------------------------------------------------------------------

int controllerOnMasterMotion(ServerConfig* server, XEvent* event, int remaining, void* data) {
    auto* cfg = static_cast<Configuration*>(data);
    ScreenConfig* current = cfg->currentScreen;
    ScreenConfig* masterScreen = cfg->masterScreen;
    if (current == nullptr || masterScreen == nullptr)
        return 0;
    serverRetryKeyboardGrab(server);
    ServerConfig* currentServer = current->server;
    serverSyncScreensavers(currentServer, masterScreen->server, cfg->servers);
    // On the master the poll of its screens follows the pointer.
    if (currentServer->run.isMaster)
        return 0;

    Display* masterDisplay = serverDisplay(server);
    // Only the newest position of a burst goes over. The remaining count says whether more of
    // the batch is queued; the queue is asked too, since a re-centring may have dropped motion
    // from it, and the peek must not wait for an event that no longer comes.
    if (currentServer->motionCompression && remaining > 1 && masterDisplay != nullptr &&
        XEventsQueued(masterDisplay, QueuedAlready) > 0 &&
        eventPeekIs(masterDisplay, DEVICE_MOUSE, MotionNotify))
        return 0;

    const int rootX = event->xmotion.x_root;
    const int rootY = event->xmotion.y_root;
    int x = 0, y = 0;
    screenStoredPosition(current, &x, &y);
    x += rootX - cfg->anchorX;
    y += rootY - cfg->anchorY;
    screenSetStoredPosition(current, x, y);

    // Within the middle of the head the pointer keeps going; near its borders it is put back in
    // the middle, so that it never stops at a border of the master.
    int headX = 0, headY = 0;
    unsigned headWidth = 0, headHeight = 0;
    screenHeadAt(masterScreen, rootX, rootY, &headX, &headY, &headWidth, &headHeight);
    const int64_t rx = rootX, ry = rootY;
    const int64_t hx = headX, hy = headY, hw = headWidth, hh = headHeight;
    cfg->anchorX = rootX;
    cfg->anchorY = rootY;
    if (!(hx + hw / 6 < rx && rx < hx + 5 * hw / 6 && hy + hh / 6 < ry && ry < hy + 5 * hh / 6)) {
        int movedX = 0, movedY = 0;
        screenCenterPointer(masterScreen, &cfg->anchorX, &cfg->anchorY, &movedX, &movedY);
        // What the user moved while the pointer was put back goes along.
        x += movedX;
        y += movedY;
        screenSetStoredPosition(current, x, y);
    }

    unsigned width = 0, height = 0;
    screenSize(current, &width, &height);
    if (width == 0 || height == 0)
        return 0;
    if (crossingCheckEdges(current, x, y, 1, width - 2, 1, height - 2))
        return 0;
    screenMovePointer(current, clampInt(x, 0, static_cast<int>(width) - 1),
                      clampInt(y, 0, static_cast<int>(height) - 1));
    return 0;
}

int controllerOnMasterKey(ServerConfig* server, XEvent* event, int, void* data) {
    if (!controllerIsActive())
        return 0;
    auto* cfg = static_cast<Configuration*>(data);
    ServerConfig* master = masterServerOf(cfg);
    ServerConfig* keyboard = cfg->keyboardServer;
    serverRetryKeyboardGrab(server);
    serverSyncScreensavers(keyboard, master, cfg->servers);

    XKeyEvent* key = &event->xkey;
    if (ScreenConfig* screen = masterScreenOfRoot(cfg, key->root)) {
        if (screenHotkeyDispatch(screen, key))
            return 0;
    }

    Display* masterDisplay = serverDisplay(server);
    // Typed after the motion that brought control home but read before the grab went: the key
    // came to our grab and belongs to the master, where control is now.
    if (keyboard == master || (keyboard != nullptr && keyboard->run.isMaster)) {
        const ServerConnection* connection = server->run.connection;
        if (connection != nullptr && masterDisplay != nullptr &&
            connection->keyboardGrabCount == 0 && key->window == serverFocusWindow(server) &&
            static_cast<long>(key->serial - connection->keyboardUngrabSerial) < 0) {
            if (ErrorText error = injectKey(masterDisplay, DEVICE_KEYBOARD, key->keycode,
                                            event->type == KeyPress ? 1 : 0))
                warn(error.get());
            XFlush(masterDisplay);
        }
        return 0;
    }
    if (keyboard == nullptr || !serverHasControl(keyboard, 0))
        return 0;
    Display* keyboardDisplay = serverDisplay(keyboard);
    if (masterDisplay == nullptr || keyboardDisplay == nullptr)
        return 0;
    const int press = event->type == KeyPress ? 1 : 0;
    // A release gives the keysym its press had, whatever the modifiers or the mapping are now.
    KeySym keysym = keyHistoryKeysymFor(key, key->state & KEY_STATE_MASK);
    if (keysym == NoSymbol)
        return 0;
    if (ErrorText error = injectKeysym(keyboardDisplay, DEVICE_KEYBOARD, keysym, press)) {
        XBell(masterDisplay, 100);
        XFlush(masterDisplay);
        warn(error.get());
    } else {
        XFlush(keyboardDisplay);
    }
    return 0;
}

int controllerOnMasterButton(ServerConfig* master, XEvent* event, int, void* data) {
    if (!controllerIsActive())
        return 0;
    serverRetryKeyboardGrab(master);
    auto* cfg = static_cast<Configuration*>(data);
    ScreenConfig* current = cfg->currentScreen;
    if (current == nullptr || cfg->masterScreen == nullptr)
        return 0;
    ServerConfig* server = current->server;
    const int press = event->type == ButtonPress ? 1 : 0;

    // A press on a telepointer that does not hold input yet is swallowed; its release takes it.
    bool qualifies = server->inputReserve || (!serverHasControl(server, 0) && !press);
    if (qualifies && serverClaimMayTake(server, 0, 1) &&
        server->inputMode == INPUT_MODE_ON_TELEPOINTER_CLICKED &&
        server->run.telepointerClicked == 0) {
        takeInputByClick(cfg, current);
        return 0;
    }

    // The master's own windows get its clicks from its server; one that came to us there (on an
    // input window of a screen that is not current) is none to replay, least of all into the
    // master itself, where it would come back to us.
    if (server->run.isMaster || !serverHasControl(server, 0))
        return 0;
    Display* display = serverDisplay(server);
    if (display == nullptr)
        return 0;
    if (ErrorText error = injectButton(display, DEVICE_MOUSE, event->xbutton.button, press))
        warn(error.get());
    XFlush(display);
    return 0;
}

int controllerOnMasterConfigure(ServerConfig*, XEvent* event, int, void* data) {
    if (ScreenConfig* screen = static_cast<Configuration*>(data)->masterScreen)
        screenInputWindowRaise(screen, event->xconfigure.window);
    return 0;
}

int controllerOnMasterLeave(ServerConfig* server, XEvent* event, int, void* data) {
    auto* cfg = static_cast<Configuration*>(data);
    // The pointer leaves our input window for another client's grab (not the watch's own).
    if (event->xcrossing.mode == NotifyGrab && controllerIsActive() &&
        cfg->currentScreen != nullptr && !cfg->currentScreen->server->run.isMaster &&
        !grabWatchCaused(server, &event->xcrossing)) {
        if (ScreenConfig* home = screenOfInputWindow(cfg, event->xcrossing.window)) {
            comeHomeFromGrab(cfg, home, GrabbedDevice::POINTER);
            return 0;
        }
    }
    if (ScreenConfig* screen = cfg->masterScreen)
        screenInputWindowRaise(screen, None);
    return 0;
}

// Every server ----------------------------------------------------------------------------------

int controllerOnFocusOut(ServerConfig* server, XEvent* event, int, void* data) {
    if (!controllerIsActive())
        return 0;
    Window focusWindow = serverFocusWindow(server);
    if (focusWindow == None || event->xfocus.window != focusWindow)
        return 0;
    // A grab passing by (a popup's menu) hands the focus back to ours when it ends: no other
    // window took it.
    if (event->xfocus.mode == NotifyGrab || event->xfocus.mode == NotifyUngrab)
        return 0;
    auto* cfg = static_cast<Configuration*>(data);
    // Our own restore of a saved focus.
    if (cfg->ignoreNextFocusOut) {
        cfg->ignoreNextFocusOut = 0;
        return 0;
    }
    if (!server->commonKeyboardFocus)
        return 0;
    // Another window of the server took the focus: the keyboard goes there.
    ServerConfig* master = masterServerOf(cfg);
    ServerConfig* keyboard = cfg->keyboardServer;
    serverSwitchKeyboard(keyboard, server, master, 0);
    if (keyboard != server) {
        if (keyboard != nullptr && keyboard != master && !keyboard->run.isMaster)
            serverReleaseUnreserved(keyboard);
        cfg->keyboardServer = server;
        serverHeartbeatFollowControl(cfg);
    }
    return 0;
}

int controllerOnRootConfigure(ServerConfig* server, XEvent* event, int, void* data) {
    const XConfigureEvent& configure = event->xconfigure;
    // Only a root's own configure (StructureNotify on it) says its size.
    if (configure.window != configure.event || server->run.connection == nullptr)
        return 0;
    for (ScreenConfig* screen = static_cast<Configuration*>(data)->screens; screen != nullptr;
         screen = screen->next) {
        // Root ids repeat from one server to the next: the connection tells them apart.
        if (screen->runtime != nullptr && screen->runtime->root == configure.window &&
            screen->server->run.connection == server->run.connection)
            screenRootConfigured(screen, configure.width, configure.height);
    }
    return 0;
}

int controllerOnDestroyNotify(ServerConfig* server, XEvent*, int, void*) {
    serverSetHeartbeatTime(server, static_cast<long>(time(nullptr)));
    return 0;
}

int controllerOnMappingNotify(ServerConfig* server, XEvent* event, int, void* data) {
    keymapOnMappingNotify(event);
    // The keycodes lent there learn of it once the maps are refreshed.
    if (!event->xany.send_event)
        spareKeysOnMappingNotify(&event->xmapping);
    int request = event->xmapping.request;
    if (server->run.isMaster && request == MappingKeyboard)
        keyHistoryRead(event->xany.display);
    if (server->run.isMaster && (request == MappingModifier || request == MappingKeyboard)) {
        // The hotkeys' keycodes and lock modifiers may have changed; a warp on its way stays.
        controllerReinstallHotkeys(static_cast<Configuration*>(data));
    }
    return 0;
}

int controllerOnSelectionClear(ServerConfig* server, XEvent* event, int, void*) {
    // The lock handler registered before this one has dealt with it.
    if (serverIsLockEvent(server, event))
        return 0;
    selectionSyncOnClear(&event->xselectionclear);
    return 0;
}

int controllerOnSelectionRequest(ServerConfig*, XEvent* event, int, void*) {
    // Whatever of ours it asked (a claim, the lock), a requestor is never left waiting.
    if (!selectionSyncOnRequest(&event->xselectionrequest))
        selectionSyncReply(&event->xselectionrequest, None);
    return 0;
}

int controllerOnRequestsOwed(ServerConfig* server, XEvent*, int, void*) {
    Display* display = serverDisplay(server);
    if (display == nullptr)
        return 0;
    for (const XSelectionRequestEvent& request : displayTakeOwedRefusals(display))
        selectionSyncReply(&request, None);
    return 0;
}

int controllerOnSelectionNotify(ServerConfig*, XEvent* event, int, void*) {
    selectionSyncOnNotify(&event->xselection);
    return 0;
}

int controllerOnSelectionProperty(ServerConfig*, XEvent* event, int, void*) {
    selectionSyncOnProperty(&event->xproperty);
    return 0;
}
