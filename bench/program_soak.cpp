// The installed program between two Xvfb servers M and S (S east of M, input on entering), crossed
// to S and back many times with a key typed at each crossing, in turn: once the crossing shows on
// S (the key must reach S), at once after the motion onto M's edge, at once after the motion
// home, and with no pause at all: at once when S's input claim appears, followed at once by a
// motion home (the key must reach S, and the motion must bring control home). Counts where the
// keys went on both servers, those lost or split (press and release at different places), the
// crossings not done and the homecomings missed (control back on both servers: S's claim gone and
// M's pointer out from under the program's input window) within 3 s, and the program's RSS and
// descriptors before and after.
#include "benchutil.h"
#include "programbench.h"

#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr int DEFAULT_CROSSINGS = 20000;
constexpr long long LATE_NS = 3LL * 1000000000;
// The move home right after a key typed with no pause, from where the crossing puts S's pointer.
constexpr int NO_PAUSE_HOME_PX = 43;

void usage(FILE* stream) {
    fprintf(stream,
            "usage: bench_soak [CROSSINGS] [no-pause]\n"
            "  Installs this build into a temporary prefix, starts two Xvfb servers M and S and\n"
            "  runs the installed program with S east of M. Crosses CROSSINGS times (default %d)\n"
            "  from M's east edge to S and back over S's west edge, typing a key on M at each\n"
            "  crossing, in turn: once the crossing shows on S (it must arrive on S), at once\n"
            "  after the motion onto M's edge, at once after the motion home (it must arrive\n"
            "  whole, press and release at the same place), and with no pause: at once when S's\n"
            "  input claim appears, a move of %d px home at once after it (the key must arrive on\n"
            "  S, and control must come home). With no-pause every crossing is of the last kind.\n"
            "  Prints where the keys went on M and on S, those lost, the crossings not done and\n"
            "  the homecomings missed within 3 s (control home on both servers: S's claim gone,\n"
            "  M's pointer no longer under the program's input window), the time per round trip,\n"
            "  and the program's RSS and open descriptors before and after.\n",
            DEFAULT_CROSSINGS, NO_PAUSE_HOME_PX);
}

// A focused override-redirect window covering a screen, on a connection of its own, that counts
// the key events and notes the pointer's entry and motion.
class KeyWindow {
  public:
    KeyWindow(const std::string& name, long extraMask) : display_(xharness::openDisplay(name)) {
        Display* d = display_.get();
        if (d == nullptr)
            return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask | extraMask;
        Window window = XCreateWindow(
            d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(DisplayWidth(d, 0)),
            static_cast<unsigned>(DisplayHeight(d, 0)), 0, CopyFromParent, InputOutput,
            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(d, window);
        XSync(d, False);
        XEvent event;
        if (!XCheckTypedWindowEvent(d, window, MapNotify, &event))
            return;
        XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
        window_ = window;
    }
    bool ok() const { return window_ != None; }
    Display* display() const { return display_.get(); }
    // Takes what arrived: key events of keysym into the counts, the pointer's arrival noted.
    void take(KeySym keysym) {
        Display* d = display_.get();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MotionNotify ||
                (event.type == EnterNotify && event.xcrossing.mode == NotifyNormal))
                entered_ = true;
            if (event.type != KeyPress && event.type != KeyRelease)
                continue;
            if (XLookupKeysym(&event.xkey, 0) != keysym) {
                strays_++;
                continue;
            }
            (event.type == KeyPress ? presses_ : releases_)++;
        }
    }
    void reset() {
        presses_ = releases_ = 0;
        entered_ = false;
    }
    int presses() const { return presses_; }
    int releases() const { return releases_; }
    bool entered() const { return entered_; }
    int strays() const { return strays_; }

  private:
    xharness::DisplayPtr display_;
    Window window_ = None;
    int presses_ = 0, releases_ = 0, strays_ = 0;
    bool entered_ = false;
};

// Open descriptors of the process.
int descriptors(pid_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
    return count;
}

