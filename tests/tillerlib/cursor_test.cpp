// Cursors on Xvfb, read back from a second client through XFixes' cursor image: the font glyphs
// against the observer's own font cursors, the bitmap cursors pixel by pixel, None for sizes too
// small, the active grab's cursor and event mask; window picking with clicks from another client;
// inverted drawing that erases itself; bitmap bits and cursor image records.
// The harness and the standard headers come first: Xlib's macros break them.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tillerlib/cursor.h"

#include "tillerlib/target.h"

#include "support/xtestsupport.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using testsupport::loggedMessages;
using testsupport::LogRecorder;
using testsupport::stdoutOf;
using testsupport::Watchdog;
using xharness::CursorPicture;
using xharness::shownCursor;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_cursor"));

// ARGB pixels of cursor images.
constexpr uint32_t CLEAR = 0;
constexpr uint32_t BLACK = 0xff000000;
constexpr uint32_t WHITE = 0xffffffff;
constexpr uint32_t RED = 0xffff0000;

// An Xvfb server, a library connection with a mapped 200x200 window at 0,0, and an observer that
// keeps the pointer inside that window.
class CursorTest : public testsupport::XvfbClientsTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServer());
        XSetWindowAttributes attributes = {};
        attributes.override_redirect = True;
        attributes.background_pixel = WhitePixel(d_, 0);
        window_ =
            XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 200, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(d_, window_);
        XSync(d_, False);
        // The cursor at 500,500 lies outside the 200x200 window, so it is the root's cursor, which
        // later tests expect when a window's cursor is unset; with no XFIXES image the whole
        // fixture is skipped.
        rootCursor_ = pictureAt(500, 500);
        if (!rootCursor_)
            GTEST_SKIP() << "the server has no XFIXES cursor image: cursors are not checked";
        // The pointer is placed inside the window, so every picture read from here on is the
        // window's cursor.
        warp(50, 50);
    }
    void warp(int x, int y) {
        XWarpPointer(o_, None, DefaultRootWindow(o_), 0, 0, 0, 0, x, y);
        XSync(o_, False);
    }
    std::optional<CursorPicture> pictureAt(int x, int y) { return xharness::cursorAt(o_, x, y); }
    // The cursor shown over the window after the library's requests reached the server.
    CursorPicture shown() {
        // The library's connection is synced first: without that, its cursor requests could still
        // be queued when the observer reads the image.
        XSync(d_, False);
        auto picture = shownCursor(o_);
        EXPECT_TRUE(picture);
        return picture ? *picture : CursorPicture{};
    }
    // The observer's own font cursor of the glyph, shown over the window.
    CursorPicture observersGlyph(unsigned glyph) {
        // The cursor can be freed right after defining it, because the window keeps using it;
        // undefining afterwards restores the root cursor for the next case.
        Cursor cursor = XCreateFontCursor(o_, glyph);
        XDefineCursor(o_, window_, cursor);
        XFreeCursor(o_, cursor);
        XSync(o_, False);
        CursorPicture picture = shown();
        XUndefineCursor(o_, window_);
        XSync(o_, False);
        return picture;
    }

    Window window_ = None;
    std::optional<CursorPicture> rootCursor_;
};

