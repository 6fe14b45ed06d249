// Targets: creation and freeing with the display, the choice of injection method (real XTEST grab
// control on Xvfb, the control extension and XTEST versions on the fake server), keyboard and mouse
// device ids with the root properties, and the library's small core operations.
// The harness and the standard headers come first: Xlibint.h's min and max are macros.
#include "xharness/fakex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tillerlib/target.h"

#include "tillerlib/capabilities.h"
#include "tillerlib/devices.h"
#include "tillerlib/display.h"
#include "tillerlib/displaytext.h"
#include "tillerlib/hotkey.h"
#include "tillerlib/inject.h"
#include "tillerlib/keystate.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "support/fakedisplay.h"
#include "support/xtestsupport.h"

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::Connection;
using testsupport::logged;
using testsupport::LogRecorder;
using testsupport::NamedDisplay;
using testsupport::stdoutOf;
using testsupport::Watchdog;
using xharness::FakeExchange;
using xharness::FakeRequest;
using xharness::FakeXOptions;
using xharness::FakeXServer;
using xharness::Observer;
using xharness::XvfbOptions;
using xharness::XvfbServer;

namespace {

constexpr const char* UNSUPPORTED =
    "Unsupported extension XTEST (version 2.2 or higher), XTestExtension1 or XTRAP";
constexpr uint8_t XTEST_OPCODE = 140;
constexpr uint8_t CONTROL_OPCODE = 141;
constexpr uint8_t XTEST_GET_VERSION = 0;
constexpr uint8_t XTEST_GRAB_CONTROL = 3;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_target"));

std::string atomName(Display* display, Atom atom) {
    char* name = XGetAtomName(display, atom);
    std::string text = name ? name : "";
    if (name)
        XFree(name);
    return text;
}

// The name of an XInput device as an independent client lists it.
std::string inputDeviceName(Display* display, int id) {
    int count = 0;
    DeviceListPtr list(XListInputDevices(display, &count));
    std::string name;
    for (int i = 0; list && i < count; i++) {
        if (static_cast<int>(list[i].id) == id)
            name = list[i].name;
    }
    return name;
}

void setRootText(Display* display, const char* property, const char* text) {
    Atom atom = XInternAtom(display, property, False);
    XChangeProperty(display, DefaultRootWindow(display), atom, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)));
    XSync(display, False);
}

void deleteRootProperty(Display* display, const char* property) {
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False));
    XSync(display, False);
}

// Where the observer sees the pointer; -1,-1 when it cannot read it.
std::pair<int, int> pointerOf(const Observer& observer) {
    auto state = observer.pointer();
    return state ? std::make_pair(state->x, state->y) : std::make_pair(-1, -1);
}

void warp(Display* display, int x, int y) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
}

// A fake server whose XTEST answers the version query with major.minor.
FakeXOptions fakeWithXTest(int major, int minor, bool controlExtension) {
    FakeXOptions options;
    options.extensions.push_back({"XTEST", true, XTEST_OPCODE, 0, 0});
    if (controlExtension)
        options.extensions.push_back({"BRANNOXITE CONTROL", true, CONTROL_OPCODE, 0, 0});
    options.handler = [major, minor](FakeExchange& exchange) {
        const FakeRequest& r = exchange.request;
        if (r.major != XTEST_OPCODE || r.minor != XTEST_GET_VERSION)
            return false;
        exchange.send(xharness::fakeReply(r)
                          .u8(1, static_cast<uint8_t>(major))
                          .u16(8, static_cast<uint16_t>(minor)));
        return true;
    };
    return options;
}

size_t countRequests(const FakeXServer& server, uint8_t major, int minor) {
    size_t n = 0;
    for (const FakeRequest& r : server.requests()) {
        if (r.major == major && (minor < 0 || r.minor == minor))
            n++;
    }
    return n;
}

} // namespace

