// Applying a configuration with its fall-back, the steps of a configuration's servers and screens,
// and the stop of the program with the signal and broken-connection paths that lead to it.
#include "controller/program.h"

#include "controller/crossing.h"
#include "controller/frontendcalls.h"
#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/telepointers.h"
#include "framework/displayname.h"
#include "framework/events.h"
#include "framework/xerror.h"
#include "runtime/logging.h"
#include "runtime/signals.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"
#include "tillerlib/inject.h"
#include "xconn/xconn.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

Configuration runningConfiguration{};
int nothingApplied = 1;
int startupIncomplete = 1;

namespace {

// The master display is opened for its screens with this fixed time-out.
constexpr unsigned long MASTER_OPEN_TIMEOUT_MS = 20000;

// Room for a text carried across calls that use the temporary ring (a log message's limit).
constexpr size_t TEXT_SIZE = 16384;

constexpr int STOP_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGFPE};

// The self-pipe the signal handler writes the signal number to; the main loop reads it.
int signalPipe[2] = {-1, -1};

// The stop is under way; set before anything is torn down.
int stopping = 0;
// The display whose connection broke; nothing is asked of it any more.
Display* brokenDisplay = nullptr;
// The stop's message, kept apart from the temporary ring that the teardown keeps using.
char stopMessage[TEXT_SIZE];

const char* mainOutOfMemory(int line) {
    return tmpPrintf(tr("Out of memory (%s:%d)"), "main", line);
}

ServerConfig* masterServerOf(const Configuration* cfg) {
    return cfg->masterScreen != nullptr ? cfg->masterScreen->server : nullptr;
}

bool configRuns() {
    return !nothingApplied && runningConfiguration.masterScreen != nullptr;
}

// The undo of an apply that failed after C's servers were locked and connected.
void applyUndo(Configuration* cfg) {
    serversUnlock(cfg->servers);
    if (configRuns())
        serversUnlock(runningConfiguration.servers);
    controllerReleaseServers(cfg);
}

// The claims the current screen's server needs, the master screen when they cannot be had, then
// control there and the controller active.
void takeControl(Configuration* cfg) {
    ServerConfig* master = masterServerOf(cfg);
    if (!serverClaimOnEnter(cfg->currentScreen->server) && cfg->currentScreen->server != master) {
        cfg->currentScreen = cfg->masterScreen;
        cfg->keyboardServer = master;
        serverClaimOnEnter(master);
    }
    controllerSetCurrentScreen(cfg->currentScreen, cfg);
    controllerPlacePointer(cfg);
}

// Nothing of the broken display is asked again: its servers lose their connection record, so
// that every step of the stop passes them by as unconnected.
void detachBrokenDisplay(Display* display) {
    for (ServerConfig* server = runningConfiguration.servers; server != nullptr;
         server = server->next) {
        ServerConnection* connection = server->run.connection;
        if (connection == nullptr || connection->display != display)
            continue;
        connection->display = nullptr;
        // Out of the loop, which would flush and read the display before every wait.
        if (connection->fdWatch != nullptr)
            guiRemoveSource(connection->fdWatch);
        if (connection->heartbeatTimer != nullptr)
            guiRemoveSource(connection->heartbeatTimer);
        connection->fdWatch = nullptr;
        connection->heartbeatTimer = nullptr;
        server->run.connection = nullptr;
        server->run.connectCount = 0;
        server->run.watchCount = 0;
    }
}

// The master's keyboard and pointer: its keyboard grab and the input windows over its screens.
// Given back before anything is asked of another server, which may be slow to answer.
void releaseMasterInput() {
    Configuration* cfg = &runningConfiguration;
    for (ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        if (!server->run.isMaster || server->run.connection == nullptr)
            continue;
        while (server->run.connection->keyboardGrabCount > 0)
            serverUngrabKeyboard(server);
    }
    for (ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next) {
        if (!screen->server->run.isMaster || screen->runtime == nullptr)
            continue;
        while (screen->runtime->mapCount > 0)
            screenInputWindowUnmap(screen);
    }
}

// Gives back, on every server still connected, what a stop must never leave behind: the
// master's keyboard and pointer first, then held keys and buttons elsewhere, and the claims
// (which restores a server's screen saver).
void releaseInputEverywhere() {
    releaseMasterInput();
    for (ServerConfig* server = runningConfiguration.servers; server != nullptr;
         server = server->next) {
        Display* display = serverDisplay(server);
        if (display == nullptr)
            continue;
        if (!server->run.isMaster) {
            if (const char* error = injectReleaseAll(display))
                LOG_PROBLEM(error);
        }
        serverReleaseClaims(server);
        XFlush(display);
    }
}

