// Screen-saver settings on real servers, read back by a second client, activation and waking seen
// through MIT-SCREEN-SAVER; and the request sequences of reading, writing and waking against the
// fake server with DPMS and FBPM, byte for byte.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "xharness/fakex.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

// The X headers last: their macros (None, Bool, min, max) break the headers above.
#include "tillerlib/screensaver.h"

#include "support/fakedisplay.h"
#include "support/xtestsupport.h"
#include "tillerlib/target.h"

#include <X11/Xlibint.h>
#include <X11/extensions/Xext.h>
#include <X11/extensions/saverproto.h>
#undef min
#undef max

namespace {

using testsupport::Connection;
using testsupport::hex;
using testsupport::missingReports;
using testsupport::xErrors;
using xharness::FakeExchange;
using xharness::FakeRequest;
using xharness::FakeXOptions;
using xharness::XvfbServer;

// Registered during static initialisation, so gtest sets the shared test environment up before the
// first test and tears it down after the last.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_screensaver"));

// The core screen-saver settings as a client reads them.
struct CoreSettings {
    // The fields are in the order XGetScreenSaver fills them. The defaulted == compares all four,
    // which lets EXPECT_EQ compare whole settings.
    int timeout, interval, preferBlanking, allowExposures;
    bool operator==(const CoreSettings&) const = default;
};

// gtest finds this overload by argument-dependent lookup for failure messages and PrintToString.
// For example, {600, 30, PreferBlanking, AllowExposures} prints as "600/30/1/1".
void PrintTo(const CoreSettings& s, std::ostream* os) {
    *os << s.timeout << "/" << s.interval << "/" << s.preferBlanking << "/" << s.allowExposures;
}

CoreSettings coreSettings(Display* display) {
    CoreSettings s{};
    XGetScreenSaver(display, &s.timeout, &s.interval, &s.preferBlanking, &s.allowExposures);
    return s;
}

void setCoreSettings(Display* display, const CoreSettings& s) {
    XSetScreenSaver(display, s.timeout, s.interval, s.preferBlanking, s.allowExposures);
    // The sync makes the server apply the settings before another client reads them. Without it,
    // the request could still wait in this client's output buffer.
    XSync(display, False);
}

// Only the four core fields are copied. The `{}` leaves every DPMS and FBPM field of the state at
// zero, so a state made here claims neither extension.
ScreenSaverState stateOf(const CoreSettings& s) {
    ScreenSaverState state{};
    state.timeout = s.timeout;
    state.interval = s.interval;
    state.preferBlanking = s.preferBlanking;
    state.allowExposures = s.allowExposures;
    return state;
}

// The screen saver's state (ScreenSaverOff, On, Cycle, Disabled) as MIT-SCREEN-SAVER's QueryInfo
// tells it, asked with a request built here; -1 when the server has no such extension.
int saverInfoState(Display* dpy) {
    int opcode = 0, event = 0, error = 0;
    // A server without MIT-SCREEN-SAVER gives -1 here, before the display is locked.
    if (!XQueryExtension(dpy, ScreenSaverName, &opcode, &event, &error))
        return -1;
    // The request is built by hand under the display lock. _XGetRequest reserves the request's
    // bytes in the output buffer with the extension's major opcode. _XReply flushes and waits.
    // With 0 extra words and discard set, it keeps only the 32-byte reply and drops anything
    // longer.
    LockDisplay(dpy);
    auto* req = static_cast<xScreenSaverQueryInfoReq*>(
        _XGetRequest(dpy, static_cast<CARD8>(opcode), sz_xScreenSaverQueryInfoReq));
    req->saverReqType = X_ScreenSaverQueryInfo;
    req->drawable = static_cast<CARD32>(DefaultRootWindow(dpy));
    xScreenSaverQueryInfoReply rep{};
    Status ok = _XReply(dpy, reinterpret_cast<xReply*>(&rep), 0, xTrue);
    UnlockDisplay(dpy);
    // SyncHandle runs the display's after-function, as every request stub must. This matters on a
    // synchronised display.
    SyncHandle();
    // _XReply returns zero when the server answered with an error, so an error also gives -1.
    return ok ? rep.state : -1;
}

// A real server, the library's connection to it and an observer client of its own.
class SaverXvfbTest : public testsupport::XvfbClientsTest {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer()); }
};

