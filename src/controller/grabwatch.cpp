// The watch of the master's pointer and keyboard while control is away: a probe that never waits
// for the master, queued on a timer that runs only then; the homecoming is the installed calls'.
#include "controller/grabwatch.h"

#include "controller/screenruntime.h"
#include "controller/server.h"

#include "framework/events.h"
#include "runtime/logging.h"
#include "tillerlib/display.h"
#include "tillerlib/grabprobe.h"

#include <optional>

namespace {

const GrabWatchCalls* installed = nullptr;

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

void grabWatchInstallCalls(const GrabWatchCalls* calls) {
    installed = calls;
}

void grabWatchFollowControl(Configuration* cfg) {
    if (cfg == nullptr || cfg->masterScreen == nullptr)
        return;
    ServerConfig* master = cfg->masterScreen->server;
    ServerConnection* connection = master->run.connection;
    if (connection == nullptr || connection->display == nullptr)
        return;
    const bool wanted = installed != nullptr && awayFromMaster(cfg);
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
    if (display == nullptr || installed == nullptr || !awayFromMaster(cfg)) {
        connection->grabWatchTimer = nullptr;
        return 0;
    }
    // A switch under way holds the keyboard its own way.
    if (!installed->isActive())
        return 1;
    ScreenConfig* home = cfg->masterScreen;
    ScreenRuntime* runtime = home->runtime;
    if (std::optional<GrabAnswer> answer = grabProbeTake(display)) {
        if (takenByAnother(answer->pointer)) {
            installed->comeHome(cfg, home, GrabbedDevice::POINTER);
            return 1;
        }
        if (takenByAnother(answer->keyboard)) {
            installed->comeHome(cfg, home, GrabbedDevice::KEYBOARD);
            return 1;
        }
    }
    // The pointer waits in the middle of the master screen under its input window.
    if (runtime != nullptr && runtime->mapCount > 0 &&
        grabProbeAsk(display, runtime->inputWindow.get(), keyboardGrabWindow(connection)))
        displaySendOutput(display);
    return 1;
}

bool grabWatchCaused(ServerConfig* master, const XCrossingEvent* event) {
    Display* display = serverDisplay(master);
    return display != nullptr && grabProbeCaused(display, event->serial);
}
