// Telepointers and input windows on Xvfb, watched from a second client: the shaped window's
// attributes, shape, position, stacking and cursor; colour fallback on a PseudoColor screen whose
// cells are all taken; the XInput 2 master kind; input windows and the COPYRIGHT selection; and
// on the fake server a server without SHAPE and records of unknown kinds.
// The harness and the standard headers come first: Xlibint.h's min and max are macros.
#include "xharness/fakex.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tillerlib/telepointer.h"

#include "tillerlib/cursor.h"
#include "tillerlib/target.h"

#include "support/fakedisplay.h"
#include "support/xtestsupport.h"

#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>

using testsupport::countXError;
using testsupport::loggedMessages;
using testsupport::LogRecorder;
using testsupport::xErrors;
using xharness::cursorAt;
using xharness::CursorPicture;
using xharness::FakeRequest;
using xharness::FakeXOptions;
using xharness::FakeXServer;
using xharness::Observer;
using xharness::XvfbOptions;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_telepointer"));

// The invisible cursor: one fully transparent pixel.
void expectInvisible(const std::optional<CursorPicture>& picture) {
    // ASSERT inside this void helper returns only from the helper, so a missing picture skips the
    // checks below while the calling test goes on and is marked failed.
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1);
    EXPECT_EQ(picture->height, 1);
    // The size is checked with ASSERT before pixels[0] is read, so an empty pixel list never gets
    // indexed.
    ASSERT_EQ(picture->pixels.size(), 1u);
    EXPECT_EQ(picture->pixels[0], 0u);
}

// The window's attributes as the observer reads them; none when the window is gone.
std::optional<XWindowAttributes> attributesOf(Display* observer, Window window) {
    // The counting handler replaces the previous one for this query, so a BadWindow about a
    // destroyed window is counted instead of reaching Xlib's default handler, which would end the
    // process.
    XErrorHandler previous = XSetErrorHandler(countXError);
    // Reset so that only an error from this one query counts.
    xErrors = 0;
    XWindowAttributes attributes = {};
    Status status = XGetWindowAttributes(observer, window, &attributes);
    // The sync makes the server's reply, or its error, arrive while the counting handler is still
    // installed, not later under the restored one.
    XSync(observer, False);
    XSetErrorHandler(previous);
    // A zero status or any counted error both mean the window is gone; after telepointerDestroy
    // the tests expect exactly this empty result.
    if (!status || xErrors)
        return std::nullopt;
    return attributes;
}

std::vector<Window> childrenOf(Display* observer, Window parent) {
    Window root = None, up = None;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> result;
    // XQueryTree lists children from bottom to top of the stacking order, so back() of the result
    // is the topmost window, which the stacking checks rely on.
    if (XQueryTree(observer, parent, &root, &up, &children, &count)) {
        result.assign(children, children + count);
        // The child array can be null when the parent has no children.
        if (children)
            XFree(children);
    }
    return result;
}

// The pixels of a shape as the union of its rectangles, and the number of rectangles.
std::pair<std::set<std::pair<int, int>>, int> shapeOf(Display* observer, Window window) {
    int count = 0, ordering = 0;
    XRectangle* rectangles =
        XShapeGetRectangles(observer, window, ShapeBounding, &count, &ordering);
    std::set<std::pair<int, int>> pixels;
    // Each rectangle is expanded into single pixels, so two shapes compare equal however the
    // server splits them into rectangles; the mask row "##......" contributes (0,0) and (1,0).
    for (int i = 0; i < count; i++)
        for (int y = rectangles[i].y; y < rectangles[i].y + rectangles[i].height; y++)
            for (int x = rectangles[i].x; x < rectangles[i].x + rectangles[i].width; x++)
                pixels.insert({x, y});
    if (rectangles)
        XFree(rectangles);
    // The rectangle count is returned as well, so a test can tell a real outline from one plain
    // box.
    return {pixels, count};
}

// A depth-1 pixmap from rows of '#' (set) and '.', and the set pixels.
Pixmap maskFrom(Display* display, Window root, const std::vector<std::string>& rows,
                std::set<std::pair<int, int>>* pixels) {
    // Every row must have the first row's length, and at least one row must be given.
    unsigned width = static_cast<unsigned>(rows[0].size());
    unsigned height = static_cast<unsigned>(rows.size());
    // Each row is padded to whole bytes, as XCreateBitmapFromData reads them: width 8 and 6 rows
    // give 1 byte per row and 6 bytes in all, while width 9 would need 2 bytes per row.
    std::vector<unsigned char> bits((width + 7) / 8 * height, 0);
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++)
            if (rows[y][x] == '#') {
                bitmapSetPixel(x, y, bits.data(), width);
                // The same pixels are collected so the server's bounding shape can later be
                // compared with the mask.
                pixels->insert({static_cast<int>(x), static_cast<int>(y)});
            }
    // The bitmap belongs to the caller's connection, and the caller frees it with XFreePixmap.
    return XCreateBitmapFromData(display, root, reinterpret_cast<const char*>(bits.data()), width,
                                 height);
}

