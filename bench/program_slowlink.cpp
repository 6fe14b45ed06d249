// The installed program between two Xvfb servers M and S (S east of M, input on entering), with S
// reached only through a proxy that delays each way by 50 ms and counts the round trips: the time
// from the program's start to its first possible crossing beside the least relay's start through
// the same proxy (and the program's own start with S direct); the first crossing once it settled
// and later ones; and with control on S a motion alone and a motion right after ten fast keys, to
// their events on S. Beside them the proxy's own round trip.
#include "benchutil.h"
#include "delayproxy.h"
#include "programbench.h"
#include "requestnames.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Measures an installed program that moves control between two Xvfb servers, where the second
// server S sits behind a DelayProxy adding 50 ms each way. main installs the build, starts both
// servers and the proxy, and checks with proxySelfCheck that the proxy counts what it should. It
// then runs starts, crossings and keysThenMotion in that order, sharing one Setting, and stops the
// run at the first step that fails. starts launches and ends its own programs and leaves M's
// pointer in the middle of the screen, while crossings and keysThenMotion both use the one
// long-lived program that main starts and settles after starts. Every time is nowNs up to an event
// read on S by the ObserverWindow, and every round-trip figure is the difference between proxy
// counts taken before and after a step.
constexpr int PROXY_DELAY_MS = 50;
constexpr int DEFAULT_STARTS = 5;
constexpr int DEFAULT_CROSSINGS = 20;
constexpr int DEFAULT_ROUNDS = 10;
constexpr int FAST_KEYS = 10;
// The longest wait, 30 s in nanoseconds, for a start, a crossing or a round's arrivals before that
// step counts as failed.
constexpr long long BOUND_NS = 30000000000LL;
// In timedStart, 10 ms between pushes of M's pointer against its east edge.
constexpr long long PUSH_INTERVAL_NS = 10000000LL;
// The goal of the start, measured from outside the project for the least event-driven peer.
constexpr double START_GOAL_MS = 2900.0;

// The printf arguments fill the %d fields in the order they appear in the text.
void usage(FILE* stream) {
    fprintf(
        stream,
        "usage: bench_slowlink [STARTS [CROSSINGS [ROUNDS]]]\n"
        "  Installs this build into a temporary prefix, starts two Xvfb servers M and S and\n"
        "  a proxy in front of S that delays each way by %d ms. STARTS times (default %d)\n"
        "  each in turn: the installed program with S east of M reached through the proxy,\n"
        "  the same with S direct, and the least relay through the proxy, each timed from its\n"
        "  start, with M's pointer pushed against the east edge, to the first event on S.\n"
        "  Then a program through the proxy, once settled: the first crossing and CROSSINGS\n"
        "  later ones (default %d); and with control on S, ROUNDS rounds (default %d) of a\n"
        "  motion alone and of a motion right after %d fast keys, to their events on S. Prints\n"
        "  the round trips to S of each (by request), beside the proxy's own round trip.\n",
        PROXY_DELAY_MS, DEFAULT_STARTS, DEFAULT_CROSSINGS, DEFAULT_ROUNDS, FAST_KEYS);
}

// The counts are matched to their caps by index: starts up to 100, crossings and rounds up to 1000
// each.
bool readArguments(int argc, char** argv, int* starts, int* crossings, int* rounds) {
    int* values[] = {starts, crossings, rounds};
    const int limits[] = {100, 1000, 1000};
    return readCountArguments(argc, argv, values, limits, 3);
}

