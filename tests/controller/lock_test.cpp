// The lock and the claims between instances on real Xvfb servers, seen from other clients: owners
// of the lock that stay silent, echo, carry no readable text or are our own windows; the release
// announcement of nested locking; claim texts of every shape against our priorities; claims taken
// and refused; the echo of foreign pings; reactions to another instance's release; nested
// watching.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>
#include <vector>

#include "servertest.h"
#include "support/lockholder.h"
#include "tillerlib/display.h"
#include "tillerlib/eventbound.h"

#include "controller/bounds.h"
#include "controller/lock.h"
#include "controller/program.h"
#include "runtime/durations.h"
#include "runtime/logging.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_lock"));

constexpr int DEADLINE_MS = 10000;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool windowExists(Display* display, Window window) {
    XWindowAttributes attributes;
    testsupport::xErrors = 0;
    XErrorHandler previous = XSetErrorHandler(testsupport::countXError);
    XGetWindowAttributes(display, window, &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    return testsupport::xErrors == 0;
}

Window inputOnlyWindow(Display* display) {
    Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly,
                                  CopyFromParent, 0, nullptr);
    XSync(display, False);
    return window;
}

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

// What the owner window of a fake instance carries under the selection's name.
enum class FakeText { EMPTY, NONE, OVERLONG, INTEGER };

void putText(Display* display, Window window, Atom selection, FakeText text) {
    switch (text) {
    case FakeText::EMPTY:
        XChangeProperty(display, window, selection, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(""), 1);
        break;
    case FakeText::OVERLONG: {
        std::string bytes(5000, ' ');
        XChangeProperty(display, window, selection, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.c_str()),
                        static_cast<int>(bytes.size() + 1));
        break;
    }
    case FakeText::INTEGER: {
        long value = 1;
        XChangeProperty(display, window, selection, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        break;
    }
    case FakeText::NONE:
        break;
    }
}

// Another instance holding the lock in a child process with a connection of its own: it echoes
// pings or stays silent (reads nothing), releases the lock after some echoes or some time, and
// at the end tells whether its connection survived.
struct FakeSpec {
    FakeText text = FakeText::EMPTY;
    Window window = None; // None: a window of its own
    bool echo = false;
    int echoesBeforeRelease = 0;
    int releaseAfterMs = -1; // silent ones: -1 never
};

class FakeInstance {
  public:
    // Forks the child and waits until it owns the lock; false when it does not come to that.
    bool start(const std::string& name, const FakeSpec& spec) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            return false;
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            run(name, spec, up[1], down[0]);
        }
        close(up[1]);
        close(down[0]);
        fromChild_ = up[0];
        toChild_ = down[1];
        return readFromChild(&window_, sizeof window_);
    }

    Window window() const { return window_; }

    // Lets the child end; its exit status: 0 when its connection was alive to the end, 3 when it
    // had been killed. The echoes it answered are in echoes().
    int finish() {
        if (pid_ <= 0)
            return -1;
        close(toChild_);
        toChild_ = -1;
        readFromChild(&echoes_, sizeof echoes_);
        int status = 0;
        uint64_t end = monotonicMs() + DEADLINE_MS;
        pid_t done = 0;
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && monotonicMs() < end)
            sleepMs(20);
        if (done == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
        pid_ = -1;
        close(fromChild_);
        fromChild_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int echoes() const { return echoes_; }

    ~FakeInstance() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (toChild_ >= 0)
            close(toChild_);
        if (fromChild_ >= 0)
            close(fromChild_);
    }

  private:
    bool readFromChild(void* data, size_t size) {
        pollfd ready{fromChild_, POLLIN, 0};
        if (poll(&ready, 1, DEADLINE_MS) != 1)
            return false;
        return read(fromChild_, data, size) == static_cast<ssize_t>(size);
    }

    [[noreturn]] static void run(const std::string& name, const FakeSpec& spec, int up, int down) {
        Display* display = XOpenDisplay(name.c_str());
        if (display == nullptr)
            _exit(10);
        XSetIOErrorHandler([](Display*) -> int { _exit(3); });
        Atom lock = atom(display, "_VARNOBEAM_LOCK");
        Window window = spec.window != None ? spec.window : inputOnlyWindow(display);
        putText(display, window, lock, spec.text);
        XSetSelectionOwner(display, lock, window, CurrentTime);
        XSync(display, False);
        if (write(up, &window, sizeof window) != sizeof window)
            _exit(11);
        int echoes = 0;
        bool release = spec.echo || spec.releaseAfterMs >= 0;
        if (spec.echo) {
            while (echoes < spec.echoesBeforeRelease) {
                // One that echoes for good stops when the test lets it end.
                pollfd ready[2] = {{ConnectionNumber(display), POLLIN, 0}, {down, POLLIN, 0}};
                if (XPending(display) == 0 && poll(ready, 2, -1) > 0 && ready[1].revents != 0)
                    break;
                if (XPending(display) == 0)
                    continue;
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != ClientMessage || event.xclient.message_type != XA_POINT)
                    continue;
                Window reply = static_cast<Window>(event.xclient.data.l[0]);
                event.xclient.window = reply;
                XSendEvent(display, reply, False, 0, &event);
                XFlush(display);
                echoes++;
            }
        } else if (spec.releaseAfterMs >= 0) {
            usleep(static_cast<useconds_t>(spec.releaseAfterMs) * 1000);
        }
        if (release) {
            XSetSelectionOwner(display, lock, None, CurrentTime);
            XSync(display, False);
        }
        if (write(up, &echoes, sizeof echoes) != sizeof echoes)
            _exit(11);
        char byte;
        while (read(down, &byte, 1) > 0) {
        }
        // A killed client's connection is gone: this round trip ends in the I/O error handler.
        XSync(display, False);
        _exit(0);
    }

    pid_t pid_ = -1;
    int fromChild_ = -1;
    int toChild_ = -1;
    Window window_ = None;
    int echoes_ = -1;
};

// The servers of the test run in the fixture's record, with the first screen the master's (for the
// ping answers on other displays and the master of the lock-event handler); watching ends before
// the connections go.
class LockTest : public servertest::ServersTest {
  protected:
    void runAsConfiguration() {
        config_.c.masterScreen = config_.c.screens;
        runInFixture();
    }
    void TearDown() override {
        for (ServerConfig* server = config_.c.servers; server != nullptr; server = server->next) {
            while (server->run.watchCount > 0)
                serverStopWatching(server);
            // Claims end the selection sync of their display before it closes.
            serverReleaseClaims(server);
            while (server->run.connection != nullptr && server->run.connection->lockCount > 0)
                serverUnlock(server);
        }
        ServersTest::TearDown();
    }
    ServerConnection* connection(size_t index) { return servers_.at(index)->run.connection; }
    Atom lockAtom(size_t index) { return connection(index)->lockAtom; }
};