TEST_F(SaverXvfbTest, RestoredSettingsAreWhatAnotherClientReads) {
    // Timeout 0 turns the saver off. 32767 is the largest value the protocol's signed 16-bit
    // interval field can hold.
    const CoreSettings cases[] = {
        {600, 30, PreferBlanking, AllowExposures},
        {0, 0, DontPreferBlanking, DontAllowExposures},
        {3600, 600, DontPreferBlanking, AllowExposures},
        {1, 32767, PreferBlanking, DontAllowExposures},
    };
    // Differs from every case in timeout and interval, so a restore that did nothing cannot pass.
    const CoreSettings other = {45, 5, DontPreferBlanking, AllowExposures};
    for (const CoreSettings& saved : cases) {
        SCOPED_TRACE(testing::PrintToString(saved));
        setCoreSettings(o_, saved);
        ScreenSaverState state;
        // The 0xa5 pattern shows any field that saverGetState leaves unset, which a zeroed struct
        // would hide.
        std::memset(&state, 0xa5, sizeof state);
        // The test takes a null result as success.
        EXPECT_EQ(saverGetState(d_, &state), nullptr);
        EXPECT_EQ(state.timeout, saved.timeout);
        EXPECT_EQ(state.interval, saved.interval);
        EXPECT_EQ(state.preferBlanking, saved.preferBlanking);
        EXPECT_EQ(state.allowExposures, saved.allowExposures);
        // This server has neither DPMS nor FBPM.
        EXPECT_EQ(state.dpmsPresent, 0);
        EXPECT_EQ(state.fbpmPresent, 0);

        // The observer overwrites the settings and checks them first. The later read of `saved`
        // can then only come from saverSetState on the library's connection.
        setCoreSettings(o_, other);
        ASSERT_EQ(coreSettings(o_), other);
        saverSetState(d_, &state);
        XSync(d_, False);
        EXPECT_EQ(coreSettings(o_), saved);
    }
}

TEST_F(SaverXvfbTest, CopyStateCarriesTheSettingsToAnotherServer) {
    // A second Xvfb with its own library connection `to` and its own observer, so each server's
    // settings can be read separately.
    XvfbServer second;
    std::unique_ptr<Connection> to;
    std::unique_ptr<xharness::Observer> secondObserver;
    ASSERT_NO_FATAL_FAILURE(testsupport::openClients(second, to, secondObserver));

    const CoreSettings source = {1200, 90, DontPreferBlanking, DontAllowExposures};
    const CoreSettings before = {300, 10, PreferBlanking, AllowExposures};
    setCoreSettings(o_, source);
    setCoreSettings(secondObserver->display(), before);

    // The same display on both sides changes nothing.
    saverCopyState(to->display, to->display);
    XSync(to->display, False);
    EXPECT_EQ(coreSettings(secondObserver->display()), before);

    // Reads d_'s settings and writes them to the second server. The first server must keep
    // `source` too.
    saverCopyState(d_, to->display);
    XSync(to->display, False);
    EXPECT_EQ(coreSettings(secondObserver->display()), source);
    EXPECT_EQ(coreSettings(o_), source);
}

// Captureless lambdas convert to this plain function pointer, so each case pairs a label with a
// way to wake.
struct WakeCase {
    const char* name;
    void (*wake)(Display*, const ScreenSaverState*);
};

