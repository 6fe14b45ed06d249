// Relay latency: on two Xvfb servers M and S, with S holding input, the time from a relative
// pointer motion injected on M to the MotionNotify an observer client of S receives, through the
// controller's handlers and main loop in this process; and as the floor, the same injection and
// observer on S alone. Events are paced at a fixed rate; median, 95th percentile, lost and
// reordered events per series.
#include "benchutil.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "controller/config.h"
#include "controller/control.h"
#include "controller/crossing.h"
#include "controller/handlers.h"
#include "controller/lock.h"
#include "controller/program.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "controller/switch.h"
#include "framework/events.h"
#include "runtime/logging.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr int DEFAULT_COUNT = 2000;
constexpr int MAX_COUNT = 1000000;
constexpr int RATE_PER_SECOND = 200;
constexpr long long INTERVAL_NS = 1000000000LL / RATE_PER_SECOND;
struct Outstanding {
    long long startNs;
    int x;
    int y;
    Kind kind;
    bool measured; // not a warm-up or padding event
    int motion;    // relay: the number of the master motion it gives, else -1
};

// One series, and for the relay its stages.
struct Series : LatencySeries {
    // The relay's stages: injection to the handler, the handler, the handler to the observer.
    std::vector<double> toHandlerUs;
    std::vector<double> inHandlerUs;
    std::vector<double> afterHandlerUs;
};

// Per master motion of the relay: when the controller's handler began and ended with it (0 when
// it never did).
struct Stages {
    std::vector<long long> handlerStartNs;
    std::vector<long long> handlerEndNs;
    int motions = 0; // master MotionNotify events dispatched so far
};
Stages stages;

// Registered around the controller's motion handler on the master: the first before it, the
// second after it.
int onMasterMotionBefore(ServerConfig*, XEvent*, int, void*) {
    size_t i = static_cast<size_t>(stages.motions);
    if (i < stages.handlerStartNs.size())
        stages.handlerStartNs[i] = nowNs();
    return 0;
}

int onMasterMotionAfter(ServerConfig*, XEvent*, int, void*) {
    size_t i = static_cast<size_t>(stages.motions);
    if (i < stages.handlerEndNs.size())
        stages.handlerEndNs[i] = nowNs();
    stages.motions++;
    return 0;
}

// The run on the main loop: a pacing source injects what is due, round by round, and waits for
// a round's last events before the next round starts; the observer's display watch takes the
// arrivals.
struct Run {
    Display* injectors[KINDS]; // the user's devices on M and on S
    Display* observer;
    int count;  // events measured per kind
    int rounds; // rounds sent in all, both kinds, warm-up included
    int round = 0;
    int step = 0; // within the round
    int x = 0;    // where S's pointer is to be after the last event sent
    int y = 0;
    int relayMotions = 0; // master motions sent
    int measuredSent[KINDS] = {0, 0};
    long long dueNs = 0; // of the next event
    long long lastSentNs = 0;
    std::deque<Outstanding> waiting;
    Series series[KINDS];
    int unexpected = 0; // motions at no outstanding position
    bool done = false;
};

Run* current = nullptr;

void expire(Run* run, long long now) {
    while (!run->waiting.empty() && now - run->waiting.front().startNs > LOST_AFTER_NS) {
        const Outstanding& entry = run->waiting.front();
        if (entry.measured)
            run->series[entry.kind].lost++;
        run->waiting.pop_front();
    }
}

void arrived(Run* run, const Outstanding& entry, size_t place, long long now) {
    if (!entry.measured)
        return;
    Series& series = run->series[entry.kind];
    series.us.push_back(static_cast<double>(now - entry.startNs) / 1000.0);
    if (place > 0)
        series.reordered++;
    size_t i = static_cast<size_t>(entry.motion);
    if (entry.kind == RELAY && i < stages.handlerEndNs.size() && stages.handlerEndNs[i] != 0) {
        series.toHandlerUs.push_back(static_cast<double>(stages.handlerStartNs[i] - entry.startNs) /
                                     1000.0);
        series.inHandlerUs.push_back(
            static_cast<double>(stages.handlerEndNs[i] - stages.handlerStartNs[i]) / 1000.0);
        series.afterHandlerUs.push_back(static_cast<double>(now - stages.handlerEndNs[i]) / 1000.0);
    }
}

