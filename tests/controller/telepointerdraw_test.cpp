// A screen's telepointer drawn on real Xvfb servers and looked at from another client: the arrow's
// size, shape and colours for small, default and large heights, the label's size with the font
// from the program's font directory (a UTF-8 label in the font's characters), with a fallback font
// and with the server's default font, the server's font path the same before and after (also when
// nothing loads), nothing of a destroyed telepointer left on the server, the colour texts and the
// colour fallback; the arrow geometry and the label texts without a server; and a server without
// SHAPE on the fake server.
#include "xharness/fakex.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "servertest.h"

#include "controller/screenruntime.h"
#include "controller/telepointerdraw.h"
#include "runtime/sysinfo.h"
#include "support/bdffont.h"
#include "support/fakedisplay.h"
#include "support/xtestsupport.h"
#include "tillerlib/display.h"
#include "tillerlib/displaytext.h"
#include "tillerlib/target.h"
#include "tillerlib/telepointer.h"

#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

using testsupport::LogRecorder;
using xharness::Observer;
using xharness::XvfbOptions;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_telepointerdraw"));

// Arrow geometry --------------------------------------------------------------------------------

TEST(TelepointerArrow, HeightBorderWidthPointsAndPictureSize) {
    struct Case {
        unsigned height;
        unsigned drawn, border, width;
        std::vector<std::pair<int, int>> points; // empty: not checked
        unsigned pictureWidth, pictureHeight;
    };
    const std::vector<Case> cases = {
        // Heights below 8 are drawn as 8.
        {0, 8, 1, 4, {}, 6, 10},
        {5, 8, 1, 4, {}, 6, 10},
        {8, 8, 1, 4, {{1, 1}, {1, 6}, {2, 5}, {3, 8}, {4, 7}, {3, 5}, {5, 5}, {1, 1}}, 6, 10},
        // The default height: s = 12/110.
        {22,
         22,
         1,
         12,
         {{1, 1}, {1, 18}, {5, 14}, {9, 22}, {11, 21}, {7, 13}, {13, 13}, {1, 1}},
         14,
         24},
        // The border grows at 50 and at 100; s = 1/2 at 100.
        {49, 49, 1, 26, {}, 28, 51},
        {50, 50, 1, 27, {}, 29, 52},
        {100,
         100,
         2,
         55,
         {{2, 2}, {2, 82}, {22, 62}, {42, 102}, {52, 97}, {32, 57}, {57, 57}, {2, 2}},
         59,
         104},
        {1000,
         1000,
         20,
         550,
         {{20, 20},
          {20, 820},
          {220, 620},
          {420, 1020},
          {520, 970},
          {320, 570},
          {570, 570},
          {20, 20}},
         590,
         1040},
        // The largest configurable height, in plain numbers.
        {65535, 65535, 1310, 36044, {}, 38664, 68155},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height);
        TelepointerArrow arrow = telepointerArrowFor(c.height);
        EXPECT_EQ(arrow.height, c.drawn);
        EXPECT_EQ(arrow.border, c.border);
        EXPECT_EQ(arrow.width, c.width);
        EXPECT_EQ(arrow.pictureWidth, c.pictureWidth);
        EXPECT_EQ(arrow.pictureHeight, c.pictureHeight);
        // Closed, starting at the border.
        EXPECT_EQ(arrow.points[0].x, static_cast<int>(c.border));
        EXPECT_EQ(arrow.points[0].y, static_cast<int>(c.border));
        EXPECT_EQ(arrow.points[7].x, arrow.points[0].x);
        EXPECT_EQ(arrow.points[7].y, arrow.points[0].y);
        for (size_t i = 0; i < c.points.size(); i++) {
            EXPECT_EQ(arrow.points[i].x, c.points[i].first) << "point " << i;
            EXPECT_EQ(arrow.points[i].y, c.points[i].second) << "point " << i;
        }
        // Every point inside the picture.
        for (const TelepointerPoint& p : arrow.points) {
            EXPECT_LT(p.x, static_cast<int>(arrow.pictureWidth));
            EXPECT_LT(p.y, static_cast<int>(arrow.pictureHeight));
        }
    }
}

