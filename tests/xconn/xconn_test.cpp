// The display-open entry point: the marked connection-setup prefix byte for byte (fake server),
// marked connections doing real work (Xvfb), and opens that are bounded by the connect deadline.
// gtest and the fake server first: X11's None macro would break their own None.
#include <gtest/gtest.h>

#include "xharness/fakex.h"

#include "runtime/signals.h"
#include "xconn/xconn.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "support/tempdir.h"

#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <X11/Xatom.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace xharness;
using Clock = std::chrono::steady_clock;

namespace {

// The deadline of a stuck set-up: long enough for the set-up reply to reach the client first.
constexpr int kDeadlineMs = 700;
constexpr auto kWatchdog = std::chrono::seconds(10);

timespec deadlineIn(int ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += long(ms % 1000) * 1000000;
    if (t.tv_nsec >= 1000000000) {
        t.tv_nsec -= 1000000000;
        t.tv_sec++;
    }
    return t;
}

int openFdCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) {
            count++;
        }
        closedir(dir);
    }
    return count;
}

// The descriptor count once it has come down to expected (the fake server closes its end of a
// connection on its own thread, a moment after the client); what stays above it is a leak.
int settledFdCount(int expected) {
    int count = openFdCount();
    for (int i = 0; i < 200 && count > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = openFdCount();
    }
    return count;
}

struct TimedOpen {
    Display* display = nullptr;
    double seconds = 0;
};

// xconnOpenDisplay on a thread of its own (as the display opener runs it), with the deadline
// armed there when deadlineMs >= 0, and the cancel flag when one is given. A hung open ends the
// test program: nothing could join it.
TimedOpen openOnThread(const std::string& name, int deadlineMs,
                       const std::atomic<bool>* cancel = nullptr) {
    std::promise<TimedOpen> done;
    std::future<TimedOpen> result = done.get_future();
    std::thread opener([&done, name, deadlineMs, cancel] {
        auto start = Clock::now();
        if (deadlineMs >= 0) {
            timespec deadline = deadlineIn(deadlineMs);
            xconnSetConnectDeadline(&deadline);
        }
        xconnSetConnectCancel(cancel);
        Display* display = xconnOpenDisplay(name.c_str());
        xconnSetConnectCancel(nullptr);
        xconnSetConnectDeadline(nullptr);
        done.set_value({display, std::chrono::duration<double>(Clock::now() - start).count()});
    });
    if (result.wait_for(kWatchdog) != std::future_status::ready) {
        std::fprintf(stderr, "open of %s hangs\n", name.c_str());
        std::fflush(stderr);
        _exit(1);
    }
    opener.join();
    return result.get();
}

// A listener on a free display number for what the fake server does not do: refuse the set-up,
// or never accept (the backlog filled). Unix on /tmp/.X11-unix/X<n>, or TCP on 127.0.0.1:6000+n.
class BareServer {
  public:
    enum class Kind { UnixRefuse, UnixNeverAccept, TcpNeverAccept };
    static constexpr const char* kReason = "refused for the test";

