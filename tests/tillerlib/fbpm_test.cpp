// The FBPM client against the fake server: every request byte for byte, the replies decoded, failed
// replies, a server without the extension, and the per-display records with their close hook.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "xharness/fakex.h"

#include <gtest/gtest.h>

// The X headers last: their macros (None, Bool, min, max) break the headers above.
#include "tillerlib/displayrecords.h"
#include "tillerlib/fbpm.h"

#include "support/fakedisplay.h"
#include "support/xtestsupport.h"
#include "tillerlib/display.h"

#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

using testsupport::hex;
using testsupport::missingReports;
using testsupport::stderrOf;
using testsupport::xErrors;
using xharness::FakeExchange;
using xharness::FakeRequest;
using xharness::FakeXOptions;

// Runs the FBPM client functions against a fake X server whose handler answers FBPM requests from
// a mutex-guarded Answers value that a test may change between calls. open installs that handler,
// with or without the extension, before any client call; each test then checks the FBPM request
// hex kept by sentSince, the decoded outputs, xErrors and missingReports. fbpmQueries counts
// QueryExtension requests that name FBPM, and closeHookRegistered scans the display's extension
// list; together they show that each display's record is made once, remembers the extension's
// absence and is dropped by its close hook.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_fbpm"));

// The major opcode, event base and error base the fake advertises: every expected request starts
// with byte 97, and QueryExtensionGivesTheBases expects the two bases back.
constexpr uint8_t FBPM_MAJOR = 0x97;
constexpr uint8_t FBPM_EVENT = 93;
constexpr uint8_t FBPM_ERROR = 171;

// What the server answers.
struct Answers {
    // The two bytes of each 16-bit default differ (0x0102 goes out as 02 01), so a byte-swapped or
    // shifted field would not decode to the expected value.
    uint16_t major = 0x0102, minor = 0x0304;
    uint8_t capable = 1;
    uint16_t level = 0x0203;
    uint8_t state = 1;
    bool fail = false; // errors instead of replies
};

// The fake server with or without FBPM and a display on it.
class FbpmTest : public testsupport::FakeExtensionTest {
  protected:
    void open(bool withFbpm) {
        FakeXOptions options;
        if (withFbpm)
            options.withExtension(FBPM_EXTENSION_NAME, FBPM_MAJOR, FBPM_EVENT, FBPM_ERROR);
        options.handler = [this](FakeExchange& exchange) { return answer(exchange); };
        ASSERT_NO_FATAL_FAILURE(openFake(options));
        settle();
    }

    // Returns false for requests outside FBPM's major opcode, leaving them unhandled here. Enable
    // and Disable have no reply, so they return true with nothing sent. A replying request gets
    // BadRequest when fail is set; otherwise its fields go at byte 8 and byte 10: major and minor,
    // the capable flag alone, or level and state.
    bool answer(FakeExchange& exchange) {
        const FakeRequest& r = exchange.request;
        if (r.major != FBPM_MAJOR)
            return false;
        // The copy is taken under mutex_, so each request sees one whole Answers even if
        // setAnswers runs between calls.
        Answers a = answers();
        bool hasReply =
            r.minor == FBPM_GET_VERSION || r.minor == FBPM_CAPABLE || r.minor == FBPM_INFO;
        if (!hasReply)
            return true;
        if (a.fail) {
            exchange.send(xharness::fakeError(r, BadRequest));
            return true;
        }
        xharness::WireBytes reply = xharness::fakeReply(r);
        if (r.minor == FBPM_GET_VERSION)
            reply.u16(8, a.major).u16(10, a.minor);
        else if (r.minor == FBPM_CAPABLE)
            reply.u8(8, a.capable);
        else
            reply.u16(8, a.level).u8(10, a.state);
        exchange.send(reply);
        return true;
    }

    // sentSince shows the FBPM requests.
    bool keepSent(FakeRequest& r) override { return r.major == FBPM_MAJOR; }

    // QueryExtension requests for FBPM since `from`.
    size_t fbpmQueries(size_t from) {
        // XSync flushes and waits for the server, so every request made so far is recorded before
        // counting.
        XSync(dpy_, False);
        size_t n = 0;
        for (const FakeRequest& r : fake_->requests(from)) {
            if (r.major != X_QueryExtension || r.bytes.size() < 8)
                continue;
            // The name length sits at byte 4 and the name starts at byte 8; the size check covers
            // only that header.
            std::string name(r.bytes.begin() + 8, r.bytes.begin() + 8 + r.u16(4));
            n += name == FBPM_EXTENSION_NAME;
        }
        return n;
    }

