// Input devices on Xvfb, each effect seen from a second client: the core and null devices, look-ups
// and descriptions, slots with use counts, grabs, event selection and counting, the queue
// operations, "Device Enabled", redirection texts, focus and touches. On the fake server: look-ups
// of the core words that send nothing, and the XInput 1 switch to the null devices with its root
// property.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "xharness/fakex.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

// The X headers last: their macros (None, Bool, min, max) break the headers above.
#include "tillerlib/devices.h"

#include "tillerlib/capabilities.h"
#include "tillerlib/display.h"
#include "tillerlib/inject.h"
#include "tillerlib/target.h"
#include "runtime/logging.h"

#include "support/xtestsupport.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {

using testsupport::Connection;
using testsupport::logged;
using testsupport::LoggedEntry;
using testsupport::LogRecorder;
using xharness::DisplayPtr;
using xharness::FakeExchange;
using xharness::FakeRequest;
using xharness::FakeXOptions;
using xharness::FakeXServer;
using xharness::Observer;
using xharness::WireBytes;
using xharness::XvfbServer;

// Registering at static initialisation puts the environment in place before any test of this
// binary runs; gtest takes ownership of it, and the pointer is kept only so that the call is made.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_devices"));

// XInput 1 minor opcodes (XIproto.h, which also declares a type named deviceFocus).
constexpr uint8_t X_GetExtensionVersion = 1;
// The fake server's handler dispatches on these minor numbers, and sentSince names the requests it
// records by them.
constexpr uint8_t X_ListInputDevices = 2;
constexpr uint8_t X_OpenDevice = 3;
constexpr uint8_t X_CloseDevice = 4;
constexpr uint8_t X_ChangeKeyboardDevice = 11;
constexpr uint8_t X_ChangePointerDevice = 12;
// Unlike the numbers above, this one is compared with a request's major byte: sentSince uses it to
// pick out core ChangeProperty requests written to the root window.
constexpr uint8_t CORE_CHANGE_PROPERTY = 18;

// Xvfb's devices.
constexpr int CORE_POINTER = 2;
// InfoAndListAll expects deviceListAll to return these ids in order, from CORE_POINTER upward in
// steps of one.
constexpr int CORE_KEYBOARD = 3;
constexpr int XTEST_POINTER = 4;
constexpr int XTEST_KEYBOARD = 5;
constexpr int XVFB_MOUSE = 6;
constexpr int XVFB_KEYBOARD = 7;

// Every bit is set, so every event kind is asked for; SelectedMotionArrivesFromAnotherClient shows
// that only the kinds the device supports become classes.
unsigned allKinds() {
    return ~0u;
}

// For example, kind 3 gives 1u << 3 = 8; kind must stay below 32, or the shift is undefined.
unsigned kindBit(int kind) {
    return 1u << kind;
}

// Whether any recorded Xerror entry holds the piece.
bool xErrorLogged(const std::string& piece) {
    // Scans every entry the active LogRecorder holds and matches by substring, so a piece such as
    // "BadDevice" is found inside a longer error text.
    return std::any_of(logged.begin(), logged.end(), [&](const LoggedEntry& entry) {
        return entry.category == "Xerror" && entry.message.find(piece) != std::string::npos;
    });
}

// Unlike xErrorLogged, this counts entries of any category whose whole message equals the text, so
// a test can check that a call logged a problem exactly once.
size_t problemsLogged(const std::string& text) {
    return static_cast<size_t>(std::count_if(
        logged.begin(), logged.end(), [&](const LoggedEntry& e) { return e.message == text; }));
}

// Closes the devices a test left open (a closing display does not free them).
void releaseSlots(Target* target) {
    // With no target, or no record for its display, the record is null and the loop body never
    // runs.
    const DeviceRecord* record = target ? deviceRecordFind(target->display) : nullptr;
    for (int id = 0; record && id <= DEVICE_ID_MAX; id++) {
        // The loop ends only because each deviceSlotRelease lowers openCount, so a slot opened
        // twice is closed after two releases.
        while (record->slots[id].openCount > 0)
            deviceSlotRelease(target, id);
    }
}

// "Device Enabled" of an XInput device as another client reads it; -1 when it cannot.
int deviceEnabledSeenBy(Display* display, int id) {
    // With only_if_exists set to True, None comes back when the server has never interned the
    // name, and that case is reported as -1 rather than read.
    Atom atom = XInternAtom(display, "Device Enabled", True);
    // The device is opened on the caller's connection, so the value read is what a client other
    // than the library sees.
    DeviceOwner device(display, XOpenDevice(display, static_cast<XID>(id)));
    if (atom == None || !device)
        return -1;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int value = -1;
    // The request asks for one 32-bit unit from offset 0. The value counts only when the reply has
    // format 8 and exactly one item; any other shape leaves -1.
    if (XGetDeviceProperty(display, device.get(), atom, 0, 1, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) == Success &&
        data && format == 8 && items == 1)
        value = data[0];
    // Any buffer the reply returned is freed, even when the shape checks rejected it.
    if (data)
        XFree(data);
    return value;
}

// A shared Xvfb for the suite; each test opens its own library connection and other clients.
class DevicesTest : public ::testing::Test {
  protected:
    // Each test starts with its own connections, but all tests share this one server. So each test
    // must undo the device state it changes, such as grabs, disabled devices and root properties.
    static void SetUpTestSuite() { server_ = new XvfbServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // The server is started in SetUpTestSuite, which cannot assert; each test checks it here
        // instead and fails with the server's error text.
        ASSERT_TRUE(server_->ok()) << server_->error();
        connection_ = std::make_unique<Connection>(server_->displayName());
        ASSERT_EQ(connection_->error, nullptr) << connection_->error;
        dpy_ = connection_->display;
        // The target is attached with no capability bits; the tests that need device switching
        // attach again with CAP_MOUSE_DEVICES and CAP_KEYBOARD_DEVICES.
        ASSERT_EQ(targetAttach(dpy_, 0), nullptr);
        target_ = targetFind(dpy_);
        ASSERT_NE(target_, nullptr);
        // A second, independent client is used to cause input and to read state, so every effect
        // is checked from outside the library's connection.
        other_ = xharness::openDisplay(server_->displayName());
        ASSERT_TRUE(other_);
    }

    void TearDown() override {
        // Slots are released while the library connection is still open, since closing the display
        // does not free them.
        releaseSlots(target_);
        other_.reset();
        connection_.reset();
    }

    std::string name() const { return server_->displayName(); }

    // The events queued after a sync of both connections, taken from the queue.
    std::vector<XEvent> drain() {
        // The other client is synced first so that its requests, and the events they cause, are
        // processed before our own round trip collects what was queued.
        XSync(other_.get(), False);
        XSync(dpy_, False);
        std::vector<XEvent> events;
        // XPending flushes and reads whatever has arrived, so the loop empties the queue of
        // everything delivered up to the two syncs.
        while (XPending(dpy_)) {
            XEvent event;
            XNextEvent(dpy_, &event);
            events.push_back(event);
        }
        return events;
    }

    // The number of device events of the kind from device id among events.
    int countKind(const std::vector<XEvent>& events, int kind, int id) {
        int n = 0;
        for (const XEvent& event : events) {
            // Events whose kind differs are skipped; core events with no device kind are expected
            // to fall here too.
            if (eventKindOf(&event) != kind)
                continue;
            // Every XInput device event carries the device id at the same place.
            const auto* motion = reinterpret_cast<const XDeviceMotionEvent*>(&event);
            // Each event is read through the motion layout whatever its real type, relying on the
            // shared position of deviceid stated above; the bool comparison adds 0 or 1.
            n += static_cast<int>(motion->deviceid) == id;
        }
        return n;
    }

    // The static pointer is created once per suite and read by every test through name() and
    // SetUp.
    static XvfbServer* server_;
    std::unique_ptr<Connection> connection_;
    Display* dpy_ = nullptr;
    Target* target_ = nullptr;
    // other_ is reset in TearDown before the library connection, so its opened devices and grabs
    // end first.
    DisplayPtr other_;
};

XvfbServer* DevicesTest::server_ = nullptr;

