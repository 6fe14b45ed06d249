// The RECORD watch of other clients' pointer warps: a context of the display that records the
// two warp requests of every client while asked to, enabled on a connection of the watch's own,
// whose answers are counted as they are read.
#include "tillerlib/warpwatch.h"

#include "runtime/errortext.h"
#include "runtime/durations.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"
#include "xconn/xconn.h"

#include <X11/Xlibint.h>
#include <X11/extensions/XI2proto.h>
#include <X11/extensions/record.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <new>

struct WarpWatch {
    Display* data = nullptr; // the connection the recorded requests arrive on
    XRecordContext context = 0;
    XRecordRange* range = nullptr;
    XID ownBase = 0;    // the watched display's own client: its warps are the program's
    long warps = 0;     // by other clients, since the last read
    bool ended = false; // the server's last answer of the recording came
    bool recording = false;
};

namespace {

void onRecorded(XPointer closure, XRecordInterceptData* data) {
    auto* watch = reinterpret_cast<WarpWatch*>(closure);
    switch (data->category) {
    case XRecordEndOfData:
        watch->ended = true;
        break;
    case XRecordFromClient:
        // Only the two warp requests are recorded.
        if (data->id_base != watch->ownBase)
            watch->warps++;
        break;
    default:
        break;
    }
    XRecordFreeData(data);
}

// Whether the connection's far end is gone: at its end, or broken.
bool connectionGone(int fd) {
    char byte = 0;
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0)
        return false;
    return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace

void WarpWatchDeleter::operator()(WarpWatch* watch) const {
    if (watch == nullptr)
        return;
    if (watch->data != nullptr) {
        xconnSetIoTimeout(ConnectionNumber(watch->data), 0);
        closeDisplay(watch->data);
    }
    if (watch->range != nullptr)
        XFree(watch->range);
    delete watch;
}

bool warpWatchOffered(Display* display) {
    int major = 0, minor = 0;
    return XRecordQueryVersion(display, &major, &minor) != 0 &&
           (major > 1 || (major == 1 && minor >= 13));
}

ErrorText warpWatchOpen(Display* display, int xiOpcode, uint64_t connectTimeoutMs,
                        uint32_t ioTimeoutMs, WarpWatchPtr* watch) {
    WarpWatchPtr made(new (std::nothrow) WarpWatch);
    if (!made || (made->range = XRecordAllocRange()) == nullptr)
        return OUT_OF_MEMORY();
    made->ownBase = display->resource_base;
    made->range->core_requests.first = made->range->core_requests.last = X_WarpPointer;
    if (xiOpcode != 0) {
        made->range->ext_requests.ext_major.first = made->range->ext_requests.ext_major.last =
            static_cast<unsigned char>(xiOpcode);
        made->range->ext_requests.ext_minor.first = made->range->ext_requests.ext_minor.last =
            X_XIWarpPointer;
    }

    ConnectOptions options;
    connectOptionsInit(&options);
    options.displayString = DisplayString(display);
    options.connectTimeoutMs = connectTimeoutMs;
    options.markerFlags = 1;
    if (ErrorText error = connectDisplay(&options, nullptr, &made->data)) {
        made->data = nullptr;
        return error;
    }
    xconnSetIoTimeout(ConnectionNumber(made->data), ioTimeoutMs);

    // Made on the watched display, which records for no client yet; it exists at the server
    // before the watch's connection enables it.
    XErrorTrap trap(display);
    made->context = XRecordCreateContext(display, 0, nullptr, 0, nullptr, 0);
    if (trap.end() || made->context == 0)
        return tmpPrintf(tr("Can't record the pointer warps on %s"), DisplayString(display));
    if (!XRecordEnableContextAsync(made->data, made->context, onRecorded,
                                   reinterpret_cast<XPointer>(made.get()))) {
        XRecordFreeContext(display, made->context);
        return OUT_OF_MEMORY();
    }
    XFlush(made->data);
    *watch = std::move(made);
    return nullptr;
}

int warpWatchDescriptor(const WarpWatch* watch) {
    return ConnectionNumber(watch->data);
}

void warpWatchRecord(WarpWatch* watch, Display* display, bool on) {
    if (on == watch->recording)
        return;
    XRecordClientSpec every = XRecordAllClients;
    if (on)
        XRecordRegisterClients(display, watch->context, 0, &every, 1, &watch->range, 1);
    else
        XRecordUnregisterClients(display, watch->context, &every, 1);
    watch->recording = on;
}

long warpWatchRead(WarpWatch* watch) {
    if (watch->data == nullptr || connectionGone(ConnectionNumber(watch->data)))
        return -1;
    XRecordProcessReplies(watch->data);
    const long warps = watch->warps;
    watch->warps = 0;
    return watch->ended ? -1 : warps;
}

void warpWatchEnd(WarpWatch* watch, Display* display, unsigned boundMs) {
    if (watch == nullptr || watch->data == nullptr || watch->context == 0)
        return;
    if (display == nullptr)
        return;
    // Freeing the context ends its recording: the server's last answer then comes on the
    // watch's connection, after which it holds nothing of the watch.
    XRecordFreeContext(display, watch->context);
    XFlush(display);
    watch->context = 0;
    const int fd = ConnectionNumber(watch->data);
    const uint64_t until = monotonicMs() + boundMs;
    while (!watch->ended) {
        const uint64_t now = monotonicMs();
        if (now >= until || connectionGone(fd))
            break;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(until - now)) > 0 && !connectionGone(fd))
            XRecordProcessReplies(watch->data);
    }
}
