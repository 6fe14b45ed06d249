// Screen runtimes on real Xvfb servers, seen from another client: one runtime for two spellings
// of a screen, the centre hint, the input windows with their map count, the master's set-up and
// check, the head of a point, the re-centred master pointer and the telepointer's moves.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "servertest.h"

#include "controller/screenruntime.h"

#include <X11/Xatom.h>

namespace {

// The returned pointer is held only so that registration runs during static initialisation, before
// any test; gtest takes ownership of the environment object.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_screenruntime"));

// Reads the host name into a zeroed 256-byte buffer. Passing one byte less than the size keeps the
// last byte zero, so the result is terminated even when the name is truncated. A failed call
// leaves the buffer zeroed and yields an empty string. The tests prepend the result to a server
// name to spell the same display as host:D.
std::string hostName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// Tests that build screen runtimes straight from the connected configuration, without the
// controller's stages, and look at the outcome through each server's observer connection.
class ScreenRuntimes : public servertest::ServersTest {
  protected:
    // Runtimes a test created are freed before the base teardown runs. Several tests free them
    // themselves first, so this second call meets screens whose runtime is already null.
    void TearDown() override {
        screensFreeRuntime(config_.c.screens);
        ServersTest::TearDown();
    }
    // The configured screen with that number on the server at that start index; at() throws on an
    // index past the started servers.
    ScreenConfig* screen(size_t server, int number) {
        return screenOfServer(servers_.at(server), number, config_.c.screens);
    }
    // Our requests reach the servers before an observer looks.
    void settle() {
        // Servers without a program connection are skipped, so this can be called before
        // connect().
        for (ServerConfig* server : servers_)
            if (Display* display = serverDisplay(server))
                XSync(display, False);
    }

    // What the observer on display sees.
    std::vector<Window> children(Display* display, Window window) {
        // Settling first makes windows the program just created visible to the observer.
        // XQueryTree lists children bottom to top, which is why the last element is the topmost
        // window.
        settle();
        Window root = 0, parent = 0, *list = nullptr;
        unsigned count = 0;
        XQueryTree(display, window, &root, &parent, &list, &count);
        std::vector<Window> result(list, list + count);
        XFree(list);
        return result;
    }

    // The counter is reset and a counting handler is installed for the query only. XSync forces
    // the round trip, so a BadWindow error is counted before the previous handler comes back. No
    // error means the window exists.
    bool windowExists(Display* display, Window window) {
        settle();
        XWindowAttributes attributes{};
        testsupport::xErrors = 0;
        XErrorHandler previous = XSetErrorHandler(testsupport::countXError);
        XGetWindowAttributes(display, window, &attributes);
        XSync(display, False);
        XSetErrorHandler(previous);
        return testsupport::xErrors == 0;
    }

    // Returns -1 when the attribute query fails, otherwise IsUnmapped, IsUnviewable or IsViewable.
    int mapState(Display* display, Window window) {
        settle();
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes))
            return -1;
        return attributes.map_state;
    }

    Window copyrightOwner(Display* display) {
        settle();
        return XGetSelectionOwner(display, XA_COPYRIGHT);
    }
};

