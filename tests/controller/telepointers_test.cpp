// The telepointers of a configuration on real Xvfb servers, seen from another client: the poll
// and the away flag of every master screen, a telepointer window for every screen of a server
// whose telepointer mode is not never, the undoing of the screens before a failing one, and the
// teardown; the copy of the configuration's telepointer defaults.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "servertest.h"

#include "controller/crossing.h"
#include "controller/screenruntime.h"
#include "controller/telepointers.h"
#include "framework/events.h"
#include "tillerlib/telepointer.h"

using xharness::XvfbOptions;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_telepointers"));

// The poll sources on the main loop, by the screen each one polls.
std::vector<const void*> polledScreens() {
    std::vector<const void*> screens;
    for (const EventSource* source = guiSourceListHead(); source != nullptr; source = source->next)
        if (source->kind == EVENT_SOURCE_TIMEOUT && source->timeoutCallback == crossingOnPollTimer)
            screens.push_back(source->timeoutData);
    return screens;
}

size_t rootChildCount(Display* observer) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    XQueryTree(observer, DefaultRootWindow(observer), &root, &parent, &children, &count);
    if (children != nullptr)
        XFree(children);
    return count;
}

// The master (two screens, telepointer mode never, as the master's set-up makes it) and further
// servers, connected, with screen runtimes.
class Telepointers : public servertest::ServersTest {
  protected:
    void start(int others) {
        std::vector<XvfbOptions> options = {
            XvfbOptions().withScreen(800, 600).withScreen(640, 480)};
        for (int i = 0; i < others; i++)
            options.push_back(XvfbOptions());
        ASSERT_NO_FATAL_FAILURE(startServers(options));
        master()->telepointerMode = TELEPOINTER_MODE_NEVER;
        ASSERT_EQ(connect(), nullptr);
        ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);
        runtimes_ = true;
        for (size_t i = 0; i < servers_.size(); i++)
            XSync(display(i), False);
    }
    void TearDown() override {
        if (runtimes_) {
            screensDestroyTelepointers(config_.c.screens);
            screensFreeRuntime(config_.c.screens);
        }
        ServersTest::TearDown();
    }
    // Screen number of server index.
    ScreenConfig* screen(size_t index, int number) {
        for (ScreenConfig* s = config_.c.screens; s != nullptr; s = s->next)
            if (s->server == servers_.at(index) && s->number == number)
                return s;
        return nullptr;
    }
    const char* create() {
        const char* error = screensCreateTelepointers(config_.c.screens, screen(0, 0));
        for (size_t i = 0; i < servers_.size(); i++)
            XSync(display(i), False);
        return error;
    }

    void expectFailureUndone(size_t index);

    bool runtimes_ = false;
};

