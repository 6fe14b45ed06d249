// The installed program between two Xvfb servers M and S (S east of M, input on entering): the
// relay latency from a relative motion injected on M to the MotionNotify an observer client of S
// receives, beside a least relay (a client of both servers that turns every motion on M into the
// same relative motion on S, and nothing else) and the floor of the same injection and observer on
// S alone; the CPU time per 1,000 relayed events of the program and of the least relay; the
// program's idle CPU and wake-ups beside a bare pointer poll; and the time from the master's
// pointer reaching the linked edge to the first event on S, by motion and by another client's
// warp.
#include "benchutil.h"
#include "programbench.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr int DEFAULT_COUNT = 2000;
constexpr int DEFAULT_IDLE_SECONDS = 60;
constexpr int DEFAULT_CROSSINGS = 20;
constexpr int IDLE_SLICE_SECONDS = 5;
constexpr int RATE_PER_SECOND = 200;
constexpr long long INTERVAL_NS = 1000000000LL / RATE_PER_SECOND;
// The series of this benchmark, in the order of their rounds: the program relays with control on
// S, the floor injects on S alone (control still on S), the least relay relays with control home.
enum Series { PROGRAM = 0, ON_S_ALONE = 1, LEAST = 2 };
constexpr const char* SERIES_LABELS[] = {"relay (program, M to S)", "floor (S alone)",
                                         "least relay (M to S)"};
constexpr int SERIES = 3;

struct Outstanding {
    long long startNs;
    int x;
    int y;
    Series kind;
    bool measured;
};

// Rounds of the three series in turn at the fixed rate, matched by position at the observer; the
// CPU time of the program over its rounds and of the least relay over its own.
struct Run {
    Display* injectors[SERIES];
    Display* master;
    Display* remote;
    Display* observer;
    pid_t program;
    LeastRelay* least;
    int count;
    LatencySeries series[SERIES];
    int sent[SERIES] = {0, 0, 0}; // events sent, warm-up included
    long long cpuNs[SERIES] = {0, 0, 0};
    // CPU per 1,000 events of each measured round, in ms: a round the machine disturbed moves
    // the median of the rounds less than the sum.
    std::vector<double> roundCpuMs[SERIES];
    int unexpected = 0;
    bool failed = false;
};

void drainArrivals(Run* run, std::deque<Outstanding>* waiting) {
    Display* display = run->observer;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MotionNotify)
            continue;
        const long long now = nowNs();
        size_t k = placeOf(*waiting, event.xmotion.x_root, event.xmotion.y_root);
        if (k == waiting->size()) {
            run->unexpected++;
            continue;
        }
        const Outstanding& entry = (*waiting)[k];
        if (entry.measured) {
            LatencySeries& series = run->series[entry.kind];
            series.us.push_back(static_cast<double>(now - entry.startNs) / 1000.0);
            if (k > 0)
                series.reordered++;
        }
        waiting->erase(waiting->begin() + static_cast<long>(k));
    }
}

void expire(Run* run, std::deque<Outstanding>* waiting, long long now) {
    while (!waiting->empty() && now - waiting->front().startNs > LOST_AFTER_NS) {
        if (waiting->front().measured)
            run->series[waiting->front().kind].lost++;
        waiting->pop_front();
    }
}

// Control to S (from the master's middle to its east edge), or home again (S's pointer past its
// west edge, then the master's pointer to its middle); false when the program did not follow.
bool controlOnS(Run* run, bool onS) {
    Display* master = run->master;
    Display* remote = run->remote;
    const int width = DisplayWidth(master, 0), height = DisplayHeight(master, 0);
    if (onS) {
        XTestFakeMotionEvent(master, 0, width - 1, height / 2, 0);
        XSync(master, False);
        if (!waitFor([&] { return claimed(remote); }))
            return false;
        usleep(50000);
        XTestFakeRelativeMotionEvent(master, 100, 0, 0); // inside S, off its edge
        XSync(master, False);
    } else {
        int x = 0, y = 0;
        pointerOf(remote, &x, &y);
        XTestFakeRelativeMotionEvent(master, -(x + 10), 0, 0);
        XSync(master, False);
        if (!waitFor([&] { return !claimed(remote); }))
            return false;
        XTestFakeMotionEvent(master, 0, width / 2, height / 2, 0);
        XSync(master, False);
    }
    usleep(100000);
    drainEvents(run->observer);
    return true;
}

