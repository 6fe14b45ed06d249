// Who has control: the controller's active flag, the current screen and keyboard server of a
// configuration, the first placement of the pointer and the release of control.
#include "controller/control.h"
#include "controller/frontendcalls.h"
#include "controller/grabwatch.h"
#include "controller/keyboard.h"
#include "controller/lock.h"
#include "controller/screenruntime.h"
#include "controller/server.h"

#include "runtime/logging.h"
#include "tillerlib/display.h"
#include "tillerlib/inject.h"
#include "tillerlib/target.h"

namespace {

// Handlers, the poll, the timers and screenSwitch act only while this is 1.
int active = 0;

// Tracks who has control: a file-local active flag, plus the current screen and keyboard server of
// a Configuration. controllerSetCurrentScreen resets feedback, maps input windows and starts
// keyboard redirection. controllerPlacePointer places the pointer at start and only then turns the
// controller active. controllerReleaseControl releases injected input and clears active before
// undoing the switch. Both controllerSetCurrentScreen and controllerReleaseControl end by letting
// the heartbeat and the grab watch follow the new state. screenMovePointer moves either the real
// pointer or the telepointer and records the position.
ServerConfig* masterServerOf(const Configuration* cfg) {
    return cfg->masterScreen != nullptr ? cfg->masterScreen->server : nullptr;
}

} // namespace

void controllerSetActive() {
    active = 1;
}

void controllerSetInactive() {
    active = 0;
}

int controllerIsActive() {
    return active;
}

void controllerSetCurrentScreen(ScreenConfig* screen, Configuration* cfg) {
    // Each switch first resets every server's pointer and keyboard feedback to the configuration's
    // feedback value.
    for (ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        server->pointerFeedback = cfg->feedback;
        server->keyboardFeedback = cfg->feedback;
    }
    screensInputWindowsMap(screen, cfg->masterScreen, cfg->screens);
    cfg->currentScreen = screen;
    serverRedirectKeyboardStart(screen->server, masterServerOf(cfg));
    cfg->keyboardServer = screen->server;
    // currentScreen and keyboardServer are set before these follow calls, since they read cfg.
    serverHeartbeatFollowControl(cfg);
    grabWatchFollowControl(cfg);
}

void controllerPlacePointer(Configuration* cfg) {
    ServerConfig* master = masterServerOf(cfg);
    ScreenConfig* current = cfg->currentScreen;
    // Without a current screen or master screen nothing is placed and the controller stays
    // inactive.
    if (current == nullptr || master == nullptr)
        return;
    screenPlacePointerOnStart(current, cfg->masterScreen, cfg->servers, &cfg->anchorX,
                              &cfg->anchorY);
    serverFeedbackPointer(nullptr, current->server, master, 0);
    if (cfg->keyboardServer != nullptr) {
        serverMarkKeyboard(cfg->keyboardServer);
        serverFeedbackKeyboard(nullptr, cfg->keyboardServer, master, 0);
    }
    // Set last, so handlers and timers do not act while the pointer is being placed.
    controllerSetActive();
}

void screenPlacePointerOnStart(ScreenConfig* screen, ScreenConfig* masterScreen,
                               ServerConfig* servers, int* anchorX, int* anchorY) {
    ServerConfig* server = screen->server;
    // masterScreen must be non-null on the non-master branch, which syncs screensavers and moves
    // to the useOnStartup point (or the centre). It also centres the master pointer to fill the
    // anchor.
    if (server->run.isMaster) {
        screenSetAway(screen, 0);
    } else {
        serverSyncScreensavers(server, masterScreen->server, servers);
        int x = screen->useOnStartupX;
        int y = screen->useOnStartupY;
        if (screen->useOnStartupCenter)
            screenCenter(screen, &x, &y);
        screenMovePointer(screen, x, y);
        screenCenterPointer(masterScreen, anchorX, anchorY);
    }
    // On both branches the server is flagged as having its input taken.
    serverSetFlags(server, serverFlags(server) | CONNECTION_INPUT_TAKEN);
}

void controllerReleaseControl(Configuration* cfg, int keepFeedback) {
    for (ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        Display* display = serverDisplay(server);
        if (server->run.isMaster || display == nullptr)
            continue;
        if (ErrorText error = injectReleaseAll(display))
            LOG_PROBLEM(error.get());
    }
    // Cleared before unmapping and feedback, so handlers stop acting during the teardown.
    controllerSetInactive();
    ServerConfig* master = masterServerOf(cfg);
    if (ScreenConfig* current = cfg->currentScreen) {
        screensInputWindowsUnmap(current, cfg->masterScreen, cfg->screens);
        serverFeedbackPointer(current->server, nullptr, master,
                              current->server->run.isMaster ? keepFeedback : 0);
    }
    if (ServerConfig* keyboard = cfg->keyboardServer) {
        serverRedirectKeyboardStop(keyboard, master);
        serverFeedbackKeyboard(keyboard, nullptr, master,
                               keyboard->run.isMaster ? keepFeedback : 0);
    }
    // Cleared before the follow calls, so they see that no screen has control.
    cfg->currentScreen = nullptr;
    cfg->keyboardServer = nullptr;
    serverHeartbeatFollowControl(cfg);
    grabWatchFollowControl(cfg);
}

void screenMovePointer(ScreenConfig* screen, int x, int y) {
    ServerConfig* server = screen->server;
    Display* display = serverDisplay(server);
    if (display == nullptr)
        return;
    // Input held means the real pointer is injected. Otherwise a telepointer moves only with
    // control, or with multi mode not set to never.
    if (serverHoldsInput(server)) {
        if (ErrorText error = injectMoveTo(display, DEVICE_MOUSE, screen->number, x, y, 1))
            warn(error.get());
    } else if (serverHasControl(server, 1) || (serverTelepointerMulti(server) &&
                                               server->telepointerMode != TELEPOINTER_MODE_NEVER)) {
        if (screen->runtime != nullptr && telepointerExists(&screen->runtime->telepointer))
            telepointerMove(display, &screen->runtime->telepointer, x, y);
    }
    // The position is stored whether or not anything moved, as long as a display exists.
    screenSetStoredPosition(screen, x, y);
    // With motionSync the call waits for the server via XSync; otherwise output is only sent.
    if (server->motionSync)
        XSync(display, False);
    else
        displaySendOutput(display);
}