// Lock owners -------------------------------------------------------------------------------

struct OwnerCase {
    const char* name;
    FakeSpec spec;
    bool ourFocusWindow; // the fake makes our focus window the owner
    bool killed;
    int minimumWaitMs;
};
void PrintTo(const OwnerCase& row, std::ostream* out) {
    *out << row.name;
}

class LockOwners : public LockTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(LockOwners, AreKilledWhenSilentUnlessOursAndNeverMakeTheWaitSpin) {
    const OwnerCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConnection* ours = connection(0);
    FakeSpec spec = row.spec;
    if (row.ourFocusWindow)
        spec.window = ours->focusWindow.get();
    FakeInstance fake;
    ASSERT_TRUE(fake.start(name(0), spec));
    Display* o = observer(0);
    ASSERT_EQ(XGetSelectionOwner(o, lockAtom(0)), fake.window());

    testsupport::Watchdog watchdog(60);
    uint64_t wallStart = monotonicMs();
    double cpuStart = cpuSeconds();
    unsigned long requestStart = NextRequest(display(0));
    EXPECT_EQ(serverLock(master()), 1);
    unsigned long requests = NextRequest(display(0)) - requestStart;
    double cpu = cpuSeconds() - cpuStart;
    uint64_t wall = monotonicMs() - wallStart;

    EXPECT_EQ(ours->lockCount, 1);
    EXPECT_EQ(XGetSelectionOwner(o, lockAtom(0)), ours->ownerWindow.get());
    EXPECT_GE(wall, static_cast<uint64_t>(row.minimumWaitMs));
    // The wait sleeps between pings and tries: a few requests per try of about 1.6 s. A loop that
    // retries at once makes thousands, most of its time spent waiting for the server.
    EXPECT_LT(requests, 200u);
    EXPECT_LT(cpu, static_cast<double>(wall) / 1000.0 / 2.0) << "cpu " << cpu << " s";
    EXPECT_TRUE(windowExists(o, ours->ownerWindow.get())) << "we are alive";
    if (!row.ourFocusWindow) {
        EXPECT_EQ(windowExists(o, fake.window()), !row.killed);
    }
    EXPECT_EQ(fake.finish(), row.killed ? 3 : 0);
    if (row.spec.echo) {
        EXPECT_EQ(fake.echoes(), row.spec.echoesBeforeRelease);
    }
    serverUnlock(master());
}

INSTANTIATE_TEST_SUITE_P(
    Lock, LockOwners,
    ::testing::Values(
        OwnerCase{
            "SilentWithTheEmptyText", {FakeText::EMPTY, None, false, 0, -1}, false, true, 1500},
        OwnerCase{"SilentWithAnOverlongText",
                  {FakeText::OVERLONG, None, false, 0, -1},
                  false,
                  true,
                  1500},
        // A hung client is removed whatever its window carries.
        OwnerCase{"SilentWithoutText", {FakeText::NONE, None, false, 0, -1}, false, true, 1500},
        OwnerCase{
            "SilentWithAnIntegerText", {FakeText::INTEGER, None, false, 0, -1}, false, true, 1500},
        OwnerCase{"EchoingUntilItReleases", {FakeText::EMPTY, None, true, 3, -1}, false, false, 0},
        // Released within the wait's bound, with room to spare on a loaded machine.
        OwnerCase{"OurOwnFocusWindow", {FakeText::EMPTY, None, false, 0, 2000}, true, false, 2000}),
    [](const ::testing::TestParamInfo<OwnerCase>& info) { return std::string(info.param.name); });

// A living owner that keeps the lock: the wait ends at its bound with the lock refused, and a
// lock tried again is refused at once until the owner lets go, whatever it announces meanwhile.
// Locks taken one after another in one operation share the bound.
TEST_F(LockTest, ALivingOwnerThatKeepsTheLockIsRefusedAfterTheBoundAndAtOnceAfterThat) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    ASSERT_EQ(connect(), nullptr);
    runAsConfiguration();
    FakeInstance fake;
    ASSERT_TRUE(fake.start(name(1), FakeSpec{FakeText::EMPTY, None, true, 1 << 30, -1}));
    testsupport::Watchdog watchdog(60);
    ServerConfig* second = servers_.at(1);
    EXPECT_EQ(controllerBounds.lockWait.defaultMs(), 3000u);
    // The living owner answers every ping; waiting out a shorter bound shows the same.
    BoundShortened quicker(controllerBounds.lockWait, 1200);

    uint64_t start = monotonicMs();
    ASSERT_EQ(serverLock(master()), 1);
    EXPECT_EQ(serverLock(second), 0);
    const uint64_t firstWait = monotonicMs() - start;
    EXPECT_GE(firstWait, 1000u);
    EXPECT_LT(firstWait, 10000u) << "the wait has no bound";
    EXPECT_EQ(connection(1)->lockCount, 0);
    EXPECT_EQ(XGetSelectionOwner(observer(1), lockAtom(1)), fake.window());
    serverUnlock(master());
    XSync(display(0), False); // our release reaches the server before the observer asks
    EXPECT_EQ(XGetSelectionOwner(observer(0), lockAtom(0)), static_cast<Window>(None));

    start = monotonicMs();
    EXPECT_EQ(serverLock(second), 0);
    EXPECT_LT(monotonicMs() - start, 1000u) << "waited again for the same owner";

    // The owner announces a release and keeps the lock all the same, as any client may announce
    // one: the lock is looked at again, and refused at once, however often it is announced; the
    // wait's bound counted from its start.
    XEvent announcement{};
    announcement.xproperty.type = PropertyNotify;
    announcement.xproperty.send_event = True;
    announcement.xproperty.window = fake.window();
    announcement.xproperty.atom = lockAtom(1);
    announcement.xproperty.state = 28;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        serverOnLockEvent(second, &announcement, 1, nullptr);
        start = monotonicMs();
        EXPECT_EQ(serverLock(second), 0);
        EXPECT_LT(monotonicMs() - start, 1000u) << "an announcement had the wait begin again";
        EXPECT_EQ(connection(1)->lockCount, 0);
    }
    // Once it really lets go the lock is ours.
    EXPECT_EQ(fake.finish(), 0) << "a living owner is never killed";
    EXPECT_GT(fake.echoes(), 0);
    EXPECT_EQ(serverLock(second), 1);
    serverUnlock(second);
}