// The rounds walk the square of benchutil.h from where S's pointer stands.
void measure(Run* run) {
    const int roundsPerSeries = 1 + (run->count + ROUND - 1) / ROUND;
    std::deque<Outstanding> waiting;
    int measuredSent[SERIES] = {0, 0, 0};
    const int fd = ConnectionNumber(run->observer);
    for (int round = 0; round < SERIES * roundsPerSeries && !run->failed; round++) {
        const auto kind = static_cast<Series>(round % SERIES);
        if (kind == LEAST && !controlOnS(run, false)) {
            run->failed = true;
            break;
        }
        if (kind == PROGRAM && round > 0 && !controlOnS(run, true)) {
            run->failed = true;
            break;
        }
        run->least->relay(kind == LEAST);
        if (round < SERIES)
            announce("series %s starts: rounds of %d motions, 1 warm-up and %d measured, "
                     "in turn with the others",
                     SERIES_LABELS[kind], ROUND, roundsPerSeries - 1);
        int x = 0, y = 0;
        XSync(run->observer, False);
        pointerOf(run->observer, &x, &y);
        const pid_t measuredPid = kind == PROGRAM ? run->program
                                  : kind == LEAST ? run->least->pid()
                                                  : -1;
        const long long cpuBefore = measuredPid > 0 ? cpuNs(measuredPid) : 0;
        long long due = nowNs();
        for (int step = 0; step < ROUND;) {
            long long now = nowNs();
            if (now >= due) {
                int dx = 0, dy = 0;
                stepOf(step, &dx, &dy);
                x += dx;
                y += dy;
                const bool measured = round >= SERIES && measuredSent[kind] < run->count;
                if (measured)
                    measuredSent[kind]++;
                waiting.push_back({nowNs(), x, y, kind, measured});
                XTestFakeRelativeMotionEvent(run->injectors[kind], dx, dy, 0);
                XFlush(run->injectors[kind]);
                run->sent[kind]++;
                step++;
                due += INTERVAL_NS;
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>((due - now) / 1000000));
            drainArrivals(run, &waiting);
            expire(run, &waiting, nowNs());
        }
        // The round's last events arrive before the next round starts.
        const long long end = nowNs() + LOST_AFTER_NS;
        while (!waiting.empty() && nowNs() < end) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 10);
            drainArrivals(run, &waiting);
        }
        expire(run, &waiting, end + LOST_AFTER_NS);
        if (measuredPid > 0) {
            const long long used = cpuNs(measuredPid) - cpuBefore;
            run->cpuNs[kind] += used;
            if (round >= SERIES)
                run->roundCpuMs[kind].push_back(static_cast<double>(used) / 1e6 * 1000.0 / ROUND);
        }
    }
    run->least->relay(false);
}

// Arguments: [N [IDLE_SECONDS [CROSSINGS]]].
bool readArguments(int argc, char** argv, int* count, int* idle, int* crossings) {
    int* values[] = {count, idle, crossings};
    const int limits[] = {1000000, 3600, 1000};
    return readCountArguments(argc, argv, values, limits, 3);
}

void usage(FILE* stream) {
    fprintf(stream,
            "usage: bench_program [N [IDLE_SECONDS [CROSSINGS]]]\n"
            "  Installs this build into a temporary prefix, starts two Xvfb servers M and S and\n"
            "  runs the installed program with S east of M. Measures N relative motions per\n"
            "  series (default %d) at %d/s relayed from M to S by the program, by a least relay\n"
            "  (a client that only turns M's motion into S's) and, as the floor, injected on S\n"
            "  alone; the CPU time per 1,000 relayed events of the program and the least relay;\n"
            "  the program's idle CPU and wake-ups over IDLE_SECONDS (default %d) with the\n"
            "  pointer at rest beside a bare 50 ms pointer poll; and CROSSINGS crossings (default\n"
            "  %d) from M's east edge to the first event on S, reached by motion and by another\n"
            "  client's warp.\n",
            DEFAULT_COUNT, RATE_PER_SECOND, DEFAULT_IDLE_SECONDS, DEFAULT_CROSSINGS);
}

} // namespace

