// Pictures with shape masks on Xvfb, read back by a second client: a polygon's picture and mask,
// a text's, the empty text, a UTF-8 text drawn with the characters of the font's set; the first
// font of a list that loads, with the server's font path as it was afterwards; colours by name.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tillerlib/picture.h"

#include "support/bdffont.h"
#include "support/xtestsupport.h"

#include <X11/Xutil.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_picture"));

constexpr unsigned long FOREGROUND = 0xff0000;
constexpr unsigned long BACKGROUND = 0x0000ff;

class Pictures : public testsupport::XvfbClientsTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServer(xharness::XvfbOptions().withScreen(640, 480, 24)));
        root_ = DefaultRootWindow(d_);
        depth_ = static_cast<unsigned>(DefaultDepth(d_, 0));
    }
    // The pixels of a pixmap of ours as the observer reads them, row by row.
    std::vector<unsigned long> pixels(const PixmapOwner& pixmap, unsigned width, unsigned height) {
        XSync(d_, False);
        std::vector<unsigned long> result;
        XImage* image = XGetImage(o_, pixmap.get(), 0, 0, width, height, AllPlanes, ZPixmap);
        if (image == nullptr)
            return result;
        for (unsigned y = 0; y < height; y++)
            for (unsigned x = 0; x < width; x++)
                result.push_back(XGetPixel(image, static_cast<int>(x), static_cast<int>(y)));
        XDestroyImage(image);
        return result;
    }
    std::vector<std::string> fontPath(Display* display) {
        int count = 0;
        char** path = XGetFontPath(display, &count);
        std::vector<std::string> result(path, path + count);
        XFreeFontPath(path);
        return result;
    }

    Window root_ = None;
    unsigned depth_ = 0;
};