// Why display was lost: a wait that ran out of the bound of a server that stopped answering, or
// a broken connection.
const char* lostDisplayText(Display* display, int line) {
    if (xconnIoTimedOut(ConnectionNumber(display)))
        return offlineConnectionText(display);
    return brokenConnectionText(display, "main", line);
}

// Ends the process; after a broken connection without the exit handlers, which might reach it.
[[noreturn]] void processEnd(int status) {
    if (brokenDisplay != nullptr) {
        fflush(nullptr);
        _exit(status);
    }
    exit(status);
}

[[noreturn]] void exitWithMessage(const char* message) {
    if (message == nullptr)
        processEnd(0);
    logExit(__FILE__, __LINE__, logFormat("%s", message));
    processEnd(1);
}

// The main loop's end of the self-pipe: the first signal recorded stops the program.
int onSignalRecorded(GIOChannel*, GIOCondition, void*) {
    unsigned char bytes[16];
    ssize_t got = read(signalPipe[0], bytes, sizeof bytes);
    if (got <= 0)
        return 1;
    const int first = signalStopRecorded();
    programStop(tmpPrintf(tr("Stopped by signal %d"), first != 0 ? first : bytes[0]));
}

// While the stop runs: a signal is only recorded.
void onSignalWhileStopping(int sig) {
    signalRecordStop(sig);
}

} // namespace

// Steps of a configuration -------------------------------------------------------------------

const char* controllerConnectServers(Configuration* cfg) {
    if (const char* error = serversConnect(cfg->servers, cfg->masterDisplayName))
        return error;
    const char* error = nullptr;
    for (ServerConfig* server = cfg->servers; server != nullptr && error == nullptr;
         server = server->next) {
        Display* display = serverDisplay(server);
        int available = display != nullptr ? ScreenCount(display) : 0;
        if (server->screenCount == 0) {
            error = tmpPrintf(tr("Not screens configured for X Window server '%s'"),
                              server->displayName);
        } else if (server->screenCount > available) {
            error = tmpPrintf(
                tr("Configured %d screens for X Window server '%s' but only %d screens are "
                   "available"),
                server->screenCount, server->displayName, available);
        } else if (server->screenCount < available) {
            for (int number = 0; number < available; number++) {
                if (screenFind(server->canonicalName, number, cfg->screens) == nullptr)
                    warn(tmpPrintf(tr("Screen #%d of X Window server '%s' not configured"), number,
                                   server->displayName));
            }
        }
    }
    if (error == nullptr)
        error = screensCreateRuntime(cfg->screens);
    if (error != nullptr) {
        // The text may come from the ring that the disconnect uses too.
        char kept[TEXT_SIZE];
        strCopyBounded(kept, error, sizeof kept);
        serversDisconnect(cfg->servers);
        return tmpPrintf("%s", kept);
    }
    return nullptr;
}

void controllerReleaseServers(Configuration* cfg) {
    screensFreeRuntime(cfg->screens);
    serversDisconnect(cfg->servers);
}

const char* controllerStartWatching(Configuration* cfg) {
    if (const char* error = serversStartWatching(cfg->servers, masterServerOf(cfg)))
        return error;
    if (const char* error = screensCreateTelepointers(cfg->screens, cfg->masterScreen)) {
        serversStopWatching(cfg->servers);
        return error;
    }
    return nullptr;
}

void controllerStopWatching(Configuration* cfg) {
    screensDestroyTelepointers(cfg->screens);
    serversStopWatching(cfg->servers);
}

// Apply ---------------------------------------------------------------------------------------