    explicit BareServer(Kind kind) : kind_(kind) {
        mkdir("/tmp/.X11-unix", 01777);
        for (int n = 170; n < 260 && listener_ < 0; ++n) {
            tryNumber(n);
        }
        if (listener_ < 0) {
            return;
        }
        if (kind_ == Kind::UnixRefuse) {
            thread_ = std::thread([this] { refuseOne(); });
            return;
        }
        // A backlog of 0 still takes one connection; the ones after it wait.
        for (int i = 0; i < 4; ++i) {
            int fd = socket(kind_ == Kind::TcpNeverAccept ? AF_INET : AF_UNIX,
                            SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int r = ::connect(fd, reinterpret_cast<sockaddr*>(&address_), addressLength_);
            fillers_.push_back(fd);
            if (r < 0 && errno != EINPROGRESS) {
                break; // EAGAIN: the Unix backlog is full
            }
        }
    }
    ~BareServer() {
        if (thread_.joinable()) {
            thread_.join();
        }
        for (int fd : fillers_) {
            close(fd);
        }
        if (listener_ >= 0) {
            close(listener_);
        }
        if (!socketPath_.empty()) {
            unlink(socketPath_.c_str());
        }
        if (!lockPath_.empty()) {
            unlink(lockPath_.c_str());
        }
    }
    BareServer(const BareServer&) = delete;
    BareServer& operator=(const BareServer&) = delete;

    bool ok() const { return listener_ >= 0; }
    const std::string& displayName() const { return name_; }

  private:
    void tryNumber(int n) {
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        int lockFd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (lockFd < 0) {
            return;
        }
        char pid[16];
        int size = std::snprintf(pid, sizeof pid, "%10d\n", int(getpid()));
        ssize_t written = write(lockFd, pid, size_t(size));
        close(lockFd);
        int fd = -1;
        if (written == size && kind_ == Kind::TcpNeverAccept) {
            sockaddr_in in{};
            in.sin_family = AF_INET;
            in.sin_port = htons(uint16_t(6000 + n));
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            memcpy(&address_, &in, sizeof in);
            addressLength_ = sizeof in;
            name_ = "127.0.0.1:" + std::to_string(n);
        } else if (written == size) {
            sockaddr_un un{};
            un.sun_family = AF_UNIX;
            std::snprintf(un.sun_path, sizeof un.sun_path, "/tmp/.X11-unix/X%d", n);
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            memcpy(&address_, &un, sizeof un);
            addressLength_ = sizeof un;
            name_ = ":" + std::to_string(n);
        }
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address_), addressLength_) == 0 &&
            listen(fd, 0) == 0) {
            listener_ = fd;
            lockPath_ = lock;
            if (kind_ != Kind::TcpNeverAccept) {
                socketPath_ = reinterpret_cast<sockaddr_un*>(&address_)->sun_path;
            }
            return;
        }
        if (fd >= 0) {
            close(fd);
        }
        unlink(lock.c_str());
    }

    // Takes one client's prefix and answers with a refusal (status 0 and the reason).
    void refuseOne() {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) {
            return;
        }
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        uint8_t prefix[12];
        size_t got = 0;
        while (got < sizeof prefix) {
            ssize_t n = read(fd, prefix + got, sizeof prefix - got);
            if (n <= 0) {
                break;
            }
            got += size_t(n);
        }
        size_t reasonLength = strlen(kReason);
        uint16_t units = uint16_t((reasonLength + 3) / 4);
        std::vector<uint8_t> reply(8 + 4 * size_t(units), 0);
        reply[1] = uint8_t(reasonLength);
        reply[2] = 11;
        memcpy(&reply[6], &units, 2);
        memcpy(&reply[8], kReason, reasonLength);
        ssize_t sent = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        (void)sent;
        char rest[256];
        pollfd c{fd, POLLIN, 0};
        while (poll(&c, 1, 2000) == 1 && read(fd, rest, sizeof rest) > 0) {
        }
        close(fd);
    }

    Kind kind_;
    int listener_ = -1;
    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;
    std::string name_;
    std::string socketPath_;
    std::string lockPath_;
    std::vector<int> fillers_;
    std::thread thread_;
};

// Standard error of the calling process gathered into a temporary file while it lives.
class StderrCapture {
  public:
    StderrCapture() {
        const char* dir = std::getenv("TMPDIR");
        std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/xconn-stderr-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        fd_ = mkstemp(buf.data());
        unlink(buf.data());
        std::fflush(stderr);
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~StderrCapture() {
        restore();
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() {
        restore();
        std::string out;
        char chunk[512];
        ssize_t n;
        lseek(fd_, 0, SEEK_SET);
        while ((n = read(fd_, chunk, sizeof chunk)) > 0) {
            out.append(chunk, size_t(n));
        }
        return out;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int fd_ = -1;
    int saved_ = -1;
};

class XconnTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // No authorisation file of the user: auth lengths are 0 unless a test provides one.
        tempDir_.emplace("xconn-test");
        ASSERT_FALSE(tempDir_->path().empty());
        setenv("XAUTHORITY", (*tempDir_ / "no-authority").c_str(), 1);
        setenv("HOME", tempDir_->path().c_str(), 1);
        xvfb_ = new XvfbServer();
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
        tempDir_.reset();
    }
    void SetUp() override { ASSERT_TRUE(xvfb_->ok()) << xvfb_->error(); }
    void TearDown() override {
        xconnMarkConnections = 0;
        xconnSetConnectDeadline(nullptr);
        XSetAuthorization(nullptr, 0, nullptr, 0);
    }

    static XvfbServer* xvfb_;
    static std::optional<testsupport::TempDir> tempDir_;
};

XvfbServer* XconnTest::xvfb_ = nullptr;
std::optional<testsupport::TempDir> XconnTest::tempDir_;

// Every library that looks these up in the global scope (the X library, libxcb, the toolkit's
// display open) must find the executable's own definitions.
TEST_F(XconnTest, InterposedFunctionsAreWhatLibrariesReach) {
    const std::pair<const char*, void*> cases[] = {
        {"XOpenDisplay", reinterpret_cast<void*>(&XOpenDisplay)},
        {"xcb_connect_to_display_with_auth_info",
         reinterpret_cast<void*>(&xcb_connect_to_display_with_auth_info)},
        {"xcb_connect_to_fd", reinterpret_cast<void*>(&xcb_connect_to_fd)},
        {"connect", reinterpret_cast<void*>(&::connect)},
        {"poll", reinterpret_cast<void*>(&::poll)},
    };
    Dl_info self{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&xconnOpenDisplay), &self), 0);
    for (const auto& [name, ours] : cases) {
        void* global = dlsym(RTLD_DEFAULT, name);
        EXPECT_EQ(global, ours) << name;
        Dl_info where{};
        ASSERT_NE(dladdr(global, &where), 0) << name;
        EXPECT_EQ(where.dli_fbase, self.dli_fbase) << name << " resolves into " << where.dli_fname;
    }
}

