// The installed program never keeps the user's keyboard and pointer: the GUI hotkey's window
// shown and hidden, a controlled server that stops answering, signals and the Exit hotkey while
// it does, other clients that hold the lock between instances, and a broken toolkit connection.
// Effects are read from other clients: grabs, keys and buttons, claims, exit status and text.
#include "installedprogram.h"
#include "support/lockholder.h"
#include "xharness/fakex.h"

#include <X11/Xatom.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <poll.h>
#include <thread>

namespace {

using installedprogram::kWindowTitle;
using installedprogram::waitFor;
using installedprogram::windowViewable;
using Clock = std::chrono::steady_clock;

// How long the program lets a server other than the master go unanswered, and what the tests
// allow beyond it on a loaded machine. Checked only as "within", never as a measured time.
constexpr int kAnswerBoundSeconds = 5;
constexpr int kMarginSeconds = 10;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_lockout"));
const auto* const installEnvironment =
    ::testing::AddGlobalTestEnvironment(new installedprogram::InstallEnvironment);

// The window's title as other clients read it.
// Another client that owns the lock between instances: one that echoes every ping and never lets
// go, with the lock's property on its window, or a silent one with no property, as when hung.
testsupport::LockHolderOptions lockHolder(bool echoing) {
    testsupport::LockHolderOptions options;
    options.echoes = echoing;
    options.property = echoing;
    options.readySeconds = installedprogram::kStartSeconds;
    return options;
}

class Lockout : public installedprogram::InstalledProgramTest {
  protected:
    void TearDown() override {
        // A server a test stopped goes on, whatever the test's outcome.
        for (auto& server : servers_)
            if (server)
                kill(server->pid(), SIGCONT);
        InstalledProgramTest::TearDown();
    }
    // Whether another client can take the keyboard of server i, as it can once no program keeps
    // it grabbed.
    bool keyboardFree(size_t i) {
        Display* o = observer(i);
        const bool free = XGrabKeyboard(o, DefaultRootWindow(o), False, GrabModeAsync,
                                        GrabModeAsync, CurrentTime) == GrabSuccess;
        XUngrabKeyboard(o, CurrentTime);
        XSync(o, False);
        return free;
    }
    void stopServer(size_t i) { ASSERT_EQ(kill(servers_.at(i)->pid(), SIGSTOP), 0); }
    void continueServer(size_t i) { ASSERT_EQ(kill(servers_.at(i)->pid(), SIGCONT), 0); }
    // Presses and releases the keysym with Control held, on the master.
    void controlKey(KeySym keysym) {
        key(0, XK_Control_L, true);
        key(0, keysym, true);
        key(0, keysym, false);
        key(0, XK_Control_L, false);
    }
    bool running(size_t i = 0) const {
        return instances_.at(i).pid > 0 && waitpid(instances_.at(i).pid, nullptr, WNOHANG) == 0;
    }
    // Whether the program echoes a ping to the window that owns its claims on the master within
    // ms, as it does whenever its main loop runs.
    bool answersPing(int ms) {
        Display* o = observer(0);
        const Window owner = observers_[0]->selectionOwner("_VARNOBEAM_IN");
        if (owner == None)
            return false;
        const Window reply = XCreateWindow(o, DefaultRootWindow(o), -1, -1, 1, 1, 0, 0, InputOnly,
                                           CopyFromParent, 0, nullptr);
        XEvent ping{};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = owner;
        ping.xclient.message_type = XA_POINT;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = static_cast<long>(reply);
        XSendEvent(o, owner, False, 0, &ping);
        XSync(o, False);
        bool echoed = false;
        const Clock::time_point sent = Clock::now();
        while (!echoed && secondsSince(sent) * 1000 < ms) {
            XEvent event;
            echoed = XCheckTypedWindowEvent(o, reply, ClientMessage, &event);
            if (!echoed)
                usleep(10000);
        }
        XDestroyWindow(o, reply);
        XSync(o, False);
        return echoed;
    }
};

// The window starts hidden (gui off) or shown (gui on); a GUI hotkey is set either way.
class GuiHotkey : public Lockout, public ::testing::WithParamInterface<bool> {};

TEST_P(GuiHotkey, ShowsAndHidesTheWindowTwiceAndTheProgramLivesOn) {
    const bool shownAtStart = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    std::vector<std::string> words = linked();
    words[1] = shownAtStart ? "on" : "off";
    words.insert(words.begin() + 2, {"hotkey", "gui", "control", "F11"});
    start(words, true);
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    // Crossing is switched on once the hotkeys are in place; the hotkey is then pressed while
    // the master's keys go to the second server.
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    ASSERT_TRUE(waitFor([&] { return windowViewable(observer(0), kWindowTitle) == shownAtStart; }))
        << log();
    bool shown = shownAtStart;
    for (int press = 0; press < 4; press++) {
        controlKey(XK_F11);
        shown = !shown;
        ASSERT_TRUE(waitFor([&] { return windowViewable(observer(0), kWindowTitle) == shown; }))
            << "press " << press << "\n"
            << log();
        ASSERT_TRUE(running()) << log();
    }
    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish();
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Stopped by signal 15 ("), std::string::npos) << ended.err;
    expectNothingLeft(0);
    expectNothingLeft(1);
}

INSTANTIATE_TEST_SUITE_P(Lockout, GuiHotkey, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WindowShownAtStart"
                                                           : "WindowHiddenAtStart");
                         });