// Waits on both windows' connections until done holds or the bound passes.
bool waitOn(KeyWindow* a, KeyWindow* b, KeySym keysym, long long boundNs,
            const std::function<bool()>& done) {
    const long long end = nowNs() + boundNs;
    for (;;) {
        a->take(keysym);
        b->take(keysym);
        if (done())
            return true;
        if (nowNs() >= end)
            return false;
        pollfd fds[2] = {{ConnectionNumber(a->display()), POLLIN, 0},
                         {ConnectionNumber(b->display()), POLLIN, 0}};
        poll(fds, 2, 2);
    }
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    // Every crossing with no pause: the last word.
    const bool noPauseOnly = argc > 1 && strcmp(argv[argc - 1], "no-pause") == 0;
    const int crossings = benchCountArgument(noPauseOnly ? argc - 1 : argc, argv, "bench_soak",
                                             DEFAULT_CROSSINGS, 1000000, usage, &status);
    if (crossings < 0)
        return status;
    setenv("XAUTHORITY", "/dev/null", 1);

    const InstalledPrefix installed("bench_soak");
    if (!installed.ok())
        return 1;
    const std::string dir = installed.dir(), prefix = installed.prefix();

    ServerPair servers;
    if (!servers.ok("bench_soak"))
        return 1;
    const std::string m = servers.master.displayName(), s = servers.other.displayName();
    xharness::DisplayPtr onMaster = xharness::openDisplay(m);
    xharness::DisplayPtr onRemote = xharness::openDisplay(s);
    // On M the pointer enters its window once the program's input window over it is gone.
    KeyWindow keysOnM(m, EnterWindowMask);
    KeyWindow keysOnS(s, PointerMotionMask | EnterWindowMask);
    if (!onMaster || !onRemote || !keysOnM.ok() || !keysOnS.ok()) {
        fprintf(stderr, "bench_soak: no clients on the servers\n");
        return 1;
    }
    const std::string logPath = dir + "/program.log";
    Program program(prefix, m,
                    {"gui", "off", "log", "stderr", "server", s, "control", "input", "mode",
                     "onEnter", "screen", "0", "eastOf", m + ".0"},
                    logPath);
    Display* master = onMaster.get();
    Display* remote = onRemote.get();
    auto fail = [&](const char* what, int at) {
        const std::string where = std::string(what) + " at crossing " + std::to_string(at);
        return programFailed("bench_soak", logPath, where.c_str());
    };
    if (program.pid() <= 0 || !waitFor([&] { return claimed(master); }))
        return fail("the program did not start", 0);
    const pid_t pid = program.pid();
    const int width = DisplayWidth(master, 0), height = DisplayHeight(master, 0);
    const KeySym letters[] = {XK_a, XK_s, XK_d, XK_f, XK_j, XK_k, XK_l, XK_e};

    XTestFakeMotionEvent(master, 0, width / 2, height / 2, 0);
    XSync(master, False);
    usleep(200000);
    const long rssBefore = statusKb(pid, "VmRSS");
    const int fdsBefore = descriptors(pid);

    // Where the keys of each way of typing went.
    enum Way { AFTER_CROSSING = 0, WITH_EDGE_MOTION = 1, WITH_HOME_MOTION = 2, NO_PAUSE = 3 };
    constexpr int WAYS = 4;
    struct Tally {
        int typed = 0, onM = 0, onS = 0, lost = 0, apart = 0;
    } tally[WAYS];
    int crossingsLate = 0, homecomingsLate = 0, homecomingsMissed = 0;
    const long long start = nowNs();
    for (int i = 0; i < crossings; i++) {
        const Way way = noPauseOnly ? NO_PAUSE : static_cast<Way>(i % WAYS);
        const KeySym keysym = letters[i % (sizeof letters / sizeof *letters)];
        const KeyCode code = XKeysymToKeycode(master, keysym);
        keysOnM.reset();
        keysOnS.reset();
        const int y = 100 + (i * 37) % (height - 200);
        auto typeKey = [&] {
            XTestFakeKeyEvent(master, code, True, 0);
            XTestFakeKeyEvent(master, code, False, 0);
            XFlush(master);
        };

        XTestFakeMotionEvent(master, 0, width - 1, y, 0);
        XFlush(master);
        if (way == WITH_EDGE_MOTION)
            typeKey();
        if (way == NO_PAUSE) {
            // The key at once once S's claim shows, and the move home at once after it.
            const long long crossStart = nowNs();
            while (!claimed(remote) && nowNs() - crossStart < LATE_NS) {
            }
            if (!claimed(remote)) {
                crossingsLate++;
                if (!waitFor([&] { return claimed(remote); }, 30000))
                    return fail("the crossing never came", i);
            }
            typeKey();
            XTestFakeRelativeMotionEvent(master, -NO_PAUSE_HOME_PX, 0, 0);
            XFlush(master);
        } else {
            // The crossing shows on S once S's pointer stands where the crossing puts it.
            auto landed = [&] {
                int px = 0, py = 0;
                pointerOf(remote, &px, &py);
                return px == 3 && py == y;
            };
            if (!waitOn(&keysOnM, &keysOnS, keysym, LATE_NS, landed)) {
                crossingsLate++;
                if (!waitOn(&keysOnM, &keysOnS, keysym, 30 * 1000000000LL, landed))
                    return fail("the crossing never came", i);
            }
        }
        if (way == AFTER_CROSSING)
            typeKey();
        auto arrived = [&] {
            return keysOnS.presses() + keysOnM.presses() >= 1 &&
                   keysOnS.releases() + keysOnM.releases() >= 1;
        };
        if (way == AFTER_CROSSING || way == WITH_EDGE_MOTION)
            waitOn(&keysOnM, &keysOnS, keysym, LATE_NS, arrived);

        if (way != NO_PAUSE) {
            // Home over S's west edge: one motion from where S's pointer stands.
            XTestFakeRelativeMotionEvent(master, -13, 0, 0);
            XFlush(master);
            if (way == WITH_HOME_MOTION)
                typeKey();
        }
        // Home on both servers: S's claim gone, and M's pointer in M's window again.
        auto home = [&] { return !claimed(remote) && keysOnM.entered(); };
        if (!waitOn(&keysOnM, &keysOnS, keysym, LATE_NS, home)) {
            if (way == NO_PAUSE) {
                // The move that should have brought control home did not: one more.
                homecomingsMissed++;
                XTestFakeRelativeMotionEvent(master, -13, 0, 0);
                XFlush(master);
            } else {
                homecomingsLate++;
            }
            if (!waitOn(&keysOnM, &keysOnS, keysym, 30 * 1000000000LL, home))
                return fail("control never came home", i);
        }
        if (way == WITH_HOME_MOTION || way == NO_PAUSE)
            waitOn(&keysOnM, &keysOnS, keysym, LATE_NS, arrived);
        XTestFakeMotionEvent(master, 0, width / 2, y, 0);
        XSync(master, False);
        // What the homecoming did on S (the pointer parked) is taken before the next crossing,
        // and a key that came late is counted.
        XSync(keysOnS.display(), False);
        XSync(keysOnM.display(), False);
        keysOnS.take(keysym);
        keysOnM.take(keysym);

        Tally& t = tally[way];
        t.typed++;
        const int presses = keysOnM.presses() + keysOnS.presses();
        const int releases = keysOnM.releases() + keysOnS.releases();
        if (presses == 0 || releases == 0)
            t.lost++;
        else if (keysOnM.presses() != keysOnM.releases() || presses != 1 || releases != 1)
            t.apart++;
        else
            (keysOnM.presses() == 1 ? t.onM : t.onS)++;
        if ((i + 1) % 1000 == 0) {
            printf("%d crossings: lost %d/%d/%d/%d, apart %d/%d/%d/%d, with no pause on M %d, "
                   "crossings late %d, homecomings late %d, missed %d\n",
                   i + 1, tally[0].lost, tally[1].lost, tally[2].lost, tally[3].lost,
                   tally[0].apart, tally[1].apart, tally[2].apart, tally[3].apart, tally[3].onM,
                   crossingsLate, homecomingsLate, homecomingsMissed);
            fflush(stdout);
        }
    }
    const double seconds = static_cast<double>(nowNs() - start) / 1e9;
    usleep(200000);
    printf("The installed program: master %s, S %s (1024x768, S east of M); %d crossings there\n"
           "and back in %.0f s (%.1f ms each), a key (press and release) typed at each.\n",
           m.c_str(), s.c_str(), crossings, seconds, seconds * 1000.0 / crossings);
    const char* const ways[WAYS] = {
        "once the crossing showed on S (goal: all on S)", "at once after the motion onto M's edge",
        "at once after the motion home over S's edge",
        "with no pause once S's claim showed, a move home at once after (goal: all on S)"};
    for (int w = 0; w < WAYS; w++)
        if (tally[w].typed > 0)
            printf("keys typed %s: %d, on M %d, on S %d, lost %d, press and release apart %d "
                   "(goal: 0 lost, 0 apart)\n",
                   ways[w], tally[w].typed, tally[w].onM, tally[w].onS, tally[w].lost,
                   tally[w].apart);
    printf("crossings not on S within 3 s: %d; homecomings not done within 3 s: %d; moves home "
           "with no pause that did not bring control home within 3 s: %d (goal 0 each)\n",
           crossingsLate, homecomingsLate, homecomingsMissed);
    printf("stray key events: M %d, S %d\n", keysOnM.strays(), keysOnS.strays());
    printf("RSS %ld kB before, %ld kB after; descriptors %d before, %d after\n", rssBefore,
           statusKb(pid, "VmRSS"), fdsBefore, descriptors(pid));
    return 0;
}