struct PrefixCase {
    const char* what;
    uint32_t marking;
    bool deadline;
    const char* authName; // null: none handed to the X library
    const char* authData;
    int authDataLength;
};

// The 12-byte prefix exactly, the authorisation bytes as given, and the requests after the set-up
// the same as without any interposition.
TEST_F(XconnTest, PrefixCarriesTheMarkerOnlyWhileMarkingIsOn) {
    const PrefixCase cases[] = {
        {"unmarked, plain X library path", 0, false, nullptr, nullptr, 0},
        {"unmarked, own set-up (deadline)", 0, true, nullptr, nullptr, 0},
        {"marked", 1, false, nullptr, nullptr, 0},
        {"marked, other flag bits", 4, false, nullptr, nullptr, 0},
        {"marked with deadline", 1, true, nullptr, nullptr, 0},
        {"unmarked with authorisation", 0, false, "MIT-MAGIC-COOKIE-1", "\x01\x02\x00\xff\x7f", 5},
        {"marked with authorisation", 1, true, "MIT-MAGIC-COOKIE-1", "\x01\x02\x00\xff\x7f", 5},
        {"marked, lengths of whole words", 1, false, "ABCD", "0123456789abcdef", 16},
    };
    std::vector<std::pair<uint8_t, uint8_t>> baseline;
    for (const PrefixCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeXServer server;
        ASSERT_TRUE(server.ok()) << server.error();
        xconnMarkConnections = c.marking;
        int nameLength = c.authName ? int(strlen(c.authName)) : 0;
        int dataLength = c.authDataLength;
        if (c.authName) {
            XSetAuthorization(const_cast<char*>(c.authName), nameLength,
                              const_cast<char*>(c.authData), dataLength);
        }
        int fdsBefore = openFdCount();
        TimedOpen opened = openOnThread(server.displayName(), c.deadline ? 5000 : -1);
        XSetAuthorization(nullptr, 0, nullptr, 0);
        ASSERT_NE(opened.display, nullptr);
        std::vector<std::pair<uint8_t, uint8_t>> stream;
        for (const FakeRequest& r : server.requests()) {
            stream.emplace_back(r.major, r.minor);
        }
        XSync(opened.display, False); // the connection keeps working after the set-up
        XCloseDisplay(opened.display);
        EXPECT_EQ(settledFdCount(fdsBefore), fdsBefore);

        std::vector<FakeConnection> connections = server.connections();
        ASSERT_EQ(connections.size(), 1u);
        const FakeConnection& got = connections[0];
        uint8_t m8 = c.marking ? XCONN_MARKER8 : 0;
        uint16_t m16 = c.marking ? XCONN_MARKER16 : 0;
        const std::array<uint8_t, 12> expected = {0x6c,
                                                  m8,
                                                  11,
                                                  0,
                                                  0,
                                                  0,
                                                  uint8_t(nameLength),
                                                  uint8_t(nameLength >> 8),
                                                  uint8_t(dataLength),
                                                  uint8_t(dataLength >> 8),
                                                  uint8_t(m16),
                                                  uint8_t(m16 >> 8)};
        EXPECT_EQ(got.prefix, expected);
        EXPECT_EQ(got.authName, std::string(c.authName ? c.authName : ""));
        EXPECT_EQ(got.authData, std::string(c.authData ? c.authData : "", size_t(dataLength)));

        if (baseline.empty()) {
            baseline = stream;
            ASSERT_FALSE(baseline.empty());
        } else {
            EXPECT_EQ(stream, baseline);
        }
    }
}

