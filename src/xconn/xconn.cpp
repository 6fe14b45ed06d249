// The process's display-open entry point. XOpenDisplay, xcb_connect_to_display_with_auth_info,
// xcb_connect_to_fd, connect and poll are defined here and exported from the executable, so the X
// library, libxcb and the toolkit reach them; each forwards to the real one and changes only what
// marking, the thread's connect deadline, a connection's I/O bound and the X library's global
// lock ask for.
#include "xconn/xconn.h"

#include "xconn/wirebytes.h"

#include "runtime/logging.h"
#include "runtime/signals.h"

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <string>

// Last: it defines min and max.
#include <X11/Xlibint.h>
#undef min
#undef max

uint32_t xconnMarkConnections = 0;

namespace {

using OpenDisplayFn = Display* (*)(const char*);
using ConnectToFdFn = xcb_connection_t* (*)(int, xcb_auth_info_t*);
using ConnectToDisplayFn = xcb_connection_t* (*)(const char*, xcb_auth_info_t*, int*);
using ConnectFn = int (*)(int, const struct sockaddr*, socklen_t);
using PollFn = int (*)(struct pollfd*, nfds_t, int);

// The next definition after the executable's own, looked up once.
template <typename Fn> Fn nextFunction(std::atomic<void*>& slot, const char* name) {
    void* fn = slot.load(std::memory_order_acquire);
    if (!fn) {
        fn = dlsym(RTLD_NEXT, name);
        slot.store(fn, std::memory_order_release);
    }
    return reinterpret_cast<Fn>(fn);
}

// What the process shares between its threads: the real entry points, once looked up, and each
// descriptor's I/O bound.
constexpr int IO_DESCRIPTORS = 1024;
struct XconnState {
    std::atomic<void*> nextOpenDisplay;
    std::atomic<void*> nextConnectToFd;
    std::atomic<void*> nextConnectToDisplay;
    std::atomic<void*> nextConnect;
    std::atomic<void*> nextPoll;
    std::atomic<bool> bypassReported{false};
    // The bound on each wait of the X library's connection layer on a descriptor, and why such
    // a wait was cut (XconnCut); indexed by descriptor, 0 for none.
    std::atomic<uint32_t> ioTimeoutMs[IO_DESCRIPTORS];
    std::atomic<uint8_t> ioCut[IO_DESCRIPTORS];
    // The descriptor whose loss cut a wait, per descriptor cut so.
    std::atomic<int> ioLostPeer[IO_DESCRIPTORS];
    // The descriptors whose loss a bounded wait looks for, and how many there are.
    std::atomic<bool> lossWatched[IO_DESCRIPTORS];
    std::atomic<int> lossWatchedCount;
};
constinit XconnState xconnState;

// What one thread's open asks of the set-up.
struct ThreadConnect {
    // This thread's connect deadline on CLOCK_MONOTONIC.
    bool deadlineArmed = false;
    timespec deadline{};
    // Set by another thread when whoever waits for this thread's open gave up on it.
    const std::atomic<bool>* cancel = nullptr;
    // Set while the interposed set-up waits for libxcb's first round trips: poll then ends at
    // the deadline, before the X library owns the connection and would treat the failure as
    // fatal.
    bool clampPoll = false;
    // Set by the interposed set-up, so the open can tell whether it ran.
    bool setupHooked = false;
    // Set while this thread's XOpenDisplay has yet to reach libxcb's connect, which the X library
    // calls holding its global lock.
    bool openTakesGlobalLock = false;
};
constinit thread_local ThreadConnect tConnect;

OpenDisplayFn realOpenDisplay() {
    return nextFunction<OpenDisplayFn>(xconnState.nextOpenDisplay, "XOpenDisplay");
}
ConnectToFdFn realConnectToFd() {
    return nextFunction<ConnectToFdFn>(xconnState.nextConnectToFd, "xcb_connect_to_fd");
}
ConnectToDisplayFn realConnectToDisplay() {
    return nextFunction<ConnectToDisplayFn>(xconnState.nextConnectToDisplay,
                                            "xcb_connect_to_display_with_auth_info");
}
ConnectFn realConnect() {
    return nextFunction<ConnectFn>(xconnState.nextConnect, "connect");
}
PollFn realPoll() {
    return nextFunction<PollFn>(xconnState.nextPoll, "poll");
}

int64_t monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A set-up, and a bounded wait, look this often whether the program is stopping.
constexpr int STOP_CHECK_MS = 100;

// The descriptors watched for their loss other than skip, into entries (events: a hang-up only);
// their number.
int lossWatchedEntries(int skip, pollfd* entries, int room) {
    int count = 0;
    if (xconnState.lossWatchedCount.load(std::memory_order_relaxed) == 0)
        return 0;
    for (int fd = 0; fd < IO_DESCRIPTORS && count < room; fd++) {
        if (fd != skip && xconnState.lossWatched[fd].load(std::memory_order_relaxed))
            entries[count++] = pollfd{fd, POLLRDHUP, 0};
    }
    return count;
}

constexpr short LOST_EVENTS = POLLHUP | POLLRDHUP | POLLERR | POLLNVAL;

// Room for the descriptors watched for their loss beside the one a wait is on.
constexpr int LOSS_WATCH_ROOM = 63;

// One descriptor polled for up to boundMs in all, signals or not; a wait that runs out marks the
// descriptor and fails as a broken connection would (libxcb then shuts the connection down). A
// stop asked for meanwhile, or another connection of ours lost, leaves the wait only
// XCONN_STOP_GRACE_MS more: the stop needs the connection layer's waits over, never nested in
// them, and a server that still answers is served within that.
int pollBounded(PollFn real, struct pollfd* entry, uint32_t boundMs) {
    const int64_t start = monotonicNs();
    int64_t deadline = start + int64_t(boundMs) * 1000000;
    XconnCut cut = XconnCut::BOUND;
    int lostPeer = -1;
    pollfd entries[1 + LOSS_WATCH_ROOM];
    for (;;) {
        if (cut == XconnCut::BOUND) {
            const bool stopping = signalStopping();
            if (stopping || lostPeer >= 0) {
                cut = stopping ? XconnCut::STOP : XconnCut::LOSS;
                const int64_t graceEnd = monotonicNs() + int64_t(XCONN_STOP_GRACE_MS) * 1000000;
                if (graceEnd < deadline)
                    deadline = graceEnd;
                else
                    cut = XconnCut::BOUND;
            }
        }
        const int64_t leftNs = deadline - monotonicNs();
        const int left = leftNs <= 0 ? 0 : int((leftNs + 999999) / 1000000);
        entries[0] = *entry;
        const int watched =
            lostPeer < 0 ? lossWatchedEntries(entry->fd, entries + 1, LOSS_WATCH_ROOM) : 0;
        const int ready = left > 0 ? real(entries, nfds_t(1 + watched),
                                          left < STOP_CHECK_MS ? left : STOP_CHECK_MS)
                                   : 0;
        entry->revents = entries[0].revents;
        if (ready > 0 && entry->revents != 0) {
            return 1;
        }
        if (ready < 0 && errno != EINTR) {
            return ready;
        }
        for (int i = 1; ready > 0 && i <= watched && lostPeer < 0; i++) {
            if (entries[i].revents & LOST_EVENTS)
                lostPeer = entries[i].fd;
        }
        if (ready <= 0 && monotonicNs() >= deadline) {
            xconnState.ioLostPeer[entry->fd].store(cut == XconnCut::LOSS ? lostPeer : -1,
                                                   std::memory_order_relaxed);
            xconnState.ioCut[entry->fd].store(uint8_t(cut), std::memory_order_relaxed);
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

// Milliseconds left until the deadline, rounded up: -1 when none is armed, 0 once it passed,
// once the open was cancelled or once a signal asked the program to stop (the set-up holds the X
// library's global lock, which the stop and every other open need).
int millisLeft() {
    if (!tConnect.deadlineArmed) {
        return -1;
    }
    if (signalStopRecorded() != 0 ||
        (tConnect.cancel != nullptr && tConnect.cancel->load(std::memory_order_acquire))) {
        return 0;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = (int64_t(tConnect.deadline.tv_sec) - now.tv_sec) * 1000000000 +
                 (int64_t(tConnect.deadline.tv_nsec) - now.tv_nsec);
    if (ns <= 0) {
        return 0;
    }
    int64_t ms = (ns + 999999) / 1000000;
    return ms > INT_MAX ? INT_MAX : int(ms);
}

// Waits until fd has one of events or the deadline passes (errno ETIMEDOUT).
bool waitForFd(int fd, short events) {
    PollFn poller = realPoll();
    for (;;) {
        int left = millisLeft();
        if (left == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd entry{fd, events, 0};
        int ready = poller(&entry, 1, left < STOP_CHECK_MS ? left : STOP_CHECK_MS);
        if (ready > 0) {
            return true; // errors and hang-ups show in the read or write that follows
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Writes all bytes to fd, a non-blocking one within the deadline; a closed peer is an error, not
// SIGPIPE.
bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            n = write(fd, bytes, size);
        }
        if (n > 0) {
            bytes += n;
            size -= size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitForFd(fd, POLLOUT)) {
                return false;
            }
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Reads exactly size bytes from the non-blocking fd within the deadline.
bool readAll(int fd, uint8_t* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = read(fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= size_t(n);
        } else if (n == 0) {
            errno = ECONNRESET;
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitForFd(fd, POLLIN)) {
                return false;
            }
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Keeps cancellation off: a thread cancelled inside the X library's set-up leaves its global lock
// taken and every later open of the process blocks on it.
class CancelOff {
  public:
    CancelOff() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    ~CancelOff() { pthread_setcancelstate(old_, nullptr); }
    CancelOff(const CancelOff&) = delete;
    CancelOff& operator=(const CancelOff&) = delete;

  private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

// The authorisation an open sends, copied while the X library's global lock still guards the
// process-wide one; the data is wiped when it goes.
class AuthCopy {
  public:
    explicit AuthCopy(const xcb_auth_info_t* auth) {
        if (auth == nullptr) {
            return;
        }
        name_.assign(auth->name ? auth->name : "", auth->name ? size_t(auth->namelen) : 0);
        data_.assign(auth->data ? auth->data : "", auth->data ? size_t(auth->datalen) : 0);
        info_ = {int(name_.size()), name_.data(), int(data_.size()), data_.data()};
        given_ = true;
    }
    ~AuthCopy() { explicit_bzero(data_.data(), data_.size()); }
    AuthCopy(const AuthCopy&) = delete;
    AuthCopy& operator=(const AuthCopy&) = delete;
    xcb_auth_info_t* get() { return given_ ? &info_ : nullptr; }

  private:
    std::string name_;
    std::string data_;
    xcb_auth_info_t info_{};
    bool given_ = false;
};

// Plays the server to libxcb on the far end of a socketpair: drops the prefix libxcb writes,
// then hands it the setup reply already read from the server. The reply must come after
// libxcb's write: libxcb reads while it waits to write and would take it for a packet.
struct SetupFeed {
    int fd = -1;
    size_t prefixSize = 0;
    const uint8_t* reply = nullptr;
    size_t replySize = 0;
};

void* feedSetup(void* arg) {
    const SetupFeed& feed = *static_cast<const SetupFeed*>(arg);
    uint8_t sink[512]; // holds libxcb's copy of the authorisation data: wiped below
    size_t left = feed.prefixSize;
    bool ok = true;
    while (left > 0) {
        ssize_t n = read(feed.fd, sink, left < sizeof sink ? left : sizeof sink);
        if (n > 0) {
            left -= size_t(n);
        } else if (n == 0 || errno != EINTR) {
            ok = false;
            break;
        }
    }
    explicit_bzero(sink, sizeof sink);
    if (ok) {
        writeAll(feed.fd, feed.reply, feed.replySize); // blocking fd: no deadline comes into it
    }
    return nullptr;
}

// The client prefix with its authorisation name and data, each padded to 4 bytes: what libxcb
// sends, with the marker in the pads while marking is on. Null when out of memory.
uint8_t* buildPrefix(const xcb_auth_info_t* auth, size_t* size) {
    size_t nameLength = auth ? size_t(auth->namelen) : 0;
    size_t dataLength = auth ? size_t(auth->datalen) : 0;
    *size = 12 + xwire::padded(nameLength) + xwire::padded(dataLength);
    uint8_t* prefix = static_cast<uint8_t*>(calloc(1, *size));
    if (!prefix) {
        return nullptr;
    }
    const bool marked = xconnMarkConnections != 0;
    prefix[0] = std::endian::native == std::endian::little ? 0x6c : 0x42;
    prefix[1] = marked ? XCONN_MARKER8 : 0;
    xwire::put16(prefix + 2, 11); // protocol major version
    xwire::put16(prefix + 4, 0);  // minor version
    xwire::put16(prefix + 6, nameLength);
    xwire::put16(prefix + 8, dataLength);
    xwire::put16(prefix + 10, marked ? XCONN_MARKER16 : 0);
    if (nameLength > 0) {
        memcpy(prefix + 12, auth->name, nameLength);
    }
    if (dataLength > 0) {
        memcpy(prefix + 12 + xwire::padded(nameLength), auth->data, dataLength);
    }
    return prefix;
}

// Sends the prefix and reads the whole setup reply (header plus 4 x length bytes) within the
// deadline. Null on failure, else a malloc'd reply of *size bytes.
uint8_t* exchangeSetup(int fd, const xcb_auth_info_t* auth, size_t* prefixSize, size_t* size) {
    uint8_t* prefix = buildPrefix(auth, prefixSize);
    if (!prefix) {
        return nullptr;
    }
    bool sent = writeAll(fd, prefix, *prefixSize);
    explicit_bzero(prefix, *prefixSize);
    free(prefix);
    uint8_t header[8];
    if (!sent || !readAll(fd, header, sizeof header)) {
        return nullptr;
    }
    uint16_t units;
    memcpy(&units, header + 6, 2); // the server answers in the client's byte order
    *size = sizeof header + size_t(units) * 4;
    uint8_t* reply = static_cast<uint8_t*>(malloc(*size));
    if (!reply) {
        return nullptr;
    }
    memcpy(reply, header, sizeof header);
    if (!readAll(fd, reply + sizeof header, *size - sizeof header)) {
        free(reply);
        return nullptr;
    }
    return reply;
}

// libxcb's own error connection, after closing the server socket.
xcb_connection_t* failedConnection(ConnectToFdFn real, int serverFd) {
    if (serverFd >= 0) {
        close(serverFd);
    }
    return real(-1, nullptr); // an invalid descriptor gives the error connection
}

// The marked, bounded set-up: the prefix and the reply go over the server socket by our own I/O
// (within the deadline), libxcb is fed through a socketpair, then the server socket takes its
// place.
xcb_connection_t* connectMarked(ConnectToFdFn real, int serverFd, xcb_auth_info_t* auth) {
    if (auth && (auth->namelen < 0 || auth->namelen > 0xffff || auth->datalen < 0 ||
                 auth->datalen > 0xffff)) {
        return failedConnection(real, serverFd);
    }
    int flags = fcntl(serverFd, F_GETFL);
    if (flags < 0 || fcntl(serverFd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return failedConnection(real, serverFd);
    }
    size_t prefixSize = 0, replySize = 0;
    uint8_t* reply = exchangeSetup(serverFd, auth, &prefixSize, &replySize);
    if (!reply) {
        return failedConnection(real, serverFd);
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
        free(reply);
        return failedConnection(real, serverFd);
    }
    SetupFeed feed{pair[1], prefixSize, reply, replySize};
    pthread_t feeder;
    if (pthread_create(&feeder, nullptr, feedSetup, &feed) != 0) {
        close(pair[0]);
        close(pair[1]);
        free(reply);
        return failedConnection(real, serverFd);
    }
    xcb_connection_t* connection = real(pair[0], auth); // owns pair[0] from here on
    shutdown(pair[1], SHUT_RDWR);                       // libxcb is done with the feed either way
    pthread_join(feeder, nullptr);
    close(pair[1]);
    free(reply);
    if (xcb_connection_has_error(connection)) {
        close(serverFd); // a refusal was passed through: libxcb reported it
        return connection;
    }
    // The server socket takes the place of libxcb's end; libxcb already made that non-blocking,
    // so the server socket (non-blocking since above) matches it; dup3 restores close-on-exec.
    if (dup3(serverFd, xcb_get_file_descriptor(connection), O_CLOEXEC) < 0) {
        xcb_disconnect(connection);
        return failedConnection(real, serverFd);
    }
    close(serverFd);
    if (tConnect.deadlineArmed) {
        // The X library's first round trip (BIG-REQUESTS) done here, with the same requests it
        // would send: a server that answers the set-up and then goes silent fails the open now,
        // while a failure is still clean.
        tConnect.clampPoll = true;
        xcb_get_maximum_request_length(connection);
        tConnect.clampPoll = false;
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return failedConnection(real, -1);
        }
    }
    return connection;
}

// Blocking connect bounded by the deadline, then the socket's own mode again.
int connectBounded(ConnectFn real, int fd, const struct sockaddr* address, socklen_t length,
                   int flags) {
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return real(fd, address, length);
    }
    int result = -1, error = 0;
    for (;;) {
        if (real(fd, address, length) == 0) {
            result = 0;
            break;
        }
        error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error == EAGAIN) { // a Unix listener's backlog is full: try again shortly
            int left = millisLeft();
            if (left == 0) {
                error = ETIMEDOUT;
                break;
            }
            realPoll()(nullptr, 0, left < 10 ? left : 10);
            continue;
        }
        if (error != EINPROGRESS) {
            break;
        }
        if (!waitForFd(fd, POLLOUT)) {
            error = errno;
            break;
        }
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) {
            error = errno;
        }
        if (error == 0) {
            result = 0;
        }
        break;
    }
    fcntl(fd, F_SETFL, flags);
    if (result < 0) {
        errno = error;
    }
    return result;
}

} // namespace

void xconnSetIoTimeout(int fd, uint32_t timeoutMs) {
    if (fd < 0 || fd >= IO_DESCRIPTORS) {
        return;
    }
    xconnState.ioTimeoutMs[fd].store(timeoutMs, std::memory_order_relaxed);
    xconnState.ioCut[fd].store(uint8_t(XconnCut::NONE), std::memory_order_relaxed);
    xconnState.ioLostPeer[fd].store(-1, std::memory_order_relaxed);
}

bool xconnIoTimedOut(int fd) {
    return xconnIoCut(fd) == XconnCut::BOUND;
}

XconnCut xconnIoCut(int fd, int* lostPeer) {
    if (lostPeer != nullptr)
        *lostPeer = -1;
    if (fd < 0 || fd >= IO_DESCRIPTORS)
        return XconnCut::NONE;
    const auto cut = XconnCut(xconnState.ioCut[fd].load(std::memory_order_relaxed));
    if (lostPeer != nullptr && cut == XconnCut::LOSS)
        *lostPeer = xconnState.ioLostPeer[fd].load(std::memory_order_relaxed);
    return cut;
}

void xconnWatchLoss(int fd, bool on) {
    if (fd < 0 || fd >= IO_DESCRIPTORS)
        return;
    if (xconnState.lossWatched[fd].exchange(on, std::memory_order_relaxed) != on)
        xconnState.lossWatchedCount.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
}

int xconnLostConnection() {
    pollfd entries[LOSS_WATCH_ROOM];
    const int watched = lossWatchedEntries(-1, entries, LOSS_WATCH_ROOM);
    PollFn real = realPoll();
    if (watched == 0 || real == nullptr || real(entries, nfds_t(watched), 0) <= 0)
        return -1;
    for (int i = 0; i < watched; i++)
        if (entries[i].revents & LOST_EVENTS)
            return entries[i].fd;
    return -1;
}

void xconnSetConnectDeadline(const struct timespec* deadlineOrNull) {
    tConnect.deadlineArmed = deadlineOrNull != nullptr;
    tConnect.deadline = deadlineOrNull ? *deadlineOrNull : timespec{};
}

void xconnSetConnectCancel(const std::atomic<bool>* cancelOrNull) {
    tConnect.cancel = cancelOrNull;
}

Display* xconnOpenDisplay(const char* name) {
    return XOpenDisplay(name);
}

extern "C" Display* XOpenDisplay(const char* name) {
    CancelOff cancelOff;
    OpenDisplayFn real = realOpenDisplay();
    if (!real) {
        LOG_PROBLEM("UNE");
        return nullptr;
    }
    const bool marking = xconnMarkConnections != 0;
    tConnect.setupHooked = false;
    tConnect.openTakesGlobalLock = true;
    Display* display = real(name);
    tConnect.openTakesGlobalLock = false;
    if (display && marking && !tConnect.setupHooked && !xconnState.bypassReported.exchange(true)) {
        LOG_PROBLEM("Connection marking is not in effect: the X library opened a display without "
                    "the interposed connection set-up");
    }
    return display;
}

// The X library holds its global lock through libxcb's whole connect, which guards only its
// authorisation; a bounded open would keep every other thread's use of that lock (a bitmap the
// toolkit draws, another open) waiting up to its deadline. The connect runs with a copy of the
// authorisation and the lock given back.
extern "C" xcb_connection_t*
xcb_connect_to_display_with_auth_info(const char* name, xcb_auth_info_t* auth, int* screen) {
    ConnectToDisplayFn real = realConnectToDisplay();
    if (!real) {
        abort(); // only reachable when libxcb, which defines it, is not loaded
    }
    if (!tConnect.openTakesGlobalLock) {
        return real(name, auth, screen);
    }
    tConnect.openTakesGlobalLock = false;
    AuthCopy copy(auth);
    _XUnlockMutex(_Xglobal_lock);
    xcb_connection_t* connection = real(name, copy.get(), screen);
    _XLockMutex(_Xglobal_lock);
    return connection;
}

extern "C" xcb_connection_t* xcb_connect_to_fd(int fd, xcb_auth_info_t* auth_info) {
    ConnectToFdFn real = realConnectToFd();
    if (!real) {
        abort(); // only reachable when libxcb, which calls this, is not loaded
    }
    tConnect.setupHooked = true;
    if (xconnMarkConnections == 0 && !tConnect.deadlineArmed) {
        return real(fd, auth_info);
    }
    CancelOff cancelOff;
    return connectMarked(real, fd, auth_info);
}

extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
    ConnectFn real = realConnect();
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    if (!tConnect.deadlineArmed) {
        return real(fd, address, length);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK)) {
        return real(fd, address, length); // the caller waits by itself
    }
    return connectBounded(real, fd, address, length, flags);
}

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    PollFn real = realPoll();
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    if (!tConnect.clampPoll) {
        // The connection layer waits on its one descriptor for as long as it takes; a bounded
        // connection waits no longer than its bound.
        if (count == 1 && fds[0].fd >= 0 && fds[0].fd < IO_DESCRIPTORS) {
            const uint32_t bound =
                xconnState.ioTimeoutMs[fds[0].fd].load(std::memory_order_relaxed);
            if (bound != 0 && (timeoutMs < 0 || uint32_t(timeoutMs) > bound)) {
                return pollBounded(real, fds, bound);
            }
        }
        return real(fds, count, timeoutMs);
    }
    for (;;) {
        int left = millisLeft();
        if (left == 0) {
            errno = ETIMEDOUT; // libxcb takes a failed poll for a broken connection
            return -1;
        }
        if (timeoutMs >= 0 && timeoutMs <= left && timeoutMs <= STOP_CHECK_MS) {
            return real(fds, count, timeoutMs);
        }
        const int slice = left < STOP_CHECK_MS ? left : STOP_CHECK_MS;
        int ready = real(fds, count, slice);
        if (ready != 0) {
            return ready;
        }
        if (timeoutMs >= 0) {
            timeoutMs = timeoutMs > slice ? timeoutMs - slice : 0;
            if (timeoutMs == 0) {
                return 0;
            }
        }
    }
}