TEST_F(DevicesTest, CoreAndNullDevices) {
    // On Xvfb the core pointer and keyboard have ids 2 and 3, matching the constants above.
    EXPECT_EQ(deviceCorePointerId(dpy_), CORE_POINTER);
    EXPECT_EQ(deviceCoreKeyboardId(dpy_), CORE_KEYBOARD);
    int physical = -1, null = -1, relative = -1;
    // A null error means success: the out-parameters receive the physical core pointer, the XTEST
    // pointer as the null mouse, and a relative flag of 1.
    EXPECT_EQ(deviceFindNullMouse(dpy_, &physical, &null, &relative), nullptr);
    EXPECT_EQ(physical, CORE_POINTER);
    EXPECT_EQ(null, XTEST_POINTER);
    EXPECT_EQ(relative, 1);
    // Asked by the mouse word, the counts are the core pointer's 10 buttons; asked by the Xvfb
    // mouse's id, the button count is 0.
    EXPECT_EQ(deviceButtonCount(dpy_, DEVICE_MOUSE), 10);
    EXPECT_EQ(devicePointerButtons(dpy_, DEVICE_MOUSE), 10);
    EXPECT_EQ(deviceButtonCount(dpy_, XVFB_MOUSE), 0);
    EXPECT_EQ(deviceSupported(), 1);
    // An id with no word of its own gets a numbered text, while the two device constants get plain
    // words.
    EXPECT_STREQ(deviceName(dpy_, 7), "input device #7");
    EXPECT_STREQ(deviceName(dpy_, DEVICE_MOUSE), "mouse");
    EXPECT_STREQ(deviceName(dpy_, DEVICE_KEYBOARD), "keyboard");
}

TEST_F(DevicesTest, DevicesByName) {
    struct Case {
        const char* name;
        int id;
    } cases[] = {
        {"MOUSE", DEVICE_MOUSE},
        {"Keyboard", DEVICE_KEYBOARD},
        {"xvfb MOUSE", XVFB_MOUSE},
        {"Virtual core XTEST pointer", XTEST_POINTER},
        {"virtual core keyboard", CORE_KEYBOARD},
    };
    // Each case mixes letter case: the core words and listed device names are matched without
    // regard to case, and the id written out is the device constant or the server's id.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int id = -1;
        EXPECT_EQ(deviceByName(dpy_, c.name, &id), nullptr);
        EXPECT_EQ(id, c.id);
    }
    int id = -1;
    // "Xvfb mouse 2" has a listed name as a prefix but is not a whole match; the lookup fails, the
    // text names the display, and id keeps its old -1.
    ErrorText error = deviceByName(dpy_, "Xvfb mouse 2", &id);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), "No input device 'Xvfb mouse 2' on display " + name());
    EXPECT_EQ(id, -1);
    // A name with a conversion in it is data, not a format.
    error = deviceByName(dpy_, "%s%n", &id);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), "No input device '%s%n' on display " + name());
}

TEST_F(DevicesTest, InfoAndListAll) {
    struct Case {
        int device;
        int id;
        int use;
        const char* name;
    } cases[] = {
        {DEVICE_MOUSE, CORE_POINTER, 1, "Virtual core pointer"},
        {DEVICE_KEYBOARD, CORE_KEYBOARD, 2, "Virtual core keyboard"},
        {XTEST_POINTER, XTEST_POINTER, 3, "Virtual core XTEST pointer"},
        {XTEST_KEYBOARD, XTEST_KEYBOARD, 4, "Virtual core XTEST keyboard"},
        {XVFB_MOUSE, XVFB_MOUSE, 3, "Xvfb mouse"},
    };
    // Every described device reports itself as its own attachment and as enabled, and deviceExists
    // agrees with deviceInfo.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const DeviceDescription* description = deviceInfo(dpy_, c.device);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->id, c.id);
        EXPECT_EQ(description->use, c.use);
        EXPECT_STREQ(description->name, c.name);
        EXPECT_EQ(description->attachment, c.id);
        EXPECT_EQ(description->enabled, 1);
        EXPECT_EQ(deviceExists(dpy_, c.device), 1);
    }
    // Zero, an id the server lacks, ids at or past the XInput range, and a negative id all give no
    // description and no existence.
    for (int missing : {0, 99, 255, 300, -1}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(deviceInfo(dpy_, missing), nullptr);
        EXPECT_EQ(deviceExists(dpy_, missing), 0);
    }

    int count = 0;
    // The list is the record's own description array, not a copy, and its count equals
    // target_->deviceCount.
    const DeviceDescription* all = deviceListAll(dpy_, &count);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(target_->deviceCount, 6);
    EXPECT_EQ(deviceRecordOf(target_)->deviceDescriptions.get(), all);
    const int uses[] = {1, 2, 3, 4, 3, 4};
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(i);
        // Descriptions follow target_->devices index for index, so entry i describes id 2 + i,
        // with the same class count and the same name pointer.
        EXPECT_EQ(all[i].id, CORE_POINTER + i);
        EXPECT_EQ(all[i].use, uses[i]);
        EXPECT_EQ(all[i].classCount, target_->devices[i].num_classes);
        EXPECT_EQ(all[i].name, target_->devices[i].name);
    }

    // Class counts of the device records.
    const XDeviceInfo* pointer = &target_->devices[0];
    const XDeviceInfo* keyboard = &target_->devices[1];
    EXPECT_EQ(deviceInfoButtonCount(pointer), 10);
    EXPECT_EQ(deviceInfoAxisCount(pointer), 2);
    EXPECT_EQ(deviceInfoKeyCount(pointer), 0);
    // Key, button and axis counts come from the device records' classes; the pointer has buttons
    // and axes but no keys, and the keyboard the reverse.
    EXPECT_EQ(deviceInfoKeyCount(keyboard), 248);
    EXPECT_EQ(deviceInfoButtonCount(keyboard), 0);
    EXPECT_EQ(deviceInfoAxisCount(keyboard), 0);
    EXPECT_EQ(deviceInfoHasProximityClass(pointer), 0);
    EXPECT_EQ(deviceInfoHasFocusClass(keyboard), 0);
}

TEST(DevicesPlain, OtherDeviceAndNamePatterns) {
    LogRecorder recorder;
    // deviceOther swaps the two core words. Any other argument gives DEVICE_NONE and logs the
    // "WIP" message once, as the two counts before and after show.
    EXPECT_EQ(deviceOther(DEVICE_MOUSE), DEVICE_KEYBOARD);
    EXPECT_EQ(deviceOther(DEVICE_KEYBOARD), DEVICE_MOUSE);
    EXPECT_EQ(problemsLogged("WIP"), 0u);
    EXPECT_EQ(deviceOther(6), DEVICE_NONE);
    EXPECT_EQ(problemsLogged("WIP"), 1u);

    // The cases pin down matching: case is ignored, the whole text must match, '*' takes any run
    // including none, and an empty pattern matches only empty text.
    struct Case {
        const char* pattern;
        const char* text;
        int match;
    } cases[] = {
        {"Xvfb mouse", "XVFB MOUSE", 1},
        {"Xvfb mouse", "Xvfb mous", 0},
        {"Xvfb mous", "Xvfb mouse", 0},
        {"Xvfb*", "xvfb keyboard", 1},
        {"Xvfb*", "Xvfb", 1},
        {"*", "", 1},
        {"", "", 1},
        {"", "a", 0},
        {"a*b", "axxb", 1},
        {"Xvfb mouse*", "Xvfb", 0},
    };
    // Traced: "a*b" against "axxb" matches, with '*' taking "xx". "Xvfb mouse*" against "Xvfb"
    // fails, because the literal " mouse" has no text left to match.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        EXPECT_EQ(namePatternMatch(c.pattern, c.text), c.match);
    }
}

