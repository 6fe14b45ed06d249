// The control-extension client against the fake X server: every request byte for byte, the version
// reply, and servers without the extension or without XInput.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "xharness/fakex.h"

#include <gtest/gtest.h>

// The X headers last: their macros (None, Bool, min, max) break the headers above.
#include "tillerlib/ctlext.h"

#include "support/fakedisplay.h"
#include "support/xtestsupport.h"

#include <X11/Xlibint.h>

namespace {

using testsupport::hex;
using testsupport::missingReports;
using testsupport::xErrors;
using xharness::FakeExchange;
using xharness::FakeRequest;
using xharness::FakeXOptions;
using xharness::FakeXServer;
using xharness::WireBytes;

// These are the opcodes and bases the fake server advertises. The expected bytes of every case are
// built from them.
constexpr uint8_t CTL_MAJOR = 140;
constexpr uint8_t CTL_EVENT = 90;
constexpr uint8_t CTL_ERROR = 160;
constexpr uint8_t XI_MAJOR = 131;
constexpr uint8_t XI_EVENT = 70;
constexpr uint8_t DEVICE_ID = 7;

// A FakeInput request as the server must see it (length 9 before any valuator record).
WireBytes fakeInput(uint8_t type, uint8_t detail, uint32_t time, uint32_t root, int16_t x,
                    int16_t y, uint8_t device, uint16_t length = 9) {
    // Byte 35 is set first, which sizes the request to its full 36 bytes with the device byte
    // last. Every field that is not set stays zero.
    WireBytes w;
    w.u8(35, device);
    // The length counts 4-byte units: 9 is the 36-byte request alone. Each 32-byte valuator record
    // adds 8, so the tables pass 17 for one record and 25 for two.
    w.u8(0, CTL_MAJOR).u8(1, 1).u16(2, length).u8(4, type).u8(5, detail).u32(8, time).u32(12, root);
    w.u16(24, static_cast<uint16_t>(x)).u16(26, static_cast<uint16_t>(y));
    return w;
}

// One DeviceValuator record appended to w.
WireBytes& valuators(WireBytes& w, uint8_t count, uint8_t first,
                     const std::vector<int32_t>& values) {
    // Appends one 32-byte record at the current end; setting its byte 31 first extends the buffer.
    // The values are 32-bit words starting at offset 8, and the tables put at most six in a
    // record.
    size_t at = w.bytes.size();
    w.u8(at + 31, 0);
    w.u8(at, XI_EVENT).u8(at + 1, DEVICE_ID).u8(at + 6, count).u8(at + 7, first);
    for (size_t i = 0; i < values.size(); i++)
        w.u32(at + 8 + 4 * i, static_cast<uint32_t>(values[i]));
    return w;
}

// A fake server with the given extensions and one client connection to it.
class CtlextTest : public testsupport::FakeExtensionTest {
  protected:
    void open(bool withControl, bool withXInput) {
        FakeXOptions options;
        if (withControl)
            options.extensions.push_back(
                {CTL_EXTENSION_NAME, true, CTL_MAJOR, CTL_EVENT, CTL_ERROR});
        if (withXInput)
            options.extensions.push_back({"XInputExtension", true, XI_MAJOR, XI_EVENT, 150});
        // Answers only the control extension's version query; the handler returns false for every
        // other request.
        options.handler = [this](FakeExchange& exchange) { return answer(exchange); };
        ASSERT_NO_FATAL_FAILURE(openFake(options));
        // The record's own queries happen here, not inside the requests under test.
        ASSERT_NE(ctlFindDisplay(dpy_), nullptr);
        settle();
    }

    bool answer(FakeExchange& exchange) {
        const FakeRequest& r = exchange.request;
        if (r.major != CTL_MAJOR || r.minor != CTL_QUERY_VERSION)
            return false;
        if (versionFails_)
            exchange.send(xharness::fakeError(r, BadRequest));
        else
            exchange.send(xharness::fakeReply(r).u8(1, 3).u16(8, 17));
        return true;
    }

    // Syncs and returns the requests of the control extension sent since `from`.
    std::vector<FakeRequest> sentSince(size_t from) {
        // XSync makes every buffered request reach the fake server before its log is read. The
        // filter then keeps only control-extension requests, so the sync's own round trip is
        // dropped.
        XSync(dpy_, False);
        std::vector<FakeRequest> found;
        for (const FakeRequest& r : fake_->requests(from))
            if (r.major == CTL_MAJOR)
                found.push_back(r);
        return found;
    }

