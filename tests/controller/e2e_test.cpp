// The installed program, started through its wrapper as a user starts it, against Xvfb servers:
// start-up, the pointer crossing to a linked server and back, keys typed there, the telepointer
// mode, the window named by the file given, a second instance refused, the stop by a signal, by a
// killed server and by the Exit hotkey, configurations that cannot be read or applied, variables a
// configuration sets, and display names no display can have. Every path ends with nothing of ours
// pressed, grabbed or claimed on a server still standing, as other clients see it.
#include "installedprogram.h"
#include "support/lockholder.h"

#include "xharness/fakex.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#ifndef PROBE_PRELOAD_LIBRARY
#error "PROBE_PRELOAD_LIBRARY names the built probe library"
#endif

namespace {

using installedprogram::shownArrow;
using installedprogram::waitFor;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_e2e"));
const auto* const installEnvironment =
    ::testing::AddGlobalTestEnvironment(new installedprogram::InstallEnvironment);

class EndToEnd : public installedprogram::InstalledProgramTest {};

TEST_F(EndToEnd, CrossesThereAndBackAndTypesOnTheServerItControls) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    xharness::EventRecorder onMaster(name(0));
    xharness::EventRecorder onSecond(name(1));
    ASSERT_TRUE(onMaster.ok() && onSecond.ok());
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());

    // Keys typed while control is home stay on the master.
    key(0, XK_a, true);
    key(0, XK_a, false);
    ASSERT_TRUE(onMaster.waitForEvent(KeyPress).has_value());

    // Across the east edge: the second server's pointer enters at its west edge, the master's
    // is held by the program.
    const xharness::PointerState before = pointer(1);
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    EXPECT_TRUE(waitFor([&] { return pointer(1).x != before.x || pointer(1).y != before.y; }))
        << log();
    EXPECT_LT(pointer(1).x, 10);
    // Relative motion on the master drives the second server's pointer.
    const int entered = pointer(1).x;
    moveBy(0, 40, 0);
    EXPECT_TRUE(waitFor([&] { return pointer(1).x == entered + 40; }))
        << pointer(1).x << " " << log();

    // Keys typed on the master arrive there, by their keysyms, and none on the master.
    for (KeySym keysym : {XK_h, XK_i}) {
        key(0, keysym, true);
        key(0, keysym, false);
        const std::optional<xharness::RecordedEvent> pressed = onSecond.waitForEvent(KeyPress);
        ASSERT_TRUE(pressed.has_value()) << log();
        EXPECT_EQ(pressed->keysym, keysym);
        EXPECT_TRUE(onSecond.waitForEvent(KeyRelease).has_value());
    }
    onMaster.sync();
    EXPECT_FALSE(onMaster.waitForEvent(KeyPress, 200).has_value());

    // And back across the second server's west edge: the master's pointer comes out at its
    // east edge, the second server's claim is given back. One motion goes past the edge.
    moveBy(0, -(pointer(1).x + 10), 0);
    ASSERT_TRUE(waitFor([&] { return !claimed(1); })) << log();
    EXPECT_TRUE(waitFor([&] { return pointer(0).x >= width(0) - 10; }))
        << pointer(0).x << " " << log();
    onMaster.sync();
    key(0, XK_b, true);
    key(0, XK_b, false);
    const std::optional<xharness::RecordedEvent> home = onMaster.waitForEvent(KeyPress);
    ASSERT_TRUE(home.has_value()) << log();
    EXPECT_EQ(home->keysym, static_cast<xharness::XId>(XK_b));
    onSecond.sync();
    EXPECT_FALSE(onSecond.waitForEvent(KeyPress, 200).has_value());

    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish();
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Stopped by signal 15 ("), std::string::npos) << ended.err;
    // The day header names the version the wrapper started.
    EXPECT_NE(ended.err.find(" varnobeam 8.1."), std::string::npos) << ended.err;
    expectNothingLeft(0);
    expectNothingLeft(1);
}

