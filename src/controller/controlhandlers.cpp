// The controller's answers to claims that another instance took or freed.
#include "controller/controlhandlers.h"

#include "controller/control.h"
#include "controller/frontendcalls.h"
#include "controller/hotkeys.h"
#include "controller/keyboard.h"
#include "controller/lock.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/switch.h"

namespace {

struct Registration {
    ControlKind kind;
    ControlCallback callback;
};

constexpr Registration registrations[] = {
    {CONTROL_INPUT_FREE, controllerOnInputFree},
    {CONTROL_INPUT_WANTED, controllerOnInputWanted},
    {CONTROL_TELEPOINTER_FREE, controllerOnTelepointerFree},
    {CONTROL_TELEPOINTER_WANTED, controllerOnTelepointerWanted},
};

ServerConfig* currentServer(const Configuration* cfg) {
    return cfg->currentScreen != nullptr ? cfg->currentScreen->server : nullptr;
}

void setWindowMode(WindowMode mode) {
    WindowState state{};
    state.mode = mode;
    frontendSetWindowState(WINDOW_STATE_MODE, &state);
}

// Control goes back to the middle of the master screen; the master screen becomes current.
void moveControlHome(Configuration* cfg, int fromX, int fromY) {
    ScreenConfig* masterScreen = cfg->masterScreen;
    unsigned width = 0, height = 0;
    screenSize(masterScreen, &width, &height);
    screenMoveControl(cfg->currentScreen, fromX, fromY, masterScreen, static_cast<int>(width / 2),
                      static_cast<int>(height / 2), masterScreen, 1);
    cfg->currentScreen = masterScreen;
    frontendRefreshScreen(cfg, masterScreen);
}

} // namespace

int controllerOnInputFree(ServerConfig* server, void* data) {
    auto* cfg = static_cast<Configuration*>(data);
    if (!server->run.isMaster)
        return server->inputReserve;
    if (cfg->masterScreen == nullptr)
        return 0;
    // The master display is ours again. A hotkey that cannot be had is only a warning: giving
    // the master up for it would leave it to nobody, or to a third instance.
    if (!frontendIsConfigMode()) {
        if (const char* error = controllerInstallHotkeys(cfg))
            warn(error);
    }
    if (frontendIsShown()) {
        frontendRefreshScreen(cfg, cfg->masterScreen);
        setWindowMode(WINDOW_DECORATED);
    }
    for (ServerConfig* each = cfg->servers; each != nullptr; each = each->next)
        serverTakeInitialClaims(each);
    controllerSetCurrentScreen(cfg->masterScreen, cfg);
    controllerPlacePointer(cfg);
    return 1;
}

int controllerOnInputWanted(ServerConfig* server, void* data) {
    auto* cfg = static_cast<Configuration*>(data);
    if (cfg->masterScreen == nullptr)
        return 1;
    ServerConfig* master = cfg->masterScreen->server;
    if (server->run.isMaster) {
        // Another instance now drives our master display: nothing of ours may stay in its way.
        setWindowMode(WINDOW_HIDDEN);
        if (!frontendIsConfigMode())
            controllerRemoveHotkeys(cfg);
        controllerReleaseControl(cfg, 1);
        for (ServerConfig* each = cfg->servers; each != nullptr; each = each->next)
            serverReleaseClaims(each);
        return 1;
    }

    bool wasCurrent = server == currentServer(cfg);
    if (wasCurrent) {
        if ((server->telepointerMode & TELEPOINTER_MODE_ON_INPUT_LOST) &&
            (serverTelepointerMulti(server) || serverClaimMayTake(server, 1, 0))) {
            // Control stays there, shown by our telepointer; the real pointer is the winner's.
            serverFeedbackPointer(server, master, master, 1);
            serverSetFlags(server, serverFlags(server) & ~CONNECTION_INPUT_TAKEN);
        } else {
            int x = 0, y = 0;
            screenStoredPosition(cfg->currentScreen, &x, &y);
            moveControlHome(cfg, x, y);
        }
    }
    if (server == cfg->keyboardServer) {
        serverSwitchKeyboard(server, master, master, 1);
        cfg->keyboardServer = master;
        return 1;
    }
    return wasCurrent ? 1 : server->inputReserve;
}

int controllerOnTelepointerFree(ServerConfig* server, void* data) {
    auto* cfg = static_cast<Configuration*>(data);
    if (server == currentServer(cfg)) {
        screenMoveTelepointerToStored(cfg->currentScreen);
        server->run.telepointerClicked = 0;
    }
    return 1;
}

int controllerOnTelepointerWanted(ServerConfig* server, void* data) {
    auto* cfg = static_cast<Configuration*>(data);
    // Our claim goes, but with several telepointers allowed our arrow may still show there.
    if (serverTelepointerMulti(server))
        return 1;
    if (server != currentServer(cfg) || cfg->masterScreen == nullptr)
        return server->telepointerReserve;
    moveControlHome(cfg, 0, 0);
    return 1;
}

const char* controllerAddControlHandlers(ServerConfig* list, Configuration* cfg) {
    for (ServerConfig* server = list; server != nullptr; server = server->next) {
        for (const Registration& each : registrations) {
            if (const char* error =
                    serverSetControlHandler(server, each.kind, each.callback, cfg)) {
                controllerRemoveControlHandlers(list);
                return error;
            }
        }
    }
    return nullptr;
}

void controllerRemoveControlHandlers(ServerConfig* list) {
    for (ServerConfig* server = list; server != nullptr; server = server->next)
        for (const Registration& each : registrations)
            serverRemoveControlHandler(server, each.kind, each.callback);
}
