// The installed program ended at a random moment of crossings between two Xvfb servers M and S,
// S reached through a proxy that delays each way: by a stop signal, by M's or S's server killed,
// by the link to S cut, by a stop signal while S is stopped (its replies never come), or by a stop
// signal while a crossing waits on S's lock, which another client keeps. Each run
// counts whether the program ended within 1 s of the fault with its EXITED line, and whether the
// servers still standing were left with nothing of it; beside it the least program that ends at
// a stop or a lost server (bench_least_stop), hit by the same fault at the same moment.
#include "benchutil.h"
#include "delayproxy.h"
#include "programbench.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

constexpr int DEFAULT_RUNS = 100;
constexpr int PROXY_DELAY_MS = 20;
constexpr long long ENDED_GOAL_NS = 1000000000LL;
// A process not ended by then is killed and counted as not ended.
constexpr long long EXIT_BOUND_NS = 10000000000LL;
// The fault comes at a random moment this long after the crossings begin.
constexpr int FAULT_WINDOW_MS = 1500;
// With S stopped, the stop signal comes at a random moment this long after the stop.
constexpr int STALL_WINDOW_MS = 500;

enum Fault {
    SIGNAL,
    MASTER_KILLED,
    TARGET_KILLED,
    LINK_CUT,
    SIGNAL_WHILE_STALLED,
    SIGNAL_DURING_LOCK_WAIT,
    FAULTS
};
const char* const FAULT_NAMES[FAULTS] = {
    "a stop signal",
    "M's server killed",
    "S's server killed",
    "the link to S cut",
    "a stop signal while S is stopped (timed from the signal)",
    "a stop signal while a crossing waits on S's lock, kept by another client"};

void usage(FILE* stream) {
    fprintf(stream,
            "usage: bench_stops [RUNS]\n"
            "  Installs this build into a temporary prefix and runs the installed program RUNS\n"
            "  times (default %d), each time with two new Xvfb servers M and S, S east of M and\n"
            "  reached through a proxy that delays each way by %d ms. Crosses to S and back with\n"
            "  no pause and, at a random moment within %d ms, in turn: sends SIGTERM, kills M's\n"
            "  server, kills S's server, cuts the link to S, stops S and sends SIGTERM within\n"
            "  %d ms, or has another client keep S's lock, crosses, and sends SIGTERM within\n"
            "  %d ms of the first ping the program sends that client. Prints per fault how many\n"
            "  runs ended within 1 s with an EXITED line (goal: all) and left nothing on the\n"
            "  servers still standing, and the time to the end (median, p95, max) beside the\n"
            "  least program that ends at a stop or a lost server, hit by the same fault; for\n"
            "  the lock, the latest ping after the signal (goal: none later than 100 ms).\n",
            DEFAULT_RUNS, PROXY_DELAY_MS, FAULT_WINDOW_MS, STALL_WINDOW_MS, STALL_WINDOW_MS);
}

// The least program, connected to the displays; ok() once it said it is.
class LeastStop {
  public:
    LeastStop(const std::string& master, const std::string& other) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        const char* path = LEAST_STOP_PATH;
        char* argv[] = {const_cast<char*>(path), const_cast<char*>(master.c_str()),
                        const_cast<char*>(other.c_str()), nullptr};
        if (posix_spawn(&pid_, path, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        char byte = 0;
        ok_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~LeastStop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    LeastStop(const LeastStop&) = delete;
    LeastStop& operator=(const LeastStop&) = delete;
    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }
    void reaped() { pid_ = -1; }

  private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

// Another client that keeps the lock between instances on a display and echoes every ping, as a
// living instance does, on a thread and a connection of its own; it notes when each ping came.
class LockKeeper {
  public:
    explicit LockKeeper(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (display_ == nullptr || pipe2(stop_, O_CLOEXEC) != 0)
            return;
        Display* d = display_;
        const Window window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, InputOnly,
                                            CopyFromParent, 0, nullptr);
        const Atom lock = XInternAtom(d, "_VARNOBEAM_LOCK", False);
        XChangeProperty(d, window, lock, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(""), 1);
        XSetSelectionOwner(d, lock, window, CurrentTime);
        XSync(d, False);
        if (XGetSelectionOwner(d, lock) != window)
            return;
        thread_ = std::thread([this] { run(); });
    }
    ~LockKeeper() {
        if (thread_.joinable()) {
            const char byte = 0;
            if (write(stop_[1], &byte, 1) != 1) {
            }
            thread_.join();
        }
        for (int fd : stop_)
            if (fd >= 0)
                close(fd);
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    LockKeeper(const LockKeeper&) = delete;
    LockKeeper& operator=(const LockKeeper&) = delete;
    bool ok() const { return thread_.joinable(); }
    int pings() const { return pings_.load(); }
    long long lastPingNs() const { return lastPing_.load(); }

  private:
    void run() {
        Display* d = display_;
        for (;;) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type != ClientMessage || event.xclient.message_type != XA_POINT)
                    continue;
                lastPing_ = nowNs();
                pings_++;
                event.xclient.window = static_cast<Window>(event.xclient.data.l[0]);
                XSendEvent(d, event.xclient.window, False, 0, &event);
                XFlush(d);
            }
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop_[0], POLLIN, 0}};
            poll(fds, 2, -1);
            if (fds[1].revents != 0)
                return;
        }
    }
    Display* display_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<int> pings_{0};
    std::atomic<long long> lastPing_{0};
};

