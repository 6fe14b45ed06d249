// The watch of other clients' warps of a master screen's pointer: opened with the crossing's
// following of the screen, read on the main loop, ended before the screen's display closes.
#include "controller/warps.h"

#include "controller/screenruntime.h"
#include "controller/server.h"
#include "framework/events.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "tillerlib/target.h"

namespace {

// How long the end of a watch waits for the server to close the recording.
constexpr unsigned WARP_WATCH_END_MS = 1000;

void (*toldCallback)(ScreenConfig* screen) = nullptr;
// The interval of the poll that stands in for a watch, which the log names.
unsigned standInPollMs = 0;

void endWatch(ScreenConfig* screen) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime->warpSource != nullptr) {
        guiRemoveSource(runtime->warpSource);
        runtime->warpSource = nullptr;
    }
    if (runtime->warpWatch) {
        warpWatchEnd(runtime->warpWatch.get(), serverDisplay(screen->server), WARP_WATCH_END_MS);
        runtime->warpWatch.reset();
    }
}

int onWarpsReadable(GIOChannel*, GIOCondition, void* data) {
    auto* screen = static_cast<ScreenConfig*>(data);
    ScreenRuntime* runtime = screen->runtime;
    const long warps = warpWatchRead(runtime->warpWatch.get());
    if (warps < 0) {
        // The source ends with this call.
        runtime->warpSource = nullptr;
        runtime->warpWatch.reset();
        LOG_WARNING(tr("Other clients' pointer warps on '%s' are no longer told: its pointer is "
                       "polled every %u ms"),
                    screen->canonicalName, standInPollMs);
    }
    if (warps != 0 && toldCallback != nullptr)
        toldCallback(screen);
    return warps < 0 ? 0 : 1;
}

} // namespace

int screenWatchWarps(ScreenConfig* screen, int on, void (*told)(ScreenConfig* screen),
                     unsigned pollMs) {
    ScreenRuntime* runtime = screen->runtime;
    if (runtime == nullptr)
        return 0;
    endWatch(screen);
    Display* display = serverDisplay(screen->server);
    if (!on || display == nullptr)
        return 0;
    toldCallback = told;
    standInPollMs = pollMs;
    if (!warpWatchOffered(display)) {
        LOG_INFO("No RECORD extension on '%s': its pointer is polled every %u ms",
                 screen->canonicalName, standInPollMs);
        return 0;
    }
    const Target* target = targetFind(display);
    const int xiOpcode = target != nullptr ? static_cast<int>(target->xiOpcode) : 0;
    ErrorText error = warpWatchOpen(display, xiOpcode, screen->server->connectTimeout,
                                    SERVER_ANSWER_BOUND_MS, &runtime->warpWatch);
    if (error == nullptr)
        error = guiAddFdWatch(warpWatchDescriptor(runtime->warpWatch.get()), onWarpsReadable,
                              screen, &runtime->warpSource);
    if (error != nullptr) {
        runtime->warpSource = nullptr;
        endWatch(screen);
        LOG_WARNING(tr("Other clients' pointer warps on '%s' are not told (%s): its pointer is "
                       "polled every %u ms"),
                    screen->canonicalName, error.get(), standInPollMs);
        return 0;
    }
    return 1;
}

int screenWarpsWatched(const ScreenConfig* screen) {
    return screen->runtime != nullptr && screen->runtime->warpWatch ? 1 : 0;
}

void screenRecordWarps(ScreenConfig* screen, int on) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = serverDisplay(screen->server);
    if (runtime != nullptr && runtime->warpWatch && display != nullptr)
        warpWatchRecord(runtime->warpWatch.get(), display, on != 0);
}