TEST(TargetAttach, CreatesTheTargetOnceWithDefaultsAndCloseFreesIt) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Display* display = connection.display;

    EXPECT_EQ(targetFind(display), nullptr);
    unsigned displaysBefore = targetStats.displays;
    EXPECT_EQ(targetAttach(display, 0), nullptr);
    Target* target = targetFind(display);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(targetStats.displays, displaysBefore + 1);
    EXPECT_EQ(target->display, display);
    EXPECT_EQ(target->capabilities, 0);
    EXPECT_EQ(target->method, 0);

    EXPECT_EQ(targetAttach(display, 0), nullptr);
    EXPECT_EQ(targetFind(display), target);
    EXPECT_EQ(targetStats.displays, displaysBefore + 1);

    struct Default {
        int index;
        int value;
    };
    const Default defaults[] = {
        {PARAM_FLUSH_EACH_OPERATION, 1}, {PARAM_DELAY_SCALE_PERCENT, 100},
        {PARAM_VERBOSE_TRACE, 0},        {PARAM_CACHE_MODIFIER_STATE, 0},
        {PARAM_MOTION_STEP_DELAY, 0},    {PARAM_BUTTON_COUNT, 10}, // Xvfb's pointer mapping
        {PARAM_CLICK_HOLD_TIME, 100},    {PARAM_DOUBLE_CLICK_GAP, 100},
        {PARAM_MULTI_CLICK_GAP, 100},    {PARAM_BELL_ON_BUTTON_PRESS, 0},
        {PARAM_KEY_HOLD_TIME, 75},       {PARAM_TEXT_CHAR_GAP, 75},
        {PARAM_BELL_ON_KEY_PRESS, 0},    {PARAM_TOUCH_BUTTON, 1},
        {PARAM_TOUCH_HOLD_TIME, 200},
    };
    static_assert(sizeof defaults / sizeof defaults[0] == PARAM_COUNT);
    for (const Default& d : defaults)
        EXPECT_EQ(targetParam(display, d.index), d.value) << "parameter " << d.index;

    EXPECT_EQ(atomName(display, target->pointerRedirectionAtom), "_XPOINTER_REDIRECTION");
    EXPECT_EQ(atomName(display, target->keyboardRedirectionAtom), "_XKEYBOARD_REDIRECTION");
    EXPECT_GT(target->xiVersion, 68u); // XInput 2 on Xvfb
    EXPECT_EQ(targetXInputVersion(display), target->xiVersion);
    EXPECT_EQ(atomName(display, target->deviceEnabledAtom), "Device Enabled");
    EXPECT_NE(target->xiOpcode, 0u);
    ASSERT_NE(target->devices, nullptr);
    EXPECT_EQ(target->deviceCount, 6);
    EXPECT_EQ(target->nullMouseId, DEVICE_NONE);
    EXPECT_EQ(target->nullKeyboardId, DEVICE_NONE);

    EXPECT_EQ(targetCounterIncrement(display), 1);
    EXPECT_EQ(targetCounterIncrement(display), 2);
    EXPECT_EQ(targetCounterDecrement(display), 1);

    // The list holds every Target; closing one display frees only its own.
    Connection other(server.displayName());
    ASSERT_EQ(other.error, nullptr);
    EXPECT_EQ(targetAttach(other.display, 0), nullptr);
    Target* otherTarget = targetFind(other.display);
    ASSERT_NE(otherTarget, nullptr);
    EXPECT_NE(otherTarget, target);

    closeDisplay(connection.display);
    EXPECT_EQ(targetFind(connection.display), nullptr);
    connection.display = nullptr;
    EXPECT_EQ(targetFind(other.display), otherTarget);
    closeDisplay(other.display);
    EXPECT_EQ(targetFind(other.display), nullptr);
    other.display = nullptr;
}

TEST(TargetAttach, ImperviousXTestKeepsInjectingWhileAnotherClientGrabsTheServer) {
    Watchdog watchdog(60);
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Display* display = connection.display;

    ASSERT_EQ(targetAttach(display, CAP_IMPERVIOUS), nullptr);
    Target* target = targetFind(display);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->method, INJECT_XTEST);
    // Only the bit asked for: the first injection chooses again.
    EXPECT_EQ(target->capabilities, CAP_IMPERVIOUS);
    ASSERT_EQ(targetAttach(display, CAP_INJECT), nullptr);
    EXPECT_EQ(target->capabilities, CAP_INJECT | CAP_IMPERVIOUS);

    Observer grabber(server.displayName());
    Observer plain(server.displayName());
    ASSERT_TRUE(grabber.ok() && plain.ok());
    warp(plain.display(), 5, 5);
    XSync(plain.display(), False);

    XGrabServer(grabber.display());
    XSync(grabber.display(), False);
    // The target's requests go on being processed during the grab, a plain client's wait.
    warp(display, 321, 123);
    XSync(display, False);
    EXPECT_EQ(pointerOf(grabber), std::make_pair(321, 123));
    warp(plain.display(), 10, 10);
    XFlush(plain.display());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(pointerOf(grabber), std::make_pair(321, 123));
    XUngrabServer(grabber.display());
    XSync(grabber.display(), False);
    XSync(plain.display(), False);
    EXPECT_EQ(pointerOf(grabber), std::make_pair(10, 10));
}