const char* controllerApply(Configuration* cfg, const char* masterDisplayName) {
    if (cfg->masterScreen == nullptr) {
        crossingDisable();
        char* canonical = displayNameCanonical(
            masterDisplayName != nullptr ? masterDisplayName : cfg->masterDisplayName);
        if (canonical == nullptr)
            return mainOutOfMemory(__LINE__);
        free(cfg->masterDisplayName);
        cfg->masterDisplayName = canonical;
    }

    Display* display = nullptr;
    const char* error = serverOpenDisplay(cfg->masterDisplayName, MASTER_OPEN_TIMEOUT_MS, &display);
    if (error == nullptr)
        error = configSetupMaster(display, cfg->masterDisplayName, &cfg->screens, &cfg->servers,
                                  &cfg->masterScreen);
    if (display != nullptr)
        closeDisplay(display);
    if (error != nullptr)
        return error;

    if (const char* connectError = controllerConnectServers(cfg))
        return connectError;

    const bool running = configRuns();
    ServerConfig* refused = nullptr;
    const bool locked = serversLock(cfg->servers, &refused) != 0;
    if (!locked || (running && !serversLock(runningConfiguration.servers, &refused))) {
        // Another instance keeps a lock: nothing is applied, nothing stays locked.
        char kept[TEXT_SIZE];
        strCopyBounded(kept, serverLockRefusedText(refused), sizeof kept);
        if (locked)
            serversUnlock(cfg->servers);
        controllerReleaseServers(cfg);
        return tmpPrintf("%s", kept);
    }
    ServerConfig* master = masterServerOf(cfg);
    // Another instance that holds the master's input as high as we would is not pushed aside:
    // two instances of equal priority must not both drive one master.
    if (!running && master != nullptr && !serverClaimMayTake(master, 0, 0)) {
        serversUnlock(cfg->servers);
        controllerReleaseServers(cfg);
        return tmpPrintf(tr("Display %s is currently in use by another %s"), master->displayName,
                         logProgramName());
    }

    if (const char* checkError = configCheckMaster(cfg->screens, cfg->masterDisplayName)) {
        char kept[TEXT_SIZE];
        strCopyBounded(kept, checkError, sizeof kept);
        applyUndo(cfg);
        return tmpPrintf("%s", kept);
    }
    cfg->masterScreen = screenOfDisplayName(cfg->screens, cfg->masterDisplayName);
    master = masterServerOf(cfg);

    if (const char* handlerError = controllerAddEventHandlers(cfg->servers)) {
        char kept[TEXT_SIZE];
        strCopyBounded(kept, handlerError, sizeof kept);
        applyUndo(cfg);
        return tmpPrintf("%s", kept);
    }

    if (nothingApplied) {
        cfg->currentScreen = cfg->masterScreen;
        cfg->keyboardServer = master;
    } else if (ScreenConfig* startScreen = screenUseOnStartup(cfg->screens)) {
        cfg->currentScreen = startScreen;
        cfg->keyboardServer = startScreen->server;
    } else {
        ServerConfig* keyboard = nullptr;
        if (runningConfiguration.keyboardServer != nullptr)
            keyboard = serverFind(runningConfiguration.keyboardServer->displayName, cfg->servers);
        cfg->keyboardServer = keyboard != nullptr ? keyboard : master;
        ScreenConfig* current = nullptr;
        if (runningConfiguration.currentScreen != nullptr)
            current = screenFindByName(runningConfiguration.currentScreen->name, cfg->screens);
        cfg->currentScreen = current != nullptr ? current : cfg->masterScreen;
    }

    if (running)
        controllerStopWatching(&runningConfiguration);

    if (const char* watchError = controllerStartWatching(cfg)) {
        char kept[TEXT_SIZE];
        strCopyBounded(kept, watchError, sizeof kept);
        controllerRemoveHotkeys(cfg);
        // cfg was never given control: what a release gives back on the servers both share is the
        // running configuration's, whose records must say so to be placed again below.
        ScreenConfig* wasCurrent = running ? runningConfiguration.currentScreen : nullptr;
        controllerReleaseControl(running ? &runningConfiguration : cfg, 0);
        controllerRemoveEventHandlers(cfg->servers);
        serversUnlock(cfg->servers);
        controllerReleaseServers(cfg);
        if (!running)
            return tmpPrintf("%s", kept);
        const char* restartError = controllerStartWatching(&runningConfiguration);
        if (restartError == nullptr) {
            // Control where it was, with the claims it needs, and the controller active again.
            runningConfiguration.currentScreen =
                wasCurrent != nullptr ? wasCurrent : runningConfiguration.masterScreen;
            takeControl(&runningConfiguration);
            serversUnlock(runningConfiguration.servers);
            return tmpPrintf("%s", kept);
        }
        serversUnlock(runningConfiguration.servers);
        char second[TEXT_SIZE];
        strCopyBounded(second, restartError, sizeof second);
        LOG_ERROR("%s", kept);
        // No key or button of the configuration that ran stays pressed on its servers.
        releaseInputEverywhere();
        logExit(__FILE__, __LINE__, logFormat("%s", second));
        exit(1);
    }

    if (running) {
        controllerReleaseControl(&runningConfiguration, 0);
        controllerRemoveEventHandlers(runningConfiguration.servers);
        serversUnlock(runningConfiguration.servers);
        controllerReleaseServers(&runningConfiguration);
        const char* before = runningConfiguration.logDestination;
        const char* after = cfg->logDestination;
        if (after != nullptr && (before == nullptr || strcmp(before, after) != 0))
            logSetDestination(after);
    }

    takeControl(cfg);

    runningConfiguration = *cfg;
    serversUnlock(runningConfiguration.servers);
    nothingApplied = 0;
    return nullptr;
}