TEST_F(CursorTest, FontCursorsAreTheirGlyphs) {
    using Apply = std::function<void(Display*, Window)>;
    // Builds a case from a create function: the cursor is applied and freed at once, so the
    // picture shown afterwards also shows that the window keeps the cursor after the free.
    auto created = [](Cursor (*create)(Display*)) {
        return [create](Display* d, Window w) {
            Cursor cursor = create(d);
            cursorApply(d, w, DEVICE_MOUSE, cursor);
            cursorFree(d, cursor);
        };
    };
    // Builds a case from a set function, which takes the screen number; every case here uses
    // screen 0.
    auto set = [](void (*op)(Display*, int, Window, int)) {
        return [op](Display* d, Window w) { op(d, 0, w, DEVICE_MOUSE); };
    };
    struct Case {
        const char* name;
        Apply apply;
        unsigned glyph;
    };
    // Each case pairs the library's cursor with the observer's font cursor of the given glyph
    // number; the arrow and watch glyphs are checked through both the create and the set
    // functions.
    const Case cases[] = {
        {"create arrow", created(cursorCreateArrow), 68},
        {"create watch", created(cursorCreateWatch), 150},
        {"create fleur", created(cursorCreateFleur), 52},
        {"arrow", set(cursorSetArrow), 68},
        {"watch", set(cursorSetWatch), 150},
        {"X cursor", set(cursorSetXCursor), 0},
        {"hand", set(cursorSetHand), 60},
        {"left button", set(cursorSetLeftButton), 74},
        {"middle button", set(cursorSetMiddleButton), 82},
        {"right button", set(cursorSetRightButton), 100},
    };
    std::vector<CursorPicture> seen;
    // The window keeps each case's cursor until the next case replaces it, so the cases run in
    // this order without resetting.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply(d_, window_);
        CursorPicture ours = shown();
        EXPECT_EQ(ours, observersGlyph(c.glyph));
        seen.push_back(ours);
    }
    // Different glyphs look different (where the server's font draws them at all), so the
    // equality above is not a coincidence.
    for (size_t i = 0; i < seen.size(); i++)
        for (size_t j = i + 1; j < seen.size(); j++)
            if (cases[i].glyph != cases[j].glyph && seen[i].width > 1 && seen[j].width > 1) {
                EXPECT_NE(seen[i], seen[j]) << cases[i].name << " and " << cases[j].name;
            }
}

TEST_F(CursorTest, BitmapCursorsShowTheirPixelsColoursAndHotSpots) {
    struct Probe {
        int x;
        int y;
        uint32_t pixel;
    };
    struct Case {
        const char* name;
        std::function<void()> apply;
        int width;
        int height;
        int xhot;
        int yhot;
        std::vector<Probe> probes;
        std::vector<uint32_t> colours; // every pixel is one of these
    };
    Display* d = d_;
    Window w = window_;
    // Each case gives the expected size and hot spot, a few probed pixels, and the full set of
    // colours the picture may contain.
    const Case cases[] = {
        {"invisible",
         [&] { cursorSetInvisible(d, 0, w, DEVICE_MOUSE); },
         1,
         1,
         0,
         0,
         {{0, 0, CLEAR}},
         {CLEAR}},
        {"frame 5x4",
         [&] { cursorSetFrame(d, 0, w, DEVICE_MOUSE, 5, 4); },
         5,
         4,
         2,
         2,
         {{0, 0, WHITE}, {4, 3, WHITE}, {2, 0, WHITE}, {4, 1, WHITE}, {1, 1, CLEAR}, {3, 2, CLEAR}},
         {WHITE, CLEAR}},
        {"cross 5x3",
         [&] { cursorSetCross(d, 0, w, DEVICE_MOUSE, 5, 3); },
         5,
         3,
         2,
         1,
         {{0, 1, BLACK}, {4, 1, BLACK}, {2, 0, BLACK}, {2, 2, BLACK}, {0, 0, CLEAR}, {4, 2, CLEAR}},
         {BLACK, CLEAR}},
        {"dot",
         [&] { cursorSetDot(d, 0, w, DEVICE_MOUSE); },
         2,
         2,
         2,
         2,
         {{0, 0, BLACK}, {1, 0, BLACK}, {0, 1, CLEAR}, {1, 1, CLEAR}},
         {BLACK, CLEAR}},
        {"no entry",
         [&] { cursorSetNoEntry(d, 0, w, DEVICE_MOUSE); },
         16,
         16,
         7,
         7,
         {{7, 7, CLEAR}, {7, 2, RED}, {0, 0, CLEAR}, {1, 7, RED}},
         {RED, CLEAR}},
        {"stop",
         [&] { cursorSetStop(d, 0, w, DEVICE_MOUSE); },
         20,
         16,
         10,
         8,
         {{0, 0, CLEAR}, {19, 15, CLEAR}, {10, 1, WHITE}, {3, 5, RED}},
         {RED, WHITE, CLEAR}},
        {"pause",
         [&] { cursorSetPause(d, 0, w, DEVICE_MOUSE); },
         16,
         16,
         8,
         8,
         {{5, 8, BLACK}, {10, 8, BLACK}, {3, 8, WHITE}, {7, 8, WHITE}, {0, 8, CLEAR}},
         {BLACK, WHITE, CLEAR}},
        {"play",
         [&] { cursorSetPlay(d, 0, w, DEVICE_MOUSE); },
         16,
         16,
         8,
         8,
         {{5, 8, WHITE}, {3, 8, BLACK}, {15, 0, CLEAR}},
         {WHITE, BLACK, CLEAR}},
        {"camera",
         [&] {
             Cursor c = cursorCreateCamera(d, 0);
             cursorApply(d, w, DEVICE_MOUSE, c);
             cursorFree(d, c);
         },
         32,
         32,
         16,
         16,
         {{0, 0, CLEAR}, {5, 20, BLACK}},
         {BLACK, CLEAR}},
        {"clapperboard",
         [&] {
             Cursor c = cursorCreateClapperboard(d, 0);
             cursorApply(d, w, DEVICE_MOUSE, c);
             cursorFree(d, c);
         },
         32,
         32,
         16,
         16,
         {{0, 0, CLEAR}, {3, 20, BLACK}, {10, 20, WHITE}},
         {BLACK, WHITE, CLEAR}},
    };
    // The size is asserted rather than expected, because probes outside a wrongly sized picture
    // would read past its pixels.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.apply();
        CursorPicture picture = shown();
        ASSERT_EQ(picture.width, c.width);
        ASSERT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.xhot, c.xhot);
        EXPECT_EQ(picture.yhot, c.yhot);
        for (const Probe& p : c.probes)
            EXPECT_EQ(picture.at(p.x, p.y), p.pixel) << p.x << "," << p.y;
        // Every listed colour must appear at least once; with the sum below, this means the
        // picture contains exactly these colours and no others.
        for (uint32_t colour : c.colours) {
            size_t n = std::count(picture.pixels.begin(), picture.pixels.end(), colour);
            EXPECT_GT(n, 0u) << std::hex << colour;
        }
        // If the counts of the listed colours add up to the pixel count, no other colour appears
        // anywhere.
        size_t known = 0;
        for (uint32_t colour : c.colours)
            known += std::count(picture.pixels.begin(), picture.pixels.end(), colour);
        EXPECT_EQ(known, picture.pixels.size());
    }
}