// A client through the proxy makes what is counted known: round trips one after another, a batch
// answered at once, requests without replies; false with what differed printed.
bool proxySelfCheck(DelayProxy* proxy, double* roundTripMs) {
    xharness::DisplayPtr through = xharness::openDisplay(proxy->displayName());
    if (!through) {
        fprintf(stderr, "bench_slowlink: no client through the proxy %s\n",
                proxy->displayName().c_str());
        return false;
    }
    Display* d = through.get();
    // Finishes any connection-setup traffic before the snapshot below, so that only the requests
    // that follow are counted.
    XSync(d, False);
    const ProxyCounts before = proxy->counts();
    std::vector<double> syncs;
    for (int i = 0; i < 3; i++) {
        const long long start = nowNs();
        XSync(d, False); // one round trip each
        syncs.push_back(static_cast<double>(nowNs() - start) / 1e6);
    }
    char name0[] = "BENCH_PROXY_A", name1[] = "BENCH_PROXY_B", name2[] = "BENCH_PROXY_C",
         name3[] = "BENCH_PROXY_D";
    char* names[] = {name0, name1, name2, name3};
    Atom atoms[4];
    XInternAtoms(d, names, 4, False, atoms); // four requests, one round trip
    XInternAtom(d, "BENCH_PROXY_E", False);  // one each
    XInternAtom(d, "BENCH_PROXY_F", False);
    for (int i = 0; i < 5; i++)
        XNoOp(d); // no reply
    XSync(d, False);
    const ProxyCounts got = DelayProxy::since(proxy->counts(), before);
    std::sort(syncs.begin(), syncs.end());
    *roundTripMs = syncs[1];
    // Worked totals: requests are 3 syncs + 4 batched interns + 2 single interns + 5 no-ops + the
    // final sync = 15. Every request except XNoOp gets a reply, so replies are 10. Round trips are
    // 3 + 1 for the whole batch + 2 + 1 = 7.
    const long wantRequests = 3 + 4 + 2 + 5 + 1, wantReplies = 3 + 4 + 2 + 1,
               wantTrips = 3 + 1 + 2 + 1;
    // Any error also fails the check, even when all three totals match.
    if (got.requests == wantRequests && got.replies == wantReplies && got.errors == 0 &&
        got.roundTrips == wantTrips)
        return true;
    fprintf(stderr,
            "bench_slowlink: the proxy counted %ld requests, %ld replies, %ld errors, %ld round "
            "trips where %ld, %ld, 0, %ld went by\n",
            got.requests, got.replies, got.errors, got.roundTrips, wantRequests, wantReplies,
            wantTrips);
    return false;
}

// The counts through the proxy once a step settled: no traffic for 300 ms (at most 10 s).
ProxyCounts settledCounts(DelayProxy* proxy, const ProxyCounts& before) {
    // The counts are returned even when the 10 s pass without a quiet 300 ms, so the caller cannot
    // tell a timeout from a settled step.
    waitFor([&] { return nowNs() - proxy->lastTrafficNs() > 300000000LL; }, 10000);
    return DelayProxy::since(proxy->counts(), before);
}

// The program through the proxy is ready once it holds M and has talked to S, and S's traffic
// settled; false when that did not come within the bound.
bool programSettled(DelayProxy* proxy, Display* master, long long since) {
    // Both conditions must hold together: M is claimed, and the proxy has carried traffic after
    // since, the time taken before the program was constructed.
    if (!waitFor([&] { return claimed(master) && proxy->lastTrafficNs() > since; }, 120000))
        return false;
    // Called only for the wait. The counts are discarded.
    settledCounts(proxy, proxy->counts());
    return true;
}

// Takes the vector by value, so sorting never reorders the caller's data. Empty input gives 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return percentile(values, 0.5);
}

// For an even count this takes the lower middle: four values give index 1, the second smallest,
// and five give index 2.
long medianOf(std::vector<long> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

// What S shows of a round: its key events counted with the time of the last, and when its
// pointer came to x.
struct Arrivals {
    // Both KeyPress and KeyRelease events count, so each key pressed and released adds 2.
    int keys = 0;
    long long lastKeyNs = 0;
    // Stays 0 until a MotionNotify at x_root == x arrives. Only the first such motion is recorded.
    long long motionNs = 0;
};

// The observer read until done holds or boundNs passed since start; false then.
template <typename Done>
bool awaitArrivals(ObserverWindow* observer, int x, long long start, Arrivals* arrivals,
                   Done done) {
    Display* d = observer->display();
    const int fd = ConnectionNumber(d);
    // done is tested before anything is read, so a condition that already holds returns true at
    // once.
    while (!done()) {
        if (nowNs() - start > BOUND_NS)
            return false;
        pollfd p{fd, POLLIN, 0};
        // The 5 ms timeout wakes the loop even when S is silent, so the bound check above still
        // runs.
        poll(&p, 1, 5);
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == KeyPress || event.type == KeyRelease) {
                arrivals->keys++;
                arrivals->lastKeyNs = nowNs();
            } else if (event.type == MotionNotify && event.xmotion.x_root == x &&
                       arrivals->motionNs == 0) {
                arrivals->motionNs = nowNs();
            }
        }
    }
    return true;
}