TEST(TargetAttach, XTestGrabControlOnlyFromVersion22AndAgainForTheFirstInjection) {
    struct Case {
        int major, minor;
        bool impervious;
    };
    const Case cases[] = {{2, 2, true}, {3, 0, true}, {2, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        FakeXServer server(fakeWithXTest(c.major, c.minor, false));
        ASSERT_TRUE(server.ok()) << server.error();
        Display* display = XOpenDisplay(server.displayName().c_str());
        ASSERT_NE(display, nullptr);
        unsigned errorsBefore = targetStats.errors;

        ErrorText error = targetAttach(display, CAP_IMPERVIOUS);
        Target* target = targetFind(display);
        ASSERT_NE(target, nullptr);
        XSync(display, False);
        if (!c.impervious) {
            // Without XTestExtension1 nothing else can be impervious.
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(std::string(error.c_str()),
                      std::string(UNSUPPORTED) + " on display " + server.displayName());
            EXPECT_EQ(targetStats.errors, errorsBefore + 1);
            EXPECT_EQ(target->capabilities, 0);
            EXPECT_EQ(countRequests(server, XTEST_OPCODE, XTEST_GRAB_CONTROL), 0u);
            // Plain injection needs no version.
            EXPECT_EQ(targetAttach(display, CAP_INJECT), nullptr);
            EXPECT_EQ(target->method, INJECT_XTEST);
            EXPECT_EQ(target->capabilities, CAP_INJECT);
            closeDisplay(display);
            continue;
        }
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(target->method, INJECT_XTEST);
        auto grab = server.waitForRequest(XTEST_OPCODE, XTEST_GRAB_CONTROL);
        ASSERT_TRUE(grab.has_value());
        // Opcodes, length 2, impervious True; the X test library leaves the pad bytes as they were.
        const std::vector<uint8_t> expected = {XTEST_OPCODE, XTEST_GRAB_CONTROL, 2, 0, 1};
        ASSERT_EQ(grab->bytes.size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(grab->bytes.begin(), grab->bytes.begin() + 5), expected);
        EXPECT_EQ(countRequests(server, XTEST_OPCODE, XTEST_GRAB_CONTROL), 1u);

        EXPECT_EQ(targetAttach(display, CAP_INJECT), nullptr);
        XSync(display, False);
        EXPECT_EQ(countRequests(server, XTEST_OPCODE, XTEST_GRAB_CONTROL), 2u);
        EXPECT_EQ(targetAttach(display, CAP_INJECT | CAP_IMPERVIOUS), nullptr);
        EXPECT_EQ(targetAttach(display, CAP_INJECT), nullptr);
        XSync(display, False);
        EXPECT_EQ(countRequests(server, XTEST_OPCODE, XTEST_GRAB_CONTROL), 2u);
        EXPECT_EQ(target->capabilities, CAP_INJECT | CAP_IMPERVIOUS);
        closeDisplay(display);
    }
}

// Whatever the attach chose, the X test library's per-display record exists after it: a later
// XTEST request goes out without the extension look-up the library makes on its first use.
TEST(TargetAttach, XTestLibraryNeedsNoLookUpAfterTheAttachWhateverTheMethod) {
    struct Case {
        const char* name;
        bool controlExtension;
        unsigned capabilities;
        uint8_t method;
    };
    const Case cases[] = {
        {"no capability", false, 0, 0},
        {"plain XTEST", false, CAP_INJECT, INJECT_XTEST},
        {"impervious XTEST", false, CAP_IMPERVIOUS, INJECT_XTEST},
        {"control extension", true, CAP_INJECT | CAP_IMPERVIOUS, INJECT_CONTROL_EXTENSION},
    };
    constexpr uint8_t XTEST_FAKE_INPUT = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXServer server(fakeWithXTest(2, 2, c.controlExtension));
        ASSERT_TRUE(server.ok()) << server.error();
        Display* display = XOpenDisplay(server.displayName().c_str());
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(targetAttach(display, c.capabilities), nullptr);
        EXPECT_EQ(targetFind(display)->method, c.method);
        XSync(display, False);
        size_t from = server.requestCount();
        XTestFakeKeyEvent(display, 38, True, CurrentTime);
        XSync(display, False);
        std::vector<uint8_t> majors;
        for (const FakeRequest& r : server.requests(from))
            majors.push_back(r.major);
        // The fake input, then the sync's GetInputFocus.
        EXPECT_EQ(majors, (std::vector<uint8_t>{XTEST_OPCODE, X_GetInputFocus}));
        EXPECT_EQ(countRequests(server, XTEST_OPCODE, XTEST_FAKE_INPUT), 1u);
        closeDisplay(display);
    }
}