// Control on the second server, which then stops answering: within the bound the master's
// keyboard is free again and the program has ended, naming the server offline; once the server
// goes on, nothing of the program's is left there.
TEST_F(Lockout, AServerThatStopsAnsweringWhileItHasControlGivesTheMasterBack) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    ASSERT_FALSE(keyboardFree(0)) << "control on the second server holds the master's keyboard";
    ASSERT_NO_FATAL_FAILURE(stopServer(1));
    const Clock::time_point stopped = Clock::now();
    moveBy(0, 30, 0); // the user goes on moving: motion relayed into the silence
    EXPECT_TRUE(waitFor([&] { return keyboardFree(0); }, kAnswerBoundSeconds + kMarginSeconds))
        << log();
    const testsupport::ChildOutput ended = finish();
    EXPECT_LT(secondsSince(stopped), kAnswerBoundSeconds + kMarginSeconds);
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Connection to " + name(1) + " is offline ("),
              std::string::npos)
        << ended.err;
    expectNothingLeft(0);
    ASSERT_NO_FATAL_FAILURE(continueServer(1));
    expectNothingLeft(1);
}

// Control at home and the second server silent: pushing to its edge ends in the same stop
// instead of a program that no longer answers.
TEST_F(Lockout, ACrossingToAServerThatStoppedAnsweringStopsTheProgramWithinTheBound) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    // Once across and back, the program runs with every server connected.
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    moveBy(0, -(pointer(1).x + 10), 0);
    ASSERT_TRUE(waitFor([&] { return !claimed(1) && switchDone(1, 0); })) << log();
    ASSERT_NO_FATAL_FAILURE(stopServer(1));
    const Clock::time_point stopped = Clock::now();
    moveTo(0, width(0) - 1, 300);
    const testsupport::ChildOutput ended = finish();
    EXPECT_LT(secondsSince(stopped), kAnswerBoundSeconds + kMarginSeconds);
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Connection to " + name(1) + " is offline ("),
              std::string::npos)
        << ended.err;
    expectNothingLeft(0);
    ASSERT_NO_FATAL_FAILURE(continueServer(1));
    expectNothingLeft(1);
}