    // True when the display's extension list holds the close hook of the display's records.
    bool closeHookRegistered() {
        for (_XExtension* e = dpy_->ext_procs; e; e = e->next)
            if (e->close_display == displayRecordsCloseDisplay)
                return true;
        return false;
    }

    Answers answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    void setAnswers(const Answers& a) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_ = a;
    }

    std::mutex mutex_;
    Answers answers_;
};

struct RequestCase {
    const char* name;
    std::function<int(Display*)> call;
    int result;
    std::string expected;
};

// Each expected string is the major opcode, minor opcode, a little-endian length in 4-byte units,
// then the body: Enable at level 0x1234 is 97 04, length 0200 (8 bytes), then 3412 and two pad
// bytes.
std::vector<RequestCase> requestCases() {
    return {
        {"GetVersion",
         [](Display* d) {
             int major = 0, minor = 0;
             return fbpmGetVersion(d, &major, &minor);
         },
         1, "97000200 00000000"},
        {"Capable", [](Display* d) { return fbpmCapable(d); }, 1, "97010100"},
        {"Enable at level 2", [](Display* d) { return fbpmEnable(d, 2); }, 1, "97040200 02000000"},
        {"Enable at level 0x1234", [](Display* d) { return fbpmEnable(d, 0x1234); }, 1,
         "97040200 34120000"},
        {"Enable at level 0", [](Display* d) { return fbpmEnable(d, 0); }, 1, "97040200 00000000"},
        {"Disable", [](Display* d) { return fbpmDisable(d); }, 1, "97050100"},
        {"Info",
         [](Display* d) {
             uint16_t level = 0;
             uint8_t state = 0;
             return fbpmInfo(d, &level, &state);
         },
         1, "97070100"},
    };
}

// The first call's QueryExtension is not among the compared requests, because keepSent keeps only
// FBPM's major opcode.
TEST_F(FbpmTest, EveryRequestArrivesByteForByte) {
    open(true);
    for (const RequestCase& c : requestCases()) {
        SCOPED_TRACE(c.name);
        size_t from = fake_->requestCount();
        EXPECT_EQ(c.call(dpy_), c.result);
        EXPECT_EQ(sentSince(from), (std::vector<std::string>{c.expected}));
    }
    EXPECT_TRUE(missingReports.empty());
    EXPECT_EQ(xErrors, 0);
}

TEST_F(FbpmTest, RepliesAreDecoded) {
    open(true);
    int major = -1, minor = -1;
    ASSERT_EQ(fbpmGetVersion(dpy_, &major, &minor), 1);
    EXPECT_EQ(major, 0x0102);
    EXPECT_EQ(minor, 0x0304);

    uint16_t level = 0;
    uint8_t state = 0;
    ASSERT_EQ(fbpmInfo(dpy_, &level, &state), 1);
    EXPECT_EQ(level, 0x0203);
    EXPECT_EQ(state, 1);

    struct FlagCase {
        uint8_t capable, state;
        int capableResult, stateResult;
    };
    // The third case shows any nonzero byte reads as 1: capable 2 and state 0x80 both give 1.
    // level is set to 7 before each Info so the reply's 0 must overwrite it.
    const FlagCase flags[] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {2, 0x80, 1, 1}};
    for (const FlagCase& f : flags) {
        SCOPED_TRACE(static_cast<int>(f.capable));
        Answers a;
        a.capable = f.capable;
        a.state = f.state;
        a.level = 0;
        setAnswers(a);
        EXPECT_EQ(fbpmCapable(dpy_), f.capableResult);
        level = 7;
        ASSERT_EQ(fbpmInfo(dpy_, &level, &state), 1);
        EXPECT_EQ(level, 0);
        EXPECT_EQ(state, f.stateResult);
    }
    EXPECT_EQ(xErrors, 0);
}

TEST_F(FbpmTest, FailedRepliesGiveZeroAndLeaveTheOutputs) {
    open(true);
    Answers a;
    a.fail = true;
    setAnswers(a);
    int major = -1, minor = -1;
    EXPECT_EQ(fbpmGetVersion(dpy_, &major, &minor), 0);
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);
    EXPECT_EQ(fbpmCapable(dpy_), 0);
    uint16_t level = 9;
    uint8_t state = 9;
    EXPECT_EQ(fbpmInfo(dpy_, &level, &state), 0);
    EXPECT_EQ(level, 9);
    EXPECT_EQ(state, 9);
    // Only GetVersion, Capable and Info expect replies, so these three get errors; each BadRequest
    // is counted once.
    EXPECT_EQ(xErrors, 3);
    EXPECT_TRUE(missingReports.empty());
}

