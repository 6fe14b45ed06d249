// Hand-built XInput requests: every request byte for byte on the fake server (with a dirty output
// buffer, so that unzeroed pads show), the BIG-REQUESTS form and its refusal, the version reply and
// an error in its place; then the same requests taking effect on Xvfb.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "xharness/fakex.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

// The X headers last: their macros (None, Bool, min, max) break the headers above.
#include "tillerlib/xiraw.h"

#include "support/fakedisplay.h"
#include "support/xtestsupport.h"

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XInput.h>

namespace {

using testsupport::countXError;
using testsupport::hex;
using testsupport::xErrors;
using xharness::FakeExchange;
using xharness::FakeRequest;
using xharness::FakeXOptions;
using xharness::FakeXServer;
using xharness::WireBytes;

// Written as XInput's major opcode both into the fake server's extension list and into every
// expected request, so the first byte of each request can be compared directly.
constexpr uint8_t XI_MAJOR = 131;
// Resource ids and a property atom written into requests; the fake server only records them here,
// and the tests compare the bytes the client sent.
constexpr uint32_t WINDOW = 0x00400001;
constexpr uint32_t CURSOR = 0x00400002;
constexpr uint32_t PROPERTY = 0x00000123;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_xiraw"));

// Value-initialised, so any field not set here goes out as zero. The change keeps the caller's
// name pointer, so that string must outlive the xiChangeHierarchy call.
XIAnyHierarchyChangeInfo addMaster(const char* name, int sendCore, int enable) {
    XIAnyHierarchyChangeInfo change{};
    change.add.type = XIAddMaster;
    change.add.name = const_cast<char*>(name);
    change.add.send_core = sendCore;
    change.add.enable = enable;
    return change;
}

// With XIFloating the encoder sends zero return masters whatever is given here, as the removeBoth
// case expects.
XIAnyHierarchyChangeInfo removeMaster(int id, int mode, int pointer, int keyboard) {
    XIAnyHierarchyChangeInfo change{};
    change.remove.type = XIRemoveMaster;
    change.remove.deviceid = id;
    change.remove.return_mode = mode;
    change.remove.return_pointer = pointer;
    change.remove.return_keyboard = keyboard;
    return change;
}

XIAnyHierarchyChangeInfo attachSlave(int id, int master) {
    XIAnyHierarchyChangeInfo change{};
    change.attach.type = XIAttachSlave;
    change.attach.deviceid = id;
    change.attach.new_master = master;
    return change;
}

XIAnyHierarchyChangeInfo detachSlave(int id) {
    XIAnyHierarchyChangeInfo change{};
    change.detach.type = XIDetachSlave;
    change.detach.deviceid = id;
    return change;
}

// A request header: XInput's opcode, the minor opcode and the length.
WireBytes header(uint8_t minor, uint16_t length) {
    // The length is in 4-byte units and counts the header itself, so a bare 8-byte request has
    // length 2.
    WireBytes w;
    w.u8(0, XI_MAJOR).u8(1, minor).u16(2, length);
    return w;
}

WireBytes bytes(std::initializer_list<uint8_t> list) {
    WireBytes w;
    w.bytes.assign(list.begin(), list.end());
    return w;
}

// `a` is taken by value, so the caller's first part is left unchanged.
WireBytes join(WireBytes a, const WireBytes& b) {
    return a.append(b.bytes.data(), b.bytes.size());
}

// The fake server, one connection to it, and a handler for the version query.
class XirawFakeTest : public testsupport::FakeDisplayTest {
  protected:
    void open(FakeXOptions options = {}) {
        // The handler answers only QueryVersion. Returning false hands every other request back to
        // the fake server's default handling, so the requests under test get no reply of their
        // own.
        options.withExtension("XInputExtension", XI_MAJOR, 70, 150);
        options.handler = [this](FakeExchange& exchange) {
            const FakeRequest& r = exchange.request;
            if (r.major != XI_MAJOR || r.minor != XIRAW_QUERY_VERSION)
                return false;
            if (versionFails_)
                exchange.send(xharness::fakeError(r, BadRequest));
            else
                exchange.send(xharness::fakeReply(r).u16(8, 2).u16(10, 3));
            return true;
        };
        ASSERT_NO_FATAL_FAILURE(openFake(options));
        // Flushes the setup traffic, so request counts taken later start after it.
        XSync(dpy_, False);
    }