TEST_F(SaverXvfbTest, ActivateTurnsTheSaverOnAndEveryWakeTurnsItOff) {
    const WakeCase cases[] = {
        {"saverWake with the saved state",
         [](Display* d, const ScreenSaverState* saved) { saverWake(d, saved); }},
        {"saverWake without a state",
         [](Display* d, const ScreenSaverState*) { saverWake(d, nullptr); }},
        {"saverWakeNow", [](Display* d, const ScreenSaverState*) { saverWakeNow(d); }},
        {"saverReset", [](Display* d, const ScreenSaverState*) { saverReset(d); }},
    };
    // The 600 s timeout keeps the saver from starting on its own during the test, so only
    // saverActivate turns it on.
    setCoreSettings(o_, {600, 30, PreferBlanking, AllowExposures});
    ASSERT_EQ(saverInfoState(o_), ScreenSaverOff);
    ScreenSaverState saved;
    ASSERT_EQ(saverGetState(d_, &saved), nullptr);
    // The pointer is put at a known place. After each wake it must still be at 123,45.
    XWarpPointer(o_, None, DefaultRootWindow(o_), 0, 0, 0, 0, 123, 45);
    XSync(o_, False);

    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts by activating again, so every wake function is tested from the On
        // state.
        saverActivate(d_);
        XSync(d_, False);
        EXPECT_EQ(saverInfoState(o_), ScreenSaverOn);

        c.wake(d_, &saved);
        XSync(d_, False);
        EXPECT_EQ(saverInfoState(o_), ScreenSaverOff);

        // The reset's warp does not move the pointer.
        auto pointer = observer_->pointer();
        ASSERT_TRUE(pointer);
        EXPECT_EQ(pointer->x, 123);
        EXPECT_EQ(pointer->y, 45);
    }
    // Waking changed none of the settings.
    EXPECT_EQ(coreSettings(o_), (CoreSettings{600, 30, PreferBlanking, AllowExposures}));
}

// ---- Against the fake server ----

constexpr uint8_t DPMS_MAJOR = 0x96;
// These are the majors the fake server gives DPMS and FBPM. The first byte of each expected DPMS
// or FBPM request below is one of them.
constexpr uint8_t FBPM_MAJOR = 0x97;

// What the fake server answers; changed by the tests between calls.
struct FakeAnswers {
    // The defaults match savedState and the expected requests: core 300/60 as in
    // SET_SCREEN_SAVER_300, and 600/900/1200 as in DPMS_SET_TIMEOUTS_600_900_1200.
    CoreSettings core{300, 60, PreferBlanking, DontAllowExposures};
    bool dpmsCapable = true;
    bool dpmsEnabled = true;
    uint16_t dpmsLevel = 3;
    uint16_t standby = 600, suspend = 900, off = 1200;
    bool fbpmCapable = true;
    bool fbpmEnabled = true;
    uint16_t fbpmLevel = 2;
    // When set, minor 7 of either extension gets a BadRequest error instead of a reply.
    bool infoFails = false; // the Info requests of both extensions get an error
};

// Expected requests, as hex.
const std::string GET_SCREEN_SAVER = "6c000100";
// A WarpPointer with no source or destination window and zero offsets, so the pointer does not
// move.
const std::string WARP_BY_NOTHING = "29000600 00000000 00000000 00000000 00000000 00000000";
const std::string FORCE_RESET = "73000100";
const std::string FORCE_ACTIVATE = "73010100";
const std::string DPMS_CAPABLE = "96010100";
const std::string DPMS_GET_TIMEOUTS = "96020100";
const std::string DPMS_SET_TIMEOUTS_600_900_1200 = "96030300 58028403 b0040000";
const std::string DPMS_ENABLE = "96040100";
const std::string DPMS_DISABLE = "96050100";
const std::string DPMS_FORCE_0 = "96060200 00000000";
const std::string DPMS_FORCE_3 = "96060200 03000000";
const std::string DPMS_INFO = "96070100";
const std::string FBPM_CAPABLE = "97010100";
const std::string FBPM_ENABLE_0 = "97040200 00000000";
const std::string FBPM_ENABLE_2 = "97040200 02000000";
const std::string FBPM_DISABLE = "97050100";
const std::string FBPM_INFO = "97070100";
// SetScreenSaver 300 s, 60 s, PreferBlanking, DontAllowExposures.
const std::string SET_SCREEN_SAVER_300 = "6b000300 2c013c00 01000000";