// The voluntary context switches of every thread of pid, as /proc counts them: one per wait the
// thread came out of.
long wakeUps(pid_t pid) {
    long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// With control home and the pointer at rest nothing wakes the program, after the start and after
// a crossing there and back: no poll, no heartbeat, no idle call. Counted from outside over a
// rest that begins once no wake-up came for a while, which a program that polls never reaches.
TEST_F(EndToEnd, AtRestWithControlHomeNothingWakesTheProgram) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    const pid_t pid = instances_[0].pid;
    const auto expectAtRest = [&](const char* when) {
        SCOPED_TRACE(when);
        using Clock = std::chrono::steady_clock;
        long seen = wakeUps(pid);
        Clock::time_point since = Clock::now();
        ASSERT_TRUE(waitFor([&] {
            const long now = wakeUps(pid);
            if (now != seen) {
                seen = now;
                since = Clock::now();
            }
            return Clock::now() - since >= std::chrono::milliseconds(300);
        })) << "it never rests: "
            << log();
        const long before = wakeUps(pid);
        const Clock::time_point start = Clock::now();
        waitFor([&] { return Clock::now() - start >= std::chrono::seconds(4); }, 10);
        // A poll of 50 ms wakes it 80 times in that while, a heartbeat every second 4 times.
        EXPECT_LE(wakeUps(pid) - before, 2) << log();
    };
    expectAtRest("after the start");
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    moveBy(0, -(pointer(1).x + 10), 0);
    ASSERT_TRUE(waitFor([&] { return !claimed(1); })) << log();
    expectAtRest("back home from the second server");
}

// Another client warps the master's pointer onto the linked edge, as window managers and
// pointer tools move it: control crosses each time, though no device moved, and comes home by
// the motion back.
TEST_F(EndToEnd, AWarpByAnotherClientToTheLinkedEdgeCrosses) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    Display* o = observer(0);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        XWarpPointer(o, None, RootWindow(o, 0), 0, 0, 0, 0, width(0) - 1, 200 + 100 * round);
        XSync(o, False);
        ASSERT_TRUE(waitFor([&] { return claimed(1); })) << log();
        ASSERT_TRUE(waitFor([&] { return switchDone(0, 1); })) << log();
        moveBy(0, -(pointer(1).x + 10), 0);
        ASSERT_TRUE(waitFor([&] { return !claimed(1); })) << log();
    }
}

// From a us master onto a de server, which has no key for ^ and `: both arrive as themselves, and
// once the program has stopped the de server's keyboard mapping is what it was.
TEST_F(EndToEnd, KeysTheSecondLayoutLacksArriveAndItsMappingIsAsBeforeOnceStopped) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    ASSERT_TRUE(servers_[1]->setKeyboardLayout("de"));
    const xharness::KeyboardMapping before = observers_[1]->keyboardMapping();
    xharness::EventRecorder onSecond(name(1));
    ASSERT_TRUE(onSecond.ok());
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_NO_FATAL_FAILURE(crossToSecond());

    const KeyCode shift = XKeysymToKeycode(observer(1), XK_Shift_L);
    const std::pair<KeySym, bool> typed[] = {{XK_asciicircum, true}, {XK_grave, false}};
    for (const auto& [keysym, withShift] : typed) {
        SCOPED_TRACE(XKeysymToString(keysym));
        if (withShift)
            key(0, XK_Shift_L, true);
        key(0, keysym, true);
        key(0, keysym, false);
        if (withShift)
            key(0, XK_Shift_L, false);
        std::optional<xharness::RecordedEvent> pressed;
        do
            pressed = onSecond.waitForEvent(KeyPress);
        while (pressed.has_value() && pressed->detail == shift);
        ASSERT_TRUE(pressed.has_value()) << log();
        // Looked up before the next key can change the mapping.
        EXPECT_EQ(observers_[1]->keysymNow(pressed->detail, pressed->state),
                  static_cast<xharness::XId>(keysym));
        std::optional<xharness::RecordedEvent> released;
        do
            released = onSecond.waitForEvent(KeyRelease);
        while (released.has_value() && released->detail != pressed->detail);
        ASSERT_TRUE(released.has_value()) << log();
    }

    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish();
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_EQ(ended.err.find("No keysym"), std::string::npos) << ended.err;
    EXPECT_TRUE(observers_[1]->keyboardMapping() == before);
}

