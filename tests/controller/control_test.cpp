// Who has control, on real Xvfb servers and seen from another client: the first placement of the
// pointer on a remote or a master screen, the master keyboard grabbed while the keyboard is away,
// the input windows of the master screens, the feedback properties, and the release of control.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "servertest.h"

#include "controller/control.h"
#include "controller/screenruntime.h"

#include <X11/Xatom.h>

namespace {

// The environment is registered during static initialisation, so googletest sets it up before any
// test here runs; the pointer is kept only so that the call is made.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_control"));

// The order here is the order of the vector that feedback() returns, and the expected vectors
// below follow it: pointer master, pointer slave, keyboard master, keyboard slave.
const char* const feedbackProperties[] = {
    "_VARNOBEAM_POINTER_MASTER",
    "_VARNOBEAM_POINTER_SLAVE",
    "_VARNOBEAM_KEYBOARD_MASTER",
    "_VARNOBEAM_KEYBOARD_SLAVE",
};

class Control : public servertest::ServersTest {
  protected:
    // The master (index 0) and the other servers; runtimes for every screen, feedback on.
    void start(const std::vector<xharness::XvfbOptions>& options) {
        // Assertions inside a void helper only leave the helper, so a fatal failure in
        // startServers has to be passed on here, and every caller wraps start() in
        // ASSERT_NO_FATAL_FAILURE for the same reason.
        ASSERT_NO_FATAL_FAILURE(startServers(options));
        // connect and screensCreateRuntime give nullptr on success, so a non-null result is the
        // failure that stops the test.
        ASSERT_EQ(connect(), nullptr);
        ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);
        config_.c.masterScreen = screen(0, 0);
        config_.c.feedback = 1;
        // The master's input claim is ours, as after the initial claims.
        holdInput(0);
    }

    // The controller is made inactive first. Each telepointer is then destroyed through its
    // server's display, and only after that are the runtimes freed, because the telepointer is a
    // member of the runtime. Only the last test creates one.
    void TearDown() override {
        controllerSetInactive();
        for (ScreenConfig* each = config_.c.screens; each != nullptr; each = each->next)
            if (each->runtime != nullptr && telepointerExists(&each->runtime->telepointer))
                telepointerDestroy(serverDisplay(each->server), &each->runtime->telepointer);
        screensFreeRuntime(config_.c.screens);
        ServersTest::TearDown();
    }

    // servers_.at throws for an index past the started servers, so a wrong index fails the test
    // instead of reading past the end.
    ScreenConfig* screen(size_t server, int number) {
        return screenOfServer(servers_.at(server), number, config_.c.screens);
    }

    // This instance owns the server's input claim and drives its real pointer.
    void holdInput(size_t server) {
        // Sets the claim state directly, as if the claim had been won, without going through any
        // claiming step.
        servers_.at(server)->inputMode = INPUT_MODE_ON_ENTER;
        servers_.at(server)->run.connection->inputClaim.held = 1;
    }

    // Syncs every controller connection that has a display, so the servers have processed the
    // controller's requests before an observer looks at the result.
    void settle() {
        for (ServerConfig* server : servers_)
            if (Display* display = serverDisplay(server))
                XSync(display, False);
    }

    xharness::PointerState pointer(size_t server) {
        settle();
        // When the observer cannot read the pointer, the expectation fails and a default state is
        // returned, so the test carries on and reports its other checks.
        std::optional<xharness::PointerState> state = observers_.at(server)->pointer();
        EXPECT_TRUE(state.has_value());
        return state.value_or(xharness::PointerState{});
    }

    // The property on the root of screen 0 as the observer reads it; none when absent.
    std::optional<std::string> rootProperty(size_t server, const char* name) {
        settle();
        std::optional<xharness::PropertyValue> value =
            observers_.at(server)->property(DefaultRootWindow(observer(server)), name);
        // An absent property gives nullopt, which is how the expected vectors write "no property".
        // A present one must be an 8-bit STRING, and its bytes are kept whole, including any
        // trailing zero.
        if (!value)
            return std::nullopt;
        EXPECT_EQ(value->typeName, "STRING") << name;
        EXPECT_EQ(value->format, 8) << name;
        return std::string(value->bytes.begin(), value->bytes.end());
    }

    // The four feedback properties of a server in their order; each a name with its zero byte.
    std::vector<std::optional<std::string>> feedback(size_t server) {
        std::vector<std::optional<std::string>> values;
        for (const char* name : feedbackProperties)
            values.push_back(rootProperty(server, name));
        return values;
    }