TEST(TelepointerLabelFont, SizeIsHalfTheDrawnHeightAndAtLeast12) {
    const std::vector<std::pair<unsigned, unsigned>> cases = {
        {0, 12}, {8, 12}, {22, 12}, {25, 12}, {26, 13}, {100, 50}, {65535, 32767}};
    for (auto [height, size] : cases)
        EXPECT_EQ(telepointerFontSize(telepointerArrowFor(height).height), size)
            << "height " << height;
}

TEST(TelepointerLabelSize, SpacedTextHasMarginsAndThreeMarginsPerCharacter) {
    // ascent 10, descent 2, width 14, 2 characters.
    TelepointerLabelSize spaced = telepointerLabelSize(10, 2, 14, 2, 1, true);
    EXPECT_EQ(spaced.width, 14u + 2u + 6u);
    EXPECT_EQ(spaced.height, 14u);
    TelepointerLabelSize wide = telepointerLabelSize(10, 2, 14, 2, 3, true);
    EXPECT_EQ(wide.width, 14u + 6u + 18u);
    EXPECT_EQ(wide.height, 18u);
    TelepointerLabelSize plain = telepointerLabelSize(10, 2, 14, 2, 1, false);
    EXPECT_EQ(plain.width, 14u);
    EXPECT_EQ(plain.height, 14u);
}

// Label texts -----------------------------------------------------------------------------------

TEST(TelepointerLabelText, ByModeWithTheMasterServerNameCutAtItsScreen) {
    testconfig::Config config;
    ServerConfig* masterServer = config.server(":3");
    ServerConfig* other = config.server(":4");
    ASSERT_NE(masterServer, nullptr);
    ASSERT_NE(other, nullptr);
    ScreenConfig* masterScreen = config.screen(masterServer, 0);
    ScreenConfig* screen = config.screen(other, 0);
    ASSERT_NE(screen, nullptr);
    // A host with dots before the colon keeps them; the screen part after it goes.
    free(masterServer->canonicalName);
    masterServer->canonicalName = strdup("pc.example.org:3.1");
    masterServer->parsedCanonical = parseDisplayName(masterServer->canonicalName);
    free(screen->labelText);
    screen->labelText = strdup("hello world");

    const std::string user = sysUserName();
    struct Case {
        LabelMode mode;
        const char* expected;
    };
    const std::string userAt = user + "@pc.example.org:3";
    for (Case c : {Case{LABEL_USER, user.c_str()}, Case{LABEL_SERVER, "pc.example.org:3"},
                   Case{LABEL_USER_AT_SERVER, userAt.c_str()}, Case{LABEL_TEXT, "hello world"}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        screen->labelMode = c.mode;
        LabelText text;
        EXPECT_EQ(screenTelepointerLabelText(screen, masterScreen, &text), nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), c.expected);
    }

    // An empty text is no label.
    free(screen->labelText);
    screen->labelText = strdup("");
    screen->labelMode = LABEL_TEXT;
    LabelText empty;
    EXPECT_EQ(screenTelepointerLabelText(screen, masterScreen, &empty), nullptr);
    EXPECT_EQ(empty, nullptr);

    // A name without a dot after the colon stays whole.
    free(masterServer->canonicalName);
    masterServer->canonicalName = strdup("pc.example.org:3");
    masterServer->parsedCanonical = parseDisplayName(masterServer->canonicalName);
    screen->labelMode = LABEL_SERVER;
    LabelText whole;
    EXPECT_EQ(screenTelepointerLabelText(screen, masterScreen, &whole), nullptr);
    ASSERT_NE(whole, nullptr);
    EXPECT_STREQ(whole.get(), "pc.example.org:3");

    // An unknown mode is the out-of-memory text.
    screen->labelMode = static_cast<LabelMode>(9);
    LabelText none;
    const char* error = screenTelepointerLabelText(screen, masterScreen, &none);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error).rfind("Out of memory (", 0), 0u) << error;
    EXPECT_EQ(none, nullptr);
}

// On Xvfb ---------------------------------------------------------------------------------------

// The bounding shape of a window as the set of its pixels.
std::set<std::pair<int, int>> shapeOf(Display* observer, Window window) {
    int count = 0, ordering = 0;
    XRectangle* rectangles =
        XShapeGetRectangles(observer, window, ShapeBounding, &count, &ordering);
    std::set<std::pair<int, int>> pixels;
    for (int i = 0; i < count; i++)
        for (int y = rectangles[i].y; y < rectangles[i].y + rectangles[i].height; y++)
            for (int x = rectangles[i].x; x < rectangles[i].x + rectangles[i].width; x++)
                pixels.insert({x, y});
    if (rectangles != nullptr)
        XFree(rectangles);
    return pixels;
}

