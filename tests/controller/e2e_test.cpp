// The installed program, started through its wrapper as a user starts it, against Xvfb servers:
// start-up, the pointer crossing to a linked server and back, keys typed there, the telepointer
// mode, a second instance refused, the stop by a signal, by a killed server and by the Exit
// hotkey, and configurations that cannot be read or applied. Every path ends with nothing of
// ours pressed, grabbed or claimed on a server still standing, as other clients see it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "support/child.h"
#include "support/installbuild.h"
#include "support/xtestsupport.h"

#include "observedservers.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Generous bounds for a loaded machine.
constexpr int kStartSeconds = 30;
constexpr int kExitSeconds = 30;

std::string prefix; // the installation
bool installed = false;
std::string installLog;

// Installs this build once per test program, after the test environment has made its directory.
class InstallEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        prefix = testsupport::tempDir + "/prefix";
        installed = testsupport::installBuild(prefix, &installLog);
    }
};

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_e2e"));
const auto* const installEnvironment = ::testing::AddGlobalTestEnvironment(new InstallEnvironment);

// Polls until check holds or the bound passes.
bool waitFor(const std::function<bool()>& check, int seconds = kStartSeconds) {
    for (int i = 0; i < seconds * 50; i++) {
        if (check())
            return true;
        usleep(20000);
    }
    return check();
}

// A viewable override-redirect window of the screen that is neither full-screen nor a 1x1
// helper: the telepointer's arrow. Its position, or none.
std::optional<std::pair<int, int>> shownArrow(Display* display) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    std::optional<std::pair<int, int>> found;
    for (unsigned i = 0; i < count; i++) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display, children[i], &a))
            continue;
        if (a.map_state == IsViewable && a.override_redirect && a.width > 1 &&
            a.width < DisplayWidth(display, 0))
            found = std::make_pair(a.x, a.y);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