TEST_F(CursorTest, SizesTooSmallApplyNoneAndTheParentsCursorShows) {
    struct Case {
        const char* name;
        unsigned width;
        unsigned height;
        bool frame;
    };
    const Case cases[] = {
        {"frame 0x5", 0, 5, true},  {"frame 5x0", 5, 0, true}, {"cross 2x5", 2, 5, false},
        {"cross 5x2", 5, 2, false}, {"frame 2x3", 2, 3, true}, {"cross 3x3", 3, 3, false},
    };
    // Each case first sets the 1x1 invisible cursor, so a call that left the cursor unchanged
    // would show 1 wide and could not be mistaken for the root cursor.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cursorSetInvisible(d_, 0, window_, DEVICE_MOUSE);
        ASSERT_EQ(shown().width, 1);
        if (c.frame)
            cursorSetFrame(d_, 0, window_, DEVICE_MOUSE, c.width, c.height);
        else
            cursorSetCross(d_, 0, window_, DEVICE_MOUSE, c.width, c.height);
        CursorPicture picture = shown();
        // A frame needs only a nonzero width and height, while a cross needs at least 3 in each
        // direction: frame 2x3 is shown 2x3, but cross 5x2 falls back to None and the root's
        // cursor shows.
        if (c.width && c.height && (c.frame || (c.width >= 3 && c.height >= 3))) {
            EXPECT_EQ(picture.width, static_cast<int>(c.width));
            EXPECT_EQ(picture.height, static_cast<int>(c.height));
        } else {
            EXPECT_EQ(picture, *rootCursor_);
        }
    }
}