// A signal while the program waits for the server with control, which has stopped answering: the
// wait ends at once and the program stops by the signal while the server is still silent, the
// master given back; what the silent server was asked is never awaited, and the silence is logged.
TEST_F(Lockout, ASignalDuringAStallEndsTheProgramByTheSignalWhileTheServerIsSilent) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    ASSERT_TRUE(answersPing(5000)) << log();
    ASSERT_FALSE(keyboardFree(0));
    ASSERT_NO_FATAL_FAILURE(stopServer(1));
    // The user goes on moving: motion relayed into the silence, until the program waits for the
    // server (its loop no longer answers).
    ASSERT_TRUE(waitFor(
        [&] {
            moveBy(0, 5, 0);
            return !answersPing(500);
        },
        kMarginSeconds))
        << log();
    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish();
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Stopped by signal 15 ("), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find("ERROR program"), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find("Connection to " + name(1) + " is offline ("), std::string::npos)
        << ended.err;
    expectNothingLeft(0);
    ASSERT_NO_FATAL_FAILURE(continueServer(1));
    expectNothingLeft(1);
}

// A stop asked for while the server with control has stopped answering: a signal or the Exit
// hotkey. 0 stands for the hotkey.
class StopWhileSilent : public Lockout, public ::testing::WithParamInterface<int> {};

TEST_P(StopWhileSilent, EndsWithinTheBoundAndGivesTheMasterBack) {
    const int sig = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    std::vector<std::string> words = linked();
    words.insert(words.begin() + 2, {"hotkey", "exit", "control", "F12"});
    start(words);
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    ASSERT_NO_FATAL_FAILURE(stopServer(1));
    const Clock::time_point stopped = Clock::now();
    if (sig == 0) {
        key(0, XK_Control_L, true);
        key(0, XK_F12, true);
        key(0, XK_F12, false);
        key(0, XK_Control_L, false);
    } else {
        ASSERT_EQ(kill(instances_[0].pid, sig), 0);
    }
    const testsupport::ChildOutput ended = finish();
    EXPECT_LT(secondsSince(stopped), kAnswerBoundSeconds + kMarginSeconds);
    EXPECT_EQ(ended.status, 1) << ended.err;
    if (sig == 0) {
        // The hotkey comes through the master, read only once the wait for the silent server is
        // over: either the stop or the silence it met first ends the program.
        EXPECT_TRUE(ended.err.find("EXITED: Stopped by hotkey (") != std::string::npos ||
                    ended.err.find("EXITED: Connection to " + name(1) + " is offline (") !=
                        std::string::npos)
            << ended.err;
    } else {
        // A signal ends any wait: the stop is what ends the program.
        EXPECT_NE(ended.err.find("EXITED: Stopped by signal " + std::to_string(sig) + " ("),
                  std::string::npos)
            << ended.err;
    }
    expectNothingLeft(0);
    ASSERT_NO_FATAL_FAILURE(continueServer(1));
    expectNothingLeft(1);
}

INSTANTIATE_TEST_SUITE_P(Lockout, StopWhileSilent, ::testing::Values(SIGTERM, SIGINT, SIGHUP, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                : info.param == SIGHUP ? "SIGHUP"
                                                                       : "ExitHotkey");
                         });

// Another client keeps the master's lock and echoes every ping: a second program is refused
// within the bound of its wait instead of waiting for ever, and the client is left alive.
TEST_F(Lockout, AStartOnAMasterWhoseLockAnotherClientKeepsIsRefused) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    testsupport::LockHolder holder(name(0), lockHolder(true));
    ASSERT_TRUE(holder.ok());
    const Clock::time_point started = Clock::now();
    start(linked());
    const testsupport::ChildOutput ended = finish();
    EXPECT_LT(secondsSince(started), kAnswerBoundSeconds + kMarginSeconds);
    EXPECT_EQ(ended.status, 1) << ended.err;
    // The master is named as its server record names it.
    EXPECT_NE(ended.err.find("EXITED: Display "), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find(" is locked from another varnobeam ("), std::string::npos)
        << ended.err;
    EXPECT_TRUE(holder.alive());
}

