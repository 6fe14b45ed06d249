// The installed program between two Xvfb servers M and S (S east of M, input on entering) under
// floods from another client of M: pings and selection requests to the window that owns the
// program's claims there (from a requestor that is gone), property events sent to M's root in the
// form of the lock's announcements, and changes of a property of M's root. Per flood: the
// program's memory (RSS and its high-water mark from /proc) before and after, its CPU time, the
// lines it logged, and the time from the flood's end to the first event on S of a crossing
// started then, beside the same crossing without a flood in the same run; beside it the least
// program that reads the same events (bench_flood_reader), and, when asked, the program of another
// installation (the build before a change) under the same floods in the same run.
#include "benchutil.h"
#include "floodreader.h"
#include "programbench.h"

#include "support/flooder.h"

#include <poll.h>
#include <spawn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

using testsupport::Flood;

constexpr long DEFAULT_EVENTS = 1000000;
constexpr int DEFAULT_ROUNDS = 3;
constexpr int REFERENCE_CROSSINGS = 10;
constexpr Flood FLOODS[] = {Flood::PINGS, Flood::SELECTION_REQUESTS, Flood::ANNOUNCEMENTS,
                            Flood::ROOT_PROPERTIES};
// The goals, for the program after a flood.
constexpr long GOAL_GROWTH_KB = 16 * 1024;
constexpr long GOAL_KEPT_KB = 2 * 1024;
constexpr double GOAL_LATE_MS = 1000;
constexpr long GOAL_LINES = 100;
// The program before a change may take its time.
constexpr long long CROSSING_BOUND_NS = 180LL * 1000000000;

void usage(FILE* stream) {
    fprintf(
        stream,
        "usage: bench_floods [--before PREFIX] [EVENTS [ROUNDS]]\n"
        "  Installs this build into a temporary prefix, starts two Xvfb servers M and S and\n"
        "  runs the installed program with S east of M. For each flood, in each of ROUNDS\n"
        "  rounds (default %d), another client of M makes M send EVENTS events (default %ld)\n"
        "  as fast as M takes its requests, reading only what has come back meanwhile:\n"
        "  pings and selection requests to the window owning the program's claims, property\n"
        "  events sent to M's root in the form of the lock's announcements, changes of a\n"
        "  property of M's root; then the pointer goes to M's east edge. Prints the program's\n"
        "  RSS and high-water mark before, once the crossing reached S and a second later,\n"
        "  its CPU time, the lines it logged and the time from the flood's end to the first\n"
        "  event on S, beside %d crossings without a flood. The same floods go to the least\n"
        "  program that reads the same events (bench_flood_reader, a new one per flood; its time\n"
        "  is that of a message echoed after the flood) and, with --before, to the program\n"
        "  installed in PREFIX.\n",
        DEFAULT_ROUNDS, DEFAULT_EVENTS, REFERENCE_CROSSINGS);
}

bool readArguments(int argc, char** argv, std::string* before, long* events, int* rounds) {
    int at = 1;
    if (at + 1 < argc && strcmp(argv[at], "--before") == 0) {
        *before = argv[at + 1];
        at += 2;
    }
    if (argc - at > 2)
        return false;
    const long limits[] = {100000000, 100};
    long values[] = {*events, *rounds};
    for (int i = 0; at < argc; i++, at++) {
        char* end = nullptr;
        const long value = strtol(argv[at], &end, 10);
        if (end == argv[at] || *end || value < 1 || value > limits[i])
            return false;
        values[i] = value;
    }
    *events = values[0];
    *rounds = static_cast<int>(values[1]);
    return true;
}