// Stop ----------------------------------------------------------------------------------------

int programIsStopping() {
    return stopping;
}

void programStop(const char* message) {
    if (stopping) {
        // Something of the teardown asked for a stop again: end with what it says.
        exitWithMessage(message);
    }
    stopping = 1;
    const bool withMessage = message != nullptr;
    if (withMessage)
        strCopyBounded(stopMessage, message, sizeof stopMessage);

    // Another signal meanwhile must not cut the stop short: the ones that ask for a stop are
    // only recorded from now on; an abort or an arithmetic fault keeps its default.
    for (int sig : STOP_SIGNALS) {
        signalPop(programOnSignal, sig);
        if (sig != SIGABRT && sig != SIGFPE)
            signalPush(onSignalWhileStopping, sig);
    }
    if (!startupIncomplete) {
        Configuration* cfg = &runningConfiguration;
        if (cfg->masterScreen != nullptr) {
            releaseMasterInput();
            frontendFree();
            controllerRemoveHotkeys(cfg);
            // Control and pointer feedback first: once the claims are gone another instance may
            // take a server, which must not keep our keys, buttons or feedback.
            controllerReleaseControl(cfg, 0);
            controllerStopWatching(cfg);
            controllerRemoveEventHandlers(cfg->servers);
            controllerReleaseServers(cfg);
        }
        configFree(cfg);
        guiSourcesFree();
    }
    exitWithMessage(withMessage ? stopMessage : nullptr);
}

// Signals and broken connections ----------------------------------------------------------------

const char* programWatchSignals() {
    if (signalPipe[0] < 0) {
        if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            signalPipe[0] = signalPipe[1] = -1;
            return errnoText(errno);
        }
        if (const char* error = guiAddFdWatch(signalPipe[0], onSignalRecorded, nullptr, nullptr))
            return error;
    }
    for (int sig : STOP_SIGNALS)
        signalPush(programOnSignal, sig);
    return nullptr;
}

void programServePendingStop() {
    if (const int sig = signalStopRecorded())
        programStop(tmpPrintf(tr("Stopped by signal %d"), sig));
}

void programOnSignal(int sig) {
    const int savedErrno = errno;
    signal(sig, SIG_IGN);
    // Waits outside the main loop (a connect, a look-up) see it there.
    signalRecordStop(sig);
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already holds a signal that will stop the program.
    if (signalPipe[1] >= 0) {
        ssize_t written = write(signalPipe[1], &byte, 1);
        (void)written;
    }
    signal(sig, programOnSignal);
    errno = savedErrno;
}

namespace {

// Stops the program for the lost display, which nothing is asked of any more. When the stop was
// under way already, what it had not yet done for the servers still standing is done here, and
// the first reason stays the one the log ends with.
[[noreturn]] void stopForLostDisplay(Display* display, const char* why) {
    char text[TEXT_SIZE];
    strCopyBounded(text, why, sizeof text);
    detachBrokenDisplay(display);
    brokenDisplay = display;
    if (stopping) {
        LOG_ERROR("%s", text);
        releaseInputEverywhere();
        exitWithMessage(stopMessage[0] != '\0' ? stopMessage : text);
    }
    programStop(text);
}

} // namespace

const char* offlineConnectionText(Display* display) {
    return tmpPrintf(tr("Connection to %s is offline (%u requests, %u processed) - Maybe the X "
                        "server is unavailable or network is down"),
                     displayNameShort(display), static_cast<unsigned>(NextRequest(display) - 1),
                     static_cast<unsigned>(LastKnownRequestProcessed(display)));
}

void controllerFatalOffline(Display* display) {
    stopForLostDisplay(display, offlineConnectionText(display));
}

int programOnIoError(Display* display) {
    stopForLostDisplay(display, lostDisplayText(display, __LINE__));
}

void programOnToolkitIoError(Display* display) {
    // The X library holds the broken connection's state, and the toolkit's may be the broken
    // one: no teardown, only what the user needs back, on every server still answering.
    char text[TEXT_SIZE];
    strCopyBounded(text, lostDisplayText(display, __LINE__), sizeof text);
    detachBrokenDisplay(display);
    brokenDisplay = display;
    if (!stopping) {
        stopping = 1;
        strCopyBounded(stopMessage, text, sizeof stopMessage);
    } else {
        LOG_ERROR("%s", text);
    }
    if (!startupIncomplete)
        releaseInputEverywhere();
    exitWithMessage(stopMessage[0] != '\0' ? stopMessage : text);
}
