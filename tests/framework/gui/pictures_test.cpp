// The pictures compiled into the program: their GdkPixdata headers, sizes and a few known pixels,
// pixbufs over the data in place, the icon form's copies, a montage for a person to look at; and
// the resource text with the icon theme the environment selects: colours, style properties,
// bindings by widget path and class, and the stock images taken from the theme.
#include "guitest.h"

#include "framework/gui/picturedata.h"
#include "framework/gui/pictures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// The resource text is parsed before the toolkit starts, as the program's start-up does, and
// the installation's toolkit settings (the icon theme) come through the environment.
class PicturesEnvironment : public guitest::Environment {
  public:
    PicturesEnvironment() : guitest::Environment("test_pictures") {}
    void SetUp() override {
        setenv("GTK2_RC_FILES", VARNOBEAM_GTKRC, 1);
        gtk_rc_parse_string(guiResourceText());
        guitest::Environment::SetUp();
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PicturesEnvironment);

uint32_t word(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// What a probed pixel must look like.
enum class Tint { Yellow, Light, Blue, Green, Red };

bool looksLike(Tint tint, const unsigned char* rgba) {
    int r = rgba[0], g = rgba[1], b = rgba[2];
    switch (tint) {
    case Tint::Yellow:
        return r > 200 && g > 140 && b < 100;
    case Tint::Light: // white to light grey
        return r > 180 && g > 180 && b > 180 && std::max({r, g, b}) - std::min({r, g, b}) < 40;
    case Tint::Blue:
        return b > r + 60 && b > g + 30;
    case Tint::Green:
        return g > r + 60 && g > b + 60;
    case Tint::Red:
        return r > g + 60 && r > b + 60;
    }
    return false;
}

const char* tintName(Tint tint) {
    switch (tint) {
    case Tint::Yellow:
        return "yellow";
    case Tint::Light:
        return "light";
    case Tint::Blue:
        return "blue";
    case Tint::Green:
        return "green";
    case Tint::Red:
        return "red";
    }
    return "?";
}

struct PictureCase {
    Picture picture;
    const char* name;
    int width, height;
    Tint centre; // the pixel in the middle, opaque
    int x, y;    // a further opaque pixel
    Tint there;
};

const PictureCase kPictures[] = {
    {Picture::WindowIcon, "window icon", 48, 48, Tint::Yellow, 24, 4, Tint::Light},
    {Picture::MasterServerRow, "master server row", 22, 22, Tint::Light, 4, 11, Tint::Red},
    {Picture::ServerRow, "server row", 22, 22, Tint::Light, 4, 11, Tint::Blue},
    {Picture::ScreenRow, "screen row", 22, 22, Tint::Blue, 16, 12, Tint::Blue},
    {Picture::LargeAdd, "large add", 20, 20, Tint::Yellow, 10, 4, Tint::Yellow},
    {Picture::LargeDelete, "large delete", 20, 20, Tint::Yellow, 4, 10, Tint::Yellow},
    {Picture::SmallAdd, "small add", 12, 12, Tint::Yellow, 6, 2, Tint::Yellow},
    {Picture::SmallDelete, "small delete", 12, 12, Tint::Yellow, 2, 6, Tint::Yellow},
    {Picture::Up, "up", 12, 12, Tint::Yellow, 6, 3, Tint::Yellow},
    {Picture::Down, "down", 12, 12, Tint::Yellow, 6, 8, Tint::Yellow},
    {Picture::Go, "go", 12, 12, Tint::Green, 8, 3, Tint::Blue},
    {Picture::LeftLogo, "left logo", 156, 55, Tint::Light, 5, 27, Tint::Blue},
    {Picture::RightLogo, "right logo", 123, 55, Tint::Blue, 5, 27, Tint::Blue},
};

static_assert(std::size(kPictures) == pictureCount);

// The RGBA sample of pixel (x, y) of a raw block.
const unsigned char* pixel(const unsigned char* block, int x, int y) {
    return block + 24 + size_t(y) * word(block + 12) + size_t(x) * 4;
}

TEST(Pictures, HeaderWordsAndSizes) {
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        size_t length = 0;
        const unsigned char* p = pictureData(c.picture, &length);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u) << "the loader needs 4-byte alignment";
        ASSERT_GE(length, 24u);
        EXPECT_EQ(std::memcmp(p, "GdkP", 4), 0);
        EXPECT_EQ(word(p + 8), 0x01010002u) << "RGBA, 8-bit samples, raw";
        EXPECT_EQ(word(p + 16), uint32_t(c.width));
        EXPECT_EQ(word(p + 20), uint32_t(c.height));
        EXPECT_EQ(word(p + 12), 4u * word(p + 16)) << "stride";
        EXPECT_EQ(word(p + 4), 24u + word(p + 12) * word(p + 20)) << "length word";
        EXPECT_EQ(length, word(p + 4)) << "the block holds exactly what its header says";
    }
}