class EndToEnd : public observedservers::ObservedServersTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installed) << installLog;
        mkdir((testsupport::tempDir + "/home").c_str(), 0700);
    }
    void TearDown() override {
        for (Instance& instance : instances_) {
            if (instance.pid > 0) {
                kill(instance.pid, SIGKILL);
                waitpid(instance.pid, nullptr, 0);
            }
            unlink(instance.out.c_str());
            unlink(instance.err.c_str());
        }
        // Input the test left pressed is no fault of the program's.
        for (size_t i = 0; i < held_.size(); i++)
            key(held_[i].first, held_[i].second, false);
    }

    struct Instance {
        pid_t pid = -1;
        std::string out, err;
    };

    // Starts the installed program through its wrapper on the first server, with the words, in
    // a user's environment; its standard output and error go to files of its own.
    size_t start(const std::vector<std::string>& words) {
        Instance instance;
        const std::string base =
            testsupport::tempDir + "/program" + std::to_string(instances_.size());
        instance.out = base + ".out";
        instance.err = base + ".err";
        std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + testsupport::tempDir + "/home",
                                     "DISPLAY=" + name(0)};
        for (const char* passed : {"XAUTHORITY", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = getenv(passed))
                env.push_back(std::string(passed) + "=" + value);
        const std::string program = prefix + "/bin/varnobeam";
        instance.pid = fork();
        if (instance.pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open(instance.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(instance.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& word : words)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (const std::string& e : env)
                envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        EXPECT_GT(instance.pid, 0);
        instances_.push_back(instance);
        return instances_.size() - 1;
    }
    testsupport::ChildOutput finish(size_t i = 0) {
        Instance& instance = instances_.at(i);
        testsupport::ChildOutput ended = testsupport::finishChild(
            instance.pid, kExitSeconds, "the program", instance.out, instance.err);
        instance.pid = -1;
        return ended;
    }
    std::string log(size_t i = 0) const { return testsupport::readFile(instances_.at(i).err); }

    // The second server east of the first, input on entering, plus more words.
    std::vector<std::string> linked(std::vector<std::string> more = {}) const {
        std::vector<std::string> words{"gui",     "off",   "server", name(1),
                                       "control", "input", "mode",   "onEnter",
                                       "screen",  "0",     "eastOf", name(0) + ".0"};
        words.insert(words.end(), more.begin(), more.end());
        return words;
    }

    // The program runs: it holds the master's input claim.
    void waitRunning(size_t instance = 0) {
        ASSERT_TRUE(waitFor([&] { return claimed(0); })) << log(instance);
    }

    // XTEST input on server i from its observer.
    void moveTo(size_t i, int x, int y) {
        XTestFakeMotionEvent(observer(i), 0, x, y, 0);
        XSync(observer(i), False);
    }
    void moveBy(size_t i, int dx, int dy) {
        XTestFakeRelativeMotionEvent(observer(i), dx, dy, 0);
        XSync(observer(i), False);
    }
    void key(size_t i, KeySym keysym, bool press) {
        const KeyCode code = XKeysymToKeycode(observer(i), keysym);
        ASSERT_NE(code, 0);
        XTestFakeKeyEvent(observer(i), code, press ? True : False, 0);
        XSync(observer(i), False);
        if (press)
            held_.push_back({i, keysym});
        else
            std::erase(held_, std::make_pair(i, keysym));
    }
    void button(size_t i, unsigned number, bool press) {
        XTestFakeButtonEvent(observer(i), number, press ? True : False, 0);
        XSync(observer(i), False);
    }
    xharness::PointerState pointer(size_t i) const { return observers_.at(i)->pointer().value(); }
    int width(size_t i) const { return DisplayWidth(observer(i), 0); }

    // Control crosses from the master's east edge to the second server. The pointer is put on
    // the edge once: a motion sent after the crossing would count as a move on the other side.
    void crossToSecond(size_t instance = 0, const char* claim = "_VARNOBEAM_IN") {
        moveTo(0, width(0) - 1, 300);
        ASSERT_TRUE(waitFor([&] { return claimed(1, claim); })) << log(instance);
        ASSERT_TRUE(waitFor([&] { return switchDone(0, 1); })) << log(instance);
    }

    // Nothing of the program's is left on server i: no claim or lock, no key or button down,
    // the keyboard and pointer free for another client to grab.
    void expectNothingLeft(size_t i) {
        SCOPED_TRACE(name(i));
        EXPECT_FALSE(claimed(i, "_VARNOBEAM_IN"));
        EXPECT_FALSE(claimed(i, "_VARNOBEAM_TP"));
        EXPECT_FALSE(claimed(i, "_VARNOBEAM_LOCK"));
        EXPECT_EQ(observers_.at(i)->keysDown(), std::vector<unsigned>{});
        EXPECT_EQ(observers_.at(i)->buttonsDown(), 0u);
        Display* o = observer(i);
        EXPECT_EQ(XGrabKeyboard(o, DefaultRootWindow(o), False, GrabModeAsync, GrabModeAsync,
                                CurrentTime),
                  GrabSuccess);
        XUngrabKeyboard(o, CurrentTime);
        EXPECT_EQ(XGrabPointer(o, DefaultRootWindow(o), False, ButtonPressMask, GrabModeAsync,
                               GrabModeAsync, None, None, CurrentTime),
                  GrabSuccess);
        XUngrabPointer(o, CurrentTime);
        XSync(o, False);
    }

    std::vector<Instance> instances_;
    std::vector<std::pair<size_t, KeySym>> held_; // pressed by the test, let go at the end
};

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
    const std::string third = write("third.cfg", "gui off\n\ntelepointer\n\theight 7\n");
    struct Case {
        const char* what;
        std::vector<std::string> words;
        std::string fatal;
    } cases[] = {
        {"a file sourced from a file",
         {outer},
         "Invalid value 'perhaps' for statement motionSync in " + dir + "/inner.cfg, line 4"},
        {"a value out of range at the end of a file",
         {third},
         "Default Telepointer height falls short of minimum value of 8 in " + third + ", line 5"},
        {"a word that names no file",
         {"gui", "off", "no-such.cfg"},
         "Syntax error or no configuration file 'no-such.cfg' in command-line parameter, line 1"},
        {"a telepointer colour no server knows",
         linked({"server", name(1), "control", "telepointer", "mode", "onEnter", "screen", "0",
                 "telepointer", "foregroundColor", "no-such-colour"}),
         "': Can't parse foreground color 'no-such-colour'"},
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

} // namespace