// Keys typed while a crossing is under way go where control was when they were typed, and motion
// goes where control ends up: to the master while the second server's lock keeps the crossing
// waiting (its keyboard is not held for a wait on another client), and home to the master when
// they come right behind the motion that crosses back. Nothing arrives at the other side.
TEST_F(EndToEnd, InputDuringACrossingGoesWhereControlEndsUp) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    xharness::EventRecorder onMaster(name(0));
    xharness::EventRecorder onSecond(name(1));
    ASSERT_TRUE(onMaster.ok() && onSecond.ok());
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    Display* o = observer(0);
    const Window ours = XGetSelectionOwner(o, XInternAtom(o, "_VARNOBEAM_IN", False));
    const Atom lock = XInternAtom(o, "_VARNOBEAM_LOCK", False);
    auto typed = [&](xharness::EventRecorder& recorder, KeySym keysym) {
        const std::optional<xharness::RecordedEvent> press = recorder.waitForEvent(KeyPress);
        const std::optional<xharness::RecordedEvent> release = recorder.waitForEvent(KeyRelease);
        return press && release && press->keysym == keysym && release->keysym == keysym;
    };

    // Settled first: the start-up has done with the second server's lock.
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    moveBy(0, -(pointer(1).x + 10), 0);
    ASSERT_TRUE(waitFor([&] { return !claimed(1) && switchDone(1, 0); })) << log();
    moveTo(0, width(0) / 2, 300);
    onMaster.sync();
    onSecond.sync();

    // Into the second server: another instance keeps its lock for a few pings, so the crossing
    // waits with the master's lock taken. Meanwhile a key, which stays on the master, and a motion
    // down by 40, which goes along.
    {
        testsupport::LockHolderOptions options;
        options.property = true;
        options.echoesBeforeLettingGo = 6;
        options.readySeconds = installedprogram::kStartSeconds;
        testsupport::LockHolder holder(name(1), options);
        ASSERT_TRUE(holder.ok());
        moveTo(0, width(0) - 1, 300);
        ASSERT_TRUE(waitFor([&] { return XGetSelectionOwner(o, lock) == ours; })) << log();
        key(0, XK_q, true);
        key(0, XK_q, false);
        moveBy(0, 0, 40);
        ASSERT_TRUE(waitFor([&] { return claimed(1) && switchDone(0, 1); })) << log();
    }
    EXPECT_TRUE(typed(onMaster, XK_q)) << log();
    EXPECT_TRUE(waitFor([&] { return pointer(1).x == 3 && pointer(1).y == 340; }, 5))
        << pointer(1).x << "," << pointer(1).y;

    // Home, with a motion down by 30 and a key right behind the motion that crosses.
    const KeySym keys[] = {XK_w, XK_e, XK_r};
    for (size_t round = 0; round < std::size(keys); round++) {
        SCOPED_TRACE(round);
        const int y = pointer(1).y;
        XTestFakeRelativeMotionEvent(o, -(pointer(1).x + 10), 0, 0);
        XTestFakeRelativeMotionEvent(o, 0, 30, 0);
        const KeyCode code = XKeysymToKeycode(o, keys[round]);
        XTestFakeKeyEvent(o, code, True, 0);
        XTestFakeKeyEvent(o, code, False, 0);
        XSync(o, False);
        ASSERT_TRUE(waitFor([&] { return !claimed(1) && switchDone(1, 0); })) << log();
        EXPECT_TRUE(typed(onMaster, keys[round])) << log();
        EXPECT_TRUE(
            waitFor([&] { return pointer(0).x == width(0) - 3 && pointer(0).y == y + 30; }, 5))
            << pointer(0).x << "," << pointer(0).y << ", expected " << width(0) - 3 << ","
            << y + 30;
        if (round + 1 < std::size(keys)) {
            ASSERT_NO_FATAL_FAILURE(crossToSecond());
        }
    }
    // Each key went to one side only: all of them to the master, where control was.
    onSecond.sync();
    onMaster.sync();
    auto presses = [](const xharness::EventRecorder& recorder) {
        std::vector<xharness::XId> keysyms;
        for (const xharness::RecordedEvent& event : recorder.events())
            if (event.type == KeyPress)
                keysyms.push_back(event.keysym);
        return keysyms;
    };
    EXPECT_EQ(presses(onSecond), std::vector<xharness::XId>{});
    EXPECT_EQ(presses(onMaster), (std::vector<xharness::XId>{XK_q, XK_w, XK_e, XK_r}));

    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    EXPECT_EQ(finish().status, 1);
    expectNothingLeft(0);
    expectNothingLeft(1);
}