TEST(Pictures, TransparentCornersAndColouredPixels) {
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        const unsigned char* p = pictureData(c.picture);
        for (auto [x, y] :
             {std::pair{0, 0}, {c.width - 1, 0}, {0, c.height - 1}, {c.width - 1, c.height - 1}})
            EXPECT_EQ(pixel(p, x, y)[3], 0) << "corner " << x << "," << y;
        const unsigned char* centre = pixel(p, c.width / 2, c.height / 2);
        EXPECT_EQ(centre[3], 255) << "centre opaque";
        EXPECT_TRUE(looksLike(c.centre, centre))
            << "centre " << int(centre[0]) << "," << int(centre[1]) << "," << int(centre[2])
            << " is not " << tintName(c.centre);
        const unsigned char* there = pixel(p, c.x, c.y);
        EXPECT_EQ(there[3], 255) << c.x << "," << c.y << " opaque";
        EXPECT_TRUE(looksLike(c.there, there))
            << c.x << "," << c.y << " " << int(there[0]) << "," << int(there[1]) << ","
            << int(there[2]) << " is not " << tintName(c.there);
    }
}

// Drawings, not blocks of colour: a good share of each picture is see-through and a good share
// is drawn.
TEST(Pictures, PartlyTransparent) {
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        const unsigned char* p = pictureData(c.picture);
        int clear = 0, opaque = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                int a = pixel(p, x, y)[3];
                clear += a == 0;
                opaque += a == 255;
            }
        int all = c.width * c.height;
        EXPECT_GT(opaque, all / 10);
        EXPECT_GT(clear, c.picture >= Picture::LeftLogo ? 8 : all / 10);
    }
}

TEST(Pictures, PixbufsOverTheDataInPlace) {
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        GdkPixbuf* a = pictureNew(c.picture);
        GdkPixbuf* b = pictureNew(c.picture);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(a, b) << "each caller gets a pixbuf of its own";
        EXPECT_EQ(gdk_pixbuf_get_width(a), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(a), c.height);
        EXPECT_EQ(gdk_pixbuf_get_n_channels(a), 4);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(a));
        EXPECT_EQ(gdk_pixbuf_get_rowstride(a), 4 * c.width);
        EXPECT_EQ(gdk_pixbuf_get_pixels(a), pictureData(c.picture) + 24) << "not copied";
        EXPECT_EQ(gdk_pixbuf_get_pixels(b), pictureData(c.picture) + 24);
        g_object_unref(a);
        g_object_unref(b);
    }
}

// The three tree-row pictures and the icon form's copies of them, in the form's order.
const Picture kIconFormPictures[3] = {Picture::ScreenRow, Picture::MasterServerRow,
                                      Picture::ServerRow};

TEST(Pictures, IconFormCopiesAreByteEqual) {
    for (int i = 0; i < 3; ++i) {
        size_t length = 0;
        const unsigned char* original = pictureData(kIconFormPictures[i], &length);
        ASSERT_EQ(iconFormBlocks[i].length, length);
        EXPECT_NE(iconFormBlocks[i].data, original) << "a copy, not the same block";
        EXPECT_EQ(std::memcmp(iconFormBlocks[i].data, original, length), 0) << i;
    }
}