TEST_F(FbpmTest, ServerWithoutFbpmGetsNothingAndEachRequestReportsIt) {
    open(false);
    size_t from = fake_->requestCount();
    for (const RequestCase& c : requestCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(dpy_), 0);
    }
    EXPECT_TRUE(sentSince(from).empty());
    // One report for each of the seven cases, since no request reaches a server without FBPM.
    EXPECT_EQ(missingReports, std::vector<std::string>(requestCases().size(), "FBPM: missing"));

    // The query reports nothing.
    missingReports.clear();
    int eventBase = -1, errorBase = -1;
    EXPECT_EQ(fbpmQueryExtension(dpy_, &eventBase, &errorBase), 0);
    EXPECT_EQ(eventBase, -1);
    EXPECT_TRUE(missingReports.empty());

    // The library's extension error handler keeps "missing" quiet.
    XSetExtensionErrorHandler(xtargetOnExtensionError);
    EXPECT_EQ(stderrOf([this] { EXPECT_EQ(fbpmCapable(dpy_), 0); }), "");
    // Since `from`, FBPM was asked for once, by the first call; every later call read the absence
    // from the display's record.
    EXPECT_EQ(fbpmQueries(from), 1u); // the record remembers the absence
}

TEST_F(FbpmTest, QueryExtensionGivesTheBases) {
    open(true);
    int eventBase = -1, errorBase = -1;
    EXPECT_EQ(fbpmQueryExtension(dpy_, &eventBase, &errorBase), 1);
    EXPECT_EQ(eventBase, FBPM_EVENT);
    EXPECT_EQ(errorBase, FBPM_ERROR);
    EXPECT_TRUE(missingReports.empty());
}

// One record per display, asked for once, with a close hook that drops it.
TEST_F(FbpmTest, RecordIsMadeOnceAndDroppedByTheCloseHook) {
    // Each round opens a fresh fake and display; fake_.reset at the end makes the next open start
    // clean.
    for (bool withFbpm : {true, false}) {
        SCOPED_TRACE(withFbpm ? "with FBPM" : "without FBPM");
        open(withFbpm);
        size_t from = fake_->requestCount();
        EXPECT_FALSE(closeHookRegistered());
        for (const RequestCase& c : requestCases())
            c.call(dpy_);
        EXPECT_EQ(fbpmQueries(from), 1u);
        EXPECT_TRUE(closeHookRegistered());
        XExtDisplayInfo* info = fbpmFindDisplay(dpy_);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->display, dpy_);
        EXPECT_EQ(XextHasExtension(info), withFbpm);

        // The first call drops the display's record and returns 1; the second finds none and
        // returns 0.
        EXPECT_EQ(fbpmCloseDisplay(dpy_, nullptr), 1);
        EXPECT_EQ(fbpmCloseDisplay(dpy_, nullptr), 0);
        from = fake_->requestCount();
        fbpmCapable(dpy_);
        EXPECT_EQ(fbpmQueries(from), 1u); // a new record asks again

        // closeDisplay runs the hook: afterwards the list no longer holds this display (the
        // pointer is only compared, never followed).
        Display* closed = dpy_;
        // Cleared first so the fixture no longer holds the display that closeDisplay is about to
        // close.
        dpy_ = nullptr;
        closeDisplay(closed);
        EXPECT_EQ(fbpmCloseDisplay(closed, nullptr), 0);
        fake_.reset();
    }
}

// On a synchronous display each request has been answered by the time the call returns.
TEST_F(FbpmTest, SynchronousDisplayRunsTheAfterRequestHook) {
    open(true);
    // Made before synchronous mode, so the extension query is already done and sent[0] below is
    // the FBPM request itself.
    fbpmFindDisplay(dpy_);
    XSync(dpy_, False);
    XSynchronize(dpy_, True);
    for (const RequestCase& c : requestCases()) {
        SCOPED_TRACE(c.name);
        size_t from = fake_->requestCount();
        c.call(dpy_);
        std::vector<FakeRequest> sent = fake_->requests(from);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(hex(sent[0].bytes), c.expected);
    }
    XSynchronize(dpy_, False);
}

} // namespace
