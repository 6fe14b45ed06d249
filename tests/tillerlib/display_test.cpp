// Opening with a time-out (silent, late and live servers), the announce window, closing a display
// whose server died, the error trap, the impervious test and the display-name texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "xharness/fakex.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

namespace {
// The X headers below define None as a macro.
constexpr xharness::FakeHang kAnswering = xharness::FakeHang::Answering;
} // namespace

#include "tillerlib/display.h"
#include "tillerlib/displaytext.h"

#include "support/xtestsupport.h"

#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "xconn/xconn.h"

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XTest.h>
#undef min
#undef max

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Connection;
using testsupport::logged;
using testsupport::LogRecorder;
using testsupport::NamedDisplay;
using testsupport::stderrOf;
using testsupport::Watchdog;
using xharness::FakeHang;
using xharness::FakeRequest;
using xharness::FakeXOptions;
using xharness::FakeXServer;
using xharness::XvfbOptions;
using xharness::XvfbServer;

namespace {

// Registered at namespace scope so the environment exists before any test runs; gtest takes
// ownership of the pointer, and the stored result only forces the call to happen during static
// initialisation.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_display"));

// The returned options keep a pointer into name's buffer, so the string must outlive every use of
// the options.
ConnectOptions optionsFor(const std::string& name, uint64_t timeoutMs) {
    ConnectOptions options;
    connectOptionsInit(&options);
    options.displayString = name.c_str();
    options.connectTimeoutMs = timeoutMs;
    return options;
}

// A window id inside the connection's own range that it never allocated.
Window unusedWindow(Display* display) {
    // OR-ing the full mask into the base gives the top id of the client's range; nothing in these
    // tests creates a window there, so mapping it draws a BadWindow error, as the error-trap test
    // expects.
    return displayResourceBase(display) | displayResourceMask(display);
}

// A display number the test holds from the start, so that no other server can take it: its lock
// file (for servers started on a number) and its abstract socket name (which Xvfb -displayfd and
// the fake server take first) are the test's. Nothing listens there until serve(): a client finds
// no server. From then on every connection is relayed to the real server whose number serve() got.
class HeldDisplay {
  public:
    // Tries numbers 300 to 999 in turn and stops at the first one that claim() takes; if none
    // succeeds, listener_ stays -1 and ok() is false.
    HeldDisplay() {
        for (int n = 300; n < 1000 && listener_ < 0; n++)
            claim(n);
    }
    // The eventfd write wakes the relay's poll, which has no timeout, so it must come before
    // join() or the join would never return; the thread is joinable only after serve().
    ~HeldDisplay() {
        if (thread_.joinable()) {
            uint64_t one = 1;
            ssize_t written = write(stop_, &one, sizeof one);
            (void)written;
            thread_.join();
        }
        for (int fd : {listener_, stop_})
            if (fd >= 0)
                close(fd);
        if (!lockPath_.empty())
            unlink(lockPath_.c_str());
    }
    // Copying is deleted because the object owns descriptors and a lock file, and the relay thread
    // captures this.
    HeldDisplay(const HeldDisplay&) = delete;
    HeldDisplay& operator=(const HeldDisplay&) = delete;

    // Both are needed: claim() can set listener_ even when eventfd() fails and leaves stop_ at -1.
    bool ok() const { return listener_ >= 0 && stop_ >= 0; }
    const std::string& displayName() const { return name_; }

    // Starts answering on the held number for the server at :serverNumber.
    bool serve(int serverNumber) {
        // serverPath_ is set before the thread starts because relay() reads it through
        // connectServer(); listen() comes only now, so until serve() a connect to the bound socket
        // is refused and the client sees no server.
        serverPath_ = "/tmp/.X11-unix/X" + std::to_string(serverNumber);
        if (listen(listener_, 16) != 0)
            return false;
        thread_ = std::thread([this] { relay(); });
        return true;
    }