struct LiveCase {
    const char* what;
    uint32_t marking;
    bool deadline;
};

// Against a real server: round trips, a window another client sees, and the connection's socket
// is the server's (not the set-up's socketpair) with the flags libxcb relies on.
TEST_F(XconnTest, MarkedConnectionWorksWithARealServer) {
    const LiveCase cases[] = {
        {"marked, no deadline", 1, false},
        {"marked, deadline", 1, true},
        {"unmarked, deadline", 0, true},
    };
    Observer observer(xvfb_->displayName());
    ASSERT_TRUE(observer.ok());
    for (const LiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        xconnMarkConnections = c.marking;
        TimedOpen opened = openOnThread(xvfb_->displayName(), c.deadline ? 5000 : -1);
        Display* d = opened.display;
        ASSERT_NE(d, nullptr);

        int fd = ConnectionNumber(d);
        sockaddr_un peer{};
        socklen_t peerLength = sizeof peer;
        ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength), 0);
        ASSERT_EQ(peer.sun_family, AF_UNIX);
        std::string peerPath(peer.sun_path + 1, peerLength - offsetof(sockaddr_un, sun_path) - 1);
        std::string socketName = "X11-unix/X" + std::to_string(xvfb_->displayNumber());
        EXPECT_NE(peerPath.find(socketName), std::string::npos) << peerPath;
        EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

        Atom atom = XInternAtom(d, "_VARNOBEAM_XCONN_TEST", False);
        EXPECT_NE(atom, None);
        char* atomName = XGetAtomName(d, atom);
        ASSERT_NE(atomName, nullptr);
        EXPECT_STREQ(atomName, "_VARNOBEAM_XCONN_TEST");
        XFree(atomName);

        Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        XStoreName(d, window, c.what);
        XSync(d, False);
        std::optional<PropertyValue> name = observer.property(window, "WM_NAME");
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(std::string(name->bytes.begin(), name->bytes.end()), c.what);
        XCloseDisplay(d);
    }
}

struct StuckCase {
    const char* what;
    bool useFake;
    FakeHang fakeHang;     // for the fake server
    BareServer::Kind bare; // else
};

// Servers that never finish the set-up: the open fails within the deadline, leaves no descriptor
// behind, and the next open of the process (another thread, no deadline) works at once.
TEST_F(XconnTest, StuckSetUpEndsAtTheDeadline) {
    const StuckCase cases[] = {
        {"accepts, never answers the set-up", true, FakeHang::NeverAnswerSetup, {}},
        {"answers the set-up, then silent", true, FakeHang::SilentAfterSetup, {}},
        {"never accepts (Unix)", false, {}, BareServer::Kind::UnixNeverAccept},
        {"never accepts (TCP)", false, {}, BareServer::Kind::TcpNeverAccept},
    };
    for (const StuckCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t marking : {1u, 0u}) {
            SCOPED_TRACE(marking ? "marked" : "unmarked");
            xconnMarkConnections = marking;
            FakeXOptions options;
            options.hang = c.fakeHang;
            std::unique_ptr<FakeXServer> fake;
            std::unique_ptr<BareServer> bare;
            std::string name;
            if (c.useFake) {
                fake = std::make_unique<FakeXServer>(options);
                ASSERT_TRUE(fake->ok()) << fake->error();
                name = fake->displayName();
            } else {
                bare = std::make_unique<BareServer>(c.bare);
                ASSERT_TRUE(bare->ok());
                name = bare->displayName();
            }
            int fdsBefore = openFdCount();
            TimedOpen stuck = openOnThread(name, kDeadlineMs);
            std::printf("[ info ] %s: open returned after %.3f s\n", c.what, stuck.seconds);
            EXPECT_EQ(stuck.display, nullptr);
            EXPECT_LT(stuck.seconds, 10.0);
            // It waited for the deadline, not for something else.
            EXPECT_GE(stuck.seconds, (kDeadlineMs - 50) / 1000.0);
            EXPECT_EQ(settledFdCount(fdsBefore), fdsBefore);
            if (c.fakeHang == FakeHang::SilentAfterSetup) {
                EXPECT_TRUE(fake->waitForRequest(98 /* QueryExtension */, -1, 0, 1000).has_value());
            }

            auto start = Clock::now();
            Display* next = xconnOpenDisplay(xvfb_->displayName().c_str());
            double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            ASSERT_NE(next, nullptr);
            EXPECT_LT(seconds, 5.0);
            XCloseDisplay(next);
        }
    }
}

