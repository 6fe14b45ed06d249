// Injection latency: on two Xvfb servers, the time from an injected pointer motion or key press on
// the target display to the event an observer client of that display receives, for each injection
// method the target offers; median, 95th percentile and lost events per method and kind.
#include "benchutil.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/logging.h"
#include "tillerlib/capabilities.h"
#include "tillerlib/ctlext.h"
#include "tillerlib/devices.h"
#include "tillerlib/display.h"
#include "tillerlib/inject.h"
#include "tillerlib/target.h"
#include "tillerlib/xtest1.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

namespace {

constexpr int DEFAULT_COUNT = 2000;
constexpr int MAX_COUNT = 1000000;
// A row whose first warm-up events all get lost is skipped instead of waiting out every one.
constexpr int WARMUP_PROBE = 3;
// Letter keys of the us map (a s d f g h j k l): consecutive presses differ, so a late press is
// never taken for the current one.
constexpr unsigned KEYCODES[] = {38, 39, 40, 41, 42, 43, 44, 45, 46};
constexpr int KEYCODE_COUNT = sizeof KEYCODES / sizeof KEYCODES[0];

// Takes the observer's events until one satisfies matches or the deadline passes; the master
// connection is served in the same poll, as the program's event loop serves it. The monotonic
// time of the match, or -1 when none came in time.
template <typename Match>
long long awaitEvent(Display* observer, Display* master, long long deadlineNs,
                     const Match& matches) {
    for (;;) {
        while (XPending(observer) > 0) {
            XEvent event;
            XNextEvent(observer, &event);
            if (matches(event))
                return nowNs();
        }
        while (XPending(master) > 0) {
            XEvent event;
            XNextEvent(master, &event);
        }
        long long left = deadlineNs - nowNs();
        if (left <= 0)
            return -1;
        struct pollfd fds[2] = {{ConnectionNumber(observer), POLLIN, 0},
                                {ConnectionNumber(master), POLLIN, 0}};
        int ms = static_cast<int>((left + 999999) / 1000000);
        if (poll(fds, 2, ms) < 0 && errno != EINTR)
            return -1;
    }
}

// One measured series: latencies of the events that arrived, in microseconds, and the lost ones.
struct Series {
    std::vector<double> us;
    int lost = 0;
    bool skipped = false; // nothing arrives for this method and kind
    std::string error;    // the first error text an injection returned
};

// An injected event: inject(i) sends event i (flushed) and returns null or an error text;
// matches(i, event) tells the observer's event for it; after(i) runs untimed once it came or was
// lost.
template <typename Inject, typename Matches, typename After>
void measure(Display* observer, Display* master, int count, const Inject& inject,
             const Matches& matches, const After& after, int first, Series* series) {
    for (int n = 0; n < count; n++) {
        int i = first + n;
        long long start = nowNs();
        ErrorText error = inject(i);
        if (error && series->error.empty())
            series->error = error.get();
        long long arrived = awaitEvent(observer, master, start + LOST_AFTER_NS,
                                       [&](const XEvent& event) { return matches(i, event); });
        if (arrived < 0)
            series->lost++;
        else
            series->us.push_back(static_cast<double>(arrived - start) / 1000.0);
        after(i);
    }
}

// Warms up, then measures count events; a row is skipped when its first warm-up events all get
// lost.
template <typename Inject, typename Matches, typename After>
Series run(Display* observer, Display* master, int count, const Inject& inject,
           const Matches& matches, const After& after) {
    // Late events of the row before must not match this row's first ones.
    drainEvents(observer);
    Series warm;
    int warmup = std::max(20, count / 10);
    measure(observer, master, WARMUP_PROBE, inject, matches, after, 0, &warm);
    Series series;
    if (warm.us.empty()) {
        series.skipped = true;
        series.error = warm.error;
        return series;
    }
    measure(observer, master, warmup - WARMUP_PROBE, inject, matches, after, WARMUP_PROBE, &warm);
    series.us.reserve(static_cast<size_t>(count));
    measure(observer, master, count, inject, matches, after, warmup, &series);
    return series;
}

void printHeader() {
    printf("%-20s %-7s %-32s %7s %11s %11s %6s\n", "method", "kind", "device", "count", "median_us",
           "p95_us", "lost");
}

void printRow(const char* method, const char* kind, const std::string& device, Series* series) {
    if (series->skipped) {
        printf("%-20s %-7s %-32s   skipped: no event arrives%s%s\n", method, kind, device.c_str(),
               series->error.empty() ? "" : "; ", series->error.c_str());
        return;
    }
    std::sort(series->us.begin(), series->us.end());
    if (series->us.empty())
        printf("%-20s %-7s %-32s %7d %11s %11s %6d\n", method, kind, device.c_str(), 0, "-", "-",
               series->lost);
    else
        printf("%-20s %-7s %-32s %7zu %11.1f %11.1f %6d\n", method, kind, device.c_str(),
               series->us.size(), percentile(series->us, 0.5), percentile(series->us, 0.95),
               series->lost);
    if (!series->error.empty())
        printf("%-20s   first error: %s\n", "", series->error.c_str());
    fflush(stdout);
}

// The first XInput slave pointer of the target (on Xvfb the XTEST pointer), -1 without one.
int xinputPointer(Display* display, std::string* name) {
    DeviceListPtr list;
    int count = 0;
    if (deviceList(display, &list, &count))
        return -1;
    int id = -1;
    for (int i = 0; i < count; i++) {
        if (list[i].use == IsXExtensionPointer && list[i].id <= DEVICE_ID_MAX) {
            id = static_cast<int>(list[i].id);
            *name = '#' + std::to_string(id) + " " + (list[i].name ? list[i].name : "");
            break;
        }
    }
    return id;
}

const char* methodName(const Target* target) {
    switch (target->method) {
    case INJECT_XTEST:
        return "XTEST";
    case INJECT_XTESTEXT1:
        return "XTestExtension1";
    case INJECT_CONTROL_EXTENSION:
        return "control extension";
    case INJECT_SEND_EVENT:
        return "send-event";
    default:
        return "unknown";
    }
}

// The rows of one injection method as a Target attached with capabilities gets it.
struct Method {
    const char* label;
    unsigned capabilities;
    uint8_t method; // INJECT_SEND_EVENT is forced after the attach; the others must be chosen
};

constexpr Method METHODS[] = {
    {"XTEST", CAP_INJECT, INJECT_XTEST},
    {"XTEST+GrabControl", CAP_INJECT | CAP_IMPERVIOUS, INJECT_XTEST},
    {"send-event", CAP_INJECT, INJECT_SEND_EVENT},
};

// Measures one method on a connection of its own to the target. False when the connection fails.
bool benchMethod(const Method& method, const std::string& targetName, ObserverWindow& observer,
                 Display* master, int count) {
    ConnectOptions options;
    connectOptionsInit(&options);
    options.displayString = targetName.c_str();
    Display* display = nullptr;
    if (ErrorText error = connectDisplay(&options, "bench_injection", &display)) {
        fprintf(stderr, "bench_injection: %s\n", error.get());
        return false;
    }
    ErrorText error = targetAttach(display, method.capabilities);
    Target* target = targetFind(display);
    if (!error && target && method.method == INJECT_SEND_EVENT)
        target->method = INJECT_SEND_EVENT;
    if (error || !target || target->method != method.method ||
        (target->capabilities & method.capabilities) != method.capabilities) {
        printf("%-20s not available here: %s\n", method.label,
               error    ? error.get()
               : target ? methodName(target)
                        : "no Target");
        closeDisplay(display);
        return true;
    }
    targetSetParam(display, PARAM_FLUSH_EACH_OPERATION, 1);
    targetSetParam(display, PARAM_MOTION_STEP_DELAY, 0);
    Display* seen = observer.display();

    // Positions walk the screen in steps that never repeat the last one.
    const int spanX = observer.width() - 32;
    const int spanY = observer.height() - 32;
    auto positionX = [&](int i) { return 16 + (i * 37) % spanX; };
    auto positionY = [&](int i) { return 16 + (i * 23) % spanY; };
    auto motionMatches = [&](int i, const XEvent& event) {
        return event.type == MotionNotify && event.xmotion.x_root == positionX(i) &&
               event.xmotion.y_root == positionY(i);
    };
    auto nothing = [](int) {};
    auto starts = [&](const char* kind, const std::string& device) {
        announce("series %s %s %s starts: a warm-up, then %d events", method.label, kind,
                 device.c_str(), count);
    };

    starts("motion", "core pointer");
    Series core = run(
        seen, master, count,
        [&](int i) {
            return injectMoveTo(display, DEVICE_MOUSE, 0, positionX(i), positionY(i), 1);
        },
        motionMatches, nothing);
    printRow(method.label, "motion", "core pointer", &core);

    std::string pointerName;
    int pointer = xinputPointer(display, &pointerName);
    if (pointer >= 0) {
        starts("motion", pointerName);
        Series device = run(
            seen, master, count,
            [&](int i) { return injectMoveTo(display, pointer, 0, positionX(i), positionY(i), 1); },
            motionMatches, nothing);
        printRow(method.label, "motion", pointerName, &device);
    }

    auto keycode = [](int i) { return KEYCODES[i % KEYCODE_COUNT]; };
    starts("key", "core keyboard");
    Series keys = run(
        seen, master, count,
        [&](int i) { return injectKey(display, DEVICE_KEYBOARD, keycode(i), 1); },
        [&](int i, const XEvent& event) {
            return event.type == KeyPress && event.xkey.keycode == keycode(i);
        },
        [&](int i) {
            injectKey(display, DEVICE_KEYBOARD, keycode(i), 0);
            XSync(display, False);
        });
    printRow(method.label, "key", "core keyboard", &keys);

    injectReleaseAll(display);
    XSync(display, False);
    closeDisplay(display);
    return true;
}

void usage(FILE* stream) {
    fprintf(stream,
            "usage: bench_injection [N]\n"
            "  Starts two Xvfb servers and measures, for each injection method, N pointer motions\n"
            "  and N key presses (default %d) from the injection to the observer's event.\n",
            DEFAULT_COUNT);
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    int count =
        benchCountArgument(argc, argv, "bench_injection", DEFAULT_COUNT, MAX_COUNT, usage, &status);
    if (count < 0)
        return status;

    char program[] = "bench_injection";
    char* logArgv[] = {program, nullptr};
    logInit(1, logArgv, "bench", "bench");
    // No cookie is needed by these servers, and none of the user's is read.
    setenv("XAUTHORITY", "/dev/null", 1);

    ServerPair servers;
    if (!servers.ok("bench_injection"))
        return 1;
    const xharness::XvfbServer& masterServer = servers.master;
    const xharness::XvfbServer& targetServer = servers.other;

    // The injecting side's own connection to its master display, as the program holds it.
    ConnectOptions options;
    connectOptionsInit(&options);
    options.displayString = masterServer.displayName().c_str();
    Display* master = nullptr;
    if (ErrorText error = connectDisplay(&options, "bench_injection", &master)) {
        fprintf(stderr, "bench_injection: %s\n", error.get());
        return 1;
    }

    // Focused, so that it takes the key presses.
    ObserverWindow observer(targetServer.displayName(), PointerMotionMask | KeyPressMask, true);
    if (!observer.ok()) {
        fprintf(stderr, "bench_injection: no observer window on %s\n",
                targetServer.displayName().c_str());
        closeDisplay(master);
        return 1;
    }

    printf("Injection latency: master %s, target %s (%dx%d), %d events per row after a "
           "warm-up;\nfrom just before the injecting call to the observer's MotionNotify or "
           "KeyPress; lost after %lld ms.\n",
           masterServer.displayName().c_str(), targetServer.displayName().c_str(), observer.width(),
           observer.height(), count, LOST_AFTER_NS / 1000000);
    printHeader();
    fflush(stdout);

    status = 0;
    for (const Method& method : METHODS) {
        if (!benchMethod(method, targetServer.displayName(), observer, master, count)) {
            status = 1;
            break;
        }
    }

    // Methods the library also has, named so that their absence here is visible.
    struct Absent {
        const char* label;
        const char* extension;
    };
    constexpr Absent OTHERS[] = {{"XTestExtension1", XTEST1_EXTENSION_NAME},
                                 {"control extension", CTL_EXTENSION_NAME}};
    Display* probe = observer.display();
    for (const Absent& other : OTHERS)
        if (status == 0)
            printf("%-20s %s\n", other.label,
                   targetExtensionCodes(probe, other.extension) ? "present, not measured"
                                                                : "not available here");

    closeDisplay(master);
    return status;
}
