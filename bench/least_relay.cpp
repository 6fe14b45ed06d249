// The least relay of bench_program: a client of the master and of the other server that turns
// every MotionNotify on the master's root into the same relative motion on the other server,
// flushed, and nothing else. Its own small program, so that its cost is only that.
//
// usage: bench_least_relay MASTER OTHER, with descriptor 3 a shared page whose first int says
// whether to relay (the moves between rounds stay on the master) and descriptor 4 written once
// when both connections are open.
#include <sys/mman.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    void* shared = mmap(nullptr, sizeof(int), PROT_READ, MAP_SHARED, 3, 0);
    Display* master = XOpenDisplay(argv[1]);
    Display* other = XOpenDisplay(argv[2]);
    if (shared == MAP_FAILED || master == nullptr || other == nullptr)
        return 1;
    const volatile int* relaying = static_cast<const volatile int*>(shared);
    XSelectInput(master, DefaultRootWindow(master), PointerMotionMask);
    Window root = None, child = None;
    int lastX = 0, lastY = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(master, DefaultRootWindow(master), &root, &child, &lastX, &lastY, &windowX,
                  &windowY, &mask);
    if (write(4, "x", 1) != 1)
        return 1;
    close(4);
    for (;;) {
        XEvent event;
        XNextEvent(master, &event);
        if (event.type != MotionNotify)
            continue;
        const int dx = event.xmotion.x_root - lastX, dy = event.xmotion.y_root - lastY;
        lastX = event.xmotion.x_root;
        lastY = event.xmotion.y_root;
        if (*relaying) {
            XTestFakeRelativeMotionEvent(other, dx, dy, 0);
            XFlush(other);
        }
    }
}