TEST_F(EndToEnd, TelepointerModeShowsTheArrowAndLeavesTheRealPointerAlone) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start({"gui", "off", "server", name(1), "control", "input", "mode", "never", "telepointer",
           "mode", "onEnter", "screen", "0", "eastOf", name(0) + ".0"});
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    EXPECT_FALSE(shownArrow(observer(1)).has_value());
    const xharness::PointerState before = pointer(1);
    ASSERT_NO_FATAL_FAILURE(crossToSecond(0, "_VARNOBEAM_TP"));
    EXPECT_FALSE(claimed(1, "_VARNOBEAM_IN"));
    ASSERT_TRUE(waitFor([&] { return shownArrow(observer(1)).has_value(); })) << log();
    const std::pair<int, int> arrow = *shownArrow(observer(1));
    moveBy(0, 30, 20);
    EXPECT_TRUE(waitFor([&] {
        return shownArrow(observer(1)) == std::make_pair(arrow.first + 30, arrow.second + 20);
    })) << log();
    EXPECT_EQ(pointer(1).x, before.x);
    EXPECT_EQ(pointer(1).y, before.y);

    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish();
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_FALSE(shownArrow(observer(1)).has_value());
    expectNothingLeft(0);
    expectNothingLeft(1);
}

TEST_F(EndToEnd, ASecondInstanceIsRefusedAndTheFirstKeepsWorking) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    const size_t second = start(linked());
    const testsupport::ChildOutput refused = finish(second);
    EXPECT_EQ(refused.status, 1);
    // The master is named as its server record names it.
    EXPECT_NE(refused.err.find("EXITED: Display "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(name(0) + " is currently in use by another varnobeam ("),
              std::string::npos)
        << refused.err;
    // The first one still holds the master and still crosses.
    EXPECT_TRUE(claimed(0));
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    EXPECT_EQ(finish().status, 1);
    expectNothingLeft(0);
    expectNothingLeft(1);
}

// With the window in use, a start shows the window before it waits for a server that never
// answers: another client sees the window while the server still holds the connection. Once the
// server's time-out ends the wait, the window shows the error and the program runs on.
TEST_F(EndToEnd, WithTheWindowTheStartShowsItBeforeItWaitsForAServer) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    xharness::FakeXServer silent(
        xharness::FakeXOptions().withHang(xharness::FakeHang::NeverAnswerSetup));
    ASSERT_TRUE(silent.ok()) << silent.error();
    start({"gui", "on", "server", silent.displayName(), "connectTimeout", "3", "screen", "0",
           "eastOf", name(0) + ".0"},
          true);
    ASSERT_TRUE(silent.waitForConnections(1, installedprogram::kStartSeconds * 1000)) << log();
    EXPECT_TRUE(installedprogram::windowViewable(observer(0), installedprogram::kWindowTitle))
        << "the window came after the wait began";
    EXPECT_FALSE(silent.waitForOpenAtMost(0, 0)) << "the wait is over already";
    EXPECT_TRUE(waitFor([&] { return installedprogram::windowViewable(observer(0), "Error"); }))
        << log();
    EXPECT_TRUE(installedprogram::windowViewable(observer(0), installedprogram::kWindowTitle));
    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish();
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Stopped by signal 15 ("), std::string::npos) << ended.err;
    expectNothingLeft(0);
}