// The first event on S's observer from since on, once the master's pointer went onto the east
// edge; the time from since, or -1.
double crossingMs(Display* master, ObserverWindow* observer, long long since) {
    const int width = DisplayWidth(master, 0);
    XTestFakeMotionEvent(master, 0, width - 1, 300, 0);
    XFlush(master);
    const int fd = ConnectionNumber(observer->display());
    while (nowNs() - since < CROSSING_BOUND_NS) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 10);
        while (XPending(observer->display()) > 0) {
            XEvent event;
            XNextEvent(observer->display(), &event);
            if (event.type == MotionNotify || event.type == EnterNotify)
                return static_cast<double>(nowNs() - since) / 1e6;
        }
    }
    return -1;
}

// Control home again: S's pointer past its west edge, then the master's pointer to its middle.
bool comeHome(Display* master, Display* remote) {
    if (!waitFor([&] { return claimed(remote); }))
        return false;
    usleep(50000);
    int x = 0, y = 0;
    pointerOf(remote, &x, &y);
    XTestFakeRelativeMotionEvent(master, -(x + 10), 0, 0);
    XSync(master, False);
    if (!waitFor([&] { return !claimed(remote); }, 60000))
        return false;
    XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) / 2, 300, 0);
    XSync(master, False);
    usleep(150000); // three polls at rest in the middle
    return true;
}

// The reader's end message to window from a client of its own; the time from since to its echo,
// or -1.
double echoMs(const std::string& display, Window window, long long since) {
    xharness::DisplayPtr pinger = xharness::openDisplay(display);
    Display* d = pinger.get();
    const Window reply = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly,
                                       CopyFromParent, 0, nullptr);
    XEvent end{};
    end.xclient.type = ClientMessage;
    end.xclient.window = window;
    end.xclient.message_type = XInternAtom(d, READER_END_TYPE, False);
    end.xclient.format = 32;
    end.xclient.data.l[0] = static_cast<long>(reply);
    XSendEvent(d, window, False, 0, &end);
    XFlush(d);
    while (nowNs() - since < CROSSING_BOUND_NS) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 10);
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == ClientMessage && event.xclient.window == reply)
                return static_cast<double>(nowNs() - since) / 1e6;
        }
    }
    return -1;
}