// One start: the master's pointer pushed against its east edge every 10 ms from just before
// started() until S's first pointer event; ms from the start to it and the round trips to S
// before it.
struct StartFigure {
    double ms = -1;
    long trips = 0;
    std::map<std::string, long> byRequest;
};

// The figure counts only round trips before the arrival time, so traffic S receives afterwards
// does not inflate it.
template <typename Started>
StartFigure timedStart(Display* master, ObserverWindow* observer, DelayProxy* proxy,
                       Started started) {
    const int width = DisplayWidth(master, 0);
    // The pointer is placed at the east edge and synced before the drain below. Events caused by
    // this placement are therefore cleared, not taken as an arrival.
    XTestFakeMotionEvent(master, 0, width - 1, 300, 0);
    XSync(master, False);
    observer->drain();
    const ProxyCounts before = proxy->counts();
    const long long start = nowNs();
    // The clock starts before started() runs, so building the program or relay is part of the
    // measured time.
    started();
    Display* d = observer->display();
    const int fd = ConnectionNumber(d);
    long long arrived = 0;
    for (int i = 0; arrived == 0 && nowNs() - start < BOUND_NS; i++) {
        // The y value alternates between 300 and 301 from push to push, so each push moves the
        // pointer rather than repeating the same position.
        XTestFakeMotionEvent(master, 0, width - 1, 300 + (i % 2), 0);
        XFlush(master);
        const long long due = nowNs() + PUSH_INTERVAL_NS;
        while (arrived == 0 && nowNs() < due) {
            pollfd p{fd, POLLIN, 0};
            // Waits only for what is left of the 10 ms interval, at least 1 ms. For example, 4.6
            // ms remaining gives a 4 ms timeout, and 0.3 ms gives 1 ms.
            poll(&p, 1, static_cast<int>(std::max(1LL, (due - nowNs()) / 1000000)));
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                // Either kind of event counts as the first pointer event on S, whichever comes
                // first.
                if (event.type == MotionNotify || event.type == EnterNotify)
                    arrived = nowNs();
            }
        }
    }
    StartFigure figure;
    // On timeout the figure keeps ms = -1 and no trips, which callers test as ms < 0.
    if (arrived == 0)
        return figure;
    const ProxyCounts counts = DelayProxy::since(proxy->counts(), before);
    figure.ms = static_cast<double>(arrived - start) / 1e6;
    figure.trips = counts.roundTripsBefore(arrived);
    figure.byRequest = counts.byRequestBefore(arrived);
    return figure;
}

// Bundles what every step needs. All pointers borrow objects owned by main, which outlive the
// three steps.
struct Setting {
    std::string prefix;
    std::string dir;
    const ServerPair* servers;
    Display* master;
    Display* remote;
    ObserverWindow* observer;
    DelayProxy* proxy;
    const RequestNames* names;
};