    // The canonical name of a server as the properties carry it.
    std::optional<std::string> named(size_t server) {
        // The trailing '\0' matches the zero byte the properties carry. Wrapping the name in
        // optional lets it sit in the same vectors as absent values.
        return std::string(servers_.at(server)->canonicalName) + '\0';
    }

    // Whether another client finds the keyboard of the server grabbed.
    bool keyboardGrabbed(size_t server) {
        settle();
        Display* o = observer(server);
        // Another client's grab is probed by trying one from the observer. A successful probe grab
        // is released at once, so the probe leaves nothing behind. Only AlreadyGrabbed counts as
        // grabbed; any other failure reads as not grabbed.
        int result = XGrabKeyboard(o, DefaultRootWindow(o), False, GrabModeAsync, GrabModeAsync,
                                   CurrentTime);
        if (result == GrabSuccess)
            XUngrabKeyboard(o, CurrentTime);
        XSync(o, False);
        return result == AlreadyGrabbed;
    }

    int mapState(size_t server, Window window) {
        settle();
        XWindowAttributes attributes{};
        // -1 cannot be confused with IsUnmapped, IsUnviewable or IsViewable, which are all
        // non-negative, so a failed query never passes a map-state check.
        if (!XGetWindowAttributes(observer(server), window, &attributes))
            return -1;
        return attributes.map_state;
    }

    void setCentreHint(size_t server, short x, short y) {
        Display* o = observer(server);
        Atom hint = XInternAtom(o, "XINERAMA_CENTER_HINT", False);
        short values[2] = {x, y};
        // Writes x and y as two 16-bit INTEGER values on the root of screen 0. The sync makes the
        // property visible before the controller reads it.
        XChangeProperty(o, DefaultRootWindow(o), hint, XA_INTEGER, 16, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values), 2);
        XSync(o, False);
    }
};

using Absent = std::optional<std::string>;

TEST_F(Control, PlacingOnARemoteScreenDrivesItsPointerAndGrabsTheMasterKeyboardUntilReleased) {
    ASSERT_NO_FATAL_FAILURE(start({xharness::XvfbOptions(), xharness::XvfbOptions()}));
    ScreenConfig* remote = screen(1, 0);
    ScreenConfig* masterScreen = screen(0, 0);
    holdInput(1);
    // With the centre off, the start position 100,200 is used, and the checks below expect exactly
    // those numbers.
    remote->useOnStartupCenter = 0;
    remote->useOnStartupX = 100;
    remote->useOnStartupY = 200;
    Window inputWindow = masterScreen->runtime->inputWindow.get();

    controllerSetCurrentScreen(remote, &config_.c);
    EXPECT_EQ(config_.c.currentScreen, remote);
    EXPECT_EQ(config_.c.keyboardServer, remote->server);
    EXPECT_TRUE(keyboardGrabbed(0)) << "the master keyboard comes to us while it is away";
    EXPECT_EQ(mapState(0, inputWindow), IsViewable);
    EXPECT_EQ(XGetSelectionOwner(observer(0), XA_COPYRIGHT), inputWindow);
    EXPECT_EQ(servers_[0]->pointerFeedback, 1);
    EXPECT_EQ(servers_[1]->keyboardFeedback, 1);

    // Placement is what makes the controller active and moves the remote's real pointer, since
    // input is held on server 1.
    controllerPlacePointer(&config_.c);
    EXPECT_EQ(controllerIsActive(), 1);
    xharness::PointerState remotePointer = pointer(1);
    EXPECT_EQ(remotePointer.x, 100);
    EXPECT_EQ(remotePointer.y, 200);
    int x = -1, y = -1;
    screenStoredPosition(remote, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 200);
    EXPECT_TRUE(serverFlags(remote->server) & CONNECTION_INPUT_TAKEN);
    EXPECT_TRUE(serverFlags(remote->server) & CONNECTION_KEYBOARD_TARGET);
    // The master pointer waits in the middle of the master screen, where the anchor is.
    const int middleX = static_cast<int>(masterScreen->runtime->width / 2);
    const int middleY = static_cast<int>(masterScreen->runtime->height / 2);
    xharness::PointerState masterPointer = pointer(0);
    EXPECT_EQ(masterPointer.x, middleX);
    EXPECT_EQ(masterPointer.y, middleY);
    EXPECT_EQ(config_.c.anchorX, middleX);
    EXPECT_EQ(config_.c.anchorY, middleY);

    // Both servers carry the same four values: the master as master and the remote as slave, for
    // pointer and keyboard alike.
    std::vector<Absent> both = {named(0), named(1), named(0), named(1)};
    EXPECT_EQ(feedback(0), both);
    EXPECT_EQ(feedback(1), both);

    // A release without keep clears the current screen and the keyboard server, ungrabs, unmaps,
    // drops the selection and deletes all four properties on both servers.
    controllerReleaseControl(&config_.c, 0);
    EXPECT_EQ(controllerIsActive(), 0);
    EXPECT_EQ(config_.c.currentScreen, nullptr);
    EXPECT_EQ(config_.c.keyboardServer, nullptr);
    EXPECT_FALSE(keyboardGrabbed(0));
    EXPECT_EQ(mapState(0, inputWindow), IsUnmapped);
    EXPECT_EQ(XGetSelectionOwner(observer(0), XA_COPYRIGHT), static_cast<Window>(None));
    const std::vector<Absent> none(4);
    EXPECT_EQ(feedback(0), none);
    EXPECT_EQ(feedback(1), none);
}