    // Fills the free part of the output buffer with 0xff, so that a pad left unwritten shows.
    void dirtyBuffer() {
        // XSync empties the output buffer first, so bufptr is at its start and the whole buffer
        // gets dirtied, not only its tail.
        XSync(dpy_, False);
        memset(dpy_->bufptr, 0xff, static_cast<size_t>(dpy_->bufmax - dpy_->bufptr));
    }

    // requestsSince gives the XInput requests.
    bool keepSent(FakeRequest& r) override { return r.major == XI_MAJOR; }

    // Set by the test body and read inside the server handler between requests.
    std::atomic<bool> versionFails_{false};
};

struct RawCase {
    const char* name;
    std::function<int(Display*)> send; // the operation's result
    int result;
    WireBytes expected;
};

std::vector<RawCase> rawCases() {
    const unsigned char one = 1;
    const unsigned char five[] = {'a', 'b', 'c', 'd', 'e'};
    // The request has a 20-byte fixed part, then data padded to 4 bytes: 20 + 1 = 21, rounded to
    // 24, gives length 6. The bytes are device id at 12, format at 13, mode at 14, item count at
    // 16 and data from 20. Writing byte 23 as zero makes the expected bytes include the three
    // pads.
    WireBytes property1 = header(37, 6).u32(4, PROPERTY).u32(8, XA_INTEGER);
    property1.u8(12, 6).u8(13, 8).u8(14, PropModeReplace).u32(16, 1).u8(20, 1).u8(23, 0);
    // 20 + 5 = 25, rounded to 28, gives length 7. Byte 27 is the last of three zero pads after
    // "abcde".
    WireBytes property5 = header(37, 7).u32(4, PROPERTY).u32(8, XA_STRING);
    property5.u8(12, 200).u8(13, 8).u8(14, PropModeAppend).u32(16, 5);
    property5.append("abcde", 5).u8(27, 0);
    // No data leaves just the fixed part, 20 bytes, so the length is 5. The count at 16 extends
    // the expected bytes to that size.
    WireBytes property0 = header(37, 5).u32(4, PROPERTY).u32(8, XA_INTEGER).u8(12, 3).u8(13, 8);
    property0.u32(16, 0);

    // The fields are source window at 4, destination at 8, source x and y at 12 and 16 as 16.16
    // fixed, source width and height at 20 and 22, destination x and y at 24 and 28, and the
    // device at 32. 16384.5 × 65536 = 1073774592 and 100 × 65536 = 6553600.
    WireBytes warp = header(41, 9).u32(4, 0).u32(8, FakeXServer::kRootWindow);
    warp.u32(12, 0).u32(16, 0).u16(20, 0).u16(22, 0);
    warp.u32(24, 1073774592).u32(28, 6553600).u16(32, 2).u16(34, 0);
    // The call passes 640, -1.5, 3, -1, 0, 480. By these bytes, 640 becomes the source width and
    // 480 the source height. -1.5 and 3 become source x and y, and -1 and 0 the destination. -1.5
    // in 16.16 is 0xfffe8000.
    WireBytes warpSource = header(41, 9).u32(4, WINDOW).u32(8, 0);
    warpSource.u32(12, 0xfffe8000).u32(16, 0x00030000).u16(20, 640).u16(22, 480);
    warpSource.u32(24, 0xffff0000).u32(28, 0).u16(32, 300).u16(34, 0);

    // Window at 4, cursor at 8, device 9 at 12, then two pad bytes.
    WireBytes cursor = header(42, 4).u32(4, WINDOW).u32(8, CURSOR).u16(12, 9).u16(14, 0);

    // add master "abcd" (12 bytes), attach slave (8 bytes): length 2 + 3 + 2.
    WireBytes addAttach = header(43, 7).u8(4, 2).u8(5, 0).u16(6, 0);
    // The add record is type 1, record length 3, name length 4, send_core and enable, then the
    // name. The attach record at 20 is type 3, length 2, slave 6, master 10.
    addAttach.u16(8, 1).u16(10, 3).u16(12, 4).u8(14, 1).u8(15, 1).append("abcd", 4);
    addAttach.u16(20, 3).u16(22, 2).u16(24, 6).u16(26, 10);
    // "abcde" needs 16 bytes, its last three pads.
    WireBytes addFive = header(43, 6).u8(4, 1).u8(5, 0).u16(6, 0);
    // Name length 5 with send_core 0; bytes 21 to 23 must be zero pads.
    addFive.u16(8, 1).u16(10, 4).u16(12, 5).u8(14, 0).u8(15, 1).append("abcde", 5).u8(23, 0);
    // Return mode 1 carries the masters; mode 2 leaves them zero whatever the caller gave.
    WireBytes removeBoth = header(43, 8).u8(4, 2).u8(5, 0).u16(6, 0);
    // Each remove record is 12 bytes. It holds type 2, length 3, the device, the return mode, a
    // pad, and the return pointer and keyboard at 16 and 18.
    removeBoth.u16(8, 2).u16(10, 3).u16(12, 11).u8(14, 1).u8(15, 0).u16(16, 2).u16(18, 3);
    removeBoth.u16(20, 2).u16(22, 3).u16(24, 12).u8(26, 2).u8(27, 0).u16(28, 0).u16(30, 0);
    WireBytes detach = header(43, 4).u8(4, 1).u8(5, 0).u16(6, 0);
    // The detach record is type 4, length 2, slave 7, then a zero pad.
    detach.u16(8, 4).u16(10, 2).u16(12, 7).u16(14, 0);
    // A master without a name: a record of 8 bytes.
    WireBytes addEmpty = header(43, 4).u8(4, 1).u16(6, 0).u16(8, 1).u16(10, 2).u16(12, 0);
    addEmpty.u8(14, 1).u8(15, 0);

    // Every case expects result 0; for ChangeDeviceProperty, which returns nothing, the lambda
    // supplies it.
    return {
        {"ChangeDeviceProperty one byte",
         [one](Display* d) {
             xiChangeDeviceProperty(d, XI_MAJOR, 6, PROPERTY, XA_INTEGER, 8, PropModeReplace, &one,
                                    1);
             return 0;
         },
         0, property1},
        {"ChangeDeviceProperty five bytes",
         [five](Display* d) {
             xiChangeDeviceProperty(d, XI_MAJOR, 200, PROPERTY, XA_STRING, 8, PropModeAppend, five,
                                    5);
             return 0;
         },
         0, property5},
        {"ChangeDeviceProperty no data",
         [](Display* d) {
             xiChangeDeviceProperty(d, XI_MAJOR, 3, PROPERTY, XA_INTEGER, 8, PropModeReplace,
                                    nullptr, 0);
             return 0;
         },
         0, property0},
        {"XIWarpPointer to 16384.5,100",
         [](Display* d) {
             return xiWarpPointer(d, XI_MAJOR, 2, None, FakeXServer::kRootWindow, 0, 0, 0, 16384.5,
                                  100, 0);
         },
         0, warp},
        {"XIWarpPointer with a source rectangle and negative values",
         [](Display* d) {
             return xiWarpPointer(d, XI_MAJOR, 300, WINDOW, None, 640, -1.5, 3, -1, 0, 480);
         },
         0, warpSource},
        {"XIChangeCursor",
         [](Display* d) { return xiChangeCursor(d, XI_MAJOR, 9, WINDOW, CURSOR); }, 0, cursor},
        {"XIChangeHierarchy add abcd and attach",
         [](Display* d) {
             XIAnyHierarchyChangeInfo changes[] = {addMaster("abcd", 1, 1), attachSlave(6, 10)};
             return xiChangeHierarchy(d, XI_MAJOR, changes, 2);
         },
         0, addAttach},
        {"XIChangeHierarchy add abcde",
         [](Display* d) {
             XIAnyHierarchyChangeInfo changes[] = {addMaster("abcde", 0, 1)};
             return xiChangeHierarchy(d, XI_MAJOR, changes, 1);
         },
         0, addFive},
        {"XIChangeHierarchy remove with both return modes",
         [](Display* d) {
             XIAnyHierarchyChangeInfo changes[] = {removeMaster(11, XIAttachToMaster, 2, 3),
                                                   removeMaster(12, XIFloating, 2, 3)};
             return xiChangeHierarchy(d, XI_MAJOR, changes, 2);
         },
         0, removeBoth},
        {"XIChangeHierarchy detach",
         [](Display* d) {
             XIAnyHierarchyChangeInfo changes[] = {detachSlave(7)};
             return xiChangeHierarchy(d, XI_MAJOR, changes, 1);
         },
         0, detach},
        {"XIChangeHierarchy add without a name",
         [](Display* d) {
             XIAnyHierarchyChangeInfo changes[] = {addMaster(nullptr, 1, 0)};
             return xiChangeHierarchy(d, XI_MAJOR, changes, 1);
         },
         0, addEmpty},
        {"XIQueryVersion 2.0",
         [](Display* d) {
             int major = 2, minor = 0;
             // The expected body carries the version asked for, 2.0, as two 16-bit fields.
             return xiQueryVersion(d, XI_MAJOR, &major, &minor);
         },
         0, join(header(47, 2), bytes({2, 0, 0, 0}))},
    };
}

TEST_F(XirawFakeTest, RequestsAreSentByteForByteWithZeroPads) {
    open();
    for (const RawCase& c : rawCases()) {
        SCOPED_TRACE(c.name);
        // Dirtied before each case, so a pad byte the encoder skips arrives as 0xff and breaks the
        // hex comparison.
        dirtyBuffer();
        size_t from = fake_->requestCount();
        EXPECT_EQ(c.send(dpy_), c.result);
        std::vector<FakeRequest> sent = requestsSince(from);
        // Exactly one XInput request per case; keepSent filters out everything else.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(hex(sent[0].bytes), hex(c.expected.bytes));
    }
    // Counts errors over all cases, so a request the fake server rejects also fails the test.
    EXPECT_EQ(xErrors, 0);
}

TEST_F(XirawFakeTest, VersionReplyIsDecodedAndAnErrorGives17) {
    open();
    int major = 2, minor = 0;
    // Returns 0, and the handler's 2 and 3 overwrite the asked 2.0.
    EXPECT_EQ(xiQueryVersion(dpy_, XI_MAJOR, &major, &minor), 0);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 3);