// The same servers, with a deadline far off: an open that another thread cancels ends soon after
// the cancel (a wait of the set-up looks again within 100 ms), fails, leaves no descriptor behind,
// and the next open of the process works at once.
TEST_F(XconnTest, CancelledSetUpEndsSoonAfterTheCancel) {
    const StuckCase cases[] = {
        {"accepts, never answers the set-up", true, FakeHang::NeverAnswerSetup, {}},
        {"answers the set-up, then silent", true, FakeHang::SilentAfterSetup, {}},
        {"never accepts (Unix)", false, {}, BareServer::Kind::UnixNeverAccept},
        {"never accepts (TCP)", false, {}, BareServer::Kind::TcpNeverAccept},
    };
    constexpr int kFarDeadlineMs = 60000;
    constexpr auto kCancelAfter = std::chrono::milliseconds(300);
    for (const StuckCase& c : cases) {
        SCOPED_TRACE(c.what);
        xconnMarkConnections = 1;
        FakeXOptions options;
        options.hang = c.fakeHang;
        std::unique_ptr<FakeXServer> fake;
        std::unique_ptr<BareServer> bare;
        std::string name;
        if (c.useFake) {
            fake = std::make_unique<FakeXServer>(options);
            ASSERT_TRUE(fake->ok()) << fake->error();
            name = fake->displayName();
        } else {
            bare = std::make_unique<BareServer>(c.bare);
            ASSERT_TRUE(bare->ok());
            name = bare->displayName();
        }
        int fdsBefore = openFdCount();
        std::atomic<bool> cancel{false};
        std::thread canceller([&cancel, kCancelAfter] {
            std::this_thread::sleep_for(kCancelAfter);
            cancel = true;
        });
        TimedOpen cancelled = openOnThread(name, kFarDeadlineMs, &cancel);
        canceller.join();
        std::printf("[ info ] %s: open returned after %.3f s\n", c.what, cancelled.seconds);
        EXPECT_EQ(cancelled.display, nullptr);
        EXPECT_GE(cancelled.seconds, 0.25) << "it ended before the cancel";
        EXPECT_LT(cancelled.seconds, 10.0) << "it waited on after the cancel";
        EXPECT_EQ(settledFdCount(fdsBefore), fdsBefore);

        auto start = Clock::now();
        Display* next = xconnOpenDisplay(xvfb_->displayName().c_str());
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ASSERT_NE(next, nullptr);
        EXPECT_LT(seconds, 5.0);
        XCloseDisplay(next);
    }
}