// A nested lock announces its release once, when the outer level ends.
TEST_F(LockTest, NestedLockingSendsOneReleaseAnnouncementToTheFirstRoot) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    Display* o = observer(0);
    Window root = RootWindow(o, 0);
    XSelectInput(o, root, PropertyChangeMask);
    XSync(o, False);
    ServerConnection* ours = connection(0);

    auto announcements = [&]() {
        XSync(display(0), False);
        XSync(o, False);
        int count = 0;
        XEvent event;
        while (XCheckTypedEvent(o, PropertyNotify, &event)) {
            // Sent to the root, named after the sender's owner window.
            if (!event.xproperty.send_event)
                continue;
            EXPECT_EQ(event.xproperty.state, 28);
            EXPECT_EQ(event.xproperty.window, ours->ownerWindow.get());
            EXPECT_EQ(event.xproperty.atom, lockAtom(0));
            count++;
        }
        return count;
    };

    serverLock(master());
    serverLock(master());
    EXPECT_EQ(ours->lockCount, 2);
    EXPECT_EQ(XGetSelectionOwner(o, lockAtom(0)), ours->ownerWindow.get());
    serverUnlock(master());
    EXPECT_EQ(announcements(), 0);
    EXPECT_EQ(XGetSelectionOwner(o, lockAtom(0)), ours->ownerWindow.get());
    serverUnlock(master());
    EXPECT_EQ(announcements(), 1);
    EXPECT_EQ(XGetSelectionOwner(o, lockAtom(0)), static_cast<Window>(None));
    EXPECT_EQ(ours->lockCount, 0);
    // The lock was held with its (empty) text, which serverLockOwned reads.
    serverLock(master());
    EXPECT_EQ(serverLockOwned(master()), 1);
    serverUnlock(master());
    EXPECT_EQ(serverLockOwned(master()), 0);
}

// Claim texts -------------------------------------------------------------------------------

struct TextCase {
    const char* name;
    int kind; // 0 input, 1 telepointer
    std::string text;
    FakeText shape; // EMPTY: the text as written; else that shape instead
    int ourPriority;
    int mayTake;
    int outranks;
    int multi; // the connection's multi flag after the read; input reads leave 5 alone
    bool incompatible;
};
void PrintTo(const TextCase& row, std::ostream* out) {
    *out << row.name;
}

class ClaimTexts : public LockTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ClaimTexts, GiveTheMayTakeAndOutranksAnswersAgainstOurPriority) {
    const TextCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    ServerConnection* ours = connection(0);
    Display* o = observer(0);
    const char* selection = row.kind == 0 ? "_VARNOBEAM_IN" : "_VARNOBEAM_TP";
    Atom claimAtom = atom(o, selection);
    Window owner = inputOnlyWindow(o);
    if (row.shape == FakeText::EMPTY)
        XChangeProperty(o, owner, claimAtom, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(row.text.c_str()),
                        static_cast<int>(row.text.size() + 1));
    else
        putText(o, owner, claimAtom, row.shape);
    XSetSelectionOwner(o, claimAtom, owner, CurrentTime);
    XSync(o, False);

    if (row.kind == 0)
        server->inputPriority = row.ourPriority;
    else
        server->telepointerPriority = row.ourPriority;
    ours->multi = 5;
    testsupport::LogRecorder recorder;
    serverReadClaims(server);

    const ClaimState& claim = row.kind == 0 ? ours->inputClaim : ours->telepointerClaim;
    EXPECT_EQ(claim.mayTake, row.mayTake);
    EXPECT_EQ(claim.outranks, row.outranks);
    EXPECT_EQ(serverClaimMayTake(server, row.kind, 1), row.mayTake);
    EXPECT_EQ(serverClaimMayTake(server, row.kind, 0), row.outranks);
    EXPECT_EQ(claim.ownerPresent, 1);
    EXPECT_EQ(claim.ownerWindow, owner);
    EXPECT_EQ(serverTelepointerMulti(server), row.multi);
    std::vector<std::string> expected;
    if (row.incompatible)
        expected.push_back(std::string("Incompatible ") + logProgramName() +
                           " version on X Window server '" + server->canonicalName + "'");
    EXPECT_EQ(testsupport::loggedMessages(), expected);
}

const std::string overlong = "1.0 65535" + std::string(5000, ' ');