    versionFails_ = true;
    major = 2;
    minor = 2;
    // The handler now sends BadRequest in place of the reply; xiQueryVersion returns 17 for it.
    EXPECT_EQ(xiQueryVersion(dpy_, XI_MAJOR, &major, &minor), 17);
    EXPECT_EQ(xErrors, 1);
    // The caller's values stay; the connection goes on working.
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 2);
    XSync(dpy_, False);
    // The count stays at 1 after a further round trip, so the error was consumed where it arrived
    // and not left for a later request.
    EXPECT_EQ(xErrors, 1);
}

TEST_F(XirawFakeTest, RefusedChangesSendNothing) {
    open();
    testsupport::LogRecorder recorder;
    XIAnyHierarchyChangeInfo badType = detachSlave(7);
    // Type 5 is outside the four hierarchy change kinds.
    badType.type = 5;
    XIAnyHierarchyChangeInfo mixed[] = {addMaster("abcd", 1, 1), badType};
    XIAnyHierarchyChangeInfo one[] = {detachSlave(7)};
    // The change count goes out in a single byte, so 256 cannot be encoded.
    std::vector<XIAnyHierarchyChangeInfo> tooMany(256, detachSlave(7));
    // The name length is a 16-bit field, so 65536 bytes cannot be encoded.
    std::string longName(65536, 'n');
    XIAnyHierarchyChangeInfo longMaster[] = {addMaster(longName.c_str(), 1, 1)};
    const unsigned char data[4] = {1, 2, 3, 4};
    struct Refusal {
        const char* name;
        std::function<int()> send;
        int result;
    } refusals[] = {
        {"no changes", [&] { return xiChangeHierarchy(dpy_, XI_MAJOR, one, 0); }, 0},
        {"negative count", [&] { return xiChangeHierarchy(dpy_, XI_MAJOR, one, -1); }, 0},
        {"a type outside 1..4 after a good one",
         [&] { return xiChangeHierarchy(dpy_, XI_MAJOR, mixed, 2); }, BadValue},
        {"256 changes", [&] { return xiChangeHierarchy(dpy_, XI_MAJOR, tooMany.data(), 256); },
         BadValue},
        {"a name of 65536 bytes", [&] { return xiChangeHierarchy(dpy_, XI_MAJOR, longMaster, 1); },
         BadValue},
        {"property format 32",
         [&] {
             // Only format 8 is taken; format 32 is refused without a return value, so the lambda
             // supplies 0.
             xiChangeDeviceProperty(dpy_, XI_MAJOR, 6, PROPERTY, XA_INTEGER, 32, PropModeReplace,
                                    data, 1);
             return 0;
         },
         0},
    };
    // Each refusal must leave both the output buffer and the wire empty. A refused mixed list
    // sends not even its good first change.
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        size_t from = fake_->requestCount();
        EXPECT_EQ(r.send(), r.result);
        // Nothing half-written stays behind for the next flush. After open's XSync the buffer
        // starts empty, and no dirtyBuffer is called here.
        EXPECT_EQ(dpy_->bufptr, dpy_->buffer) << "left in the output buffer";
        EXPECT_TRUE(requestsSince(from).empty());
    }
    // Only the property format is a logged problem.
    EXPECT_EQ(testsupport::loggedMessages(), std::vector<std::string>{"WIP"});
}