// Waits for both processes to end, at most EXIT_BOUND_NS from start; the time each took (ns), -1
// for one killed at the bound. Both are reaped.
void waitEnds(pid_t program, pid_t least, long long start, long long* programNs,
              long long* leastNs) {
    pid_t pids[2] = {program, least};
    long long* took[2] = {programNs, leastNs};
    *programNs = *leastNs = -1;
    int left = 2;
    while (left > 0) {
        const long long now = nowNs();
        for (int i = 0; i < 2; i++) {
            if (pids[i] <= 0)
                continue;
            if (waitpid(pids[i], nullptr, WNOHANG) == pids[i]) {
                *took[i] = now - start;
                pids[i] = -1;
                left--;
            } else if (now - start > EXIT_BOUND_NS) {
                kill(pids[i], SIGKILL);
                waitpid(pids[i], nullptr, 0);
                pids[i] = -1;
                left--;
            }
        }
        usleep(500);
    }
}

// Nothing of the program is left on the server: its keyboard and pointer free for another client
// to grab, no key or button down, no claim or lock owned.
bool nothingLeft(const std::string& name) {
    xharness::DisplayPtr display = xharness::openDisplay(name);
    Display* d = display.get();
    if (d == nullptr)
        return false;
    const Window root = DefaultRootWindow(d);
    bool free =
        XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess &&
        XGrabPointer(d, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) ==
            GrabSuccess;
    XUngrabKeyboard(d, CurrentTime);
    XUngrabPointer(d, CurrentTime);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (char byte : keys)
        free = free && byte == 0;
    Window rootBack = None, child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, root, &rootBack, &child, &x, &y, &wx, &wy, &mask);
    free =
        free && (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) == 0;
    for (const char* atom : {"_VARNOBEAM_IN", "_VARNOBEAM_TP", "_VARNOBEAM_LOCK"})
        free = free && XGetSelectionOwner(d, XInternAtom(d, atom, False)) == None;
    return free;
}