TEST_F(Pictures, APolygonFillsItsPictureAndItsMaskWithinTheOutline) {
    // A square from 4,4 to 15,15 on a 20x20 picture, outlined 2 wide.
    const XPoint square[] = {{4, 4}, {15, 4}, {15, 15}, {4, 15}, {4, 4}};
    MaskedPicture drawn =
        pictureDrawPolygon(d_, root_, depth_, square, 5, 2, 20, 20, FOREGROUND, BACKGROUND);
    ASSERT_TRUE(drawn.picture);
    ASSERT_TRUE(drawn.mask);
    EXPECT_EQ(drawn.width, 20u);
    EXPECT_EQ(drawn.height, 20u);
    const std::vector<unsigned long> picture = pixels(drawn.picture, 20, 20);
    const std::vector<unsigned long> mask = pixels(drawn.mask, 20, 20);
    ASSERT_EQ(picture.size(), 400u);
    ASSERT_EQ(mask.size(), 400u);
    struct Case {
        const char* what;
        int x, y;
        unsigned long picture;
        unsigned long mask;
    };
    const Case cases[] = {
        {"inside", 10, 10, FOREGROUND, 1},
        {"on the outline", 4, 10, BACKGROUND, 1},
        {"outside", 1, 1, BACKGROUND, 0},
        {"the far corner", 19, 19, BACKGROUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(picture[static_cast<size_t>(c.y * 20 + c.x)], c.picture);
        EXPECT_EQ(mask[static_cast<size_t>(c.y * 20 + c.x)], c.mask);
    }
}

TEST_F(Pictures, ATextIsDrawnWithAHaloAndAnEmptyOneDrawsNothing) {
    MaskedPicture empty = pictureDrawText(d_, root_, depth_, "", None, 3, FOREGROUND, BACKGROUND);
    EXPECT_FALSE(empty.picture);
    EXPECT_FALSE(empty.mask);
    EXPECT_EQ(empty.width, 0u);

    // The server's default font: a margin of 1 whatever was asked.
    MaskedPicture text = pictureDrawText(d_, root_, depth_, "Wx", None, 5, FOREGROUND, BACKGROUND);
    ASSERT_TRUE(text.picture);
    ASSERT_TRUE(text.mask);
    const std::vector<unsigned long> picture = pixels(text.picture, text.width, text.height);
    const std::vector<unsigned long> mask = pixels(text.mask, text.width, text.height);
    ASSERT_EQ(picture.size(), size_t{text.width} * text.height);
    size_t inked = 0, masked = 0;
    for (size_t i = 0; i < picture.size(); i++) {
        inked += picture[i] == FOREGROUND ? 1 : 0;
        masked += mask[i] != 0 ? 1 : 0;
        if (picture[i] == FOREGROUND) {
            EXPECT_EQ(mask[i], 1u) << "ink outside the mask at " << i;
        }
    }
    EXPECT_GT(inked, 0u);
    EXPECT_GT(masked, inked) << "the halo reaches beyond the ink";
    EXPECT_EQ(picture.front(), BACKGROUND) << "the margin is background";
}

// A UTF-8 text is drawn with the characters the font has, by the character set the font names:
// each glyph of the test's fonts is as wide as no other, so the picture's width tells which
// glyphs drew it. A character the font lacks, and a byte of no character, is its '?'.
TEST_F(Pictures, AUtf8TextIsDrawnWithTheCharactersTheFontHas) {
    struct Case {
        const char* what;
        const char* registry; // empty: the font names no character set
        const char* encoding;
        const char* text;
        int advances; // of the glyphs drawn
        size_t glyphs;
    };
    // ASCII 7 wide ('?' among them), 0xC6 (Latin-1 AE) 9, U+0141 (L with stroke) 11.
    const Case cases[] = {
        {"Latin-1", "ISO8859", "1", "\xc3\x86x", 9 + 7, 2},
        {"unnamed, taken as Latin-1", "", "", "\xc3\x86x", 9 + 7, 2},
        {"Latin-1 lacks U+0141", "ISO8859", "1", "\xc5\x81x", 7 + 7, 2},
        {"ISO 10646", "ISO10646", "1", "\xc5\x81\xc3\x86x", 11 + 9 + 7, 3},
        {"another set: ASCII alone", "KOI8", "R", "\xc3\x86x", 7 + 7, 2},
        {"a byte of no character", "ISO10646", "1", "a\xff", 7 + 7, 2},
    };
    std::vector<bdffont::Glyph> glyphs = bdffont::asciiGlyphs(7);
    glyphs.push_back({0xc6, 9});
    glyphs.push_back({0x141, 11});
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory and font of its own each: the server caches a directory it read.
        const std::string directory = testsupport::tempDir + "/glyphs" + std::to_string(number);
        const std::string name = "-test-glyphs" + std::to_string(number++) +
                                 "-medium-r-normal--12-120-75-75-p-70-" + c.registry + "-" +
                                 c.encoding;
        bdffont::writeFontDirectory(directory, name, glyphs, 10, 2, c.registry, c.encoding);
        const char* names[] = {name.c_str()};
        const Font font = fontLoadFirstFrom(d_, directory.c_str(), names, 1);
        ASSERT_NE(font, None);
        constexpr unsigned MARGIN = 2;
        MaskedPicture text =
            pictureDrawText(d_, root_, depth_, c.text, font, MARGIN, FOREGROUND, BACKGROUND);
        XUnloadFont(d_, font);
        const TextPictureSize expected = pictureTextSize(10, 2, c.advances, c.glyphs, MARGIN, true);
        EXPECT_EQ(text.width, expected.width);
        EXPECT_EQ(text.height, expected.height);
        // The glyphs are solid: ink from the first glyph's place on, 3 margins in.
        ASSERT_TRUE(text.picture);
        const std::vector<unsigned long> picture = pixels(text.picture, text.width, text.height);
        const size_t middle = size_t{text.width} * (text.height / 2);
        EXPECT_EQ(picture[middle + 3 * MARGIN + MARGIN], FOREGROUND);
        EXPECT_EQ(picture[middle + 3 * MARGIN + MARGIN - 1], BACKGROUND);
    }
}

TEST_F(Pictures, TheFirstFontThatLoadsIsKeptAndThePathIsPutBack) {
    const std::vector<std::string> before = fontPath(o_);
    const char* const names[] = {"-vb-no-such-font-*", "fixed", "cursor"};
    struct Case {
        const char* what;
        const char* directory;
        int count;
        bool loads;
    };
    const Case cases[] = {
        {"a directory the server cannot use", "/nonexistent/fonts", 3, true},
        {"no name that loads", "/nonexistent/fonts", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Font font = fontLoadFirstFrom(d_, c.directory, names, c.count);
        XSync(d_, False);
        EXPECT_EQ(font != None, c.loads);
        if (font != None) {
            XFontStruct* seen = XQueryFont(o_, font);
            EXPECT_NE(seen, nullptr) << "the font is loaded at the server";
            if (seen != nullptr)
                XFreeFontInfo(nullptr, seen, 1);
            XUnloadFont(d_, font);
        }
        EXPECT_EQ(fontPath(o_), before);
    }
}

TEST_F(Pictures, ColoursAreParsedByNameOrRefused) {
    const Colormap colormap = DefaultColormap(d_, 0);
    XColor colour{};
    ASSERT_EQ(colourParse(d_, colormap, "red", &colour), 1);
    EXPECT_EQ(colour.red, 0xffff);
    EXPECT_EQ(colour.green, 0);
    ASSERT_EQ(colourParse(d_, colormap, "rgb:00/ff/00", &colour), 1);
    EXPECT_EQ(colour.green, 0xffff);
    EXPECT_EQ(colourParse(d_, colormap, "no such colour", &colour), 0);
}

} // namespace