// The program's start through the proxy and with S direct, and the least relay's through the
// proxy, starts times each in turn; false when one failed.
bool starts(const Setting& at, int count) {
    announce("starts: %d each of the program through the proxy, the program with S direct and "
             "the least relay through the proxy, to the first event on S",
             count);
    const std::string m = at.servers->master.displayName(), s = at.servers->other.displayName();
    // KINDS is the count of the three kinds and sizes the arrays below.
    enum { PROXIED, DIRECT, LEAST, KINDS };
    const char* const labels[KINDS] = {"program through the proxy", "program, S direct",
                                       "least relay through the proxy"};
    std::vector<StartFigure> figures[KINDS];
    // Each iteration runs all three kinds in order, so slow drift in the machine spreads evenly
    // over the kinds.
    for (int i = 0; i < count; i++) {
        for (int kind = 0; kind < KINDS; kind++) {
            StartFigure figure;
            const std::string logPath = at.dir + "/start.log";
            if (kind == LEAST) {
                // Wrapped in an optional so the relay is constructed inside the timed lambda. Its
                // scope ends with this branch, before the wait for released claims below.
                std::optional<LeastRelay> least;
                figure = timedStart(at.master, at.observer, at.proxy, [&] {
                    least.emplace(LEAST_RELAY_PATH, m, at.proxy->displayName(), true, false);
                });
                // Both must hold: the relay became ready, and an event reached S within the bound.
                if (!least->waitReady() || figure.ms < 0) {
                    fprintf(stderr, "bench_slowlink: the least relay did not relay\n");
                    return false;
                }
            } else {
                // PROXIED reaches S through the proxy's display, and DIRECT uses S's own display
                // name.
                const std::string remote = kind == PROXIED ? at.proxy->displayName() : s;
                std::optional<Program> program;
                figure = timedStart(at.master, at.observer, at.proxy, [&] {
                    program.emplace(at.prefix, m, programWords(remote, m), logPath);
                });
                // Besides the first event on S, the program must also claim S within 30000 before
                // the start counts.
                if (figure.ms < 0 || !waitFor([&] { return claimed(at.remote); }, 30000)) {
                    programFailed("bench_slowlink", logPath, "the program did not cross to S");
                    return false;
                }
                // Only waits until the proxy is quiet, so leftover traffic is not counted in the
                // next start. The counts are discarded.
                settledCounts(at.proxy, at.proxy->counts());
            }
            // Ended: nothing of it holds S or M when the next starts.
            if (!waitFor([&] { return !claimed(at.remote) && !claimed(at.master); }, 30000)) {
                fprintf(stderr, "bench_slowlink: a claim outlived its program\n");
                return false;
            }
            figures[kind].push_back(figure);
        }
    }
    // At rest in the middle, where the next program finds it.
    XTestFakeMotionEvent(at.master, 0, DisplayWidth(at.master, 0) / 2,
                         DisplayHeight(at.master, 0) / 2, 0);
    XSync(at.master, False);
    printf("start to the first possible crossing (%d starts each, M's pointer pushed against its "
           "east edge every 10 ms from the start to S's first event):\n",
           count);
    // Zero-initialized, so a kind without figures would print as 0.
    double medians[KINDS] = {};
    for (int kind = 0; kind < KINDS; kind++) {
        std::vector<double> ms;
        std::vector<long> trips;
        for (const StartFigure& figure : figures[kind]) {
            ms.push_back(figure.ms);
            trips.push_back(figure.trips);
        }
        medians[kind] = median(ms);
        // Sorted only to read the min and max. median took its own copy.
        std::sort(ms.begin(), ms.end());
        printf("  %-30s median %6.0f ms, min %6.0f ms, max %6.0f ms", labels[kind], medians[kind],
               ms.front(), ms.back());
        // DIRECT is skipped because its traffic bypasses the proxy, which has nothing of it to
        // count.
        if (kind != DIRECT)
            printf("; round trips to S before it: median %ld (the last start's by request: %s)",
                   medianOf(trips), at.names->list(figures[kind].back().byRequest).c_str());
        printf("\n");
    }
    // The ratio guards against dividing by zero with 1e-9. The slow link's share is the proxied
    // median minus the direct one. A proxied median of 1450 ms against the 2900 ms goal prints
    // 0.50.
    printf("  program / least relay through the proxy: %.2f; slow link's share of the program's "
           "start: %.0f ms; of the goal (%.1f s): %.2f\n",
           medians[PROXIED] / std::max(medians[LEAST], 1e-9), medians[PROXIED] - medians[DIRECT],
           START_GOAL_MS / 1000.0, medians[PROXIED] / START_GOAL_MS);
    fflush(stdout);
    return true;
}