std::vector<std::string> fontPathOf(Display* observer) {
    int count = 0;
    char** path = XGetFontPath(observer, &count);
    std::vector<std::string> result(path, path + count);
    if (path != nullptr)
        XFreeFontPath(path);
    return result;
}

size_t rootChildCount(Display* observer) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    XQueryTree(observer, DefaultRootWindow(observer), &root, &parent, &children, &count);
    if (children != nullptr)
        XFree(children);
    return count;
}

// One pixel of a viewable window as the observer reads it.
unsigned long pixelAt(Display* observer, Window window, int x, int y) {
    XImage* image = XGetImage(observer, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return ~0UL;
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
}

// VARNOBEAM_HOME set for the lifetime of the object, unset afterwards.
class HomeDirectory {
  public:
    explicit HomeDirectory(const std::string& path) { setenv("VARNOBEAM_HOME", path.c_str(), 1); }
    ~HomeDirectory() { unsetenv("VARNOBEAM_HOME"); }
    HomeDirectory(const HomeDirectory&) = delete;
    HomeDirectory& operator=(const HomeDirectory&) = delete;
};

// The label's size from the extents the observer reads for the text in a font (None: the
// server's default font).
TelepointerLabelSize expectedLabel(Display* observer, Font font, const char* text, unsigned margin,
                                   bool spaced) {
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct overall{};
    XID id = font != None ? font : XGContextFromGC(DefaultGC(observer, 0));
    XQueryTextExtents(observer, id, text, static_cast<int>(strlen(text)), &direction, &ascent,
                      &descent, &overall);
    return telepointerLabelSize(ascent, descent, overall.width, strlen(text), margin, spaced);
}

// One server; its screen 0 gets a runtime made here, as the screen runtime would.
class TelepointerDrawing : public servertest::ServersTest {
  protected:
    void start(const std::vector<XvfbOptions>& options = {XvfbOptions()}) {
        ASSERT_NO_FATAL_FAILURE(startServers(options));
        ASSERT_EQ(connect(), nullptr);
        screen_ = config_.c.screens;
        ASSERT_NE(screen_, nullptr);
        runtime_ = std::make_unique<ScreenRuntime>();
        runtime_->root = RootWindow(display(0), 0);
        screen_->runtime = runtime_.get();
        screen_->labelMode = LABEL_TEXT;
        setLabel("");
        XSync(display(0), False);
    }
    void TearDown() override {
        if (runtime_ && telepointerExists(&runtime_->telepointer))
            telepointerDestroy(display(0), &runtime_->telepointer);
        if (screen_ != nullptr)
            screen_->runtime = nullptr;
        ServersTest::TearDown();
    }

    void setLabel(const char* text) {
        free(screen_->labelText);
        screen_->labelText = strdup(text);
    }
    Window window() const { return telepointerWindow(&runtime_->telepointer); }
    // Makes the telepointer and syncs, so that the observer sees all of it.
    const char* make() {
        const char* error = screenMakeTelepointer(screen_, screen_);
        XSync(display(0), False);
        return error;
    }
    std::pair<unsigned, unsigned> sizeSeen() {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(observer(0), window(), &attributes))
            return {0, 0};
        return {attributes.width, attributes.height};
    }

    ScreenConfig* screen_ = nullptr;
    std::unique_ptr<ScreenRuntime> runtime_;
};

