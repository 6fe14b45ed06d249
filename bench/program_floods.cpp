// The installed program between two Xvfb servers M and S (S east of M, input on entering) under a
// flood of pings from another client of M to the window that owns the program's claims there: the
// program's memory (RSS and its high-water mark from /proc) before and after, its CPU time, and
// the time from the flood's end to the first event on S of a crossing started then, beside the
// same crossing without a flood in the same run.
#include "benchutil.h"
#include "programbench.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

constexpr int DEFAULT_PINGS = 1000000;
constexpr int DEFAULT_ROUNDS = 3;
constexpr int REFERENCE_CROSSINGS = 10;

void usage(FILE* stream) {
    fprintf(stream,
            "usage: bench_floods [PINGS [ROUNDS]]\n"
            "  Installs this build into a temporary prefix, starts two Xvfb servers M and S and\n"
            "  runs the installed program with S east of M. In each of ROUNDS rounds (default %d)\n"
            "  another client of M sends PINGS pings (default %d) as fast as M takes them to the\n"
            "  window owning the program's claims, reading only what has come back meanwhile;\n"
            "  then the pointer goes to M's east edge. Prints the program's RSS and high-water\n"
            "  mark before, once the crossing reached S and a second later, its CPU time, and the\n"
            "  time from the flood's end to the first event on S, beside %d crossings without a\n"
            "  flood.\n",
            DEFAULT_ROUNDS, DEFAULT_PINGS, REFERENCE_CROSSINGS);
}

bool readArguments(int argc, char** argv, int* pings, int* rounds) {
    int* values[] = {pings, rounds};
    const int limits[] = {100000000, 100};
    return readCountArguments(argc, argv, values, limits, 2);
}

// The master's pointer to the middle and at rest there, then onto the east edge; the time from
// then to the first event on S, or -1.
double crossingMs(Display* master, ObserverWindow* observer, long long since) {
    const int width = DisplayWidth(master, 0);
    XTestFakeMotionEvent(master, 0, width - 1, 300, 0);
    XFlush(master);
    const int fd = ConnectionNumber(observer->display());
    while (nowNs() - since < 30LL * 1000000000) {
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
    if (!waitFor([&] { return !claimed(remote); }))
        return false;
    XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) / 2, 300, 0);
    XSync(master, False);
    usleep(150000); // three polls at rest in the middle
    return true;
}

// Sends count pings to window from a client of its own, as fast as the server takes them; what
// comes back is read only as far as it has arrived. Returns once the server has handled them all.
void flood(const std::string& display, Window window, int count) {
    xharness::DisplayPtr flooder = xharness::openDisplay(display);
    Display* d = flooder.get();
    Window reply = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly,
                                 CopyFromParent, 0, nullptr);
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = XA_POINT;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(reply);
    for (int i = 0; i < count; i++) {
        XSendEvent(d, window, False, 0, &ping);
        if (i % 4096 == 4095) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
            }
        }
    }
    XSync(d, True);
}

} // namespace

int main(int argc, char** argv) {
    int pings = DEFAULT_PINGS, rounds = DEFAULT_ROUNDS;
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        usage(stdout);
        return 0;
    }
    if (!readArguments(argc, argv, &pings, &rounds)) {
        usage(stderr);
        return 2;
    }
    setenv("XAUTHORITY", "/dev/null", 1);

    const InstalledPrefix installed("bench_floods");
    if (!installed.ok())
        return 1;
    const std::string dir = installed.dir(), prefix = installed.prefix();

    ServerPair servers;
    if (!servers.ok("bench_floods"))
        return 1;
    const std::string m = servers.master.displayName(), s = servers.other.displayName();
    xharness::DisplayPtr onMaster = xharness::openDisplay(m);
    xharness::DisplayPtr onRemote = xharness::openDisplay(s);
    ObserverWindow observer(s, PointerMotionMask | EnterWindowMask);
    if (!onMaster || !onRemote || !observer.ok()) {
        fprintf(stderr, "bench_floods: no clients on the servers\n");
        return 1;
    }
    const std::string logPath = dir + "/program.log";
    Program program(prefix, m,
                    {"gui", "off", "server", s, "control", "input", "mode", "onEnter", "screen",
                     "0", "eastOf", m + ".0"},
                    logPath);
    Display* master = onMaster.get();
    Display* remote = onRemote.get();
    auto fail = [&](const char* what) { return programFailed("bench_floods", logPath, what); };
    if (program.pid() <= 0 || !waitFor([&] { return claimed(master); }))
        return fail("the program did not start");
    const pid_t pid = program.pid();
    const Window owner = XGetSelectionOwner(master, XInternAtom(master, "_VARNOBEAM_IN", False));
    if (owner == None)
        return fail("no owner window on M");

    // The reference: crossings without a flood, the first one a warm-up.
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
    printf("The installed program: master %s, S %s (1024x768, S east of M); %d pings per round\n"
           "to its owner window on M from another client, as fast as M takes them.\n",
           m.c_str(), s.c_str(), pings);
    printf("crossing without a flood (%d): median %.1f ms, max %.1f ms\n", REFERENCE_CROSSINGS,
           percentile(reference, 0.5), reference.back());
    printf("%5s %10s %10s %10s %10s %10s %9s %9s %11s\n", "round", "rss0_kB", "hwm0_kB", "rss_kB",
           "rss1s_kB", "hwm_kB", "flood_ms", "cpu_ms", "crossing_ms");
    fflush(stdout);

    for (int round = 0; round < rounds; round++) {
        const long rss0 = statusKb(pid, "VmRSS"), hwm0 = statusKb(pid, "VmHWM");
        const long long cpu0 = cpuNs(pid);
        const long long start = nowNs();
        flood(m, owner, pings);
        const long long end = nowNs();
        observer.drain();
        const double ms = crossingMs(master, &observer, end);
        if (ms < 0)
            return fail("a crossing after the flood did not reach S");
        const long rss = statusKb(pid, "VmRSS");
        usleep(1000000);
        const long rss1 = statusKb(pid, "VmRSS"), hwm = statusKb(pid, "VmHWM");
        const long long cpu = cpuNs(pid) - cpu0;
        printf("%5d %10ld %10ld %10ld %10ld %10ld %9.0f %9.0f %11.1f\n", round + 1, rss0, hwm0, rss,
               rss1, hwm, static_cast<double>(end - start) / 1e6, static_cast<double>(cpu) / 1e6,
               ms);
        fflush(stdout);
        if (!comeHome(master, remote))
            return fail("control did not come home after a flood");
    }
    printf("goal: RSS within 10 MB of before, the crossing within 1 s of the flood's end\n");
    return 0;
}