// A configuration file given alone on the command line is the window's file: another client sees
// the window titled with the file's name.
TEST_F(EndToEnd, TheFileGivenAtTheStartNamesTheWindow) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    const std::string file = testsupport::tempDir + "/given.cfg";
    std::ofstream(file) << "gui on\n";
    start({file}, true);
    const std::string title = std::string("given.cfg - ") + installedprogram::kWindowTitle;
    EXPECT_TRUE(waitFor([&] { return installedprogram::windowViewable(observer(0), title); }))
        << log();
    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    EXPECT_EQ(finish().status, 1);
    expectNothingLeft(0);
}

// With the window in use, the start's wait for a server that never answers (with a time-out far
// beyond the test's bounds) is given up: with Escape in the window the start goes on at once
// without an error dialog, which would keep the window manager's close of the window from ending
// the program; a close during the wait ends the program at once. Either way with status 0.
TEST_F(EndToEnd, TheStartsWaitForAServerEndsWithEscapeOrTheWindowManagersClose) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    Display* o = observer(0);
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape, then the close" : "the close");
        xharness::FakeXServer silent(
            xharness::FakeXOptions().withHang(xharness::FakeHang::NeverAnswerSetup));
        ASSERT_TRUE(silent.ok()) << silent.error();
        const size_t started = start({"gui", "on", "server", silent.displayName(), "connectTimeout",
                                      "120", "screen", "0", "eastOf", name(0) + ".0"},
                                     true);
        ASSERT_TRUE(silent.waitForConnections(1, installedprogram::kStartSeconds * 1000))
            << log(started);
        Window window = 0;
        ASSERT_TRUE(waitFor([&] {
            window = installedprogram::viewableWindow(o, installedprogram::kWindowTitle);
            return window != 0;
        })) << log(started);
        if (escape) {
            XSetInputFocus(o, window, RevertToParent, CurrentTime);
            const KeyCode key = XKeysymToKeycode(o, XK_Escape);
            XTestFakeKeyEvent(o, key, True, 0);
            XTestFakeKeyEvent(o, key, False, 0);
            XSync(o, False);
            EXPECT_TRUE(silent.waitForOpenAtMost(0, installedprogram::kStartSeconds * 1000))
                << "the wait went on";
            EXPECT_TRUE(installedprogram::windowViewable(o, installedprogram::kWindowTitle));
        }
        installedprogram::closeFromTheWindowManager(o, window);
        const testsupport::ChildOutput ended = finish(started);
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_FALSE(installedprogram::windowViewable(o, "Error"));
        EXPECT_EQ(ended.err.find("EXITED"), std::string::npos) << ended.err;
    }
    expectNothingLeft(0);
}

// A second instance started for the window (gui on) is refused with the text in a dialog of its
// own, as well as on standard error, and ends once the user closes it.
TEST_F(EndToEnd, ARefusedStartForTheWindowShowsWhyInADialog) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    const size_t second = start({"gui", "on"}, true);
    Window dialog = 0;
    ASSERT_TRUE(waitFor([&] {
        dialog = installedprogram::viewableWindow(observer(0), "Error");
        return dialog != 0;
    })) << log(second);
    installedprogram::closeFromTheWindowManager(observer(0), dialog);
    const testsupport::ChildOutput refused = finish(second);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("EXITED: Display "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(name(0) + " is currently in use by another varnobeam ("),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(claimed(0)) << "the first instance keeps the master";
    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    EXPECT_EQ(finish().status, 1);
    expectNothingLeft(0);
    expectNothingLeft(1);
}

class Signals : public EndToEnd, public ::testing::WithParamInterface<int> {};