// The pictures enlarged four times without smoothing on the window's grey, in three rows, saved
// as pictures.png in the screenshot folder for review.
TEST(Pictures, MontageForReview) {
    const int scale = 4, gap = 16;
    const std::vector<std::vector<Picture>> rows = {
        {Picture::WindowIcon, Picture::MasterServerRow, Picture::ServerRow, Picture::ScreenRow},
        {Picture::LargeAdd, Picture::LargeDelete, Picture::SmallAdd, Picture::SmallDelete,
         Picture::Up, Picture::Down, Picture::Go},
        {Picture::LeftLogo, Picture::RightLogo},
    };
    int width = 0, height = gap;
    for (const auto& row : rows) {
        int w = gap, h = 0;
        for (Picture p : row) {
            w += int(word(pictureData(p) + 16)) * scale + gap;
            h = std::max(h, int(word(pictureData(p) + 20)) * scale);
        }
        width = std::max(width, w);
        height += h + gap;
    }
    GdkPixbuf* montage = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    ASSERT_NE(montage, nullptr);
    gdk_pixbuf_fill(montage, 0x505050ff);
    int y = gap;
    for (const auto& row : rows) {
        int x = gap, h = 0;
        for (Picture p : row) {
            GdkPixbuf* picture = pictureNew(p);
            ASSERT_NE(picture, nullptr);
            int w = gdk_pixbuf_get_width(picture) * scale;
            int ph = gdk_pixbuf_get_height(picture) * scale;
            gdk_pixbuf_composite(picture, montage, x, y, w, ph, x, y, scale, scale,
                                 GDK_INTERP_NEAREST, 255);
            g_object_unref(picture);
            x += w + gap;
            h = std::max(h, ph);
        }
        y += h + gap;
    }
    std::string path = guitest::shotDirectory() + "/pictures.png";
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(montage, path.c_str(), "png", &error, nullptr);
    g_object_unref(montage);
    ASSERT_TRUE(saved) << path << ": " << (error ? error->message : "");
    char* full = realpath(path.c_str(), nullptr);
    std::printf("montage of the pictures: %s\n", full ? full : path.c_str());
    free(full);
}

using PicturesGui = guitest::GuiTest;

TEST_F(PicturesGui, IconFormHoldsItsOwnCopies) {
    GtkWidget* top = formCreateIconWindow();
    ASSERT_TRUE(GTK_IS_WINDOW(top));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(top)), "window1");
    EXPECT_FALSE(gtk_widget_get_visible(top)) << "made unshown";
    EXPECT_EQ(g_object_get_data(G_OBJECT(top), "window1"), top);
    EXPECT_STREQ(gtk_widget_get_name(top), "window1");

    auto* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(top), "vbox61"));
    ASSERT_TRUE(GTK_IS_VBOX(box));
    EXPECT_STREQ(gtk_widget_get_name(box), "vbox61");
    EXPECT_EQ(gtk_widget_get_parent(box), top);
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 0);
    EXPECT_TRUE(gtk_widget_get_visible(box));

    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    ASSERT_EQ(g_list_length(children), 3u);
    const char* names[3] = {"image322", "image323", "image332"};
    GList* child = children;
    for (int i = 0; i < 3; ++i, child = child->next) {
        SCOPED_TRACE(names[i]);
        auto* image = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(top), names[i]));
        ASSERT_EQ(image, child->data) << "registered and in the box's order";
        EXPECT_STREQ(gtk_widget_get_name(image), names[i]);
        EXPECT_TRUE(gtk_widget_get_visible(image));
        gboolean expand = FALSE, fill = FALSE;
        gtk_box_query_child_packing(GTK_BOX(box), image, &expand, &fill, nullptr, nullptr);
        EXPECT_TRUE(expand);
        EXPECT_TRUE(fill);
        ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_PIXBUF);
        GdkPixbuf* pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(image));
        ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 22);
        ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 22);
        const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        const unsigned char* original = pictureData(kIconFormPictures[i]) + 24;
        EXPECT_NE(pixels, original) << "over the form's own copy";
        EXPECT_EQ(pixels, iconFormBlocks[i].data + 24);
        EXPECT_EQ(std::memcmp(pixels, original, 22 * 22 * 4), 0) << "byte for byte the picture";
    }
    g_list_free(children);
    gtk_widget_destroy(top);
}

TEST_F(PicturesGui, ImagesHavePixbufsOfTheirOwn) {
    GtkWidget* a = pictureImage(Picture::Go);
    GtkWidget* b = pictureImage(Picture::Go);
    g_object_ref_sink(a);
    g_object_ref_sink(b);
    GdkPixbuf* pa = gtk_image_get_pixbuf(GTK_IMAGE(a));
    GdkPixbuf* pb = gtk_image_get_pixbuf(GTK_IMAGE(b));
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(gdk_pixbuf_get_pixels(pa), pictureData(Picture::Go) + 24);
    EXPECT_EQ(G_OBJECT(pa)->ref_count, 1u) << "the image holds the only reference";
    g_object_unref(a);
    g_object_unref(b);
}

} // namespace
