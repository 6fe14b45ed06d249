// Fixtures of the tests on the fake X server: the server, one display opened on it, X errors
// counted meanwhile and, for the extension clients, the extension errors recorded; and the
// answers to the impervious test's window reads.
// Brings in <X11/Xlib.h>: include it after the harness headers, whose None Xlib's macro breaks.
#pragma once

#include "xharness/fakex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xext.h>

namespace testsupport {

// The fake server and a display on it. SetUp counts X errors in xErrors (from zero); TearDown
// closes the display, stops the server and puts the previous error handler back.
class FakeDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts fake_ with options and opens dpy_ on it; a fatal failure when either fails (call it
    // inside ASSERT_NO_FATAL_FAILURE).
    void openFake(const xharness::FakeXOptions& options);

    // After an XSync on dpy_, so that all it sent has arrived: the requests since `from` (a
    // requestCount() taken before) that keepSent accepts, as keepSent left them; sentSince gives
    // their bytes as hex.
    std::vector<xharness::FakeRequest> requestsSince(size_t from);
    std::vector<std::string> sentSince(size_t from);
    // Whether a request counts for requestsSince; it may first zero the bytes that the X
    // libraries leave as their buffer held them. Every request, unchanged, by default.
    virtual bool keepSent(xharness::FakeRequest&) { return true; }

    std::unique_ptr<xharness::FakeXServer> fake_;
    Display* dpy_ = nullptr;

  private:
    XErrorHandler previousErrorHandler_ = nullptr;
};

// What the X library reported through the extension error handler of FakeExtensionTest, as
// "NAME: reason" ("XInputExtension: missing").
extern std::vector<std::string> missingReports;

// FakeDisplayTest whose extension errors go to missingReports instead of standard error.
class FakeExtensionTest : public FakeDisplayTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // XSync on dpy_, then forgets the reports so far: what the display's own set-up queries
    // reported is not what a test looks at.
    void settle();

  private:
    XextErrorHandler previousExtensionHandler_ = nullptr;
};

// Answers the reads with which the grabbing connection of the impervious test looks at its window
// (GetWindowAttributes, and GetGeometry with the window at windowX,0): true when the request was
// one of them.
bool answerImperviousWindow(xharness::FakeExchange& exchange, int16_t windowX);

} // namespace testsupport
