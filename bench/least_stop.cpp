// The least program that ends at a stop or a lost server, the reference of bench_stops: connected
// to the displays named, it waits on their connections and on SIGTERM, SIGINT and SIGHUP, and
// exits at the first stop signal or at the first connection that ends. A byte on descriptor 3 says
// that it is connected.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <X11/Xlib.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_least_stop DISPLAY...\n");
        return 2;
    }
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    std::vector<Display*> displays;
    for (int i = 1; i < argc; i++) {
        Display* display = XOpenDisplay(argv[i]);
        if (display == nullptr) {
            fprintf(stderr, "bench_least_stop: cannot open %s\n", argv[i]);
            return 1;
        }
        displays.push_back(display);
    }
    const char ready = 1;
    if (write(3, &ready, 1) != 1)
        return 1;
    close(3);
    std::vector<pollfd> fds{{signals, POLLIN, 0}};
    for (Display* display : displays)
        fds.push_back({ConnectionNumber(display), POLLIN, 0});
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        // A stop ends it at once: it holds nothing on any server.
        if (fds[0].revents != 0)
            _exit(1);
        for (size_t i = 1; i < fds.size(); i++) {
            if (fds[i].revents == 0)
                continue;
            char byte = 0;
            const ssize_t got = recv(fds[i].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0 || (fds[i].revents & (POLLHUP | POLLERR)) != 0)
                _exit(1);
            // Whatever the server sends is read and let go.
            Display* display = displays[i - 1];
            while (XEventsQueued(display, QueuedAfterReading) > 0) {
                XEvent event;
                XNextEvent(display, &event);
            }
        }
    }
}