TEST_F(DevicesTest, SlotsOpenOnceAndCloseAtTheLastRelease) {
    LogRecorder recorder;
    // The slot is held by reference, so each later check sees the record's current state.
    const DeviceSlot& slot = deviceRecordOf(target_)->slots[XVFB_MOUSE];
    // targetStats.inputs counts real opens; the second use below reuses the open XDevice, so the
    // total rises by one only.
    unsigned inputs = targetStats.inputs;
    ASSERT_EQ(deviceUse(dpy_, XVFB_MOUSE), nullptr);
    XDevice* opened = slot.device.get();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->device_id, static_cast<XID>(XVFB_MOUSE));
    EXPECT_EQ(slot.openCount, 1);
    // A second use keeps the same XDevice and only raises the count to 2.
    ASSERT_EQ(deviceUse(dpy_, XVFB_MOUSE), nullptr);
    EXPECT_EQ(slot.device.get(), opened);
    EXPECT_EQ(slot.openCount, 2);
    EXPECT_EQ(targetStats.inputs, inputs + 1);

    // Each unuse lowers the count; the device is closed only at zero, and a further unuse at zero
    // still succeeds and leaves 0.
    EXPECT_EQ(deviceUnuse(dpy_, XVFB_MOUSE), nullptr);
    EXPECT_EQ(slot.device.get(), opened);
    EXPECT_EQ(slot.openCount, 1);
    EXPECT_EQ(deviceUnuse(dpy_, XVFB_MOUSE), nullptr);
    EXPECT_EQ(slot.device.get(), nullptr);
    EXPECT_EQ(slot.openCount, 0);
    EXPECT_EQ(deviceUnuse(dpy_, XVFB_MOUSE), nullptr);
    EXPECT_EQ(slot.openCount, 0);

    // The core devices have no slot to open.
    EXPECT_EQ(deviceUse(dpy_, DEVICE_MOUSE), nullptr);
    EXPECT_EQ(deviceUse(dpy_, DEVICE_KEYBOARD), nullptr);
    EXPECT_EQ(deviceRecordOf(target_)->slots[DEVICE_MOUSE].openCount, 0);
    EXPECT_EQ(deviceRecordOf(target_)->slots[DEVICE_KEYBOARD].openCount, 0);

    // A device the server lacks: the open fails and is no use.
    ErrorText error = deviceUse(dpy_, 99);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), "Can't open input device #99 on display " + name());
    EXPECT_EQ(deviceRecordOf(target_)->slots[99].openCount, 0);
    EXPECT_EQ(deviceRecordOf(target_)->slots[99].device.get(), nullptr);
    // The BadDevice error comes back from the server asynchronously, so the sync is needed before
    // the log is checked.
    XSync(dpy_, False);
    EXPECT_TRUE(xErrorLogged("BadDevice")) << testing::PrintToString(testsupport::loggedMessages());
    // Arguments beyond the XInput ids never reach a slot or the server.
    for (int bad : {DEVICE_NONE, 300, -1}) {
        SCOPED_TRACE(bad);
        error = deviceUse(dpy_, bad);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error.c_str()),
                  std::string("Can't open ") + deviceName(dpy_, bad) + " on display " + name());
        EXPECT_EQ(deviceUnuse(dpy_, bad), nullptr);
    }
    // The slot just below DEVICE_NONE is checked to confirm that none of the rejected arguments
    // opened a slot.
    EXPECT_EQ(deviceRecordOf(target_)->slots[DEVICE_NONE - 1].openCount, 0);

    // Without XInput nothing is opened.
    uint32_t version = target_->xiVersion;
    // A zero xiVersion makes the slot code act as if the server had no XInput. It is restored
    // before the asserts, so a failing ASSERT cannot leave it zeroed for TearDown.
    target_->xiVersion = 0;
    error = deviceSlotUse(target_, XVFB_MOUSE);
    target_->xiVersion = version;
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), "No XInputExtension on display " + name());
    EXPECT_EQ(slot.openCount, 0);
}

// Another client's grab, seen by a trial grab; the slot is free again afterwards.
// Raw motion selected on the root: XTEST motion of another client arrives, also while a third
// client grabs the pointer, and a warp brings none; once unselected nothing comes. A connection
// that announced XInput 2.0 first is not offered it.
TEST_F(DevicesTest, RawMotionComesWhateverGrabsAndNotToAConnectionOfXInput20) {
    // The raw-motion opcode is the XInput major opcode that the target recorded at attach time.
    const int opcode = deviceRawMotionOpcode(dpy_);
    ASSERT_NE(opcode, 0);
    EXPECT_EQ(opcode, static_cast<int>(target_->xiOpcode));
    Display* other = other_.get();
    const Window root = DefaultRootWindow(dpy_);
    // Each count drains the queue, so a case counts only the events its own action caused.
    const auto rawMotions = [&] {
        int n = 0;
        for (const XEvent& event : drain())
            n += deviceIsRawMotion(&event, opcode);
        return n;
    };
    // After selecting, the queue is drained so that earlier events do not count toward the first
    // case.
    deviceSelectRawMotion(dpy_, root, 1);
    XSync(dpy_, False);
    drain();
    struct Case {
        const char* what;
        std::function<void()> act;
        int raw;
    };
    // The third client's grab shows that raw events reach a root selection even while another
    // client holds the pointer.
    DisplayPtr grabber = xharness::openDisplay(name());
    ASSERT_TRUE(grabber);
    const Case cases[] = {
        {"XTEST motion", [&] { XTestFakeMotionEvent(other, 0, 100, 120, 0); }, 1},
        {"XTEST motion while another client grabs the pointer",
         [&] {
             // The grab asks only for ButtonPress and is released within the case, so later cases
             // and tests see no grab.
             XGrabPointer(grabber.get(), DefaultRootWindow(grabber.get()), False, ButtonPressMask,
                          GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
             XSync(grabber.get(), False);
             XTestFakeMotionEvent(other, 0, 200, 120, 0);
             XSync(other, False);
             XUngrabPointer(grabber.get(), CurrentTime);
             XSync(grabber.get(), False);
         },
         1},
        {"a warp", [&] { XWarpPointer(other, None, DefaultRootWindow(other), 0, 0, 0, 0, 5, 5); },
         0},
    };
    for (const Case& c : cases) {
        c.act();
        XSync(other, False);
        EXPECT_EQ(rawMotions(), c.raw) << c.what;
    }
    // After unselecting, XTEST motion that would have produced one raw event produces none.
    deviceSelectRawMotion(dpy_, root, 0);
    XSync(dpy_, False);
    XTestFakeMotionEvent(other, 0, 300, 120, 0);
    XSync(other, False);
    EXPECT_EQ(rawMotions(), 0) << "unselected";
    // A core MotionNotify shares no type with the raw event, so the test reports it as not raw.
    XEvent core{};
    core.type = MotionNotify;
    EXPECT_EQ(deviceIsRawMotion(&core, opcode), 0);

    // This connection announces XInput 2.0 before the target attaches; the library then gives it
    // opcode 0 and offers no raw motion.
    Connection announced(name());
    ASSERT_EQ(announced.error, nullptr) << announced.error;
    int major = 2, minor = 0;
    ASSERT_EQ(XIQueryVersion(announced.display, &major, &minor), Success);
    ASSERT_EQ(targetAttach(announced.display, 0), nullptr);
    EXPECT_EQ(deviceRawMotionOpcode(announced.display), 0);
}

TEST_F(DevicesTest, IsGrabbedWhileAnotherClientGrabs) {
    Display* other = other_.get();
    Window root = DefaultRootWindow(other);
    // The other client opens the Xvfb mouse on its own connection so that it can grab it with
    // XGrabDevice.
    DeviceOwner opened(other, XOpenDevice(other, XVFB_MOUSE));
    XDevice* otherMouse = opened.get();
    ASSERT_NE(otherMouse, nullptr);
    struct Case {
        const char* name;
        int device;
        std::function<int()> grab;
        std::function<void()> ungrab;
    } cases[] = {
        {"Xvfb mouse", XVFB_MOUSE,
         [&] {
             return XGrabDevice(other, otherMouse, root, True, 0, nullptr, GrabModeAsync,
                                GrabModeAsync, CurrentTime);
         },
         [&] { XUngrabDevice(other, otherMouse, CurrentTime); }},
        {"mouse", DEVICE_MOUSE,
         [&] {
             return XGrabPointer(other, root, True, 0, GrabModeAsync, GrabModeAsync, None, None,
                                 CurrentTime);
         },
         [&] { XUngrabPointer(other, CurrentTime); }},
        {"core pointer id", CORE_POINTER,
         [&] {
             return XGrabPointer(other, root, True, 0, GrabModeAsync, GrabModeAsync, None, None,
                                 CurrentTime);
         },
         [&] { XUngrabPointer(other, CurrentTime); }},
        {"keyboard", DEVICE_KEYBOARD,
         [&] {
             return XGrabKeyboard(other, root, True, GrabModeAsync, GrabModeAsync, CurrentTime);
         },
         [&] { XUngrabKeyboard(other, CurrentTime); }},
        {"core keyboard id", CORE_KEYBOARD,
         [&] {
             return XGrabKeyboard(other, root, True, GrabModeAsync, GrabModeAsync, CurrentTime);
         },
         [&] { XUngrabKeyboard(other, CurrentTime); }},
    };
    // The trial grab's ungrab is flushed, not waited for: each check is synced before the other
    // client goes on.
    auto isGrabbed = [&](int device) {
        int grabbed = deviceIsGrabbed(dpy_, device);
        XSync(dpy_, False);
        return grabbed;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case runs free, grabbed by the other client, then free again, with the device
        // asked for both by word and by id.
        EXPECT_EQ(isGrabbed(c.device), 0);
        ASSERT_EQ(c.grab(), GrabSuccess);
        XSync(other, False);
        EXPECT_EQ(isGrabbed(c.device), 1);
        c.ungrab();
        XSync(other, False);
        EXPECT_EQ(isGrabbed(c.device), 0);
        // The trial grab is gone again: the other client can grab.
        ASSERT_EQ(c.grab(), GrabSuccess);
        c.ungrab();
        XSync(other, False);
    }
    // The probes on the Xvfb mouse opened a slot for the trial grab, and none of that use remains.
    EXPECT_EQ(deviceRecordOf(target_)->slots[XVFB_MOUSE].openCount, 0);
}

TEST_F(DevicesTest, GrabHoldsTheDeviceUntilUngrab) {
    Display* other = other_.get();
    Window root = DefaultRootWindow(other);
    DeviceOwner opened(other, XOpenDevice(other, XVFB_MOUSE));
    XDevice* otherMouse = opened.get();
    ASSERT_NE(otherMouse, nullptr);
    // The probe ungrabs at once when it wins, so it tests whether the device is free without
    // keeping a grab.
    auto otherGrab = [&] {
        int status = XGrabDevice(other, otherMouse, root, True, 0, nullptr, GrabModeAsync,
                                 GrabModeAsync, CurrentTime);
        if (status == GrabSuccess)
            XUngrabDevice(other, otherMouse, CurrentTime);
        XSync(other, False);
        return status;
    };

    // deviceGrab opens the slot, giving a count of 1, and holds the grab until deviceUngrab, so
    // the other client gets AlreadyGrabbed.
    ASSERT_EQ(deviceGrab(dpy_, XVFB_MOUSE), nullptr);
    EXPECT_EQ(deviceRecordOf(target_)->slots[XVFB_MOUSE].openCount, 1);
    EXPECT_EQ(otherGrab(), AlreadyGrabbed);
    // Ungrabbing also drops the slot's use, bringing the count back to 0.
    EXPECT_EQ(deviceUngrab(dpy_, XVFB_MOUSE), nullptr);
    EXPECT_EQ(deviceRecordOf(target_)->slots[XVFB_MOUSE].openCount, 0);
    // The sync lets the server process the ungrab before the other client probes again.
    XSync(dpy_, False);
    EXPECT_EQ(otherGrab(), GrabSuccess);
    // Ungrabbing a device that is not held does nothing.
    EXPECT_EQ(deviceUngrab(dpy_, XVFB_MOUSE), nullptr);
    EXPECT_EQ(deviceUngrab(dpy_, DEVICE_NONE), nullptr);

    // Held by the other client: the grab fails and frees the slot.
    ASSERT_EQ(XGrabDevice(other, otherMouse, root, True, 0, nullptr, GrabModeAsync, GrabModeAsync,
                          CurrentTime),
              GrabSuccess);
    XSync(other, False);
    ErrorText error = deviceGrab(dpy_, XVFB_MOUSE);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), "Can't grab input device #6 on display " + name());
    EXPECT_EQ(deviceRecordOf(target_)->slots[XVFB_MOUSE].openCount, 0);
    XUngrabDevice(other, otherMouse, CurrentTime);
    // Closing the other client's device before the sync leaves it neither open nor grabbed for
    // later tests.
    opened.reset();
    XSync(other, False);
}

