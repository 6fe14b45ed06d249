// The framework's process-wide X error handlers.
#include "framework/xerror.h"

#include "framework/events.h"
#include "tillerlib/display.h"
#include "tillerlib/displaytext.h"
#include "tillerlib/xerrortext.h"
#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>

TimeBound X_ERROR_REPEATS_INTERVAL(10000);

namespace {

// Errors alike: the same error of the same request on the same display. Their resources and
// serials differ from one to the next.
struct ErrorKind {
    Display* display;
    int code;
    int major;
    int minor;
    bool operator<(const ErrorKind& other) const {
        return std::tie(display, code, major, minor) <
               std::tie(other.display, other.code, other.major, other.minor);
    }
};

struct Repeats {
    uint64_t since; // monotonic: when the kind's interval began
    unsigned long count;
    std::string last; // the text of the last repeat
};

// The kinds logged within their interval, and the timer that ends the intervals while any runs.
struct RepeatedErrors {
    std::map<ErrorKind, Repeats> kinds;
    EventSource* timer = nullptr;
};
RepeatedErrors repeated;

void logRepeats(const Repeats& repeats) {
    LOG_XERROR(tr("%s: %lu more like it within %s"), repeats.last.c_str(), repeats.count,
               millisText(X_ERROR_REPEATS_INTERVAL.ms()));
}

int onRepeatsTimer(void*);

// The timer for the interval that ends first; none while no kind is in one.
void armRepeatsTimer() {
    if (repeated.timer != nullptr || repeated.kinds.empty())
        return;
    const uint64_t now = monotonicMs();
    uint64_t first = UINT64_MAX;
    for (const auto& [kind, repeats] : repeated.kinds)
        first = std::min(first, repeats.since + X_ERROR_REPEATS_INTERVAL.ms());
    const uint64_t wait = first > now ? first - now : 0;
    if (guiAddTimeout(static_cast<unsigned>(std::min<uint64_t>(wait, UINT32_MAX)), onRepeatsTimer,
                      nullptr, &repeated.timer) != nullptr)
        repeated.timer = nullptr;
}

// Each interval that ended says how many repeats it took in; a kind that had some goes on into a
// new interval, one that had none is done.
int onRepeatsTimer(void*) {
    repeated.timer = nullptr;
    const uint64_t now = monotonicMs();
    for (auto at = repeated.kinds.begin(); at != repeated.kinds.end();) {
        Repeats& repeats = at->second;
        if (now - repeats.since < X_ERROR_REPEATS_INTERVAL.ms()) {
            ++at;
        } else if (repeats.count == 0) {
            at = repeated.kinds.erase(at);
        } else {
            logRepeats(repeats);
            repeats.since = now;
            repeats.count = 0;
            ++at;
        }
    }
    armRepeatsTimer();
    return 0;
}

} // namespace

void xErrorLog(Display* display, XErrorEvent* event) {
    const ErrorKind kind{display, event->error_code, event->request_code, event->minor_code};
    auto [at, first] = repeated.kinds.try_emplace(kind, Repeats{monotonicMs(), 0, {}});
    if (first) {
        LOG_XERROR("%s", xErrorText(event));
        armRepeatsTimer();
        return;
    }
    at->second.count++;
    at->second.last = xErrorText(event);
}

void xErrorLogRepeats() {
    if (repeated.timer != nullptr) {
        guiRemoveSource(repeated.timer);
        repeated.timer = nullptr;
    }
    for (const auto& [kind, repeats] : repeated.kinds)
        if (repeats.count > 0)
            logRepeats(repeats);
    repeated.kinds.clear();
}

int onXError(Display* display, XErrorEvent* event) {
    // In force once the toolkit runs: the library's traps still get their errors.
    if (xErrorTaken(display, event))
        return 0;
    xErrorLog(display, event);
    return 0;
}

namespace {

// The length of name without its screen: a ".S" of digits alone after the last ':'.
int lengthWithoutScreen(const char* name) {
    const char* colon = strrchr(name, ':');
    const char* dot = colon != nullptr ? strchr(colon, '.') : nullptr;
    if (dot == nullptr || dot[1] == '\0' || dot[1 + strspn(dot + 1, "0123456789")] != '\0')
        return static_cast<int>(strlen(name));
    return static_cast<int>(dot - name);
}

} // namespace

const char* brokenConnectionText(Display* display, const char* unit, int line) {
    // A connection serves the whole display, whichever screen its name chose (the toolkit's
    // names one): it is named as the program's own connection to the display is.
    const char* name = displayNameShort(display);
    const char* shortName = tmpPrintf("%.*s", lengthWithoutScreen(name), name);
    return tmpPrintf(tr("Broken connection to display %s (%u requests, %u processed, %s:%d) - "
                        "Maybe the X server has been stopped or is unavailable"),
                     shortName, static_cast<unsigned>(NextRequest(display) - 1),
                     static_cast<unsigned>(LastKnownRequestProcessed(display)),
                     pathBaseName(unit ? unit : ""), line);
}

namespace {

GuiIoErrorHook ioErrorHook = nullptr;

} // namespace

void guiSetIoErrorHook(GuiIoErrorHook hook) {
    ioErrorHook = hook;
}

int guiOnXIOError(Display* display) {
    if (ioErrorHook != nullptr)
        ioErrorHook(display);
    logExit(__FILE__, __LINE__, logFormat("%s", brokenConnectionText(display, __FILE__, __LINE__)));
    // _exit, not exit: the X library calls this with the connection's lock held, so exit-time
    // handlers and destructors that reach X (the toolkit's included) would block or touch a broken
    // connection. The entry is already written and flushed.
    _exit(1);
}