// Bytes that the protocol leaves unused in requests the X library and its DPMS client build (they
// carry whatever the output buffer held); the FBPM requests are not listed, their pads are zero.
struct UnusedBytes {
    uint8_t major;
    // With -1, the offsets apply to every request of that major, whatever its second byte.
    int minor; // -1: any
    std::vector<size_t> offsets;
};
// SetScreenSaver's bytes 10 and 11 are the padding after the blanking and exposure bytes. DPMS
// ForceLevel's bytes 6 and 7 pad its 16-bit level to a word.
const UnusedBytes UNUSED_BYTES[] = {
    {X_GetScreenSaver, -1, {1}}, {X_WarpPointer, -1, {1}}, {X_SetScreenSaver, -1, {1, 10, 11}},
    {DPMS_MAJOR, 3, {10, 11}}, // SetTimeouts
    {DPMS_MAJOR, 6, {6, 7}},   // ForceLevel
};

// The fake server with DPMS and FBPM in its table (or not), and a display opened on it.
class SaverFakeTest : public testsupport::FakeExtensionTest {
  protected:
    // An extension is put in the fake's table only when asked. Without it, the library's
    // QueryExtension finds nothing and the client code for it must stay silent.
    void open(bool withDpms, bool withFbpm) {
        FakeXOptions options;
        if (withDpms)
            options.withExtension("DPMS", DPMS_MAJOR);
        if (withFbpm)
            options.withExtension("FBPM", FBPM_MAJOR);
        // Every request the fake server receives goes through answer(), which reads answers_.
        options.handler = [this](FakeExchange& exchange) { return answer(exchange); };
        ASSERT_NO_FATAL_FAILURE(openFake(options));
        targetEnsure(dpy_);
        settle();
    }

    void setAnswers(const FakeAnswers& answers) {
        // answer() takes the same lock, so the handler never reads a half-copied set of answers.
        std::lock_guard<std::mutex> lock(mutex_);
        answers_ = answers;
    }

    // Returns true for GetScreenSaver and for every DPMS or FBPM request, and false for any other
    // major.
    bool answer(FakeExchange& exchange) {
        const FakeRequest& r = exchange.request;
        std::lock_guard<std::mutex> lock(mutex_);
        const FakeAnswers& a = answers_;
        if (r.major == X_GetScreenSaver) {
            // These are the GetScreenSaver reply offsets: timeout at 8, interval at 10, blanking
            // at 12, exposures at 13.
            exchange.send(xharness::fakeReply(r)
                              .u16(8, static_cast<uint16_t>(a.core.timeout))
                              .u16(10, static_cast<uint16_t>(a.core.interval))
                              .u8(12, static_cast<uint8_t>(a.core.preferBlanking))
                              .u8(13, static_cast<uint8_t>(a.core.allowExposures)));
            return true;
        }
        if (r.major != DPMS_MAJOR && r.major != FBPM_MAJOR)
            return false;
        bool dpms = r.major == DPMS_MAJOR;
        // Both extensions are answered from the same minors here: 1 is Capable and 7 is Info.
        // Minor 2 is always given DPMS's GetTimeouts reply.
        switch (r.minor) {
        case 1: // Capable
            exchange.send(xharness::fakeReply(r).u8(8, (dpms ? a.dpmsCapable : a.fbpmCapable)));
            return true;
        case 2: // DPMS GetTimeouts
            exchange.send(
                xharness::fakeReply(r).u16(8, a.standby).u16(10, a.suspend).u16(12, a.off));
            return true;
        case 7: // Info
            if (a.infoFails)
                exchange.send(xharness::fakeError(r, BadRequest));
            else
                exchange.send(xharness::fakeReply(r)
                                  .u16(8, dpms ? a.dpmsLevel : a.fbpmLevel)
                                  .u8(10, dpms ? a.dpmsEnabled : a.fbpmEnabled));
            return true;
        // Enable, Disable, ForceLevel and SetTimeouts have no reply, so nothing is sent, yet they
        // count as handled.
        default: // requests without a reply
            return true;
        }
    }