TEST_F(DevicesTest, SelectedMotionArrivesFromAnotherClient) {
    // The Xvfb mouse has buttons and axes: change, button press and release, motion.
    ASSERT_EQ(deviceSelectEvents(dpy_, XVFB_MOUSE, allKinds()), nullptr);
    ASSERT_EQ(deviceRecordOf(target_)->eventClassCount, 4);
    const int kinds[] = {DEVICE_EVENT_CHANGE, DEVICE_EVENT_BUTTON_PRESS,
                         DEVICE_EVENT_BUTTON_RELEASE, DEVICE_EVENT_MOTION};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        // A class packs the device id above the low 8 bits and an event type in them; for example,
        // a mouse class shifted right by 8 gives 6, and eventKinds maps its low byte back to a
        // kind.
        XEventClass eventClass = deviceRecordOf(target_)->eventClasses[i];
        EXPECT_EQ(eventClass >> 8, static_cast<XEventClass>(XVFB_MOUSE));
        EXPECT_EQ(static_cast<int>(deviceRecordOf(target_)->eventKinds[eventClass & 0xff]),
                  kinds[i]);
    }
    EXPECT_EQ(deviceRecordOf(target_)->slots[XVFB_MOUSE].openCount, 1);
    // The XTEST pointer carries the core motion XTEST makes; it has no keys. A second selection
    // replaces the first.
    ASSERT_EQ(deviceSelectEvents(dpy_, XTEST_POINTER,
                                 kindBit(DEVICE_EVENT_MOTION) | kindBit(DEVICE_EVENT_KEY_PRESS)),
              nullptr);
    ASSERT_EQ(deviceRecordOf(target_)->eventClassCount, 5);
    // The second selection replaces the XTEST pointer's single class with two, giving 4 + 2 = 6
    // rather than 7.
    ASSERT_EQ(deviceSelectEvents(dpy_, XTEST_POINTER,
                                 kindBit(DEVICE_EVENT_MOTION) | kindBit(DEVICE_EVENT_BUTTON_PRESS)),
              nullptr);
    ASSERT_EQ(deviceRecordOf(target_)->eventClassCount, 6);
    // The replacement classes sit after the mouse's four, button press at index 4 and motion at
    // index 5.
    EXPECT_EQ(deviceRecordOf(target_)->eventClasses[4] >> 8,
              static_cast<XEventClass>(XTEST_POINTER));
    EXPECT_EQ(
        static_cast<int>(
            deviceRecordOf(target_)->eventKinds[deviceRecordOf(target_)->eventClasses[4] & 0xff]),
        DEVICE_EVENT_BUTTON_PRESS);
    EXPECT_EQ(
        static_cast<int>(
            deviceRecordOf(target_)->eventKinds[deviceRecordOf(target_)->eventClasses[5] & 0xff]),
        DEVICE_EVENT_MOTION);
    // The core devices take no selection.
    EXPECT_EQ(deviceSelectEvents(dpy_, DEVICE_MOUSE, allKinds()), nullptr);
    EXPECT_EQ(deviceSelectEvents(dpy_, CORE_KEYBOARD, allKinds()), nullptr);
    EXPECT_EQ(deviceRecordOf(target_)->eventClassCount, 6);
    ErrorText error = deviceSelectEvents(dpy_, 99, allKinds());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()), "input device #99 not present on display " + name());

    Display* other = other_.get();
    DeviceOwner opened(other, XOpenDevice(other, XVFB_MOUSE));
    XDevice* otherMouse = opened.get();
    ASSERT_NE(otherMouse, nullptr);
    // The drain throws away anything queued before the moves, so only the moves below are counted.
    drain();
    for (int i = 0; i < 3; i++) {
        int axes[2] = {100 + 10 * i, 200 - 10 * i};
        // Device motion through XTEST comes from the Xvfb mouse, while the core motion arrives as
        // motion of the XTEST pointer.
        XTestFakeDeviceMotionEvent(other, otherMouse, False, 0, axes, 2, 0);
        XTestFakeMotionEvent(other, 0, 50 + i, 60 + i, 0);
    }
    std::vector<XEvent> events = drain();
    EXPECT_GT(countKind(events, DEVICE_EVENT_MOTION, XVFB_MOUSE), 0);
    EXPECT_GT(countKind(events, DEVICE_EVENT_MOTION, XTEST_POINTER), 0);

    // Unselected: no more events of the mouse, and its slot is free.
    ASSERT_EQ(deviceUnselectEvents(dpy_, XVFB_MOUSE, 0), nullptr);
    EXPECT_EQ(deviceRecordOf(target_)->eventClassCount, 2);
    EXPECT_EQ(deviceRecordOf(target_)->slots[XVFB_MOUSE].openCount, 0);
    // Both kinds of motion are sent again: the mouse's motion no longer arrives, while the XTEST
    // pointer's selection still delivers.
    for (int i = 0; i < 3; i++) {
        int axes[2] = {300 + i, 300 + i};
        XTestFakeDeviceMotionEvent(other, otherMouse, False, 0, axes, 2, 0);
        XTestFakeMotionEvent(other, 0, 150 + i, 160 + i, 0);
    }
    events = drain();
    EXPECT_EQ(countKind(events, DEVICE_EVENT_MOTION, XVFB_MOUSE), 0);
    EXPECT_GT(countKind(events, DEVICE_EVENT_MOTION, XTEST_POINTER), 0);

    // listOnly forgets the classes but keeps the slot.
    ASSERT_EQ(deviceUnselectEvents(dpy_, XTEST_POINTER, 1), nullptr);
    EXPECT_EQ(deviceRecordOf(target_)->eventClassCount, 0);
    EXPECT_GT(deviceRecordOf(target_)->slots[XTEST_POINTER].openCount, 0);
}