// One Xvfb server, a library connection and an observer on it.
class OnXvfb : public testsupport::XvfbClientsTest {
  protected:
    void start(const XvfbOptions& options = {}) {
        // If the server cannot start, the fatal failure makes start return, and gtest then skips
        // the test body because SetUp failed.
        ASSERT_NO_FATAL_FAILURE(startServer(options));
        root_ = DefaultRootWindow(d_);
    }
    void SetUp() override { start(); }

    Telepointer createWindowKind() {
        Telepointer telepointer = {};
        // A 0 in this place asks for the window kind, since MasterTelepointer's 1 gives
        // TELEPOINTER_XI2_MASTER; the last 1 demands SHAPE, as the fake-server cases show.
        EXPECT_EQ(telepointerCreate(d_, 0, "test_telepointer", root_, DefaultDepth(d_, 0),
                                    CopyFromParent, DefaultColormap(d_, 0), 0, 1, &telepointer),
                  1);
        // The sync puts the window on the server before the observer, a separate connection,
        // queries it.
        XSync(d_, False);
        return telepointer;
    }

    Window root_ = None;
};

using WindowTelepointer = OnXvfb;

TEST_F(WindowTelepointer, IsShapedMovedByItsHotSpotRaisedHiddenAndDestroyed) {
    Telepointer tp = createWindowKind();
    ASSERT_EQ(tp.kind, TELEPOINTER_WINDOW);
    EXPECT_TRUE(telepointerExists(&tp));
    EXPECT_FALSE(telepointerIsShown(&tp));
    ASSERT_NE(tp.window.get(), 0u);
    EXPECT_EQ(telepointerWindow(&tp), tp.window.get());

    // Before any shape is set the window is 1 pixel wide.
    auto created = attributesOf(o_, tp.window.get());
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->override_redirect);
    EXPECT_TRUE(created->save_under);
    EXPECT_EQ(created->backing_store, Always);
    EXPECT_EQ(created->c_class, InputOutput);
    EXPECT_EQ(created->map_state, IsUnmapped);
    EXPECT_EQ(created->width, 1);
    EXPECT_EQ(created->colormap, DefaultColormap(o_, 0));

    // An arrow-like mask; the hot spot 3,1 lies inside it.
    std::set<std::pair<int, int>> maskPixels;
    Pixmap mask = maskFrom(d_, root_,
                           {"##......", "####....", "######..", "########", "###.##..", "##...##."},
                           &maskPixels);
    // The picture matches the mask's 8x6 size and uses the screen's default depth.
    Pixmap picture = XCreatePixmap(d_, root_, 8, 6, DefaultDepth(d_, 0));
    // The SHAPE client asks for its extension once; that round trip is not the one under test.
    int shapeEvent = 0, shapeError = 0;
    ASSERT_TRUE(XShapeQueryExtension(d_, &shapeEvent, &shapeError));
    XSync(d_, False);

    // Hidden: nothing is redrawn or flushed, so the observer still sees the old size.
    telepointerSetShape(d_, &tp, 8, 6, picture, mask, 3, 1);
    // Requests left in d_'s output buffer show that they were queued but not flushed.
    EXPECT_NE(d_->bufptr, d_->buffer);
    EXPECT_EQ(attributesOf(o_, tp.window.get()).value().width, 1);
    // Once this sync sends the queued requests, the bounding shape must equal the mask pixel for
    // pixel.
    XSync(d_, False);
    auto [shapePixels, rectangles] = shapeOf(o_, tp.window.get());
    // The mask's rows differ in width, so its outline needs several rectangles.
    EXPECT_GT(rectangles, 1);
    EXPECT_EQ(shapePixels, maskPixels);

    // The window is placed so that the hot spot falls on the given point: 100-3=97 and 50-1=49.
    EXPECT_EQ(telepointerMove(d_, &tp, 100, 50), nullptr);
    XSync(d_, False);
    auto moved = attributesOf(o_, tp.window.get());
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->x, 97);
    EXPECT_EQ(moved->y, 49);
    // The size now comes from the shape set above, 8 by 6, not from the 1x1 window that was
    // created.
    EXPECT_EQ(moved->width, 8);
    EXPECT_EQ(moved->height, 6);
    EXPECT_EQ(moved->map_state, IsViewable);
    EXPECT_EQ(childrenOf(o_, root_).back(), tp.window.get());
    EXPECT_TRUE(telepointerIsShown(&tp));

    // Another window goes on top; the next move raises the telepointer again.
    XSetWindowAttributes over = {};
    over.override_redirect = True;
    // The covering window is made on the observer's own connection, so raising the telepointer has
    // to work against another client's window.
    Window other = XCreateWindow(o_, DefaultRootWindow(o_), 0, 0, 300, 300, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect, &over);
    XMapRaised(o_, other);
    XSync(o_, False);
    ASSERT_EQ(childrenOf(o_, root_).back(), other);
    // The hot spot is subtracted again here: 200-3=197 and 100-1=99, and the move also puts the
    // window back on top.
    EXPECT_EQ(telepointerMove(d_, &tp, 200, 100), nullptr);
    XSync(d_, False);
    EXPECT_EQ(attributesOf(o_, tp.window.get()).value().x, 197);
    EXPECT_EQ(attributesOf(o_, tp.window.get()).value().y, 99);
    EXPECT_EQ(childrenOf(o_, root_).back(), tp.window.get());

    // The hot spot's pixel belongs to the telepointer, whose cursor shows nothing.
    auto shown = cursorAt(o_, 200, 100);
    if (shown)
        expectInvisible(shown);
    else
        GTEST_LOG_(INFO) << "no XFIXES: the telepointer's cursor image is not checked";

    // Shown: a new shape is redrawn and flushed at once.
    telepointerSetShape(d_, &tp, 8, 6, picture, mask, 3, 1);
    // An empty output buffer right after the call shows that a shown telepointer's shape is
    // flushed at once.
    EXPECT_EQ(d_->bufptr, d_->buffer);

    EXPECT_EQ(telepointerHide(d_, &tp), nullptr);
    XSync(d_, False);
    EXPECT_EQ(attributesOf(o_, tp.window.get()).value().map_state, IsUnmapped);
    EXPECT_FALSE(telepointerIsShown(&tp));
    // An unchanged request serial after a second hide shows that hiding a hidden telepointer sends
    // nothing.
    unsigned long before = NextRequest(d_);
    EXPECT_EQ(telepointerHide(d_, &tp), nullptr);
    EXPECT_EQ(NextRequest(d_), before);

    // The id is saved first because telepointerDestroy clears tp.window.
    Window window = tp.window.get();
    EXPECT_EQ(telepointerDestroy(d_, &tp), nullptr);
    XSync(d_, False);
    // The observer's query fails with BadWindow, which attributesOf counts and turns into nullopt.
    EXPECT_FALSE(attributesOf(o_, window));
    std::vector<Window> left = childrenOf(o_, root_);
    EXPECT_EQ(std::find(left.begin(), left.end(), window), left.end());
    EXPECT_EQ(tp.kind, TELEPOINTER_NONE);
    EXPECT_FALSE(telepointerExists(&tp));
    XFreePixmap(d_, mask);
    XFreePixmap(d_, picture);
}

