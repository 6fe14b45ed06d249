// The watch of the master's pointer and keyboard while control is away: a probe that never waits
// for the master, queued on a timer that runs only then, and the homecoming when another client
// took either.
#include "controller/grabwatch.h"

#include "controller/control.h"
#include "controller/frontendcalls.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/switch.h"

#include "framework/events.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"
#include "tillerlib/grabprobe.h"
#include "tillerlib/inject.h"

#include <optional>

namespace {

bool awayFromMaster(const Configuration* cfg) {
    return cfg != nullptr && cfg->masterScreen != nullptr && cfg->currentScreen != nullptr &&
           !cfg->currentScreen->server->run.isMaster;
}

// Another client's active grab, or a device it froze under one.
bool takenByAnother(int status) {
    return status == AlreadyGrabbed || status == GrabFrozen;
}

// The window of ours that holds the master's keyboard grab; None while the grab is not ours.
Window keyboardGrabWindow(const ServerConnection* connection) {
    return connection->keyboardGrabCount > 0 && !connection->keyboardGrabRefused
               ? connection->focusWindow.get()
               : None;
}

} // namespace

void grabWatchFollowControl(Configuration* cfg) {
    if (cfg == nullptr || cfg->masterScreen == nullptr)
        return;
    ServerConfig* master = cfg->masterScreen->server;
    ServerConnection* connection = master->run.connection;
    if (connection == nullptr || connection->display == nullptr)
        return;
    const bool wanted = awayFromMaster(cfg);
    if (wanted && connection->grabWatchTimer == nullptr) {
        if (const char* error = guiAddTimeout(GRAB_WATCH_INTERVAL_MS, grabWatchOnTimer, master,
                                              &connection->grabWatchTimer)) {
            connection->grabWatchTimer = nullptr;
            LOG_PROBLEM(error);
        }
    } else if (!wanted && connection->grabWatchTimer != nullptr) {
        guiRemoveSource(connection->grabWatchTimer);
        connection->grabWatchTimer = nullptr;
    }
}

int grabWatchOnTimer(void* data) {
    auto* master = static_cast<ServerConfig*>(data);
    ServerConnection* connection = master->run.connection;
    Configuration* cfg = master->run.configuration;
    if (connection == nullptr)
        return 1;
    Display* display = connection->display;
    if (display == nullptr || !awayFromMaster(cfg)) {
        connection->grabWatchTimer = nullptr;
        return 0;
    }
    // A switch under way holds the keyboard its own way.
    if (!controllerIsActive())
        return 1;
    ScreenConfig* home = cfg->masterScreen;
    ScreenRuntime* runtime = home->runtime;
    if (std::optional<GrabAnswer> answer = grabProbeTake(display)) {
        if (takenByAnother(answer->pointer)) {
            controllerComeHomeFromGrab(cfg, home, GrabbedDevice::POINTER);
            return 1;
        }
        if (takenByAnother(answer->keyboard)) {
            controllerComeHomeFromGrab(cfg, home, GrabbedDevice::KEYBOARD);
            return 1;
        }
    }
    // The pointer waits in the middle of the master screen under its input window.
    if (runtime != nullptr && runtime->mapCount > 0 &&
        grabProbeAsk(display, runtime->inputWindow.get(), keyboardGrabWindow(connection)))
        displaySendOutput(display);
    return 1;
}

void controllerComeHomeFromGrab(Configuration* cfg, ScreenConfig* home, GrabbedDevice device) {
    ScreenConfig* current = cfg->currentScreen;
    ServerConfig* left = current->server;
    if (Display* display = serverDisplay(left)) {
        if (const char* error = injectReleaseAll(display))
            LOG_PROBLEM(error);
    }
    // Nothing held there keeps the user from home.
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

bool grabWatchCaused(ServerConfig* master, const XCrossingEvent* event) {
    Display* display = serverDisplay(master);
    return display != nullptr && grabProbeCaused(display, event->serial);
}