TEST_F(DevicesTest, SelectionTableStaysWithinItsBound) {
    // Classes of another device fill the table nearly up.
    for (int i = 0; i < TARGET_EVENT_CLASS_MAX - 2; i++)
        deviceRecordOf(target_)->eventClasses[i] = (static_cast<XEventClass>(200) << 8) | 90;
    deviceRecordOf(target_)->eventClassCount = TARGET_EVENT_CLASS_MAX - 2;
    // The mouse needs four classes but only two places remain, so nothing is added, the slot
    // opened for the attempt is freed, and the text gives the table's bound.
    ErrorText error = deviceSelectEvents(dpy_, XVFB_MOUSE, allKinds());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()),
              "Can't select input device #6 events (400 event classes at most) on display " +
                  name());
    EXPECT_EQ(deviceRecordOf(target_)->eventClassCount, TARGET_EVENT_CLASS_MAX - 2);
    EXPECT_EQ(deviceRecordOf(target_)->slots[XVFB_MOUSE].openCount, 0);
    // Two more fit.
    EXPECT_EQ(deviceSelectEvents(dpy_, XVFB_MOUSE,
                                 kindBit(DEVICE_EVENT_BUTTON_PRESS) | kindBit(DEVICE_EVENT_MOTION)),
              nullptr);
    EXPECT_EQ(deviceRecordOf(target_)->eventClassCount, TARGET_EVENT_CLASS_MAX);
    // Dropped without asking the server: the made-up classes were never selected.
    deviceUnselectClasses(target_, 200);
    EXPECT_EQ(deviceRecordOf(target_)->eventClassCount, 2);
    EXPECT_EQ(deviceUnselectEvents(dpy_, XVFB_MOUSE, 0), nullptr);
    EXPECT_EQ(deviceRecordOf(target_)->eventClassCount, 0);
}