TEST_F(WindowTelepointer, ColoursAreAllocatedOnTrueColor) {
    Telepointer tp = createWindowKind();
    XColor red = {}, green = {};
    red.red = 65535;
    green.green = 65535;
    // On this screen both colours can be allocated, and both pixels are recorded in the
    // telepointer.
    EXPECT_EQ(telepointerSetColours(d_, &tp, &red, &green), 1);
    EXPECT_EQ(tp.coloursAllocated, 1);
    EXPECT_EQ(tp.firstPixel, red.pixel);
    EXPECT_EQ(tp.secondPixel, green.pixel);
    // With the default 24-bit TrueColor visual, full red maps to the red mask's bits and full
    // green to the green mask's bits.
    EXPECT_EQ(red.pixel, 0xff0000u);
    EXPECT_EQ(green.pixel, 0x00ff00u);
    EXPECT_EQ(telepointerDestroy(d_, &tp), nullptr);
}

// A PseudoColor screen whose free colour cells a helper client takes.
class ColourCells : public OnXvfb {
  protected:
    void SetUp() override {
        // An 8-bit screen, which Xvfb may give a PseudoColor default visual with a writable
        // colormap.
        start(XvfbOptions().withScreen(640, 480, 8));
        if (DefaultVisual(d_, 0)->c_class != PseudoColor)
            GTEST_SKIP() << "the 8-bit Xvfb screen is not PseudoColor";
        helper_ = std::make_unique<Observer>(server_->displayName());
        ASSERT_TRUE(helper_->ok());
        h_ = helper_->display();
        unsigned long pixel = 0;
        // The helper takes read/write cells one at a time until the server refuses, so no free
        // cell is left after the loop.
        while (XAllocColorCells(h_, DefaultColormap(h_, 0), False, nullptr, 0, &pixel, 1))
            taken_.push_back(pixel);
        // More than two cells are needed because the test gives back up to two of them.
        ASSERT_GT(taken_.size(), 2u);
    }
    void TearDown() override {
        // The helper's connection is closed before the base TearDown shuts down the server.
        helper_.reset();
        OnXvfb::TearDown();
    }