// The observer counts root 1's children before the program connects, so later counts are relative
// to whatever Xvfb already has there.
TEST_F(ScreenRuntimes, TwoSpellingsOfAScreenShareOneRuntimeFreedWithTheLast) {
    ASSERT_NO_FATAL_FAILURE(
        startServers({xharness::XvfbOptions().withScreen(800, 600).withScreen(640, 480)}));
    Display* o = observer(0);
    Window root1 = RootWindow(o, 1);
    size_t before = children(o, root1).size();
    ASSERT_EQ(connect(), nullptr);
    ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);

    // Screen 1 gets a runtime of its own, separate from screen 0's. Its centre is half its size:
    // 640/2 = 320 and 480/2 = 240.
    ScreenRuntime* runtime = screen(0, 1)->runtime;
    ASSERT_NE(runtime, nullptr);
    EXPECT_NE(screen(0, 0)->runtime, runtime);
    EXPECT_EQ(runtime->referenceCount, 1);
    EXPECT_EQ(runtime->width, 640u);
    EXPECT_EQ(runtime->height, 480u);
    EXPECT_EQ(runtime->centerX, 320);
    EXPECT_EQ(runtime->centerY, 240);
    EXPECT_EQ(runtime->root, root1);
    EXPECT_EQ(runtime->mapCount, 0);
    EXPECT_STREQ(runtime->name, screen(0, 1)->canonicalName);
    // The global runtime list holds screen 0's runtime first and screen 1's after it, in the order
    // the configured screens were created.
    EXPECT_EQ(runtimeScreens, screen(0, 0)->runtime);
    EXPECT_EQ(runtimeScreens->next, runtime);

    // The input window: a child of the screen's root covering every position, not yet shown.
    EXPECT_EQ(children(o, root1).size(), before + 1);
    // The input window is 65535 by 65535 at the origin, so it covers any position a root can have.
    // The mask test uses AND, so extra selected events are allowed.
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(o, runtime->inputWindow.get(), &attributes));
    EXPECT_EQ(attributes.c_class, InputOnly);
    EXPECT_EQ(attributes.root, root1);
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.width, 65535);
    EXPECT_EQ(attributes.height, 65535);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.map_state, IsUnmapped);
    long wanted = ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask |
                  SubstructureNotifyMask;
    EXPECT_EQ(attributes.all_event_masks & wanted, wanted);

    // Screen 1 again, with this host's name, in another configuration.
    testconfig::Config other;
    // The same server spelled host:D in a second configuration. Creating its runtime must find the
    // existing one rather than open another window.
    std::string spelled = hostName() + name(0);
    ServerConfig* second = other.server(spelled.c_str());
    ASSERT_NE(second, nullptr);
    ScreenConfig* again = other.screen(second, 1);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(serversConnect(other.c.servers, config_.c.masterDisplayName), nullptr);
    ASSERT_EQ(screensCreateRuntime(other.c.screens), nullptr);
    // The existing runtime is shared: the count rises to 2 and the child count is unchanged.
    EXPECT_EQ(again->runtime, runtime);
    EXPECT_EQ(runtime->referenceCount, 2);
    EXPECT_EQ(children(o, root1).size(), before + 1) << "no second input window";

    // Freeing the second configuration clears its pointer and drops the count to 1. The window
    // stays because the count has not reached zero.
    screensFreeRuntime(other.c.screens);
    EXPECT_EQ(again->runtime, nullptr);
    EXPECT_EQ(runtime->referenceCount, 1);
    EXPECT_TRUE(windowExists(o, runtime->inputWindow.get()))
        << "the first configuration still uses it";
    // The second connection is closed only after its runtime has been released.
    serverDisconnect(second);

    // The window id is saved before the last free, because the runtime holding it goes away with
    // that free.
    Window inputWindow = runtime->inputWindow.get();
    screensFreeRuntime(config_.c.screens);
    EXPECT_EQ(screen(0, 1)->runtime, nullptr);
    // With both screens' runtimes gone, the global list is empty.
    EXPECT_EQ(runtimeScreens, nullptr);
    EXPECT_FALSE(windowExists(o, inputWindow));
    EXPECT_EQ(children(o, root1).size(), before);
}

// A screen 2 is configured that the two-screen server lacks. Child counts are taken after
// connecting but before any runtime exists.
TEST_F(ScreenRuntimes, AScreenTheServerLacksFailsAndLeavesNoRuntimeBehind) {
    ASSERT_NO_FATAL_FAILURE(
        startServers({xharness::XvfbOptions().withScreen(640, 480).withScreen(640, 480)}));
    ASSERT_NE(config_.screen(master(), 2), nullptr);
    Display* o = observer(0);
    ASSERT_EQ(connect(), nullptr);
    size_t before0 = children(o, RootWindow(o, 0)).size();
    size_t before1 = children(o, RootWindow(o, 1)).size();

    const char* error = screensCreateRuntime(config_.c.screens);
    // Creation is all or nothing. Even screens 0 and 1, which exist, end with no runtime, the
    // global list stays empty and neither root keeps an input window.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), "No screen #2 on X Window server '" + name(0) + "' available");
    for (ScreenConfig* each = config_.c.screens; each != nullptr; each = each->next)
        EXPECT_EQ(each->runtime, nullptr) << each->name;
    EXPECT_EQ(runtimeScreens, nullptr);
    EXPECT_EQ(children(o, RootWindow(o, 0)).size(), before0);
    EXPECT_EQ(children(o, RootWindow(o, 1)).size(), before1);

    // A null screen list is an error of its own, not an empty success.
    EXPECT_STREQ(screensCreateRuntime(nullptr), "No screens specified");

    // A server that is not connected has no screen to give.
    testconfig::Config unconnected;
    // A server that was never connected yields the same "No screen" message as a missing screen
    // number.
    unconnected.screen(unconnected.server(name(0).c_str()), 0);
    error = screensCreateRuntime(unconnected.c.screens);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error), "No screen #0 on X Window server '" + name(0) + "' available");
    EXPECT_EQ(unconnected.c.screens->runtime, nullptr);
}