std::string exitedLine(const std::string& logPath) {
    std::ifstream in(logPath);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = log.rfind("EXITED: ");
    if (at == std::string::npos)
        return {};
    const size_t end = log.find('\n', at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// What the runs of one fault gave.
struct FaultTally {
    int runs = 0, ended = 0, withExited = 0, leftNothing = 0, leastEnded = 0;
    // Pings another client got after the signal, and the latest of them (ms after it).
    int pingsAfter = 0;
    double latestPingMs = 0;
    std::vector<double> programMs, leastMs;
    std::string firstExited;
};

void printTimes(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        printf("    %s: none ended\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    printf("    %s: median %.0f ms, p95 %.0f ms, max %.0f ms\n", what, percentile(ms, 0.5),
           percentile(ms, 0.95), ms.back());
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    const int runs =
        benchCountArgument(argc, argv, "bench_stops", DEFAULT_RUNS, 10000, usage, &status);
    if (runs < 0)
        return status;
    setenv("XAUTHORITY", "/dev/null", 1);
    // The lock's keeper has a connection and a thread of its own.
    XInitThreads();
    signal(SIGPIPE, SIG_IGN);

    const InstalledPrefix installed("bench_stops");
    if (!installed.ok())
        return 1;
    const std::string logPath = installed.dir() + "/program.log";
    std::mt19937 random(20261218);
    FaultTally tally[FAULTS];

    for (int run = 0; run < runs; run++) {
        const Fault fault = static_cast<Fault>(run % FAULTS);
        auto servers = std::make_unique<ServerPair>();
        if (!servers->ok("bench_stops"))
            return 1;
        auto proxy = std::make_unique<DelayProxy>(servers->other.displayNumber(), PROXY_DELAY_MS);
        if (!proxy->ok()) {
            fprintf(stderr, "bench_stops: no proxy\n");
            return 1;
        }
        const std::string m = servers->master.displayName(), s = servers->other.displayName();
        xharness::DisplayPtr onMaster = xharness::openDisplay(m);
        xharness::DisplayPtr onRemote = xharness::openDisplay(s);
        if (!onMaster || !onRemote) {
            fprintf(stderr, "bench_stops: no clients on the servers\n");
            return 1;
        }
        Program program(installed.prefix(), m,
                        {"gui", "off", "server", proxy->displayName(), "control", "input", "mode",
                         "onEnter", "screen", "0", "eastOf", m + ".0"},
                        logPath);
        LeastStop least(m, proxy->displayName());
        Display* master = onMaster.get();
        Display* remote = onRemote.get();
        if (program.pid() <= 0 || !least.ok() || !waitFor([&] { return claimed(master); }, 60000))
            return programFailed("bench_stops", logPath, "the program did not start");

        // Once there and back, the start-up done with S; then crossings with no pause until the
        // fault's moment.
        const int width = DisplayWidth(master, 0), height = DisplayHeight(master, 0);
        XTestFakeMotionEvent(master, 0, width - 1, height / 2, 0);
        XFlush(master);
        if (!waitFor([&] { return claimed(remote); }, 60000))
            return programFailed("bench_stops", logPath, "the first crossing did not come");
        XTestFakeRelativeMotionEvent(master, -20, 0, 0);
        XFlush(master);
        if (!waitFor([&] { return !claimed(remote); }, 60000))
            return programFailed("bench_stops", logPath, "control did not come home");
        const long long faultAt =
            fault == SIGNAL_DURING_LOCK_WAIT
                ? 0
                : nowNs() + std::uniform_int_distribution<long long>(0, FAULT_WINDOW_MS)(random) *
                                1000000LL;
        bool onS = false;
        for (int i = 0; nowNs() < faultAt; i++) {
            const int y = 100 + (i * 37) % (height - 200);
            if (!onS) {
                XTestFakeMotionEvent(master, 0, width / 2, y, 0);
                XTestFakeMotionEvent(master, 0, width - 1, y, 0);
            } else {
                XTestFakeRelativeMotionEvent(master, -20, 0, 0);
            }
            XFlush(master);
            while (nowNs() < faultAt && claimed(remote) == onS)
                usleep(1000);
            onS = claimed(remote);
        }

        // The fault. The bench's own connection to a server about to go is closed first.
        long long hit = 0;
        bool masterStands = true, targetStands = true;
        std::unique_ptr<LockKeeper> keeper;
        int pingsBefore = 0;
        // The stop signal to the program and the least program at once.
        auto stopBoth = [&] {
            hit = nowNs();
            kill(program.pid(), SIGTERM);
            kill(least.pid(), SIGTERM);
        };
        switch (fault) {
        case SIGNAL:
            stopBoth();
            break;
        case MASTER_KILLED:
            onMaster.reset();
            hit = nowNs();
            kill(servers->master.pid(), SIGKILL);
            masterStands = false;
            break;
        case TARGET_KILLED:
            onRemote.reset();
            hit = nowNs();
            kill(servers->other.pid(), SIGKILL);
            targetStands = false;
            break;
        case LINK_CUT:
            hit = nowNs();
            proxy.reset();
            break;
        case SIGNAL_WHILE_STALLED: {
            onRemote.reset();
            kill(servers->other.pid(), SIGSTOP);
            // The next step of the crossings, now waiting on S.
            if (onS)
                XTestFakeRelativeMotionEvent(master, -20, 0, 0);
            else
                XTestFakeMotionEvent(master, 0, width - 1, height / 2, 0);
            XFlush(master);
            usleep(static_cast<useconds_t>(
                std::uniform_int_distribution<int>(0, STALL_WINDOW_MS)(random) * 1000));
            stopBoth();
            break;
        }
        case SIGNAL_DURING_LOCK_WAIT: {
            keeper = std::make_unique<LockKeeper>(s);
            if (!keeper->ok()) {
                fprintf(stderr, "bench_stops: no other client keeps S's lock\n");
                return 1;
            }
            XTestFakeMotionEvent(master, 0, width - 1, height / 2, 0);
            XFlush(master);
            if (!waitFor([&] { return keeper->pings() > 0; }, 10000))
                return programFailed("bench_stops", logPath, "no wait on S's lock");
            usleep(static_cast<useconds_t>(
                std::uniform_int_distribution<int>(0, STALL_WINDOW_MS)(random) * 1000));
            pingsBefore = keeper->pings();
            stopBoth();
            break;
        }
        case FAULTS:
            break;
        }
        long long programNs = -1, leastNs = -1;
        waitEnds(program.pid(), least.pid(), hit, &programNs, &leastNs);
        program.reaped();
        least.reaped();
        if (fault == SIGNAL_WHILE_STALLED)
            kill(servers->other.pid(), SIGCONT);

        FaultTally& t = tally[fault];
        t.runs++;
        if (keeper != nullptr && keeper->pings() > pingsBefore) {
            t.pingsAfter += keeper->pings() - pingsBefore;
            t.latestPingMs =
                std::max(t.latestPingMs, static_cast<double>(keeper->lastPingNs() - hit) / 1e6);
        }
        keeper.reset();
        if (programNs >= 0) {
            t.programMs.push_back(static_cast<double>(programNs) / 1e6);
            t.ended += programNs <= ENDED_GOAL_NS ? 1 : 0;
        }
        if (leastNs >= 0) {
            t.leastMs.push_back(static_cast<double>(leastNs) / 1e6);
            t.leastEnded += leastNs <= ENDED_GOAL_NS ? 1 : 0;
        }
        const std::string exited = exitedLine(logPath);
        t.withExited += exited.empty() ? 0 : 1;
        if (t.firstExited.empty())
            t.firstExited = exited;
        onMaster.reset();
        onRemote.reset();
        t.leftNothing += (!masterStands || nothingLeft(m)) && (!targetStands || nothingLeft(s));
        if (programNs < 0 || programNs > ENDED_GOAL_NS || exited.empty())
            printf("run %d (%s): %s after %.0f ms; %s\n", run + 1, FAULT_NAMES[fault],
                   programNs < 0 ? "killed" : "ended",
                   static_cast<double>(programNs < 0 ? EXIT_BOUND_NS : programNs) / 1e6,
                   exited.empty() ? "no EXITED line" : exited.c_str());
        fflush(stdout);
    }

    printf("The installed program between M and S (1024x768, S east of M, S through a proxy "
           "delaying each way by %d ms), %d runs, the fault at a random moment of crossings with "
           "no pause:\n",
           PROXY_DELAY_MS, runs);
    int ended = 0;
    for (int f = 0; f < FAULTS; f++) {
        const FaultTally& t = tally[f];
        if (t.runs == 0)
            continue;
        ended += t.ended;
        printf("  %s: %d runs, ended within 1 s %d (the least program %d), with an EXITED line "
               "%d, nothing left on the servers standing %d\n",
               FAULT_NAMES[f], t.runs, t.ended, t.leastEnded, t.withExited, t.leftNothing);
        printTimes("the program", t.programMs);
        printTimes("the least program", t.leastMs);
        if (!t.programMs.empty() && !t.leastMs.empty()) {
            std::vector<double> a = t.programMs, b = t.leastMs;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            printf("    ratio of the medians %.1f\n",
                   percentile(a, 0.5) / std::max(percentile(b, 0.5), 0.001));
        }
        if (f == SIGNAL_DURING_LOCK_WAIT)
            printf("    pings after the signal: %d in all, the latest %.0f ms after it\n",
                   t.pingsAfter, t.latestPingMs);
        printf("    first EXITED line: %s\n", t.firstExited.c_str());
    }
    printf("runs that ended within 1 s: %d of %d (goal: all)\n", ended, runs);
    return 0;
}