TEST_F(Telepointers, MasterScreensArePolledAndOtherServersGetTheirWindows) {
    ASSERT_NO_FATAL_FAILURE(start(2));
    servers_[2]->telepointerMode = TELEPOINTER_MODE_NEVER;
    std::vector<size_t> before;
    for (size_t i = 0; i < 3; i++)
        before.push_back(rootChildCount(observer(i)));
    ASSERT_TRUE(polledScreens().empty());

    ASSERT_EQ(create(), nullptr);
    ScreenConfig* first = screen(0, 0);
    ScreenConfig* second = screen(0, 1);
    ScreenConfig* remote = screen(1, 0);
    ScreenConfig* quiet = screen(2, 0);
    ASSERT_TRUE(first && second && remote && quiet);

    // Both master screens polled and away, so no poll runs yet; neither has a telepointer.
    EXPECT_TRUE(polledScreens().empty());
    for (ScreenConfig* s : {first, second}) {
        EXPECT_EQ(s->runtime->polled, 1);
        EXPECT_EQ(s->runtime->away, 1);
        EXPECT_FALSE(telepointerExists(&s->runtime->telepointer));
    }
    EXPECT_EQ(rootChildCount(observer(0)), before[0]);
    // The poll follows control: it runs on the screen control is on, and only there.
    screenSetAway(first, 0);
    EXPECT_EQ(polledScreens(), (std::vector<const void*>{first}));
    screenSetAway(first, 1);
    screenSetAway(second, 0);
    EXPECT_EQ(polledScreens(), (std::vector<const void*>{second}));
    EXPECT_EQ(remote->runtime->polled, 0);
    screenSetAway(remote, 0);
    EXPECT_EQ(polledScreens(), (std::vector<const void*>{second}))
        << "a remote screen is not polled";

    // The remote screen's window: hidden, override-redirect, the arrow with a label.
    ASSERT_TRUE(telepointerExists(&remote->runtime->telepointer));
    EXPECT_EQ(remote->runtime->pollTimer, nullptr);
    EXPECT_EQ(remote->runtime->away, 0);
    EXPECT_EQ(rootChildCount(observer(1)), before[1] + 1);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(observer(1), telepointerWindow(&remote->runtime->telepointer),
                                     &attributes));
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    EXPECT_TRUE(attributes.override_redirect);
    // The default label user@server stands below and right of the 14 x 24 arrow.
    EXPECT_GT(attributes.width, 14);
    EXPECT_GT(attributes.height, 24);

    // A server whose telepointer mode is never gets nothing.
    EXPECT_FALSE(telepointerExists(&quiet->runtime->telepointer));
    EXPECT_EQ(rootChildCount(observer(2)), before[2]);

    screensDestroyTelepointers(config_.c.screens);
    XSync(display(1), False);
    EXPECT_TRUE(polledScreens().empty());
    EXPECT_EQ(first->runtime->pollTimer, nullptr);
    EXPECT_EQ(second->runtime->pollTimer, nullptr);
    EXPECT_FALSE(telepointerExists(&remote->runtime->telepointer));
    EXPECT_EQ(rootChildCount(observer(1)), before[1]);
}

// A bad colour on screen 0 of server index (its telepointer mode set to onEnter) ends the call
// with the screen's name, and nothing stays: no poll, not even the failing master screen's, and
// no window on any server.
void Telepointers::expectFailureUndone(size_t index) {
    std::vector<size_t> before;
    for (size_t i = 0; i < 3; i++)
        before.push_back(rootChildCount(observer(i)));
    ScreenConfig* failing = screen(index, 0);
    ASSERT_NE(failing, nullptr);
    failing->server->telepointerMode = TELEPOINTER_MODE_ON_ENTER;
    strcpy(failing->foregroundColor, "not a colour");

    const char* error = create();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), std::string("Can't create telepointer for screen '") +
                                      failing->canonicalName +
                                      "': Can't parse foreground color 'not a colour'");
    EXPECT_TRUE(polledScreens().empty());
    for (ScreenConfig* s = config_.c.screens; s != nullptr; s = s->next) {
        EXPECT_EQ(s->runtime->pollTimer, nullptr) << s->canonicalName;
        EXPECT_FALSE(telepointerExists(&s->runtime->telepointer)) << s->canonicalName;
    }
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(rootChildCount(observer(i)), before[i]) << "server " << i;
}

TEST_F(Telepointers, AFailingMasterScreenEndsTheCallAndUndoesTheScreensBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(start(2));
    expectFailureUndone(0);
}

TEST_F(Telepointers, AFailingLastScreenEndsTheCallAndUndoesTheScreensBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(start(2));
    expectFailureUndone(2);
}

TEST(TelepointerDefaults, CopyTakesColoursHeightAndLabelTextButNotTheMode) {
    testconfig::Config config;
    ServerConfig* server = config.server(":5");
    ASSERT_NE(server, nullptr);
    ScreenConfig* screen = config.screen(server, 0);
    ASSERT_NE(screen, nullptr);
    strcpy(config.c.foregroundColor, "#111122223333");
    strcpy(config.c.backgroundColor, "red");
    config.c.height = 40;
    free(config.c.labelText);
    config.c.labelText = strdup("from the top");
    config.c.labelMode = LABEL_TEXT;
    screen->labelMode = LABEL_USER;

    screenCopyTelepointerDefaults(&config.c, screen);
    EXPECT_STREQ(screen->foregroundColor, "#111122223333");
    EXPECT_STREQ(screen->backgroundColor, "red");
    EXPECT_EQ(screen->height, 40u);
    EXPECT_STREQ(screen->labelText, "from the top");
    EXPECT_NE(screen->labelText, config.c.labelText);
    EXPECT_EQ(screen->labelMode, LABEL_USER);
}

} // namespace