// With control, a held key and a held button on the second server.
TEST_P(Signals, EndTheProgramWithNothingLeftPressed) {
    const int sig = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    const KeyCode shift = XKeysymToKeycode(observer(1), XK_Shift_L);
    key(0, XK_Shift_L, true);
    button(0, 1, true);
    ASSERT_TRUE(waitFor([&] {
        return observers_[1]->isKeyDown(shift) && observers_[1]->buttonsDown() != 0;
    })) << log();

    ASSERT_EQ(kill(instances_[0].pid, sig), 0);
    const testsupport::ChildOutput ended = finish();
    button(0, 1, false);
    key(0, XK_Shift_L, false);
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Stopped by signal " + std::to_string(sig) + " ("),
              std::string::npos)
        << ended.err;
    expectNothingLeft(0);
    expectNothingLeft(1);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Signals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

TEST_F(EndToEnd, AKilledControlledServerEndsTheProgramAndFreesTheMaster) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    start(linked());
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    button(0, 2, true);
    const std::string killed = name(1);
    observers_[1].reset();
    servers_[1].reset();
    const testsupport::ChildOutput ended = finish();
    button(0, 2, false);
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Broken connection to display " + killed + " ("),
              std::string::npos)
        << ended.err;
    expectNothingLeft(0);
}

// Pressed while control is on the second server: its modifier has been relayed there first.
TEST_F(EndToEnd, TheExitHotkeyEndsTheProgramWithNothingLeftPressed) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    // The hotkey statement before the server block: in a screen block it would be a screen's.
    std::vector<std::string> words = linked();
    words.insert(words.begin() + 2, {"hotkey", "exit", "control", "F12"});
    start(words);
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_NO_FATAL_FAILURE(crossToSecond());
    const KeyCode control = XKeysymToKeycode(observer(1), XK_Control_L);
    key(0, XK_Control_L, true);
    ASSERT_TRUE(waitFor([&] { return observers_[1]->isKeyDown(control); })) << log();
    key(0, XK_F12, true);
    const testsupport::ChildOutput ended = finish();
    key(0, XK_F12, false);
    key(0, XK_Control_L, false);
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Stopped by hotkey ("), std::string::npos) << ended.err;
    expectNothingLeft(0);
    expectNothingLeft(1);
}

// Configurations that cannot be read end with "TEXT in SOURCE, line N", those that cannot be
// applied with the apply's text; status 1 either way.
TEST_F(EndToEnd, ConfigurationErrorsEndWithTheirTextAndStatusOne) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    const std::string dir = testsupport::tempDir;
    auto write = [&](const std::string& file, const std::string& text) {
        std::ofstream(dir + "/" + file) << text;
        return dir + "/" + file;
    };
    const std::string outer =
        write("outer.cfg", "gui off\n# a comment\nsource " + dir + "/inner.cfg\n");
    write("inner.cfg", "server " + name(1) + "\n\tscreen 0\n\t\teastOf " + name(0) +
                           ".0\n\tmotionSync perhaps\n");
    const std::string third = write("third.cfg", "gui off\n\ntelepointer\n\theight 7\n\n");
    const std::string quote =
        write("quote.cfg", "gui off\nlog \"" + dir + "/x.log\nserver " + name(1) +
                               "\n\tscreen 0 eastOf " + name(0) + ".0\n");
    const std::string screens =
        write("screens.cfg", "gui off\nserver " + name(1) + "\n\tscreen 0\n\t\teastOf " + name(0) +
                                 ".0\n\tscreen 1\n");
    const std::string hotkey =
        write("hotkey.cfg", "gui off\nserver " + name(1) + "\n\tscreen 0 eastOf " + name(0) +
                                ".0\nhotkey gui control F5\n");
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::string fatal;
    } cases[] = {
        {"a file sourced from a file",
         {outer},
         "Invalid value 'perhaps' for statement motionSync in " + dir + "/inner.cfg, line 4"},
        {"a value out of range, at its line",
         {third},
         "Default Telepointer height falls short of minimum value of 8 in " + third + ", line 4"},
        {"server where the words end",
         {"gui", "off", "server"},
         "Invalid value '' for statement server in command-line parameter, line 1"},
        {"a quote that never closes, at the line where it opened",
         {quote},
         "Missing closing quote in " + quote + ", line 2"},
        {"a top-level hotkey inside a screen block",
         {hotkey},
         "'hotkey gui' belongs before the first server block in " + hotkey + ", line 4"},
        {"more screens than the server has, at the statement that named the last",
         {screens},
         "Configured 2 screens for X Window server '" + name(1) +
             "' but only 1 screens are available in " + screens + ", line 5"},
        {"a word that names no file",
         {"gui", "off", "no-such.cfg"},
         "Syntax error or no configuration file 'no-such.cfg' in command-line parameter, line 1"},
        {"a telepointer colour no server knows",
         linked({"server", name(1), "control", "telepointer", "mode", "onEnter", "screen", "0",
                 "telepointer", "foregroundColor", "no-such-colour"}),
         "': Can't parse foreground color 'no-such-colour' in command-line parameter, line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t instance = start(c.words);
        const testsupport::ChildOutput ended = finish(instance);
        EXPECT_EQ(ended.status, 1) << ended.err;
        EXPECT_NE(ended.err.find(c.fatal + " ("), std::string::npos) << ended.err;
        EXPECT_NE(ended.err.find("EXITED: "), std::string::npos) << ended.err;
        expectNothingLeft(0);
        expectNothingLeft(1);
    }
}

