// Fixtures of the tests on the fake X server.
#include "support/fakedisplay.h"

#include "support/xtestsupport.h"

#include <X11/Xproto.h>

#include <utility>

namespace testsupport {

// Neither SetUp nor TearDown empties it; settle does, and entries otherwise stay from one test to
// the next.
std::vector<std::string> missingReports;

namespace {

// Takes the place of Xext's default report on standard error; each call adds one entry.
int recordExtensionError(Display*, const char* name, const char* reason) {
    missingReports.push_back(std::string(name) + ": " + reason);
    return 0;
}

} // namespace

void FakeDisplayTest::SetUp() {
    // Installed before openFake opens any display, so errors during the opening are counted too.
    previousErrorHandler_ = XSetErrorHandler(countXError);
    xErrors = 0;
}

void FakeDisplayTest::TearDown() {
    // The display is closed while the fake server still runs, before fake_ is reset.
    if (dpy_)
        XCloseDisplay(dpy_);
    fake_.reset();
    XSetErrorHandler(previousErrorHandler_);
}

void FakeDisplayTest::openFake(const xharness::FakeXOptions& options) {
    fake_ = std::make_unique<xharness::FakeXServer>(options);
    // When either assertion fails dpy_ stays null, and TearDown then skips XCloseDisplay.
    ASSERT_TRUE(fake_->ok()) << fake_->error();
    dpy_ = XOpenDisplay(fake_->displayName().c_str());
    ASSERT_NE(dpy_, nullptr);
}

std::vector<xharness::FakeRequest> FakeDisplayTest::requestsSince(size_t from) {
    // The round trip makes every queued request reach the fake before its log is read.
    XSync(dpy_, False);
    std::vector<xharness::FakeRequest> kept;
    // keepSent may rewrite each request before it is kept; the kept ones are moved out of the
    // fetched list.
    for (xharness::FakeRequest& r : fake_->requests(from))
        if (keepSent(r))
            kept.push_back(std::move(r));
    return kept;
}

std::vector<std::string> FakeDisplayTest::sentSince(size_t from) {
    std::vector<std::string> found;
    for (const xharness::FakeRequest& r : requestsSince(from))
        found.push_back(hex(r.bytes));
    return found;
}

void FakeExtensionTest::SetUp() {
    // Set before the base SetUp and put back after the base TearDown, so it is in place while the
    // display is opened and closed.
    previousExtensionHandler_ = XSetExtensionErrorHandler(recordExtensionError);
    FakeDisplayTest::SetUp();
}

void FakeExtensionTest::TearDown() {
    FakeDisplayTest::TearDown();
    XSetExtensionErrorHandler(previousExtensionHandler_);
}

void FakeExtensionTest::settle() {
    XSync(dpy_, False);
    missingReports.clear();
}

bool answerImperviousWindow(xharness::FakeExchange& exchange, int16_t windowX) {
    const xharness::FakeRequest& r = exchange.request;
    // Any other request is left to the caller, which gets false.
    if (r.major == X_GetWindowAttributes) {
        exchange.send(xharness::fakeReply(r, 3));
        return true;
    }
    if (r.major == X_GetGeometry) {
        // Reply offsets of GetGeometry: root at 8, x at 12, width at 16 and height at 18; y stays
        // 0, so the window is 1x1 at windowX,0.
        exchange.send(xharness::fakeReply(r)
                          .u32(8, xharness::FakeXServer::kRootWindow)
                          .u16(12, static_cast<uint16_t>(windowX))
                          .u16(16, 1)
                          .u16(18, 1));
        return true;
    }
    return false;
}

} // namespace testsupport