    // Gives back n of the helper's cells.
    void release(size_t n) {
        for (size_t i = 0; i < n; i++) {
            // n must not exceed taken_.size(); each freed cell is taken from the end of the list.
            XFreeColors(h_, DefaultColormap(h_, 0), &taken_.back(), 1, 0);
            taken_.pop_back();
        }
        XSync(h_, False);
    }

    // The number of free cells, counted by taking them and giving them back.
    size_t freeCells() {
        // d_ is synced first, so the library's pending allocations and frees reach the server
        // before the count is taken.
        XSync(d_, False);
        std::vector<unsigned long> probe;
        unsigned long pixel = 0;
        // Every free cell is taken and then all of them are given back in one XFreeColors call, so
        // the count leaves the colormap as it found it.
        while (XAllocColorCells(h_, DefaultColormap(h_, 0), False, nullptr, 0, &pixel, 1))
            probe.push_back(pixel);
        if (!probe.empty())
            XFreeColors(h_, DefaultColormap(h_, 0), probe.data(), static_cast<int>(probe.size()),
                        0);
        XSync(h_, False);
        return probe.size();
    }

    // Builds an XColor with only its red, green and blue set, leaving pixel and flags zero.
    static XColor colour(unsigned short r, unsigned short g, unsigned short b) {
        XColor c = {};
        c.red = r;
        c.green = g;
        c.blue = b;
        return c;
    }

    std::unique_ptr<Observer> helper_;
    Display* h_ = nullptr;
    std::vector<unsigned long> taken_;
};

TEST_F(ColourCells, FallBackToBlackAndWhiteAndGiveEveryCellBack) {
    Telepointer tp = createWindowKind();
    const unsigned long black = BlackPixel(d_, 0), white = WhitePixel(d_, 0);
    struct Case {
        size_t freeBefore; // cells the helper gives back before the allocation
        int result;
    };
    // Xvfb's default colormap holds a read-only colour cube that pure colours would share, so
    // these lie off the cube and need cells of their own.
    // No cell, then one (the first colour gets it and must give it back), then two.
    for (Case c : {Case{0, 0}, Case{1, 0}}) {
        SCOPED_TRACE(c.freeBefore);
        // The cells are released only up to the wanted count: in the first case 0-0 gives none,
        // and in the second 1-0 gives one; freeBefore must not be below the current count, because
        // the difference is unsigned.
        release(c.freeBefore - freeCells());
        ASSERT_EQ(freeCells(), c.freeBefore);
        XColor first = colour(0x3300, 0x9900, 0x1100), second = colour(0x1100, 0x3300, 0x9900);
        // With too few cells the call returns 0 and falls back to black and white, and the
        // unchanged free count shows that any cell taken for the first colour was given back.
        EXPECT_EQ(telepointerSetColours(d_, &tp, &first, &second), c.result);
        EXPECT_EQ(tp.firstPixel, black);
        EXPECT_EQ(tp.secondPixel, white);
        EXPECT_EQ(tp.coloursAllocated, 0);
        EXPECT_EQ(freeCells(), c.freeBefore);
    }

    // One more cell is released, so two cells are now free, enough for one pair.
    release(1);
    ASSERT_EQ(freeCells(), 2u);
    XColor first = colour(0x3300, 0x9900, 0x1100), second = colour(0x1100, 0x3300, 0x9900);
    ASSERT_EQ(telepointerSetColours(d_, &tp, &first, &second), 1);
    EXPECT_EQ(tp.coloursAllocated, 1);
    EXPECT_EQ(tp.firstPixel, first.pixel);
    EXPECT_EQ(tp.secondPixel, second.pixel);
    // Each colour gets its own read/write cell, so the two pixels differ.
    EXPECT_NE(first.pixel, second.pixel);
    EXPECT_EQ(freeCells(), 0u);
    XColor stored = {};
    stored.pixel = tp.firstPixel;
    // The cell is read through the observer to show that it really holds the requested colour;
    // only the high byte is compared, so low bits the server may round do not matter.
    XQueryColor(o_, DefaultColormap(o_, 0), &stored);
    EXPECT_EQ(stored.red >> 8, 0x33);
    EXPECT_EQ(stored.green >> 8, 0x99);

    // The second pair fits only because the first pair is freed before it is allocated.
    XColor third = colour(0x9900, 0x1100, 0x3300), fourth = colour(0x6600, 0x7700, 0x8800);
    EXPECT_EQ(telepointerSetColours(d_, &tp, &third, &fourth), 1);
    EXPECT_EQ(tp.firstPixel, third.pixel);
    // Zero free cells again shows that the old pair's two cells were returned and then reused by
    // the new pair.
    EXPECT_EQ(freeCells(), 0u);

    // Setting plain pixels drops the allocated colours, which returns both cells to the colormap.
    telepointerSetPixels(d_, &tp, white, black);
    EXPECT_EQ(tp.coloursAllocated, 0);
    EXPECT_EQ(tp.firstPixel, white);
    EXPECT_EQ(tp.secondPixel, black);
    EXPECT_EQ(freeCells(), 2u);

    ASSERT_EQ(telepointerSetColours(d_, &tp, &first, &second), 1);
    EXPECT_EQ(freeCells(), 0u);
    // Destroying the telepointer also frees its allocated cells, so both cells are free once more.
    EXPECT_EQ(telepointerDestroy(d_, &tp), nullptr);
    EXPECT_EQ(freeCells(), 2u);
}