// The first crossing of a settled program through the proxy and crossings later ones, each with
// its round trips to S; false when a crossing failed.
bool crossings(const Setting& at, int later) {
    announce("crossings through the proxy: the first and %d later", later);
    std::vector<double> laterMs;
    std::vector<long> laterTrips, laterAll, laterHomeTrips;
    double firstMs = 0;
    long firstTrips = 0, firstAll = 0, firstHomeTrips = 0;
    std::map<std::string, long> firstBefore, lastBefore;
    // Runs later + 1 crossings. Only i == 0 fills the first-crossing figures.
    for (int i = 0; i <= later; i++) {
        const ProxyCounts before = at.proxy->counts();
        long long arrived = 0;
        // The fourth argument cycles 200, 210, …, 390 over twenty crossings. The result is in
        // microseconds and is negative on failure.
        const double us = timedCrossing(at.master, at.remote, at.observer, 200 + 10 * (i % 20),
                                        BOUND_NS, &arrived);
        if (us < 0) {
            fprintf(stderr, "bench_slowlink: crossing %d did not reach S\n", i);
            return false;
        }
        // there covers everything up to settling. untilArrival keeps only the round trips before
        // the first event on S.
        const ProxyCounts there = settledCounts(at.proxy, before);
        const long untilArrival = there.roundTripsBefore(arrived);
        // A fresh snapshot, so the round trips on the way home are counted apart from the
        // crossing.
        const ProxyCounts beforeHome = at.proxy->counts();
        if (!crossHome(at.master, at.remote, 30000)) {
            fprintf(stderr, "bench_slowlink: crossing %d did not come home\n", i);
            return false;
        }
        const ProxyCounts home = settledCounts(at.proxy, beforeHome);
        if (i == 0) {
            firstMs = us / 1000.0;
            firstTrips = untilArrival;
            firstAll = there.roundTrips;
            firstHomeTrips = home.roundTrips;
            firstBefore = there.byRequestBefore(arrived);
        } else {
            laterMs.push_back(us / 1000.0);
            laterTrips.push_back(untilArrival);
            laterAll.push_back(there.roundTrips);
            laterHomeTrips.push_back(home.roundTrips);
            lastBefore = there.byRequestBefore(arrived);
        }
    }
    printf("crossings of a settled program through the proxy:\n");
    printf("  first crossing: %.0f ms, %ld round trips to S before its first event (%s), %ld "
           "until it settled, %ld on the way home\n",
           firstMs, firstTrips, at.names->list(firstBefore).c_str(), firstAll, firstHomeTrips);
    // With zero later crossings, only the first crossing is printed.
    if (!laterMs.empty()) {
        std::sort(laterMs.begin(), laterMs.end());
        printf("  later crossings (%zu): median %.0f ms, p95 %.0f ms, max %.0f ms; round trips "
               "to S, medians: %ld before its first event (the last's: %s), %ld until it "
               "settled, %ld on the way home\n",
               laterMs.size(), percentile(laterMs, 0.5), percentile(laterMs, 0.95), laterMs.back(),
               medianOf(laterTrips), at.names->list(lastBefore).c_str(), medianOf(laterAll),
               medianOf(laterHomeTrips));
        // Each figure is a ratio to its goal. A first crossing of 750 ms prints 0.50, and a median
        // of 2 round trips prints 0.67.
        printf("  of the goals (first 1.5 s, later 0.5 s, at most 3 round trips before the "
               "first event): %.2f, %.2f, %.2f\n",
               firstMs / 1500.0, percentile(laterMs, 0.5) / 500.0,
               static_cast<double>(medianOf(laterTrips)) / 3.0);
    }
    fflush(stdout);
    return true;
}

