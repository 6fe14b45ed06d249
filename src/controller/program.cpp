// Applying a configuration with its fall-back, the steps of a configuration's servers and screens,
// and the stop of the program with the signal and broken-connection paths that lead to it.
#include "controller/program.h"

#include "controller/control.h"
#include "controller/controlhandlers.h"
#include "controller/crossing.h"
#include "controller/frontendcalls.h"
#include "controller/handlers.h"
#include "controller/hotkeys.h"
#include "controller/keyboard.h"
#include "controller/lock.h"
#include "controller/programcalls.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/switch.h"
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
ProgramProgress programProgress;

Configuration* controllerRunning() {
    return &runningConfiguration;
}

namespace {

// The master display is opened for its screens with this fixed time-out.
constexpr unsigned long MASTER_OPEN_TIMEOUT_MS = 20000;

// Room for a text carried across calls that use the temporary ring (a log message's limit).
constexpr size_t TEXT_SIZE = 16384;

constexpr int STOP_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM, SIGFPE};

// The stop of the program and the signals and broken connections that lead to it.
struct StopState {
    // The self-pipe the signal handler writes the signal number to; the main loop reads it.
    int signalPipe[2] = {-1, -1};
    // The stop is under way; set before anything is torn down.
    int stopping = 0;
    // The display whose connection broke; nothing is asked of it any more.
    Display* brokenDisplay = nullptr;
    // The stop's message, kept apart from the temporary ring that the teardown keeps using.
    char stopMessage[TEXT_SIZE] = {};
};
constinit StopState stopState;

const char* mainOutOfMemory(int line) {
    return tmpPrintf(tr("Out of memory (%s:%d)"), "main", line);
}

ServerConfig* masterServerOf(const Configuration* cfg) {
    return cfg->masterScreen != nullptr ? cfg->masterScreen->server : nullptr;
}

bool configRuns() {
    return !programProgress.nothingApplied && runningConfiguration.masterScreen != nullptr;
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
        // Its loss is known: the waits on the others no longer look for it.
        xconnWatchLoss(ConnectionNumber(display), false);
        connection->display = nullptr;
        // Out of the loop, which would flush and read the display before every wait.
        if (connection->fdWatch != nullptr)
            guiRemoveSource(connection->fdWatch);
        if (connection->heartbeatTimer != nullptr)
            guiRemoveSource(connection->heartbeatTimer);
        if (connection->keyboardGrabRetry != nullptr)
            guiRemoveSource(connection->keyboardGrabRetry);
        connection->fdWatch = nullptr;
        connection->heartbeatTimer = nullptr;
        connection->keyboardGrabRetry = nullptr;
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
        // A master whose connection broke has nothing left to unmap.
        if (!screen->server->run.isMaster || screen->runtime == nullptr ||
            serverDisplay(screen->server) == nullptr)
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
            if (ErrorText error = injectReleaseAll(display))
                LOG_PROBLEM(error.get());
        }
        serverReleaseClaims(server);
        // Served before the process ends: a connection closed with events still unread is
        // reset, and the server drops what it had not read of ours.
        XSync(display, False);
    }
}

// Why display was lost: a wait that ran out of the bound of a server that stopped answering, or
// that the stop cut short, or a broken connection.
const char* lostDisplayText(Display* display, int line) {
    const XconnCut cut = xconnIoCut(ConnectionNumber(display));
    if (cut == XconnCut::BOUND || cut == XconnCut::STOP)
        return offlineConnectionText(display);
    return brokenConnectionText(display, "main", line);
}

// The stop's own text when display's wait was cut short by a stop a signal asked for that has not
// been served yet: the signal, not the server, ends the program. Null otherwise.
const char* signalStopCutting(Display* display) {
    const int sig = signalStopRecorded();
    if (sig == 0 || stopState.stopping || xconnIoCut(ConnectionNumber(display)) != XconnCut::STOP)
        return nullptr;
    return tmpPrintf(tr("Stopped by signal %d"), sig);
}