TEST(TargetAttach, ControlExtensionIsTrustedAndALaterImperviousAsksNothing) {
    FakeXServer server(fakeWithXTest(2, 2, true));
    ASSERT_TRUE(server.ok()) << server.error();
    Display* display = XOpenDisplay(server.displayName().c_str());
    ASSERT_NE(display, nullptr);

    ASSERT_EQ(targetAttach(display, CAP_INJECT), nullptr);
    Target* target = targetFind(display);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->method, INJECT_CONTROL_EXTENSION);
    EXPECT_EQ(target->capabilities, CAP_INJECT);
    XSync(display, False);
    size_t before = server.requestCount();

    ASSERT_EQ(targetAttach(display, CAP_IMPERVIOUS), nullptr);
    EXPECT_EQ(target->capabilities, CAP_INJECT | CAP_IMPERVIOUS);
    EXPECT_EQ(target->method, INJECT_CONTROL_EXTENSION);
    XSync(display, False);
    std::vector<FakeRequest> after = server.requests(before);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].major, X_GetInputFocus); // the XSync itself
    // Of XTEST only the version query that makes the X test library's record: no grab control.
    EXPECT_EQ(countRequests(server, XTEST_OPCODE, -1), 1u);
    EXPECT_EQ(countRequests(server, XTEST_OPCODE, XTEST_GET_VERSION), 1u);
    closeDisplay(display);
}

namespace {

constexpr uint8_t XTEST1_OPCODE = 142;

// A fake server with XTestExtension1 (and XTEST of the version, unless major is 0) on which a
// window moved during another client's server grab shows up at windowX.
FakeXOptions fakeWithXTest1(int xtestMajor, int xtestMinor, int16_t windowX) {
    FakeXOptions options = fakeWithXTest(xtestMajor, xtestMinor, false);
    if (!xtestMajor)
        options.extensions.pop_back();
    options.extensions.push_back({"XTestExtension1", true, XTEST1_OPCODE, 90, 160});
    xharness::FakeHandler xtest = options.handler;
    options.handler = [xtest, windowX](FakeExchange& exchange) {
        return testsupport::answerImperviousWindow(exchange, windowX) || xtest(exchange);
    };
    return options;
}

} // namespace

TEST(TargetAttach, XTestExtension1IsImperviousOnlyWhenItPassesTheGrabTest) {
    Watchdog watchdog(120);
    LogRecorder recorder; // the refused core device ids are logged as problems
    struct Case {
        const char* name;
        int xtestMajor, xtestMinor;
        int16_t windowX; // 1: the move got through the grab
    };
    const Case cases[] = {
        {"XTEST 2.1 and XTestExtension1 that fails", 2, 1, 0},
        {"XTestExtension1 alone that passes", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXServer server(fakeWithXTest1(c.xtestMajor, c.xtestMinor, c.windowX));
        ASSERT_TRUE(server.ok()) << server.error();
        Display* display = XOpenDisplay(server.displayName().c_str());
        ASSERT_NE(display, nullptr);

        // Without impervious injection there is no test.
        ASSERT_EQ(targetAttach(display, CAP_INJECT), nullptr);
        Target* target = targetFind(display);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->method, c.xtestMajor ? INJECT_XTEST : INJECT_XTESTEXT1);
        EXPECT_EQ(target->xtest1Ready, 0);
        XSync(display, False);
        EXPECT_EQ(countRequests(server, X_GetGeometry, -1), 0u);

        unsigned errorsBefore = targetStats.errors;
        ErrorText error = targetAttach(display, CAP_IMPERVIOUS);
        EXPECT_GT(countRequests(server, X_GetGeometry, -1), 0u);
        // No XInput on this server: the core device arguments stand in for the ids.
        EXPECT_EQ(target->xtest1PointerId, DEVICE_MOUSE);
        EXPECT_EQ(target->xtest1KeyboardId, DEVICE_KEYBOARD);
        if (c.windowX == 1) {
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(target->method, INJECT_XTESTEXT1);
            EXPECT_EQ(target->xtest1Ready, 1);
            EXPECT_EQ(target->capabilities, CAP_INJECT | CAP_IMPERVIOUS);
            EXPECT_EQ(targetStats.errors, errorsBefore);
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(std::string(error.c_str()),
                      std::string(UNSUPPORTED) + " on display " + server.displayName());
            // "XTestExtension1 not impervious" is counted too.
            EXPECT_EQ(targetStats.errors, errorsBefore + 2);
            EXPECT_EQ(target->method, INJECT_XTEST);
            EXPECT_EQ(target->xtest1Ready, 0);
            EXPECT_EQ(target->capabilities, CAP_INJECT);
        }
        closeDisplay(display);
    }
}