TEST_F(CursorTest, WithoutWindowTheActiveGrabGetsTheCursorAndNoEvents) {
    const CursorPicture arrowPicture = observersGlyph(68);
    Cursor arrow = cursorCreateArrow(d_);
    // With owner_events False and ButtonPressMask, every press reaches this grab through the
    // library's connection while the arrow is the grab's cursor.
    ASSERT_EQ(XGrabPointer(d_, window_, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                           arrow, CurrentTime),
              GrabSuccess);
    // Clicks come from the observer through XTest; both connections are synced so that any press
    // has already been queued on d_ before the queue is drained.
    auto click = [this] {
        XTestFakeButtonEvent(o_, 1, True, 0);
        XTestFakeButtonEvent(o_, 1, False, 0);
        XSync(o_, False);
        XSync(d_, False);
        XEvent event;
        bool pressed = false;
        while (XCheckTypedEvent(d_, ButtonPress, &event))
            pressed = true;
        return pressed;
    };
    EXPECT_TRUE(click());
    EXPECT_EQ(shown(), arrowPicture);

    Cursor invisible = cursorCreateInvisible(d_, 0);
    // A None window sends the cursor to the active grab instead of a window; after this the grab
    // shows the invisible picture and clicks no longer report presses.
    cursorApply(d_, None, DEVICE_MOUSE, invisible);
    CursorPicture picture = shown();
    EXPECT_EQ(picture.width, 1);
    EXPECT_EQ(picture.pixels, std::vector<uint32_t>{CLEAR});
    EXPECT_FALSE(click());
    // The grab is released before the cursors are freed, so none of the cursors being freed still
    // belongs to an active grab.
    XUngrabPointer(d_, CurrentTime);
    cursorFree(d_, invisible);
    cursorFree(d_, arrow);
}

TEST_F(CursorTest, OtherDevicesAreNotHandled) {
    LogRecorder recorder;
    for (int device : {DEVICE_KEYBOARD, 5, DEVICE_NONE}) {
        SCOPED_TRACE(device);
        testsupport::logged.clear();
        // An unchanged NextRequest means no request was queued for the server, so these devices
        // cost no round trip; the call is expected to log a single message instead.
        unsigned long before = NextRequest(d_);
        cursorApply(d_, window_, device, None);
        EXPECT_EQ(NextRequest(d_), before);
        EXPECT_EQ(loggedMessages(), std::vector<std::string>{"WIP"});
    }
}

// Picks with windowPick or windowPickClient on the library's connection while the observer
// clicks: the clicks go to x,y with the buttons in order.
class WindowPickTest : public CursorTest {
  protected:
    void SetUp() override {
        CursorTest::SetUp();
        if (IsSkipped())
            return;
        Window root = DefaultRootWindow(o_);
        XSetWindowAttributes attributes = {};
        attributes.override_redirect = True;
        // The frame at 300,300 is a top-level window; client_ at 310,310 (50x50) inside it carries
        // WM_STATE, which is what marks it as the client under that frame.
        frame_ = XCreateWindow(o_, root, 300, 300, 100, 100, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &attributes);
        client_ = XCreateSimpleWindow(o_, frame_, 10, 10, 50, 50, 0, 0, 0);
        Atom wmState = XInternAtom(o_, "WM_STATE", False);
        long state[2] = {NormalState, 0};
        XChangeProperty(o_, client_, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(state), 2);
        XMapWindow(o_, client_);
        XMapRaised(o_, frame_);
        // A client two levels below its frame.
        deepFrame_ = XCreateWindow(o_, root, 500, 300, 100, 100, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect, &attributes);
        Window inner = XCreateSimpleWindow(o_, deepFrame_, 0, 0, 90, 90, 0, 0, 0);
        deepClient_ = XCreateSimpleWindow(o_, inner, 5, 5, 50, 50, 0, 0, 0);
        XChangeProperty(o_, deepClient_, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(state), 2);
        // Children are mapped before the frames, so each frame shows its whole tree at once when
        // it is raised.
        XMapSubwindows(o_, inner);
        XMapSubwindows(o_, deepFrame_);
        XMapRaised(o_, deepFrame_);
        XSync(o_, False);
        // The crosshair glyph is taken from the observer, so pick can tell the pick's grab from
        // other cursors.
        crosshair_ = observersGlyph(34);
    }

    // Whether some client grabs the pointer now, tried from the observer.
    bool pointerGrabbed() {
        // An empty event mask and no cursor keep the test grab from changing what the server
        // shows; only AlreadyGrabbed counts as a grab by another client.
        int status = XGrabPointer(o_, DefaultRootWindow(o_), False, 0, GrabModeAsync, GrabModeAsync,
                                  None, None, CurrentTime);
        if (status == GrabSuccess)
            XUngrabPointer(o_, CurrentTime);
        XSync(o_, False);
        return status == AlreadyGrabbed;
    }