INSTANTIATE_TEST_SUITE_P(
    Claims, ClaimTexts,
    ::testing::Values(
        TextCase{"EqualPriority", 0, "1.0 1", FakeText::EMPTY, 1, 1, 0, 1, false},
        TextCase{"OursHigher", 0, "1.0 1", FakeText::EMPTY, 2, 1, 1, 1, false},
        TextCase{"OursLower", 0, "1.0 1", FakeText::EMPTY, 0, 0, 0, 1, false},
        TextCase{"LaterMinorVersionEqual", 0, "1.5 7", FakeText::EMPTY, 7, 1, 0, 1, false},
        TextCase{"LaterMinorVersionHigher", 0, "1.5 7", FakeText::EMPTY, 6, 0, 0, 1, false},
        TextCase{"OtherMajorVersion", 0, "2.0 1", FakeText::EMPTY, 5, 0, 0, 1, true},
        TextCase{"InputIgnoresAThirdWord", 0, "1.0 3 maybe", FakeText::EMPTY, 2, 0, 0, 1, false},
        TextCase{"PriorityNotANumber", 0, "1.0 x", FakeText::EMPTY, 0, 1, 1, 1, false},
        TextCase{"PriorityWithJunk", 0, "1.0 9x", FakeText::EMPTY, 0, 1, 1, 1, false},
        TextCase{"PriorityAboveRange", 0, "1.0 70000", FakeText::EMPTY, 0, 1, 1, 1, false},
        TextCase{"PriorityOverflowing", 0, "1.0 99999999999999999999", FakeText::EMPTY, 0, 1, 1, 1,
                 false},
        TextCase{"NoVersion", 0, "high 9", FakeText::EMPTY, 0, 1, 1, 1, false},
        TextCase{"EmptyText", 0, "", FakeText::EMPTY, 0, 1, 1, 1, false},
        TextCase{"OverlongText", 0, overlong, FakeText::EMPTY, 0, 1, 1, 1, false},
        TextCase{"IntegerText", 0, "", FakeText::INTEGER, 0, 1, 1, 1, false},
        TextCase{"NoText", 0, "", FakeText::NONE, 0, 1, 1, 1, false},
        TextCase{"TelepointerOn", 1, "1.0 3 on", FakeText::EMPTY, 3, 1, 0, 1, false},
        TextCase{"TelepointerOff", 1, "1.0 3 off", FakeText::EMPTY, 0, 0, 0, 0, false},
        TextCase{"TelepointerOffOursHigher", 1, "1.0 1 off", FakeText::EMPTY, 2, 1, 1, 0, false},
        TextCase{"TelepointerOtherWord", 1, "1.0 3 maybe", FakeText::EMPTY, 0, 1, 1, 1, false},
        TextCase{"TelepointerLongerWord", 1, "1.0 3 onion", FakeText::EMPTY, 0, 1, 1, 1, false},
        TextCase{"TelepointerNoWord", 1, "1.0 3", FakeText::EMPTY, 0, 1, 1, 1, false},
        TextCase{"TelepointerOtherMajorVersion", 1, "2.0 1 on", FakeText::EMPTY, 5, 0, 0, 0, true},
        TextCase{"TelepointerPriorityAboveRange", 1, "1.0 70000 off", FakeText::EMPTY, 0, 1, 1, 1,
                 false},
        TextCase{"TelepointerOverlongText", 1, overlong, FakeText::EMPTY, 0, 1, 1, 1, false}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST_F(LockTest, NoOwnerMayBeTakenAndOurOwnClaimKeepsItsAnswers) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    ServerConnection* ours = connection(0);
    ours->multi = 0;
    serverReadClaims(server);
    for (const ClaimState* claim : {&ours->inputClaim, &ours->telepointerClaim}) {
        EXPECT_EQ(claim->mayTake, 1);
        EXPECT_EQ(claim->outranks, 1);
        EXPECT_EQ(claim->ownerPresent, 0);
        EXPECT_EQ(claim->ownerWindow, static_cast<Window>(None));
    }
    EXPECT_EQ(ours->multi, 1);

    // Our own text is not ranked against ourselves.
    ASSERT_EQ(serverClaim(server, 0), 1);
    ours->inputClaim.mayTake = 0;
    ours->inputClaim.outranks = 0;
    serverReadClaims(server);
    EXPECT_EQ(ours->inputClaim.mayTake, 0);
    EXPECT_EQ(ours->inputClaim.outranks, 0);
    EXPECT_EQ(ours->inputClaim.ownerWindow, ours->ownerWindow.get());
}

// The claims a lock reads are those that stand once the lock is ours: another instance's claim
// taken before the lock, or taken by the instance that held the lock while we waited for it.
TEST_F(LockTest, ALockReadsTheClaimsAsTheyStandOnceTheLockIsOurs) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    ServerConnection* ours = connection(0);
    // Another instance's input claim of a higher priority than ours, on its connection.
    auto claimInput = [](Display* other) {
        Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
        const Atom claim = XInternAtom(other, "_VARNOBEAM_IN", False);
        const char text[] = "1.0 9";
        XChangeProperty(other, window, claim, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text), sizeof text);
        XSetSelectionOwner(other, claim, window, CurrentTime);
        XSync(other, False);
        return window;
    };
    for (const bool whileWaiting : {false, true}) {
        SCOPED_TRACE(whileWaiting ? "claimed by the lock's holder while we wait"
                                  : "claimed before the lock");
        serverReadClaims(server);
        ASSERT_EQ(ours->inputClaim.ownerPresent, 0);
        std::optional<testsupport::LockHolder> holder;
        Window claimer = None;
        if (whileWaiting) {
            testsupport::LockHolderOptions options;
            options.echoesBeforeLettingGo = 1;
            // In the holder's process, whose connection keeps the claim until it is ended.
            options.beforeLettingGo = [&claimInput, display = name(0)] {
                Display* other = XOpenDisplay(display.c_str());
                if (other == nullptr)
                    _exit(10);
                claimInput(other);
            };
            holder.emplace(name(0), options);
            ASSERT_TRUE(holder->ok());
        } else {
            claimer = claimInput(observer(0));
        }
        testsupport::Watchdog watchdog(60);
        ASSERT_EQ(serverLock(server), 1);
        const Window owner = XGetSelectionOwner(observer(0), ours->inputClaim.atom);
        EXPECT_NE(owner, static_cast<Window>(None));
        EXPECT_EQ(ours->inputClaim.ownerWindow, owner);
        EXPECT_EQ(ours->inputClaim.ownerPresent, 1);
        EXPECT_EQ(ours->inputClaim.mayTake, 0) << "priority 9 against our 1";
        EXPECT_EQ(ours->inputClaim.outranks, 0);
        serverUnlock(server);
        // The claim goes with its owner: the lock's holder ends, the observer's window goes.
        holder.reset();
        if (claimer != None)
            XDestroyWindow(observer(0), claimer);
        XSync(observer(0), False);
    }
}

// Claiming ----------------------------------------------------------------------------------

TEST_F(LockTest, ClaimsWriteTheirTextsAndUnclaimsGiveThemUp) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    ServerConnection* ours = connection(0);
    xharness::Observer& watcher = *observers_.at(0);
    server->inputPriority = 5;
    server->telepointerPriority = 7;
    server->multi = 0;
    serverReadClaims(server);

    ASSERT_EQ(serverClaim(server, 0), 1);
    ASSERT_EQ(serverClaim(server, 1), 1);
    EXPECT_EQ(serverHasControl(server, 0), 1);
    EXPECT_EQ(serverHasControl(server, 1), 1);
    XSync(display(0), False);
    EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_IN"), ours->ownerWindow.get());
    EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_TP"), ours->ownerWindow.get());
    auto in = watcher.property(ours->ownerWindow.get(), "_VARNOBEAM_IN");
    auto tp = watcher.property(ours->ownerWindow.get(), "_VARNOBEAM_TP");
    ASSERT_TRUE(in && tp);
    EXPECT_EQ(in->typeName, "STRING");
    EXPECT_EQ(in->format, 8);
    EXPECT_EQ(std::string(in->bytes.begin(), in->bytes.end()), std::string("1.0 5\0", 6));
    EXPECT_EQ(std::string(tp->bytes.begin(), tp->bytes.end()), std::string("1.0 7 off\0", 10));

    serverReleaseUnreserved(server);
    EXPECT_EQ(serverHasControl(server, 0), 0) << "one claim per call, input first";
    EXPECT_EQ(serverHasControl(server, 1), 1);
    XSync(display(0), False);
    EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_IN"), 0u);
    serverReleaseClaims(server);
    EXPECT_EQ(serverHasControl(server, 1), 0);
    XSync(display(0), False);
    EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_TP"), 0u);
}