TEST_F(ScreenRuntimes, TheCentreHintOfTheRootMovesTheCentreAndTheWarpTarget) {
    ASSERT_NO_FATAL_FAILURE(
        startServers({xharness::XvfbOptions().withScreen(800, 600).withScreen(640, 480)}));
    Display* o = observer(0);
    // The hint is two 16-bit values, x then y. Format 16 data is passed to Xlib as a short array.
    // It is set on root 0 before connecting, so the runtime sees it when created.
    Atom hint = XInternAtom(o, "XINERAMA_CENTER_HINT", False);
    short values[2] = {100, 50};
    XChangeProperty(o, RootWindow(o, 0), hint, XA_INTEGER, 16, PropModeReplace,
                    reinterpret_cast<unsigned char*>(values), 2);
    XSync(o, False);
    ASSERT_EQ(connect(), nullptr);
    ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);

    int x = -1, y = -1;
    screenCenter(screen(0, 0), &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    // Screen 1's root has no hint, so its centre falls back to half its size.
    screenCenter(screen(0, 1), &x, &y);
    EXPECT_EQ(x, 320) << "screen 1's root has no hint";
    EXPECT_EQ(y, 240);
    unsigned width = 0, height = 0;
    screenSize(screen(0, 0), &width, &height);
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);

    // As configured, the hotkey target is the screen's centre, here the hinted 100,50. With
    // hotkeyCenter cleared, the fixed hotkeyX and hotkeyY are used instead.
    ScreenConfig* s = screen(0, 0);
    screenHotkeyTarget(s, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    s->hotkeyCenter = 0;
    s->hotkeyX = 7;
    s->hotkeyY = 9;
    screenHotkeyTarget(s, &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);
}

TEST_F(ScreenRuntimes, TheInputWindowIsShownByTheFirstMapAndHiddenByTheLastUnmap) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    Display* o = observer(0);
    ASSERT_EQ(connect(), nullptr);
    ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);
    ScreenConfig* s = screen(0, 0);
    Window window = s->runtime->inputWindow.get();

    screenInputWindowMap(s);
    EXPECT_EQ(mapState(o, window), IsViewable);
    EXPECT_EQ(copyrightOwner(o), window);
    // The cursor over the window is read back as ARGB pixels. It counts as invisible when every
    // pixel's top byte, the alpha, is zero.
    std::optional<xharness::CursorPicture> cursor = xharness::cursorAt(o, 300, 200);
    ASSERT_TRUE(cursor.has_value());
    bool invisible = true;
    for (uint32_t pixel : cursor->pixels)
        invisible = invisible && (pixel >> 24) == 0;
    EXPECT_TRUE(invisible) << "the input window's cursor shows nothing";

    // A second map only raises the count. Every unmap lowers it, and the window hides only when
    // the count reaches zero.
    screenInputWindowMap(s);
    EXPECT_EQ(s->runtime->mapCount, 2);
    screenInputWindowUnmap(s);
    EXPECT_EQ(mapState(o, window), IsViewable) << "one user still wants it";
    EXPECT_EQ(copyrightOwner(o), window);
    screenInputWindowUnmap(s);
    EXPECT_EQ(mapState(o, window), IsUnmapped);
    EXPECT_EQ(copyrightOwner(o), static_cast<Window>(None));

    // One unmap too many leaves the count at zero, so the next map shows the window again.
    screenInputWindowUnmap(s);
    EXPECT_EQ(s->runtime->mapCount, 0);
    screenInputWindowMap(s);
    EXPECT_EQ(mapState(o, window), IsViewable);
    EXPECT_EQ(copyrightOwner(o), window);

    // Released with the runtime: the window and its selection go.
    screensFreeRuntime(config_.c.screens);
    EXPECT_FALSE(windowExists(o, window));
    EXPECT_EQ(copyrightOwner(o), static_cast<Window>(None));
}

