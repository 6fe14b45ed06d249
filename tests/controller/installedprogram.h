// The installed program, started through its wrapper as a user starts it, against Xvfb servers
// with an observer each: the installation made once per test program, instances started with
// their words and finished with their status and log, XTEST input from the observers, and the
// check that nothing of the program's is left on a server.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

namespace installedprogram {

// Generous bounds for a loaded machine.
constexpr int kStartSeconds = 30;
constexpr int kExitSeconds = 30;

inline std::string prefix; // the installation
inline bool installed = false;
inline std::string installLog;

// Installs this build once per test program, after the test environment has made its directory.
class InstallEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        prefix = testsupport::tempDir + "/prefix";
        installed = testsupport::installBuild(prefix, &installLog);
    }
};

// Polls until check holds or the bound passes.
inline bool waitFor(const std::function<bool()>& check, int seconds = kStartSeconds) {
    for (int i = 0; i < seconds * 50; i++) {
        if (check())
            return true;
        usleep(20000);
    }
    return check();
}

// A viewable override-redirect window of the screen that is neither full-screen nor a 1x1
// helper: the telepointer's arrow. Its position, or none.
inline std::optional<std::pair<int, int>> shownArrow(Display* display) {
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

// The program's window title.
inline const char* const kWindowTitle = "Brannoxite varnobeam";

// The viewable child of the root window titled title, as another client sees it; 0 when none.
inline Window viewableWindow(Display* display, const std::string& title) {
    XSync(display, False);
    xharness::IgnoredXErrors ignored(display);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    Window viewable = 0;
    for (unsigned i = 0; i < count && viewable == 0; i++) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr && title == name) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                viewable = children[i];
        }
        XFree(name);
    }
    XFree(children);
    return viewable;
}
inline bool windowViewable(Display* display, const std::string& title) {
    return viewableWindow(display, title) != 0;
}

// The window manager's close of window, as another client sends it.
inline void closeFromTheWindowManager(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

class InstalledProgramTest : public observedservers::ObservedServersTest {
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
    // a user's environment; its standard output and error go to files of its own. A program that
    // starts the toolkit ends with what the toolkit never gives back: the sanitizer build's leak
    // check at exit is off for it.
    size_t start(const std::vector<std::string>& words, bool withToolkit = false) {
        Instance instance;
        const std::string base =
            testsupport::tempDir + "/program" + std::to_string(instances_.size());
        instance.out = base + ".out";
        instance.err = base + ".err";
        std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + testsupport::tempDir + "/home",
                                     "DISPLAY=" + name(0)};
        for (const char* passed : {"XAUTHORITY", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = getenv(passed))
                env.push_back(std::string(passed) + "=" + value +
                              (withToolkit && std::string(passed) == "ASAN_OPTIONS"
                                   ? ":detect_leaks=0"
                                   : ""));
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
        // What the program sent before it ended may still wait at the server behind the
        // observer's questions: the state is given a moment to settle.
        waitFor(
            [&] {
                return !claimed(i, "_VARNOBEAM_IN") && !claimed(i, "_VARNOBEAM_TP") &&
                       !claimed(i, "_VARNOBEAM_LOCK") && observers_.at(i)->keysDown().empty() &&
                       observers_.at(i)->buttonsDown() == 0;
            },
            5);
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

} // namespace installedprogram