    std::atomic<bool> versionFails_{false};
};

struct FakeCase {
    const char* name;
    std::function<int(Display*, XDevice*)> send;
    WireBytes expected;
};

std::vector<FakeCase> fakeCases() {
    // The lambdas capture two and eight by copy, so their data stays valid after fakeCases
    // returns.
    const std::vector<int> two = {300, -40};
    std::vector<int> eight = {1, 2, 3, 4, 5, 6, -7, 8};
    // Across the table, the device type is XI_EVENT plus an offset: key press +1, key release +2,
    // button press +3, button release +4, motion +5, proximity in +8 and proximity out +9. The
    // device byte carries 0x80 whenever valuator records follow and in every device motion. Device
    // key, button and proximity requests without axes carry the bare id.
    WireBytes deviceKeyAxes = fakeInput(XI_EVENT + 1, 40, 0, 0, 0, 0, DEVICE_ID | 0x80, 17);
    valuators(deviceKeyAxes, 2, 0, {300, -40});
    WireBytes deviceButtonAxes = fakeInput(XI_EVENT + 4, 2, 5, 0, 0, 0, DEVICE_ID | 0x80, 17);
    valuators(deviceButtonAxes, 2, 0, {300, -40});
    WireBytes motionTwo = fakeInput(XI_EVENT + 5, 0, 0, 0, 0, 0, DEVICE_ID | 0x80, 17);
    valuators(motionTwo, 2, 0, {300, -40});
    // Eight axes need two records, each announcing a count of 8. The first starts at axis 0 with
    // six values, the second at axis 6 with the last two, which is why the length is 25.
    WireBytes motionEight = fakeInput(XI_EVENT + 5, 0, 0, 0, 0, 0, DEVICE_ID | 0x80, 25);
    valuators(motionEight, 8, 0, {1, 2, 3, 4, 5, 6});
    valuators(motionEight, 8, 6, {-7, 8});
    // For relative motion the detail is 1, the first axis is 2 and the time is 9, matching the
    // call ctlFakeDeviceMotion(d, dev, 1, 2, ..., 9).
    WireBytes motionRelative = fakeInput(XI_EVENT + 5, 1, 9, 0, 0, 0, DEVICE_ID | 0x80, 17);
    valuators(motionRelative, 2, 2, {300, -40});
    WireBytes proximityAxes = fakeInput(XI_EVENT + 9, 0, 0, 0, 0, 0, DEVICE_ID | 0x80, 17);
    valuators(proximityAxes, 2, 0, {300, -40});
    // Only motion on screen 0 names a root window. A screen of -1, or one the display lacks,
    // leaves the root field 0.
    return {
        {"key 38 press", [](Display* d, XDevice*) { return ctlFakeKey(d, 38, 1, 0); },
         fakeInput(KeyPress, 38, 0, 0, 0, 0, 0)},
        {"key 38 release after 250 ms",
         [](Display* d, XDevice*) { return ctlFakeKey(d, 38, 0, 250); },
         fakeInput(KeyRelease, 38, 250, 0, 0, 0, 0)},
        {"button 3 press", [](Display* d, XDevice*) { return ctlFakeButton(d, 3, 1, 0); },
         fakeInput(ButtonPress, 3, 0, 0, 0, 0, 0)},
        {"button 1 release", [](Display* d, XDevice*) { return ctlFakeButton(d, 1, 0, 7); },
         fakeInput(ButtonRelease, 1, 7, 0, 0, 0, 0)},
        {"motion on screen 0",
         [](Display* d, XDevice*) { return ctlFakeMotion(d, 0, 100, 200, 0); },
         fakeInput(MotionNotify, 0, 0, FakeXServer::kRootWindow, 100, 200, 0)},
        {"motion without screen",
         [](Display* d, XDevice*) { return ctlFakeMotion(d, -1, -5, 7, 0); },
         fakeInput(MotionNotify, 0, 0, 0, -5, 7, 0)},
        {"motion on a screen the display lacks",
         [](Display* d, XDevice*) { return ctlFakeMotion(d, 3, 1, 2, 0); },
         fakeInput(MotionNotify, 0, 0, 0, 1, 2, 0)},
        {"relative motion",
         [](Display* d, XDevice*) { return ctlFakeRelativeMotion(d, -3, 4, 20); },
         fakeInput(MotionNotify, 1, 20, 0, -3, 4, 0)},
        {"device key without axes",
         [](Display* d, XDevice* dev) { return ctlFakeDeviceKey(d, dev, 40, 1, nullptr, 0, 0); },
         fakeInput(XI_EVENT + 1, 40, 0, 0, 0, 0, DEVICE_ID)},
        {"device key with two axes",
         [two](Display* d, XDevice* dev) {
             return ctlFakeDeviceKey(d, dev, 40, 1, two.data(), 2, 0);
         },
         deviceKeyAxes},
        {"device key release",
         [](Display* d, XDevice* dev) { return ctlFakeDeviceKey(d, dev, 41, 0, nullptr, 0, 0); },
         fakeInput(XI_EVENT + 2, 41, 0, 0, 0, 0, DEVICE_ID)},
        {"device button press",
         [](Display* d, XDevice* dev) { return ctlFakeDeviceButton(d, dev, 1, 1, nullptr, 0, 0); },
         fakeInput(XI_EVENT + 3, 1, 0, 0, 0, 0, DEVICE_ID)},
        {"device button release with two axes",
         [two](Display* d, XDevice* dev) {
             return ctlFakeDeviceButton(d, dev, 2, 0, two.data(), 2, 5);
         },
         deviceButtonAxes},
        {"device motion with two axes",
         [two](Display* d, XDevice* dev) {
             return ctlFakeDeviceMotion(d, dev, 0, 0, two.data(), 2, 0);
         },
         motionTwo},
        {"device motion with eight axes",
         [eight](Display* d, XDevice* dev) {
             return ctlFakeDeviceMotion(d, dev, 0, 0, eight.data(), 8, 0);
         },
         motionEight},
        {"device motion without axes",
         [](Display* d, XDevice* dev) { return ctlFakeDeviceMotion(d, dev, 0, 0, nullptr, 0, 0); },
         fakeInput(XI_EVENT + 5, 0, 0, 0, 0, 0, DEVICE_ID | 0x80)},
        {"relative device motion from axis 2",
         [two](Display* d, XDevice* dev) {
             return ctlFakeDeviceMotion(d, dev, 1, 2, two.data(), 2, 9);
         },
         motionRelative},
        {"proximity in",
         [](Display* d, XDevice* dev) { return ctlFakeDeviceProximity(d, dev, 1, nullptr, 0, 0); },
         fakeInput(XI_EVENT + 8, 0, 0, 0, 0, 0, DEVICE_ID)},
        {"proximity out with two axes",
         [two](Display* d, XDevice* dev) {
             return ctlFakeDeviceProximity(d, dev, 0, two.data(), 2, 0);
         },
         proximityAxes},
    };
}

// Each case counts requests from its own starting point, so only its own request is compared, and
// exactly one control request must arrive. Comparing hex texts shows the differing bytes in a
// failure message.
TEST_F(CtlextTest, EveryFakeRequestArrivesByteForByte) {
    open(true, true);
    // A device record with only its id set, the value the expected bytes use.
    XDevice device{DEVICE_ID, 0, nullptr};
    for (const FakeCase& c : fakeCases()) {
        SCOPED_TRACE(c.name);
        size_t from = fake_->requestCount();
        EXPECT_EQ(c.send(dpy_, &device), 1);
        std::vector<FakeRequest> sent = sentSince(from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(hex(sent[0].bytes), hex(c.expected.bytes));
    }
    EXPECT_TRUE(missingReports.empty());
    EXPECT_EQ(xErrors, 0);
}

// Valuator records that no longer fit the output buffer go out as extra data of the request.
TEST_F(CtlextTest, ValuatorRecordsBeyondTheBufferEndStayInOrder) {
    open(true, true);
    XDevice device{DEVICE_ID, 0, nullptr};
    std::vector<int> eight = {1, 2, 3, 4, 5, 6, -7, 8};
    WireBytes expected = fakeInput(XI_EVENT + 5, 0, 0, 0, 0, 0, DEVICE_ID | 0x80, 25);
    valuators(expected, 8, 0, {1, 2, 3, 4, 5, 6});
    valuators(expected, 8, 6, {-7, 8});
    size_t from = fake_->requestCount();
    // Leave room for the 36-byte request and 4 bytes more, so the first record cannot follow it.
    if (dpy_->bufmax - dpy_->bufptr < 40)
        XFlush(dpy_);
    // Each XNoOp adds a 4-byte request, so the loop stops with exactly 40 bytes free. The assert
    // fails the test if the free space does not land on 40.
    while (dpy_->bufmax - dpy_->bufptr > 40)
        XNoOp(dpy_);
    ASSERT_EQ(dpy_->bufmax - dpy_->bufptr, 40);
    // The expected bytes equal those of the "eight axes" case: the records that go out as extra
    // data still arrive in the same order.
    EXPECT_EQ(ctlFakeDeviceMotion(dpy_, &device, 0, 0, eight.data(), 8, 0), 1);
    std::vector<FakeRequest> sent = sentSince(from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(hex(sent[0].bytes), hex(expected.bytes));
    EXPECT_EQ(xErrors, 0);
}

// In synchronous mode each request has reached the server when the call returns.
TEST_F(CtlextTest, SynchronousDisplaySendsAtOnce) {
    open(true, true);
    // In synchronous mode Xlib syncs after each request, so the log is read here without an XSync.
    // The mode is switched off again before the test ends.
    XSynchronize(dpy_, True);
    size_t from = fake_->requestCount();
    EXPECT_EQ(ctlFakeKey(dpy_, 38, 1, 0), 1);
    bool arrived = false;
    for (const FakeRequest& r : fake_->requests(from))
        arrived |= r.major == CTL_MAJOR;
    EXPECT_TRUE(arrived);
    XSynchronize(dpy_, False);
}

TEST_F(CtlextTest, QueryVersionDecodesTheReply) {
    open(true, true);
    size_t from = fake_->requestCount();
    int eventBase = -1, errorBase = -1, major = -1, minor = -1;
    ASSERT_EQ(ctlQueryVersion(dpy_, &eventBase, &errorBase, &major, &minor), 1);
    EXPECT_EQ(eventBase, CTL_EVENT);
    EXPECT_EQ(errorBase, CTL_ERROR);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 17);
    std::vector<FakeRequest> sent = sentSince(from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(hex(sent[0].bytes), "8c000200 01000000");

    // Once the handler sends BadRequest instead of the reply, the call returns 0 and leaves major
    // at -1. The error raises xErrors by exactly one.
    versionFails_ = true;
    major = minor = -1;
    EXPECT_EQ(ctlQueryVersion(dpy_, &eventBase, &errorBase, &major, &minor), 0);
    EXPECT_EQ(major, -1);
    EXPECT_EQ(xErrors, 1);
}

TEST_F(CtlextTest, ServerWithoutTheExtensionGetsNothing) {
    open(false, true);
    XDevice device{DEVICE_ID, 0, nullptr};
    size_t from = fake_->requestCount();
    int base = -1, major = -1;
    // base and major each serve as two outputs here; their values are not checked, only that the
    // call returns 0.
    EXPECT_EQ(ctlQueryVersion(dpy_, &base, &base, &major, &major), 0);
    EXPECT_TRUE(missingReports.empty()); // the version query reports nothing
    size_t fakes = 0;
    // Every fake call returns 0. Each one adds a missing report, so the number of reports must
    // equal the number of cases.
    for (const FakeCase& c : fakeCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(dpy_, &device), 0);
        fakes++;
    }
    XSync(dpy_, False);
    std::vector<FakeRequest> sent = fake_->requests(from);
    // The only request after `from` is GetInputFocus, the round trip of XSync. This shows that
    // neither the version query nor any fake call reached the server.
    ASSERT_EQ(sent.size(), 1u); // the sync's own round trip
    EXPECT_EQ(sent[0].major, X_GetInputFocus);
    EXPECT_EQ(missingReports.size(), fakes);
    // The first entry must be the control extension's missing text.
    EXPECT_EQ(missingReports.front(), "BRANNOXITE CONTROL: missing");
}

TEST_F(CtlextTest, ServerWithoutXInputGetsOnlyCoreRequests) {
    open(true, false);
    XDevice device{DEVICE_ID, 0, nullptr};
    std::vector<int> two = {1, 2};
    size_t from = fake_->requestCount();
    // Without XInput, the device calls return 0, send nothing and add no missing report. The core
    // key call still sends its one request, and the last check counts from the same start.
    EXPECT_EQ(ctlFakeDeviceKey(dpy_, &device, 40, 1, two.data(), 2, 0), 0);
    EXPECT_EQ(ctlFakeDeviceButton(dpy_, &device, 1, 1, nullptr, 0, 0), 0);
    EXPECT_EQ(ctlFakeDeviceMotion(dpy_, &device, 0, 0, two.data(), 2, 0), 0);
    EXPECT_EQ(ctlFakeDeviceProximity(dpy_, &device, 1, nullptr, 0, 0), 0);
    EXPECT_TRUE(sentSince(from).empty());
    EXPECT_TRUE(missingReports.empty());
    EXPECT_EQ(ctlFakeKey(dpy_, 38, 1, 0), 1);
    EXPECT_EQ(sentSince(from).size(), 1u);
}

} // namespace