// A plain override-redirect window is mapped above the input window to cover it. Raising is then
// checked through stacking order.
TEST_F(ScreenRuntimes, RaisingPutsAMappedInputWindowBackOnTop) {
    ASSERT_NO_FATAL_FAILURE(startServers(1));
    Display* o = observer(0);
    ASSERT_EQ(connect(), nullptr);
    ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);
    ScreenConfig* s = screen(0, 0);
    Window window = s->runtime->inputWindow.get();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window cover = XCreateWindow(o, DefaultRootWindow(o), 0, 0, 100, 100, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    // Returns the last child of the default root, the top of the stack. children() settles before
    // it queries.
    auto topmost = [&] { return children(o, DefaultRootWindow(o)).back(); }; // settles first

    screenInputWindowMap(s);
    settle();
    XMapRaised(o, cover);
    XSync(o, False);
    ASSERT_EQ(topmost(), cover);
    // The second argument is the window an event was about. When that is the input window itself
    // nothing happens; any other window makes the input window restack above it.
    screenInputWindowRaise(s, window);
    EXPECT_EQ(topmost(), cover) << "an event about the input window itself raises nothing";
    screenInputWindowRaise(s, cover);
    EXPECT_EQ(topmost(), window);

    // After the last unmap, a raise request must not map the window again.
    screenInputWindowUnmap(s);
    settle();
    XRaiseWindow(o, cover);
    XSync(o, False);
    screenInputWindowRaise(s, cover);
    EXPECT_EQ(mapState(o, window), IsUnmapped) << "an unmapped input window stays unmapped";
    EXPECT_EQ(topmost(), cover);
    XDestroyWindow(o, cover);
    XSync(o, False);
}

TEST_F(ScreenRuntimes, TheOtherMasterScreensGetTheirInputWindowsAndTheCurrentOneIsSetAway) {
    ASSERT_NO_FATAL_FAILURE(
        startServers({xharness::XvfbOptions().withScreen(640, 480).withScreen(640, 480),
                      xharness::XvfbOptions()}));
    ASSERT_EQ(connect(), nullptr);
    ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);
    ScreenConfig* m0 = screen(0, 0);
    ScreenConfig* m1 = screen(0, 1);
    ScreenConfig* remote = screen(1, 0);
    Display* o = observer(0);

    // Map takes the current screen and the master screen. With control on master screen 0, its own
    // window stays unmapped and the other master screen gets its window. The remote server's
    // screen never gets one.
    screensInputWindowsMap(m0, m0, config_.c.screens);
    EXPECT_EQ(mapState(o, m0->runtime->inputWindow.get()), IsUnmapped);
    EXPECT_EQ(mapState(o, m1->runtime->inputWindow.get()), IsViewable);
    EXPECT_EQ(mapState(observer(1), remote->runtime->inputWindow.get()), IsUnmapped)
        << "only master screens catch the pointer";

    // Unmapping hides the other master screen's window and marks the current screen, and only that
    // screen, as away.
    screensInputWindowsUnmap(m0, m0, config_.c.screens);
    EXPECT_EQ(mapState(o, m1->runtime->inputWindow.get()), IsUnmapped);
    EXPECT_EQ(m0->runtime->away, 1);
    EXPECT_EQ(m1->runtime->away, 0);

    // Control on the remote screen: both master screens are covered; the remote is not set away.
    screensInputWindowsMap(remote, m0, config_.c.screens);
    EXPECT_EQ(mapState(o, m0->runtime->inputWindow.get()), IsViewable);
    EXPECT_EQ(mapState(o, m1->runtime->inputWindow.get()), IsViewable);
    screensInputWindowsUnmap(remote, m0, config_.c.screens);
    EXPECT_EQ(mapState(o, m0->runtime->inputWindow.get()), IsUnmapped);
    EXPECT_EQ(mapState(o, m1->runtime->inputWindow.get()), IsUnmapped);
    // The remote screen is not on the master, so it is never marked away.
    EXPECT_EQ(remote->runtime->away, 0);
}