// An extension is asked of the server once, whether it has it or not; what it has comes with the
// codes the server gives any client.
TEST(TargetExtensionCodes, AskTheServerOncePerExtensionPresentOrMissing) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Connection other(server.displayName());
    ASSERT_EQ(other.error, nullptr) << other.error;
    Display* display = connection.display;
    for (const char* name : {"XTEST", "NO-SUCH-EXTENSION", "MIT-SHM"}) {
        SCOPED_TRACE(name);
        int opcode = 0, firstEvent = 0, firstError = 0;
        const bool present =
            XQueryExtension(other.display, name, &opcode, &firstEvent, &firstError) != 0;
        XExtCodes* codes = targetExtensionCodes(display, name);
        ASSERT_EQ(codes != nullptr, present);
        if (codes != nullptr) {
            EXPECT_EQ(codes->major_opcode, opcode);
            EXPECT_EQ(codes->first_event, firstEvent);
            EXPECT_EQ(codes->first_error, firstError);
        }
        const unsigned long before = NextRequest(display);
        EXPECT_EQ(targetExtensionCodes(display, name), codes);
        EXPECT_EQ(NextRequest(display), before) << "asked again";
    }
}

TEST(TargetAttach, ServerWithoutXTestIsRefusedWithTheUnsupportedText) {
    XvfbOptions options;
    options.disabledExtensions = {"XTEST"};
    XvfbServer server(options);
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Display* display = connection.display;
    int opcode, event, error;
    ASSERT_FALSE(XQueryExtension(display, "XTEST", &opcode, &event, &error));

    const std::string expected = std::string(UNSUPPORTED) + " on display " + server.displayName();
    for (unsigned capabilities : {unsigned(CAP_INJECT), unsigned(CAP_IMPERVIOUS)}) {
        unsigned errorsBefore = targetStats.errors;
        ErrorText text = targetAttach(display, capabilities);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text.c_str()), expected);
        EXPECT_EQ(targetStats.errors, errorsBefore + 1);
    }
    Target* target = targetFind(display);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->capabilities, 0);
    ErrorText reset = targetResetInputState(display);
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(std::string(reset.c_str()), expected);
}

TEST(TargetAttach, FindsTheCoreAndNullDevicesOfXvfb) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Display* display = connection.display;

    ASSERT_EQ(targetAttach(display, CAP_KEYBOARD_DEVICES | CAP_MOUSE_DEVICES), nullptr);
    Target* target = targetFind(display);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->capabilities, CAP_KEYBOARD_DEVICES | CAP_MOUSE_DEVICES);
    EXPECT_EQ(atomName(display, target->keyboardOffAtom), "_BNX_KEYBOARD_OFF");
    EXPECT_EQ(atomName(display, target->mouseOffAtom), "_BNX_MOUSE_OFF");

    EXPECT_EQ(inputDeviceName(display, target->physicalKeyboardId), "Virtual core keyboard");
    EXPECT_EQ(inputDeviceName(display, target->physicalMouseId), "Virtual core pointer");
    // The XTEST keyboard (the core key range, no other class) ties with Xvfb's keyboard and is
    // listed first; the XTEST pointer has the core button count, Xvfb's mouse fewer buttons.
    EXPECT_EQ(inputDeviceName(display, target->nullKeyboardId), "Virtual core XTEST keyboard");
    EXPECT_EQ(inputDeviceName(display, target->nullMouseId), "Virtual core XTEST pointer");
    EXPECT_EQ(target->physicalKeyboardId, 3);
    EXPECT_EQ(target->nullKeyboardId, 5);
    EXPECT_EQ(target->physicalMouseId, 2);
    EXPECT_EQ(target->nullMouseId, 4);

    EXPECT_EQ(deviceCorePointerId(display), 2);
    EXPECT_EQ(deviceCoreKeyboardId(display), 3);
    EXPECT_EQ(deviceButtonCount(display, DEVICE_MOUSE), 10);
    EXPECT_EQ(deviceButtonCount(display, DEVICE_KEYBOARD), 0);
    int physical = -1, null = -1, relative = -1;
    EXPECT_EQ(deviceFindNullMouse(display, &physical, &null, &relative), nullptr);
    EXPECT_EQ(relative, 1);
}