// While one thread's open waits on a server stuck in its set-up, the rest of the process goes on
// with what takes the X library's global lock: a change of the authorisation, an open of another
// display, a bitmap (as the toolkit makes for greyed text).
TEST_F(XconnTest, AStuckOpenKeepsNoOtherThreadWaiting) {
    const FakeHang hangs[] = {FakeHang::NeverAnswerSetup, FakeHang::SilentAfterSetup};
    for (FakeHang hang : hangs) {
        SCOPED_TRACE(hang == FakeHang::NeverAnswerSetup ? "never answers the set-up"
                                                        : "silent after the set-up");
        xconnMarkConnections = 1;
        FakeXOptions options;
        options.hang = hang;
        FakeXServer fake(options);
        ASSERT_TRUE(fake.ok()) << fake.error();
        char cookie[] = "0123456789abcdef";
        XSetAuthorization(const_cast<char*>("MIT-MAGIC-COOKIE-1"), 18, cookie, 16);
        std::atomic<bool> cancel{false};
        std::atomic<bool> ended{false};
        std::thread stuck([&] {
            timespec deadline = deadlineIn(8000);
            xconnSetConnectDeadline(&deadline);
            xconnSetConnectCancel(&cancel);
            Display* display = xconnOpenDisplay(fake.displayName().c_str());
            xconnSetConnectCancel(nullptr);
            xconnSetConnectDeadline(nullptr);
            EXPECT_EQ(display, nullptr);
            ended = true;
        });
        // The open is inside its set-up.
        if (hang == FakeHang::NeverAnswerSetup) {
            for (int i = 0; i < 500 && fake.connections().empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(fake.connections().size(), 1u);
        } else {
            EXPECT_TRUE(fake.waitForRequest(98 /* QueryExtension */, -1, 0, 5000).has_value());
        }

        XSetAuthorization(nullptr, 0, nullptr, 0);
        Display* other = xconnOpenDisplay(xvfb_->displayName().c_str());
        ASSERT_NE(other, nullptr);
        static const char bits[] = {0x02, 0x01};
        Pixmap bitmap = XCreateBitmapFromData(other, DefaultRootWindow(other), bits, 2, 2);
        XFreePixmap(other, bitmap);
        XSync(other, False);
        XCloseDisplay(other);
        EXPECT_FALSE(ended.load()) << "the other thread's work waited for the stuck open";

        cancel = true;
        stuck.join();
        EXPECT_EQ(fake.connections().at(0).authData, "0123456789abcdef");
    }
}

// A refusal reaches the X library as the server sent it: its reason on standard error, no display,
// and no waiting for the deadline.
TEST_F(XconnTest, RefusalPassesThrough) {
    for (uint32_t marking : {1u, 0u}) {
        SCOPED_TRACE(marking ? "marked" : "unmarked");
        xconnMarkConnections = marking;
        BareServer server(BareServer::Kind::UnixRefuse);
        ASSERT_TRUE(server.ok());
        TimedOpen opened;
        std::string err;
        {
            StderrCapture capture;
            opened = openOnThread(server.displayName(), 8000);
            err = capture.text();
        }
        EXPECT_EQ(opened.display, nullptr);
        EXPECT_LT(opened.seconds, 6.0);
        EXPECT_NE(err.find(BareServer::kReason), std::string::npos) << err;
    }
}

// A connection's I/O bound, on a server of its own that the test stops (SIGSTOP) and lets go on.
class IoBound : public XconnTest {
  protected:
    void SetUp() override {
        XconnTest::SetUp();
        stopped_ = std::make_unique<XvfbServer>();
        ASSERT_TRUE(stopped_->ok()) << stopped_->error();
    }
    void TearDown() override {
        kill(stopped_->pid(), SIGCONT);
        stopped_.reset();
        XconnTest::TearDown();
    }
    std::unique_ptr<XvfbServer> stopped_;
};

constexpr uint32_t kBoundMs = 400;

// Whether process pid is stopped: the state letter after the name in /proc/PID/stat is 'T'.
bool processStopped(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* end = read ? std::strrchr(line, ')') : nullptr;
    return end != nullptr && end[1] == ' ' && end[2] == 'T';
}

// Waits until process pid is stopped: a stop signal is acted on only when the process next runs,
// which may be well after kill has returned. Whether it stopped within 10 s.
bool waitStopped(pid_t pid) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!processStopped(pid)) {
        if (Clock::now() > end)
            return false;
        usleep(1000);
    }
    return true;
}

// In the child of a death test: what the I/O error handler finds, then the end.
int reportTimedOut(Display* display) {
    int lostPeer = -1;
    const XconnCut cut = xconnIoCut(ConnectionNumber(display), &lostPeer);
    std::fprintf(stderr, "I/O error, timed out %d, cut %d, lost %s\n",
                 xconnIoTimedOut(ConnectionNumber(display)), static_cast<int>(cut),
                 lostPeer >= 0 ? "a watched peer" : "none");
    std::fflush(stderr);
    _exit(3);
}