// Control on the second server, while another client keeps the lock between instances on the
// master, on the second server or on both, and echoes every ping: coming home is not refused for
// it. The master's keyboard is another client's again within the bound of one wait, the second
// server's input claim is given back, the clients live on, and leaving the master while the
// master's lock is kept is still refused, as the lock between instances wants.
TEST_F(Lockout, ALockAnotherClientKeepsNeverBarsTheWayHome) {
    struct Case {
        const char* what;
        bool onMaster;
        bool onSecond;
    };
    for (const Case& c :
         {Case{"the master's lock", true, false}, Case{"the second server's lock", false, true},
          Case{"both locks", true, true}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(startServers(2));
        const size_t instance = start(linked());
        ASSERT_NO_FATAL_FAILURE(waitRunning(instance));
        ASSERT_NO_FATAL_FAILURE(crossToSecond(instance));
        std::optional<testsupport::LockHolder> onMaster, onSecond;
        if (c.onMaster) {
            onMaster.emplace(name(0), lockHolder(true));
            ASSERT_TRUE(onMaster->ok());
        }
        if (c.onSecond) {
            onSecond.emplace(name(1), lockHolder(true));
            ASSERT_TRUE(onSecond->ok());
        }
        ASSERT_FALSE(keyboardFree(0));
        moveBy(0, -(pointer(1).x + 10), 0);
        EXPECT_TRUE(waitFor([&] { return keyboardFree(0); }, kAnswerBoundSeconds + kMarginSeconds))
            << log(instance);
        EXPECT_TRUE(waitFor([&] { return !claimed(1); })) << log(instance);
        EXPECT_TRUE(!onMaster || onMaster->alive());
        EXPECT_TRUE(!onSecond || onSecond->alive());
        if (c.onMaster) {
            moveTo(0, width(0) - 1, 300);
            const std::string refusal = " is locked from another varnobeam";
            EXPECT_TRUE(waitFor([&] { return log(instance).find(refusal) != std::string::npos; }))
                << log(instance);
            EXPECT_FALSE(claimed(1)) << "control left the master";
        }
        ASSERT_EQ(kill(instances_[instance].pid, SIGTERM), 0);
        EXPECT_EQ(finish(instance).status, 1);
        onMaster.reset();
        onSecond.reset();
        expectNothingLeft(0);
        expectNothingLeft(1);
        observers_.clear();
        servers_.clear();
    }
}

// A crossing that waits on its target: one stopped (it answers nothing) or one whose lock another
// client keeps and echoes every ping. While the program waits, with the master's lock taken, the
// master's keyboard is another client's to grab and a key typed on the master reaches a window
// there at once; a signal then ends the wait and the program, by the signal. The lock's keeper
// echoes at most the ping under way when the signal came.
class WaitOnTarget : public Lockout, public ::testing::WithParamInterface<bool> {};

TEST_P(WaitOnTarget, LeavesTheMasterKeyboardFreeAndASignalEndsIt) {
    const bool stopped = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    xharness::EventRecorder onMaster(name(0));
    ASSERT_TRUE(onMaster.ok());
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    Display* o = observer(0);
    const Window ours = observers_[0]->selectionOwner("_VARNOBEAM_IN");
    const Atom lock = XInternAtom(o, "_VARNOBEAM_LOCK", False);
    auto waiting = [&] { return XGetSelectionOwner(o, lock) == ours; };
    // Settled first: the start-up has done with the second server.
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    moveBy(0, -(pointer(1).x + 10), 0);
    ASSERT_TRUE(waitFor([&] { return !claimed(1) && switchDone(1, 0); })) << log();
    moveTo(0, width(0) / 2, 300);
    onMaster.sync();
    std::optional<testsupport::LockHolder> holder;
    if (stopped) {
        ASSERT_NO_FATAL_FAILURE(stopServer(1));
    } else {
        holder.emplace(name(1), lockHolder(true));
        ASSERT_TRUE(holder->ok());
    }
    moveTo(0, width(0) - 1, 300);
    ASSERT_TRUE(waitFor([&] { return waiting() && (stopped || holder->echoes() >= 1); })) << log();

    EXPECT_TRUE(keyboardFree(0));
    key(0, XK_a, true);
    key(0, XK_a, false);
    const std::optional<xharness::RecordedEvent> press = onMaster.waitForEvent(KeyPress);
    ASSERT_TRUE(press.has_value()) << log();
    EXPECT_EQ(press->keysym, static_cast<xharness::XId>(XK_a));
    // All of that while the crossing was still waiting.
    EXPECT_TRUE(waiting()) << log();

    const int echoes = stopped ? 0 : holder->echoes();
    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish();
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Stopped by signal 15 ("), std::string::npos) << ended.err;
    if (!stopped) {
        EXPECT_LE(holder->echoes(), echoes + 1) << "pings went on after the signal";
        EXPECT_TRUE(holder->alive());
    }
    expectNothingLeft(0);
    if (stopped) {
        ASSERT_NO_FATAL_FAILURE(continueServer(1));
    }
    holder.reset();
    expectNothingLeft(1);
}

INSTANTIATE_TEST_SUITE_P(Lockout, WaitOnTarget, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "StoppedTarget" : "LockKeptByAnother");
                         });