    // sentSince shows the requests without the extension queries and the sync's own; unused
    // bytes of the requests that the X libraries build are shown as zero.
    bool keepSent(FakeRequest& r) override {
        // QueryExtension is the library's extension lookup, and GetInputFocus is the round trip
        // XSync uses. Dropping both leaves only the requests the tested calls make.
        if (r.major == X_QueryExtension || r.major == X_GetInputFocus)
            return false;
        // Unused bytes are zeroed in place before the request is kept, so the hex comparisons do
        // not depend on old output-buffer contents. Offsets past a short request are skipped.
        for (const UnusedBytes& u : UNUSED_BYTES)
            if (r.major == u.major && (u.minor < 0 || r.minor == u.minor))
                for (size_t at : u.offsets)
                    if (at < r.bytes.size())
                        r.bytes[at] = 0;
        return true;
    }

    std::mutex mutex_;
    FakeAnswers answers_;
};

TEST_F(SaverFakeTest, GetStateReadsEveryExtensionTheServerIsCapableOf) {
    open(true, true);
    FakeAnswers answers;
    // DefaultBlanking is neither PreferBlanking nor DontPreferBlanking, so the test can see it
    // passed through unchanged.
    answers.core = {1234, 77, DefaultBlanking, AllowExposures};
    answers.dpmsLevel = 2;
    // Every value has two different bytes, so a swapped byte order in the reply's decoding would
    // fail the check.
    answers.standby = 0x0102;
    answers.suspend = 0x0304;
    answers.off = 0x0506;
    answers.fbpmLevel = 0x0201;
    setAnswers(answers);
    // The count is taken just before the call, so sentSince shows only that call's requests.
    size_t from = fake_->requestCount();
    ScreenSaverState state;
    EXPECT_EQ(saverGetState(dpy_, &state), nullptr);
    // The core settings come first. Each extension is then asked Capable before Info, with DPMS's
    // GetTimeouts after its Info.
    EXPECT_EQ(sentSince(from),
              (std::vector<std::string>{GET_SCREEN_SAVER, DPMS_CAPABLE, DPMS_INFO,
                                        DPMS_GET_TIMEOUTS, FBPM_CAPABLE, FBPM_INFO}));
    EXPECT_EQ(state.timeout, 1234);
    EXPECT_EQ(state.interval, 77);
    EXPECT_EQ(state.preferBlanking, DefaultBlanking);
    EXPECT_EQ(state.allowExposures, AllowExposures);
    EXPECT_EQ(state.dpmsPresent, 1);
    EXPECT_EQ(state.dpmsEnabled, 1);
    EXPECT_EQ(state.dpmsLevel, 2);
    EXPECT_EQ(state.dpmsStandby, 0x0102);
    EXPECT_EQ(state.dpmsSuspend, 0x0304);
    EXPECT_EQ(state.dpmsOff, 0x0506);
    EXPECT_EQ(state.fbpmPresent, 1);
    EXPECT_EQ(state.fbpmEnabled, 1);
    EXPECT_EQ(state.fbpmLevel, 0x0201);

    // Switched off, and then not capable at all.
    answers.dpmsEnabled = false;
    answers.fbpmEnabled = false;
    setAnswers(answers);
    EXPECT_EQ(saverGetState(dpy_, &state), nullptr);
    EXPECT_EQ(state.dpmsPresent, 1);
    EXPECT_EQ(state.dpmsEnabled, 0);
    EXPECT_EQ(state.fbpmPresent, 1);
    EXPECT_EQ(state.fbpmEnabled, 0);

    // The answers say not capable. Each extension then gets its Capable request and nothing more,
    // while the core settings are still read.
    answers.dpmsCapable = false;
    answers.fbpmCapable = false;
    setAnswers(answers);
    from = fake_->requestCount();
    EXPECT_EQ(saverGetState(dpy_, &state), nullptr);
    EXPECT_EQ(sentSince(from),
              (std::vector<std::string>{GET_SCREEN_SAVER, DPMS_CAPABLE, FBPM_CAPABLE}));
    EXPECT_EQ(state.dpmsPresent, 0);
    EXPECT_EQ(state.fbpmPresent, 0);
    EXPECT_EQ(state.timeout, 1234);
    // The test also checks that no missing extension was reported and no X error reached the
    // handler.
    EXPECT_TRUE(missingReports.empty());
    EXPECT_EQ(xErrors, 0);
}