// Data beyond the output buffer goes out as extra data; beyond the 16-bit length in the
// BIG-REQUESTS form: its 32-bit length at 4-7 and every later field 4 bytes on.
TEST_F(XirawFakeTest, LongDataUsesExtraDataAndTheBigRequestForm) {
    open();
    struct Size {
        size_t bytes;
        bool big;
    } sizes[] = {{20001, false}, {262120, false}, {262121, true}, {300003, true}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(size.bytes);
        std::vector<unsigned char> data(size.bytes);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<unsigned char>(i * 7 + 1);
        dirtyBuffer();
        size_t from = fake_->requestCount();
        xiChangeDeviceProperty(dpy_, XI_MAJOR, 6, PROPERTY, XA_INTEGER, 8, PropModeReplace,
                               data.data(), static_cast<int>(data.size()));
        std::vector<FakeRequest> sent = requestsSince(from);
        ASSERT_EQ(sent.size(), 1u);
        const FakeRequest& r = sent[0];
        // (bytes + 23) / 4 rounds 20 + bytes up to whole units; for 300003 it gives 75006.
        uint32_t units = static_cast<uint32_t>((size.bytes + 23) / 4);
        size_t shift = size.big ? 4 : 0;
        // The big form adds one unit for the 32-bit length word itself, so 300003 bytes give
        // 75007.
        EXPECT_EQ(r.length, units + (size.big ? 1 : 0));
        ASSERT_EQ(r.bytes.size(), 4u * r.length);
        // A zero 16-bit length marks the big form, and its real length follows at 4.
        EXPECT_EQ(static_cast<uint32_t>(r.u16(2)), size.big ? 0u : units);
        if (size.big) {
            EXPECT_EQ(r.u32(4), units + 1);
        }
        EXPECT_EQ(r.u32(4 + shift), PROPERTY);
        EXPECT_EQ(r.u8(12 + shift), 6);
        EXPECT_EQ(r.u32(16 + shift), size.bytes);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), r.bytes.begin() + 20 + shift));
        // The pad after the data must be zero even though the buffer was dirtied.
        for (size_t i = 20 + shift + size.bytes; i < r.bytes.size(); i++)
            EXPECT_EQ(r.bytes[i], 0) << "pad " << i;
    }

    // Hierarchy records take the same way.
    std::string name(60000, 'm');
    // Each record is 8 + 60000 = 60008 bytes, or 15002 units, so five make 75010 units. That is
    // too many for 16 bits, which forces the big form.
    std::vector<XIAnyHierarchyChangeInfo> masters(5, addMaster(name.c_str(), 1, 1));
    size_t from = fake_->requestCount();
    EXPECT_EQ(xiChangeHierarchy(dpy_, XI_MAJOR, masters.data(), 5), 0);
    std::vector<FakeRequest> sent = requestsSince(from);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].u16(2), 0);
    // 75010 record units plus the 2 header units and 1 for the 32-bit length word give 3 + 5 ×
    // 15002.
    EXPECT_EQ(sent[0].u32(4), 3u + 5u * 15002u);
    // The change count moves from byte 4 to byte 8; the first record's type, length and name
    // length follow at 12, 14 and 16.
    EXPECT_EQ(sent[0].u8(8), 5);
    EXPECT_EQ(sent[0].u16(12), 1);
    EXPECT_EQ(sent[0].u16(14), 15002);
    EXPECT_EQ(sent[0].u16(16), 60000);
    EXPECT_EQ(xErrors, 0);
}