using MasterTelepointer = OnXvfb;

// The master pointers named name, with their ids.
std::vector<int> mastersNamed(Display* observer, const std::string& name) {
    int count = 0;
    // XIAllMasterDevices lists both master pointers and master keyboards, so the loop keeps only
    // pointers, whose names XInput 2 forms by adding " pointer" to the master's name.
    XIDeviceInfo* devices = XIQueryDevice(observer, XIAllMasterDevices, &count);
    std::vector<int> ids;
    for (int i = 0; i < count; i++)
        if (devices[i].use == XIMasterPointer && devices[i].name &&
            name + " pointer" == devices[i].name)
            ids.push_back(devices[i].deviceid);
    if (devices)
        XIFreeDeviceInfo(devices);
    return ids;
}

std::pair<int, int> masterPosition(Display* observer, int id) {
    Window root = None, child = None;
    double rootX = 0, rootY = 0, winX = 0, winY = 0;
    XIButtonState buttons = {};
    XIModifierState modifiers = {};
    XIGroupState group = {};
    XIQueryPointer(observer, id, DefaultRootWindow(observer), &root, &child, &rootX, &rootY, &winX,
                   &winY, &buttons, &modifiers, &group);
    // XIQueryPointer allocates the button mask with malloc, and the caller must free it.
    free(buttons.mask);
    // The XI2 coordinates are doubles and are cut to whole pixels.
    return {static_cast<int>(rootX), static_cast<int>(rootY)};
}