TEST_F(Control, TheStartPositionOfARemoteScreenIsItsCentreUnlessOneIsGiven) {
    ASSERT_NO_FATAL_FAILURE(start({xharness::XvfbOptions(), xharness::XvfbOptions()}));
    ScreenConfig* remote = screen(1, 0);
    holdInput(1);
    // The centre comes from the hint read when the runtime was made.
    remote->runtime->centerX = 300;
    remote->runtime->centerY = 100;

    struct Case {
        int center, startX, startY;
        int x, y;
    };
    for (const Case& each :
         {Case{1, 7, 9, 300, 100}, Case{0, 640, 20, 640, 20}, Case{0, 0, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << each.center << " " << each.startX << "," << each.startY);
        remote->useOnStartupCenter = each.center;
        remote->useOnStartupX = each.startX;
        remote->useOnStartupY = each.startY;
        controllerSetCurrentScreen(remote, &config_.c);
        controllerPlacePointer(&config_.c);
        xharness::PointerState state = pointer(1);
        EXPECT_EQ(state.x, each.x);
        EXPECT_EQ(state.y, each.y);
        controllerReleaseControl(&config_.c, 0);
        EXPECT_FALSE(keyboardGrabbed(0)) << "every grab is given back";
    }
}

TEST_F(Control, TheCentreHintOfTheRemoteScreenIsItsDefaultStartPosition) {
    // start() is not used, so the hint can be written before the runtime is made and read from the
    // root property.
    ASSERT_NO_FATAL_FAILURE(startServers({xharness::XvfbOptions(), xharness::XvfbOptions()}));
    setCentreHint(1, 250, 150);
    ASSERT_EQ(connect(), nullptr);
    ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);
    config_.c.masterScreen = screen(0, 0);
    holdInput(0);
    holdInput(1);
    // The screen's start settings are left as created, so the hint 250,150 is where the pointer
    // lands.
    controllerSetCurrentScreen(screen(1, 0), &config_.c);
    controllerPlacePointer(&config_.c);
    xharness::PointerState state = pointer(1);
    EXPECT_EQ(state.x, 250);
    EXPECT_EQ(state.y, 150);
    controllerReleaseControl(&config_.c, 0);
}