TEST_F(XirawFakeTest, WithoutBigRequestsALongRequestIsRefused) {
    // The fake server is opened without BIG-REQUESTS, so the 65535-unit 16-bit length is the
    // ceiling.
    open(FakeXOptions().withoutBigRequests());
    ASSERT_EQ(XExtendedMaxRequestSize(dpy_), 0);
    std::vector<unsigned char> data(262121, 1);
    std::string name(60000, 'm');
    std::vector<XIAnyHierarchyChangeInfo> masters(5, addMaster(name.c_str(), 1, 1));
    size_t from = fake_->requestCount();
    xiChangeDeviceProperty(dpy_, XI_MAJOR, 6, PROPERTY, XA_INTEGER, 8, PropModeReplace, data.data(),
                           static_cast<int>(data.size()));
    // The property call returns nothing and just sends nothing. The hierarchy call returns
    // BadLength, and neither reaches the server.
    EXPECT_EQ(xiChangeHierarchy(dpy_, XI_MAJOR, masters.data(), 5), BadLength);
    EXPECT_TRUE(requestsSince(from).empty());
    // The longest request that fits is still sent.
    data.resize(262120);
    xiChangeDeviceProperty(dpy_, XI_MAJOR, 6, PROPERTY, XA_INTEGER, 8, PropModeReplace, data.data(),
                           static_cast<int>(data.size()));
    std::vector<FakeRequest> sent = requestsSince(from);
    ASSERT_EQ(sent.size(), 1u);
    // 262120 bytes reach exactly 65535 units, so they still fit the 16-bit form.
    EXPECT_EQ(sent[0].u16(2), 65535u);
}

