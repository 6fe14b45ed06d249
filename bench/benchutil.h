// What the benchmarks share: the monotonic clock, the nearest-rank percentile, the count argument,
// and for the X benchmarks the two servers, the observer window and the relay's square walk and
// series.
#pragma once

#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <X11/Xlib.h>

// Monotonic time in nanoseconds.
inline long long nowNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The value below which fraction of the sorted values lie (nearest rank).
inline double percentile(const std::vector<double>& sorted, double fraction) {
    size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[rank == 0 ? 0 : rank - 1];
}

// Reads the optional count argument "[N]" (1 to maxCount) or "-h"/"--help". Returns the count,
// or -1 when the program is to exit with *status (usage already printed).
inline int benchCountArgument(int argc, char** argv, const char* program, int defaultCount,
                              int maxCount, void (*usage)(FILE*), int* status) {
    if (argc > 2) {
        usage(stderr);
        *status = 2;
        return -1;
    }
    if (argc < 2)
        return defaultCount;
    if (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        *status = 0;
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    long value = strtol(argv[1], &end, 10);
    if (errno || end == argv[1] || *end || value < 1 || value > maxCount) {
        fprintf(stderr, "%s: N must be a number from 1 to %d\n", program, maxCount);
        usage(stderr);
        *status = 2;
        return -1;
    }
    return static_cast<int>(value);
}

// An event that has not arrived after this long is lost.
constexpr long long LOST_AFTER_NS = 1000LL * 1000 * 1000;

// The relay benchmarks' motions walk a square, so that a position comes back only after a whole
// round; the master stays inside the controller's anchor band and the pointer of S inside its
// screen.
constexpr int SIDE_STEPS = 50;
constexpr int STEP = 4;
constexpr int ROUND = 4 * SIDE_STEPS;

// The relative step of motion i of the walk.
inline void stepOf(int i, int* dx, int* dy) {
    switch ((i % ROUND) / SIDE_STEPS) {
    case 0:
        *dx = STEP, *dy = 0;
        break;
    case 1:
        *dx = 0, *dy = STEP;
        break;
    case 2:
        *dx = -STEP, *dy = 0;
        break;
    default:
        *dx = 0, *dy = -STEP;
        break;
    }
}

// The two kinds of relay series, sent in alternating rounds so that both meet the same load.
enum Kind { RELAY = 0, FLOOR = 1 };
constexpr int KINDS = 2;

inline Kind kindOf(int round) {
    return round % 2 == 0 ? RELAY : FLOOR;
}

// Where in waiting the event at root position (x, y) is; waiting.size() when it is not there.
template <typename Entry> size_t placeOf(const std::deque<Entry>& waiting, int x, int y) {
    size_t k = 0;
    while (k < waiting.size() && (waiting[k].x != x || waiting[k].y != y))
        k++;
    return k;
}

// One relay series: latencies of the events that arrived, matched by position at the observer.
struct LatencySeries {
    std::vector<double> us;
    int lost = 0;
    int reordered = 0; // arrived before an earlier one still outstanding
};

// A line as a series or a phase begins, shown at once, so that a long run is never silent.
inline void announce(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void announce(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    fputs("-- ", stdout);
    vprintf(format, arguments);
    va_end(arguments);
    fputc('\n', stdout);
    fflush(stdout);
}

inline void printSeriesHeader() {
    printf("%-22s %7s %11s %11s %6s %10s\n", "series", "count", "median_us", "p95_us", "lost",
           "reordered");
}

// Sorts the series and prints its row.
inline void printSeriesRow(const char* label, LatencySeries* series) {
    std::sort(series->us.begin(), series->us.end());
    if (series->us.empty())
        printf("%-22s %7d %11s %11s %6d %10d\n", label, 0, "-", "-", series->lost,
               series->reordered);
    else
        printf("%-22s %7zu %11.1f %11.1f %6d %10d\n", label, series->us.size(),
               percentile(series->us, 0.5), percentile(series->us, 0.95), series->lost,
               series->reordered);
    fflush(stdout);
}

// Drops every event of the connection that has arrived so far.
inline void drainEvents(Display* display) {
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

// Where a client finds the pointer of its display.
inline void pointerOf(Display* display, int* x, int* y) {
    Window root = None, child = None;
    int windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &windowX, &windowY,
                  &mask);
}

// A mapped override-redirect window covering the screen of a display, on a connection of its
// own, that selects eventMask (StructureNotifyMask added); with focus it also takes the input
// focus.
class ObserverWindow {
  public:
    ObserverWindow(const std::string& name, long eventMask, bool focus = false)
        : display_(xharness::openDisplay(name)) {
        Display* d = display_.get();
        if (!d)
            return;
        int screen = DefaultScreen(d);
        width_ = DisplayWidth(d, screen);
        height_ = DisplayHeight(d, screen);
        XSetWindowAttributes attributes;
        memset(&attributes, 0, sizeof attributes);
        attributes.override_redirect = True;
        attributes.event_mask = eventMask | StructureNotifyMask;
        Window window =
            XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width_),
                          static_cast<unsigned>(height_), 0, CopyFromParent, InputOnly,
                          CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
        XMapRaised(d, window);
        XSync(d, False);
        XEvent event;
        if (!XCheckTypedWindowEvent(d, window, MapNotify, &event))
            return;
        if (focus) {
            XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
            XSync(d, False);
        }
        window_ = window;
    }

    bool ok() const { return window_ != None; }
    Display* display() const { return display_.get(); }
    int width() const { return width_; }
    int height() const { return height_; }
    void drain() { drainEvents(display()); }

  private:
    xharness::DisplayPtr display_;
    Window window_ = None;
    int width_ = 0;
    int height_ = 0;
};

// Two 1024x768 Xvfb servers: the master and the other one.
struct ServerPair {
    xharness::XvfbServer master{xharness::XvfbOptions().withScreen(1024, 768)};
    xharness::XvfbServer other{xharness::XvfbOptions().withScreen(1024, 768)};

    // Whether both started; otherwise why not, printed for program.
    bool ok(const char* program) const {
        if (master.ok() && other.ok())
            return true;
        fprintf(stderr, "%s: Xvfb: %s\n", program, (master.ok() ? other : master).error().c_str());
        return false;
    }
};