TEST_F(MasterTelepointer, IsAnExtraMasterParkedMovedHiddenAndRemoved) {
    ASSERT_GE(targetXInputVersion(d_), 128u) << "Xvfb without XInput 2";
    // The core pointer's position is recorded so the test can later show that moving the
    // telepointer's master leaves it alone.
    auto core = observer_->pointer();
    ASSERT_TRUE(core);
    // The screen's last column and row, which is where a parked master ends up.
    const int right = DisplayWidth(o_, 0) - 1, bottom = DisplayHeight(o_, 0) - 1;

    Telepointer tp = {};
    // The 1 in the master position asks for an XInput 2 master in place of a window.
    ASSERT_EQ(telepointerCreate(d_, 0, "tp-master", root_, DefaultDepth(d_, 0), CopyFromParent,
                                DefaultColormap(d_, 0), 1, 1, &tp),
              1);
    XSync(d_, False);
    ASSERT_EQ(tp.kind, TELEPOINTER_XI2_MASTER);
    EXPECT_EQ(tp.visible, 0);
    // The master kind has no window of its own.
    EXPECT_EQ(telepointerWindow(&tp), None);
    std::vector<int> masters = mastersNamed(o_, "tp-master");
    ASSERT_EQ(masters.size(), 1u);
    EXPECT_EQ(masters[0], tp.masterId);
    // Parked at 16384,16384, which the server keeps at the screen's far corner.
    EXPECT_EQ(masterPosition(o_, tp.masterId), std::make_pair(right, bottom));

    // A second telepointer of the same name finds the same master instead of adding one.
    Telepointer again = {};
    ASSERT_EQ(telepointerCreate(d_, 0, "tp-master", root_, DefaultDepth(d_, 0), CopyFromParent,
                                DefaultColormap(d_, 0), 1, 1, &again),
              1);
    XSync(d_, False);
    EXPECT_EQ(again.masterId, tp.masterId);
    EXPECT_EQ(mastersNamed(o_, "tp-master").size(), 1u);
    // Destroying with no display clears again but sends nothing, so the shared master stays in
    // place for tp.
    EXPECT_EQ(telepointerDestroy(nullptr, &again), nullptr);
    EXPECT_EQ(again.kind, TELEPOINTER_NONE);

    EXPECT_EQ(telepointerMove(d_, &tp, 100, 50), nullptr);
    XSync(d_, False);
    EXPECT_EQ(masterPosition(o_, tp.masterId), std::make_pair(100, 50));
    EXPECT_TRUE(telepointerIsShown(&tp));
    // The core pointer has not moved, so moving the telepointer's master does not drag the user's
    // pointer along.
    auto coreAfter = observer_->pointer();
    ASSERT_TRUE(coreAfter);
    EXPECT_EQ(coreAfter->x, core->x);
    EXPECT_EQ(coreAfter->y, core->y);

    // Colours and shapes are the window kind's business.
    XColor first = {}, second = {};
    // An unchanged serial after both calls shows that neither of them sent a request for the
    // master kind.
    unsigned long before = NextRequest(d_);
    EXPECT_EQ(telepointerSetColours(d_, &tp, &first, &second), 1);
    telepointerSetShape(d_, &tp, 8, 8, None, None, 1, 1);
    EXPECT_EQ(NextRequest(d_), before);

    // Hiding parks the master at the far corner again.
    EXPECT_EQ(telepointerHide(d_, &tp), nullptr);
    XSync(d_, False);
    EXPECT_EQ(masterPosition(o_, tp.masterId), std::make_pair(right, bottom));
    EXPECT_FALSE(telepointerIsShown(&tp));
    before = NextRequest(d_);
    EXPECT_EQ(telepointerHide(d_, &tp), nullptr);
    EXPECT_EQ(NextRequest(d_), before);

    EXPECT_EQ(telepointerDestroy(d_, &tp), nullptr);
    XSync(d_, False);
    // Destroying the last telepointer that uses the master removes it from the server.
    EXPECT_TRUE(mastersNamed(o_, "tp-master").empty());
    EXPECT_EQ(tp.kind, TELEPOINTER_NONE);
}

TEST_F(MasterTelepointer, FallsBackToTheWindowKindWhenNoMasterCanBeAdded) {
    // No master can carry a name this long, so adding one is refused before anything is sent.
    const std::string name(70000, 'n');
    Telepointer tp = {};
    ASSERT_EQ(telepointerCreate(d_, 0, name.c_str(), root_, DefaultDepth(d_, 0), CopyFromParent,
                                DefaultColormap(d_, 0), 1, 1, &tp),
              1);
    XSync(d_, False);
    EXPECT_EQ(tp.kind, TELEPOINTER_WINDOW);
    // After falling back, the window kind's window exists and no master was added.
    EXPECT_TRUE(attributesOf(o_, tp.window.get()));
    EXPECT_TRUE(mastersNamed(o_, name).empty());
    EXPECT_EQ(telepointerDestroy(d_, &tp), nullptr);
}

using InputWindow = OnXvfb;