// A value becomes its product with 65536 cut towards zero, keeping the low 32 bits. For example, 1
// gives 65536 and -1.5 gives -98304, and NaN gives 0.
TEST(XirawFixed, CoordinatesAreCutToFp1616) {
    struct Case {
        double value;
        int32_t fixed;
    } cases[] = {
        {0, 0},
        {1, 65536},
        {16384.5, 1073774592},
        {-1.5, -98304},
        {0.00001, 0},       // below 1/65536
        {-0.00001, 0},      // cut towards zero
        {32768, INT32_MIN}, // the low 32 bits of 2^31
        {65536.25, 16384},  // 2^32 + 16384
        {__builtin_nan(""), 0},
        {1e300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(xiFixed1616(c.value), c.fixed);
    }
}

// The requests on a real server: the version, a warp, and a master added and removed, each seen
// from a second client.
class XirawXvfbTest : public ::testing::Test {
  protected:
    // One Xvfb serves the whole suite; each test opens and closes its own connection to it.
    static void SetUpTestSuite() { server_ = new xharness::XvfbServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server_->ok()) << server_->error();
        dpy_ = xharness::openDisplay(server_->displayName());
        ASSERT_TRUE(dpy_);
        int event = 0, error = 0;
        ASSERT_TRUE(XQueryExtension(dpy_.get(), "XInputExtension", &opcode_, &event, &error));
        // Errors are counted for each test from zero. The previous handler comes back only after
        // the connection is closed, so errors during the close are still counted.
        previousHandler_ = XSetErrorHandler(countXError);
        xErrors = 0;
        int major = 2, minor = 0;
        ASSERT_EQ(xiQueryVersion(dpy_.get(), opcode_, &major, &minor), 0);
        // A combined number, for example 2.0 gives 200.
        version_ = major * 100 + minor;
    }
    void TearDown() override {
        dpy_.reset();
        XSetErrorHandler(previousHandler_);
    }

    // The master devices as an XInput 2 client lists them (XInput 1 lists only the core pair).
    static std::vector<std::pair<std::string, int>> masters(Display* display) {
        int count = 0;
        // Freed only when the list came back, and an unnamed device is listed as an empty string.
        XIDeviceInfo* list = XIQueryDevice(display, XIAllMasterDevices, &count);
        std::vector<std::pair<std::string, int>> found;
        for (int i = 0; i < count; i++)
            found.emplace_back(list[i].name ? list[i].name : "", list[i].deviceid);
        if (list)
            XIFreeDeviceInfo(list);
        return found;
    }

    static int masterId(Display* display, const std::string& name) {
        for (const auto& [masterName, id] : masters(display))
            if (masterName == name)
                return id;
        // -1 when no master has that name; the tests assert a positive id.
        return -1;
    }

    // Shared by every test of the suite and defined out of class below.
    static xharness::XvfbServer* server_;
    xharness::DisplayPtr dpy_;
    int opcode_ = 0;
    int version_ = 0;
    XErrorHandler previousHandler_ = nullptr;
};