TEST(TargetAttach, DeviceIdsFromTheRootPropertyOnlyWhenWellFormedAndInRange) {
    struct Case {
        const char* property;
        const char* text;
        unsigned capability;
        int physical, null;
    };
    // Xvfb's own search gives keyboard 3/5 and mouse 2/4.
    const Case cases[] = {
        {"_BNX_KEYBOARD_OFF", "physical=3 null=9", CAP_KEYBOARD_DEVICES, 3, 9},
        {"_BNX_KEYBOARD_OFF", "physical=3", CAP_KEYBOARD_DEVICES, 3, 5},
        {"_BNX_KEYBOARD_OFF", "physical=999 null=9", CAP_KEYBOARD_DEVICES, 3, 5},
        {"_BNX_KEYBOARD_OFF", "physical=3 null=-1", CAP_KEYBOARD_DEVICES, 3, 5},
        {"_BNX_KEYBOARD_OFF", "physical=7 null=255", CAP_KEYBOARD_DEVICES, 7, 255},
        {"_BNX_MOUSE_OFF", "physical=6 null=2", CAP_MOUSE_DEVICES, 6, 2},
        {"_BNX_MOUSE_OFF", "physical=6 null=256", CAP_MOUSE_DEVICES, 2, 4},
    };
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Observer writer(server.displayName());
    ASSERT_TRUE(writer.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " " + c.text);
        setRootText(writer.display(), c.property, c.text);
        Connection connection(server.displayName());
        ASSERT_EQ(connection.error, nullptr) << connection.error;
        ASSERT_EQ(targetAttach(connection.display, c.capability), nullptr);
        Target* target = targetFind(connection.display);
        ASSERT_NE(target, nullptr);
        bool keyboard = c.capability == CAP_KEYBOARD_DEVICES;
        EXPECT_EQ(keyboard ? target->physicalKeyboardId : target->physicalMouseId, c.physical);
        EXPECT_EQ(keyboard ? target->nullKeyboardId : target->nullMouseId, c.null);
        deleteRootProperty(writer.display(), c.property);
    }
}

TEST(TargetAttach, ResetInputStateClearsPressCountsAndLogicalModifiers) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Display* display = connection.display;
    ASSERT_EQ(targetAttach(display, 0), nullptr);
    Target* target = targetFind(display);
    KeyState* keys = keyStateOf(display);
    ASSERT_NE(keys, nullptr);
    keys->keyPressCount[50] = 2;
    keys->keyPressCount[255] = -1;
    keys->logicalModifiers[DEVICE_KEYBOARD] = ShiftMask;
    keys->logicalModifiers[0] = Mod5Mask;

    EXPECT_EQ(targetResetInputState(display), nullptr);
    EXPECT_TRUE(target->capabilities & CAP_INJECT);
    for (int keycode = 0; keycode < TARGET_KEYCODE_COUNT; keycode++)
        EXPECT_EQ(keys->keyPressCount[keycode], 0) << keycode;
    for (uint32_t modifiers : keys->logicalModifiers)
        EXPECT_EQ(modifiers, 0u);
}

TEST(TargetSleep, ScalesByThePercentParameter) {
    FakeXServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Display* display = XOpenDisplay(server.displayName().c_str());
    ASSERT_NE(display, nullptr);
    struct Case {
        int percent;
        uint64_t ms;
        long atLeastMs, belowMs;
    };
    const Case cases[] = {
        {50, 400, 200, 380}, {100, 150, 150, 400}, {0, 2000, 0, 500}, {-50, 2000, 0, 500}};
    for (const Case& c : cases) {
        targetSetParam(display, PARAM_DELAY_SCALE_PERCENT, c.percent);
        auto start = Clock::now();
        targetSleep(display, c.ms);
        long elapsed = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        EXPECT_GE(elapsed, c.atLeastMs) << c.percent << "% of " << c.ms;
        EXPECT_LT(elapsed, c.belowMs) << c.percent << "% of " << c.ms;
    }
    closeDisplay(display);
}

TEST(TargetTrace, WritesOnlyWithTheVerboseParameter) {
    FakeXServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Display* display = XOpenDisplay(server.displayName().c_str());
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(stdoutOf([&] { targetTrace(display, "Grabbing %s events...", "mouse"); }), "");
    targetSetParam(display, PARAM_VERBOSE_TRACE, 1);
    EXPECT_EQ(stdoutOf([&] { targetTrace(display, "Grabbing %s events...", "mouse"); }),
              "\nGrabbing mouse events...");
    closeDisplay(display);
}