TEST_F(SaverFakeTest, GetStateWithoutDpmsAndFbpmSetsNeitherAndGivesNoError) {
    // Neither extension is in the table, so GetScreenSaver is the only request sent.
    open(false, false);
    size_t from = fake_->requestCount();
    ScreenSaverState state;
    std::memset(&state, 0xa5, sizeof state);
    EXPECT_EQ(saverGetState(dpy_, &state), nullptr);
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{GET_SCREEN_SAVER}));
    EXPECT_EQ(state.timeout, 300);
    EXPECT_EQ(state.interval, 60);
    EXPECT_EQ(state.dpmsPresent, 0);
    EXPECT_EQ(state.fbpmPresent, 0);
    // Only the FBPM client reports its missing extension (to the handler, which stays silent).
    EXPECT_EQ(missingReports, (std::vector<std::string>{"FBPM: missing"}));
    EXPECT_EQ(xErrors, 0);
}

struct SetCase {
    const char* name;
    bool serverHasExtensions;
    bool serverCapable;
    ScreenSaverState state;
    std::vector<std::string> expected;
};

// `present` sets both extensions' presence flags together. The fixed level 3, timeouts
// 600/900/1200 and FBPM level 2 are the values in DPMS_FORCE_3, DPMS_SET_TIMEOUTS_600_900_1200 and
// FBPM_ENABLE_2.
ScreenSaverState savedState(uint8_t present, uint8_t dpmsEnabled, uint8_t fbpmEnabled) {
    ScreenSaverState s = stateOf({300, 60, PreferBlanking, DontAllowExposures});
    s.dpmsPresent = present;
    s.dpmsEnabled = dpmsEnabled;
    s.dpmsLevel = 3;
    s.dpmsStandby = 600;
    s.dpmsSuspend = 900;
    s.dpmsOff = 1200;
    s.fbpmPresent = present;
    s.fbpmEnabled = fbpmEnabled;
    s.fbpmLevel = 2;
    return s;
}

TEST_F(SaverFakeTest, SetStateSendsWhatTheStateAndTheServerAllow) {
    // For an enabled DPMS, the expected requests are Enable, ForceLevel with the saved level, then
    // SetTimeouts. A disabled one gets only Disable. FBPM's Enable carries its saved level, 2.
    const SetCase cases[] = {
        {"both switched on",
         true,
         true,
         savedState(1, 1, 1),
         {SET_SCREEN_SAVER_300, DPMS_CAPABLE, DPMS_ENABLE, DPMS_FORCE_3,
          DPMS_SET_TIMEOUTS_600_900_1200, FBPM_CAPABLE, FBPM_ENABLE_2}},
        {"both switched off",
         true,
         true,
         savedState(1, 0, 0),
         {SET_SCREEN_SAVER_300, DPMS_CAPABLE, DPMS_DISABLE, FBPM_CAPABLE, FBPM_DISABLE}},
        {"a state without DPMS and FBPM", true, true, savedState(0, 1, 1), {SET_SCREEN_SAVER_300}},
        {"a server no longer capable",
         true,
         false,
         savedState(1, 1, 1),
         {SET_SCREEN_SAVER_300, DPMS_CAPABLE, FBPM_CAPABLE}},
        {"a server without the extensions",
         false,
         false,
         savedState(1, 1, 1),
         {SET_SCREEN_SAVER_300}},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own display, since the extension table is fixed when the fake server
        // is opened. Setting dpy_ to null after closing keeps the closed display from being used
        // again.
        open(c.serverHasExtensions, c.serverHasExtensions);
        FakeAnswers answers;
        answers.dpmsCapable = answers.fbpmCapable = c.serverCapable;
        setAnswers(answers);
        size_t from = fake_->requestCount();
        saverSetState(dpy_, &c.state);
        EXPECT_EQ(sentSince(from), c.expected);
        EXPECT_EQ(xErrors, 0);
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }
}