// With control on S: rounds of a motion alone and of a motion right after FAST_KEYS fast keys,
// each from the motion's injecting call to its event on S; false when one did not arrive.
bool keysThenMotion(const Setting& at, int rounds) {
    announce("keys then motion: %d rounds of a motion alone and a motion after %d fast keys",
             rounds, FAST_KEYS);
    Display* master = at.master;
    // Control must be on S before any round starts, so the program first crosses at 300.
    if (timedCrossing(master, at.remote, at.observer, 300, BOUND_NS) < 0) {
        fprintf(stderr, "bench_slowlink: control did not cross to S\n");
        return false;
    }
    settledCounts(at.proxy, at.proxy->counts());
    int startX = 0, startY = 0;
    // S's pointer position after the crossing, the base for the check that the 100-pixel move
    // arrived.
    pointerOf(at.remote, &startX, &startY);
    XTestFakeRelativeMotionEvent(master, 100, 0, 0); // inside S, off its edge
    XSync(master, False);
    // The waitFor's own default bound applies here.
    if (!waitFor([&] {
            int x = 0, y = 0;
            pointerOf(at.remote, &x, &y);
            return x == startX + 100;
        })) {
        fprintf(stderr, "bench_slowlink: the pointer did not go into S\n");
        return false;
    }
    settledCounts(at.proxy, at.proxy->counts());
    // The keycode is looked up on M, where the fake key events are injected.
    const KeyCode key = XKeysymToKeycode(master, XK_a);
    std::vector<double> aloneMs, afterKeysMs, keysMs;
    std::vector<long> aloneTrips, keysTrips;
    std::map<std::string, long> lastKeysBefore;
    for (int round = 0; round < rounds; round++) {
        for (const bool keys : {false, true}) {
            at.observer->drain();
            const ProxyCounts before = at.proxy->counts();
            int x = 0, y = 0;
            pointerOf(at.remote, &x, &y);
            // Within a round the two motions cancel. In an even round the motion alone goes +6 and
            // the motion after keys goes -6. In an odd round it is -6, then +6. The pointer
            // therefore stays near its place inside S.
            const int dx = (round % 2 == 0) == keys ? -6 : 6;
            // keysStart comes before the keys and start after them, so the motion's time excludes
            // injecting the keys, while keysMs includes it.
            const long long keysStart = nowNs();
            if (keys) {
                for (int i = 0; i < FAST_KEYS; i++) {
                    XTestFakeKeyEvent(master, key, True, 0);
                    XTestFakeKeyEvent(master, key, False, 0);
                }
            }
            const long long start = nowNs();
            XTestFakeRelativeMotionEvent(master, dx, 0, 0);
            // Nothing is flushed until after the motion, so the keys and the motion leave in one
            // batch.
            XFlush(master);
            Arrivals arrivals;
            // Ten keys, each pressed and released, must give 20 events on S before the round is
            // done.
            const int keyEvents = keys ? 2 * FAST_KEYS : 0;
            if (!awaitArrivals(at.observer, x + dx, start, &arrivals, [&] {
                    return arrivals.motionNs != 0 && arrivals.keys >= keyEvents;
                })) {
                fprintf(stderr,
                        "bench_slowlink: the motion (%s) or %d of %d key events did not reach "
                        "S\n",
                        arrivals.motionNs != 0 ? "arrived" : "not arrived",
                        keyEvents - arrivals.keys, keyEvents);
                return false;
            }
            // Measured from start, taken just before the motion was injected, to its arrival on S.
            const double ms = static_cast<double>(arrivals.motionNs - start) / 1e6;
            const ProxyCounts during = DelayProxy::since(at.proxy->counts(), before);
            const long trips = during.roundTripsBefore(arrivals.motionNs);
            if (keys) {
                afterKeysMs.push_back(ms);
                keysMs.push_back(static_cast<double>(arrivals.lastKeyNs - keysStart) / 1e6);
                keysTrips.push_back(trips);
                lastKeysBefore = during.byRequestBefore(arrivals.motionNs);
            } else {
                aloneMs.push_back(ms);
                aloneTrips.push_back(trips);
            }
            // Waits for quiet before the next motion. The counts are discarded.
            settledCounts(at.proxy, before);
        }
    }
    // Taken before the sorts below. median sorts its own copy either way.
    const double aloneMedian = median(aloneMs), afterMedian = median(afterKeysMs);
    std::sort(aloneMs.begin(), aloneMs.end());
    std::sort(afterKeysMs.begin(), afterKeysMs.end());
    printf("keys then motion with control on S through the proxy (%d rounds):\n", rounds);
    printf("  motion alone: median %.0f ms, max %.0f ms; round trips to S before its event: "
           "median %ld\n",
           aloneMedian, aloneMs.back(), medianOf(aloneTrips));
    printf("  motion after %d fast keys: median %.0f ms, max %.0f ms; the keys' last event on S "
           "after %.0f ms (median); round trips to S before the motion's event: median %ld (the "
           "last round's: %s)\n",
           FAST_KEYS, afterMedian, afterKeysMs.back(), median(keysMs), medianOf(keysTrips),
           at.names->list(lastKeysBefore).c_str());
    // The extra delay after keys as a share of one 50 ms one-way trip. Medians of 60 ms alone and
    // 90 ms after keys print 0.60.
    printf("  of the goal (within one more one-way delay, %d ms, than motion alone): %.2f\n",
           PROXY_DELAY_MS, (afterMedian - aloneMedian) / static_cast<double>(PROXY_DELAY_MS));
    fflush(stdout);
    // The step succeeds only if control also comes back to M.
    return crossHome(master, at.remote, 30000);
}

} // namespace