int onObserver(GIOChannel*, GIOCondition, void*) {
    Run* run = current;
    if (run == nullptr)
        return 1;
    Display* display = run->observer;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MotionNotify)
            continue;
        long long now = nowNs();
        size_t k = placeOf(run->waiting, event.xmotion.x_root, event.xmotion.y_root);
        if (k == run->waiting.size()) {
            run->unexpected++;
            continue;
        }
        arrived(run, run->waiting[k], k, now);
        run->waiting.erase(run->waiting.begin() + static_cast<long>(k));
    }
    return 1;
}

void sendOne(Run* run) {
    Kind kind = kindOf(run->round);
    int dx = 0, dy = 0;
    stepOf(run->step, &dx, &dy);
    run->x += dx;
    run->y += dy;
    // The first round of each kind warms up; the last ones are padded to whole rounds.
    bool measured = run->round >= KINDS && run->measuredSent[kind] < run->count;
    if (measured)
        run->measuredSent[kind]++;
    int motion = kind == RELAY ? run->relayMotions++ : -1;
    long long start = nowNs();
    run->waiting.push_back({start, run->x, run->y, kind, measured, motion});
    XTestFakeRelativeMotionEvent(run->injectors[kind], dx, dy, 0);
    XFlush(run->injectors[kind]);
    run->lastSentNs = start;
    run->step++;
}