// With the parameter at 0, the SetScreenSaver request stays in Xlib's buffer, so bufptr has moved
// past buffer. XFlush empties it before the second half.
TEST_F(SaverFakeTest, SetStateFlushesOnlyWhenTheParameterAsks) {
    open(true, true);
    ScreenSaverState state = savedState(0, 0, 0);
    targetSetParam(dpy_, PARAM_FLUSH_EACH_OPERATION, 0);
    saverSetState(dpy_, &state);
    EXPECT_NE(dpy_->bufptr, dpy_->buffer); // the request still waits in the buffer
    XFlush(dpy_);

    targetSetParam(dpy_, PARAM_FLUSH_EACH_OPERATION, 1);
    size_t from = fake_->requestCount();
    saverSetState(dpy_, &state);
    // With the parameter at 1, the buffer is empty right after the call and the fake server
    // receives the request.
    EXPECT_EQ(dpy_->bufptr, dpy_->buffer);
    EXPECT_TRUE(fake_->waitForRequest(X_SetScreenSaver, -1, from));
}

struct WakeFlowCase {
    const char* name;
    bool withState;
    uint8_t statePresent;
    FakeAnswers server;
    std::vector<std::string> expected;
    int xErrors;
};

// `enabled` and `capable` are set the same for both extensions. Only the levels are given
// separately.
FakeAnswers serverAt(bool enabled, uint16_t dpmsLevel, uint16_t fbpmLevel, bool capable = true) {
    FakeAnswers a;
    a.dpmsEnabled = a.fbpmEnabled = enabled;
    a.dpmsLevel = dpmsLevel;
    a.fbpmLevel = fbpmLevel;
    a.dpmsCapable = a.fbpmCapable = capable;
    return a;
}