int main(int argc, char** argv) {
    int count = DEFAULT_COUNT, idleSeconds = DEFAULT_IDLE_SECONDS, crossings = DEFAULT_CROSSINGS;
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        usage(stdout);
        return 0;
    }
    if (!readArguments(argc, argv, &count, &idleSeconds, &crossings)) {
        usage(stderr);
        return 2;
    }
    setenv("XAUTHORITY", "/dev/null", 1);

    announce("installing the build into a temporary prefix");
    const InstalledPrefix installed("bench_program");
    if (!installed.ok())
        return 1;
    const std::string dir = installed.dir(), prefix = installed.prefix();

    announce("starting two Xvfb servers and the installed program on them");
    ServerPair servers;
    if (!servers.ok("bench_program"))
        return 1;
    const std::string m = servers.master.displayName(), s = servers.other.displayName();
    xharness::DisplayPtr onMaster = xharness::openDisplay(m);
    xharness::DisplayPtr onRemote = xharness::openDisplay(s);
    ObserverWindow observer(s, PointerMotionMask | EnterWindowMask);
    if (!onMaster || !onRemote || !observer.ok()) {
        fprintf(stderr, "bench_program: no clients on the servers\n");
        return 1;
    }
    const std::string logPath = dir + "/program.log";
    std::optional<Program> program;
    program.emplace(prefix, m, programWords(s, m), logPath);
    Display* master = onMaster.get();
    auto fail = [&](const char* what) { return programFailed("bench_program", logPath, what); };
    if (program->pid() <= 0 || !waitFor([&] { return claimed(master); }))
        return fail("the program did not start");
    chooseSharedCpu();
    pinToSharedCpu(program->pid());

    // Control to S, its pointer a little inside the edge.
    XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) - 1, 300, 0);
    XSync(master, False);
    if (!waitFor([&] { return claimed(onRemote.get()); }))
        return fail("control did not cross to S");
    usleep(100000);
    XTestFakeRelativeMotionEvent(master, 100, 0, 0);
    XSync(master, False);
    usleep(100000);

    LeastRelay least(LEAST_RELAY_PATH, m, s);
    if (!least.ok()) {
        fprintf(stderr, "bench_program: the least relay did not start\n");
        return 1;
    }
    printf("The installed program: master %s, S %s (1024x768, S east of M), %d relative\n"
           "motions per series at %d/s in rounds of %d taken in turn (program relay, S alone,\n"
           "least relay) after a warm-up round each; from just before the injecting call\n"
           "(flushed) to the observer's MotionNotify on S; lost after %lld ms.\n",
           m.c_str(), s.c_str(), count, RATE_PER_SECOND, ROUND, LOST_AFTER_NS / 1000000);
    printSeriesHeader();
    observer.drain();
    Run run{};
    run.injectors[PROGRAM] = master;
    run.injectors[ON_S_ALONE] = onRemote.get();
    run.injectors[LEAST] = master;
    run.master = master;
    run.remote = onRemote.get();
    run.observer = observer.display();
    run.program = program->pid();
    run.least = &least;
    run.count = count;
    measure(&run);
    if (run.failed)
        return fail("control did not move between the rounds");
    LatencySeries& relayed = run.series[PROGRAM];
    LatencySeries& floor = run.series[ON_S_ALONE];
    LatencySeries& leastSeries = run.series[LEAST];
    printSeriesRow(SERIES_LABELS[ON_S_ALONE], &floor);
    printSeriesRow(SERIES_LABELS[LEAST], &leastSeries);
    printSeriesRow(SERIES_LABELS[PROGRAM], &relayed);
    printf("motions at no position sent (the program's wake of S's screen saver, a null warp at\n"
           "most once a second while it relays): %d\n",
           run.unexpected);
    auto perThousand = [&](Series kind) {
        return static_cast<double>(run.cpuNs[kind]) / 1e6 * 1000.0 / std::max(run.sent[kind], 1);
    };
    auto roundMedian = [&](Series kind) {
        std::vector<double>& rounds = run.roundCpuMs[kind];
        std::sort(rounds.begin(), rounds.end());
        return rounds.empty() ? 0.0 : percentile(rounds, 0.5);
    };
    const double programCpu = roundMedian(PROGRAM), leastCpu = roundMedian(LEAST);
    printf("CPU per 1,000 relayed events, median of %zu rounds: program %.2f ms, least relay "
           "%.2f ms\n",
           run.roundCpuMs[PROGRAM].size(), programCpu, leastCpu);
    printf("  over the whole run: program %.2f ms (%d events), least relay %.2f ms (%d events), "
           "ratio %.2f\n",
           perThousand(PROGRAM), run.sent[PROGRAM], perThousand(LEAST), run.sent[LEAST],
           perThousand(PROGRAM) / std::max(perThousand(LEAST), 1e-9));
    if (!relayed.us.empty() && !leastSeries.us.empty() && !floor.us.empty()) {
        printf("program / least relay: median %.2f, p95 %.2f, CPU %.2f (goals: 1.10, 1.15, 1.3, "
               "nothing lost or reordered)\n",
               percentile(relayed.us, 0.5) / percentile(leastSeries.us, 0.5),
               percentile(relayed.us, 0.95) / percentile(leastSeries.us, 0.95),
               programCpu / std::max(leastCpu, 1e-9));
        printf("least relay / floor: median %.2f, p95 %.2f (the two-hop cost of any relay)\n",
               percentile(leastSeries.us, 0.5) / percentile(floor.us, 0.5),
               percentile(leastSeries.us, 0.95) / percentile(floor.us, 0.95));
    }

    // Crossings: from the master's middle to its east edge, timed to the first event on S; then
    // back across S's west edge. Control is home after the last round.
    announce("crossings: %d from M's middle to its east edge and back", crossings);
    std::vector<double> crossingUs;
    for (int i = 0; i < crossings; i++) {
        const double us = timedCrossing(master, onRemote.get(), &observer, 200 + 10 * (i % 20),
                                        2 * LOST_AFTER_NS);
        if (us < 0)
            return fail("a crossing did not reach S");
        crossingUs.push_back(us);
        if (!crossHome(master, onRemote.get(), 20000))
            return fail("control did not come back to M");
    }
    std::sort(crossingUs.begin(), crossingUs.end());
    const double crossingMedianMs = percentile(crossingUs, 0.5) / 1000.0;
    const double crossingP95Ms = percentile(crossingUs, 0.95) / 1000.0;
    printf("crossing, edge reached to the first event on S (%d crossings): median %.1f ms, p95 "
           "%.1f ms, max %.1f ms; of the goals (median 5 ms, p95 10 ms): %.2f, %.2f\n",
           crossings, crossingMedianMs, crossingP95Ms, crossingUs.back() / 1000.0,
           crossingMedianMs / 5.0, crossingP95Ms / 10.0);
    fflush(stdout);

    // The same crossings reached by another client's warp, which moves no device, beside the
    // motion's: a warp that does not cross within the bound is counted, and the next one starts
    // from M's middle again.
    announce("crossings by another client's warp: %d from M's middle to its east edge and back",
             crossings);
    constexpr long long WARP_BOUND_NS = 1000000000LL;
    std::vector<double> warpUs;
    for (int i = 0; i < crossings; i++) {
        const double us = timedCrossing(master, onRemote.get(), &observer, 200 + 10 * (i % 20),
                                        WARP_BOUND_NS, nullptr, Reach::WARP);
        if (us < 0)
            continue;
        warpUs.push_back(us);
        if (!crossHome(master, onRemote.get(), 20000))
            return fail("control did not come back to M");
    }
    std::sort(warpUs.begin(), warpUs.end());
    if (warpUs.empty()) {
        printf("crossing by a warp: none of %d within %lld ms\n", crossings,
               WARP_BOUND_NS / 1000000);
    } else {
        const double warpMedianMs = percentile(warpUs, 0.5) / 1000.0;
        const double warpP95Ms = percentile(warpUs, 0.95) / 1000.0;
        printf("crossing by a warp, warped to the first event on S (%zu of %d crossed within %lld "
               "ms): median %.1f ms, p95 %.1f ms, max %.1f ms; / the motion's: %.2f, %.2f; of the "
               "goal (within 50 ms): %.2f\n",
               warpUs.size(), crossings, WARP_BOUND_NS / 1000000, warpMedianMs, warpP95Ms,
               warpUs.back() / 1000.0, warpMedianMs / crossingMedianMs, warpP95Ms / crossingP95Ms,
               warpUs.back() / 1000.0 / 50.0);
    }
    fflush(stdout);

    announce("idle: %d s with control home and the pointer at rest, beside two floors",
             idleSeconds);
    // Idle: control at home, the pointer at rest in the master's middle.
    XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) / 2, DisplayHeight(master, 0) / 2, 0);
    XSync(master, False);
    usleep(200000);
    // Beside it, the floors: a bare client asking the master for its pointer at the same 50 ms,
    // and the same client waiting in a GLib main loop as the program does.
    const char* const floorNames[] = {"a bare client querying the pointer every 50 ms",
                                      "the same client in a GLib main loop"};
    constexpr int FLOORS = 2;
    pid_t floors[FLOORS] = {-1, -1};
    for (int i = 0; i < FLOORS; i++) {
        const char* path = BARE_POLL_PATH;
        char loop[] = "loop";
        char* pollArgv[] = {const_cast<char*>(path), const_cast<char*>(m.c_str()),
                            i == 1 ? loop : nullptr, nullptr};
        if (posix_spawn(&floors[i], path, nullptr, nullptr, pollArgv, environ) != 0)
            floors[i] = -1;
        else
            pinToSharedCpu(floors[i]);
    }
    usleep(200000);
    // Slices of at most 5 s, all measured over the same slice: the median of their ratios.
    const long long idleStart = nowNs();
    const long long cpuStart = cpuNs(program->pid());
    const long long wakeUpsStart = wakeUps(program->pid());
    long long floorStart[FLOORS], floorWakeUpsStart[FLOORS];
    for (int i = 0; i < FLOORS; i++) {
        floorStart[i] = floors[i] > 0 ? cpuNs(floors[i]) : 0;
        floorWakeUpsStart[i] = floors[i] > 0 ? wakeUps(floors[i]) : 0;
    }
    std::vector<double> sliceRatios[FLOORS];
    for (int left = idleSeconds; left > 0; left -= IDLE_SLICE_SECONDS) {
        const long long programBefore = cpuNs(program->pid());
        long long floorBefore[FLOORS];
        for (int i = 0; i < FLOORS; i++)
            floorBefore[i] = floors[i] > 0 ? cpuNs(floors[i]) : 0;
        sleep(static_cast<unsigned>(std::min(left, IDLE_SLICE_SECONDS)));
        const long long programUsed = cpuNs(program->pid()) - programBefore;
        for (int i = 0; i < FLOORS; i++) {
            const long long used = floors[i] > 0 ? cpuNs(floors[i]) - floorBefore[i] : 0;
            if (used > 0)
                sliceRatios[i].push_back(static_cast<double>(programUsed) /
                                         static_cast<double>(used));
        }
    }
    const long long idleCpu = cpuNs(program->pid()) - cpuStart;
    const long long idleWakeUps = wakeUps(program->pid()) - wakeUpsStart;
    long long floorCpu[FLOORS], floorWakeUps[FLOORS];
    for (int i = 0; i < FLOORS; i++) {
        floorCpu[i] = floors[i] > 0 ? cpuNs(floors[i]) - floorStart[i] : 0;
        floorWakeUps[i] = floors[i] > 0 ? wakeUps(floors[i]) - floorWakeUpsStart[i] : 0;
    }
    const double idleNs = static_cast<double>(nowNs() - idleStart);
    for (pid_t floor : floors) {
        if (floor > 0) {
            kill(floor, SIGKILL);
            waitpid(floor, nullptr, 0);
        }
    }
    const double idleSecondsRun = idleNs / 1e9;
    printf("idle over %d s with the pointer at rest: CPU %.3f%% (%.1f ms; one master screen), "
           "%.1f wake-ups/s (%lld voluntary context switches)\n",
           idleSeconds, 100.0 * static_cast<double>(idleCpu) / idleNs,
           static_cast<double>(idleCpu) / 1e6, static_cast<double>(idleWakeUps) / idleSecondsRun,
           idleWakeUps);
    for (int i = 0; i < FLOORS; i++) {
        std::sort(sliceRatios[i].begin(), sliceRatios[i].end());
        printf("  floor, %s: %.3f%% (%.1f ms), %.1f wake-ups/s; program / floor CPU: median of "
               "%zu slices of %d s %.2f, whole %.2f\n",
               floorNames[i], 100.0 * static_cast<double>(floorCpu[i]) / idleNs,
               static_cast<double>(floorCpu[i]) / 1e6,
               static_cast<double>(floorWakeUps[i]) / idleSecondsRun, sliceRatios[i].size(),
               IDLE_SLICE_SECONDS, sliceRatios[i].empty() ? 0.0 : percentile(sliceRatios[i], 0.5),
               static_cast<double>(idleCpu) / std::max(static_cast<double>(floorCpu[i]), 1.0));
    }
    printf("  of the goals (1 wake-up/s, 0.2 x the bare poll's CPU): %.2f, %.2f\n",
           static_cast<double>(idleWakeUps) / idleSecondsRun,
           static_cast<double>(idleCpu) / std::max(static_cast<double>(floorCpu[0]), 1.0) / 0.2);
    fflush(stdout);
    return 0;
}