long lineCount(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<long>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

// One flood's figures for one subject.
struct Figures {
    long rss0 = 0, hwm0 = 0, rss = 0, rss1 = 0, hwm = 0;
    double floodMs = 0, cpuMs = 0, lateMs = 0;
    long lines = -1; // none for the reference
};

void printHeader() {
    printf("%-22s %-10s %9s %9s %9s %9s %9s %9s %8s %9s %9s %9s\n", "flood", "subject", "rss0_kB",
           "hwm0_kB", "rss_kB", "rss1s_kB", "hwm_kB", "+peak_kB", "flood_ms", "cpu_ms", "late_ms",
           "lines");
}

void printRow(Flood flood, const char* subject, const Figures& f) {
    const long peak = std::max(f.rss - f.rss0, f.hwm - f.hwm0);
    char lines[24] = "-";
    if (f.lines >= 0)
        snprintf(lines, sizeof lines, "%ld", f.lines);
    printf("%-22s %-10s %9ld %9ld %9ld %9ld %9ld %9ld %8.0f %9.0f %9.1f %9s\n",
           testsupport::floodName(flood), subject, f.rss0, f.hwm0, f.rss, f.rss1, f.hwm, peak,
           f.floodMs, f.cpuMs, f.lateMs, lines);
    fflush(stdout);
}

// One flood of events to window, another client of display sending it, with the figures of the
// subject pid; late gives the time from the flood's end to the subject's answer after it (-1, and
// nothing more measured, when none came).
template <typename Late>
Figures underFlood(pid_t pid, const std::string& display, Flood flood, Window window, long events,
                   Late late) {
    Figures f;
    f.rss0 = statusKb(pid, "VmRSS");
    f.hwm0 = statusKb(pid, "VmHWM");
    const long long cpu0 = cpuNs(pid);
    testsupport::Flooder flooder(display);
    if (!flooder.ok()) {
        f.lateMs = -1;
        return f;
    }
    const long long start = nowNs();
    flooder.send(flood, window, events);
    const long long end = nowNs();
    f.lateMs = late(end);
    if (f.lateMs < 0)
        return f;
    f.rss = statusKb(pid, "VmRSS");
    usleep(1000000);
    f.rss1 = statusKb(pid, "VmRSS");
    f.hwm = statusKb(pid, "VmHWM");
    f.cpuMs = static_cast<double>(cpuNs(pid) - cpu0) / 1e6;
    f.floodMs = static_cast<double>(end - start) / 1e6;
    return f;
}

// Every flood sent count events each: rows of the program's figures by flood, for the goals.
using Results = std::vector<std::pair<Flood, Figures>>;

// The installed program of prefix under every flood; false, having said why, when it fails.
bool runProgram(const char* subject, const std::string& prefix, const std::string& dir,
                ServerPair& servers, long events, int rounds, Results* results) {
    const std::string m = servers.master.displayName(), s = servers.other.displayName();
    xharness::DisplayPtr onMaster = xharness::openDisplay(m);
    xharness::DisplayPtr onRemote = xharness::openDisplay(s);
    ObserverWindow observer(s, PointerMotionMask | EnterWindowMask);
    if (!onMaster || !onRemote || !observer.ok()) {
        fprintf(stderr, "bench_floods: no clients on the servers\n");
        return false;
    }
    const std::string logPath = dir + "/" + subject + ".log";
    Display* master = onMaster.get();
    Display* remote = onRemote.get();
    announce("%s: the program of %s", subject, prefix.c_str());
    Program program(prefix, m,
                    {"gui", "off", "server", s, "control", "input", "mode", "onEnter", "screen",
                     "0", "eastOf", m + ".0"},
                    logPath);
    auto fail = [&](const char* what) {
        programFailed("bench_floods", logPath, what);
        return false;
    };
    if (program.pid() <= 0 || !waitFor([&] { return claimed(master); }))
        return fail("the program did not start");
    const pid_t pid = program.pid();
    const Window owner = XGetSelectionOwner(master, XInternAtom(master, "_VARNOBEAM_IN", False));
    if (owner == None)
        return fail("no owner window on M");

    // Crossings without a flood, the first one a warm-up.
    XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) / 2, 300, 0);
    XSync(master, False);
    usleep(150000);
    std::vector<double> reference;
    for (int i = 0; i <= REFERENCE_CROSSINGS; i++) {
        observer.drain();
        const double ms = crossingMs(master, &observer, nowNs());
        if (ms < 0)
            return fail("a crossing did not reach S");
        if (i > 0)
            reference.push_back(ms);
        if (!comeHome(master, remote))
            return fail("control did not come home");
    }
    std::sort(reference.begin(), reference.end());
    printf("%s: crossing without a flood (%d): median %.1f ms, max %.1f ms\n", subject,
           REFERENCE_CROSSINGS, percentile(reference, 0.5), reference.back());
    printHeader();

    for (Flood flood : FLOODS) {
        for (int round = 0; round < rounds; round++) {
            announce("%s: %ld %s", subject, events, testsupport::floodName(flood));
            const long lines0 = lineCount(logPath);
            Figures f = underFlood(pid, m, flood, owner, events, [&](long long end) {
                observer.drain();
                return crossingMs(master, &observer, end);
            });
            if (f.lateMs < 0)
                return fail("a crossing after the flood did not reach S");
            f.lines = lineCount(logPath) - lines0;
            printRow(flood, subject, f);
            if (results != nullptr)
                results->push_back({flood, f});
            if (!comeHome(master, remote))
                return fail("control did not come home after a flood");
        }
    }
    return true;
}

