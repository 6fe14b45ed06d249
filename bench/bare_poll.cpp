// The floor of bench_program's idle figure: a client that asks the server for its pointer every
// 50 ms, and nothing else. Its own small program, so that its cost is only that.
//
// usage: bench_bare_poll DISPLAY
#include <unistd.h>

#include <X11/Xlib.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    Display* display = XOpenDisplay(argv[1]);
    if (display == nullptr)
        return 1;
    for (;;) {
        Window root = None, child = None;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX,
                      &windowY, &mask);
        usleep(50000);
    }
}
