// The input side of scripts/try.sh: on a master and a second X server that the program links
// (the second east of the master), moves the master's pointer across the edge and back and types
// keys with XTEST, and prints where each pointer is and on which server each key arrived.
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

constexpr int WAIT_MS = 20000;

long long nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Polls until check holds or WAIT_MS pass.
bool waitFor(const std::function<bool()>& check) {
    const long long end = nowMs() + WAIT_MS;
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

void showPointers(const char* when) {
    int mx = 0, my = 0, ox = 0, oy = 0;
    master.pointer(&mx, &my);
    other.pointer(&ox, &oy);
    printf("  %-34s master pointer %4d,%-4d  second pointer %4d,%-4d  control on %s\n", when, mx,
           my, ox, oy, other.claimed() ? "the second server" : "the master");
}

// Types text on the master and reports where its keys arrived: 'm' all on the master, 's' all on
// the second server, else '?'.
char type(const char* text) {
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
    return onMaster == text && onOther.empty()   ? 'm'
           : onOther == text && onMaster.empty() ? 's'
                                                 : '?';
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
    int status = 0;
    showPointers("at the start:");
    if (type("hi") != 'm')
        status = 1;

    // To the east edge of the master once; the program moves control across.
    XTestFakeMotionEvent(master.display, 0, master.width() - 1, 300, 0);
    XSync(master.display, False);
    if (!waitFor([] { return other.claimed(); }))
        status = 1;
    usleep(100000);
    showPointers("master pointer to its east edge:");
    XTestFakeRelativeMotionEvent(master.display, 200, 100, 0);
    XSync(master.display, False);
    usleep(200000);
    showPointers("moved by 200,100 on the master:");
    if (type("hello") != 's')
        status = 1;

    // Back past the second server's west edge.
    int ox = 0, oy = 0;
    other.pointer(&ox, &oy);
    XTestFakeRelativeMotionEvent(master.display, -(ox + 10), 0, 0);
    XSync(master.display, False);
    if (!waitFor([] { return !other.claimed(); }))
        status = 1;
    usleep(100000);
    showPointers("moved back past its west edge:");
    if (type("ok") != 'm')
        status = 1;
    return status;
}