// A display the library was never asked to attach (the toolkit's, opened by plain XOpenDisplay)
// answers every getter with the default of a fresh Target: nothing is attached and the server
// receives no request.
TEST(TargetGetters, OnADisplayWithoutTargetGiveTheDefaultsAndSendNothing) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection attached(server.displayName());
    ASSERT_EQ(attached.error, nullptr) << attached.error;
    ASSERT_EQ(targetAttach(attached.display, 0), nullptr);
    const Target* fresh = targetFind(attached.display);
    Display* display = XOpenDisplay(server.displayName().c_str());
    ASSERT_NE(display, nullptr);
    XSync(display, False);
    const unsigned long before = NextRequest(display);

    for (int index = 0; index < PARAM_COUNT; index++) {
        // Only a Target asks the server for the pointer's buttons.
        int expected = index == PARAM_BUTTON_COUNT ? 0 : fresh->params[index];
        EXPECT_EQ(targetParam(display, index), expected) << "parameter " << index;
        EXPECT_EQ(targetParamDefault(index), expected) << "parameter " << index;
    }
    targetFlushIfAsked(display);
    targetSleep(display, 0);
    EXPECT_EQ(stdoutOf([&] { targetTrace(display, "Grabbing %s events...", "mouse"); }), "");
    EXPECT_EQ(deviceCorePointerId(display), DEVICE_MOUSE);
    EXPECT_EQ(deviceCoreKeyboardId(display), DEVICE_KEYBOARD);
    XEvent event = {};
    event.xany.type = 80;
    event.xany.display = display;
    EXPECT_EQ(eventKindOf(&event), 0);
    EXPECT_EQ(injectReleaseAll(display), nullptr);
    EXPECT_EQ(hotkeyDispatchRegistered(display, 38, 0), 0);

    EXPECT_EQ(NextRequest(display), before);
    // The sync is the first request the server sees since the one before.
    XSync(display, False);
    EXPECT_EQ(LastKnownRequestProcessed(display), before);
    EXPECT_EQ(targetFind(display), nullptr);
    XCloseDisplay(display);
}

TEST(TargetErrorText, NamesTheDisplayOrTheLibraryAndCounts) {
    NamedDisplay named("localhost:7.0");
    unsigned before = targetStats.errors;
    EXPECT_STREQ(targetErrorText(named.get(), "No %s button #%d", "mouse", 11),
                 "No mouse button #11 on display :7.0");
    EXPECT_STREQ(targetErrorText(nullptr, "No XInputExtension"), "No XInputExtension (Tiller)");
    // Outside text stays data.
    EXPECT_STREQ(targetErrorText(nullptr, "%s", "100%s"), "100%s (Tiller)");
    EXPECT_EQ(targetStats.errors, before + 3);
    std::string longMessage(5000, 'x');
    EXPECT_EQ(strlen(targetErrorText(nullptr, "%s", longMessage.c_str())), 1023u);
}

TEST(TargetStatistics, CountersAsLettersWithErrorsAlwaysShown) {
    TargetStatistics saved = targetStats;
    struct Case {
        TargetStatistics stats;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, "0e"},
        {{3, 1, 0, 12, 0, 0, 0, 0, 0}, "3e1d12m"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 4}, "0e4r"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, "1e2d3i4m5b6h7t8o9r"},
    };
    for (const Case& c : cases) {
        targetStats = c.stats;
        EXPECT_STREQ(targetStatistics(), c.text);
    }
    // What does not fit the 80 bytes is cut.
    targetStats = {UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX,
                   UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX};
    std::string all = targetStatistics();
    EXPECT_EQ(all.size(), 79u);
    EXPECT_EQ(all.rfind("4294967295e4294967295d4294967295i", 0), 0u);
    targetStats = saved;

    EXPECT_STREQ(targetLibraryName(), "TillerLib");
    // The library carries the day it was compiled: this file's day, or the day before or after
    // for a build that went on past midnight.
    const long today = buildDateNumber(__DATE__);
    const std::chrono::sys_days day{std::chrono::year_month_day{
        std::chrono::year(int(today / 10000)), std::chrono::month(unsigned(today / 100 % 100)),
        std::chrono::day(unsigned(today % 100))}};
    const std::string version = targetLibraryVersion();
    bool found = false;
    for (int offset : {-1, 0, 1}) {
        const std::chrono::year_month_day near{day + std::chrono::days(offset)};
        const long number = long(int(near.year())) * 10000 + long(unsigned(near.month())) * 100 +
                            long(unsigned(near.day()));
        found = found || version == "1.0." + std::to_string(number);
    }
    EXPECT_TRUE(found) << version << " for a test built on " << today;
}