// The display of a server of the running configuration whose connection is on fd; null for none.
Display* serverDisplayOnDescriptor(int fd) {
    for (ServerConfig* server = runningConfiguration.servers; server != nullptr;
         server = server->next) {
        Display* display = serverDisplay(server);
        if (display != nullptr && ConnectionNumber(display) == fd)
            return display;
    }
    return nullptr;
}

// Ends the process; after a broken connection without the exit handlers, which might reach it.
[[noreturn]] void processEnd(int status) {
    if (stopState.brokenDisplay != nullptr) {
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
    ssize_t got = read(stopState.signalPipe[0], bytes, sizeof bytes);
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
            error =
                configPositionText(tmpPrintf(tr("Not screens configured for X Window server '%s'"),
                                             server->displayName),
                                   server->position);
        } else if (server->screenCount > available) {
            // Named where the screen of the highest number is: a reading names that one itself.
            const ScreenConfig* last =
                screenOfServer(server, server->screenCount - 1, cfg->screens);
            error = configPositionText(
                tmpPrintf(tr("Configured %d screens for X Window server '%s' but only %d screens "
                             "are available"),
                          server->screenCount, server->displayName, available),
                last != nullptr ? screenPosition(last) : server->position);
        } else if (server->screenCount < available) {
            for (int number = 0; number < available; number++) {
                if (screenFind(server->parsedCanonical, number, cfg->screens) == nullptr)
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

// Stages ----------------------------------------------------------------------------------------

namespace {

Configuration* homeOf(Configuration* cfg, const StageParameters& parameters) {
    return parameters.home != nullptr ? parameters.home : cfg;
}

// What the units acting on a server reach of the program: its stop, also for a server gone silent.
constexpr ProgramCalls PROGRAM_CALLS = {programStop, programIsStopping, controllerFatalOffline};

// The servers learn the record they run in and the program's stop.
const char* connectServers(Configuration* cfg, const StageParameters& parameters) {
    if (const char* error = controllerConnectServers(cfg))
        return error;
    for (ServerConfig* server = cfg->servers; server != nullptr; server = server->next) {
        server->run.configuration = homeOf(cfg, parameters);
        server->run.program = &PROGRAM_CALLS;
    }
    return nullptr;
}

void releaseServers(Configuration* cfg, const StageParameters&) {
    controllerReleaseServers(cfg);
}

const char* lockServers(Configuration* cfg, const StageParameters& parameters) {
    if (!parameters.lock)
        return nullptr;
    ServerConfig* refused = nullptr;
    if (!serversLock(cfg->servers, &refused))
        return configPositionText(serverLockRefusedText(refused), refused->position);
    return nullptr;
}

void unlockServers(Configuration* cfg, const StageParameters& parameters) {
    if (parameters.lock)
        serversUnlock(cfg->servers);
}

const char* addHandlers(Configuration* cfg, const StageParameters& parameters) {
    if (!parameters.handlers)
        return nullptr;
    if (!parameters.eventHandlers)
        return controllerAddControlHandlers(cfg->servers, homeOf(cfg, parameters));
    return controllerAddEventHandlers(cfg->servers, homeOf(cfg, parameters));
}

void removeHandlers(Configuration* cfg, const StageParameters& parameters) {
    if (!parameters.handlers)
        return;
    if (!parameters.eventHandlers)
        controllerRemoveControlHandlers(cfg->servers);
    else
        controllerRemoveEventHandlers(cfg->servers);
}

const char* startWatching(Configuration* cfg, const StageParameters& parameters) {
    if (!parameters.telepointers)
        return serversStartWatching(cfg->servers, masterServerOf(cfg));
    return controllerStartWatching(cfg);
}

void stopWatching(Configuration* cfg, const StageParameters& parameters) {
    if (!parameters.telepointers)
        serversStopWatching(cfg->servers);
    else
        controllerStopWatching(cfg);
}

// Control on the current screen (the master's when none is set).
const char* stageTakeControl(Configuration* cfg, const StageParameters& parameters) {
    if (cfg->currentScreen == nullptr)
        cfg->currentScreen = cfg->masterScreen;
    if (!parameters.claims) {
        controllerSetCurrentScreen(cfg->currentScreen, cfg);
        controllerPlacePointer(cfg);
        return nullptr;
    }
    takeControl(cfg);
    return nullptr;
}

void releaseControl(Configuration* cfg, const StageParameters&) {
    controllerReleaseControl(cfg, 0);
}

const char* installHotkeys(Configuration* cfg, const StageParameters& parameters) {
    return parameters.hotkeys ? controllerInstallHotkeys(cfg) : nullptr;
}

void removeHotkeys(Configuration* cfg, const StageParameters& parameters) {
    if (parameters.hotkeys)
        controllerRemoveHotkeys(cfg);
}

const char* enableCrossing(Configuration*, const StageParameters&) {
    crossingEnable();
    return nullptr;
}

void disableCrossing(Configuration*, const StageParameters&) {
    crossingDisable();
}

// One stage: what makes it (null or the error text, its own part undone) and its undo.
struct Stage {
    const char* (*create)(Configuration* cfg, const StageParameters& parameters);
    void (*destroy)(Configuration* cfg, const StageParameters& parameters);
};

constexpr Stage STAGES[] = {
    {nullptr, nullptr},
    {connectServers, releaseServers},
    {lockServers, unlockServers},
    {addHandlers, removeHandlers},
    {startWatching, stopWatching},
    {stageTakeControl, releaseControl},
    {installHotkeys, removeHotkeys},
    {enableCrossing, disableCrossing},
};
static_assert(sizeof STAGES / sizeof STAGES[0] == STAGE_CROSSING + 1);

const char* stageCreate(ControllerStage stage, Configuration* cfg,
                        const StageParameters& parameters = {}) {
    return STAGES[stage].create(cfg, parameters);
}

void stageDestroy(ControllerStage stage, Configuration* cfg,
                  const StageParameters& parameters = {}) {
    STAGES[stage].destroy(cfg, parameters);
}

// A configuration being applied runs in runningConfiguration once the apply is done.
const StageParameters APPLYING{&runningConfiguration};

// Makes the stages of cfg after *reached up to to; *reached is the last one made.
const char* advanceFrom(Configuration* cfg, ControllerStage* reached, ControllerStage to,
                        const StageParameters& parameters) {
    while (*reached < to) {
        const auto next = static_cast<ControllerStage>(*reached + 1);
        if (const char* error = stageCreate(next, cfg, parameters))
            return error;
        *reached = next;
    }
    return nullptr;
}

// Undoes the stages of cfg from down to the one after to, the lock among them.
void unwind(Configuration* cfg, ControllerStage from, ControllerStage to,
            const StageParameters& parameters) {
    for (int stage = from; stage > to; stage--)
        stageDestroy(static_cast<ControllerStage>(stage), cfg, parameters);
}

} // namespace

const char* controllerAdvance(Configuration* cfg, ControllerStage from, ControllerStage to,
                              const StageParameters& parameters) {
    ControllerStage reached = from;
    if (const char* error = advanceFrom(cfg, &reached, to, parameters)) {
        char kept[TEXT_SIZE];
        strCopyBounded(kept, error, sizeof kept);
        unwind(cfg, reached, from, parameters);
        return tmpPrintf("%s", kept);
    }
    return nullptr;
}

void controllerRetreat(Configuration* cfg, ControllerStage from, ControllerStage to,
                       const StageParameters& parameters) {
    for (int stage = from; stage > to; stage--) {
        if (stage != STAGE_LOCKED)
            stageDestroy(static_cast<ControllerStage>(stage), cfg, parameters);
    }
}

// Apply ---------------------------------------------------------------------------------------

namespace {

// One apply over the two configurations: the one coming in and the one that runs, with how far
// the apply has got with each.
struct Apply {
    Configuration* next;
    Configuration* running;
    bool wasRunning;                             // a configuration ran when the apply began
    ControllerStage nextReached = STAGE_STOPPED; // the last of next's stages made
    bool runningLocked = false;                  // the apply holds the lock of the one that runs
};

// A configuration without a master screen yet runs on masterDisplayName (null: the display it
// names); the master's screens are read from its display, opened for that alone.
const char* readMasterScreens(Configuration* next, const char* masterDisplayName) {
    if (next->masterScreen == nullptr) {
        crossingDisable();
        char* canonical = displayNameCanonical(
            masterDisplayName != nullptr ? masterDisplayName : next->masterDisplayName);
        if (canonical == nullptr)
            return mainOutOfMemory(__LINE__);
        free(next->masterDisplayName);
        next->masterDisplayName = canonical;
    }
    Display* display = nullptr;
    ErrorText error = serverOpenDisplay(next->masterDisplayName, MASTER_OPEN_TIMEOUT_MS, &display);
    if (error == nullptr)
        error = configSetupMaster(display, next->masterDisplayName, &next->screens, &next->servers,
                                  &next->masterScreen);
    if (display != nullptr)
        closeDisplay(display);
    return error ? tmpCopy(error.get()) : nullptr;
}

// next connected and locked, then the servers of the one that runs locked too: another instance
// that keeps a lock of either refuses the apply. With none running, another instance that holds
// the master's input as high as we would is not pushed aside: two instances of equal priority
// must not both drive one master.
const char* lockBoth(Apply& apply) {
    if (const char* error = advanceFrom(apply.next, &apply.nextReached, STAGE_LOCKED, APPLYING))
        return error;
    if (apply.wasRunning) {
        if (const char* error = stageCreate(STAGE_LOCKED, apply.running))
            return error;
        apply.runningLocked = true;
        return nullptr;
    }
    ServerConfig* master = masterServerOf(apply.next);
    if (master != nullptr && !serverClaimMayTake(master, 0, 0)) {
        programProgress.masterInUseElsewhere = 1;
        return configPositionText(tmpPrintf(tr("Display %s is currently in use by another %s"),
                                            master->displayName, logProgramName()),
                                  master->position);
    }
    return nullptr;
}

// next's master screen: the screen of the master display.
const char* findMasterScreen(Apply& apply) {
    Configuration* next = apply.next;
    if (const char* error = configCheckMaster(next->screens, next->masterDisplayName))
        return error;
    next->masterScreen = screenOfDisplayName(next->screens, next->masterDisplayName);
    return nullptr;
}

const char* addNextHandlers(Apply& apply) {
    return advanceFrom(apply.next, &apply.nextReached, STAGE_HANDLERS, APPLYING);
}

// Where control starts in next: on the master the first time; later on the screen marked for
// start-up, else where it was in the configuration that runs (the keyboard's display, the current
// screen's name), else on the master.
void placeNextControl(Apply& apply) {
    Configuration* next = apply.next;
    const Configuration* running = apply.running;
    ServerConfig* master = masterServerOf(next);
    if (programProgress.nothingApplied) {
        next->currentScreen = next->masterScreen;
        next->keyboardServer = master;
    } else if (ScreenConfig* startScreen = screenUseOnStartup(next->screens)) {
        next->currentScreen = startScreen;
        next->keyboardServer = startScreen->server;
    } else {
        ServerConfig* keyboard = nullptr;
        if (running->keyboardServer != nullptr)
            keyboard = serverFind(running->keyboardServer->parsedName, next->servers);
        next->keyboardServer = keyboard != nullptr ? keyboard : master;
        ScreenConfig* current = nullptr;
        if (running->currentScreen != nullptr)
            current =
                screenFindByName(screenParsedName(running->currentScreen, false), next->screens);
        next->currentScreen = current != nullptr ? current : next->masterScreen;
    }
}

// The watching moves from the configuration that runs to next: the servers both share are
// watched by one configuration at a time.
const char* moveWatching(Apply& apply) {
    if (apply.wasRunning)
        stageDestroy(STAGE_WATCHING, apply.running);
    return advanceFrom(apply.next, &apply.nextReached, STAGE_WATCHING, APPLYING);
}

// The undo of an apply that failed before the watching moved: the lock of the configuration that
// runs (when the apply took it) given back first, then next's stages. The text may come from the
// ring that the undo uses too.
const char* abandonApply(Apply& apply, const char* error) {
    char kept[TEXT_SIZE];
    strCopyBounded(kept, error, sizeof kept);
    if (apply.runningLocked)
        stageDestroy(STAGE_LOCKED, apply.running);
    unwind(apply.next, apply.nextReached, STAGE_STOPPED, APPLYING);
    return tmpPrintf("%s", kept);
}

// Neither configuration can be watched: the program ends as a fatal error does, the failure of
// the new one logged and that of the one that ran the last word, but no key or button of the
// configuration that ran stays pressed on its servers.
[[noreturn]] void exitNeitherWatched(const char* nextError, const char* restartError) {
    char second[TEXT_SIZE];
    strCopyBounded(second, restartError, sizeof second);
    LOG_ERROR("%s", nextError);
    releaseInputEverywhere();
    logExit(__FILE__, __LINE__, logFormat("%s", second));
    exit(1);
}

// next could not be watched: its stages are undone (those it never made among them) and the
// configuration that ran is watched again with control where it was, so that it keeps running;
// the text is next's failure. When that cannot be watched either the program ends.
const char* keepRunning(Apply& apply, const char* watchError) {
    char kept[TEXT_SIZE];
    strCopyBounded(kept, watchError, sizeof kept);
    Configuration* running = apply.running;
    stageDestroy(STAGE_HOTKEYS, apply.next);
    // next was never given control: what a release gives back on the servers both share is the
    // running configuration's, whose records must say so to be placed again below.
    ScreenConfig* wasCurrent = apply.wasRunning ? running->currentScreen : nullptr;
    stageDestroy(STAGE_CONTROL, apply.wasRunning ? running : apply.next);
    unwind(apply.next, apply.nextReached, STAGE_STOPPED, APPLYING);
    if (!apply.wasRunning)
        return tmpPrintf("%s", kept);
    const char* restartError = stageCreate(STAGE_WATCHING, running);
    if (restartError == nullptr) {
        // Control where it was, with the claims it needs, and the controller active again.
        running->currentScreen = wasCurrent != nullptr ? wasCurrent : running->masterScreen;
        stageCreate(STAGE_CONTROL, running);
        stageDestroy(STAGE_LOCKED, running);
        return tmpPrintf("%s", kept);
    }
    stageDestroy(STAGE_LOCKED, running);
    exitNeitherWatched(kept, restartError);
}

// The configuration that ran is let go, its watching already ended; the log follows next's
// destination when it names another.
void releaseRunning(Apply& apply) {
    if (!apply.wasRunning)
        return;
    Configuration* running = apply.running;
    stageDestroy(STAGE_CONTROL, running);
    stageDestroy(STAGE_HANDLERS, running);
    stageDestroy(STAGE_LOCKED, running);
    apply.runningLocked = false;
    stageDestroy(STAGE_CONNECTED, running);
    const char* before = running->logDestination;
    const char* after = apply.next->logDestination;
    if (after != nullptr && (before == nullptr || strcmp(before, after) != 0))
        logSetDestination(after);
}

// next takes control and moves into the record of the one that runs; running now, it gives the
// lock back.
void runNext(Apply& apply) {
    stageCreate(STAGE_CONTROL, apply.next, APPLYING);
    configSwap(apply.next, apply.running);
    stageDestroy(STAGE_LOCKED, apply.running);
    programProgress.nothingApplied = 0;
}

// The steps before the watching moves, in order; a failure of one is undone by abandonApply.
constexpr const char* (*APPLY_STEPS[])(Apply&) = {lockBoth, findMasterScreen, addNextHandlers};

} // namespace

const char* controllerApply(Configuration* cfg, const char* masterDisplayName) {
    programProgress.masterInUseElsewhere = 0;
    if (const char* error = readMasterScreens(cfg, masterDisplayName))
        return error;
    Apply apply{cfg, &runningConfiguration, configRuns()};
    for (const auto step : APPLY_STEPS) {
        if (const char* error = step(apply))
            return abandonApply(apply, error);
    }
    placeNextControl(apply);
    if (const char* error = moveWatching(apply))
        return keepRunning(apply, error);
    releaseRunning(apply);
    runNext(apply);
    return nullptr;
}

// Navigation ----------------------------------------------------------------------------------

namespace {

// The running configuration before the last apply that entered Navigation, with the idle call
// that frees it while that is queued.
struct NavigationBackup {
    Configuration configuration{};
    EventSource* freeCall = nullptr;
};
NavigationBackup backup;

int onIdleFreeBackup(void*) {
    backup.freeCall = nullptr;
    frontendCloseConfiguration(&backup.configuration);
    configFree(&backup.configuration);
    backup.configuration = Configuration{};
    return 0;
}

// A backup whose free is still queued is freed now, before the record takes the next one.
void freePendingBackup() {
    if (backup.freeCall == nullptr)
        return;
    guiRemoveSource(backup.freeCall);
    onIdleFreeBackup(nullptr);
}

} // namespace

const char* controllerEnterNavigation(Configuration* edited, const char* masterDisplayName) {
    freePendingBackup();
    if (const char* error = controllerApply(edited, masterDisplayName))
        return error;
    configMove(edited, &backup.configuration);
    Configuration* cfg = &runningConfiguration;
    const char* error = frontendOpenNavigation(cfg);
    if (error == nullptr) {
        error = controllerAdvance(cfg, STAGE_CONTROL, STAGE_HOTKEYS);
        if (error == nullptr) {
            frontendShowNavigation(cfg);
            // Freed at once when the call cannot be queued, rather than never.
            if (guiAddIdle(G_PRIORITY_DEFAULT_IDLE, onIdleFreeBackup, nullptr, &backup.freeCall))
                onIdleFreeBackup(nullptr);
            controllerAdvance(cfg, STAGE_HOTKEYS, STAGE_CROSSING);
            return nullptr;
        }
        frontendCloseConfiguration(cfg);
    }
    // The text may come from the ring that the apply below uses too.
    char kept[TEXT_SIZE];
    strCopyBounded(kept, error, sizeof kept);
    if (const char* restoreError = controllerApply(&backup.configuration, masterDisplayName))
        programStop(restoreError);
    // The records the window's pages point into are the edited ones again.
    configMove(&backup.configuration, edited);
    return tmpPrintf("%s", kept);
}

void controllerLeaveNavigation(ScreenConfig* windowScreen) {
    Configuration* cfg = &runningConfiguration;
    if (windowScreen != nullptr && cfg->currentScreen != nullptr &&
        cfg->currentScreen != windowScreen) {
        int fromX = 0, fromY = 0, toX = 0, toY = 0;
        screenStoredPosition(cfg->currentScreen, &fromX, &fromY);
        screenStoredPosition(windowScreen, &toX, &toY);
        screenMoveControl(cfg->currentScreen, fromX, fromY, windowScreen, toX, toY,
                          cfg->masterScreen, 0);
        cfg->currentScreen = windowScreen;
    }
    if (windowScreen != nullptr && cfg->keyboardServer != nullptr &&
        cfg->keyboardServer != windowScreen->server) {
        serverSwitchKeyboard(cfg->keyboardServer, windowScreen->server, cfg->masterScreen->server,
                             0);
        cfg->keyboardServer = windowScreen->server;
    }
    controllerRetreat(cfg, STAGE_CROSSING, STAGE_CONTROL);
    frontendEditConfiguration(cfg);
}

// Stop ----------------------------------------------------------------------------------------

int programIsStopping() {
    return stopState.stopping;
}

void programStop(const char* message) {
    if (stopState.stopping) {
        // Something of the teardown asked for a stop again: end with what it says.
        exitWithMessage(message);
    }
    stopState.stopping = 1;
    // Waits on the servers from now on are cut short: the stop waits for no server.
    signalRecordStopping();
    const bool withMessage = message != nullptr;
    if (withMessage)
        strCopyBounded(stopState.stopMessage, message, sizeof stopState.stopMessage);

    // Another signal meanwhile must not cut the stop short: the ones that ask for a stop are
    // only recorded from now on; an abort or an arithmetic fault keeps its default.
    for (int sig : STOP_SIGNALS) {
        signalPop(programOnSignal, sig);
        if (sig != SIGABRT && sig != SIGFPE)
            signalPush(onSignalWhileStopping, sig);
    }
    if (!programProgress.startupIncomplete) {
        Configuration* cfg = &runningConfiguration;
        if (cfg->masterScreen != nullptr) {
            releaseMasterInput();
            frontendFree();
            // Control and pointer feedback before the claims: once the claims are gone another
            // instance may take a server, which must not keep our keys, buttons or feedback.
            controllerRetreat(cfg, STAGE_CROSSING, STAGE_STOPPED);
        }
        configFree(cfg);
    }
    // Repeats of an X error still being counted are told before the end.
    xErrorLogRepeats();
    if (!programProgress.startupIncomplete)
        guiSourcesFree();
    exitWithMessage(withMessage ? stopState.stopMessage : nullptr);
}

// Signals and broken connections ----------------------------------------------------------------

const char* programWatchSignals() {
    if (stopState.signalPipe[0] < 0) {
        if (pipe2(stopState.signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            stopState.signalPipe[0] = stopState.signalPipe[1] = -1;
            return errnoText(errno);
        }
        if (const char* error =
                guiAddFdWatch(stopState.signalPipe[0], onSignalRecorded, nullptr, nullptr))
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
    if (stopState.signalPipe[1] >= 0) {
        ssize_t written = write(stopState.signalPipe[1], &byte, 1);
        (void)written;
    }
    signal(sig, programOnSignal);
    errno = savedErrno;
}

namespace {

// Stops the program for the lost display, which nothing is asked of any more: with why as its
// text, or, when a stop a signal asked for cut the display's wait short, with the stop's text and
// why logged. When the stop was under way already, what it had not yet done for the servers still
// standing is done here, and the first reason stays the one the log ends with.
[[noreturn]] void stopForLostDisplay(Display* display, const char* why) {
    char text[TEXT_SIZE];
    strCopyBounded(text, why, sizeof text);
    char signalText[TEXT_SIZE] = {};
    if (const char* stop = signalStopCutting(display))
        strCopyBounded(signalText, stop, sizeof signalText);
    detachBrokenDisplay(display);
    stopState.brokenDisplay = display;
    if (stopState.stopping) {
        LOG_ERROR("%s", text);
        releaseInputEverywhere();
        exitWithMessage(stopState.stopMessage[0] != '\0' ? stopState.stopMessage : text);
    }
    if (signalText[0] != '\0') {
        LOG_ERROR("%s", text);
        programStop(signalText);
    }
    programStop(text);
}

} // namespace

void controllerFatalOutOfMemory() {
    logExit("varnobeam", 1421, logFormat("%s", outOfMemoryText("varnobeam", 1421)));
    std::exit(1);
}

void controllerFatalOffline(Display* display) {
    stopForLostDisplay(display, offlineConnectionText(display));
}

int programOnIoError(Display* display) {
    // A wait on display cut short because another server was lost: that server ends the program,
    // and display, whose connection the cut broke, is asked nothing more either.
    int lostPeer = -1;
    if (xconnIoCut(ConnectionNumber(display), &lostPeer) == XconnCut::LOSS) {
        if (Display* lost = serverDisplayOnDescriptor(lostPeer);
            lost != nullptr && lost != display) {
            detachBrokenDisplay(display);
            stopForLostDisplay(lost, brokenConnectionText(lost, "main", __LINE__));
        }
    }
    stopForLostDisplay(display, lostDisplayText(display, __LINE__));
}

void programOnToolkitIoError(Display* display) {
    // The X library holds the broken connection's state, and the toolkit's may be the broken
    // one: no teardown, only what the user needs back, on every server still answering.
    char text[TEXT_SIZE];
    strCopyBounded(text, lostDisplayText(display, __LINE__), sizeof text);
    char signalText[TEXT_SIZE] = {};
    if (const char* stop = signalStopCutting(display))
        strCopyBounded(signalText, stop, sizeof signalText);
    detachBrokenDisplay(display);
    stopState.brokenDisplay = display;
    if (!stopState.stopping) {
        stopState.stopping = 1;
        signalRecordStopping();
        if (signalText[0] != '\0')
            LOG_ERROR("%s", text);
        strCopyBounded(stopState.stopMessage, signalText[0] != '\0' ? signalText : text,
                       sizeof stopState.stopMessage);
    } else {
        LOG_ERROR("%s", text);
    }
    if (!programProgress.startupIncomplete)
        releaseInputEverywhere();
    exitWithMessage(stopState.stopMessage[0] != '\0' ? stopState.stopMessage : text);
}
