// Pictures with shape masks on Xvfb, read back by a second client: a polygon's picture and mask,
// a text's, the empty text; the first font of a list that loads, with the server's font path as it
// was afterwards; colours by name.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tillerlib/picture.h"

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