// A round trip, and requests that fill the socket until nothing more can be written: either
// waits for a stopped server no longer than the bound, then the X library's I/O error handler
// runs, and the descriptor says why. A stop asked for (a signal recorded, or the program's stop
// under way), or another connection watched for its loss that is lost, cuts the wait short
// however long its bound: nothing runs inside the wait, and the descriptor says why it ended.
// The server is seen stopped before the wait starts.
TEST_F(IoBound, AWaitOnAStoppedServerEndsInTheIoErrorHandlerAfterTheBound) {
    enum class Ask { NOTHING, SIGNAL, STOPPING, LOSS };
    struct Case {
        const char* what;
        bool fill;
        Ask ask;
        const char* report;
    };
    const std::string bound = "timed out 1, cut " + std::to_string(int(XconnCut::BOUND));
    const std::string stopped = "timed out 0, cut " + std::to_string(int(XconnCut::STOP));
    const std::string lost =
        "timed out 0, cut " + std::to_string(int(XconnCut::LOSS)) + ", lost a watched peer";
    for (const Case& c :
         {Case{"a round trip", false, Ask::NOTHING, bound.c_str()},
          Case{"a full socket", true, Ask::NOTHING, bound.c_str()},
          Case{"a round trip, a signal's stop", false, Ask::SIGNAL, stopped.c_str()},
          Case{"a full socket, a signal's stop", true, Ask::SIGNAL, stopped.c_str()},
          Case{"a round trip, the stop under way", false, Ask::STOPPING, stopped.c_str()},
          Case{"a round trip, another connection lost", false, Ask::LOSS, lost.c_str()}}) {
        SCOPED_TRACE(c.what);
        const pid_t server = stopped_->pid();
        const std::string name = stopped_->displayName();
        const auto start = Clock::now();
        EXPECT_EXIT(
            {
                alarm(60); // a wait that is never cut ends the child all the same
                Display* d = XOpenDisplay(name.c_str());
                if (d == nullptr)
                    _exit(2);
                XSetIOErrorHandler(reportTimedOut);
                // Asked for: no bound the test would wait out.
                xconnSetIoTimeout(ConnectionNumber(d), c.ask == Ask::NOTHING ? kBoundMs : 600000);
                // Interned while the server answers, so that the requests below are all the
                // stopped server is sent.
                const Atom atom = XInternAtom(d, "_VARNOBEAM_XCONN_FILL", False);
                if (c.ask == Ask::SIGNAL)
                    signalRecordStop(SIGTERM);
                if (c.ask == Ask::STOPPING)
                    signalRecordStopping();
                if (c.ask == Ask::LOSS) {
                    // A peer of ours that hangs up.
                    int pair[2];
                    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
                        _exit(5);
                    xconnWatchLoss(pair[0], true);
                    close(pair[1]);
                }
                kill(server, SIGSTOP);
                if (!waitStopped(server))
                    _exit(4);
                if (c.fill) {
                    std::vector<unsigned char> data(60000, 'x');
                    for (int i = 0; i < 1000; i++) {
                        XChangeProperty(d, DefaultRootWindow(d), atom, XA_STRING, 8,
                                        PropModeReplace, data.data(), int(data.size()));
                        XFlush(d);
                    }
                } else {
                    XSync(d, False);
                }
                _exit(0);
            },
            ::testing::ExitedWithCode(3), std::string("I/O error, ") + c.report);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("[ info ] %s: ended after %.3f s\n", c.what, seconds);
        // Within the bound, with room for a loaded machine; never for ever.
        EXPECT_LT(seconds, kBoundMs / 1000.0 + 10);
        kill(server, SIGCONT);
    }
}

// The bound holds for the connection layer's waits on its one descriptor only: a server that
// answers is waited for as long as it takes to, and a wait on several descriptors (the main
// loop's) runs as long as it was asked to.
TEST_F(IoBound, AnsweringServersAndWaitsOnSeveralDescriptorsAreNotCut) {
    Display* d = XOpenDisplay(stopped_->displayName().c_str());
    ASSERT_NE(d, nullptr);
    const int fd = ConnectionNumber(d);
    xconnSetIoTimeout(fd, kBoundMs);
    for (int i = 0; i < 200; i++)
        XSync(d, False);
    EXPECT_FALSE(xconnIoTimedOut(fd));

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pollfd entries[2] = {{pipeFds[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const auto start = Clock::now();
    EXPECT_EQ(::poll(entries, 2, int(kBoundMs) * 2), 0);
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), kBoundMs / 1000.0);
    EXPECT_FALSE(xconnIoTimedOut(fd));
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Cleared before the descriptor goes, so that the next owner of the number is not bounded.
    xconnSetIoTimeout(fd, 0);
    XCloseDisplay(d);
}

} // namespace