// A screen named by its number alone is a screen of the server whose block names it, whatever
// the installed look-up program's map holds: on a master of two screens, eastOf 1 puts screen 1
// beyond screen 0's west edge, and the pointer crosses there.
TEST_F(EndToEnd, AScreenNumberNamesAScreenOfTheSameServer) {
    ASSERT_NO_FATAL_FAILURE(
        startServers({xharness::XvfbOptions().withScreen(640, 480).withScreen(640, 480)}));
    start({"gui", "off", "server", name(0), "screen", "0", "eastOf", "1"});
    ASSERT_NO_FATAL_FAILURE(waitRunning());
    ASSERT_EQ(pointer(0).screen, 0);
    moveTo(0, 0, 200);
    EXPECT_TRUE(waitFor([&] { return pointer(0).screen == 1; })) << log();
    ASSERT_EQ(kill(instances_[0].pid, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish();
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_NE(ended.err.find("EXITED: Stopped by signal 15 ("), std::string::npos) << ended.err;
    expectNothingLeft(0);
}

// The words a short name must not be: a screen the server lacks fails the apply at the statement
// that named it, a misspelt word after a link statement is named by the reader.
TEST_F(EndToEnd, ShortNamesTheServerLacksOrMisspeltFailWithTheWord) {
    ASSERT_NO_FATAL_FAILURE(
        startServers({xharness::XvfbOptions().withScreen(640, 480).withScreen(640, 480)}));
    const std::string file = testsupport::tempDir + "/typo.cfg";
    std::ofstream(file) << "gui off\nserver " << name(0)
                        << "\n\tscreen 0\n\t\teastOf 1\n\tcrosDelay 500\n";
    struct Case {
        std::vector<std::string> words;
        std::string fatal;
    } cases[] = {
        {{"gui", "off", "server", name(0), "screen", "0", "eastOf", "1", "2"},
         "Configured 3 screens for X Window server '" + name(0) +
             "' but only 2 screens are available in command-line parameter, line 1"},
        {{"gui", "off", "server", name(0), "screen", "0", "eastOf", "1", "crosDelay", "500"},
         "Invalid screen name 'crosDelay' in command-line parameter, line 1"},
        {{file}, "Invalid screen name 'crosDelay' in " + file + ", line 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        const size_t instance = start(c.words);
        const testsupport::ChildOutput ended = finish(instance);
        EXPECT_EQ(ended.status, 1) << ended.err;
        EXPECT_NE(ended.err.find("EXITED: " + c.fatal + " ("), std::string::npos) << ended.err;
        expectNothingLeft(0);
    }
    unlink(file.c_str());
}

// A configuration's set serves its own words but chooses neither the look-up program nor what it
// loads: the loader's and the installation's variables are refused with the reader's error, and
// the installed look-up program maps the names of a file that sets a variable of its own.
TEST_F(EndToEnd, SetServesTheWordsButNeverTheLookUpProgram) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    const std::string dir = testsupport::tempDir;
    const std::string probe = dir + "/probe.so";
    const std::string mark = probe + ".mark";
    const std::string fakeRan = dir + "/fake-ran";
    std::filesystem::copy_file(PROBE_PRELOAD_LIBRARY, probe,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string fake = dir + "/fake";
    std::filesystem::create_directories(fake + "/bin");
    std::ofstream(fake + "/bin/displayLookup")
        << "#!/bin/sh\ntouch '" << fakeRan << "'\necho " << name(1) << "\n";
    ASSERT_EQ(chmod((fake + "/bin/displayLookup").c_str(), 0755), 0);
    std::ofstream(installedprogram::prefix + "/etc/displays.map")
        << "second " << name(1) << "\nmaster " << name(0) << ".0\n";

    auto wordsSetting = [](const std::string& variable, const std::string& value) {
        return std::vector<std::string>{"gui",     "off",    "set",     variable, value,
                                        "server",  "second", "control", "input",  "mode",
                                        "onEnter", "screen", "0",       "eastOf", "master"};
    };
    struct Case {
        const char* variable;
        std::string value;
    } cases[] = {{"LD_PRELOAD", probe}, {"VARNOBEAM_HOME", fake}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const size_t instance = start(wordsSetting(c.variable, c.value));
        const testsupport::ChildOutput ended = finish(instance);
        EXPECT_EQ(ended.status, 1) << ended.err;
        EXPECT_NE(ended.err.find(std::string("Variable '") + c.variable +
                                 "' can't be set in command-line parameter, line 1 ("),
                  std::string::npos)
            << ended.err;
        EXPECT_FALSE(std::filesystem::exists(mark));
        EXPECT_FALSE(std::filesystem::exists(fakeRan));
        expectNothingLeft(0);
        expectNothingLeft(1);
    }

    // The second server's number from a variable the file sets, the master's screen from the
    // installed look-up program: control crosses there.
    const std::string file = dir + "/set.cfg";
    std::ofstream(file) << "gui off\nset VB_E2E_SECOND " << servers_[1]->displayNumber()
                        << "\nserver :$VB_E2E_SECOND\n\tcontrol input mode onEnter\n"
                           "\tscreen 0 eastOf master\n";
    start({file});
    ASSERT_NO_FATAL_FAILURE(waitRunning(instances_.size() - 1));
    ASSERT_NO_FATAL_FAILURE(crossToSecond(instances_.size() - 1));
    ASSERT_EQ(kill(instances_.back().pid, SIGTERM), 0);
    const testsupport::ChildOutput ended = finish(instances_.size() - 1);
    EXPECT_EQ(ended.status, 1) << ended.err;
    EXPECT_FALSE(std::filesystem::exists(fakeRan));
    expectNothingLeft(0);
    expectNothingLeft(1);
}

// A display name that no display can have ends the start at once with the check's text, not
// after a connect time-out (a long one for the server, so that a wait could not pass for a start).
TEST_F(EndToEnd, ImpossibleDisplayNamesEndTheStartAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    struct Case {
        std::vector<std::string> words;
        std::string fatal;
    } cases[] = {
        {{"gui", "off", "server", ":99999999999999999999", "connectTimeout", "60"},
         "Invalid display number in display name in command-line parameter, line 1"},
        {{"-display", ":abc", "gui", "off"},
         "Master display name: Invalid display number in display name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[2]);
        const auto began = std::chrono::steady_clock::now();
        const size_t instance = start(c.words);
        const testsupport::ChildOutput ended = finish(instance);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(ended.status, 1) << ended.err;
        EXPECT_NE(ended.err.find("EXITED: " + c.fatal + " ("), std::string::npos) << ended.err;
        // Well within the 20 seconds a connection to the master may take.
        EXPECT_LT(took, std::chrono::seconds(15));
        expectNothingLeft(0);
    }
}

} // namespace