TEST_F(DevicesTest, CountEventsWhileAnotherClientMovesTheDevice) {
    std::atomic<bool> stop{false};
    // Waiting on the promise keeps the mover's connection and open out of the counting window.
    std::promise<void> moving; // the mover is set up: its start takes no part of the count's time
    std::string display = name();
    std::thread mover([&] {
        DisplayPtr other = xharness::openDisplay(display);
        // If the display or the open fails, the device is null and the loop never runs; set_value
        // still comes first, so the main thread never waits forever.
        DeviceOwner mouse(other.get(), other ? XOpenDevice(other.get(), XVFB_MOUSE) : nullptr);
        moving.set_value();
        for (int i = 0; mouse && !stop; i++) {
            // Axis values cycle through 0 to 499, and each move is synced and paced 5 ms apart, so
            // events keep arriving while deviceCountEvents runs.
            int axes[2] = {i % 500, (i * 3) % 500};
            XTestFakeDeviceMotionEvent(other.get(), mouse.get(), False, 0, axes, 2, 0);
            XSync(other.get(), False);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    moving.get_future().wait();
    // The mover keeps sending until the count returns, so at least some of its motion falls inside
    // the counting window.
    int count = deviceCountEvents(dpy_, XVFB_MOUSE, 300);
    stop = true;
    mover.join();
    EXPECT_GT(count, 0);
    // After counting, the selection is gone, the slot is released and no event is left in the
    // queue.
    EXPECT_EQ(deviceRecordOf(target_)->eventClassCount, 0);
    EXPECT_EQ(deviceRecordOf(target_)->slots[XVFB_MOUSE].openCount, 0);
    EXPECT_EQ(XEventsQueued(dpy_, QueuedAlready), 0);
}

// Motion from before a request of ours was processed goes; motion after it and other events stay.
TEST_F(DevicesTest, QueuedMotionBeforeARequestIsDroppedAndOtherEventsStay) {
    Window root = DefaultRootWindow(dpy_);
    // Motion and property changes on the root are selected, so the warps and the property write
    // below queue events for this connection.
    XSelectInput(dpy_, root, PointerMotionMask | PropertyChangeMask);
    XSync(dpy_, False);
    Display* other = other_.get();
    Window otherRoot = DefaultRootWindow(other);
    Atom atom = XInternAtom(other, "VARNOBEAM_TEST", False);
    // Three warps queue three MotionNotify events; the property write then queues a
    // PropertyNotify, all before the marked request.
    for (int i = 0; i < 3; i++)
        XWarpPointer(other, None, otherRoot, 0, 0, 0, 0, 10 + i, 20 + i);
    const unsigned char text[] = "x";
    XChangeProperty(other, otherRoot, atom, XA_STRING, 8, PropModeReplace, text, 1);
    XSync(other, False);
    // The request the motion is dropped before: the round trip of this XSync.
    const unsigned long before = NextRequest(dpy_);
    XSync(dpy_, False);
    // This warp comes after the marked request, so its motion, at 40,50, must survive the drop.
    XWarpPointer(other, None, otherRoot, 0, 0, 0, 0, 40, 50);
    XSync(other, False);
    XSync(dpy_, False);
    // At least 3 + 1 + 1 events are expected.
    ASSERT_GE(XEventsQueued(dpy_, QueuedAlready), 5);

    // eventPeekIs looks only at the head of the queue: a MotionNotify is there, so the
    // PropertyNotify test fails.
    EXPECT_EQ(eventPeekIs(dpy_, DEVICE_MOUSE, MotionNotify), 1);
    EXPECT_EQ(eventPeekIs(dpy_, DEVICE_MOUSE, PropertyNotify), 0);
    // Traced: of the five events, the three warps before the mark are dropped, while the property
    // event and the later motion stay in their order, leaving 2.
    eventDropMotion(dpy_, before);
    ASSERT_EQ(XEventsQueued(dpy_, QueuedAlready), 2);
    XEvent event;
    XNextEvent(dpy_, &event);
    ASSERT_EQ(event.type, PropertyNotify);
    EXPECT_EQ(event.xproperty.atom, atom);
    XNextEvent(dpy_, &event);
    ASSERT_EQ(event.type, MotionNotify);
    EXPECT_EQ(event.xmotion.x_root, 40);
    EXPECT_EQ(event.xmotion.y_root, 50);
    // The root selection and the test property are undone because the server is shared by later
    // tests.
    XSelectInput(dpy_, root, NoEventMask);
    XDeleteProperty(other, otherRoot, atom);
    XSync(other, False);
}

// XInput 1.5: the extension pointers or keyboards are switched off by their "Device Enabled".
TEST_F(DevicesTest, DisablingClearsDeviceEnabled) {
    LogRecorder recorder;
    // The target must report the version this test asserts and have the "Device Enabled" atom,
    // since switching here works through that property.
    ASSERT_GE(target_->xiVersion, 69u);
    ASSERT_NE(target_->deviceEnabledAtom, static_cast<Atom>(None));
    Display* other = other_.get();
    struct Case {
        int device;
        int id;
    } cases[] = {{DEVICE_MOUSE, XVFB_MOUSE}, {DEVICE_KEYBOARD, XVFB_KEYBOARD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_EQ(deviceEnabledSeenBy(other, c.id), 1);
        // targetStats.offs rises by one for each disable.
        unsigned offs = targetStats.offs;
        EXPECT_EQ(deviceDisable(dpy_, c.device), nullptr);
        XSync(dpy_, False);
        EXPECT_EQ(deviceEnabledSeenBy(other, c.id), 0);
        EXPECT_EQ(targetStats.offs, offs + 1);
        EXPECT_EQ(deviceEnable(dpy_, c.device), nullptr);
        XSync(dpy_, False);
        EXPECT_EQ(deviceEnabledSeenBy(other, c.id), 1);
    }
    // Both at once.
    EXPECT_EQ(inputDisable(dpy_), nullptr);
    XSync(dpy_, False);
    EXPECT_EQ(deviceEnabledSeenBy(other, XVFB_MOUSE), 0);
    EXPECT_EQ(deviceEnabledSeenBy(other, XVFB_KEYBOARD), 0);
    EXPECT_EQ(inputEnable(dpy_), nullptr);
    XSync(dpy_, False);
    EXPECT_EQ(deviceEnabledSeenBy(other, XVFB_MOUSE), 1);
    EXPECT_EQ(deviceEnabledSeenBy(other, XVFB_KEYBOARD), 1);
    // The server keeps its XTEST devices on and says so.
    EXPECT_EQ(deviceEnabledSeenBy(other, XTEST_POINTER), 1);
    EXPECT_TRUE(xErrorLogged("BadAccess"));
    // Nothing but the two device arguments is switched.
    EXPECT_EQ(deviceDisable(dpy_, XVFB_MOUSE), nullptr);
    EXPECT_EQ(problemsLogged("WIP"), 1u);
    XSync(dpy_, False);
    EXPECT_EQ(deviceEnabledSeenBy(other, XVFB_MOUSE), 1);
    EXPECT_EQ(deviceRecordOf(target_)->slots[XVFB_MOUSE].openCount, 0);
}

// The XInput 1 switch is refused by an XInput 2 server: the text names the device and the status,
// the slot is released and no root property is written.
TEST_F(DevicesTest, OlderSwitchFailureReleasesTheSlot) {
    LogRecorder recorder;
    // Attaching with both device capabilities sets up the switch machinery the disables below
    // depend on.
    ASSERT_EQ(targetAttach(dpy_, CAP_MOUSE_DEVICES | CAP_KEYBOARD_DEVICES), nullptr);
    Atom enabledAtom = target_->deviceEnabledAtom;
    // With the atom cleared, the library takes the XInput 1 change-device path; the atom is
    // restored before any check.
    target_->deviceEnabledAtom = None;
    ErrorText mouse = deviceDisable(dpy_, DEVICE_MOUSE);
    std::string mouseText = mouse.c_str();
    ErrorText keyboard = deviceDisable(dpy_, DEVICE_KEYBOARD);
    std::string keyboardText = keyboard.c_str();
    ErrorText input = inputDisable(dpy_);
    std::string inputText = input.c_str();
    target_->deviceEnabledAtom = enabledAtom;
    XSync(dpy_, False);

    // On Xvfb the null mouse is the XTEST pointer, #4, and the null keyboard is #5; the server
    // refuses both with BadDevice.
    EXPECT_EQ(mouseText,
              "Can't set input device #4 as core mouse (BadDevice) on display " + name());
    EXPECT_EQ(keyboardText,
              "Can't set input device #5 as core keyboard (BadDevice) on display " + name());
    // inputDisable returns the mouse's refusal, showing it stops at the first failure.
    EXPECT_EQ(inputText, mouseText);
    // After a refused switch, no slot stays open, neither the null device's nor the physical
    // pointer's.
    EXPECT_EQ(deviceRecordOf(target_)->slots[XTEST_POINTER].openCount, 0);
    EXPECT_EQ(deviceRecordOf(target_)->slots[XTEST_KEYBOARD].openCount, 0);
    EXPECT_EQ(deviceRecordOf(target_)->slots[CORE_POINTER].openCount, 0);
    Observer observer(name());
    // No root property records a switch that did not happen, so both devices are still reported as
    // enabled.
    EXPECT_FALSE(observer.property(DefaultRootWindow(observer.display()), "_BNX_MOUSE_OFF"));
    EXPECT_FALSE(observer.property(DefaultRootWindow(observer.display()), "_BNX_KEYBOARD_OFF"));
    EXPECT_EQ(deviceIsDisabled(dpy_, DEVICE_MOUSE), 0);
    EXPECT_EQ(inputIsDisabled(dpy_), 0);
}

TEST_F(DevicesTest, RedirectionTextsOnTheRootWindow) {
    LogRecorder recorder;
    Observer observer(name());
    ASSERT_TRUE(observer.ok());
    Window root = DefaultRootWindow(observer.display());
    struct Case {
        int device;
        const char* property;
    } cases[] = {{DEVICE_MOUSE, "_XPOINTER_REDIRECTION"},
                 {DEVICE_KEYBOARD, "_XKEYBOARD_REDIRECTION"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        // The "%s" is stored literally as text, not expanded.
        targetSetRedirectionText(dpy_, c.device, "to host:1 %s");
        XSync(dpy_, False);
        auto value = observer.property(root, c.property);
        ASSERT_TRUE(value);
        // The library writes the text as type STRING in format 8, and deviceRedirectionText reads
        // it back unchanged.
        EXPECT_EQ(value->typeName, "STRING");
        EXPECT_EQ(value->format, 8);
        EXPECT_EQ(std::string(value->bytes.begin(), value->bytes.end()), "to host:1 %s");
        const char* text = deviceRedirectionText(dpy_, c.device);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "to host:1 %s");

        // A null text deletes the property, after which the read gives nullptr.
        targetSetRedirectionText(dpy_, c.device, nullptr);
        XSync(dpy_, False);
        EXPECT_FALSE(observer.property(root, c.property));
        EXPECT_EQ(deviceRedirectionText(dpy_, c.device), nullptr);

        // Only a STRING of format 8 with something in it counts.
        Atom atom = XInternAtom(other_.get(), c.property, False);
        // An INTEGER property and an empty STRING under the same name are both read as no
        // redirection.
        long number = 5;
        XChangeProperty(other_.get(), DefaultRootWindow(other_.get()), atom, XA_INTEGER, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&number), 1);
        XSync(other_.get(), False);
        EXPECT_EQ(deviceRedirectionText(dpy_, c.device), nullptr);
        XChangeProperty(other_.get(), DefaultRootWindow(other_.get()), atom, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(""), 0);
        XSync(other_.get(), False);
        EXPECT_EQ(deviceRedirectionText(dpy_, c.device), nullptr);
        // The property is deleted so that the next case and later tests start without it.
        XDeleteProperty(other_.get(), DefaultRootWindow(other_.get()), atom);
        XSync(other_.get(), False);
    }
    EXPECT_EQ(problemsLogged("WIP"), 0u);
    // A device id other than the two words writes nothing; one "WIP" message is logged by the set
    // and one by the read, giving 2.
    targetSetRedirectionText(dpy_, XVFB_MOUSE, "x");
    EXPECT_EQ(deviceRedirectionText(dpy_, XVFB_MOUSE), nullptr);
    EXPECT_EQ(problemsLogged("WIP"), 2u);
}

TEST_F(DevicesTest, FocusOfTheCoreKeyboard) {
    Display* other = other_.get();
    Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(other, window);
    XSync(other, False);
    // Focus is set by the other client; both the keyboard word and the core keyboard's id report
    // that window.
    XSetInputFocus(other, window, RevertToPointerRoot, CurrentTime);
    XSync(other, False);
    EXPECT_EQ(deviceFocus(dpy_, DEVICE_KEYBOARD), window);
    EXPECT_EQ(deviceFocus(dpy_, CORE_KEYBOARD), window);
    // The mouse has no slot to read a focus through.
    EXPECT_EQ(deviceFocus(dpy_, DEVICE_MOUSE), static_cast<Window>(None));
    // The window is destroyed because the server is shared.
    XDestroyWindow(other, window);
    XSync(other, False);
}

TEST_F(DevicesTest, TouchPressesAndReleasesTheButton) {
    Display* other = other_.get();
    DeviceOwner opened(other, XOpenDevice(other, XVFB_MOUSE));
    XDevice* otherMouse = opened.get();
    ASSERT_NE(otherMouse, nullptr);
    int pressType = 0, releaseType = 0;
    // These XInput macros fill in the event type and class for the other client's open mouse; the
    // types are compared with event.type below.
    XEventClass classes[2] = {0, 0};
    DeviceButtonPress(otherMouse, pressType, classes[0]);
    DeviceButtonRelease(otherMouse, releaseType, classes[1]);
    // The selection is made on the other client's root, so that connection sees the button events
    // the touch causes.
    XSelectExtensionEvent(other, DefaultRootWindow(other), classes, 2);
    XSync(other, False);

    // A hold time of 0 lets the release follow the press without waiting.
    targetSetParam(dpy_, PARAM_TOUCH_HOLD_TIME, 0);
    unsigned touches = targetStats.touches;
    EXPECT_EQ(deviceTouch(dpy_, XVFB_MOUSE, 10, 20), nullptr);
    XSync(dpy_, False);
    XSync(other, False);
    std::vector<std::pair<int, unsigned>> seen;
    while (XPending(other)) {
        XEvent event;
        XNextEvent(other, &event);
        if (event.type == pressType || event.type == releaseType) {
            const auto* button = reinterpret_cast<const XDeviceButtonEvent*>(&event);
            EXPECT_EQ(button->deviceid, static_cast<XID>(XVFB_MOUSE));
            seen.emplace_back(event.type, button->button);
        }
    }
    // Exactly one press and one release of button 1 on the Xvfb mouse, in that order; the touch
    // counter rises by one and no slot stays open.
    std::vector<std::pair<int, unsigned>> expected = {{pressType, 1u}, {releaseType, 1u}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(targetStats.touches, touches + 1);
    EXPECT_EQ(deviceRecordOf(target_)->slots[XVFB_MOUSE].openCount, 0);
}

// A fake XInput 1.4 server: no device properties, so the core devices are switched with the
// XInput 1 requests. It tracks which device is the core pointer and keyboard.
class DevicesFakeTest : public ::testing::Test {
  protected:
    // This is the major opcode the fake announces for XInputExtension; answer only handles
    // requests carrying it.
    static constexpr uint8_t XI_MAJOR = 131;

    // One entry per listed device; a count of zero for keys, buttons or axes means that class is
    // left out of the list reply.
    struct FakeDevice {
        uint8_t id;
        const char* name;
        uint8_t use;
        uint16_t keys;
        uint16_t buttons;
        uint8_t axes;
    };

    void SetUp() override {
        FakeXOptions options;
        options.withExtension("XInputExtension", XI_MAJOR, 70, 150);
        // The handler calls answer for each request; when answer returns false, the request is
        // left to the fake server.
        options.handler = [this](FakeExchange& exchange) { return answer(exchange); };
        fake_ = std::make_unique<FakeXServer>(options);
        ASSERT_TRUE(fake_->ok()) << fake_->error();
        connection_ = std::make_unique<Connection>(fake_->displayName());
        ASSERT_EQ(connection_->error, nullptr) << connection_->error;
        dpy_ = connection_->display;
    }

    void TearDown() override {
        if (dpy_)
            releaseSlots(targetFind(dpy_));
        connection_.reset();
        fake_.reset();
    }

    // The lock guards corePointer_ and coreKeyboard_, which answer writes after a successful
    // change and which are read here.
    std::vector<FakeDevice> devices() {
        std::lock_guard<std::mutex> lock(mutex_);
        // The device that is currently core gets the core use and the others the extension use, so
        // the list reflects each successful switch.
        auto useOf = [](uint8_t id, uint8_t extension, uint8_t core, int coreId) {
            return id == coreId ? core : extension;
        };
        return {
            {2, "Virtual core pointer", useOf(2, IsXExtensionPointer, IsXPointer, corePointer_), 0,
             10, 2},
            {3, "Virtual core keyboard", useOf(3, IsXExtensionKeyboard, IsXKeyboard, coreKeyboard_),
             248, 0, 0},
            {9, "Null Mouse", useOf(9, IsXExtensionPointer, IsXPointer, corePointer_), 0, 10, 2},
            {10, "Null Keyboard", useOf(10, IsXExtensionKeyboard, IsXKeyboard, coreKeyboard_), 248,
             0, 0},
        };
    }

    // The list reply body holds one 8-byte entry per device, then every device's class entries,
    // then the names, each prefixed by a length byte.
    static WireBytes listReply(const FakeRequest& r, const std::vector<FakeDevice>& list) {
        WireBytes body;
        size_t at = 0;
        for (const FakeDevice& d : list) {
            // For example, the core pointer has buttons and axes but no keys, so its class count
            // is 2.
            uint8_t classes = (d.keys ? 1 : 0) + (d.buttons ? 1 : 0) + (d.axes ? 1 : 0);
            body.u32(at, 0).u8(at + 4, d.id).u8(at + 5, classes).u8(at + 6, d.use).u8(at + 7, 0);
            at += 8;
        }
        for (const FakeDevice& d : list) {
            if (d.keys) {
                body.u8(at, KeyClass).u8(at + 1, 8).u8(at + 2, 8).u8(at + 3, 255);
                body.u16(at + 4, d.keys).u16(at + 6, 0);
                at += 8;
            }
            if (d.buttons) {
                body.u8(at, ButtonClass).u8(at + 1, 4).u16(at + 2, d.buttons);
                at += 4;
            }
            if (d.axes) {
                // The valuator class length is 8 plus 12 per axis: 8 + 12 * 2 = 32 for two axes.
                body.u8(at, ValuatorClass).u8(at + 1, static_cast<uint8_t>(8 + 12 * d.axes));
                body.u8(at + 2, d.axes).u8(at + 3, Relative).u32(at + 4, 0);
                at += 8;
                for (int a = 0; a < d.axes; a++, at += 12)
                    body.u32(at, 1).u32(at + 4, 0).u32(at + 8, 1000);
            }
        }
        for (const FakeDevice& d : list) {
            size_t length = strlen(d.name);
            body.u8(at, static_cast<uint8_t>(length));
            body.append(d.name, length);
            at += 1 + length;
        }
        // The body is padded to a multiple of 4, because the reply length is counted in 4-byte
        // units.
        while (body.bytes.size() % 4)
            body.bytes.push_back(0);
        WireBytes reply = xharness::fakeReply(r, static_cast<uint32_t>(body.bytes.size() / 4));
        // Byte 8 of the reply holds the device count.
        reply.u8(1, X_ListInputDevices).u8(8, static_cast<uint8_t>(list.size()));
        // The body is copied in after the fixed 32-byte reply header.
        std::copy(body.bytes.begin(), body.bytes.end(), reply.bytes.begin() + 32);
        return reply;
    }

    bool answer(FakeExchange& exchange) {
        const FakeRequest& r = exchange.request;
        // Requests to any other extension, and core requests, are left to the fake.
        if (r.major != XI_MAJOR)
            return false;
        switch (r.minor) {
        case X_GetExtensionVersion:
            // The fake reports version 1.4 and marks the extension present.
            exchange.send(xharness::fakeReply(r).u8(1, r.minor).u16(8, 1).u16(10, 4).u8(12, 1));
            return true;
        case X_ListInputDevices:
            exchange.send(listReply(r, devices()));
            return true;
        case X_OpenDevice: {
            // Key, button, valuator and other classes with their event bases.
            WireBytes reply = xharness::fakeReply(r, 2).u8(1, r.minor).u8(8, 4);
            reply.u8(32, KeyClass).u8(33, 70).u8(34, ButtonClass).u8(35, 72);
            reply.u8(36, ValuatorClass).u8(37, 75).u8(38, OtherClass).u8(39, 76);
            exchange.send(reply);
            return true;
        }
        case X_ChangePointerDevice:
        case X_ChangeKeyboardDevice: {
            // The pointer request carries the device id at byte 6, after the two axis bytes, while
            // the keyboard request carries it at byte 4.
            bool pointer = r.minor == X_ChangePointerDevice;
            uint8_t id = pointer ? r.u8(6) : r.u8(4);
            uint8_t status = changeStatus_;
            // Only a Success status moves the core role, so a refused switch leaves the device
            // list as it was.
            if (status == Success) {
                std::lock_guard<std::mutex> lock(mutex_);
                (pointer ? corePointer_ : coreKeyboard_) = id;
            }
            exchange.send(xharness::fakeReply(r).u8(1, r.minor).u8(8, status));
            return true;
        }
        default:
            // CloseDevice gets no reply, so it is left to the fake.
            return false; // no reply: CloseDevice
        }
    }

    // The XInput requests (minor opcode and device byte) and root property writes since `from`.
    std::vector<std::string> sentSince(size_t from) {
        // The sync makes every request sent so far reach the fake before they are read back.
        XSync(dpy_, False);
        std::vector<std::string> sent;
        for (const FakeRequest& r : fake_->requests(from)) {
            if (r.major == XI_MAJOR && r.minor == X_OpenDevice)
                sent.push_back("open " + std::to_string(r.u8(4)));
            else if (r.major == XI_MAJOR && r.minor == X_CloseDevice)
                sent.push_back("close " + std::to_string(r.u8(4)));
            else if (r.major == XI_MAJOR && r.minor == X_ChangePointerDevice)
                sent.push_back("pointer " + std::to_string(r.u8(6)) + " axes " +
                               std::to_string(r.u8(4)) + "," + std::to_string(r.u8(5)));
            else if (r.major == XI_MAJOR && r.minor == X_ChangeKeyboardDevice)
                sent.push_back("keyboard " + std::to_string(r.u8(4)));
            else if (r.major == CORE_CHANGE_PROPERTY && r.u32(4) == FakeXServer::kRootWindow &&
                     r.u32(12) == XA_STRING && r.u8(16) == 8)
                sent.push_back(std::string("root ") +
                               std::string(r.bytes.begin() + 24, r.bytes.begin() + 24 + r.u32(20)));
        }
        return sent;
    }

    std::unique_ptr<FakeXServer> fake_;
    std::unique_ptr<Connection> connection_;
    Display* dpy_ = nullptr;
    std::mutex mutex_;
    // The ids the fake starts with as core pointer and core keyboard; answer changes them after a
    // successful switch.
    int corePointer_ = 2;
    int coreKeyboard_ = 3;
    // This is atomic because the test writes it while answer reads it on each change request.
    std::atomic<uint8_t> changeStatus_{Success};
};

TEST_F(DevicesFakeTest, CoreWordsNeedNoDeviceList) {
    XSync(dpy_, False);
    // The request count marks where this test's requests begin.
    size_t from = fake_->requestCount();
    int mouse = -1, keyboard = -1;
    // The core words, in any case, are answered without a single request to the server.
    EXPECT_EQ(deviceByName(dpy_, "MOUSE", &mouse), nullptr);
    EXPECT_EQ(deviceByName(dpy_, "kEyBoArD", &keyboard), nullptr);
    EXPECT_EQ(mouse, DEVICE_MOUSE);
    EXPECT_EQ(keyboard, DEVICE_KEYBOARD);
    EXPECT_EQ(fake_->requestCount(), from);
    int id = -1;
    // Any other name needs the device list: a ListInputDevices request is sent, though sentSince
    // records no open, switch or root write.
    EXPECT_EQ(deviceByName(dpy_, "null mouse", &id), nullptr);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(sentSince(from), std::vector<std::string>{});
    bool listed = false;
    for (const FakeRequest& r : fake_->requests(from))
        listed |= r.major == XI_MAJOR && r.minor == X_ListInputDevices;
    EXPECT_TRUE(listed);
}

TEST_F(DevicesFakeTest, CoreDevicesSwitchToTheirNullDevicesAndBack) {
    ASSERT_EQ(targetAttach(dpy_, CAP_MOUSE_DEVICES | CAP_KEYBOARD_DEVICES), nullptr);
    Target* target = targetFind(dpy_);
    // The fake's 1.4 version gives this xiVersion and no "Device Enabled" atom, so the XInput 1
    // switch is used.
    ASSERT_EQ(target->xiVersion, 68u);
    EXPECT_EQ(target->deviceEnabledAtom, static_cast<Atom>(None));
    // The null devices are found by their listed names: ids 9 and 10.
    EXPECT_EQ(target->nullMouseId, 9);
    EXPECT_EQ(target->nullKeyboardId, 10);

    size_t from = fake_->requestCount();
    EXPECT_EQ(deviceIsDisabled(dpy_, DEVICE_MOUSE), 0);
    EXPECT_EQ(deviceDisable(dpy_, DEVICE_MOUSE), nullptr);
    // Traced: the null mouse is opened and made the core pointer with axes 0 and 1, the physical
    // pointer 2 is opened, and the root text records both ids.
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{"open 9", "pointer 9 axes 0,1", "open 2",
                                                         "root physical=2 null=9"}));
    EXPECT_EQ(deviceIsDisabled(dpy_, DEVICE_MOUSE), 1);
    // Already switched: nothing more happens.
    from = fake_->requestCount();
    // Once the mouse is already switched, a second disable sends no request.
    EXPECT_EQ(deviceDisable(dpy_, DEVICE_MOUSE), nullptr);
    EXPECT_EQ(sentSince(from), std::vector<std::string>{});

    EXPECT_EQ(deviceDisable(dpy_, DEVICE_KEYBOARD), nullptr);
    // from was reset before the repeated mouse disable, which sent nothing, so this list holds
    // only the keyboard's switch in the same pattern.
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{"open 10", "keyboard 10", "open 3",
                                                         "root physical=3 null=10"}));
    EXPECT_EQ(inputIsDisabled(dpy_), 0); // asked by XInput id, a core device is never "off"

    from = fake_->requestCount();
    EXPECT_EQ(deviceEnable(dpy_, DEVICE_MOUSE), nullptr);
    EXPECT_EQ(deviceEnable(dpy_, DEVICE_KEYBOARD), nullptr);
    // Enabling switches each core role back to the physical device and then closes the null
    // device.
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{"pointer 2 axes 0,1", "close 9",
                                                         "keyboard 3", "close 10"}));
    EXPECT_EQ(deviceIsDisabled(dpy_, DEVICE_MOUSE), 0);
    EXPECT_EQ(deviceIsDisabled(dpy_, DEVICE_KEYBOARD), 0);
    EXPECT_EQ(deviceRecordOf(target)->slots[9].openCount, 0);
    EXPECT_EQ(deviceRecordOf(target)->slots[10].openCount, 0);
    // The physical keyboard's slot keeps one use after enabling; the null slots are back to 0.
    EXPECT_EQ(deviceRecordOf(target)->slots[3].openCount, 1); // kept for the next switch
}

