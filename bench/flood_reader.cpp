// The least program that reads what a flood makes an X server send (bench_floods' reference): a
// client of the display with a window of its own, as the program's that owns its claims, and the
// root's property changes selected, as the program selects them. It prints the window's id, reads
// and drops every event, one at a time, and echoes only a client message of the type
// READER_END_TYPE to the window it names, so that the end of a flood can be timed.
#include "floodreader.h"

#include <cstdio>

#include <X11/Xlib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_flood_reader DISPLAY\n");
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (display == nullptr) {
        fprintf(stderr, "bench_flood_reader: cannot open %s\n", argv[1]);
        return 1;
    }
    const Atom end = XInternAtom(display, READER_END_TYPE, False);
    const Window root = DefaultRootWindow(display);
    const Window window =
        XCreateWindow(display, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    XSelectInput(display, root, PropertyChangeMask);
    XSync(display, False);
    printf("%lu\n", window);
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != end ||
            event.xclient.format != 32)
            continue;
        const Window reply = static_cast<Window>(event.xclient.data.l[0]);
        event.xclient.window = reply;
        XSendEvent(display, reply, False, 0, &event);
        XFlush(display);
    }
}