// A reader of display started: its pid and the window it reads at, or a pid of -1.
std::pair<pid_t, Window> startReader(const std::string& display) {
    int out[2];
    if (pipe(out) != 0)
        return {-1, None};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* path = FLOOD_READER_PATH;
    char* argv[] = {const_cast<char*>(path), const_cast<char*>(display.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path, &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char text[32] = {};
    const ssize_t got = pid > 0 ? read(out[0], text, sizeof text - 1) : -1;
    close(out[0]);
    const Window window = got > 0 ? static_cast<Window>(strtoul(text, nullptr, 10)) : None;
    if (pid > 0 && window == None) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    return {pid, window};
}

// The least program that reads the same events under every flood, a new one for each.
bool runReference(ServerPair& servers, long events, int rounds) {
    const std::string m = servers.master.displayName();
    announce("reference: bench_flood_reader");
    printHeader();
    for (Flood flood : FLOODS) {
        for (int round = 0; round < rounds; round++) {
            announce("reference: %ld %s", events, testsupport::floodName(flood));
            const auto [pid, window] = startReader(m);
            if (pid <= 0) {
                fprintf(stderr, "bench_floods: the reference did not start\n");
                return false;
            }
            const Figures f = underFlood(pid, m, flood, window, events,
                                         [&](long long end) { return echoMs(m, window, end); });
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            if (f.lateMs < 0) {
                fprintf(stderr, "bench_floods: the reference did not echo after the flood\n");
                return false;
            }
            printRow(flood, "reference", f);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    long events = DEFAULT_EVENTS;
    int rounds = DEFAULT_ROUNDS;
    std::string before;
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        usage(stdout);
        return 0;
    }
    if (!readArguments(argc, argv, &before, &events, &rounds)) {
        usage(stderr);
        return 2;
    }
    setenv("XAUTHORITY", "/dev/null", 1);

    const InstalledPrefix installed("bench_floods");
    if (!installed.ok())
        return 1;
    ServerPair servers;
    if (!servers.ok("bench_floods"))
        return 1;
    printf("The installed program: master %s, S %s (1024x768, S east of M); %ld events per flood\n"
           "from another client of M, as fast as M takes its requests.\n",
           servers.master.displayName().c_str(), servers.other.displayName().c_str(), events);
    fflush(stdout);

    if (!runReference(servers, events, rounds))
        return 1;
    Results after;
    if (!runProgram("program", installed.prefix(), installed.dir(), servers, events, rounds,
                    &after))
        return 1;
    if (!before.empty() &&
        !runProgram("before", before, installed.dir(), servers, events, rounds, nullptr))
        return 1;

    printf("goals of the program: +%ld MB at most at the peak, %ld MB at most kept a second\n"
           "later, the crossing at most %.0f ms after the flood's end, at most %ld lines logged;\n"
           "the median of %d rounds over the goal (the largest in brackets)\n",
           GOAL_GROWTH_KB / 1024, GOAL_KEPT_KB / 1024, GOAL_LATE_MS, GOAL_LINES, rounds);
    printf("%-22s %18s %18s %18s %18s\n", "flood", "peak/goal", "kept/goal", "late/goal",
           "lines/goal");
    for (Flood flood : FLOODS) {
        std::vector<double> ratios[4];
        for (const auto& [of, f] : after) {
            if (of != flood)
                continue;
            ratios[0].push_back(static_cast<double>(std::max(f.rss - f.rss0, f.hwm - f.hwm0)) /
                                GOAL_GROWTH_KB);
            ratios[1].push_back(static_cast<double>(std::max(0L, f.rss1 - f.rss0)) / GOAL_KEPT_KB);
            ratios[2].push_back(f.lateMs / GOAL_LATE_MS);
            ratios[3].push_back(static_cast<double>(f.lines) / GOAL_LINES);
        }
        printf("%-22s", testsupport::floodName(flood));
        for (std::vector<double>& series : ratios) {
            std::sort(series.begin(), series.end());
            printf(" %10.2f (%5.2f)", percentile(series, 0.5), series.back());
        }
        printf("\n");
    }
    return 0;
}