    struct Click {
        unsigned button;
        int x;
        int y;
    };

    // The pick blocks, so it runs on its own thread on the library's connection while this thread
    // drives the pointer through the observer's connection only.
    Window pick(bool client, unsigned button, const std::vector<Click>& clicks) {
        Watchdog watchdog(30);
        Window picked = None;
        std::thread picker(
            [&] { picked = client ? windowPickClient(d_, 0, button) : windowPick(d_, 0, button); });
        // The grab shows the crosshair; grabbing from here to find out could make the pick fail.
        bool grabbed = false;
        // The loop waits for the crosshair for up to 500 tries of 10 ms each, that is about 5
        // seconds, so clicks are never sent before the pick's grab exists.
        for (int i = 0; i < 500 && !grabbed; i++) {
            auto picture = shownCursor(o_);
            grabbed = picture && *picture == crosshair_;
            if (!grabbed)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(grabbed);
        // Each click moves first, so the release happens over x,y; the buttons are pressed and
        // released in the order listed.
        for (const Click& c : clicks) {
            XTestFakeMotionEvent(o_, 0, c.x, c.y, 0);
            XTestFakeButtonEvent(o_, c.button, True, 0);
            XTestFakeButtonEvent(o_, c.button, False, 0);
        }
        XSync(o_, False);
        // Joining before returning means picked has been written before it is read.
        picker.join();
        return picked;
    }

    Window frame_ = None;
    Window client_ = None;
    Window deepFrame_ = None;
    Window deepClient_ = None;
    CursorPicture crosshair_;
};

TEST_F(WindowPickTest, ReturnsTheWindowReleasedOnWithTheButton) {
    const Window root = DefaultRootWindow(d_);
    // Releases of other buttons, elsewhere, do not end the pick.
    EXPECT_EQ(pick(false, 3, {{1, 700, 600}, {2, 520, 320}, {3, 330, 330}}), frame_);
    EXPECT_EQ(pick(true, 3, {{1, 700, 600}, {3, 330, 330}}), client_);
    // Released over the frame beside the client: the client below the frame is still the answer.
    EXPECT_EQ(pick(true, 0, {{2, 395, 395}}), client_);
    EXPECT_EQ(pick(false, 1, {{1, 520, 320}}), deepFrame_);
    EXPECT_EQ(pick(true, 1, {{1, 520, 320}}), deepClient_);
    // With button 0, the first release ends the pick: button 3 over empty root at 700,600 gives
    // root, and the later click at 330,330 is not used.
    EXPECT_EQ(pick(false, 0, {{3, 700, 600}, {1, 330, 330}}), root);
    EXPECT_EQ(pick(true, 1, {{1, 700, 600}}), root);
    // After all the picks no grab remains, so each pick has released its grab.
    EXPECT_FALSE(pointerGrabbed());
}

TEST_F(WindowPickTest, FailsWhenThePointerIsGrabbed) {
    ASSERT_EQ(XGrabPointer(o_, DefaultRootWindow(o_), False, 0, GrabModeAsync, GrabModeAsync, None,
                           None, CurrentTime),
              GrabSuccess);
    XSync(o_, False);
    // The observer holds the grab, so both picks return 0 at once instead of waiting for clicks.
    EXPECT_EQ(windowPick(d_, 0, 1), 0u);
    EXPECT_EQ(windowPickClient(d_, 0, 1), 0u);
}

// The pixels of a drawable's area, read by the observer.
std::vector<unsigned long> pixelsOf(Display* observer, Drawable drawable, int x, int y,
                                    unsigned width, unsigned height) {
    // Returns the pixels row by row, so x,y of the area is at index y * width + x; a failed
    // XGetImage gives an empty vector.
    XImage* image = XGetImage(observer, drawable, x, y, width, height, AllPlanes, ZPixmap);
    std::vector<unsigned long> pixels;
    if (!image)
        return pixels;
    for (unsigned row = 0; row < height; row++)
        for (unsigned column = 0; column < width; column++)
            pixels.push_back(XGetPixel(image, static_cast<int>(column), static_cast<int>(row)));
    XDestroyImage(image);
    return pixels;
}

TEST_F(CursorTest, CrosshairInvertsItsLinesAndDrawingItAgainErasesIt) {
    const unsigned long white = WhitePixel(o_, 0);
    std::vector<unsigned long> blank = pixelsOf(o_, window_, 0, 0, 64, 48);
    // The 64x48 area starts out all white from the window's background pixel.
    ASSERT_EQ(blank, std::vector<unsigned long>(64 * 48, white));
    drawCrosshair(d_, window_, 10, 20);
    XSync(d_, False);
    std::vector<unsigned long> crossed = pixelsOf(o_, window_, 0, 0, 64, 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            // Where the two lines cross the pixel is inverted twice.
            bool onLine = (x == 10) != (y == 20);
            unsigned long pixel = crossed[static_cast<size_t>(y * 64 + x)];
            if (onLine)
                EXPECT_NE(pixel, white) << x << "," << y;
            else
                EXPECT_EQ(pixel, white) << x << "," << y;
        }
    // Drawing at the same point again inverts the same pixels back, so the area must match the
    // blank one exactly.
    drawCrosshair(d_, window_, 10, 20);
    XSync(d_, False);
    EXPECT_EQ(pixelsOf(o_, window_, 0, 0, 64, 48), blank);
}

TEST_F(CursorTest, HighlightsEraseThemselvesAndReleaseTheServer) {
    // Verbose trace makes each highlight print its line, which is captured and compared below.
    targetSetParam(d_, PARAM_VERBOSE_TRACE, 1);
    struct Case {
        const char* trace;
        std::function<void()> run;
    };
    Display* d = d_;
    // Each case's captured standard output must equal its trace string exactly; the last case uses
    // a geometry only 2 wide.
    const Case cases[] = {
        {"\nHighlighting position 300,200...", [d] { highlightPosition(d, 0, 300, 200); }},
        {"\nHighlighting geometry 4030...", [d] { highlightGeometry(d, 0, 280, 190, 40, 30); }},
        {"\nHighlighting geometry 210...", [d] { highlightGeometry(d, 0, 280, 190, 2, 10); }},
    };
    Window root = DefaultRootWindow(o_);
    // The 300x300 area of the root from 150,50 covers every highlighted position and geometry.
    std::vector<unsigned long> before = pixelsOf(o_, root, 150, 50, 300, 300);
    ASSERT_FALSE(before.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        // The watchdog bounds each case, because a highlight that kept the server grabbed would
        // make the observer's reads below wait.
        Watchdog watchdog(30);
        EXPECT_EQ(stdoutOf(c.run), c.trace);
        XSync(d_, False);
        // The observer is served again, so the server grab is over.
        EXPECT_EQ(pixelsOf(o_, root, 150, 50, 300, 300), before);
    }
}

TEST(BitmapSetPixel, SetsOneBitOfItsRowLeastSignificantFirst) {
    struct Case {
        unsigned x, y, width;
        size_t byte;
        unsigned char bit;
    };
    // A row takes (width + 7) / 8 bytes and pixel x,y sets bit x % 8 of byte y * rowbytes + x / 8:
    // for 3,2 at width 10, rows take 2 bytes, so byte 4 gets bit 0x08.
    const Case cases[] = {
        {0, 0, 8, 0, 0x01},  {7, 0, 8, 0, 0x80},   {9, 0, 10, 1, 0x02},
        {3, 2, 10, 4, 0x08}, {15, 1, 16, 3, 0x80}, {0, 3, 1, 3, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " width " << c.width);
        unsigned char buffer[8] = {};
        bitmapSetPixel(c.x, c.y, buffer, c.width);
        // Every other byte of the buffer must stay zero, so exactly one bit was set.
        for (size_t i = 0; i < sizeof buffer; i++)
            EXPECT_EQ(buffer[i], i == c.byte ? c.bit : 0) << i;
    }
}

// A record with malloc'd buffers filled with a pattern; shared makes mask the picture buffer.
CursorImage imageWith(uint16_t width, uint16_t height, uint16_t bpp, bool shared, int seed) {
    CursorImage image = {};
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bpp;
    // The hot spot and spare are made nonzero so that a copy which dropped them would show up.
    image.hotX = 1;
    image.hotY = 2;
    image.spare[0] = 9;
    size_t size = cursorImageSize(&image);
    image.picture = static_cast<unsigned char*>(malloc(size));
    // Picture bytes are seed + i and mask bytes seed * 3 + i, both truncated to a byte, so the two
    // buffers differ and distinct seeds give distinct images.
    for (size_t i = 0; i < size; i++)
        image.picture[i] = static_cast<unsigned char>(seed + i);
    if (shared) {
        image.mask = image.picture;
    } else {
        image.mask = static_cast<unsigned char*>(malloc(size));
        for (size_t i = 0; i < size; i++)
            image.mask[i] = static_cast<unsigned char>(seed * 3 + i);
    }
    return image;
}

void expectSameContents(const CursorImage& a, const CursorImage& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.bitsPerPixel, b.bitsPerPixel);
    EXPECT_EQ(a.hotX, b.hotX);
    EXPECT_EQ(a.hotY, b.hotY);
    EXPECT_EQ(a.spare[0], b.spare[0]);
    size_t size = cursorImageSize(&a);
    // Different picture pointers with equal bytes show that the copy owns its own buffers; the
    // mask must alias the picture in both records or in neither.
    EXPECT_NE(a.picture, b.picture);
    EXPECT_EQ(memcmp(a.picture, b.picture, size), 0);
    EXPECT_EQ(a.mask == a.picture, b.mask == b.picture);
    EXPECT_EQ(memcmp(a.mask, b.mask, size), 0);
}

