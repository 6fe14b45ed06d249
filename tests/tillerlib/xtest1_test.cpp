// The XTestExtension1 client against the fake X server: packed actions byte for byte, the sending
// rules around the server's input size, the acknowledgement wait and its bound, and refusals.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/logging.h"
#include "xharness/fakex.h"

#include <gtest/gtest.h>

// The X headers last: their macros (None, Bool, min, max) break the headers above.
#include "tillerlib/xtest1.h"

#include "support/xtestsupport.h"

#include <X11/Xlibint.h>

namespace {

using testsupport::countXError;
using testsupport::hex;
using testsupport::logged;
using testsupport::LoggedEntry;
using testsupport::LogRecorder;
using testsupport::xErrors;
using xharness::FakeExchange;
using xharness::FakeRequest;
using xharness::FakeXOptions;
using xharness::FakeXServer;
using xharness::WireBytes;

// The major opcode the fake server gives the extension in start(). answer() and fakeInputsSince()
// keep only requests that carry it, and 150 appears as the leading 96 of the expected hex strings.
constexpr uint8_t XT1_MAJOR = 150;
// answer() sends this type for the optional action event and this plus one for the
// acknowledgement. Both carry the request's sequence number.
constexpr uint8_t XT1_EVENT = 100; // input action event; the acknowledgement is 101

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_xtest1"));

// The FakeInput request that carries these action bytes.
std::vector<uint8_t> fakeInput(const std::vector<uint8_t>& actions, uint32_t ack) {
    // Builds the expected request: an 8-byte header, then a 64-byte action area with the actions
    // at its front and zeros after them.
    WireBytes w;
    w.u8(71, 0);
    // The length field 18 counts 4-byte units, so the request is 18 × 4 = 72 bytes. The word at
    // offset 4 is the acknowledgement flag, and answer() answers only when it is 1.
    w.u8(0, XT1_MAJOR).u8(1, XTEST1_FAKE_INPUT).u16(2, 18).u32(4, ack);
    // Erasing as many zero bytes as are inserted keeps the request at 72 bytes; a 4-byte action
    // leaves 60 bytes of zero padding. Every caller here passes at most 64 bytes.
    w.bytes.erase(w.bytes.begin() + 8,
                  w.bytes.begin() + 8 + static_cast<std::ptrdiff_t>(actions.size()));
    w.bytes.insert(w.bytes.begin() + 8, actions.begin(), actions.end());
    return w.bytes;
}

// How many recorded entries of category hold piece.
size_t logLinesContaining(LogCategory* category, const std::string& piece) {
    size_t n = 0;
    // Each matching entry adds one, because the bool converts to 0 or 1. Entries of other
    // categories are skipped even when their text matches.
    for (const LoggedEntry& line : logged)
        n += line.handle == category && line.message.find(piece) != std::string::npos;
    return n;
}

// Each test calls start() first and opens displays only through open(), so TearDown can close
// them. The atomic knobs below steer how answer() replies to each request.
class Xtest1Test : public ::testing::Test {
  protected:
    void SetUp() override {
        // Xlib's default handler would end the process on the BadRequest that a failing size query
        // provokes. countXError counts such errors into xErrors instead, and xErrors is reset here
        // because every test shares it.
        previousErrorHandler_ = XSetErrorHandler(countXError);
        xErrors = 0;
    }

    void TearDown() override {
        // The displays close while the fake server still runs. The previous handler comes back
        // only after both are gone, so errors raised during teardown are still counted.
        for (Display* d : displays_)
            XCloseDisplay(d);
        fake_.reset();
        XSetErrorHandler(previousErrorHandler_);
    }

    // With false, the server offers nothing under XTEST1_EXTENSION_NAME;
    // ServerWithoutTheExtensionGetsNothing relies on this.
    void start(bool withExtension = true) {
        FakeXOptions options;
        if (withExtension)
            options.extensions.push_back({XTEST1_EXTENSION_NAME, true, XT1_MAJOR, XT1_EVENT, 170});
        options.handler = [this](FakeExchange& exchange) { return answer(exchange); };
        fake_ = std::make_unique<FakeXServer>(options);
        ASSERT_TRUE(fake_->ok()) << fake_->error();
    }