// Control on the second server, whose lock a hung client took without any property: moving home
// removes the client, and the master's keyboard comes back.
TEST_F(Lockout, AHungLockOwnerIsRemovedAndControlComesHome) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    testsupport::LockHolder holder(name(1), lockHolder(false));
    ASSERT_TRUE(holder.ok());
    moveBy(0, -(pointer(1).x + 10), 0);
    EXPECT_TRUE(waitFor([&] { return keyboardFree(0); }, kAnswerBoundSeconds + kMarginSeconds))
        << log();
    EXPECT_TRUE(waitFor([&] { return !holder.windowExists(observer(1)); }))
        << "the hung client was not removed";
    EXPECT_TRUE(waitFor([&] { return !claimed(1); })) << log();
    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    EXPECT_EQ(finish().status, 1);
    expectNothingLeft(0);
    expectNothingLeft(1);
}

// With the window's toolkit running, its own connection breaks while control, a key and a button
// are on the second server: the program ends with the broken connection's text, and nothing is
// left pressed or grabbed on the servers still standing.
TEST_F(Lockout, ABrokenToolkitConnectionGivesEverythingBackBeforeTheEnd) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    std::vector<std::string> words = linked();
    words.insert(words.begin() + 2, {"hotkey", "gui", "control", "F11"});
    start(words, true);
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    const KeyCode shift = XKeysymToKeycode(observer(1), XK_Shift_L);
    key(0, XK_Shift_L, true);
    button(0, 1, true);
    ASSERT_TRUE(waitFor([&] {
        return observers_[1]->isKeyDown(shift) && observers_[1]->buttonsDown() != 0;
    })) << log();
    // The toolkit's connection is the one with the window's client leader, named as the program.
    Window leader = 0;
    {
        Display* o = observer(0);
        xharness::IgnoredXErrors ignored(o);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(o, DefaultRootWindow(o), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count && leader == 0; i++) {
            XClassHint hint{};
            if (XGetClassHint(o, children[i], &hint)) {
                if (hint.res_name != nullptr && std::string(hint.res_name) == "varnobeam")
                    leader = children[i];
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        XFree(children);
    }
    ASSERT_NE(leader, 0u) << "no window of the toolkit's connection";
    // Events from the second server until the program has ended, so that it ends with some
    // unread: a connection closed with unread input is reset, which must not cost the last
    // requests it sent.
    std::atomic<bool> ended{false};
    std::thread noise([&, display = name(1)] {
        xharness::DisplayPtr o = xharness::openDisplay(display);
        if (!o)
            return;
        const Atom atom = XInternAtom(o.get(), "VARNOBEAM_TEST_NOISE", False);
        for (long i = 0; !ended; i++) {
            XChangeProperty(o.get(), DefaultRootWindow(o.get()), atom, XA_INTEGER, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&i), 1);
            if (i % 64 == 0)
                XSync(o.get(), False);
        }
    });
    XKillClient(observer(0), leader);
    XSync(observer(0), False);
    const testsupport::ChildOutput out = finish();
    ended = true;
    noise.join();
    button(0, 1, false);
    key(0, XK_Shift_L, false);
    EXPECT_EQ(out.status, 1) << out.err;
    EXPECT_NE(out.err.find("EXITED: Broken connection to display "), std::string::npos) << out.err;
    expectNothingLeft(0);
    expectNothingLeft(1);
}

// The master's server dies while control is on the second server, with or without the window's
// toolkit running: the program ends at once, naming the display by its short name as the user
// wrote it (whichever of its connections learns of the death first), and nothing of it is left
// on the server still standing.
TEST_F(Lockout, TheMastersDeathWhileControlIsAwayEndsTheProgramNamingTheDisplay) {
    for (const bool withToolkit : {false, true}) {
        SCOPED_TRACE(withToolkit ? "the toolkit running" : "no toolkit");
        ASSERT_NO_FATAL_FAILURE(startServers(2));
        std::vector<std::string> words = linked();
        if (withToolkit)
            words.insert(words.begin() + 2, {"hotkey", "gui", "control", "F11"});
        const size_t instance = start(words, withToolkit);
        ASSERT_NO_FATAL_FAILURE(waitRunning(instance));
        ASSERT_NO_FATAL_FAILURE(crossToSecond(instance));
        const std::string killed = name(0);
        observers_[0].reset();
        servers_[0].reset();
        const testsupport::ChildOutput ended = finish(instance);
        EXPECT_EQ(ended.status, 1) << ended.err;
        EXPECT_NE(ended.err.find("EXITED: Broken connection to display " + killed + " ("),
                  std::string::npos)
            << ended.err;
        expectNothingLeft(1);
        observers_.clear();
        servers_.clear();
    }
}