TEST_F(SaverFakeTest, WakeForcesLevelZeroOnlyWhenSwitchedOnAtAnotherLevel) {
    FakeAnswers failing = serverAt(true, 3, 2);
    failing.infoFails = true;
    // These cases show the rule. With a state, its presence flags replace the Capable queries.
    // Without one, Capable is asked. Level 0 is forced only when Info says the extension is
    // enabled at a nonzero level. A failing Info gives one error per extension, two in all, and
    // nothing is forced.
    const WakeFlowCase cases[] = {
        {"monitor off, saved state",
         true,
         1,
         serverAt(true, 3, 2),
         {WARP_BY_NOTHING, FORCE_RESET, DPMS_INFO, DPMS_FORCE_0, FBPM_INFO, FBPM_ENABLE_0},
         0},
        {"switched off at level 3",
         true,
         1,
         serverAt(false, 3, 2),
         {WARP_BY_NOTHING, FORCE_RESET, DPMS_INFO, FBPM_INFO},
         0},
        {"already on",
         true,
         1,
         serverAt(true, 0, 0),
         {WARP_BY_NOTHING, FORCE_RESET, DPMS_INFO, FBPM_INFO},
         0},
        {"a state without DPMS and FBPM",
         true,
         0,
         serverAt(true, 3, 2),
         {WARP_BY_NOTHING, FORCE_RESET},
         0},
        {"the info reads fail",
         true,
         1,
         failing,
         {WARP_BY_NOTHING, FORCE_RESET, DPMS_INFO, FBPM_INFO},
         2},
        {"no state, monitor off",
         false,
         0,
         serverAt(true, 3, 2),
         {WARP_BY_NOTHING, FORCE_RESET, DPMS_CAPABLE, DPMS_INFO, DPMS_FORCE_0, FBPM_CAPABLE,
          FBPM_INFO, FBPM_ENABLE_0},
         0},
        {"no state, not capable",
         false,
         0,
         serverAt(true, 3, 2, false),
         {WARP_BY_NOTHING, FORCE_RESET, DPMS_CAPABLE, FBPM_CAPABLE},
         0},
    };
    // One display serves every case. xErrors is reset at the start of each case so its count
    // belongs to that case alone.
    open(true, true);
    for (const WakeFlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        xErrors = 0;
        setAnswers(c.server);
        ScreenSaverState state = savedState(c.statePresent, 1, 1);
        size_t from = fake_->requestCount();
        saverWake(dpy_, c.withState ? &state : nullptr);
        EXPECT_EQ(sentSince(from), c.expected);
        EXPECT_EQ(xErrors, c.xErrors);
    }
}

// Without the extensions, even a state that claims both leads to just the warp and the reset.
TEST_F(SaverFakeTest, WakeOnAServerWithoutTheExtensionsOnlyResets) {
    open(false, false);
    ScreenSaverState state = savedState(1, 1, 1);
    size_t from = fake_->requestCount();
    saverWake(dpy_, &state);
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{WARP_BY_NOTHING, FORCE_RESET}));
    from = fake_->requestCount();
    saverWake(dpy_, nullptr);
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{WARP_BY_NOTHING, FORCE_RESET}));
    EXPECT_EQ(xErrors, 0);
}

// Each of these reaches the server without a sync.
TEST_F(SaverFakeTest, ActivateResetAndWakeNowAreFlushed) {
    open(true, true);
    setAnswers(serverAt(true, 3, 2));
    targetSetParam(dpy_, PARAM_FLUSH_EACH_OPERATION, 0);

    size_t from = fake_->requestCount();
    saverActivate(dpy_);
    // Waiting for the fake server to receive the request shows the call flushed it itself, since
    // nothing else here syncs or flushes.
    ASSERT_TRUE(fake_->waitForRequest(X_ForceScreenSaver, -1, from));
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{FORCE_ACTIVATE}));

    from = fake_->requestCount();
    saverReset(dpy_);
    ASSERT_TRUE(fake_->waitForRequest(X_ForceScreenSaver, -1, from));
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{WARP_BY_NOTHING, FORCE_RESET}));

    from = fake_->requestCount();
    saverWakeNow(dpy_);
    // FBPM's Enable is the last request of saverWakeNow, so waiting for it waits for all of them.
    // The sequence is a full state read, as in saverGetState, followed by a wake.
    ASSERT_TRUE(fake_->waitForRequest(FBPM_MAJOR, 4, from));
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{GET_SCREEN_SAVER, DPMS_CAPABLE, DPMS_INFO,
                                                         DPMS_GET_TIMEOUTS, FBPM_CAPABLE, FBPM_INFO,
                                                         WARP_BY_NOTHING, FORCE_RESET, DPMS_INFO,
                                                         DPMS_FORCE_0, FBPM_INFO, FBPM_ENABLE_0}));
    EXPECT_EQ(xErrors, 0);
}

TEST_F(SaverFakeTest, CopyStateToTheSameDisplaySendsNothing) {
    open(true, true);
    size_t from = fake_->requestCount();
    // A display copied onto itself must not produce a single request, not even a read.
    saverCopyState(dpy_, dpy_);
    EXPECT_TRUE(sentSince(from).empty());
}

} // namespace