TEST(CursorImageRecords, SizeCopyAssignAndArraysKeepSharedBuffersShared) {
    struct SizeCase {
        uint16_t width, height, bpp;
        size_t size;
    };
    // 1 bit per pixel pads each row to whole bytes, so 3x2 gives 2 and 9x1 gives 2; 32 bits gives
    // width * height * 4, so 5x3 gives 60, and 65535x65535 gives 17179344900, which needs more
    // than 32 bits.
    for (SizeCase c : {SizeCase{3, 2, 1, 2}, SizeCase{9, 1, 1, 2}, SizeCase{5, 3, 32, 60},
                       SizeCase{0, 4, 32, 0}, SizeCase{65535, 65535, 32, 17179344900u}}) {
        CursorImage image = {};
        image.width = c.width;
        image.height = c.height;
        image.bitsPerPixel = c.bpp;
        EXPECT_EQ(cursorImageSize(&image), c.size) << c.width << "x" << c.height;
    }

    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared buffer" : "two buffers");
        CursorImage source = imageWith(4, 3, 32, shared, 1);
        CursorImage copy = {};
        ASSERT_EQ(cursorImageCopy(&source, &copy), 1);
        expectSameContents(source, copy);

        // Assigning frees the old buffers (the sanitizer build sees a leak otherwise).
        CursorImage other = imageWith(2, 2, 8, !shared, 7);
        ASSERT_EQ(cursorImageAssign(&other, &copy), 1);
        expectSameContents(other, copy);
        unsigned char* kept = copy.picture;
        // Assigning a record to itself must keep its buffer rather than free it first.
        EXPECT_EQ(cursorImageAssign(&copy, &copy), 1);
        EXPECT_EQ(copy.picture, kept);

        // The array holds plain struct copies that point at source's and other's buffers, so only
        // dup is freed here; the empty third record must duplicate to null buffers.
        CursorImage array[3] = {source, other, {}};
        CursorImage* dup = cursorImageArrayDup(array, 3);
        ASSERT_NE(dup, nullptr);
        expectSameContents(array[0], dup[0]);
        expectSameContents(array[1], dup[1]);
        EXPECT_EQ(dup[2].picture, nullptr);
        EXPECT_EQ(dup[2].mask, nullptr);
        cursorImageArrayFree(dup, 3);

        // Freeing a record's data nulls both pointers, once even when the mask and the picture
        // share one buffer.
        cursorImageFreeData(&copy);
        EXPECT_EQ(copy.picture, nullptr);
        EXPECT_EQ(copy.mask, nullptr);
        cursorImageFreeData(&source);
        cursorImageFreeData(&other);
    }
    // A null array and a count of zero both give nullptr.
    EXPECT_EQ(cursorImageArrayDup(nullptr, 2), nullptr);
    CursorImage one = {};
    EXPECT_EQ(cursorImageArrayDup(&one, 0), nullptr);
}

} // namespace