TEST_F(DevicesFakeTest, RefusedSwitchNamesTheStatus) {
    ASSERT_EQ(targetAttach(dpy_, CAP_MOUSE_DEVICES | CAP_KEYBOARD_DEVICES), nullptr);
    Target* target = targetFind(dpy_);
    struct Case {
        uint8_t status;
        const char* text;
    } cases[] = {{AlreadyGrabbed, "AlreadyGrabed"},
                 {GrabFrozen, "GrabFrozen"},
                 {BadMatch, "BadMatch"},
                 {2, "BadDevice"}};
    // Each refusal status the fake sends comes back by name in the text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        changeStatus_ = c.status;
        size_t from = fake_->requestCount();
        ErrorText error = deviceDisable(dpy_, DEVICE_MOUSE);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error.c_str()),
                  std::string("Can't set input device #9 as core mouse (") + c.text +
                      ") on display " + fake_->displayName());
        // A refused switch closes the null device it opened, and the physical device is never
        // opened.
        EXPECT_EQ(sentSince(from),
                  (std::vector<std::string>{"open 9", "pointer 9 axes 0,1", "close 9"}));
        EXPECT_EQ(deviceRecordOf(target)->slots[9].openCount, 0);
    }
    // Switching back is refused: the mouse stays off and the physical device's extra use is gone.
    changeStatus_ = Success;
    // The disable succeeds; then switching back is refused, so the mouse stays disabled and the
    // physical pointer's slot keeps a count of 1.
    ASSERT_EQ(deviceDisable(dpy_, DEVICE_MOUSE), nullptr);
    changeStatus_ = BadMatch;
    ErrorText error = deviceEnable(dpy_, DEVICE_MOUSE);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()),
              "Can't set input device #2 as core mouse (BadMatch) on display " +
                  fake_->displayName());
    EXPECT_EQ(deviceIsDisabled(dpy_, DEVICE_MOUSE), 1);
    EXPECT_EQ(deviceRecordOf(target)->slots[2].openCount, 1);
    changeStatus_ = Success;
    // With Success again, the enable completes and the mouse is no longer disabled.
    EXPECT_EQ(deviceEnable(dpy_, DEVICE_MOUSE), nullptr);
    EXPECT_EQ(deviceIsDisabled(dpy_, DEVICE_MOUSE), 0);
}