// Every digit counts (:1000000 is no other name of :100000); a name that does not split (trailing
// characters, the DECnet form, a number beyond an int) has no display number.
TEST(DisplayNumber, NumberAfterTheLastColon) {
    struct Case {
        const char* name;
        int number;
    };
    const Case cases[] = {
        {"host:12.1", 12},
        {"host:1.0", 1},
        {":0", 0},
        {":7", 7},
        {"host", 0},
        {nullptr, 0},
        {"host:", 0},
        {"[::1]:3.2", 3},
        {"unix:5", 5},
        {":1000000", 1000000},
        {":1234567.1", 1234567},
        {":2147483647", 2147483647},
        {"host:5x", 0},
        {"host::5", 0},
        {":2147483648", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayNumber(c.name), c.number) << (c.name ? c.name : "(null)");
}

TEST(ScreenOfRoot, NumberOfTheScreenWhoseRootItIs) {
    XvfbOptions options;
    options.screens = {{640, 480, 24}, {320, 240, 24}};
    XvfbServer server(options);
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Display* display = connection.display;
    ASSERT_EQ(ScreenCount(display), 2);
    EXPECT_EQ(screenOfRoot(display, RootWindow(display, 0)), 0);
    EXPECT_EQ(screenOfRoot(display, RootWindow(display, 1)), 1);
    EXPECT_EQ(screenOfRoot(display, RootWindow(display, 1) + 1), -1);
    EXPECT_EQ(screenOfRoot(display, None), -1);
}

TEST(TargetFreeHook, MissingDataIsAnInternalProblem) {
    LogRecorder recorder;
    EXPECT_EQ(targetFreeHook(nullptr), 0);
    XExtData empty{};
    EXPECT_EQ(targetFreeHook(&empty), 0);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].message, "UNE");
}

namespace {

// Queues a NoOperation of the given size in the BIG-REQUESTS form (16-bit length 0, the 32-bit
// length after the header), as the X library builds large requests.
void queueBigNoOperation(Display* display, uint32_t units32) {
    LockDisplay(display);
    auto* request = static_cast<char*>(_XGetRequest(display, X_NoOperation, 12));
    uint16_t zero = 0;
    memcpy(request + 2, &zero, sizeof zero);
    memcpy(request + 4, &units32, sizeof units32);
    memset(request + 8, 0, 4);
    UnlockDisplay(display);
}

std::pair<int, int> windowPosition(Display* display, Window window) {
    Window root;
    int x = 0, y = 0;
    unsigned width, height, border, depth;
    XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth);
    return {x, y};
}

} // namespace

TEST(DisplayDropOutput, DropsBufferedRequestsOfBothLengthFormsAndTheSerialFollows) {
    Watchdog watchdog(60);
    XvfbServer server;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Observer> observer;
    ASSERT_NO_FATAL_FAILURE(testsupport::openClients(server, connection, observer));
    Display* display = connection->display;
    Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 20, 30, 30, 0, 0, 0);
    XSync(display, False);
    EXPECT_EQ(displayDropOutput(display), 0);

    struct Case {
        const char* name;
        bool big;          // a BIG-REQUESTS request follows the move
        uint32_t bigUnits; // its 32-bit length
    };
    // A length that makes no sense ends the walk: that request takes the rest of the buffer.
    const Case cases[] = {
        {"normal only", false, 0},
        {"normal and BIG-REQUESTS", true, 3},
        {"BIG-REQUESTS length zero", true, 0},
        {"BIG-REQUESTS length beyond the buffer", true, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned long before = NextRequest(display);
        XMoveWindow(display, window, 200, 100);
        if (c.big)
            queueBigNoOperation(display, c.bigUnits);
        ASSERT_GT(display->bufptr, display->buffer);
        EXPECT_EQ(displayDropOutput(display), 1);
        EXPECT_EQ(display->bufptr, display->buffer);
        EXPECT_EQ(NextRequest(display), before);
        // The connection stays usable and the server never saw the move.
        XSync(display, False);
        EXPECT_EQ(windowPosition(display, window), std::make_pair(10, 20));
        EXPECT_EQ(windowPosition(observer->display(), window), std::make_pair(10, 20));
    }
    XMoveWindow(display, window, 40, 50);
    XSync(display, False);
    EXPECT_EQ(windowPosition(observer->display(), window), std::make_pair(40, 50));
}