    Display* open() {
        Display* d = XOpenDisplay(fake_->displayName().c_str());
        if (d)
            displays_.push_back(d);
        return d;
    }

    void close(Display* d) {
        // Dropping the pointer first keeps TearDown from closing the same display a second time.
        std::erase(displays_, d);
        XCloseDisplay(d);
    }

    // QueryInputSize answers the configured size (or an error); FakeInput asking for it gets the
    // acknowledgement, optionally after an input action event.
    bool answer(FakeExchange& exchange) {
        const FakeRequest& r = exchange.request;
        // Only requests with the extension's opcode are handled here. For those the result is true
        // even when nothing is sent back, as with Reset, StopInput and GetInput.
        if (r.major != XT1_MAJOR)
            return false;
        if (r.minor == XTEST1_QUERY_INPUT_SIZE) {
            if (sizeFails_)
                exchange.send(xharness::fakeError(r, BadRequest));
            else
                exchange.send(xharness::fakeReply(r).u32(8, inputSize_));
        } else if (r.minor == XTEST1_FAKE_INPUT && r.u32(4) == 1 && acknowledge_) {
            // Reached only for a FakeInput whose flag is 1 while acknowledge_ holds. When
            // actionEventFirst_ is set, the action event goes out first, so the client's wait must
            // pass over it and leave it queued.
            if (actionEventFirst_) {
                WireBytes event = xharness::fakeEvent(XT1_EVENT, r.sequence);
                // The bytes 0xa0, 0xa1 and onward let the test see that the payload arrived
                // unchanged.
                for (uint8_t i = 0; i < XTEST1_EVENT_ACTIONS_SIZE; i++)
                    event.u8(4 + i, static_cast<uint8_t>(0xa0 + i));
                exchange.send(event);
            }
            exchange.send(xharness::fakeEvent(XT1_EVENT + 1, r.sequence));
        }
        return true;
    }

    // The FakeInput requests sent since `from`, after a sync.
    std::vector<FakeRequest> fakeInputsSince(Display* d, size_t from) {
        // The sync makes every buffered request reach the fake server before its record is read,
        // so an empty result means nothing was flushed.
        XSync(d, False);
        std::vector<FakeRequest> found;
        for (const FakeRequest& r : fake_->requests(from))
            if (r.major == XT1_MAJOR && r.minor == XTEST1_FAKE_INPUT)
                found.push_back(r);
        return found;
    }