// One case of the master check: which master screens the configuration lists, the master name
// passed in and the expected error.
struct CheckCase {
    const char* label;
    std::vector<int> configured; // screen numbers of the master display in the list
    std::string name;            // "@" stands for the master's display name
    std::string expected;        // "@" likewise; empty: no error
};

// Replaces every '@' with the name, for example "'@'" with ":1" becomes "':1'". Text without '@'
// comes back unchanged.
std::string withName(const std::string& text, const std::string& name) {
    std::string result;
    for (char c : text) {
        if (c == '@')
            result += name;
        else
            result += c;
    }
    return result;
}

// The master server has two screens, so a configuration must list both. An empty name or one
// without a colon fails before any screen is looked at. A trailing screen part, as in "@.1", still
// requires both screens.
TEST_F(ScreenRuntimes, TheMasterCheckNamesWhatIsMissing) {
    ASSERT_NO_FATAL_FAILURE(
        startServers({xharness::XvfbOptions().withScreen(640, 480).withScreen(640, 480),
                      xharness::XvfbOptions()}));
    const std::vector<CheckCase> cases = {
        {"empty name", {0, 1}, "", "No master display name specified"},
        {"invalid name", {0, 1}, "nocolon", "Master display name: No colon in display name"},
        {"no screen of the master", {}, "@", "No screens specified for master X Window server '@'"},
        {"screen 1 missing",
         {0},
         "@",
         "Screen #1 of master X Window server '@' not specified in your configuration"},
        {"screen 0 missing",
         {1},
         "@",
         "Screen #0 of master X Window server '@' not specified in your configuration"},
        {"both configured", {0, 1}, "@", ""},
        {"with a screen part", {0, 1}, "@.1", ""},
    };
    for (const CheckCase& each : cases) {
        SCOPED_TRACE(each.label);
        // Each case builds a fresh configuration. It always adds screen 0 of the second server, so
        // a foreign screen is present that must never satisfy the check.
        testconfig::Config cfg;
        ServerConfig* server = cfg.server(name(0).c_str());
        for (int number : each.configured)
            cfg.screen(server, number);
        // A screen of another display never counts for the master.
        cfg.screen(cfg.server(name(1).c_str()), 0);
        std::string masterName = withName(each.name, name(0));
        const char* error = configCheckMaster(cfg.c.screens, masterName.c_str());
        EXPECT_EQ(error != nullptr ? std::string(error) : std::string(),
                  withName(each.expected, name(0)));
    }
}