// An owner whose text cannot be read is still an owner: the claim takes the selection from it
// instead of believing it holds a claim the server gave to nobody.
TEST_F(LockTest, AClaimTakesTheSelectionFromAnOwnerWithAnUnreadableText) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    Display* o = observer(0);
    for (FakeText shape : {FakeText::INTEGER, FakeText::NONE, FakeText::OVERLONG}) {
        Window owner = inputOnlyWindow(o);
        Atom in = atom(o, "_VARNOBEAM_IN");
        putText(o, owner, in, shape);
        XSetSelectionOwner(o, in, owner, CurrentTime);
        XSync(o, False);
        serverReadClaims(server);
        EXPECT_EQ(server->run.connection->inputClaim.ownerPresent, 1);
        ASSERT_EQ(serverClaim(server, 0), 1);
        EXPECT_EQ(XGetSelectionOwner(o, in), connection(0)->ownerWindow.get());
        serverUnclaim(server, 0);
        XSync(display(0), False);
        EXPECT_EQ(XGetSelectionOwner(o, in), static_cast<Window>(None));
    }
}

TEST_F(LockTest, AnInputClaimIsRefusedWhileAButtonOrKeyIsHeldOnTheControlledServer) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    ASSERT_EQ(connect(), nullptr);
    runAsConfiguration();
    ServerConfig* slave = servers_.at(1);
    serverReadClaims(slave);
    serverTakeInitialClaims(slave);
    EXPECT_EQ(serverFlags(slave) &
                  (CONNECTION_REFUSE_WHILE_KEY_DOWN | CONNECTION_REFUSE_WHILE_BUTTON_DOWN),
              CONNECTION_REFUSE_WHILE_KEY_DOWN | CONNECTION_REFUSE_WHILE_BUTTON_DOWN);
    serverTakeInitialClaims(master());
    EXPECT_EQ(serverFlags(master()) &
                  (CONNECTION_REFUSE_WHILE_KEY_DOWN | CONNECTION_REFUSE_WHILE_BUTTON_DOWN),
              0);

    Display* o = observer(1);
    xharness::Observer& watcher = *observers_.at(1);
    std::string server = slave->canonicalName;
    unsigned keycode = XKeysymToKeycode(o, XK_a);
    struct Held {
        const char* what;
        bool button;
        std::string warning;
    };
    for (const Held& held :
         {Held{"button", true,
               "Remote control of '" + server + "' denied: mouse buttons are still pressed"},
          Held{"key", false,
               "Remote control of '" + server + "' denied: key 'a' is still pressed"}}) {
        SCOPED_TRACE(held.what);
        if (held.button)
            XTestFakeButtonEvent(o, 1, True, CurrentTime);
        else
            XTestFakeKeyEvent(o, keycode, True, CurrentTime);
        XSync(o, False);
        testsupport::LogRecorder recorder;
        EXPECT_EQ(serverClaim(slave, 0), 0);
        EXPECT_EQ(serverHasControl(slave, 0), 0);
        EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_IN"), 0u);
        EXPECT_EQ(testsupport::loggedMessages(), std::vector<std::string>{held.warning});
        if (held.button)
            XTestFakeButtonEvent(o, 1, False, CurrentTime);
        else
            XTestFakeKeyEvent(o, keycode, False, CurrentTime);
        XSync(o, False);
    }
    EXPECT_EQ(serverClaim(slave, 0), 1);
    EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_IN"), slave->run.connection->ownerWindow.get());
    serverReleaseClaims(slave);
}

struct EnterCase {
    const char* name;
    InputMode inputMode;
    int inputReserve;
    TelepointerMode telepointerMode;
    int telepointerReserve;
    const char* theirInput;       // text of another owner of the input claim; null: free
    const char* theirTelepointer; // likewise for the telepointer claim
    int result;
    int holdsInput;
    int holdsTelepointer;
};
void PrintTo(const EnterCase& row, std::ostream* out) {
    *out << row.name;
}

class ClaimsOnEnter : public LockTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(ClaimsOnEnter, TakeWhatTheModesWantOnEnteringAServer) {
    const EnterCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    server->inputMode = row.inputMode;
    server->inputReserve = row.inputReserve;
    server->telepointerMode = row.telepointerMode;
    server->telepointerReserve = row.telepointerReserve;
    Display* o = observer(0);
    Window theirs = inputOnlyWindow(o);
    for (auto [selection, text] : {std::pair{"_VARNOBEAM_IN", row.theirInput},
                                   std::pair{"_VARNOBEAM_TP", row.theirTelepointer}}) {
        if (text == nullptr)
            continue;
        Atom claim = atom(o, selection);
        XChangeProperty(o, theirs, claim, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text),
                        static_cast<int>(strlen(text) + 1));
        XSetSelectionOwner(o, claim, theirs, CurrentTime);
    }
    XSync(o, False);
    serverLock(server);
    EXPECT_EQ(serverClaimOnEnter(server), row.result);
    serverUnlock(server);
    EXPECT_EQ(serverHasControl(server, 0), row.holdsInput);
    EXPECT_EQ(serverHasControl(server, 1), row.holdsTelepointer);
    XSync(display(0), False);
    Window ours = connection(0)->ownerWindow.get();
    EXPECT_EQ(XGetSelectionOwner(o, atom(o, "_VARNOBEAM_IN")) == ours, row.holdsInput == 1);
    EXPECT_EQ(XGetSelectionOwner(o, atom(o, "_VARNOBEAM_TP")) == ours, row.holdsTelepointer == 1);
}

constexpr InputMode IN_ENTER = INPUT_MODE_ON_ENTER;
constexpr InputMode IN_NEVER = INPUT_MODE_NEVER;
constexpr TelepointerMode TP_ENTER = TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST;
constexpr TelepointerMode TP_NEVER = TELEPOINTER_MODE_NEVER;

