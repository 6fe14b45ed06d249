// Tests of the X test harness itself: Xvfb children, commands, the fake server, the observers.
#include "xharness/fakex.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xinerama.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace xharness;

namespace {

// No test reads the user's X authority: the fake server's prefix then carries no auth.
class HermeticEnvironment : public ::testing::Environment {
  public:
    // Runs once before any test. The 1 passed to setenv replaces any XAUTHORITY inherited from the
    // user's session. If the directory could not be made, the ASSERT returns before the variable
    // is set.
    void SetUp() override {
        dir_.emplace("xharness");
        ASSERT_FALSE(dir_->path().empty());
        setenv("XAUTHORITY", (*dir_ / "no-authority").c_str(), 1);
    }
    // Runs after the last test and ends the directory object. XAUTHORITY keeps pointing at the
    // path inside it.
    void TearDown() override { dir_.reset(); }

  private:
    // Optional, so the directory is made in SetUp rather than during static initialisation, and
    // can be ended in TearDown.
    std::optional<testsupport::TempDir> dir_;
};
// Registration happens during namespace-scope initialisation, before RUN_ALL_TESTS, and gtest
// takes ownership of the environment. The pointer itself is never read again.
[[maybe_unused]] auto* const hermetic =
    ::testing::AddGlobalTestEnvironment(new HermeticEnvironment);

// Signal 0 checks only that the pid exists and sends nothing. A zombie still exists, so this is
// true only once the child has been reaped. An EPERM answer (the process exists but belongs to
// someone else) gives false.
bool processGone(pid_t pid) {
    return kill(pid, 0) == -1 && errno == ESRCH;
}

// Identity of a file, to tell ours from one a later server made under the same name.
struct FileId {
    // False when lstat failed; the other two fields then stay zero.
    bool exists = false;
    ino_t inode = 0;
    // The status-change time, which a newly created file under the same name gets anew.
    timespec changed{};
};

// lstat, not stat, so a symlink at the path is identified itself rather than its target. Any
// failure, such as a missing file, gives the all-default FileId.
FileId fileId(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return {true, st.st_ino, st.st_ctim};
}

// An inode number can be reused once the old file is deleted, so the change time is compared as
// well. A socket rebound under the same X<n> name differs in at least one of the two.
bool goneOrReplaced(const FileId& before, const std::string& path) {
    FileId now = fileId(path);
    return !now.exists || now.inode != before.inode ||
           now.changed.tv_sec != before.changed.tv_sec ||
           now.changed.tv_nsec != before.changed.tv_nsec;
}

// The pid in an X lock file; 0 when there is none.
pid_t lockOwner(const std::string& path) {
    // A missing or unreadable file leaves pid at 0. A failed extraction also stores 0. Leading
    // whitespace before the number is skipped by >>.
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

std::string socketPathOf(int number) {
    return "/tmp/.X11-unix/X" + std::to_string(number);
}

std::string lockPathOf(int number) {
    return "/tmp/.X" + std::to_string(number) + "-lock";
}

// A plain Unix-socket client, for what XOpenDisplay cannot show (a set-up that never comes).
int rawConnect(const std::string& path) {
    // SOCK_CLOEXEC keeps the descriptor out of programs that the harness starts.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf truncates a path longer than sun_path instead of overrunning it.
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // When socket() failed, fd is -1 and is returned unchanged without trying connect.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test binary. A single send call is made, so a partial send counts as failure.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// poll for input: 1 readable, 0 nothing within the time.
int readableWithin(int fd, int ms) {
    // A peer that closed counts as readable, and a following read returns 0. This is how the tests
    // see a close. A poll error returns -1, which callers treat like nothing readable.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms);
}

// Reads exactly n bytes, each wait bounded; false on EOF, error or time-out.
bool readExactly(int fd, uint8_t* to, size_t n) {
    // A read may deliver fewer bytes than asked, so the loop advances and retries. Each wait is
    // bounded separately by kDefaultWaitMs, not the whole read.
    while (n > 0) {
        if (readableWithin(fd, kDefaultWaitMs) != 1) {
            return false;
        }
        ssize_t got = read(fd, to, n);
        if (got <= 0) {
            return false;
        }
        to += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Bytes 6-9 are zero, so by FakeConnection's layout this prefix announces no authorisation name or
// data.
const std::vector<uint8_t> kPlainPrefix = {0x6c, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Major opcode 43 (GetInputFocus) with a length of one 4-byte unit, which is the whole request.
const std::vector<uint8_t> kGetInputFocus = {43, 0, 1, 0};

// Names asked with QueryExtension, in order.
std::vector<std::string> queriedExtensions(const std::vector<FakeRequest>& requests) {
    // For each QueryExtension request (major 98), the name length is the u16 at offset 4 and the
    // name starts at byte 8. For example, "XKEYBOARD" gives 9 at offset 4 and bytes 8-16.
    std::vector<std::string> names;
    for (const auto& r : requests) {
        if (r.major == 98) {
            names.emplace_back(r.bytes.begin() + 8, r.bytes.begin() + 8 + r.u16(4));
        }
    }
    return names;
}

struct CapturedError {
    int code = 0;
    int major = 0;
    int minor = 0;
    unsigned long resource = 0;
};
// Global, because Xlib's error handler is a plain function pointer that carries no user data. Only
// the most recent error is kept.
CapturedError lastError;

// Xlib ignores the return value. Returning instead of exiting lets the test go on after the error.
int captureError(Display*, XErrorEvent* e) {
    lastError = {e->error_code, e->request_code, e->minor_code, e->resourceid};
    return 0;
}

// --- Xvfb ---------------------------------------------------------------------------------------

// A temporary directory goes with the process that made it, also one that ends with exit() (a
// death test's child that runs the test anew) and so destroys nothing; a forked child that ends
// with exit() leaves its parent's directory alone.
TEST(TempDirTest, GoesWithTheProcessThatMadeItAlsoWhenItEndsWithExit) {
    struct ExitCase {
        const char* name;
        bool madeByTheChild;
        bool there; // after the child ended
    };
    // The first case expects the child's directory gone after the child exits. The second expects
    // the parent's directory to survive its child's exit.
    const ExitCase cases[] = {
        {"made by the child", true, false},
        {"made by the parent", false, true},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before fork, so the child gets a copy of the same object and path.
        std::optional<testsupport::TempDir> parents;
        if (!c.madeByTheChild)
            parents.emplace("harness_test");
        // The child reports the directory path back through this pipe.
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            std::string path;
            if (c.madeByTheChild) {
                // Never destroyed, and still reachable when the child ends.
                static testsupport::TempDir* kept = new testsupport::TempDir("harness_test");
                path = kept->path();
            } else
                path = parents->path();
            // Puts a file in the directory, so the check covers a directory that is not empty.
            std::ofstream(path + "/file") << "left";
            const bool written =
                write(pipeFds[1], path.c_str(), path.size()) == static_cast<ssize_t>(path.size());
            close(pipeFds[1]);
            // std::exit, not _exit, so atexit handlers and static destructors run in the child.
            // That is the ending this test is about.
            std::exit(written ? 0 : 1);
        }
        // Without closing the parent's write end, the read loop below would never see EOF.
        close(pipeFds[1]);
        std::string path;
        char block[256];
        // Reads until EOF. EOF arrives when the child's write end is closed, either explicitly or
        // by the child's exit.
        for (ssize_t n; (n = read(pipeFds[0], block, sizeof block)) > 0;)
            path.append(block, static_cast<size_t>(n));
        close(pipeFds[0]);
        int status = 0;
        // Reaps the child first, so the stat below runs after everything the child's exit does.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_FALSE(path.empty());
        struct stat st;
        EXPECT_EQ(stat(path.c_str(), &st) == 0, c.there) << path;
    }
}

TEST(XvfbServerTest, TwoServersRunAtOnceAndEachEndsCleanly) {
    const XvfbScreen sizes[2] = {{640, 480, 24}, {800, 600, 16}};
    std::unique_ptr<XvfbServer> servers[2];
    for (int i = 0; i < 2; ++i) {
        // Each server gets a different size and depth, so each display's answers show which server
        // it reached.
        servers[i] = std::make_unique<XvfbServer>(
            XvfbOptions().withScreen(sizes[i].width, sizes[i].height, sizes[i].depth));
        ASSERT_TRUE(servers[i]->ok()) << servers[i]->error();
    }
    EXPECT_NE(servers[0]->displayNumber(), servers[1]->displayNumber());
    EXPECT_EQ(servers[0]->displayName(), ':' + std::to_string(servers[0]->displayNumber()));
    for (int i = 0; i < 2; ++i) {
        DisplayPtr d = openDisplay(servers[i]->displayName());
        ASSERT_TRUE(d) << servers[i]->displayName();
        EXPECT_EQ(DisplayWidth(d.get(), 0), sizes[i].width);
        EXPECT_EQ(DisplayHeight(d.get(), 0), sizes[i].height);
        EXPECT_EQ(DefaultDepth(d.get(), 0), sizes[i].depth);
    }
    // The pid, number and socket identity are captured before reset, because the server object is
    // gone afterwards.
    for (int i = 0; i < 2; ++i) {
        pid_t pid = servers[i]->pid();
        int number = servers[i]->displayNumber();
        FileId socket = fileId(socketPathOf(number));
        ASSERT_TRUE(socket.exists);
        servers[i].reset();
        // The destructor has to have reaped the child as well as stopped it, since processGone is
        // false for a zombie.
        EXPECT_TRUE(processGone(pid)) << "pid " << pid;
        // A server started meanwhile by another test may hold the number again.
        EXPECT_TRUE(goneOrReplaced(socket, socketPathOf(number)));
        // The lock may be gone (0) or owned by another server, but not by the process that was
        // stopped.
        EXPECT_NE(lockOwner(lockPathOf(number)), pid);
        if (i == 0) {
            // Checked after the first server ended, to show that stopping one server leaves the
            // other serving.
            EXPECT_TRUE(openDisplay(servers[1]->displayName())) << "the other server still serves";
        }
    }
}

TEST(XvfbServerTest, OptionsReachTheServer) {
    struct Case {
        const char* what;
        XvfbOptions options;
        std::function<void(Display*)> check;
    };
    // The opcode, event and error outputs are required by XQueryExtension but not used here.
    auto hasExtension = [](Display* d, const char* name) {
        int op;
        int event;
        int error;
        return XQueryExtension(d, name, &op, &event, &error) == True;
    };
    const Case cases[] = {
        {"XTEST by default", {}, [&](Display* d) { EXPECT_TRUE(hasExtension(d, "XTEST")); }},
        {"no GLX", {}, [&](Display* d) { EXPECT_FALSE(hasExtension(d, "GLX")); }},
        {"-extension XTEST", XvfbOptions().withoutExtension("XTEST"),
         [&](Display* d) {
             EXPECT_FALSE(hasExtension(d, "XTEST"));
             EXPECT_TRUE(hasExtension(d, "MIT-SCREEN-SAVER"));
         }},
        {"two screens", XvfbOptions().withScreen(640, 480).withScreen(320, 200),
         [](Display* d) {
             ASSERT_EQ(ScreenCount(d), 2);
             EXPECT_EQ(DisplayWidth(d, 1), 320);
             EXPECT_EQ(DisplayHeight(d, 1), 200);
         }},
        {"+xinerama over two screens",
         XvfbOptions().withScreen(640, 480).withScreen(320, 200).withXinerama(),
         [](Display* d) {
             EXPECT_EQ(ScreenCount(d), 1);
             ASSERT_TRUE(XineramaIsActive(d));
             int count = 0;
             XineramaScreenInfo* areas = XineramaQueryScreens(d, &count);
             ASSERT_EQ(count, 2);
             EXPECT_EQ(areas[0].width, 640);
             EXPECT_EQ(areas[1].width, 320);
             EXPECT_EQ(areas[1].height, 200);
             XFree(areas);
         }},
    };
    // Each case gets a new server, so options never carry over from one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XvfbServer server(c.options);
        ASSERT_TRUE(server.ok()) << server.error();
        DisplayPtr d = openDisplay(server.displayName());
        ASSERT_TRUE(d);
        c.check(d.get());
    }
}

TEST(XvfbServerTest, KeyboardLayoutChangesTheKeymapOfThatServerOnly) {
    XvfbServer us;
    XvfbServer de;
    ASSERT_TRUE(us.ok()) << us.error();
    ASSERT_TRUE(de.ok()) << de.error();
    ASSERT_TRUE(de.setKeyboardLayout("de"));
    // A failed layout change returns false and leaves the us server on its original keymap, which
    // the checks below use as the reference.
    EXPECT_FALSE(us.setKeyboardLayout("no-such-layout"));

    DisplayPtr u = openDisplay(us.displayName());
    DisplayPtr g = openDisplay(de.displayName());
    ASSERT_TRUE(u && g);
    KeyCode zUs = XKeysymToKeycode(u.get(), XK_z);
    KeyCode yUs = XKeysymToKeycode(u.get(), XK_y);
    EXPECT_NE(zUs, 0);
    // The de layout swaps the y and z keysyms relative to us: z on the de server sits on the
    // keycode of y on the us server, and the reverse.
    EXPECT_EQ(XKeysymToKeycode(g.get(), XK_z), yUs);
    EXPECT_EQ(XKeysymToKeycode(g.get(), XK_y), zUs);

    // Runs against the de server's display, so setxkbmap reports that server's own layout.
    CommandResult query = de.run({"setxkbmap", "-query"});
    EXPECT_EQ(query.exitStatus, 0) << query.err;
    EXPECT_NE(query.out.find("layout:     de"), std::string::npos) << query.out;
}

TEST(XvfbServerTest, FailedStartIsBoundedAndLeavesNoProcess) {
    struct Case {
        const char* what;
        XvfbOptions options;
        const char* errorPart;
    };
    const Case cases[] = {
        {"time-out", XvfbOptions().withStartTimeoutMs(1), "did not answer -displayfd within 1 ms"},
        {"bad argument", XvfbOptions().withArg("-no-such-option"), "Unrecognized option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto started = std::chrono::steady_clock::now();
        XvfbServer server(c.options);
        EXPECT_FALSE(server.ok());
        EXPECT_NE(server.error().find(c.errorPart), std::string::npos) << server.error();
        // Both kinds of failure must come back well within 8 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
        // A positive pid shows the child really was started before the start failed.
        ASSERT_GT(server.pid(), 0);
        EXPECT_TRUE(processGone(server.pid()));
    }
}

TEST(RunCommandTest, StatusOutputTimeOutAndMissingProgram) {
    struct Case {
        std::vector<std::string> argv;
        int timeoutMs;
        bool started;
        bool timedOut;
        int exitStatus;
        const char* out;
    };
    // The ":77" output shows the display argument becomes DISPLAY. "two words" and a literal
    // "$HOME" in the output show the arguments go through no shell splitting or expansion. The 200
    // ms sleep case must end timed out with status -1. An unknown program is reported as not
    // started.
    const Case cases[] = {
        {{"printenv", "DISPLAY"}, kDefaultWaitMs, true, false, 0, ":77\n"},
        {{"printf", "%s|%s", "two words", "$HOME"},
         kDefaultWaitMs,
         true,
         false,
         0,
         "two words|$HOME"},
        {{"false"}, kDefaultWaitMs, true, false, 1, ""},
        {{"sleep", "60"}, 200, true, true, -1, ""},
        {{"no-such-program-xharness"}, kDefaultWaitMs, false, false, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        auto started = std::chrono::steady_clock::now();
        CommandResult r = runCommand(":77", c.argv, c.timeoutMs);
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.timedOut, c.timedOut);
        EXPECT_EQ(r.exitStatus, c.exitStatus);
        EXPECT_EQ(r.out, c.out);
        // 5 seconds is far below the 60-second sleep, so the time-out really stopped the child.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

// --- observers ----------------------------------------------------------------------------------

TEST(ObserverTest, SeesInjectedInputPropertiesAndSelections) {
    // The recorder, the observer and the injector each use their own connection to the same
    // server.
    XvfbServer server(XvfbOptions().withScreen(640, 480));
    ASSERT_TRUE(server.ok()) << server.error();
    EventRecorder recorder(server.displayName());
    ASSERT_TRUE(recorder.ok());
    Observer observer(server.displayName());
    ASSERT_TRUE(observer.ok());
    DisplayPtr injector = openDisplay(server.displayName());
    ASSERT_TRUE(injector);
    Display* in = injector.get();
    const KeyCode a = XKeysymToKeycode(in, XK_a);

    // Screen 0, position (100, 50), and a delay of 0.
    XTestFakeMotionEvent(in, 0, 100, 50, 0);
    XTestFakeButtonEvent(in, 1, True, 0);
    XTestFakeKeyEvent(in, a, True, 0);
    // XSync waits until the server has processed the injected input, so the observer's queries
    // that follow see the new state.
    XSync(in, False);
    auto position = observer.pointer();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->screen, 0);
    EXPECT_EQ(position->x, 100);
    EXPECT_EQ(position->y, 50);
    EXPECT_EQ(observer.buttonsDown(), unsigned{Button1Mask});
    EXPECT_TRUE(observer.isKeyDown(a));
    EXPECT_EQ(observer.keysDown(), std::vector<unsigned>{a});

    auto motion = recorder.waitForEvent(MotionNotify);
    ASSERT_TRUE(motion);
    EXPECT_EQ(motion->rootX, 100);
    EXPECT_EQ(motion->rootY, 50);
    auto press = recorder.waitForEvent(ButtonPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->detail, 1u);
    auto key = recorder.waitForEvent(KeyPress);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->detail, a);
    EXPECT_EQ(key->text, "a");
    // The button went down before the key, so the key press carries Button1 in its state.
    EXPECT_EQ(key->state & Button1Mask, unsigned{Button1Mask});
    // Input injected through XTest arrives as real device events, not through SendEvent.
    EXPECT_FALSE(key->sendEvent);

    XTestFakeKeyEvent(in, a, False, 0);
    XTestFakeButtonEvent(in, 1, False, 0);
    XSync(in, False);
    EXPECT_EQ(observer.buttonsDown(), 0u);
    EXPECT_TRUE(observer.keysDown().empty());
    EXPECT_TRUE(recorder.waitForEvent(KeyRelease));
    // Waits only 100 ms, since a second press would already have arrived by then.
    EXPECT_FALSE(recorder.waitForEvent(KeyPress, 100)) << "only one press was made";

    Display* rd = recorder.display();
    // XStoreName writes WM_NAME, which the observer then reads back as an 8-bit STRING.
    XStoreName(rd, recorder.window(), "recorder");
    XSetSelectionOwner(rd, XA_PRIMARY, recorder.window(), CurrentTime);
    XSync(rd, False);
    auto name = observer.property(recorder.window(), "WM_NAME");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->typeName, "STRING");
    EXPECT_EQ(name->format, 8);
    EXPECT_EQ(std::string(name->bytes.begin(), name->bytes.end()), "recorder");
    EXPECT_FALSE(observer.property(recorder.window(), "WM_ICON_NAME"));
    EXPECT_EQ(observer.selectionOwner("PRIMARY"), recorder.window());
    EXPECT_EQ(observer.selectionOwner("SECONDARY"), XId{None});
}

// Another client's change of the mapping is seen at once, before any event of it is read; once
// every spare keycode is filled, none is left to fill.
TEST(ObserverTest, ReadsTheKeyboardMappingAsItIsNow) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(server.setKeyboardLayout("de"));
    Observer observer(server.displayName());
    ASSERT_TRUE(observer.ok());
    DisplayPtr other = openDisplay(server.displayName());
    ASSERT_TRUE(other);
    const KeyboardMapping before = observer.keyboardMapping();
    ASSERT_GT(before.keysymsPerKeycode, 0);
    ASSERT_FALSE(before.modifiers.empty());
    const KeyCode z = XKeysymToKeycode(other.get(), XK_z);
    EXPECT_EQ(observer.keysymNow(z, 0), XId{XK_z});
    EXPECT_EQ(observer.keysymNow(z, ShiftMask), XId{XK_Z});
    // On the de layout, q with Mod5 gives @.
    EXPECT_EQ(observer.keysymNow(XKeysymToKeycode(other.get(), XK_q), Mod5Mask), XId{XK_at});

    KeySym alpha[2] = {XK_Greek_alpha, XK_Greek_alpha};
    // Replaces the mapping of one keycode (z) with two keysyms per keycode, both Greek alpha.
    XChangeKeyboardMapping(other.get(), z, 2, alpha, 1);
    XSync(other.get(), False);
    // Read right after XSync, with no MappingNotify processed, so the value comes from the
    // server's current mapping.
    EXPECT_EQ(observer.keysymNow(z, 0), XId{XK_Greek_alpha});
    EXPECT_FALSE(observer.keyboardMapping() == before);

    EXPECT_GT(fillSpareKeycodes(other.get()), 0);
    // The first call used every spare keycode, so the second finds none to fill.
    EXPECT_EQ(fillSpareKeycodes(other.get()), 0);
}

// --- the fake server ----------------------------------------------------------------------------

TEST(FakeXServerTest, OpenDisplayInternAtomAndSyncOnTwoConnections) {
    FakeXServer fake;
    ASSERT_TRUE(fake.ok()) << fake.error();
    DisplayPtr first = openDisplay(fake.displayName());
    ASSERT_TRUE(first);
    DisplayPtr second = openDisplay(fake.displayName());
    ASSERT_TRUE(second);
    Display* d = first.get();
    EXPECT_EQ(ScreenCount(d), 1);
    EXPECT_EQ(RootWindow(d, 0), Window{FakeXServer::kRootWindow});
    EXPECT_EQ(DefaultDepth(d, 0), 24);
    EXPECT_EQ(DisplayWidth(d, 0), 1024);
    // BIG-REQUESTS is in the default table, so Xlib enables it and takes the server's maximum
    // length.
    EXPECT_EQ(XExtendedMaxRequestSize(d), long{FakeXServer::kMaxBigRequestLength});

    // The plain prefix: no marker, no authorisation.
    auto setups = fake.connections();
    ASSERT_EQ(setups.size(), 2u);
    for (const FakeConnection& c : setups) {
        const std::array<uint8_t, 12> plain = {0x6c, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(c.prefix, plain);
        EXPECT_EQ(c.authNameLength, 0);
        EXPECT_EQ(c.authDataLength, 0);
    }
    // Each XOpenDisplay asks for BIG-REQUESTS and then XKEYBOARD, so two connections give that
    // pair twice.
    EXPECT_EQ(queriedExtensions(fake.requests()),
              (std::vector<std::string>{"BIG-REQUESTS", "XKEYBOARD", "BIG-REQUESTS", "XKEYBOARD"}));

    Atom atom = XInternAtom(d, "VARNOBEAM_HARNESS", False);
    // New atoms start at nextAtom_ = 69, just past XA_LAST_PREDEFINED.
    EXPECT_GT(atom, Atom{XA_LAST_PREDEFINED});
    EXPECT_EQ(fake.atom("VARNOBEAM_HARNESS"), atom);
    // With only_if_exists set, the atom interned on the first connection is found from the second,
    // because the atom table is shared by all connections.
    EXPECT_EQ(XInternAtom(second.get(), "VARNOBEAM_HARNESS", True), atom);
    EXPECT_EQ(XInternAtom(second.get(), "NOT_INTERNED", True), Atom{None});
    // A predefined name keeps its predefined atom and is never interned anew.
    EXPECT_EQ(XInternAtom(d, "WM_CLASS", False), Atom{XA_WM_CLASS});
    char* name = XGetAtomName(second.get(), atom);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "VARNOBEAM_HARNESS");
    XFree(name);

    // XSync sends GetInputFocus and waits for its reply. The request is therefore recorded by the
    // time XSync returns, which is why a wait of 0 ms is enough. Connections are numbered in order
    // of acceptance: first is 0, second is 1.
    for (Display* each : {d, second.get(), d}) {
        size_t mark = fake.requestCount();
        XSync(each, False);
        auto focus = fake.waitForRequest(43, -1, mark, 0); // answered, so already recorded
        ASSERT_TRUE(focus);
        EXPECT_EQ(focus->connection, each == d ? 0 : 1);
        EXPECT_EQ(focus->length, 1u);
    }
}

TEST(FakeXServerTest, BigRequestsFollowTheTable) {
    struct Case {
        const char* what;
        FakeXOptions options;
        long extendedMax;
    };
    const Case cases[] = {
        {"present", FakeXOptions(), FakeXServer::kMaxBigRequestLength},
        {"absent", FakeXOptions().withoutBigRequests(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeXServer fake(c.options);
        ASSERT_TRUE(fake.ok()) << fake.error();
        DisplayPtr d = openDisplay(fake.displayName());
        ASSERT_TRUE(d);
        EXPECT_EQ(XExtendedMaxRequestSize(d.get()), c.extendedMax);
        // 133 is the default table's BIG-REQUESTS opcode, and minor 0 is its Enable request. It is
        // sent only when the extension is present.
        EXPECT_EQ(fake.waitForRequest(133, 0, 0, 0).has_value(), c.extendedMax != 0);
        if (c.extendedMax == 0) {
            continue;
        }
        // 70000 longs need the 32-bit length form.
        std::vector<long> values(70000, 0x01020304);
        XChangeProperty(d.get(), FakeXServer::kRootWindow, XA_CUT_BUFFER0, XA_INTEGER, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(values.data()),
                        static_cast<int>(values.size()));
        XSync(d.get(), False);
        auto change = fake.waitForRequest(18);
        ASSERT_TRUE(change);
        EXPECT_EQ(change->length, 7u + 70000u);
        EXPECT_EQ(change->bytes.size(), 4u * change->length);
        // A zero 16-bit length marks the BIG-REQUESTS form, and the real length follows at bytes
        // 4-7.
        EXPECT_EQ(change->u16(2), 0);
        EXPECT_EQ(change->u32(4), change->length);
        // Xlib sends each long as 32 bits, so the last 4 bytes are the last value.
        EXPECT_EQ(change->u32(change->bytes.size() - 4), 0x01020304u);
        // Finding the request that follows shows the parser stayed in step after a request in the
        // long length form.
        EXPECT_TRUE(fake.waitForRequest(43, -1, 0, 0)) << "the sync after it was parsed";
    }
}

TEST(FakeXServerTest, QueryExtensionAnswersFromTheTable) {
    FakeXServer fake(FakeXOptions()
                         .withExtension("BRANNOXITE CONTROL", 140, 90, 150)
                         .withExtension("FBPM", 141, 0, 0, false));
    ASSERT_TRUE(fake.ok()) << fake.error();
    struct Case {
        const char* name;
        bool present;
        int major;
        int event;
        int error;
    };
    const Case cases[] = {
        {"BRANNOXITE CONTROL", true, 140, 90, 150},
        {"FBPM", false, 0, 0, 0},
        {"XKEYBOARD", false, 0, 0, 0},
        {"DPMS", false, 0, 0, 0},
    };
    DisplayPtr d = openDisplay(fake.displayName());
    ASSERT_TRUE(d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int major = 0;
        int event = 0;
        int error = 0;
        EXPECT_EQ(XQueryExtension(d.get(), c.name, &major, &event, &error) == True, c.present);
        if (c.present) {
            EXPECT_EQ(major, c.major);
            EXPECT_EQ(event, c.event);
            EXPECT_EQ(error, c.error);
        }
    }
    fake.setExtension({"DPMS", true, 142, 0, 0});
    int major = 0;
    int event = 0;
    int error = 0;
    EXPECT_TRUE(XQueryExtension(d.get(), "DPMS", &major, &event, &error));
    EXPECT_EQ(major, 142);
}

TEST(FakeXServerTest, HandlerAnswersWithReplyEventAndError) {
    constexpr uint8_t kXTest = 132;
    FakeXServer fake(FakeXOptions().withExtension("XTEST", kXTest));
    ASSERT_TRUE(fake.ok()) << fake.error();
    fake.setHandler([](FakeExchange& x) {
        const FakeRequest& r = x.request;
        // Other requests fall through to the built-in answers, including the QueryExtension for
        // XTEST answered from the table.
        if (r.major != kXTest) {
            return false;
        }
        if (r.minor == 0) { // GetVersion: 2.2, with an event behind the reply
            // In the reply, byte 1 carries the major version and bytes 8-9 the minor version; the
            // test reads both as 2.
            x.send(fakeReply(r).u8(1, 2).u16(8, 2));
            // Format 32 goes in byte 1, the window in bytes 4-7, and the first data long in bytes
            // 12-15. The event is queued after the reply, so it arrives after it.
            x.send(fakeEvent(ClientMessage, r.sequence)
                       .u8(1, 32)
                       .u32(4, FakeXServer::kRootWindow)
                       .u32(12, 0x12345678));
        } else if (r.minor == 2) { // FakeInput: refused
            // Byte 5 of FakeInput is the detail, here keycode 38, which comes back as the error's
            // resource id.
            x.send(fakeError(r, BadValue, r.u8(5)));
        }
        // Also true for other XTEST minors, which are then left unanswered with no built-in
        // answer.
        return true;
    });
    DisplayPtr d = openDisplay(fake.displayName());
    ASSERT_TRUE(d);
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    ASSERT_TRUE(XTestQueryExtension(d.get(), &event, &error, &major, &minor));
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 2);
    XEvent e;
    XNextEvent(d.get(), &e);
    ASSERT_EQ(e.type, ClientMessage);
    EXPECT_EQ(e.xclient.window, Window{FakeXServer::kRootWindow});
    EXPECT_EQ(e.xclient.data.l[0], 0x12345678);

    // Installed only around the XSync, which makes the error arrive while captureError is the
    // handler.
    auto previous = XSetErrorHandler(captureError);
    lastError = {};
    XTestFakeKeyEvent(d.get(), 38, True, 0);
    XSync(d.get(), False);
    XSetErrorHandler(previous);
    EXPECT_EQ(lastError.code, BadValue);
    EXPECT_EQ(lastError.major, kXTest);
    EXPECT_EQ(lastError.minor, 2);
    EXPECT_EQ(lastError.resource, 38u);
    auto fakeInput = fake.waitForRequest(kXTest, 2, 0, 0);
    ASSERT_TRUE(fakeInput);
    // 9 units, that is 36 bytes, with the event type at offset 4.
    EXPECT_EQ(fakeInput->length, 9u);
    EXPECT_EQ(fakeInput->u8(4), KeyPress);
}

TEST(FakeXServerTest, HangModesSeenFromARawClient) {
    struct Case {
        const char* what;
        FakeHang hang;
    };
    const Case cases[] = {
        {"never answer set-up", FakeHang::NeverAnswerSetup},
        {"silent after set-up", FakeHang::SilentAfterSetup},
        {"close on accept", FakeHang::CloseOnAccept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeXServer fake(FakeXOptions().withHang(c.hang));
        ASSERT_TRUE(fake.ok()) << fake.error();
        int fd = rawConnect(fake.socketPath());
        ASSERT_GE(fd, 0);
        uint8_t byte;
        switch (c.hang) {
        case FakeHang::NeverAnswerSetup:
            ASSERT_TRUE(sendAll(fd, kPlainPrefix));
            EXPECT_TRUE(fake.waitForConnections(1));
            // 300 ms with nothing readable shows the set-up reply never came.
            EXPECT_EQ(readableWithin(fd, 300), 0) << "a client would block here";
            break;
        case FakeHang::SilentAfterSetup: {
            ASSERT_TRUE(sendAll(fd, kPlainPrefix));
            uint8_t head[8];
            ASSERT_TRUE(readExactly(fd, head, sizeof head));
            EXPECT_EQ(head[0], 1) << "set-up accepted";
            // Bytes 6-7 of the set-up reply's 8-byte head give the length of the rest in 4-byte
            // units. The rest is read so that the next bytes would belong to the request's answer.
            std::vector<uint8_t> rest(4u * (head[6] | head[7] << 8));
            ASSERT_TRUE(readExactly(fd, rest.data(), rest.size()));
            ASSERT_TRUE(sendAll(fd, kGetInputFocus));
            EXPECT_TRUE(fake.waitForRequest(43));
            EXPECT_EQ(readableWithin(fd, 300), 0) << "no reply";
            break;
        }
        default:
            ASSERT_EQ(readableWithin(fd, kDefaultWaitMs), 1);
            EXPECT_EQ(read(fd, &byte, 1), 0) << "closed at once";
            break;
        }
        close(fd);
    }
}

TEST(FakeXServerTest, DestructionClosesClientsAndCleansSocketAndLock) {
    auto fake = std::make_unique<FakeXServer>();
    ASSERT_TRUE(fake->ok()) << fake->error();
    const std::string socketPath = fake->socketPath();
    const std::string lockPath = fake->lockPath();
    EXPECT_EQ(socketPath, socketPathOf(fake->displayNumber()));
    // The server runs inside this process, so the lock names this test's own pid.
    EXPECT_EQ(lockOwner(lockPath), getpid());
    FileId socket = fileId(socketPath);
    ASSERT_TRUE(socket.exists);
    int fd = rawConnect(socketPath);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, kPlainPrefix));
    ASSERT_TRUE(fake->waitForConnections(1));

    fake.reset();
    uint8_t head[8];
    // The set-up reply may come first; then the close.
    ssize_t got;
    // Drains any set-up reply until read returns 0. An error return of -1 also ends the loop and
    // then fails the check below.
    do {
        ASSERT_EQ(readableWithin(fd, kDefaultWaitMs), 1);
        got = read(fd, head, sizeof head);
    } while (got > 0);
    EXPECT_EQ(got, 0);
    close(fd);
    EXPECT_TRUE(goneOrReplaced(socket, socketPath));
    // The lock must be gone or owned by some other process.
    EXPECT_NE(lockOwner(lockPath), getpid());
}

} // namespace
