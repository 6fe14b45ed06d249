// The input side of scripts/try.sh: on a master and a second X server that the program links
// (the second east of the master), moves the master's pointer across the edge and back and types
// keys with XTEST, and prints where each pointer is and on which server each key arrived, each
// compared with where it should be: a line marked "wrong" for what is not, and status 1.
// Plain Xlib and XTEST, so that it needs nothing of the program.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

// The program's start, and the keys' arrival.
constexpr int WAIT_MS = 20000;
// A step's pointers and control, which the program sets within a few milliseconds.
constexpr int STEP_WAIT_MS = 5000;

long long nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Polls until check holds or waitMs pass.
bool waitFor(const std::function<bool()>& check, int waitMs = WAIT_MS) {
    const long long end = nowMs() + waitMs;
    while (!check()) {
        if (nowMs() > end)
            return false;
        usleep(10000);
    }
    return true;
}

// One server: our connection, and a focused window covering its screen that records keys.
struct Server {
    Display* display = nullptr;
    Window recorder = None;

    bool open(const char* name) {
        display = XOpenDisplay(name);
        if (display == nullptr) {
            fprintf(stderr, "try: cannot open display %s\n", name);
            return false;
        }
        int screen = DefaultScreen(display);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.event_mask = KeyPressMask;
        recorder =
            XCreateWindow(display, RootWindow(display, screen), 0, 0,
                          static_cast<unsigned>(DisplayWidth(display, screen)),
                          static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent,
                          InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(display, recorder);
        XSync(display, False);
        XSetInputFocus(display, recorder, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        return true;
    }
    int width() const { return DisplayWidth(display, DefaultScreen(display)); }
    int height() const { return DisplayHeight(display, DefaultScreen(display)); }
    void pointer(int* x, int* y) const {
        Window root = None, child = None;
        int wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &wx, &wy, &mask);
    }
    bool claimed() const {
        return XGetSelectionOwner(display, XInternAtom(display, "_VARNOBEAM_IN", False)) != None;
    }
    // The keys that arrived since the last call, as text.
    std::string keys() const {
        XSync(display, False);
        std::string text;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress)
                continue;
            char buffer[8] = {};
            KeySym keysym = NoSymbol;
            int n = XLookupString(&event.xkey, buffer, sizeof buffer - 1, &keysym, nullptr);
            text += n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "?";
        }
        return text;
    }
};

Server master, other;

// Where a pointer should be: a box of positions (a crossing lands on the edge it enters, a few
// pixels in), or anywhere.
struct Place {
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1; // x0 > x1: anywhere

    static Place at(int x, int y) { return {x, x, y, y}; }
    static Place anywhere() { return {}; }
    bool any() const { return x0 > x1; }
    bool holds(int x, int y) const { return any() || (x0 <= x && x <= x1 && y0 <= y && y <= y1); }
    std::string text() const {
        if (any())
            return "anywhere";
        std::string xs =
            x0 == x1 ? std::to_string(x0) : std::to_string(x0) + ".." + std::to_string(x1);
        std::string ys =
            y0 == y1 ? std::to_string(y0) : std::to_string(y0) + ".." + std::to_string(y1);
        return xs + "," + ys;
    }
};

// How far in from the edge it enters a crossing may place the pointer.
constexpr int EDGE_MARGIN = 3;

// What a step should leave: both pointers and the server control is on.
struct Expected {
    Place master, second;
    bool onSecond;
};

int wrongSteps = 0;

// Waits until the pointers and control are as expected (at most STEP_WAIT_MS), prints them and, for
// each that is not, where it should be; counts a wrong step. Sets *mx, *my, *ox, *oy to what it
// saw.
void showPointers(const char* when, const Expected& expected, int* mx, int* my, int* ox, int* oy) {
    bool onSecond = false;
    auto seen = [&] {
        master.pointer(mx, my);
        other.pointer(ox, oy);
        onSecond = other.claimed();
        return expected.master.holds(*mx, *my) && expected.second.holds(*ox, *oy) &&
               onSecond == expected.onSecond;
    };
    const bool right = waitFor(seen, STEP_WAIT_MS) || seen();
    printf("  %-34s master pointer %4d,%-4d  second pointer %4d,%-4d  control on %s\n", when, *mx,
           *my, *ox, *oy, onSecond ? "the second server" : "the master");
    if (right)
        return;
    wrongSteps++;
    if (!expected.master.holds(*mx, *my))
        printf("    wrong: the master pointer should be at %s\n", expected.master.text().c_str());
    if (!expected.second.holds(*ox, *oy))
        printf("    wrong: the second pointer should be at %s\n", expected.second.text().c_str());
    if (onSecond != expected.onSecond)
        printf("    wrong: control should be on %s\n",
               expected.onSecond ? "the second server" : "the master");
}