// Checks that setting up the master adds the master server and its screens when absent, and forces
// its input and telepointer settings.
TEST_F(ScreenRuntimes, TheMasterSetUpForcesItsSettingsAndAddsTheMissingScreens) {
    ASSERT_NO_FATAL_FAILURE(
        startServers({xharness::XvfbOptions().withScreen(640, 480).withScreen(640, 480)}));
    Display* o = observer(0);

    // A configuration without the master.
    {
        // Starting from an empty configuration, a single server with both screens is added. Screen
        // 0 is the default, and the result passes the master check.
        testconfig::Config cfg;
        ScreenConfig* defaultScreen = nullptr;
        ASSERT_EQ(
            configSetupMaster(o, name(0).c_str(), &cfg.c.screens, &cfg.c.servers, &defaultScreen),
            nullptr);
        ServerConfig* server = cfg.c.servers;
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->next, nullptr);
        EXPECT_EQ(server->screenCount, 2);
        ASSERT_NE(defaultScreen, nullptr);
        EXPECT_EQ(defaultScreen->number, 0);
        EXPECT_EQ(defaultScreen->server, server);
        EXPECT_NE(screenOfServer(server, 1, cfg.c.screens), nullptr);
        EXPECT_EQ(server->telepointerMode, TELEPOINTER_MODE_NEVER);
        EXPECT_EQ(server->inputMode, INPUT_MODE_ON_ENTER);
        EXPECT_EQ(server->inputReserve, 1);
        EXPECT_EQ(configCheckMaster(cfg.c.screens, name(0).c_str()), nullptr);
    }

    // A configuration that names the master (as host:D.1) with other settings and its screen 1.
    testconfig::Config cfg;
    // The master is named with a host prefix and a screen part, and only screen 1 is listed.
    // Several settings are changed so the test can see which ones setup overwrites.
    ServerConfig* server = cfg.server((hostName() + name(0) + ".1").c_str());
    ASSERT_NE(server, nullptr);
    ScreenConfig* one = cfg.screen(server, 1);
    server->telepointerMode = TELEPOINTER_MODE_ON_ENTER;
    server->inputMode = INPUT_MODE_NEVER;
    server->motionCompression = 1;
    server->motionSync = 1;
    server->screensaverSync = 1;
    server->activateScreensaver = 1;
    server->inputPriority = 9;
    ScreenConfig* defaultScreen = nullptr;
    ASSERT_EQ(configSetupMaster(o, name(0).c_str(), &cfg.c.screens, &cfg.c.servers, &defaultScreen),
              nullptr);
    // The configured server is recognised as the master, so no second server is added. Screen 0 is
    // inserted ahead of the configured screen 1, keeping ascending order.
    EXPECT_EQ(cfg.c.servers, server);
    EXPECT_EQ(server->next, nullptr);
    EXPECT_EQ(server->screenCount, 2);
    EXPECT_EQ(screenOfServer(server, 1, cfg.c.screens), one) << "the configured screen is kept";
    ASSERT_NE(defaultScreen, nullptr);
    EXPECT_EQ(defaultScreen->number, 0);
    EXPECT_EQ(cfg.c.screens, defaultScreen) << "screens stay in ascending order";
    EXPECT_EQ(server->telepointerMode, TELEPOINTER_MODE_NEVER);
    EXPECT_EQ(server->inputMode, INPUT_MODE_ON_ENTER);
    EXPECT_EQ(server->inputReserve, 1);
    // The motion and screensaver settings are forced to zero along with the modes and the reserve.
    // The input priority is left as configured.
    EXPECT_EQ(server->motionCompression, 0);
    EXPECT_EQ(server->motionSync, 0);
    EXPECT_EQ(server->screensaverSync, 0);
    EXPECT_EQ(server->activateScreensaver, 0);
    EXPECT_EQ(server->inputPriority, 9) << "what is not forced stays";

    // The master screen is the one of the name's screen number.
    EXPECT_EQ(screenOfDisplayName(cfg.c.screens, (name(0) + ".1").c_str()), one);
    EXPECT_EQ(screenOfDisplayName(cfg.c.screens, name(0).c_str()), defaultScreen);
    EXPECT_EQ(screenNextOfServer(defaultScreen), one);
    EXPECT_EQ(screenNextOfServer(one), nullptr);
}

// A -1 in an expected output means the outputs keep the -1 they were given. Width and height are
// compared as unsigned, so -1 matches the preset all-ones value.
struct HeadCase {
    const char* label;
    std::vector<XineramaScreenInfo> heads;
    int x, y;
    int headX, headY, width, height; // -1 everywhere: outputs untouched
};

// Xinerama fields are shorts, so every value must fit in one. The cases stay at or below 2560.
XineramaScreenInfo head(int x, int y, int width, int height) {
    XineramaScreenInfo info{};
    info.x_org = static_cast<short>(x);
    info.y_org = static_cast<short>(y);
    info.width = static_cast<short>(width);
    info.height = static_cast<short>(height);
    return info;
}