INSTANTIATE_TEST_SUITE_P(
    Claims, ClaimsOnEnter,
    ::testing::Values(
        EnterCase{"InputFree", IN_ENTER, 0, TP_ENTER, 0, nullptr, nullptr, 1, 1, 0},
        EnterCase{"InputTakenTelepointerFree", IN_ENTER, 0, TP_ENTER, 0, "1.0 9", nullptr, 1, 0, 1},
        EnterCase{"InputTakenNoTelepointer", IN_ENTER, 0, TP_NEVER, 0, "1.0 9", nullptr, 0, 0, 0},
        EnterCase{"InputReservedButNotHeld", IN_ENTER, 1, TP_ENTER, 0, nullptr, nullptr, 1, 0, 1},
        EnterCase{"TelepointerReservedButNotHeld", IN_NEVER, 0, TP_ENTER, 1, nullptr, nullptr, 1, 0,
                  0},
        EnterCase{"TelepointerTakenWithMulti", IN_NEVER, 0, TP_ENTER, 0, nullptr, "1.0 9 on", 1, 0,
                  0},
        EnterCase{"TelepointerTakenWithoutMulti", IN_NEVER, 0, TP_ENTER, 0, nullptr, "1.0 9 off", 0,
                  0, 0},
        EnterCase{"NothingWanted", IN_NEVER, 0, TP_NEVER, 0, "1.0 9", "1.0 9 off", 1, 0, 0}),
    [](const ::testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

// Pings and their echo ----------------------------------------------------------------------

int clientMessagesSeen = 0;
int countClientMessage(ServerConfig*, XEvent*, int, void*) {
    clientMessagesSeen++;
    return 0;
}

struct EchoCase {
    const char* name;
    int target; // 0 the observer's window, 1 our owner window, 2 our focus window, 3 another
                // window of our connection, 4 no window
    Atom type;
    bool echoed;
};
void PrintTo(const EchoCase& row, std::ostream* out) {
    *out << row.name;
}

class Echoes : public LockTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(Echoes, GoBackToForeignWindowsOnlyAndNeverToOurOwn) {
    const EchoCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    ServerConnection* ours = connection(0);
    EventHandlerHandle counting, echoing;
    ASSERT_EQ(serverAddEventHandler(server, ClientMessage, countClientMessage, nullptr, &counting),
              nullptr);
    ASSERT_EQ(
        serverAddEventHandler(server, ClientMessage, controllerOnClientMessage, nullptr, &echoing),
        nullptr);
    Display* o = observer(0);
    Window theirs = inputOnlyWindow(o);
    Window another = inputOnlyWindow(display(0));
    Window targets[] = {theirs, ours->ownerWindow.get(), ours->focusWindow.get(), another, None};

    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = ours->ownerWindow.get();
    ping.xclient.message_type = row.type;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(targets[row.target]);
    XSendEvent(o, ours->ownerWindow.get(), False, 0, &ping);
    XSync(o, False);

    // Dispatch by hand, a bounded number of rounds: an echo to ourselves would come back again.
    clientMessagesSeen = 0;
    for (int round = 0; round < 10; round++) {
        XSync(display(0), False);
        while (XPending(display(0)) > 0 && clientMessagesSeen < 20) {
            XEvent event;
            XNextEvent(display(0), &event);
            serverDispatchEvent(server, &event, 1);
        }
    }
    EXPECT_EQ(clientMessagesSeen, 1);

    XSync(o, False);
    XEvent echo;
    bool got = false;
    uint64_t end = monotonicMs() + (row.echoed ? DEADLINE_MS : 0);
    do {
        got = XCheckTypedWindowEvent(o, theirs, ClientMessage, &echo);
        if (!got && monotonicMs() < end)
            sleepMs(10);
    } while (!got && monotonicMs() < end);
    EXPECT_EQ(got, row.echoed);
    if (got) {
        EXPECT_EQ(echo.xclient.window, theirs);
        EXPECT_EQ(echo.xclient.message_type, static_cast<Atom>(XA_POINT));
        EXPECT_EQ(static_cast<Window>(echo.xclient.data.l[0]), theirs);
    }
}

// A flood of pings, to our owner window and to our focus window, each naming a reply window that
// does not exist: only those to the owner window are echoed, none costs a round trip, and the
// errors of the echoes are dropped without a log entry.
TEST_F(LockTest, AFloodOfPingsIsEchoedWithoutRoundTripsAndWithoutErrorEntries) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    ServerConfig* server = master();
    ServerConnection* ours = connection(0);
    EventHandlerHandle echoing;
    ASSERT_EQ(
        serverAddEventHandler(server, ClientMessage, controllerOnClientMessage, nullptr, &echoing),
        nullptr);
    Display* o = observer(0);
    Window gone = inputOnlyWindow(o);
    XDestroyWindow(o, gone);
    constexpr int PINGS = 2000;
    for (int i = 0; i < PINGS; i++) {
        XEvent ping{};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = i % 2 == 0 ? ours->ownerWindow.get() : ours->focusWindow.get();
        ping.xclient.message_type = XA_POINT;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = static_cast<long>(gone);
        XSendEvent(o, ping.xclient.window, False, 0, &ping);
    }
    XSync(o, False);

    testsupport::LogRecorder recorder;
    const unsigned long before = NextRequest(display(0));
    int dispatched = 0;
    for (uint64_t end = monotonicMs() + DEADLINE_MS; dispatched < PINGS && monotonicMs() < end;) {
        XSync(display(0), False);
        while (XPending(display(0)) > 0) {
            XEvent event;
            XNextEvent(display(0), &event);
            if (event.type == ClientMessage)
                dispatched++;
            serverDispatchEvent(server, &event, 1);
        }
    }
    ASSERT_EQ(dispatched, PINGS);
    // The syncs of this loop are the test's; the echoes add one request each.
    const unsigned long requests = NextRequest(display(0)) - before;
    XSync(display(0), False); // the errors of the echoes arrive
    EXPECT_LE(requests, static_cast<unsigned long>(PINGS / 2 + 200));
    EXPECT_GE(requests, static_cast<unsigned long>(PINGS / 2));
    for (const testsupport::LoggedEntry& entry : testsupport::logged)
        EXPECT_NE(entry.category, "Xerror") << entry.message;
}

INSTANTIATE_TEST_SUITE_P(
    Ping, Echoes,
    ::testing::Values(EchoCase{"ForeignWindow", 0, XA_POINT, true},
                      EchoCase{"OurOwnerWindow", 1, XA_POINT, false},
                      EchoCase{"OurFocusWindow", 2, XA_POINT, false},
                      EchoCase{"AnotherWindowOfOurConnection", 3, XA_POINT, false},
                      EchoCase{"NoWindow", 4, XA_POINT, false},
                      EchoCase{"NotAPing", 0, XA_INTEGER, false}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// While a ping waits on one display, pings that arrived on the others are answered.
TEST_F(LockTest, APingThatWaitsAnswersPingsOnTheOtherDisplays) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    ASSERT_EQ(connect(), nullptr);
    runAsConfiguration();
    Display* o = observer(1);
    Window theirs = inputOnlyWindow(o);
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = connection(1)->ownerWindow.get();
    ping.xclient.message_type = XA_POINT;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(theirs);
    XSendEvent(o, ping.xclient.window, False, 0, &ping);
    XSync(o, False);

    // A window of the first observer, which reads nothing: no echo comes from there.
    Window silent = inputOnlyWindow(observer(0));
    testsupport::Watchdog watchdog(30);
    uint64_t start = monotonicMs();
    EXPECT_EQ(serverPingWindow(display(0), silent, &config_.c), 0);
    EXPECT_GE(monotonicMs() - start, 1500u);

    XEvent echo;
    bool got = false;
    uint64_t end = monotonicMs() + DEADLINE_MS;
    while (!(got = XCheckTypedWindowEvent(o, theirs, ClientMessage, &echo)) &&
           monotonicMs() < end) {
        sleepMs(10);
        XSync(o, False);
    }
    EXPECT_TRUE(got);
}

// Client messages that reach our connection ahead of the echo of our ping: pings of another
// instance, or a flood past the queue's bound. The ping still sees its echo (the owner that
// echoed is not taken for silent), and the other instance's pings stay queued for their handler
// and are all echoed.
struct AheadCase {
    const char* name;
    int pings;  // pings of another client to our owner window
    int others; // other client messages, to our focus window
};
void PrintTo(const AheadCase& row, std::ostream* out) {
    *out << row.name;
}

class EchoBehindOthers : public LockTest, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(EchoBehindOthers, IsSeenAndTheOthersPingsAreStillEchoed) {
    const AheadCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    runAsConfiguration();
    ServerConfig* server = master();
    ServerConnection* ours = connection(0);
    EventHandlerHandle echoing;
    ASSERT_EQ(
        serverAddEventHandler(server, ClientMessage, controllerOnClientMessage, nullptr, &echoing),
        nullptr);
    testsupport::LockHolder holder(name(0));
    ASSERT_TRUE(holder.ok());
    Display* o = observer(0);
    const Window holderWindow = XGetSelectionOwner(o, atom(o, "_VARNOBEAM_LOCK"));
    ASSERT_NE(holderWindow, None);

    Window theirs = inputOnlyWindow(o);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.message_type = XA_POINT;
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(theirs);
    for (int i = 0; i < row.pings + row.others; i++) {
        message.xclient.window = i < row.pings ? ours->ownerWindow.get() : ours->focusWindow.get();
        XSendEvent(o, message.xclient.window, False, 0, &message);
    }
    XSync(o, False);
    // Read before the ping goes out: they are ahead of its echo.
    XSync(display(0), False);

    testsupport::Watchdog watchdog(30);
    EXPECT_EQ(serverPingWindow(display(0), holderWindow, &config_.c), 1);
    EXPECT_TRUE(holder.alive());

    // What the ping left queued is dispatched; every ping of the other client comes back.
    int echoes = 0;
    for (uint64_t end = monotonicMs() + DEADLINE_MS; echoes < row.pings && monotonicMs() < end;) {
        while (XPending(display(0)) > 0) {
            XEvent event;
            XNextEvent(display(0), &event);
            serverDispatchEvent(server, &event, 1);
        }
        XSync(display(0), False);
        XSync(o, False);
        XEvent echo;
        while (XCheckTypedWindowEvent(o, theirs, ClientMessage, &echo))
            echoes++;
        if (echoes < row.pings)
            sleepMs(10);
    }
    EXPECT_EQ(echoes, row.pings);
}

INSTANTIATE_TEST_SUITE_P(
    Ping, EchoBehindOthers,
    ::testing::Values(AheadCase{"PingsOfAnotherInstance", 20, 0},
                      AheadCase{"AFloodPastTheQueuesBound", 0, DISPLAY_EVENTS_QUEUED + 1000},
                      AheadCase{"PingsThenAFlood", 20, DISPLAY_EVENTS_QUEUED + 1000}),
    [](const ::testing::TestParamInfo<AheadCase>& info) { return std::string(info.param.name); });

// Lock events -------------------------------------------------------------------------------

struct Reaction {
    int calls[4] = {};
    int result = 1;
};
Reaction reaction;
template <ControlKind Kind> int onControl(ServerConfig*, void*) {
    reaction.calls[Kind]++;
    return reaction.result;
}

// Runs the watch's dispatch until done holds or the deadline passes.
template <typename Done> bool dispatchUntil(ServerConfig* server, Done done) {
    uint64_t end = monotonicMs() + DEADLINE_MS;
    while (!done() && monotonicMs() < end) {
        XSync(serverDisplay(server), False);
        serverOnEvents(nullptr, GIOCondition(0), server);
        // The look an announcement asks for runs on the main loop's timer.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (!done())
            sleepMs(10);
    }
    return done();
}

void announceRelease(Display* display, Window window, Atom lock) {
    XEvent event{};
    event.xproperty.type = PropertyNotify;
    event.xproperty.window = window;
    event.xproperty.atom = lock;
    event.xproperty.state = 28;
    XSendEvent(display, RootWindow(display, 0), False, PropertyChangeMask, &event);
    XSync(display, False);
}

struct LockEventCase {
    const char* name;
    bool weHoldInput;
    const char* theirText; // their input claim; null: none
    int result;            // of the control handler
    ControlKind kind;      // the handler expected to run
    bool weHoldAfter;
};
void PrintTo(const LockEventCase& row, std::ostream* out) {
    *out << row.name;
}

class LockEvents : public LockTest, public ::testing::WithParamInterface<LockEventCase> {};

TEST_P(LockEvents, ReleasesOfAnotherInstanceRunTheControlHandlers) {
    const LockEventCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    runAsConfiguration();
    ServerConfig* server = master();
    server->telepointerMode = TELEPOINTER_MODE_NEVER;
    ServerConnection* ours = connection(0);
    ASSERT_EQ(serverStartWatching(server), nullptr);
    ASSERT_EQ(
        serverSetControlHandler(server, CONTROL_INPUT_FREE, onControl<CONTROL_INPUT_FREE>, nullptr),
        nullptr);
    ASSERT_EQ(serverSetControlHandler(server, CONTROL_INPUT_WANTED, onControl<CONTROL_INPUT_WANTED>,
                                      nullptr),
              nullptr);
    if (row.weHoldInput) {
        serverLock(server);
        ASSERT_EQ(serverClaim(server, 0), 1);
        serverUnlock(server);
    }
    reaction = Reaction{};
    reaction.result = row.result;

    // Our own release announcements (also in the queue now) change nothing.
    XSync(display(0), False);
    serverOnEvents(nullptr, GIOCondition(0), server);
    EXPECT_EQ(reaction.calls[row.kind], 0);

    Display* o = observer(0);
    Window theirs = inputOnlyWindow(o);
    Atom in = atom(o, "_VARNOBEAM_IN");
    if (row.theirText != nullptr) {
        XChangeProperty(o, theirs, in, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(row.theirText),
                        static_cast<int>(strlen(row.theirText) + 1));
        XSetSelectionOwner(o, in, theirs, CurrentTime);
    }
    announceRelease(o, theirs, lockAtom(0));
    EXPECT_TRUE(dispatchUntil(server, [&] { return reaction.calls[row.kind] > 0; }));
    XSync(display(0), False);
    EXPECT_EQ(reaction.calls[row.kind], 1);
    EXPECT_EQ(serverHasControl(server, 0), row.weHoldAfter ? 1 : 0);
    // Their claim stays theirs; a free one is ours while we keep it.
    Window expectedOwner =
        row.theirText != nullptr ? theirs : (row.weHoldAfter ? ours->ownerWindow.get() : None);
    EXPECT_EQ(XGetSelectionOwner(o, in), expectedOwner);
    EXPECT_EQ(XGetSelectionOwner(o, lockAtom(0)), static_cast<Window>(None)) << "unlocked";
    EXPECT_EQ(ours->lockCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lock, LockEvents,
    ::testing::Values(
        LockEventCase{"OutrankedAndGivenUp", true, "1.0 5", 1, CONTROL_INPUT_WANTED, false},
        // The handler keeps what is left of it; the claim itself is the winner's.
        LockEventCase{"OutrankedAndKept", true, "1.0 5", 0, CONTROL_INPUT_WANTED, false},
        LockEventCase{"FreeAndKept", false, nullptr, 1, CONTROL_INPUT_FREE, true},
        LockEventCase{"FreeAndGivenBack", false, nullptr, 0, CONTROL_INPUT_FREE, false}),
    [](const ::testing::TestParamInfo<LockEventCase>& info) {
        return std::string(info.param.name);
    });

// Watching ----------------------------------------------------------------------------------

bool displayWatched(Display* display) {
    for (const EventSource* source = guiSourceListHead(); source != nullptr;
         source = source->next) {
        if (source->kind == EVENT_SOURCE_DISPLAY_WATCH && source->display == display)
            return true;
    }
    return false;
}

// What an instance that was killed left on a server: a key and a button its injection device
// still holds, and feedback naming a controller. Watching the server gives them back when nobody
// controls it, and leaves them to another instance that holds its input.
struct LeftHeldCase {
    const char* name;
    const char* theirInput; // another instance's input claim there; null: none
    bool released;
};
void PrintTo(const LeftHeldCase& row, std::ostream* out) {
    *out << row.name;
}

class LeftHeld : public LockTest, public ::testing::WithParamInterface<LeftHeldCase> {};

TEST_P(LeftHeld, IsGivenBackWhenWatchingStartsUnlessAnotherInstanceControlsTheServer) {
    const LeftHeldCase& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    ASSERT_EQ(connect(), nullptr);
    runAsConfiguration();
    ServerConfig* remote = servers_.at(1);
    Display* o = observer(1);
    const KeyCode shift = XKeysymToKeycode(o, XK_Shift_L);
    XTestFakeKeyEvent(o, shift, True, 0);
    XTestFakeButtonEvent(o, 1, True, 0);
    const char* name = "gone:0";
    XChangeProperty(o, DefaultRootWindow(o), atom(o, "_VARNOBEAM_POINTER_MASTER"), XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(name),
                    static_cast<int>(strlen(name) + 1));
    if (row.theirInput != nullptr) {
        Window theirs = inputOnlyWindow(o);
        XChangeProperty(o, theirs, atom(o, "_VARNOBEAM_IN"), XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(row.theirInput),
                        static_cast<int>(strlen(row.theirInput) + 1));
        XSetSelectionOwner(o, atom(o, "_VARNOBEAM_IN"), theirs, CurrentTime);
    }
    XSync(o, False);
    ASSERT_TRUE(observers_[1]->isKeyDown(shift));
    ASSERT_NE(observers_[1]->buttonsDown(), 0u);

    ASSERT_EQ(serverStartWatching(remote), nullptr);
    XSync(display(1), False);
    EXPECT_EQ(observers_[1]->keysDown().empty(), row.released);
    EXPECT_EQ(observers_[1]->buttonsDown() == 0, row.released);
    EXPECT_EQ(
        observers_[1]->property(DefaultRootWindow(o), "_VARNOBEAM_POINTER_MASTER").has_value(),
        !row.released);
    serverStopWatching(remote);
    // What the test pressed goes up again either way.
    XTestFakeButtonEvent(o, 1, False, 0);
    XTestFakeKeyEvent(o, shift, False, 0);
    XSync(o, False);
}

INSTANTIATE_TEST_SUITE_P(Watching, LeftHeld,
                         ::testing::Values(LeftHeldCase{"NobodyControlsTheServer", nullptr, true},
                                           LeftHeldCase{"AnotherInstanceHoldsItsInput", "1.0 5",
                                                        false}),
                         [](const ::testing::TestParamInfo<LeftHeldCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(LockTest, NestedWatchingStartsAndStopsOnce) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    ASSERT_EQ(connect(), nullptr);
    runAsConfiguration();
    ServerConfig* server = master();
    server->inputReserve = 1;
    ServerConnection* ours = connection(0);
    Display* o = observer(0);
    xharness::Observer& watcher = *observers_.at(0);
    auto rootSelectsPropertyChanges = [&] {
        XSync(display(0), False);
        XWindowAttributes attributes;
        XGetWindowAttributes(o, RootWindow(o, 0), &attributes);
        return (attributes.all_event_masks & PropertyChangeMask) != 0;
    };
    EXPECT_FALSE(rootSelectsPropertyChanges());

    ASSERT_EQ(serverStartWatching(server), nullptr);
    EXPECT_TRUE(displayWatched(display(0)));
    EXPECT_TRUE(rootSelectsPropertyChanges());
    EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_IN"), ours->ownerWindow.get()) << "reserved input";
    XSync(display(0), False);
    EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_LOCK"), 0u);

    ASSERT_EQ(serverStartWatching(server), nullptr);
    EXPECT_EQ(server->run.watchCount, 2);
    serverStopWatching(server);
    EXPECT_TRUE(displayWatched(display(0)));
    EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_IN"), ours->ownerWindow.get());

    serverStopWatching(server);
    EXPECT_EQ(server->run.watchCount, 0);
    EXPECT_FALSE(displayWatched(display(0)));
    EXPECT_EQ(ours->fdWatch, nullptr);
    XSync(display(0), False);
    EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_IN"), 0u);
    EXPECT_EQ(watcher.selectionOwner("_VARNOBEAM_LOCK"), 0u);
    EXPECT_EQ(ours->lockCount, 0);
}

TEST_F(LockTest, WatchingAListStartsTheMasterFirstAndStopsEveryServer) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    ASSERT_EQ(connect(), nullptr);
    runAsConfiguration();
    ASSERT_EQ(serversStartWatching(config_.c.servers, master()), nullptr);
    EXPECT_EQ(master()->run.watchCount, 1);
    EXPECT_EQ(servers_.at(1)->run.watchCount, 1);
    EXPECT_TRUE(displayWatched(display(0)));
    EXPECT_TRUE(displayWatched(display(1)));
    serversStopWatching(config_.c.servers);
    EXPECT_FALSE(displayWatched(display(0)));
    EXPECT_FALSE(displayWatched(display(1)));
}

} // namespace