TEST_F(Control, PlacingOnTheMasterLeavesItsPointerAndCoversOnlyItsOtherScreens) {
    ASSERT_NO_FATAL_FAILURE(
        start({xharness::XvfbOptions().withScreen(640, 480).withScreen(640, 480),
               xharness::XvfbOptions()}));
    ScreenConfig* m0 = screen(0, 0);
    ScreenConfig* m1 = screen(0, 1);
    // Placing on m0 must clear away, and a release with keep must set it back to 1.
    m0->runtime->away = 1; // as the telepointers' set-up leaves every master screen
    Display* o = observer(0);
    // The observer moves the master pointer to 50,60 on screen 0, so the check after placement can
    // tell "left alone" from "moved to the anchor".
    XWarpPointer(o, None, RootWindow(o, 0), 0, 0, 0, 0, 50, 60);
    XSync(o, False);

    controllerSetCurrentScreen(m0, &config_.c);
    controllerPlacePointer(&config_.c);
    EXPECT_EQ(m0->runtime->away, 0);
    xharness::PointerState state = pointer(0);
    EXPECT_EQ(state.screen, 0);
    EXPECT_EQ(state.x, 50) << "the pointer stays where it is";
    EXPECT_EQ(state.y, 60);
    EXPECT_TRUE(serverFlags(servers_[0]) & CONNECTION_INPUT_TAKEN);
    EXPECT_FALSE(serverFlags(servers_[1]) & CONNECTION_INPUT_TAKEN);
    EXPECT_FALSE(keyboardGrabbed(0)) << "the keyboard is at home";
    // Only the master's other screen is covered. The current screen m0 and the remote's screen
    // stay unmapped.
    EXPECT_EQ(mapState(0, m0->runtime->inputWindow.get()), IsUnmapped);
    EXPECT_EQ(mapState(0, m1->runtime->inputWindow.get()), IsViewable);
    EXPECT_EQ(mapState(1, screen(1, 0)->runtime->inputWindow.get()), IsUnmapped);
    std::vector<Absent> home = {named(0), named(0), named(0), named(0)};
    EXPECT_EQ(feedback(0), home);
    EXPECT_EQ(feedback(1), std::vector<Absent>(4));

    // Released with keep: the master's properties stay, its other screen is uncovered.
    controllerReleaseControl(&config_.c, 1);
    EXPECT_EQ(mapState(0, m1->runtime->inputWindow.get()), IsUnmapped);
    EXPECT_EQ(m0->runtime->away, 1);
    EXPECT_EQ(feedback(0), home);

    controllerSetCurrentScreen(m0, &config_.c);
    controllerPlacePointer(&config_.c);
    // A second placement followed by a release without keep is what removes the properties that
    // the keep release left.
    controllerReleaseControl(&config_.c, 0);
    EXPECT_EQ(feedback(0), std::vector<Absent>(4));
}

TEST_F(Control, WithoutInputTheRemoteGetsOnlyItsTelepointerAndTheMasterNamesItself) {
    ASSERT_NO_FATAL_FAILURE(start({xharness::XvfbOptions(), xharness::XvfbOptions()}));
    ScreenConfig* remote = screen(1, 0);
    // Server 1's input claim is never held here, so the controller may only move the telepointer,
    // not the real pointer.
    remote->useOnStartupCenter = 0;
    remote->useOnStartupX = 100;
    remote->useOnStartupY = 200;
    // Our telepointer claim, not the input claim.
    servers_[1]->run.connection->telepointerClaim.held = 1;
    Display* d = display(1);
    Telepointer& telepointer = remote->runtime->telepointer;
    // telepointerCreate reports success as 1. The telepointer is made on the controller's own
    // connection to server 1, and TearDown destroys it.
    ASSERT_EQ(telepointerCreate(d, 0, "test", RootWindow(d, 0), CopyFromParent, nullptr,
                                CopyFromParent, 0, 0, &telepointer),
              1);
    Display* o = observer(1);
    XWarpPointer(o, None, RootWindow(o, 0), 0, 0, 0, 0, 10, 20);
    XSync(o, False);

    controllerSetCurrentScreen(remote, &config_.c);
    controllerPlacePointer(&config_.c);
    xharness::PointerState state = pointer(1);
    EXPECT_EQ(state.x, 10) << "the remote's real pointer is not ours to move";
    EXPECT_EQ(state.y, 20);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(o, telepointerWindow(&telepointer), &attributes));
    EXPECT_EQ(attributes.map_state, IsViewable);
    // The window's origin plus the hot spot must land on the start position 100,200, so the hot
    // spot is what is placed, not the window corner.
    EXPECT_EQ(attributes.x + telepointer.hotX, 100);
    EXPECT_EQ(attributes.y + telepointer.hotY, 200);

    // The pointer feedback: only the master's, naming itself; the keyboard went to the remote.
    EXPECT_EQ(feedback(0), (std::vector<Absent>{named(0), named(0), named(0), named(1)}));
    // The remote gets no pointer properties at all, while both servers show the keyboard as master
    // to remote.
    EXPECT_EQ(feedback(1), (std::vector<Absent>{std::nullopt, std::nullopt, named(0), named(1)}));

    // Released: the telepointer hides and the feedback goes.
    controllerReleaseControl(&config_.c, 0);
    EXPECT_EQ(mapState(1, telepointerWindow(&telepointer)), IsUnmapped);
    EXPECT_EQ(feedback(0), std::vector<Absent>(4));
    EXPECT_EQ(feedback(1), std::vector<Absent>(4));
}

} // namespace