TEST_F(TelepointerDrawing, ArrowWindowHasThePictureSizeAndTheArrowShapeForEachHeight) {
    ASSERT_NO_FATAL_FAILURE(start());
    Display* o = observer(0);
    xharness::Observer pointerWatch(name(0));
    auto pointerBefore = pointerWatch.pointer();
    for (unsigned height : {8u, 22u, 100u}) {
        SCOPED_TRACE(testing::Message() << "height " << height);
        screen_->height = height;
        size_t before = rootChildCount(o);
        ASSERT_EQ(make(), nullptr);
        ASSERT_TRUE(telepointerExists(&runtime_->telepointer));
        TelepointerArrow arrow = telepointerArrowFor(height);

        // Made hidden, override-redirect, of the arrow's picture size (the label is empty).
        EXPECT_EQ(rootChildCount(o), before + 1);
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(o, window(), &attributes));
        EXPECT_EQ(attributes.map_state, IsUnmapped);
        EXPECT_TRUE(attributes.override_redirect);
        EXPECT_EQ(static_cast<unsigned>(attributes.width), arrow.pictureWidth);
        EXPECT_EQ(static_cast<unsigned>(attributes.height), arrow.pictureHeight);
        EXPECT_EQ(runtime_->telepointer.hotX, TELEPOINTER_HOT_X);
        EXPECT_EQ(runtime_->telepointer.hotY, TELEPOINTER_HOT_Y);

        // The shape is the arrow: points of the design box inside and outside it.
        std::set<std::pair<int, int>> shape = shapeOf(o, window());
        double s = arrow.width / 110.0;
        auto at = [&](int x, int y) {
            return std::make_pair(static_cast<int>(arrow.border) + static_cast<int>(x * s),
                                  static_cast<int>(arrow.border) + static_cast<int>(y * s));
        };
        int right = static_cast<int>(arrow.pictureWidth) - 1;
        int bottom = static_cast<int>(arrow.pictureHeight) - 1;
        EXPECT_TRUE(shape.count(at(15, 100))) << "inside the shaft";
        EXPECT_TRUE(shape.count(at(0, 0))) << "the tip";
        EXPECT_FALSE(shape.count(at(5, 195))) << "below the barb";
        EXPECT_FALSE(shape.count({right, 0})) << "top right corner";
        EXPECT_FALSE(shape.count({0, bottom})) << "bottom left corner";
        EXPECT_FALSE(shape.count({right, bottom})) << "bottom right corner";
        for (auto [x, y] : shape) {
            EXPECT_LT(x, static_cast<int>(arrow.pictureWidth));
            EXPECT_LT(y, static_cast<int>(arrow.pictureHeight));
        }

        // Shown, the inside is the foreground colour, the outline the background colour.
        ASSERT_EQ(telepointerMove(display(0), &runtime_->telepointer, 200, 300), nullptr);
        XSync(display(0), False);
        ASSERT_TRUE(XGetWindowAttributes(o, window(), &attributes));
        EXPECT_EQ(attributes.map_state, IsViewable);
        EXPECT_EQ(attributes.x, 200 - TELEPOINTER_HOT_X);
        EXPECT_EQ(attributes.y, 300 - TELEPOINTER_HOT_Y);
        // The smallest arrow has no pixel that is neither fill nor outline for sure.
        if (DefaultDepth(o, 0) == 24 && height >= 22) {
            auto inside = at(15, 100);
            EXPECT_EQ(pixelAt(o, window(), inside.first, inside.second), 0xffcc00UL);
            EXPECT_EQ(pixelAt(o, window(), static_cast<int>(arrow.border), inside.second),
                      0x003366UL);
        }
        EXPECT_EQ(telepointerDestroy(display(0), &runtime_->telepointer), nullptr);
        XSync(display(0), False);
        EXPECT_EQ(rootChildCount(o), before);
    }
    // Drawing the telepointer never moved the screen's real pointer.
    auto pointerAfter = pointerWatch.pointer();
    ASSERT_TRUE(pointerBefore && pointerAfter);
    EXPECT_EQ(pointerAfter->x, pointerBefore->x);
    EXPECT_EQ(pointerAfter->y, pointerBefore->y);
}