// Types text on the master and reports where its keys arrived; counts a wrong step when they
// did not all arrive on the second server (toSecond) or the master.
void type(const char* text, bool toSecond) {
    master.keys();
    other.keys();
    for (const char* c = text; *c != '\0'; c++) {
        KeyCode code = XKeysymToKeycode(master.display, static_cast<KeySym>(*c));
        XTestFakeKeyEvent(master.display, code, True, 0);
        XTestFakeKeyEvent(master.display, code, False, 0);
        XSync(master.display, False);
        usleep(20000);
    }
    std::string onMaster, onOther;
    waitFor([&] {
        onMaster += master.keys();
        onOther += other.keys();
        return onMaster.size() + onOther.size() >= strlen(text);
    });
    printf("  typed \"%s\" on the master keyboard: \"%s\" arrived on the master, \"%s\" on the "
           "second server\n",
           text, onMaster.c_str(), onOther.c_str());
    const std::string& wanted = toSecond ? onOther : onMaster;
    const std::string& unwanted = toSecond ? onMaster : onOther;
    if (wanted == text && unwanted.empty())
        return;
    wrongSteps++;
    printf("    wrong: \"%s\" should have arrived on %s\n", text,
           toSecond ? "the second server" : "the master");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MASTER SECOND\n", argv[0]);
        return 2;
    }
    if (!master.open(argv[1]) || !other.open(argv[2]))
        return 1;
    if (!waitFor([] { return master.claimed(); })) {
        fprintf(stderr, "try: the program did not take the master within %d s\n", WAIT_MS / 1000);
        return 1;
    }
    const int width = master.width(), height = master.height();
    int mx = 0, my = 0, ox = 0, oy = 0;
    // A new server has its pointer in the middle, and the program leaves both there at its start.
    showPointers(
        "at the start:",
        {Place::at(width / 2, height / 2), Place::at(other.width() / 2, other.height() / 2), false},
        &mx, &my, &ox, &oy);
    type("hi", false);

    // To the east edge of the master once: control moves across, onto the second server's west
    // edge at the same height, and the master pointer is put in its middle.
    XTestFakeMotionEvent(master.display, 0, width - 1, 300, 0);
    XSync(master.display, False);
    showPointers("master pointer to its east edge:",
                 {Place::at(width / 2, height / 2), {0, EDGE_MARGIN, 300, 300}, true}, &mx, &my,
                 &ox, &oy);

    // The motion on the master is made on the second server.
    const int fromMx = mx, fromMy = my, fromOx = ox, fromOy = oy;
    XTestFakeRelativeMotionEvent(master.display, 200, 100, 0);
    XSync(master.display, False);
    showPointers(
        "moved by 200,100 on the master:",
        {Place::at(fromMx + 200, fromMy + 100), Place::at(fromOx + 200, fromOy + 100), true}, &mx,
        &my, &ox, &oy);
    type("hello", true);

    // Back past the second server's west edge: control comes home onto the master's east edge
    // at the same height, and the second server's pointer stays on its west edge.
    const int backY = oy;
    XTestFakeRelativeMotionEvent(master.display, -(ox + 10), 0, 0);
    XSync(master.display, False);
    showPointers(
        "moved back past its west edge:",
        {{width - 1 - EDGE_MARGIN, width - 1, backY, backY}, {0, EDGE_MARGIN, backY, backY}, false},
        &mx, &my, &ox, &oy);
    type("ok", false);

    // The verdict is try.sh's, after what the program logged.
    return wrongSteps == 0 ? 0 : 1;
}