TEST_F(DevicesFakeTest, InputDisableUndoesTheMouseWhenTheKeyboardFails) {
    ASSERT_EQ(targetAttach(dpy_, CAP_MOUSE_DEVICES | CAP_KEYBOARD_DEVICES), nullptr);
    // Only keyboard switches are refused.
    fake_->setHandler([this](FakeExchange& exchange) {
        const FakeRequest& r = exchange.request;
        if (r.major == XI_MAJOR && r.minor == X_ChangeKeyboardDevice) {
            exchange.send(xharness::fakeReply(r).u8(1, r.minor).u8(8, AlreadyGrabbed));
            return true;
        }
        return answer(exchange);
    });
    size_t from = fake_->requestCount();
    ErrorText error = inputDisable(dpy_);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()),
              "Can't set input device #10 as core keyboard (AlreadyGrabed) on display " +
                  fake_->displayName());
    // Traced: the mouse switch completes, root write included; the keyboard switch is refused and
    // its null device closed; then the mouse is switched back to 2 and null device 9 is closed.
    EXPECT_EQ(sentSince(from),
              (std::vector<std::string>{"open 9", "pointer 9 axes 0,1", "open 2",
                                        "root physical=2 null=9", "open 10", "keyboard 10",
                                        "close 10", "pointer 2 axes 0,1", "close 9"}));
    EXPECT_EQ(deviceIsDisabled(dpy_, DEVICE_MOUSE), 0);
}

} // namespace
