// The floors of bench_program's idle figure: a client that asks the server for its pointer every
// 50 ms and nothing else, sleeping between the questions or, with "loop", waiting in a GLib main
// loop as the program does (a timeout and a watch of the connection). Its own small program, so
// that its cost is only that.
//
// usage: bench_bare_poll DISPLAY [loop]
#include <unistd.h>

#include <cstring>

#include <X11/Xlib.h>
#include <glib.h>

namespace {

Display* display = nullptr;

void askPointer() {
    Window root = None, child = None;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX,
                  &windowY, &mask);
}

gboolean onTimeout(gpointer) {
    askPointer();
    return G_SOURCE_CONTINUE;
}

gboolean onConnection(GIOChannel*, GIOCondition, gpointer) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && strcmp(argv[2], "loop") == 0))
        return 2;
    display = XOpenDisplay(argv[1]);
    if (display == nullptr)
        return 1;
    if (argc == 2) {
        for (;;) {
            askPointer();
            usleep(50000);
        }
    }
    GIOChannel* channel = g_io_channel_unix_new(ConnectionNumber(display));
    g_io_add_watch(channel, G_IO_IN, onConnection, nullptr);
    g_timeout_add(50, onTimeout, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