TEST_F(InputWindow, CoversTheScreenAndOwnsCopyrightWhileShown) {
    const unsigned width = static_cast<unsigned>(DisplayWidth(d_, 0));
    const unsigned height = static_cast<unsigned>(DisplayHeight(d_, 0));
    // The root's cursor at 10,10 is read before any input window exists, for comparison later.
    auto rootCursor = cursorAt(o_, 10, 10);
    // Two passes, with an empty mask and with button and motion events, so the window must select
    // exactly the mask it was given.
    for (long eventMask : {0L, long(ButtonPressMask | PointerMotionMask)}) {
        SCOPED_TRACE(eventMask);
        Window w = inputWindowCreate(d_, root_, 0, 0, width, height, eventMask);
        XSync(d_, False);
        auto created = attributesOf(o_, w);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->c_class, InputOnly);
        EXPECT_TRUE(created->override_redirect);
        EXPECT_EQ(created->x, 0);
        EXPECT_EQ(created->y, 0);
        EXPECT_EQ(created->width, static_cast<int>(width));
        EXPECT_EQ(created->height, static_cast<int>(height));
        EXPECT_EQ(created->map_state, IsUnmapped);
        // all_event_masks joins the masks selected by every client; only the library selects on w,
        // so it equals the given mask.
        EXPECT_EQ(created->all_event_masks, eventMask);
        EXPECT_EQ(observer_->selectionOwner("COPYRIGHT"), 0u);
        EXPECT_EQ(inputWindowSelectionOwned(d_), 0);

        inputWindowShow(d_, w);
        XSync(d_, False);
        EXPECT_EQ(observer_->selectionOwner("COPYRIGHT"), w);
        EXPECT_EQ(attributesOf(o_, w).value().map_state, IsViewable);
        EXPECT_EQ(childrenOf(o_, root_).back(), w);
        EXPECT_EQ(inputWindowSelectionOwned(d_), 1);

        // w covers the whole screen, so the pointer at 10,10 lies over it and shows the window's
        // cursor.
        cursorSetInvisible(d_, 0, w, DEVICE_MOUSE);
        XSync(d_, False);
        if (rootCursor) {
            // The root's own cursor is more than a pixel, so the check below means something.
            EXPECT_GT(rootCursor->width * rootCursor->height, 1);
            expectInvisible(cursorAt(o_, 10, 10));
        } else {
            GTEST_LOG_(INFO) << "no XFIXES: the input window's cursor image is not checked";
        }

        inputWindowHide(d_, w);
        XSync(d_, False);
        EXPECT_EQ(observer_->selectionOwner("COPYRIGHT"), 0u);
        EXPECT_EQ(attributesOf(o_, w).value().map_state, IsUnmapped);
        EXPECT_EQ(inputWindowSelectionOwned(d_), 0);
        // The test destroys each window itself, so every pass starts from a fresh window and no
        // selection.
        XDestroyWindow(d_, w);
        XSync(d_, False);
    }
}

TEST_F(InputWindow, HideGivesUpCopyrightWhoeverOwnsIt) {
    Window first = inputWindowCreate(d_, root_, 0, 0, 100, 100, 0);
    Window second = inputWindowCreate(d_, root_, 100, 0, 100, 100, 0);
    inputWindowShow(d_, first);
    inputWindowShow(d_, second);
    XSync(d_, False);
    EXPECT_EQ(observer_->selectionOwner("COPYRIGHT"), second);

    Window foreign = XCreateSimpleWindow(o_, DefaultRootWindow(o_), 0, 0, 1, 1, 0, 0, 0);
    // A window of another client takes the selection away from both input windows.
    XSetSelectionOwner(o_, XA_COPYRIGHT, foreign, CurrentTime);
    XSync(o_, False);
    ASSERT_EQ(observer_->selectionOwner("COPYRIGHT"), foreign);
    // first owns nothing now, yet hiding it still clears the selection from the foreign owner,
    // while second stays mapped.
    inputWindowHide(d_, first);
    XSync(d_, False);
    EXPECT_EQ(observer_->selectionOwner("COPYRIGHT"), 0u);
    EXPECT_EQ(attributesOf(o_, second).value().map_state, IsViewable);
}

// A fake server with or without SHAPE, and a plain client of it.
class OnFakeServer : public testsupport::FakeDisplayTest {
  protected:
    void open(bool withShape) {
        FakeXOptions options;
        // Only with this option does the fake server report SHAPE.
        if (withShape)
            options.withExtension("SHAPE", 129, 64, 0);
        ASSERT_NO_FATAL_FAILURE(openFake(options));
        // targetEnsure and the sync run before the tests read requestCount, so whatever requests
        // they send are not counted.
        targetEnsure(dpy_);
        XSync(dpy_, False);
    }

    // CreateWindow requests from index from on, after a sync.
    std::vector<FakeRequest> createWindows(size_t from) {
        XSync(dpy_, False);
        std::vector<FakeRequest> found;
        // Only requests from index from onward are searched, so requests sent during setup are
        // ignored.
        for (const FakeRequest& r : fake_->requests(from))
            if (r.major == X_CreateWindow)
                found.push_back(r);
        return found;
    }
};

using WithoutShape = OnFakeServer;