    LogRecorder recorder_; // first in, last out: it outlives the displays and the server
    std::unique_ptr<FakeXServer> fake_;
    std::vector<Display*> displays_;
    // The reply to QueryInputSize. The default 100 is above the 17 actions that the largest test
    // packs.
    std::atomic<uint32_t> inputSize_{100};
    std::atomic<bool> sizeFails_{false};
    std::atomic<bool> acknowledge_{true};
    std::atomic<bool> actionEventFirst_{false};
    XErrorHandler previousErrorHandler_ = nullptr;
};

struct PackCase {
    const char* name;
    std::function<int(Display*)> pack;
    std::vector<uint8_t> actions; // what the flush sends
};

// Packs one motion per point, each with the same delay. An empty list passes the data pointers of
// empty vectors together with a count of 0.
int moveTo(Display* d, int device, std::vector<std::pair<int, int>> points, unsigned delay = 0) {
    std::vector<unsigned> delays(points.size(), delay);
    std::vector<int> xs, ys;
    for (auto [x, y] : points) {
        xs.push_back(x);
        ys.push_back(y);
    }
    return xtest1MovePointer(d, device, delays.data(), xs.data(), ys.data(),
                             static_cast<int>(points.size()));
}

// Each case runs on a fresh display, so motion starts from 0,0 with an empty buffer. The expected
// bytes are exactly what a single flush must send.
const std::vector<PackCase> packCases = {
    {"key press",
     [](Display* d) { return xtest1PressKey(d, 1, 0, 38, XTEST1_PRESS); },
     {0x11, 38, 0, 0}},
    {"key release",
     [](Display* d) { return xtest1PressKey(d, 1, 0, 38, XTEST1_RELEASE); },
     {0x15, 38, 0, 0}},
    {"key stroke with delay",
     [](Display* d) { return xtest1PressKey(d, 2, 300, 40, XTEST1_STROKE); },
     {0x21, 40, 0x2c, 0x01, 0x25, 40, 10, 0}},
    {"button press on device 0",
     [](Display* d) { return xtest1PressButton(d, 0, 0, 3, XTEST1_PRESS); },
     {0x01, 3, 0, 0}},
    {"button 0 release on device 15",
     [](Display* d) { return xtest1PressButton(d, 15, 0, 0, XTEST1_RELEASE); },
     {0xf5, 0, 0, 0}},
    {"largest inline delay",
     [](Display* d) { return xtest1PressKey(d, 1, 65535, 38, XTEST1_PRESS); },
     {0x11, 38, 0xff, 0xff}},
    {"delay of 70000 ms before a key",
     [](Display* d) { return xtest1PressKey(d, 1, 70000, 38, XTEST1_PRESS); },
     {0xf0, 0, 0, 0, 0x70, 0x11, 0x01, 0x00, 0x11, 38, 0, 0}},
    {"jump, then a relative step up and right",
     [](Display* d) {
         // The first point is too far from 0,0 for a step, so it jumps. The move from 100,100 to
         // 110,95 is a step of +10,-5.
         return moveTo(d, 1, {{100, 100}, {110, 95}});
     },
     {0x13, 0, 100, 0, 100, 0, 0, 0, 0x1a, 0x5a, 0, 0}},
    {"step of -15,0 is relative, 20,0 jumps",
     [](Display* d) {
         // The move from 100 to 85 is a step of -15 and stays relative. The move from 85 to 105 is
         // +20 and jumps again.
         return moveTo(d, 1, {{100, 100}, {85, 100}, {105, 100}});
     },
     {0x13, 0, 100, 0, 100, 0, 0, 0, 0x16, 0x0f, 0, 0, 0x13, 0, 105, 0, 100, 0, 0, 0}},
    {"first step from 0,0 within 15 is relative",
     [](Display* d) {
         // A move of +15 on both axes is the largest step still packed as relative.
         return moveTo(d, 3, {{15, 15}});
     },
     {0x32, 0xff, 0, 0}},
    {"motion with 70000 ms delay",
     [](Display* d) {
         // 70000 is more than the 65535 that fits inline, so the delay goes out as its own leading
         // action, just as in the key case.
         return moveTo(d, 1, {{3, 4}}, 70000);
     },
     {0xf0, 0, 0, 0, 0x70, 0x11, 0x01, 0x00, 0x12, 0x43, 0, 0}},
    {"zero positions pack nothing, then a press",
     [](Display* d) {
         // A count of zero returns 0 and packs nothing, so the sum is 0 only when the press
         // succeeds as well.
         return xtest1MovePointer(d, 1, nullptr, nullptr, nullptr, 0) +
                xtest1PressKey(d, 1, 0, 9, XTEST1_PRESS);
     },
     {0x11, 9, 0, 0}},
};

TEST_F(Xtest1Test, PackedActionsArriveByteForByte) {
    start();
    for (const PackCase& c : packCases) {
        SCOPED_TRACE(c.name);
        Display* d = open(); // fresh position and buffer
        ASSERT_NE(d, nullptr);
        size_t from = fake_->requestCount();
        EXPECT_EQ(c.pack(d), 0);
        EXPECT_TRUE(fakeInputsSince(d, from).empty()); // packed only
        // Flush sends the buffer with the flag set to 1, and answer() acknowledges it. That is why
        // flush returns 0 and why the expected request uses flag 1.
        EXPECT_EQ(xtest1Flush(d), 0);
        std::vector<FakeRequest> sent = fakeInputsSince(d, from);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(hex(sent[0].bytes), hex(fakeInput(c.actions, 1)));
        close(d);
    }
    EXPECT_EQ(xErrors, 0);
}

TEST_F(Xtest1Test, OtherRequestsAndTheInputSizeReply) {
    start();
    Display* d = open();
    ASSERT_NE(d, nullptr);
    // Set before the query, so the reply must carry 3 rather than the default.
    inputSize_ = 3;
    unsigned long size = 0;
    size_t from = fake_->requestCount();
    ASSERT_EQ(xtest1QueryInputSize(d, &size), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(xtest1Reset(d), 0);
    EXPECT_EQ(xtest1StopInput(d), 0);
    // This value travels as the request's second word, which reads as 78563412 in little-endian
    // hex.
    EXPECT_EQ(xtest1GetInput(d, 0x12345678), 0);
    std::vector<uint8_t> actions = {0x11, 38, 0, 0};
    EXPECT_EQ(xtest1FakeInput(d, actions.data(), 4, 0), 0);
    std::vector<uint8_t> tooLong(65, 1);
    // 65 bytes exceed the 64-byte action area, so the call returns -1 and sends nothing.
    EXPECT_EQ(xtest1FakeInput(d, tooLong.data(), 65, 0), -1);
    XSync(d, False);
    std::vector<std::string> sent;
    for (const FakeRequest& r : fake_->requests(from))
        if (r.major == XT1_MAJOR)
            sent.push_back(hex(r.bytes));
    // Each string is one request: major 0x96, then the minor, then the length in 4-byte words. The
    // FakeInput sent directly with flag 0 gets no acknowledgement and causes no wait.
    std::vector<std::string> expected = {
        "96050100", "96040100", "96030100", "96020200 78563412", hex(fakeInput(actions, 0)),
    };
    EXPECT_EQ(sent, expected);
}

// Input size 3: the third action sends the first two without asking for an acknowledgement; the
// fourth sends the third with the request and waits, keeping the other events queued.
TEST_F(Xtest1Test, ServerInputSizeDecidesWhenToWaitForTheAcknowledgement) {
    start();
    inputSize_ = 3;
    actionEventFirst_ = true;
    Display* d = open();
    ASSERT_NE(d, nullptr);
    size_t from = fake_->requestCount();
    const std::vector<uint8_t> a1 = {0x11, 10, 0, 0}, a2 = {0x11, 11, 0, 0}, a3 = {0x11, 12, 0, 0};

    ASSERT_EQ(xtest1PressKey(d, 1, 0, 10, XTEST1_PRESS), 0);
    ASSERT_EQ(xtest1PressKey(d, 1, 0, 11, XTEST1_PRESS), 0);
    // Two actions are still below the input size of 3, so nothing has been sent yet.
    EXPECT_TRUE(fakeInputsSince(d, from).empty());

    ASSERT_EQ(xtest1PressKey(d, 1, 0, 12, XTEST1_PRESS), 0);
    std::vector<FakeRequest> sent = fakeInputsSince(d, from);
    // The third action sends the first two with flag 0 and keeps the third in the buffer.
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint8_t> first = a1;
    first.insert(first.end(), a2.begin(), a2.end());
    EXPECT_EQ(hex(sent[0].bytes), hex(fakeInput(first, 0)));
    XTestExt1Display* rec = xtest1DisplayRecord(d);
    ASSERT_NE(rec, nullptr);
    // Judging by these values and the later ones, actionCount counts actions since the last
    // acknowledgement. actionIndex holds the 4 buffered bytes of the third action.
    EXPECT_EQ(rec->actionCount, 3u);
    EXPECT_EQ(rec->actionIndex, 4);

    // The count has reached the input size, so the fourth action sends the third with flag 1 and
    // waits. The acknowledgement resets the count, and packing the fourth action leaves it at 1
    // with the index again at 4.
    ASSERT_EQ(xtest1PressKey(d, 1, 0, 13, XTEST1_PRESS), 0);
    sent = fakeInputsSince(d, from);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(hex(sent[1].bytes), hex(fakeInput(a3, 1)));
    EXPECT_EQ(rec->actionCount, 1u);
    EXPECT_EQ(rec->actionIndex, 4);

    XEvent event;
    EXPECT_FALSE(XCheckTypedEvent(d, XT1_EVENT + 1, &event)); // the acknowledgement was taken
    ASSERT_TRUE(XCheckTypedEvent(d, XT1_EVENT, &event));      // the action event stayed queued
    // The event is read as the library's action event. Its display and its bytes show that it was
    // decoded from the wire.
    const auto& action = reinterpret_cast<const XTestExt1ActionEvent&>(event);
    EXPECT_EQ(action.display, d);
    for (int i = 0; i < XTEST1_EVENT_ACTIONS_SIZE; i++)
        EXPECT_EQ(action.actions[i], 0xa0 + i) << i;
    EXPECT_TRUE(logged.empty());
}

TEST_F(Xtest1Test, SeventeenthActionSendsAFullList) {
    start();
    Display* d = open();
    ASSERT_NE(d, nullptr);
    size_t from = fake_->requestCount();
    std::vector<uint8_t> sixteen;
    // Sixteen 4-byte actions fill the 64-byte action area exactly.
    for (unsigned k = 0; k < 16; k++) {
        ASSERT_EQ(xtest1PressKey(d, 1, 0, 20 + k, XTEST1_PRESS), 0);
        sixteen.insert(sixteen.end(), {0x11, static_cast<uint8_t>(20 + k), 0, 0});
    }
    EXPECT_TRUE(fakeInputsSince(d, from).empty());
    // The seventeenth action does not fit, so all sixteen go out with flag 0 and the seventeenth
    // becomes the only buffered action.
    ASSERT_EQ(xtest1PressKey(d, 1, 0, 99, XTEST1_PRESS), 0);
    std::vector<FakeRequest> sent = fakeInputsSince(d, from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(hex(sent[0].bytes), hex(fakeInput(sixteen, 0)));
    EXPECT_EQ(xtest1DisplayRecord(d)->actionIndex, 4);
}

TEST_F(Xtest1Test, MissingAcknowledgementEndsTheWaitWithAProblem) {
    start();
    acknowledge_ = false;
    Display* d = open();
    ASSERT_NE(d, nullptr);
    // The timeout is set without a display, so it applies to every display. It is restored before
    // the checks because a later test would otherwise wait only 300 ms.
    unsigned previous = xtest1SetAckTimeout(300);
    EXPECT_EQ(previous, 5000u);
    ASSERT_EQ(xtest1PressKey(d, 1, 0, 38, XTEST1_PRESS), 0);
    auto begin = std::chrono::steady_clock::now();
    // answer() sends nothing back, so the wait ends after about 300 ms and flush returns -1.
    EXPECT_EQ(xtest1Flush(d), -1);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    xtest1SetAckTimeout(previous);
    // The deadline counts whole milliseconds, so the wait may read a millisecond short here.
    EXPECT_GE(waited.count(), 290);
    // The upper bound shows that the wait stopped at the new timeout, not at the 5000 ms default.
    EXPECT_LT(waited.count(), 3000);
    EXPECT_EQ(logLinesContaining(logCat.problem, "No XTestExtension1 acknowledgement"), 1u);
    EXPECT_EQ(xtest1DisplayRecord(d)->actionCount, 1u); // only an acknowledgement resets it
    // The send emptied the buffer, so the index returns to 0.
    EXPECT_EQ(xtest1DisplayRecord(d)->actionIndex, 0);
}

TEST_F(Xtest1Test, FailedInputSizeQuerySendsOneActionPerAcknowledgement) {
    start();
    // The size query runs on the first action, so the failure must be set before it. The resulting
    // BadRequest reaches countXError.
    sizeFails_ = true;
    Display* d = open();
    ASSERT_NE(d, nullptr);
    size_t from = fake_->requestCount();
    ASSERT_EQ(xtest1PressKey(d, 1, 0, 38, XTEST1_PRESS), 0);
    EXPECT_EQ(xErrors, 1);
    EXPECT_EQ(logLinesContaining(logCat.problem, "No XTestExtension1 input size"), 1u);
    // With no size known, the client falls back to one action per acknowledgement.
    EXPECT_EQ(xtest1DisplayRecord(d)->actionArraySize, 1u);
    EXPECT_TRUE(fakeInputsSince(d, from).empty());
    // The second action sends the first with flag 1 and waits; the release stays buffered.
    ASSERT_EQ(xtest1PressKey(d, 1, 0, 38, XTEST1_RELEASE), 0);
    std::vector<FakeRequest> sent = fakeInputsSince(d, from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(hex(sent[0].bytes), hex(fakeInput({0x11, 38, 0, 0}, 1)));
}

TEST_F(Xtest1Test, OutOfRangeArgumentsSendNothing) {
    start();
    Display* d = open();
    ASSERT_NE(d, nullptr);
    size_t from = fake_->requestCount();
    // Each entry breaks exactly one range shown by the tests. Buttons 0 to 7, keycodes 8 to 255
    // and devices 0 to 15 are accepted; action 3 and a negative count are refused.
    const std::pair<const char*, std::function<int()>> refusals[] = {
        {"button 8", [d] { return xtest1PressButton(d, 1, 0, 8, XTEST1_PRESS); }},
        {"keycode 7", [d] { return xtest1PressKey(d, 1, 0, 7, XTEST1_PRESS); }},
        {"keycode 256", [d] { return xtest1PressKey(d, 1, 0, 256, XTEST1_PRESS); }},
        {"device 16", [d] { return xtest1PressKey(d, 16, 0, 38, XTEST1_PRESS); }},
        {"device -1", [d] { return xtest1PressButton(d, -1, 0, 1, XTEST1_PRESS); }},
        {"action 3", [d] { return xtest1KeyOrButton(d, 1, 0, 38, 3); }},
        {"motion of device 16",
         [d] {
             return moveTo(d, 16, {{1, 1}});
         }},
        {"negative count", [d] { return xtest1MovePointer(d, 1, nullptr, nullptr, nullptr, -1); }},
    };
    for (const auto& [name, call] : refusals)
        EXPECT_EQ(call(), -1) << name;
    // Flush finds an empty buffer, which shows that no refused call packed part of an action.
    EXPECT_EQ(xtest1Flush(d), 0); // nothing pending
    EXPECT_TRUE(fakeInputsSince(d, from).empty());
    // These refusals are silent, unlike the core-device ones below.
    EXPECT_TRUE(logged.empty());
}

// Without XInput the library holds the core-device arguments 256 and 257 in place of device
// numbers: their input cannot be sent, and that is logged once per display instead of vanishing
// silently.
TEST_F(Xtest1Test, CoreDeviceArgumentsAreReportedOnce) {
    start();
    Display* d = open();
    ASSERT_NE(d, nullptr);
    size_t from = fake_->requestCount();
    // 257 is refused first, so the single logged line names the core keyboard. The two later
    // refusals with 256 add nothing to the log.
    EXPECT_EQ(xtest1PressKey(d, 257, 0, 38, XTEST1_PRESS), -1);
    EXPECT_EQ(xtest1PressButton(d, 256, 0, 1, XTEST1_PRESS), -1);
    EXPECT_EQ(moveTo(d, 256, {{5, 5}}), -1);
    EXPECT_EQ(logLinesContaining(logCat.problem,
                                 "No XTestExtension1 device number for the core keyboard"),
              1u);
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_EQ(xtest1Flush(d), 0);
    EXPECT_TRUE(fakeInputsSince(d, from).empty());
}

TEST_F(Xtest1Test, ServerWithoutTheExtensionGetsNothing) {
    start(false);
    Display* d = open();
    ASSERT_NE(d, nullptr);
    size_t from = fake_->requestCount();
    unsigned long size = 0;
    // 70000 and 5 cover both the long and the short delay paths.
    unsigned delay = 70000, small = 5;
    std::vector<uint8_t> actions = {0x11, 38, 0, 0};
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"query input size", [&] { return xtest1QueryInputSize(d, &size); }},
        {"fake input", [&] { return xtest1FakeInput(d, actions.data(), 4, 1); }},
        {"send actions", [&] { return xtest1SendActions(d, actions.data(), 4, 1); }},
        {"pack action", [&] { return xtest1PackAction(d, actions.data(), 4); }},
        {"pack long delay", [&] { return xtest1PackDelay(d, &delay); }},
        {"pack short delay", [&] { return xtest1PackDelay(d, &small); }},
        {"move",
         [&] {
             return moveTo(d, 1, {{1, 1}});
         }},
        {"key or button", [&] { return xtest1KeyOrButton(d, 1, 0, 38, XTEST1_STROKE); }},
        {"button", [&] { return xtest1PressButton(d, 1, 0, 1, XTEST1_PRESS); }},
        {"key", [&] { return xtest1PressKey(d, 1, 0, 38, XTEST1_PRESS); }},
        {"flush", [&] { return xtest1Flush(d); }},
        {"reset", [&] { return xtest1Reset(d); }},
        {"stop input", [&] { return xtest1StopInput(d); }},
        {"get input", [&] { return xtest1GetInput(d, 1); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), -1) << name;
    // No record is made for a display whose server lacks the extension.
    EXPECT_EQ(xtest1DisplayRecord(d), nullptr);
    XSync(d, False);
    // Only the library's extension query and the GetInputFocus that XSync sends reached the
    // server.
    for (const FakeRequest& r : fake_->requests(from))
        EXPECT_TRUE(r.major == X_QueryExtension || r.major == X_GetInputFocus) << int(r.major);
}

TEST_F(Xtest1Test, UnknownWireEventIsLoggedAndAccepted) {
    start();
    Display* d = open();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(xtest1DisplayRecord(d), nullptr);
    xEvent wire{};
    // 77 is neither of the event types the fake server assigned, so the conversion takes the
    // unknown-event path.
    wire.u.u.type = 77;
    XEvent event;
    // It still returns True and copies the type and display, logging one error line that names the
    // type.
    EXPECT_EQ(XTestWireToEvent(d, &event, &wire), True);
    EXPECT_EQ(event.type, 77);
    EXPECT_EQ(event.xany.display, d);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].handle, logCat.error);
    EXPECT_EQ(logged[0].unit, "XTestExt1");
    EXPECT_EQ(logged[0].message, "XTestWireToEvent(): unknown wire event 77");
}

// Records go when their displays close, whichever was made first or last; the ones left are still
// found and new ones still made (the sanitizer build checks that each is freed once).
TEST_F(Xtest1Test, ClosingDisplaysUnlinksTheirRecords) {
    start();
    Display* d1 = open();
    Display* d2 = open();
    Display* d3 = open();
    ASSERT_TRUE(d1 && d2 && d3);
    XTestExt1Display* r1 = xtest1DisplayRecord(d1);
    XTestExt1Display* r3 = xtest1DisplayRecord(d3);
    ASSERT_NE(xtest1DisplayRecord(d2), nullptr);
    ASSERT_TRUE(r1 && r3);
    // Closing the middle display, then the newest, then the oldest, removes a record from each
    // position while the rest stay at the same address.
    close(d2);
    EXPECT_EQ(xtest1DisplayRecord(d1), r1);
    EXPECT_EQ(xtest1DisplayRecord(d3), r3);
    close(d3);
    Display* d4 = open();
    ASSERT_NE(d4, nullptr);
    XTestExt1Display* r4 = xtest1DisplayRecord(d4);
    ASSERT_NE(r4, nullptr);
    close(d1);
    EXPECT_EQ(xtest1DisplayRecord(d4), r4);
    size_t from = fake_->requestCount();
    ASSERT_EQ(xtest1PressKey(d4, 1, 0, 38, XTEST1_PRESS), 0);
    ASSERT_EQ(xtest1Flush(d4), 0);
    // The newest display still packs and flushes one request after all the others have closed.
    EXPECT_EQ(fakeInputsSince(d4, from).size(), 1u);
}

} // namespace