// Only heads after the first are searched, from the last down, and a point counts only when
// strictly inside. Anything not found gets the first head. So x=1280, on the second head's left
// border, gets head 0 even though 1280 is also head 0's right edge. (2559,1023) is inside the
// second head by one.
TEST(ScreenHeadAtHeads, StrictEdgesSearchedFromTheLastHeadDownToTheSecond) {
    const std::vector<XineramaScreenInfo> twoSideBySide = {head(0, 0, 1280, 1024),
                                                           head(1280, 0, 1280, 1024)};
    // Two heads inside a larger first one, overlapping each other.
    const std::vector<XineramaScreenInfo> nested = {head(0, 0, 100, 100), head(10, 10, 50, 50),
                                                    head(20, 20, 50, 50)};
    // In the nested set, (30,30) lies in both smaller heads, and the last one wins. (65,65) falls
    // within 20..70 only, and (5,5) falls back to the first head.
    const std::vector<HeadCase> cases = {
        {"inside the second", twoSideBySide, 1500, 500, 1280, 0, 1280, 1024},
        {"the left border of the second", twoSideBySide, 1280, 500, 0, 0, 1280, 1024},
        {"the right border of the second", twoSideBySide, 2560, 500, 0, 0, 1280, 1024},
        {"inside by one", twoSideBySide, 2559, 1023, 1280, 0, 1280, 1024},
        {"the top border of the second", twoSideBySide, 1500, 0, 0, 0, 1280, 1024},
        {"the bottom border of the second", twoSideBySide, 1500, 1024, 0, 0, 1280, 1024},
        {"outside every head", twoSideBySide, -5, 3000, 0, 0, 1280, 1024},
        {"inside the first", twoSideBySide, 640, 512, 0, 0, 1280, 1024},
        {"in two heads: the last wins", nested, 30, 30, 20, 20, 50, 50},
        {"in the second only", nested, 15, 15, 10, 10, 50, 50},
        {"in the first only", nested, 5, 5, 0, 0, 100, 100},
        {"in the third only", nested, 65, 65, 20, 20, 50, 50},
        {"no heads", {}, 10, 10, -1, -1, -1, -1},
    };
    for (const HeadCase& each : cases) {
        SCOPED_TRACE(each.label);
        int x = -1, y = -1;
        unsigned width = static_cast<unsigned>(-1), height = static_cast<unsigned>(-1);
        // An empty case passes a null array with count zero; the outputs must then stay untouched.
        screenHeadAtHeads(each.heads.empty() ? nullptr : each.heads.data(),
                          static_cast<int>(each.heads.size()), each.x, each.y, &x, &y, &width,
                          &height);
        EXPECT_EQ(x, each.headX);
        EXPECT_EQ(y, each.headY);
        EXPECT_EQ(width, static_cast<unsigned>(each.width));
        EXPECT_EQ(height, static_cast<unsigned>(each.height));
    }
}

// Without physical heads, or without Xinerama, the head of any point is the whole screen at the
// origin. The warning is logged only when physical heads are asked for on the server lacking
// Xinerama.
TEST_F(ScreenRuntimes, TheHeadOfAScreenIsTheWholeScreenAndWithoutXineramaAWarning) {
    ASSERT_NO_FATAL_FAILURE(startServers(
        {xharness::XvfbOptions().withScreen(800, 600),
         xharness::XvfbOptions().withScreen(640, 480).withoutExtension("RANDR").withoutExtension(
             "XINERAMA")}));
    ASSERT_EQ(connect(), nullptr);
    ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);
    ASSERT_TRUE(serverXineramaActive(servers_[0]));
    ASSERT_FALSE(serverXineramaActive(servers_[1]));

    struct Case {
        size_t server;
        int physical;
        unsigned width, height;
        bool warned;
    };
    for (const Case& each : {Case{0, 1, 800, 600, false}, Case{0, 0, 800, 600, false},
                             Case{1, 1, 640, 480, true}, Case{1, 0, 640, 480, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "server " << each.server << " physical " << each.physical);
        // A recorder per iteration, so each case is compared only against what it logged itself.
        testsupport::LogRecorder recorder;
        ScreenConfig* s = screen(each.server, 0);
        s->usePhysicalHeads = each.physical;
        int x = -1, y = -1;
        unsigned width = 0, height = 0;
        screenHeadAt(s, 300, 200, &x, &y, &width, &height);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_EQ(width, each.width);
        EXPECT_EQ(height, each.height);
        std::vector<std::string> expected;
        if (each.warned)
            expected.push_back("Can't use physical heads from '" +
                               std::string(servers_[1]->canonicalName) +
                               "', Xinerama is not available");
        EXPECT_EQ(testsupport::loggedMessages(), expected);
    }
}