xharness::XvfbServer* XirawXvfbTest::server_ = nullptr;

TEST_F(XirawXvfbTest, ServerAnswersVersionTwo) {
    // The server answers with the version both sides speak, at most the one asked for.
    EXPECT_EQ(version_, 200);
    EXPECT_EQ(xErrors, 0);
}

TEST_F(XirawXvfbTest, WarpMovesTheCorePointer) {
    // The observer reads the core pointer's position in whole pixels, so x 100.5 shows as 100.
    EXPECT_EQ(xiWarpPointer(dpy_.get(), opcode_, 2, None, DefaultRootWindow(dpy_.get()), 0, 0, 0,
                            100.5, 200, 0),
              0);
    XSync(dpy_.get(), False);
    xharness::Observer observer(server_->displayName());
    ASSERT_TRUE(observer.ok());
    auto pointer = observer.pointer();
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->x, 100);
    EXPECT_EQ(pointer->y, 200);
    EXPECT_EQ(xErrors, 0);
}

TEST_F(XirawXvfbTest, MasterIsAddedAndRemoved) {
    xharness::Observer observer(server_->displayName());
    ASSERT_TRUE(observer.ok());
    XIAnyHierarchyChangeInfo add[] = {addMaster("vbtest", 1, 1)};
    EXPECT_EQ(xiChangeHierarchy(dpy_.get(), opcode_, add, 1), 0);
    XSync(dpy_.get(), False);
    // The server makes a pointer and a keyboard from the one name "vbtest", each with that suffix.
    int pointer = masterId(observer.display(), "vbtest pointer");
    int keyboard = masterId(observer.display(), "vbtest keyboard");
    ASSERT_GT(pointer, 0);
    ASSERT_GT(keyboard, 0);

    // The new master's cursor can be changed (no error).
    EXPECT_EQ(xiChangeCursor(dpy_.get(), opcode_, pointer, DefaultRootWindow(dpy_.get()), None), 0);
    // XIAttachToMaster sends the removed master's slaves back to masters 2 and 3.
    XIAnyHierarchyChangeInfo remove[] = {removeMaster(pointer, XIAttachToMaster, 2, 3)};
    EXPECT_EQ(xiChangeHierarchy(dpy_.get(), opcode_, remove, 1), 0);
    XSync(dpy_.get(), False);
    for (const auto& [name, id] : masters(observer.display()))
        EXPECT_EQ(name.find("vbtest"), std::string::npos) << name;
    // After the removal only the core pair remains, so the next test on the shared server starts
    // with the same masters.
    EXPECT_EQ(masters(observer.display()).size(), 2u);
    EXPECT_EQ(xErrors, 0);
}

} // namespace