// A server that opens and then answers nothing, from the first question the program asks of its
// pointer on: the start that waits for it ends at a signal, or at the bound of a wait for a
// server's answer, never later.
TEST_F(Lockout, AServerSilentOnceOpenedNeverHoldsTheStart) {
    constexpr uint8_t GET_POINTER_MAPPING = 117;
    for (int sig : {SIGTERM, 0}) {
        SCOPED_TRACE(sig);
        ASSERT_NO_FATAL_FAILURE(startServers(2));
        auto silence = std::make_shared<std::atomic<bool>>(false);
        xharness::FakeXServer silent(
            xharness::FakeXOptions().withHandler([silence](xharness::FakeExchange& exchange) {
                if (exchange.request.major == GET_POINTER_MAPPING)
                    silence->store(true);
                return silence->load();
            }));
        ASSERT_TRUE(silent.ok()) << silent.error();
        std::vector<std::string> words = linked();
        words[3] = silent.displayName();
        const size_t instance = start(words);
        ASSERT_TRUE(silent.waitForRequest(GET_POINTER_MAPPING, -1, 0, kMarginSeconds * 1000))
            << log(instance);
        const Clock::time_point waiting = Clock::now();
        if (sig != 0) {
            ASSERT_EQ(kill(instances_[instance].pid, sig), 0);
        }
        const testsupport::ChildOutput ended = finish(instance);
        EXPECT_LT(secondsSince(waiting), kAnswerBoundSeconds + kMarginSeconds);
        EXPECT_EQ(ended.status, 1) << ended.err;
        const std::string exited =
            sig != 0 ? "EXITED: Stopped by signal 15 ("
                     : "EXITED: Connection to " + silent.displayName() + " is offline (";
        EXPECT_NE(ended.err.find(exited), std::string::npos) << ended.err;
        expectNothingLeft(0);
        observers_.clear();
        servers_.clear();
    }
}

// A signal while the start waits for a server that does not answer, one that is stopped or one
// that does not exist: the program ends within a second or so, not at the connect time-out.
TEST_F(Lockout, ASignalDuringTheStartEndsItAtOnce) {
    struct Case {
        const char* what;
        bool stoppedServer;
        int sig;
    };
    for (const Case& c : {Case{"a stopped server, SIGTERM", true, SIGTERM},
                          Case{"no server at all, SIGINT", false, SIGINT},
                          Case{"a stopped server, SIGHUP", true, SIGHUP}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(startServers(2));
        if (c.stoppedServer) {
            ASSERT_NO_FATAL_FAILURE(stopServer(1));
        }
        std::vector<std::string> words = linked();
        if (!c.stoppedServer) {
            // A display number no test's server takes: they take the lowest free ones.
            words[3] = ":9999";
        }
        const size_t instance = start(words);
        // Running and waiting: it holds the master, whose set-up comes before the servers'.
        ASSERT_TRUE(waitFor([&] { return claimed(0); })) << log(instance);
        const Clock::time_point signalled = Clock::now();
        ASSERT_EQ(kill(instances_[instance].pid, c.sig), 0);
        const testsupport::ChildOutput ended = finish(instance);
        EXPECT_LT(secondsSince(signalled), 1 + kMarginSeconds) << "not at the 20 s time-out";
        EXPECT_EQ(ended.status, 1) << ended.err;
        EXPECT_NE(ended.err.find("EXITED: Stopped by signal " + std::to_string(c.sig) + " ("),
                  std::string::npos)
            << ended.err;
        expectNothingLeft(0);
        ASSERT_NO_FATAL_FAILURE(continueServer(1));
        observers_.clear();
        servers_.clear();
    }
}

// A second signal right after the first, while the stop waits for a server that stopped
// answering: the stop still ends in order, with the first signal's text and status 1.
TEST_F(Lockout, ASecondSignalDuringTheStopDoesNotCutItShort) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    ASSERT_NO_FATAL_FAILURE(stopServer(1));
    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    usleep(200000);
    ASSERT_EQ(kill(instances_[0].pid, SIGHUP), 0);
    const testsupport::ChildOutput ended = finish();
    EXPECT_EQ(ended.status, 1) << "ended by the second signal\n" << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Stopped by signal 15 ("), std::string::npos) << ended.err;
    expectNothingLeft(0);
    ASSERT_NO_FATAL_FAILURE(continueServer(1));
    expectNothingLeft(1);
}

} // namespace