TEST_F(TelepointerDrawing, LabelFontComesFromTheProgramsFontDirectoryAndThePathIsPutBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    Display* o = observer(0);
    // A font only the program's directory has: 7 pixels a character, ascent 10, descent 2.
    std::string home = testsupport::tempDir + "/home-with-font";
    bdffont::writeFontDirectory(home + "/share/fonts/GUI",
                                "-test-luxi sans-medium-r-normal--12-120-75-75-p-70-iso8859-1",
                                bdffont::asciiGlyphs(7), 10, 2);
    HomeDirectory homeSet(home);
    std::vector<std::string> pathBefore = fontPathOf(o);
    ASSERT_FALSE(pathBefore.empty());

    LogRecorder recorder;
    screen_->height = 22; // font size 12, margin 1
    setLabel("ab");
    ASSERT_EQ(make(), nullptr);
    // 2 x 7 wide plus a margin on either side and 3 margins before each character; 10 + 2 high
    // plus two margins.
    EXPECT_EQ(sizeSeen(), std::make_pair(14u + (14u + 2u + 6u), 24u + 14u));
    EXPECT_EQ(fontPathOf(o), pathBefore);

    // The label's halo in the mask: each character's block from 3 margins on, widened by 2
    // margins; between the characters and left of the first the margins stay open. Nothing
    // left of the arrow's width below it.
    std::set<std::pair<int, int>> shape = shapeOf(o, window());
    EXPECT_TRUE(shape.count({14 + 3, 24 + 0}));
    EXPECT_TRUE(shape.count({14 + 11, 24 + 13}));
    EXPECT_FALSE(shape.count({14 + 12, 24 + 5}));
    EXPECT_TRUE(shape.count({14 + 13, 24 + 5}));
    EXPECT_TRUE(shape.count({14 + 21, 24 + 13}));
    EXPECT_FALSE(shape.count({14 + 2, 24 + 5}));
    EXPECT_FALSE(shape.count({0, 24 + 13}));
    EXPECT_TRUE(testsupport::logged.empty()) << testsupport::loggedMessages().front();
}

// The label is UTF-8 (as the window and the reader keep it) and is drawn with the characters of the
// Latin-1 font: each of its glyphs beyond ASCII as wide as no other, so that the window's width,
// as another client sees it, tells which glyphs drew it; one the font lacks is its '?'.
TEST_F(TelepointerDrawing, AUtf8LabelIsDrawnWithTheCharactersTheFontHas) {
    ASSERT_NO_FATAL_FAILURE(start());
    // ASCII 7 wide; AE 9, o with stroke 5, u with diaeresis 3.
    std::vector<bdffont::Glyph> glyphs = bdffont::asciiGlyphs(7);
    for (const bdffont::Glyph& latin :
         {bdffont::Glyph{0xc6, 9}, bdffont::Glyph{0xf8, 5}, bdffont::Glyph{0xfc, 3}})
        glyphs.push_back(latin);
    const std::string home = testsupport::tempDir + "/home-with-latin-font";
    bdffont::writeFontDirectory(home + "/share/fonts/GUI",
                                "-test-luxi sans-medium-r-normal--12-120-75-75-p-70-iso8859-1",
                                glyphs, 10, 2, "ISO8859", "1");
    HomeDirectory homeSet(home);
    struct Case {
        const char* label;
        unsigned advances; // of the glyphs drawn
        unsigned characters;
    };
    const Case cases[] = {
        {"\xc3\x86r\xc3\xb8 B\xc3\xbcro", 9 + 7 + 5 + 7 + 7 + 3 + 7 + 7, 8},
        // L with stroke, o with acute and z with acute are not Latin-1 or not in the font.
        {"\xc5\x81\xc3\xb3"
         "d\xc5\xba",
         4 * 7, 4},
    };
    screen_->height = 22; // font size 12, margin 1
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        setLabel(c.label);
        ASSERT_EQ(make(), nullptr);
        // The advances plus a margin on either side and 3 margins before each character; 10 + 2
        // high plus two margins.
        EXPECT_EQ(sizeSeen(), std::make_pair(14u + c.advances + 2u + 3u * c.characters, 24u + 14u));
        EXPECT_EQ(telepointerDestroy(display(0), &runtime_->telepointer), nullptr);
    }
}

TEST_F(TelepointerDrawing, UnusableFontDirectoryFallsBackToAServerFontAndLeavesThePath) {
    ASSERT_NO_FATAL_FAILURE(start());
    Display* o = observer(0);
    // The server refuses a path with a directory it cannot read: the error is trapped.
    HomeDirectory homeSet(testsupport::tempDir + "/home-without-fonts");
    std::vector<std::string> pathBefore = fontPathOf(o);

    LogRecorder recorder;
    screen_->height = 26; // font size 13, margin 1
    setLabel("Xy");
    ASSERT_EQ(make(), nullptr);
    // The server's built-in fixed font, at the size it has.
    Font fallback = XLoadFont(o, "-*-*-*-r-*-*-13-*-*-*-*-*-iso8859-1");
    TelepointerLabelSize label = expectedLabel(o, fallback, "Xy", 1, true);
    XUnloadFont(o, fallback);
    TelepointerArrow arrow = telepointerArrowFor(26);
    EXPECT_EQ(sizeSeen(),
              std::make_pair(arrow.pictureWidth + label.width, arrow.pictureHeight + label.height));
    EXPECT_EQ(fontPathOf(o), pathBefore);
    EXPECT_TRUE(testsupport::logged.empty()) << testsupport::loggedMessages().front();
}