gboolean paceDispatch(GSource* source, GSourceFunc, gpointer) {
    Run* run = current;
    long long now = nowNs();
    expire(run, now);
    while (run->round < run->rounds) {
        if (run->step == ROUND) {
            // A round ends where it began; the next one starts once this one has arrived.
            if (!run->waiting.empty() && now - run->lastSentNs <= LOST_AFTER_NS)
                break;
            run->round++;
            run->step = 0;
            run->dueNs = now;
            continue;
        }
        if (now < run->dueNs)
            break;
        if (run->step == 0 && run->round < KINDS)
            announce("series %s starts: rounds of %d motions, 1 warm-up and %d measured, "
                     "in turn with the others",
                     kindOf(run->round) == RELAY ? "relay (M to S)" : "floor (S alone)", ROUND,
                     run->rounds / KINDS - 1);
        sendOne(run);
        run->dueNs += INTERVAL_NS;
        now = nowNs();
    }
    if (run->round >= run->rounds) {
        for (const Outstanding& entry : run->waiting)
            if (entry.measured)
                run->series[entry.kind].lost++;
        run->waiting.clear();
        run->done = true;
        return G_SOURCE_REMOVE;
    }
    // While a round's last events are on their way, look again soon.
    long long next = run->step == ROUND ? now + 50 * 1000 : run->dueNs;
    g_source_set_ready_time(source, next / 1000);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs paceFuncs = {nullptr, nullptr, paceDispatch, nullptr, nullptr, nullptr};

// Runs both series to their end on the main loop. False when the observer cannot be watched.
bool measure(Run* run) {
    drainEvents(run->observer);
    int roundsPerKind = 1 + (run->count + ROUND - 1) / ROUND;
    run->rounds = KINDS * roundsPerKind;
    pointerOf(run->observer, &run->x, &run->y);
    stages.handlerStartNs.assign(static_cast<size_t>(roundsPerKind * ROUND), 0);
    stages.handlerEndNs.assign(static_cast<size_t>(roundsPerKind * ROUND), 0);
    stages.motions = 0;
    current = run;

    EventSource* watch = nullptr;
    if (const char* error = guiAddDisplayWatch(run->observer, onObserver, nullptr, &watch)) {
        fprintf(stderr, "bench_relay: %s\n", error);
        current = nullptr;
        return false;
    }
    run->dueNs = nowNs();
    GSource* pace = g_source_new(&paceFuncs, sizeof(GSource));
    g_source_set_ready_time(pace, run->dueNs / 1000);
    g_source_attach(pace, nullptr);
    while (!run->done)
        g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(pace);
    g_source_unref(pace);
    guiRemoveSource(watch);
    current = nullptr;
    return true;
}

void printStage(const char* label, std::vector<double>* us) {
    if (us->empty())
        return;
    std::sort(us->begin(), us->end());
    printf("  %-20s %7zu %11.1f %11.1f\n", label, us->size(), percentile(*us, 0.5),
           percentile(*us, 0.95));
}

// The controller running M and S in this process, with S holding input.
class Relay {
  public:
    Relay(const std::string& masterName, const std::string& remoteName) {
        if (const char* error = start(masterName, remoteName))
            error_ = error;
        else
            ok_ = true;
    }

    ~Relay() {
        crossingDisable();
        Configuration* cfg = &cfg_;
        if (handlers_)
            controllerRemoveEventHandlers(cfg->servers);
        before_.reset();
        after_.reset();
        if (running_)
            controllerReleaseControl(cfg, 0);
        if (watching_)
            serversStopWatching(cfg->servers);
        if (runtimes_)
            screensFreeRuntime(cfg->screens);
        if (connected_)
            serversDisconnect(cfg->servers);
        configFree(cfg);
        *cfg = Configuration{};
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

  private:
    // Null, or why the controller does not run.
    const char* start(const std::string& masterName, const std::string& remoteName) {
        if (const char* error = configInit(&cfg_))
            return error;
        free(cfg_.masterDisplayName);
        cfg_.masterDisplayName = strdup(masterName.c_str());
        ServerConfig* master = nullptr;
        ServerConfig* remote = nullptr;
        ScreenConfig* masterScreen = nullptr;
        ScreenConfig* remoteScreen = nullptr;
        const char* error = serverCreate(masterName.c_str(), &cfg_.servers, &master);
        if (!error)
            error = serverCreate(remoteName.c_str(), &cfg_.servers, &remote);
        if (!error)
            error = screenCreate(0, master, &cfg_.screens, &masterScreen);
        if (!error)
            error = screenCreate(0, remote, &cfg_.screens, &remoteScreen);
        if (!error)
            error = screenLink(masterScreen, DIRECTION_EAST, remoteScreen);
        if (error)
            return error;
        master->inputMode = INPUT_MODE_ON_ENTER;
        master->inputReserve = 1;
        master->telepointerMode = TELEPOINTER_MODE_NEVER;
        remote->inputMode = INPUT_MODE_ON_ENTER;
        if ((error = serversConnect(cfg_.servers, cfg_.masterDisplayName)))
            return error;
        connected_ = true;
        // The servers run in this record, which the handlers act on.
        for (ServerConfig* server = cfg_.servers; server != nullptr; server = server->next)
            server->run.configuration = &cfg_;
        if ((error = screensCreateRuntime(cfg_.screens)))
            return error;
        runtimes_ = true;
        if ((error = serversStartWatching(cfg_.servers, master)))
            return error;
        watching_ = true;
        running_ = true;
        Configuration* cfg = &cfg_;
        cfg->masterScreen = masterScreen;
        if ((error = serverAddEventHandler(master, MotionNotify, onMasterMotionBefore, nullptr,
                                           &before_)))
            return error;
        if ((error = controllerAddEventHandlers(cfg->servers, cfg)))
            return error;
        handlers_ = true;
        if ((error = serverAddEventHandler(master, MotionNotify, onMasterMotionAfter, nullptr,
                                           &after_)))
            return error;
        controllerSetCurrentScreen(masterScreen, cfg);
        controllerPlacePointer(cfg);
        crossingEnable();
        unsigned width = 0, height = 0;
        screenSize(remoteScreen, &width, &height);
        if ((error = screenSwitch(masterScreen, 0, 0, remoteScreen, static_cast<int>(width / 2),
                                  static_cast<int>(height / 2), DIRECTION_ANY)))
            return error;
        if (cfg->currentScreen != remoteScreen || !serverHoldsInput(remote))
            return "S does not hold input after the switch";
        return nullptr;
    }

    Configuration cfg_{};
    // The bench's own motion handlers, before and after the program's.
    EventHandlerHandle before_;
    EventHandlerHandle after_;
    bool connected_ = false;
    bool runtimes_ = false;
    bool watching_ = false;
    bool running_ = false;
    bool handlers_ = false;
    bool ok_ = false;
    std::string error_;
};

void usage(FILE* stream) {
    fprintf(stream,
            "usage: bench_relay [N]\n"
            "  Starts two Xvfb servers M and S and measures N relative pointer motions (default\n"
            "  %d) at %d per second: injected on S with an observer there (the floor), then\n"
            "  injected on M and relayed to S by the controller's handlers in this process.\n",
            DEFAULT_COUNT, RATE_PER_SECOND);
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    int count =
        benchCountArgument(argc, argv, "bench_relay", DEFAULT_COUNT, MAX_COUNT, usage, &status);
    if (count < 0)
        return status;

    char program[] = "bench_relay";
    char* logArgv[] = {program, nullptr};
    logInit(1, logArgv, "bench", "bench");
    // No cookie is needed by these servers, and none of the user's is read.
    setenv("XAUTHORITY", "/dev/null", 1);

    announce("starting two Xvfb servers and the controller on them");
    ServerPair servers;
    if (!servers.ok("bench_relay"))
        return 1;
    const xharness::XvfbServer& masterServer = servers.master;
    const xharness::XvfbServer& remoteServer = servers.other;
    // The user's devices: XTEST clients of their own on M and on S.
    xharness::DisplayPtr onMaster = xharness::openDisplay(masterServer.displayName());
    xharness::DisplayPtr onRemote = xharness::openDisplay(remoteServer.displayName());
    ObserverWindow observer(remoteServer.displayName(), PointerMotionMask);
    if (!onMaster || !onRemote || !observer.ok()) {
        fprintf(stderr, "bench_relay: no clients on the servers\n");
        return 1;
    }

    Relay relay(masterServer.displayName(), remoteServer.displayName());
    if (!relay.ok()) {
        fprintf(stderr, "bench_relay: %s\n", relay.error().c_str());
        return 1;
    }

    printf("Relay latency: master %s, S %s (1024x768), %d relative motions per series at %d/s,\n"
           "in alternating rounds of %d after a warm-up round each; from just before the\n"
           "injecting call (flushed) to the observer's MotionNotify on S; lost after %lld ms.\n",
           masterServer.displayName().c_str(), remoteServer.displayName().c_str(), count,
           RATE_PER_SECOND, ROUND, LOST_AFTER_NS / 1000000);
    printSeriesHeader();
    Run run{};
    run.injectors[RELAY] = onMaster.get();
    run.injectors[FLOOR] = onRemote.get();
    run.observer = observer.display();
    run.count = count;
    if (!measure(&run))
        return 1;
    Series& relayed = run.series[RELAY];
    Series& floor = run.series[FLOOR];
    printSeriesRow("floor (S alone)", &floor);
    printSeriesRow("relay (M to S)", &relayed);
    printStage("to the handler", &relayed.toHandlerUs);
    printStage("in the handler", &relayed.inHandlerUs);
    printStage("to the observer", &relayed.afterHandlerUs);
    printf("motions at no position sent (the controller's wake of S's screen saver, a null warp\n"
           "at most once a second while it relays): %d\n",
           run.unexpected);
    if (!floor.us.empty() && !relayed.us.empty()) {
        double medianRatio = percentile(relayed.us, 0.5) / percentile(floor.us, 0.5);
        double p95Ratio = percentile(relayed.us, 0.95) / percentile(floor.us, 0.95);
        printf("relay / floor: median %.2f, p95 %.2f (goal: at most 3 each, nothing lost or "
               "reordered)\n",
               medianRatio, p95Ratio);
    }
    return 0;
}
