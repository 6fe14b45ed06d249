// The installed program never keeps the user's keyboard and pointer: the GUI hotkey's window
// shown and hidden, a controlled server that stops answering, signals and the Exit hotkey while
// it does, other clients that hold the lock between instances, and a broken toolkit connection.
// Effects are read from other clients: grabs, keys and buttons, claims, exit status and text.
#include "installedprogram.h"

#include <chrono>

namespace {

using installedprogram::waitFor;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_lockout"));
const auto* const installEnvironment =
    ::testing::AddGlobalTestEnvironment(new installedprogram::InstallEnvironment);

// The window's title as other clients read it.
const char* const kWindowTitle = "Brannoxite varnobeam";

// Whether a top-level window named title is viewable on the display's default screen.
bool windowViewable(Display* display, const std::string& title) {
    XSync(display, False);
    xharness::IgnoredXErrors ignored(display);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    bool viewable = false;
    for (unsigned i = 0; i < count && !viewable; i++) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name != nullptr && title == name) {
            XWindowAttributes attributes;
            viewable = XGetWindowAttributes(display, children[i], &attributes) &&
                       attributes.map_state == IsViewable;
        }
        XFree(name);
    }
    XFree(children);
    return viewable;
}

class Lockout : public installedprogram::InstalledProgramTest {
  protected:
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
};

// The window starts hidden (gui off) or shown (gui on); a GUI hotkey is set either way.
class GuiHotkey : public Lockout, public ::testing::WithParamInterface<bool> {};

TEST_P(GuiHotkey, ShowsAndHidesTheWindowTwiceAndTheProgramLivesOn) {
    const bool shownAtStart = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    std::vector<std::string> words = linked();
    words[1] = shownAtStart ? "on" : "off";
    words.insert(words.begin() + 2, {"hotkey", "gui", "control", "F11"});
    start(words);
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

} // namespace