int main(int argc, char** argv) {
    int startCount = DEFAULT_STARTS, crossingCount = DEFAULT_CROSSINGS, rounds = DEFAULT_ROUNDS;
    // Help is recognized only as the single argument.
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        usage(stdout);
        return 0;
    }
    if (!readArguments(argc, argv, &startCount, &crossingCount, &rounds)) {
        usage(stderr);
        return 2;
    }
    // Points this process and its children at /dev/null as the X authority file, overwriting any
    // value already set.
    setenv("XAUTHORITY", "/dev/null", 1);

    announce("installing the build into a temporary prefix");
    const InstalledPrefix installed("bench_slowlink");
    if (!installed.ok())
        return 1;

    announce("starting two Xvfb servers and a proxy delaying each way by %d ms in front of S",
             PROXY_DELAY_MS);
    ServerPair servers;
    if (!servers.ok("bench_slowlink"))
        return 1;
    const std::string m = servers.master.displayName(), s = servers.other.displayName();
    xharness::DisplayPtr onMaster = xharness::openDisplay(m);
    xharness::DisplayPtr onRemote = xharness::openDisplay(s);
    // Selects exactly the event kinds that timedStart and awaitArrivals look for on S.
    ObserverWindow observer(s, PointerMotionMask | EnterWindowMask | KeyPressMask | KeyReleaseMask,
                            true);
    if (!onMaster || !onRemote || !observer.ok()) {
        fprintf(stderr, "bench_slowlink: no clients on the servers\n");
        return 1;
    }
    // The proxy fronts S's display number. All later traffic to S through the proxy is counted
    // here.
    DelayProxy proxy(servers.other.displayNumber(), PROXY_DELAY_MS);
    double roundTripMs = 0;
    if (!proxy.ok() || !proxySelfCheck(&proxy, &roundTripMs))
        return 1;
    // Built from a direct client on S and used to print the byRequest maps as names.
    const RequestNames names(onRemote.get());
    printf("The installed program: master %s, S %s (1024x768, S east of M) reached through the "
           "proxy %s, %d ms each way; one round trip through it: %.1f ms.\n",
           m.c_str(), s.c_str(), proxy.displayName().c_str(), PROXY_DELAY_MS, roundTripMs);
    fflush(stdout);

    const Setting at{installed.prefix(), installed.dir(), &servers, onMaster.get(),
                     onRemote.get(),     &observer,       &proxy,   &names};
    if (!starts(at, startCount))
        return 1;

    const std::string logPath = installed.dir() + "/program.log";
    // Taken before the program is constructed, so programSettled only accepts proxy traffic from
    // after this point.
    const long long since = nowNs();
    Program program(installed.prefix(), m, programWords(proxy.displayName(), m), logPath);
    // A pid of zero or less means the program did not start at all, and no settling is awaited.
    if (program.pid() <= 0 || !programSettled(&proxy, onMaster.get(), since))
        return programFailed("bench_slowlink", logPath, "the program did not start");
    if (!crossings(at, crossingCount))
        return programFailed("bench_slowlink", logPath, "a crossing through the proxy failed");
    if (!keysThenMotion(at, rounds))
        return programFailed("bench_slowlink", logPath, "a key or motion did not reach S");
    return 0;
}