TEST_F(ScreenRuntimes, ReCentringPutsTheMasterPointerInTheMiddleOfItsHeadAndDropsTheMotion) {
    ASSERT_NO_FATAL_FAILURE(
        startServers({xharness::XvfbOptions().withScreen(800, 600).withScreen(640, 480)}));
    ASSERT_EQ(connect(), nullptr);
    ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);
    Display* d = display(0);
    // Two screens without Xinerama: each head is the whole screen, with a warning.
    testsupport::LogRecorder recorder;
    // Pointer motion is selected on both roots of the program's connection, so a motion caused by
    // the warp would be queued there unless it is dropped.
    XSelectInput(d, RootWindow(d, 0), PointerMotionMask);
    XSelectInput(d, RootWindow(d, 1), PointerMotionMask);

    struct Case {
        int number;
        int fromX, fromY;
        int x, y;
    };
    // Screen 0 (800x600) centres to 400,300 and screen 1 (640x480) to 320,240. The third case
    // starts from screen 0's far corner, 799,599, and still lands at 400,300.
    for (const Case& each :
         {Case{0, 10, 10, 400, 300}, Case{1, 600, 5, 320, 240}, Case{0, 799, 599, 400, 300}}) {
        SCOPED_TRACE(testing::Message() << "screen " << each.number);
        // The anchor pair is both input and output: it starts at the old position and is
        // overwritten with the centre the pointer was warped to.
        int anchorX = each.fromX, anchorY = each.fromY;
        screenCenterPointer(screen(0, each.number), &anchorX, &anchorY);
        EXPECT_EQ(anchorX, each.x);
        EXPECT_EQ(anchorY, each.y);
        std::optional<xharness::PointerState> pointer = observers_.at(0)->pointer();
        ASSERT_TRUE(pointer.has_value());
        EXPECT_EQ(pointer->screen, each.number);
        EXPECT_EQ(pointer->x, each.x);
        EXPECT_EQ(pointer->y, each.y);
        XEvent event;
        EXPECT_FALSE(XCheckTypedEvent(d, MotionNotify, &event)) << "the warp's motion is dropped";

        int x = -1, y = -1;
        // On the master, the position query answers 1 with the coordinates only for the screen the
        // pointer is on. 1 - number picks the other screen, which answers 0.
        EXPECT_EQ(screenPointerPosition(screen(0, each.number), &x, &y), 1);
        EXPECT_EQ(x, each.x);
        EXPECT_EQ(y, each.y);
        EXPECT_EQ(screenPointerPosition(screen(0, 1 - each.number), &x, &y), 0)
            << "the pointer is on the other screen";
    }
    // The selections are removed so the program's connection stops collecting motion once the
    // cases are done.
    XSelectInput(d, RootWindow(d, 0), NoEventMask);
    XSelectInput(d, RootWindow(d, 1), NoEventMask);
}

TEST_F(ScreenRuntimes, AScreenOffTheMasterHasItsStoredPositionAndItsTelepointerMovesThere) {
    ASSERT_NO_FATAL_FAILURE(startServers(2));
    ASSERT_EQ(connect(), nullptr);
    ASSERT_EQ(screensCreateRuntime(config_.c.screens), nullptr);
    ScreenConfig* remote = screen(1, 0);
    Display* d = display(1);
    Display* o = observer(1);

    // A screen off the master has no pointer to query. Its position is the stored one, and the
    // query reports it with a result of 1.
    screenSetStoredPosition(remote, 123, 45);
    int x = -1, y = -1;
    screenStoredPosition(remote, &x, &y);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 45);
    EXPECT_EQ(screenPointerPosition(remote, &x, &y), 1);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 45);

    // Without a telepointer both calls do nothing.
    screenMoveTelepointerToStored(remote);
    screenHideTelepointer(remote);

    Telepointer& telepointer = remote->runtime->telepointer;
    // The telepointer is created into the runtime's own slot, which is what the screen calls act
    // on. A result of 1 is success, and the window starts unmapped.
    ASSERT_EQ(telepointerCreate(d, 0, "test", RootWindow(d, 0), CopyFromParent, nullptr,
                                CopyFromParent, 0, 0, &telepointer),
              1);
    Window window = telepointerWindow(&telepointer);
    ASSERT_NE(window, static_cast<Window>(None));
    XSync(d, False);
    EXPECT_EQ(mapState(o, window), IsUnmapped);

    // Moving maps the window and places it so that its origin plus the hot spot offset lands on
    // the stored position, 123,45.
    screenMoveTelepointerToStored(remote);
    XSync(d, False);
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(o, window, &attributes));
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.x + telepointer.hotX, 123);
    EXPECT_EQ(attributes.y + telepointer.hotY, 45);

    screenHideTelepointer(remote);
    XSync(d, False);
    EXPECT_EQ(mapState(o, window), IsUnmapped);
    // The telepointer was created by the test, so the test destroys it; the runtime free does not.
    telepointerDestroy(d, &telepointer);
}

} // namespace