TEST_F(TelepointerDrawing, WhenNoFontLoadsTheDefaultFontDrawsAndThePathIsTheSameAfter) {
    ASSERT_NO_FATAL_FAILURE(start());
    Display* o = observer(0);
    // A server whose path holds no font at all.
    std::string empty = testsupport::tempDir + "/no-fonts";
    bdffont::writeFontDirectory(empty, "", {}, 0, 0);
    char* path[] = {empty.data()};
    XSetFontPath(o, path, 1);
    XSync(o, False);
    std::vector<std::string> pathBefore = fontPathOf(o);
    ASSERT_EQ(pathBefore, std::vector<std::string>{empty});
    // The program's directory refused by the server, or taken into the path but without fonts.
    std::string usable = testsupport::tempDir + "/home-empty-fonts";
    bdffont::writeFontDirectory(usable + "/share/fonts/GUI", "", {}, 0, 0);
    for (const std::string& home : {testsupport::tempDir + "/home-without-fonts", usable}) {
        SCOPED_TRACE(home);
        HomeDirectory homeSet(home);
        LogRecorder recorder;
        screen_->height = 100; // margin 1 with the default font, although the border is 2
        setLabel("ab");
        ASSERT_EQ(make(), nullptr);
        TelepointerLabelSize label = expectedLabel(o, None, "ab", 1, false);
        EXPECT_EQ(sizeSeen(), std::make_pair(59u + label.width, 104u + label.height));
        EXPECT_EQ(fontPathOf(o), pathBefore);
        // Neither the refused path nor the failed loads reach the error log.
        EXPECT_TRUE(testsupport::logged.empty()) << testsupport::loggedMessages().front();
        EXPECT_EQ(telepointerDestroy(display(0), &runtime_->telepointer), nullptr);
    }
}

// Everything made for the telepointer (its window, the pictures, masks and fonts of the drawing,
// the cursor) is gone from the server once it is destroyed: every id the program's connection
// handed out meanwhile names nothing another client can use.
TEST_F(TelepointerDrawing, ADestroyedTelepointerLeavesNoResourceOnTheServer) {
    ASSERT_NO_FATAL_FAILURE(start());
    Display* d = display(0);
    Display* o = observer(0);
    screen_->height = 40;
    setLabel("label");
    XID first = XAllocID(d);
    ASSERT_EQ(make(), nullptr);
    ASSERT_NE(window(), static_cast<Window>(None));
    ASSERT_EQ(telepointerDestroy(d, &runtime_->telepointer), nullptr);
    XSync(d, False);
    XID last = XAllocID(d);
    // The connection hands out its ids in steps of the mask's lowest bit.
    const XID mask = displayResourceMask(d);
    const XID step = mask & (~mask + 1);
    ASSERT_GT(last, first + 5 * step) << "the window, pictures, masks and GCs took ids";

    Window probe = XCreateSimpleWindow(o, DefaultRootWindow(o), 0, 0, 1, 1, 0, 0, 0);
    for (XID id = first + step; id < last; id += step) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << id);
        Window root = None;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XErrorTrap drawable(o);
        XGetGeometry(o, id, &root, &x, &y, &width, &height, &border, &depth);
        EXPECT_TRUE(drawable.end()) << "no window or pixmap";
        XErrorTrap cursor(o);
        XDefineCursor(o, probe, id);
        EXPECT_TRUE(cursor.end()) << "no cursor";
        XErrorTrap font(o);
        XFontStruct* info = XQueryFont(o, id);
        font.end();
        EXPECT_EQ(info, nullptr) << "no font";
        if (info)
            XFreeFontInfo(nullptr, info, 1);
    }
    XDestroyWindow(o, probe);
    XSync(o, False);
}