TEST_F(WithoutShape, TelepointerIsRefusedOnlyWhenTheShapeIsNeeded) {
    struct Case {
        bool shape;
        int needShape;
        int made;
    };
    // SHAPE missing and required means refused; missing and not required means made anyway;
    // present and required means made.
    for (Case c : {Case{false, 1, 0}, Case{false, 0, 1}, Case{true, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " needShape " << c.needShape);
        // The display on the last server closes before open replaces that server.
        if (dpy_)
            XCloseDisplay(dpy_);
        dpy_ = nullptr;
        // The counter is reset so the check at the end of each case sees only that case's errors.
        xErrors = 0;
        ASSERT_NO_FATAL_FAILURE(open(c.shape));
        // Requests before this index belong to opening the display.
        size_t from = fake_->requestCount();
        Telepointer tp = {};
        EXPECT_EQ(telepointerCreate(dpy_, 0, "test_telepointer", FakeXServer::kRootWindow, 24,
                                    CopyFromParent, FakeXServer::kDefaultColormap, 0, c.needShape,
                                    &tp),
                  c.made);
        std::vector<FakeRequest> windows = createWindows(from);
        if (!c.made) {
            EXPECT_TRUE(windows.empty());
            EXPECT_EQ(tp.kind, TELEPOINTER_NONE);
            EXPECT_EQ(tp.window.get(), 0u);
            continue;
        }
        ASSERT_EQ(windows.size(), 1u);
        const FakeRequest& w = windows[0];
        // Offsets follow the core CreateWindow request: wid at 4, parent at 8, x and y at 12 and
        // 14, width and height at 16 and 18, border width at 20, class at 22, visual at 24, value
        // mask at 28 and values from 32.
        EXPECT_EQ(w.u32(4), tp.window.get());
        EXPECT_EQ(w.u8(1), 24);                        // depth
        EXPECT_EQ(w.u32(8), FakeXServer::kRootWindow); // parent
        EXPECT_EQ(w.u16(16), 1);                       // 1x1
        EXPECT_EQ(w.u16(18), 1);
        EXPECT_EQ(w.u16(20), 0); // border
        EXPECT_EQ(w.u16(22), InputOutput);
        // A visual of 0 is CopyFromParent in the protocol.
        EXPECT_EQ(w.u32(24), 0u); // visual copied from the parent
        // The six attributes are the same ones the Xvfb test reads back through the observer.
        EXPECT_EQ(w.u32(28), unsigned(CWBackPixel | CWBorderPixel | CWBackingStore |
                                      CWOverrideRedirect | CWSaveUnder | CWColormap));
        // The values in bit order: background 0, border 0, Always, True, True, the colormap.
        EXPECT_EQ(w.u32(32), 0u);
        EXPECT_EQ(w.u32(36), 0u);
        EXPECT_EQ(w.u32(40), unsigned(Always));
        EXPECT_EQ(w.u32(44), 1u);
        EXPECT_EQ(w.u32(48), 1u);
        EXPECT_EQ(w.u32(52), FakeXServer::kDefaultColormap);
        EXPECT_EQ(xErrors, 0);
    }
}

using UnknownKind = OnFakeServer;

TEST_F(UnknownKind, IsReportedAndOnlyClearedByDestroy) {
    open(true);
    LogRecorder recorder;
    Telepointer tp = {};
    // The test relies on 7 matching no kind the library knows.
    tp.kind = 7;
    // The id was never created on the fake server, so any request about it would stand out.
    tp.window = WindowOwner(dpy_, 0x1234);
    XColor first = {}, second = {};
    // The serial is taken before the calls; if it is still the same afterwards, nothing was
    // queued.
    unsigned long before = NextRequest(dpy_);
    EXPECT_EQ(telepointerSetColours(dpy_, &tp, &first, &second), 1);
    telepointerSetShape(dpy_, &tp, 4, 4, None, None, 0, 0);
    EXPECT_EQ(telepointerMove(dpy_, &tp, 1, 1), nullptr);
    EXPECT_EQ(telepointerHide(dpy_, &tp), nullptr);
    EXPECT_FALSE(telepointerExists(&tp));
    EXPECT_EQ(telepointerWindow(&tp), None);
    EXPECT_EQ(NextRequest(dpy_), before);
    // Four of the six calls above log the same message, and none of them sends a request.
    EXPECT_EQ(loggedMessages(), std::vector<std::string>(4, "UNE"));
    EXPECT_EQ(telepointerDestroy(dpy_, &tp), nullptr);
    EXPECT_EQ(tp.kind, TELEPOINTER_NONE);
    // Destroy logs a fifth message and still clears the kind.
    EXPECT_EQ(loggedMessages().size(), 5u);
    EXPECT_EQ(NextRequest(dpy_), before) << "a window of an unknown kind is not destroyed";

    // Without a display (one that is gone) the kind goes and the window is forgotten unsent.
    {
        Telepointer window = {};
        window.kind = TELEPOINTER_WINDOW;
        window.window = WindowOwner(dpy_, 0x1234);
        // With no display, destroy clears the kind and empties the window owner without sending
        // anything.
        EXPECT_EQ(telepointerDestroy(nullptr, &window), nullptr);
        EXPECT_EQ(window.kind, TELEPOINTER_NONE);
        EXPECT_FALSE(window.window);
    }
    // After both destroys the serial is still the one taken before the calls, so neither of them
    // sent a request.
    EXPECT_EQ(NextRequest(dpy_), before);
}

} // namespace