  private:
    // The name is abstract: sun_path starts with a NUL byte, and the length counts only the bytes
    // used, not a terminator. For n = 300 the path has 19 characters, so size is offsetof (2 on
    // Linux) + 1 + 19 = 22.
    void claim(int n) {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "%s", path.c_str());
        auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        // bind() fails when another process already holds this abstract name, and the number is
        // skipped.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
            if (fd >= 0)
                close(fd);
            return;
        }
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        // O_EXCL makes the open fail if any lock file for the number exists, so a number already
        // owned by a running server is never taken.
        int lockFd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        struct stat info;
        // A filesystem socket at the path also means a server listens there, so the number is
        // given up and the fresh lock file removed.
        if (lockFd < 0 || stat(path.c_str(), &info) == 0) {
            if (lockFd >= 0) {
                close(lockFd);
                unlink(lock.c_str());
            }
            close(fd);
            return;
        }
        // The X servers' format: the owner's pid in ten columns.
        char pid[16];
        // Ten columns plus the newline: 11 bytes are written.
        int length = snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
        bool written = write(lockFd, pid, static_cast<size_t>(length)) == length;
        close(lockFd);
        if (!written) {
            unlink(lock.c_str());
            close(fd);
            return;
        }
        // State is set only after every step has succeeded, and a listener_ of 0 or more is what
        // ends the constructor's search.
        listener_ = fd;
        stop_ = eventfd(0, EFD_CLOEXEC);
        lockPath_ = lock;
        name_ = ":" + std::to_string(n);
    }

    // Connects to the real server's filesystem socket (sun_path has no leading NUL here); -1 when
    // the socket cannot be made or the connect fails.
    int connectServer() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", serverPath_.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
        return fd;
    }

    // Copies what is readable on from to to; false at the end of either side.
    static bool copy(int from, int to) {
        char buffer[65536];
        ssize_t got = read(from, buffer, sizeof buffer);
        for (ssize_t sent = 0; got > 0 && sent < got;) {
            ssize_t n = send(to, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return got > 0;
    }

    // Each accepted client and its connection to the server, byte for byte both ways.
    void relay() {
        std::vector<std::pair<int, int>> pairs;
        for (;;) {
            std::vector<pollfd> fds = {{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
            for (auto [client, server] : pairs) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
            // On EINTR every revents is still 0 from construction, so the loop simply polls again.
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            // Any event on the eventfd ends the relay.
            if (fds[0].revents)
                break;
            // Surviving pairs go to a new list. A new client is accepted only after this pass, so
            // the indices of this round's poll array still match the pairs they were built from.
            std::vector<std::pair<int, int>> open;
            for (size_t i = 0; i < pairs.size(); i++) {
                auto [client, server] = pairs[i];
                bool alive = true;
                if (fds[2 + 2 * i].revents)
                    alive = copy(client, server);
                if (alive && fds[3 + 2 * i].revents)
                    alive = copy(server, client);
                if (alive) {
                    open.push_back(pairs[i]);
                } else {
                    close(client);
                    close(server);
                }
            }
            pairs = open;
            if (fds[1].revents) {
                // If the real server cannot be reached, the accepted client is closed at once and
                // sees end of stream.
                int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                int server = client >= 0 ? connectServer() : -1;
                if (server >= 0)
                    pairs.emplace_back(client, server);
                else if (client >= 0)
                    close(client);
            }
        }
        // Every relayed connection is closed when the relay stops.
        for (auto [client, server] : pairs) {
            close(client);
            close(server);
        }
    }

    // The abstract socket bound by claim(); it listens only after serve().
    int listener_ = -1;
    int stop_ = -1; // eventfd: ends the relay
    // Non-empty only once a number is claimed; the destructor unlinks this file.
    std::string lockPath_;
    std::string name_;
    // Filesystem socket of the real server, set by serve().
    std::string serverPath_;
    // Joinable only after serve() has started relay().
    std::thread thread_;
};

// The text a timed-out connect is expected to give. The silent-server test passes 1 for its 1500
// ms timeout.
std::string connectFailure(const std::string& name, unsigned seconds) {
    return "Can't connect to display '" + name + "' for " + std::to_string(seconds) +
           " seconds - Make sure the X Window server is available and access is granted";
}

} // namespace

// Worked cases: 999500 µs + 1500 ms = 2499500 µs, so 102 s and 499500 µs; 500000 + 1500000 =
// exactly 2 s, so 102 s and 0 µs; 499999 + 1500000 = 1999999 µs, so 101 s and 999999 µs; 20000 ms
// adds 20 s to 100 s.
TEST(ConnectDeadline, CarriesMicrosecondsIntoSeconds) {
    struct Case {
        long seconds, microseconds;
        uint64_t timeoutMs;
        long expectSeconds, expectMicroseconds;
    };
    const Case cases[] = {
        {100, 999500, 1500, 102, 499500},
        {100, 500000, 1500, 102, 0},
        {100, 499999, 1500, 101, 999999},
        {100, 0, 20000, 120, 0},
    };
    for (const Case& c : cases) {
        struct timeval now = {c.seconds, c.microseconds};
        struct timeval deadline = connectDeadline(now, c.timeoutMs);
        EXPECT_EQ(deadline.tv_sec, c.expectSeconds) << c.microseconds << " + " << c.timeoutMs;
        EXPECT_EQ(deadline.tv_usec, c.expectMicroseconds) << c.microseconds << " + " << c.timeoutMs;
    }
}

// Filling the struct with 0x5a bytes first makes any field that connectOptionsInit leaves unset
// show up as non-zero. DISPLAY is saved and put back at the end so later tests see the original
// environment.
TEST(ConnectOptionsInit, DefaultsFollowDisplay) {
    const char* saved = getenv("DISPLAY");
    std::string keep = saved ? saved : "";
    ConnectOptions options;
    memset(&options, 0x5a, sizeof options);
    unsetenv("DISPLAY");
    connectOptionsInit(&options);
    EXPECT_STREQ(options.displayString, ":0.0");
    EXPECT_EQ(options.connectTimeoutMs, 10000u);
    EXPECT_EQ(options.ioTimeoutMs, 10000u);
    EXPECT_EQ(options.authName, nullptr);
    EXPECT_EQ(options.authData, nullptr);
    EXPECT_EQ(options.authNameLength + options.authDataLength, 0u);
    EXPECT_EQ(options.markerFlags + options.markerExtra + options.synchronous, 0u);
    setenv("DISPLAY", "box:7.1", 1);
    connectOptionsInit(&options);
    EXPECT_STREQ(options.displayString, "box:7.1");
    if (saved)
        setenv("DISPLAY", keep.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

// "localhost", "unix" and an empty host count as local: the short name drops the host and the long
// name puts the machine's host name in front. "localhostx" shows that a mere prefix of "localhost"
// is not enough. A name without a colon gives number 0.
TEST(DisplayNames, LocalHostsAndNumbers) {
    const std::string host = sysHostName();
    struct Case {
        const char* name;
        const char* shortName;
        std::string withHost;
        unsigned number;
    };
    const Case cases[] = {
        {"localhost:10.0", ":10.0", host + ":10.0", 10},
        {"unix:0.0", ":0.0", host + ":0.0", 0},
        {"unix:0", ":0", host + ":0", 0},
        {":0.0", ":0.0", host + ":0.0", 0},
        {"box:0.0", "box:0.0", "box:0.0", 0},
        {"host:1.0", "host:1.0", "host:1.0", 1},
        {"[::1]:12.0", "[::1]:12.0", "[::1]:12.0", 12},
        {"localhostx:3", "localhostx:3", "localhostx:3", 3},
        {"box", "box", "box", 0},
        {"", "", "", 0},
    };
    for (const Case& c : cases) {
        NamedDisplay display(c.name);
        EXPECT_STREQ(displayNameShort(display.get()), c.shortName) << c.name;
        EXPECT_EQ(displayNameWithHost(display.get()), c.withHost) << c.name;
        EXPECT_EQ(displayNumberOfConnection(display.get()), c.number) << c.name;
    }
    // The short name points into the display's own name.
    NamedDisplay local("localhost:4");
    // "localhost" is 9 characters, so the short name must be the pointer to ":4" inside the stored
    // text, not a copy.
    EXPECT_EQ(displayNameShort(local.get()), local.text.data() + 9);
}

// The name is 401 characters long; the result is cut to 255 and must begin with the host name
// (rfind at position 0 tests for a prefix).
TEST(DisplayNames, WithHostIsCutAt255Characters) {
    NamedDisplay display((":" + std::string(400, '1')).c_str());
    const char* text = displayNameWithHost(display.get());
    EXPECT_EQ(strlen(text), 255u);
    EXPECT_EQ(std::string(text).rfind(sysHostName(), 0), 0u);
}

// 999 is the last value printed in decimal; 1000 appears as 0x3e8.
TEST(ErrorNumberText, DecimalBelowThousandElseHex) {
    const std::pair<unsigned long, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "0x3e8"}, {0x5e1, "0x5e1"}, {0xffffffffUL, "0xffffffff"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_STREQ(errorNumberText(n), text) << n;
}

// A missing XInputExtension is silent, while other extension errors print one line naming the
// short display name. Under a trap on display, an error on other neither prints nor sets the trap
// flag (0), but one on display sets it (1) and prints nothing.
TEST(ExtensionErrorHandler, SilentForMissingElseOneLineOnStderr) {
    NamedDisplay display(":5.0");
    NamedDisplay other(":6.0");
    EXPECT_EQ(
        stderrOf([&] { xtargetOnExtensionError(display.get(), "XInputExtension", "missing"); }),
        "");
    EXPECT_EQ(stderrOf([&] { xtargetOnExtensionError(display.get(), "RANDR", "bad version"); }),
              "Error in X extension RANDR: bad version (display :5.0)\n");
    // A trapped display's extension errors only set the trap flag.
    errorTrapBegin(display.get());
    EXPECT_EQ(stderrOf([&] { xtargetOnExtensionError(other.get(), "RANDR", "missing"); }), "");
    EXPECT_EQ(errorTrapEnd(), 0);
    errorTrapBegin(display.get());
    EXPECT_EQ(stderrOf([&] { xtargetOnExtensionError(display.get(), "RANDR", "bad version"); }),
              "");
    EXPECT_EQ(errorTrapEnd(), 1);
}

// The fake server accepts but never answers the set-up, so only the 1500 ms timeout ends the open.
// The same open also checks that the cookie reaches the server and that the marker options of 1
// and 1 show up as bits 1 and 4 of xconnMarkConnections.
TEST(ConnectDisplay, SilentServerGivesTheFailureTextAndTheNextOpenWorks) {
    Watchdog watchdog(60);
    FakeXOptions fakeOptions;
    fakeOptions.hang = FakeHang::NeverAnswerSetup;
    FakeXServer fake(fakeOptions);
    ASSERT_TRUE(fake.ok()) << fake.error();

    // authNameLength 18 is the length of "MIT-MAGIC-COOKIE-1".
    static const char cookie[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ConnectOptions options = optionsFor(fake.displayName(), 1500);
    options.authName = "MIT-MAGIC-COOKIE-1";
    options.authNameLength = 18;
    options.authData = cookie;
    options.authDataLength = sizeof cookie;
    options.markerFlags = 1;
    options.markerExtra = 1;
    Display* display = nullptr;
    auto start = Clock::now();
    ErrorText error = connectDisplay(&options, "silent", &display);
    auto elapsed = Clock::now() - start;
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error.c_str(), connectFailure(fake.displayName(), 1));
    EXPECT_EQ(display, nullptr);
    EXPECT_LT(elapsed, 10s);
    EXPECT_EQ(xconnMarkConnections, 1u | 4u);
    std::vector<xharness::FakeConnection> connections = fake.connections();
    ASSERT_FALSE(connections.empty());
    EXPECT_EQ(connections[0].authName, "MIT-MAGIC-COOKIE-1");
    EXPECT_EQ(connections[0].authData, std::string(cookie, sizeof cookie));

    // The X library is usable at once: a live server opens, without the cookie of the last open.
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection live(server.displayName());
    EXPECT_EQ(live.error, nullptr) << live.error;
    EXPECT_NE(live.display, nullptr);

    fake.setHang(kAnswering);
    // The count is taken first so that back() is the one connection the next open makes.
    size_t before = fake.connections().size();
    Connection answered(fake.displayName());
    ASSERT_EQ(answered.error, nullptr) << answered.error;
    connections = fake.connections();
    ASSERT_EQ(connections.size(), before + 1);
    EXPECT_EQ(connections.back().authNameLength, 0);
    EXPECT_EQ(connections.back().authDataLength, 0);
}

// An open that another thread cancels ends soon, with its own text, whether its thread waits in a
// set-up (a server that accepts and never speaks) or between its tries (nothing listens): the
// server sees the connection go, and the next open of the process works at once.
TEST(ConnectDisplay, ACancelledOpenEndsSoonWithItsText) {
    // The 60 s connect timeout means only the cancel can end each open within the 10 s bound. In
    // the first case the canceller waits until the fake server has a connection, so the cancel
    // lands during set-up; at ":65533" nothing answers, so it lands between tries.
    Watchdog watchdog(120);
    FakeXOptions fakeOptions;
    fakeOptions.hang = FakeHang::NeverAnswerSetup;
    FakeXServer fake(fakeOptions);
    ASSERT_TRUE(fake.ok()) << fake.error();
    struct Case {
        const char* what;
        std::string name;
        bool connects;
    };
    const Case cases[] = {
        {"a set-up never answered", fake.displayName(), true},
        {"nothing listening", ":65533", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> cancel{false};
        ConnectOptions options = optionsFor(c.name, 60000);
        options.cancel = &cancel;
        // The thread captures cancel and c by reference; it is joined before both go out of scope.
        std::thread canceller([&] {
            if (c.connects)
                fake.waitForConnections(1);
            std::this_thread::sleep_for(300ms);
            cancel = true;
        });
        Display* display = nullptr;
        auto start = Clock::now();
        ErrorText error = connectDisplay(&options, nullptr, &display);
        auto elapsed = Clock::now() - start;
        canceller.join();
        EXPECT_STREQ(error.get(), ("Connection to display '" + c.name + "' cancelled").c_str());
        EXPECT_EQ(display, nullptr);
        EXPECT_LT(elapsed, 10s) << "it waited on after the cancel";
        if (c.connects) {
            // The fake server must see the cancelled connection closed, so none of its connections
            // is left open.
            EXPECT_TRUE(fake.waitForOpenAtMost(0)) << "the connection was left open";
        }
        // A fresh Xvfb open after each case shows that the cancel left the X library usable.
        XvfbServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        Connection live(server.displayName());
        EXPECT_EQ(live.error, nullptr) << live.error;
    }
}

// A connect that fails before its thread starts leaves no cookie behind for later opens. The
// thread's stack cannot be had under a tight address-space limit; where the C library still
// has a stack to reuse, or a sanitizer needs the room, the failure cannot be made here.
TEST(ConnectDisplay, FailingBeforeTheConnectLeavesNoCookieForLaterOpens) {
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the tight address-space limit would leave the sanitizer itself
    // without room.
    GTEST_SKIP() << "the address-space limit would starve the sanitizer";
#else
    Watchdog watchdog(60);
    FakeXServer fake;
    ASSERT_TRUE(fake.ok()) << fake.error();

    static const char cookie[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ConnectOptions options = optionsFor(fake.displayName(), 5000);
    options.authName = "MIT-MAGIC-COOKIE-1";
    options.authNameLength = 18;
    options.authData = cookie;
    options.authDataLength = sizeof cookie;

    // The first field of /proc/self/statm is the process's total size in pages; the limit is set
    // to that size plus 1 MiB, too little room to map a thread stack of more than 1 MiB.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    ASSERT_EQ(fscanf(statm, "%ld", &pages), 1);
    fclose(statm);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1u << 20);
    Display* display = nullptr;
    // The limit is raised again right after the connect, before any assertion can return early and
    // leave the process starved.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    ErrorText error = connectDisplay(&options, nullptr, &display);
    setrlimit(RLIMIT_AS, &saved);
    if (display)
        closeDisplay(display);
    // Anything other than the thread-creation failure (success or another error) means the
    // condition could not be made, so the test is skipped rather than failed.
    if (error == nullptr || std::string(error.c_str()) != "Can't create thread")
        GTEST_SKIP() << "the connect thread started all the same: "
                     << (error ? error.get() : "connected");

    // This open passes no cookie, and the server must receive none, so the failed connect left
    // nothing behind.
    Connection later(fake.displayName());
    ASSERT_EQ(later.error, nullptr) << later.error;
    std::vector<xharness::FakeConnection> connections = fake.connections();
    ASSERT_FALSE(connections.empty());
    EXPECT_EQ(connections.back().authNameLength, 0);
    EXPECT_EQ(connections.back().authDataLength, 0);
#endif
}

// The display number is the test's all along; only the server behind it comes late.
TEST(ConnectDisplay, ServerStartingLateIsConnected) {
    // The number is held from the start, so no other server can take it while the real server is
    // missing; until serve() is called the connect finds nothing and has to keep trying.
    Watchdog watchdog(60);
    HeldDisplay held;
    ASSERT_TRUE(held.ok());
    const std::string& name = held.displayName();

    // The server belongs to the thread that starts it, so that thread stays until the end.
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::string startError;
    // Sleeps 3 s, then starts Xvfb and relays the held number to it. The thread then keeps the
    // server alive until the main thread sets finished, after the display is closed.
    std::thread starter([&] {
        std::this_thread::sleep_for(3s);
        XvfbServer server;
        bool served = server.ok() && held.serve(server.displayNumber());
        std::unique_lock<std::mutex> lock(mutex);
        // Empty on success, "no relay" when Xvfb started but serve() failed, otherwise Xvfb's own
        // error.
        startError = served ? "" : server.ok() ? "no relay" : server.error();
        changed.wait(lock, [&] { return finished; });
    });

    // Far longer than the late start: a loaded machine may take seconds to start the server.
    ConnectOptions options = optionsFor(name, 30000);
    Display* display = nullptr;
    auto start = Clock::now();
    ErrorText error = connectDisplay(&options, nullptr, &display);
    auto elapsed = Clock::now() - start;
    if (display)
        closeDisplay(display);
    {
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    // Only after finished is set under the mutex can the starter leave its wait and let its server
    // go.
    changed.notify_all();
    starter.join();
    ASSERT_EQ(startError, "");
    EXPECT_EQ(error, nullptr) << error;
    EXPECT_NE(display, nullptr);
    // At least 2.5 s shows the connect waited for the late server instead of succeeding at once.
    EXPECT_GE(elapsed, 2500ms);
}

// The fake server records each request, so the announce window's CreateWindow, its two properties
// and its DestroyWindow can be checked byte by byte.
TEST(ConnectDisplay, AnnouncesTheClientWithAShortLivedWindow) {
    Watchdog watchdog(60);
    FakeXServer fake;
    ASSERT_TRUE(fake.ok()) << fake.error();
    ConnectOptions options = optionsFor(fake.displayName(), 5000);
    options.synchronous = 1;
    Display* display = nullptr;
    ErrorText error = connectDisplay(&options, "announcer", &display);
    ASSERT_EQ(error, nullptr) << error;
    // Synchronous mode: XSynchronize hands back the after-function it replaces.
    EXPECT_NE(XSynchronize(display, False), nullptr);
    closeDisplay(display);

    std::vector<FakeRequest> requests = fake.requests();
    auto create = std::find_if(requests.begin(), requests.end(),
                               [](const FakeRequest& r) { return r.major == X_CreateWindow; });
    ASSERT_NE(create, requests.end());
    // Offsets follow the core CreateWindow layout: 4 window id, 8 parent, 12 x and y, 16 width, 18
    // height, 20 border, 22 class, 24 visual, 28 value mask. A length of 8 four-byte units is a
    // request with no attribute values.
    const uint32_t window = create->u32(4);
    EXPECT_EQ(create->length, 8u);
    EXPECT_EQ(create->u8(1), 0);                         // depth of the parent
    EXPECT_EQ(create->u32(8), FakeXServer::kRootWindow); // parent: the root of screen 0
    EXPECT_EQ(create->u32(12), 0u);                      // x, y
    EXPECT_EQ(create->u16(16), 1);                       // width
    EXPECT_EQ(create->u16(18), 1);                       // height
    EXPECT_EQ(create->u16(20), 0);                       // border
    EXPECT_EQ(create->u16(22), InputOnly);
    EXPECT_EQ(create->u32(24), 0u); // visual of the parent
    EXPECT_EQ(create->u32(28), 0u); // no attributes

    // The search starts at the CreateWindow request, so only properties set on the new window
    // after it was made are found. The ChangeProperty layout is 1 mode, 4 window, 8 property, 12
    // type, 16 format, 20 data length in format units and 24 data.
    auto property = [&](uint32_t atom) {
        return std::find_if(create, requests.end(), [&](const FakeRequest& r) {
            return r.major == X_ChangeProperty && r.u32(4) == window && r.u32(8) == atom;
        });
    };
    auto name = property(XA_WM_NAME);
    ASSERT_NE(name, requests.end());
    EXPECT_EQ(name->u32(12), XA_STRING);
    EXPECT_EQ(name->u8(16), 8);
    EXPECT_EQ(std::string(name->bytes.begin() + 24, name->bytes.begin() + 24 + name->u32(20)),
              "announcer");
    auto machine = property(XA_WM_CLIENT_MACHINE);
    ASSERT_NE(machine, requests.end());
    EXPECT_EQ(machine->u8(1), PropModeReplace);
    EXPECT_EQ(machine->u32(12), XA_STRING);
    EXPECT_EQ(machine->u8(16), 8);
    EXPECT_EQ(
        std::string(machine->bytes.begin() + 24, machine->bytes.begin() + 24 + machine->u32(20)),
        sysHostName());
    auto destroy = std::find_if(create, requests.end(), [&](const FakeRequest& r) {
        return r.major == X_DestroyWindow && r.u32(4) == window;
    });
    ASSERT_NE(destroy, requests.end());
    // The window must be destroyed only after both properties were set.
    EXPECT_GT(destroy, machine);
    EXPECT_GT(destroy, name);
}

// A second client watches the root's substructure on a real Xvfb server and sees the 1×1 announce
// window created and then destroyed.
TEST(ConnectDisplay, AnnounceWindowIsSeenAndDestroyedOnXvfb) {
    Watchdog watchdog(60);
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    xharness::DisplayPtr observed = xharness::openDisplay(server.displayName());
    ASSERT_TRUE(observed);
    Display* observer = observed.get();
    XSelectInput(observer, DefaultRootWindow(observer), SubstructureNotifyMask);
    // The sync makes the event selection take effect before the announcing client connects, so its
    // CreateNotify cannot be missed.
    XSync(observer, False);

    Connection announced(server.displayName());
    ASSERT_EQ(announced.error, nullptr) << announced.error;
    XSync(announced.display, False);

    XEvent created{}, destroyed{};
    XWindowEvent(observer, DefaultRootWindow(observer), SubstructureNotifyMask, &created);
    ASSERT_EQ(created.type, CreateNotify);
    EXPECT_EQ(created.xcreatewindow.x, 0);
    EXPECT_EQ(created.xcreatewindow.y, 0);
    EXPECT_EQ(created.xcreatewindow.width, 1);
    EXPECT_EQ(created.xcreatewindow.height, 1);
    EXPECT_EQ(created.xcreatewindow.border_width, 0);
    // Masking off the resource bits leaves the base of the announcing connection, which shows that
    // this connection made the window.
    EXPECT_EQ(created.xcreatewindow.window & ~displayResourceMask(announced.display),
              displayResourceBase(announced.display));
    XWindowEvent(observer, DefaultRootWindow(observer), SubstructureNotifyMask, &destroyed);
    ASSERT_EQ(destroyed.type, DestroyNotify);
    EXPECT_EQ(destroyed.xdestroywindow.window, created.xcreatewindow.window);
}

namespace {

// Reached when the X library finds the connection broken.
int onIOError(Display*) {
    // Exit code 42 tells the parent that the I/O handler ran; _exit skips the forked child's copy
    // of the atexit handlers and stdio buffers.
    _exit(42);
}

// In a child: a display with default GCs, the cursor font and queued requests loses its server;
// then the closer runs. Exit 0 when it returned quickly, 42 when the I/O handler ran.
int closeAfterServerDeath(const XvfbServer& server, void (*closer)(Display*)) {
    // ready tells the parent that the child's display is set up; go tells the child the server has
    // been killed. Exit codes 10 to 14 mark set-up or timing failures; -1 means a pipe failure or
    // death by signal, and -2 a child still running after about 15 s.
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(go[1]);
        // With SIGPIPE ignored, writes into the dead socket fail with an error instead of killing
        // the child.
        signal(SIGPIPE, SIG_IGN); // as connectDisplay leaves it
        XSetIOErrorHandler(onIOError);
        Display* display = XOpenDisplay(server.displayName().c_str());
        if (!display)
            _exit(10);
        Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
        XCreateFontCursor(display, 68);
        XSync(display, False);
        // The close must also deal with a loaded cursor font; exit 11 if it is missing.
        if (display->cursor_font == None)
            _exit(11);
        for (int i = 0; i < 20; i++)
            XMapWindow(display, window); // left in the output buffer
        char byte = 'r';
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1)
            _exit(12);
        // The server is gone once its end of the socket is closed.
        struct pollfd hangup = {ConnectionNumber(display), POLLIN, 0};
        // Waits up to 10 s for the socket to become readable, which a closed server end causes.
        if (poll(&hangup, 1, 10000) != 1)
            _exit(13);
        auto start = Clock::now();
        closer(display);
        // A closer that takes over 2 s counts as hanging and gives exit 14.
        if (Clock::now() - start > 2s)
            _exit(14);
        _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    char byte;
    int status = -1;
    // If the child died before signalling ready, the read fails and the server is not killed; the
    // status is collected below.
    if (read(ready[0], &byte, 1) == 1) {
        kill(server.pid(), SIGKILL);
        byte = 'k';
        if (write(go[1], &byte, 1) != 1)
            kill(child, SIGKILL);
    }
    close(ready[0]);
    close(go[1]);
    // Polls the child for 300 × 50 ms = 15 s before killing it.
    for (int waited = 0; waited < 300; waited++) {
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(50000);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -2;
}

} // namespace

TEST(CloseDisplay, DeadServerReturnsAtOnceWithoutTheIOErrorHandler) {
    struct Case {
        const char* what;
        void (*closer)(Display*);
        int expectStatus;
    };
    // closeDisplay must return quickly with status 0. The plain XCloseDisplay is expected to reach
    // the I/O handler (42), which shows the set-up is enough to trigger it.
    const Case cases[] = {
        {"closeDisplay", [](Display* d) { closeDisplay(d); }, 0},
        // The plain close of the X library flushes into the dead server: this is what closeDisplay
        // avoids, and it shows that the set-up provokes it.
        {"XCloseDisplay", [](Display* d) { XCloseDisplay(d); }, 42},
    };
    for (const Case& c : cases) {
        XvfbServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        EXPECT_EQ(closeAfterServerDeath(server, c.closer), c.expectStatus) << c.what;
    }
}

namespace {

// Counts hook calls across both extensions; reset just before the close is measured.
int closeHookCalls = 0;
int countCloseHook(Display*, XExtCodes*) {
    closeHookCalls++;
    return 0;
}

} // namespace

// Two extensions each get the counting hook, so 2 calls means every hook ran exactly once; the 0
// return means no trapped error was reported.
TEST(CloseDisplay, RunsEveryCloseHookOnceAndReportsNoTrappedError) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    XExtCodes* first = XAddExtension(connection.display);
    XExtCodes* second = XAddExtension(connection.display);
    ASSERT_TRUE(first && second);
    XESetCloseDisplay(connection.display, first->extension, countCloseHook);
    XESetCloseDisplay(connection.display, second->extension, countCloseHook);
    closeHookCalls = 0;
    EXPECT_EQ(closeDisplay(connection.display), 0);
    connection.display = nullptr;
    EXPECT_EQ(closeHookCalls, 2);
}

// Both connections go to one server. A trap on one display must catch only its own errors, while
// errors on the other display are logged as usual.
TEST(ErrorTrap, CatchesOnlyTheTrappedDisplay) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection trapped(server.displayName());
    Connection other(server.displayName());
    ASSERT_EQ(trapped.error, nullptr) << trapped.error;
    ASSERT_EQ(other.error, nullptr) << other.error;

    struct Case {
        const char* what;
        Display* failing;
        int expectTrap;
        size_t expectLogged;
    };
    const Case cases[] = {
        {"failure on the trapped display", trapped.display, 1, 0},
        {"failure on another display", other.display, 0, 1},
    };
    for (const Case& c : cases) {
        LogRecorder recorder;
        errorTrapBegin(trapped.display);
        // unusedWindow gives an id nothing created, so MapWindow (core major opcode 8) fails with
        // BadWindow; XSync makes the error arrive before the trap ends.
        XMapWindow(c.failing, unusedWindow(c.failing));
        XSync(c.failing, False);
        EXPECT_EQ(errorTrapEnd(), c.expectTrap) << c.what;
        ASSERT_EQ(logged.size(), c.expectLogged) << c.what;
        if (c.expectLogged) {
            EXPECT_EQ(logged[0].category, "Xerror");
            EXPECT_EQ(logged[0].unit.substr(logged[0].unit.rfind('/') + 1), "xtarget");
            const std::string& line = logged[0].message;
            EXPECT_EQ(line.rfind("X error BadWindow 0x", 0), 0u) << line;
            EXPECT_NE(line.find(" in request 8.0 #"), std::string::npos) << line;
            // " from " is 6 characters, so the last 6 + name-length characters must be " from "
            // followed by the display name.
            EXPECT_EQ(line.substr(line.size() - server.displayName().size() - 6),
                      " from " + server.displayName())
                << line;
        }
    }
    // Without a trap the error is logged and the trap flag stays clear.
    LogRecorder recorder;
    // An error with no trap active is logged. The empty trap on other afterwards returns 0, so the
    // untrapped error left the trap flag clear.
    XMapWindow(trapped.display, unusedWindow(trapped.display));
    XSync(trapped.display, False);
    EXPECT_EQ(logged.size(), 1u);
    errorTrapBegin(other.display);
    EXPECT_EQ(errorTrapEnd(), 0);
}

TEST(ImperviousTest, TellsWhetherTheServerGrabHoldsTheConnection) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    struct Case {
        bool grabControl;
        int expect;
        int attempts; // the 20 reads without pause can outrun the server on a loaded machine
    };
    // With grab control on, the test must report 1 and may take up to 3 tries; without it, one try
    // must give 0.
    for (const Case c : {Case{true, 1, 3}, Case{false, 0, 1}}) {
        Watchdog watchdog(60);
        int result = -1;
        // Stops at the first result matching the expected value; each try uses a fresh connection.
        for (int attempt = 1; attempt <= c.attempts && result != c.expect; attempt++) {
            Connection connection(server.displayName());
            ASSERT_EQ(connection.error, nullptr) << connection.error;
            if (c.grabControl) {
                XTestGrabControl(connection.display, True);
                XSync(connection.display, False);
            }
            result = xtest1ImperviousTest(connection.display);
            if (result != c.expect && attempt < c.attempts)
                printf("impervious test gave %d on attempt %d\n", result, attempt);
        }
        EXPECT_EQ(result, c.expect) << "grab control " << c.grabControl;
    }
}

TEST(DisplayResources, BaseAndMaskOfTheConnection) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Display* display = connection.display;
    // An id the X library hands out must have the connection's base in its high bits. The mask is
    // non-zero and the base shares no bits with it, so base | mask stays within the range.
    XID id = XAllocID(display);
    EXPECT_EQ(id & ~displayResourceMask(display), displayResourceBase(display));
    EXPECT_NE(displayResourceMask(display), 0u);
    EXPECT_EQ(displayResourceBase(display) & displayResourceMask(display), 0u);
}