TEST_F(TelepointerDrawing, BadColourTextsAreReportedAndLeaveNoWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    Display* o = observer(0);
    size_t before = rootChildCount(o);
    struct Case {
        const char* foreground;
        const char* background;
        const char* text;
    };
    for (Case c : {Case{"#12345", "#000033336666", "Can't parse foreground color '#12345'"},
                   Case{"#ffffcccc0000", "no such colour",
                        "Can't parse background color "
                        "'no such colour'"}}) {
        SCOPED_TRACE(c.text);
        strcpy(screen_->foregroundColor, c.foreground);
        strcpy(screen_->backgroundColor, c.background);
        const char* error = make();
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, c.text);
        EXPECT_FALSE(telepointerExists(&runtime_->telepointer));
        EXPECT_EQ(rootChildCount(o), before);
    }
    // Colour names the server knows are parsed too.
    strcpy(screen_->foregroundColor, "red");
    strcpy(screen_->backgroundColor, "#000033336666");
    ASSERT_EQ(make(), nullptr);
    EXPECT_EQ(runtime_->foreground.red, 0xffff);
    EXPECT_EQ(runtime_->foreground.green, 0);
    EXPECT_EQ(runtime_->foreground.flags, DoRed | DoGreen | DoBlue);
    EXPECT_EQ(runtime_->background.blue, 0x6666);
}

TEST_F(TelepointerDrawing, UnknownLabelModeFailsWithoutLeavingTheWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    Display* o = observer(0);
    size_t before = rootChildCount(o);
    screen_->labelMode = static_cast<LabelMode>(7);
    const char* error = make();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error).rfind("Out of memory (", 0), 0u) << error;
    EXPECT_FALSE(telepointerExists(&runtime_->telepointer));
    EXPECT_EQ(rootChildCount(o), before);
}

TEST_F(TelepointerDrawing, ColoursThatCannotBeAllocatedWarnAndFallBackToBlackAndWhite) {
    ASSERT_NO_FATAL_FAILURE(start({XvfbOptions().withScreen(640, 480, 8)}));
    Display* o = observer(0);
    if (DefaultVisual(o, 0)->c_class != PseudoColor)
        GTEST_SKIP() << "the 8-bit Xvfb screen is not PseudoColor";
    // Another client takes every free cell.
    Observer helper(name(0));
    ASSERT_TRUE(helper.ok());
    unsigned long pixel = 0;
    int taken = 0;
    while (XAllocColorCells(helper.display(), DefaultColormap(helper.display(), 0), False, nullptr,
                            0, &pixel, 1))
        taken++;
    ASSERT_GT(taken, 0);
    XSync(helper.display(), False);

    LogRecorder recorder;
    strcpy(screen_->foregroundColor, "#123456789abc");
    strcpy(screen_->backgroundColor, "#fedcba987654");
    ASSERT_EQ(make(), nullptr);
    std::vector<std::string> messages = testsupport::loggedMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::string("Can't allocate telepointer colors at '") +
                               displayNameWithHost(display(0)) + "'");
    EXPECT_EQ(runtime_->telepointer.firstPixel, BlackPixel(o, 0));
    EXPECT_EQ(runtime_->telepointer.secondPixel, WhitePixel(o, 0));
    EXPECT_EQ(sizeSeen(), std::make_pair(14u, 24u));
}

// A server without SHAPE (which Xvfb always has): the fake server.
using WithoutShape = testsupport::FakeDisplayTest;

TEST_F(WithoutShape, NoTelepointerIsMadeAndTheReasonSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(openFake(xharness::FakeXOptions()));
    targetEnsure(dpy_);
    testconfig::Config config;
    ServerConfig* server = config.server(":9");
    ASSERT_NE(server, nullptr);
    ScreenConfig* screen = config.screen(server, 0);
    ASSERT_NE(screen, nullptr);
    ServerConnection connection{};
    connection.display = dpy_;
    server->run.connection = &connection;
    ScreenRuntime runtime{};
    runtime.root = DefaultRootWindow(dpy_);
    screen->runtime = &runtime;

    size_t from = fake_->requestCount();
    EXPECT_STREQ(screenMakeTelepointer(screen, screen), "No SHAPE extension available");
    EXPECT_FALSE(telepointerExists(&runtime.telepointer));
    for (const xharness::FakeRequest& request : requestsSince(from))
        EXPECT_NE(request.major, X_CreateWindow);
    screen->runtime = nullptr;
    server->run.connection = nullptr;
}

} // namespace
