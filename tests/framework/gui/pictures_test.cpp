// The pictures compiled into the program: their GdkPixdata headers, sizes and a few known pixels,
// pixbufs over the data in place, the icon form's copies, a montage for a person to look at; and
// the resource text with the icon theme the environment selects: colours, style properties,
// bindings by widget path and class, and the stock images taken from the theme.
#include "guitest.h"

#include "framework/gui/picturedata.h"
#include "framework/gui/pictures.h"
#include "framework/gui/widgets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// The resource text is parsed before the toolkit starts, as the program's start-up does; the
// installation's toolkit settings (the icon theme) come through the environment.
class PicturesEnvironment : public guitest::Environment {
  public:
    PicturesEnvironment() : guitest::Environment("test_pictures") {}
    // The variable and the parsed text must both be in place before guitest::Environment::SetUp
    // runs, since the toolkit starts there and reads its settings only then. The third argument of
    // setenv, 1, replaces any GTK2_RC_FILES the shell already set, so the icon theme always comes
    // from VARNOBEAM_GTKRC.
    void SetUp() override {
        setenv("GTK2_RC_FILES", VARNOBEAM_GTKRC, 1);
        gtk_rc_parse_string(guiResourceText());
        guitest::Environment::SetUp();
    }
};

// Registering at namespace scope runs during static initialisation, before main. gtest then owns
// the environment and calls its SetUp once, before any test in this file. The returned pointer is
// kept only so the call has somewhere to go.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PicturesEnvironment);

// Reads four bytes as one big-endian 32-bit number, the byte order of the GdkPixdata header words.
// For example, the bytes 00 00 00 30 give 48.
uint32_t word(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// What a probed pixel must look like.
enum class Tint { Yellow, Light, Blue, Green, Red };

// Checks only red, green and blue and ignores alpha. Each tint is a coarse threshold, so small
// shifts in the artwork still pass. For example, (230, 170, 40) is Yellow because 230 > 200, 170 >
// 140 and 40 < 100. For Light, (200, 190, 185) has a spread of 15 and passes, while (200, 190,
// 150) has a spread of 50 and fails.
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
    // Reached only for a value outside the enumeration, for which the switch has no case.
    return false;
}

// Gives the tint's word for the failure messages of TransparentCornersAndColouredPixels.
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

// One row per picture: the size its header must state, and two opaque pixels to probe with their
// expected tints. x must stay below width and y below height, because pixel() reads without
// bounds.
struct PictureCase {
    Picture picture;
    const char* name;
    int width, height;
    Tint centre; // the pixel in the middle, opaque
    int x, y;    // a further opaque pixel
    Tint there;
};

// PartlyTransparent picks the logos with a comparison on Picture. That comparison, not this table,
// decides which rows get the looser see-through rule.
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

// Adding a Picture without adding a row here stops the build. Only the count is checked, not the
// order of the rows.
static_assert(std::size(kPictures) == pictureCount);

// The RGBA sample of pixel (x, y) of a raw block.
const unsigned char* pixel(const unsigned char* block, int x, int y) {
    // The header is 24 bytes long, so pixel rows start at offset 24. Each row is as long as the
    // stride word at offset 12, and each pixel takes 4 bytes. For a 22-wide picture the stride is
    // 88, so pixel (4, 11) starts at 24 + 11·88 + 16 = 1008.
    return block + 24 + size_t(y) * word(block + 12) + size_t(x) * 4;
}

// Checks the header words against each other and against the table: the magic at 0, the length at
// 4, the type at 8, the stride at 12, the width at 16 and the height at 20. For the 48×48 window
// icon the stride is 192 and the length is 24 + 192·48 = 9240. The length returned through the
// pointer must equal that word.
TEST(Pictures, HeaderWordsAndSizes) {
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        size_t length = 0;
        const unsigned char* p = pictureData(c.picture, &length);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u) << "the loader needs 4-byte alignment";
        // An ASSERT inside the loop returns from the whole test, not just this picture. It runs
        // before any word is read, so the reads up to offset 24 stay inside the block.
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

// The four corners must be fully clear, with alpha 0. The centre is taken at (width/2, height/2),
// so for the 156×55 left logo it is (78, 27).
TEST(Pictures, TransparentCornersAndColouredPixels) {
    for (const PictureCase& c : kPictures) {
        SCOPED_TRACE(c.name);
        const unsigned char* p = pictureData(c.picture);
        // Structured bindings over a braced list of pairs visit the four corners. The first
        // element's explicit std::pair fixes the type of the others.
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
    // Counts only fully clear pixels (alpha 0) and fully opaque ones (alpha 255). Edge pixels with
    // partial alpha count as neither. For a 22×22 picture, all is 484, so each count must exceed
    // 48.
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
        // The comparison picks LeftLogo and every Picture after it in the enumeration's order.
        // Those pictures need only more than 8 clear pixels, since a logo is drawn almost edge to
        // edge.
        EXPECT_GT(clear, c.picture >= Picture::LeftLogo ? 8 : all / 10);
    }
}

// Two calls give distinct pixbuf objects, yet both point at the same bytes at offset 24 of the
// compiled block. pictureNew therefore wraps the data rather than copying it. Each pixbuf is
// released with exactly one unref.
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

// Index i of iconFormBlocks pairs with kIconFormPictures[i]. The lengths are compared with an
// ASSERT first, so memcmp never reads past either block. A different address with equal bytes
// shows the form has a copy of its own.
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
    // The canvas size is worked out from the header words before any drawing. Each row is gap +
    // Σ(width·4 + gap) wide, and the canvas height is gap + Σ(row height + gap). Row one gives 16
    // + 208 + 3·104 = 536, row two gives 16 + 2·96 + 5·64 = 528, and row three gives 16 + 640 +
    // 508 = 1164. The canvas is therefore 1164 wide and 16 + 208 + 96 + 236 = 556 high.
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
    // The canvas has 8-bit RGB samples and no alpha channel. The fill word 0x505050ff gives the
    // grey that DefaultStyleColoursByState expects as the normal background.
    GdkPixbuf* montage = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    ASSERT_NE(montage, nullptr);
    gdk_pixbuf_fill(montage, 0x505050ff);
    // The drawing pass walks the rows in the same order and with the same gaps as the sizing pass.
    // Each picture therefore lands inside the canvas that pass measured.
    int y = gap;
    for (const auto& row : rows) {
        int x = gap, h = 0;
        for (Picture p : row) {
            GdkPixbuf* picture = pictureNew(p);
            ASSERT_NE(picture, nullptr);
            int w = gdk_pixbuf_get_width(picture) * scale;
            int ph = gdk_pixbuf_get_height(picture) * scale;
            // The destination rectangle and the offsets are both (x, y), and the scale is 4.
            // Source pixel (0, 0) therefore covers canvas pixels x…x+3 and y…y+3.
            // Nearest-neighbour sampling keeps the pixels blocky. The overall alpha of 255 leaves
            // only each picture's own alpha to blend it with the grey.
            gdk_pixbuf_composite(picture, montage, x, y, w, ph, x, y, scale, scale,
                                 GDK_INTERP_NEAREST, 255);
            // The canvas now holds its own blended pixels, so the picture can be released straight
            // away.
            g_object_unref(picture);
            x += w + gap;
            h = std::max(h, ph);
        }
        y += h + gap;
    }
    std::string path = guitest::shotDirectory() + "/pictures.png";
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(montage, path.c_str(), "png", &error, nullptr);
    // The canvas is released before the ASSERT, so a failed save, which returns from the test,
    // does not leak it. The error is set only when the save fails, so the message reads it only
    // then.
    g_object_unref(montage);
    ASSERT_TRUE(saved) << path << ": " << (error ? error->message : "");
    // realpath makes the printed location absolute. When it fails, the relative path is printed
    // instead, and free on its null result does nothing.
    char* full = realpath(path.c_str(), nullptr);
    std::printf("montage of the pictures: %s\n", full ? full : path.c_str());
    free(full);
}

using PicturesGui = guitest::GuiTest;

// formCreateIconWindow builds the window without showing it. guiFindWidget finds widgets by name,
// the toplevel included. The three images must be the box's children in order, each with a 22×22
// pixbuf over iconFormBlocks[i] + 24. The pixbuf must not lie over pictureData, and its 22·22·4 =
// 1936 pixel bytes must equal the picture's.
TEST_F(PicturesGui, IconFormHoldsItsOwnCopies) {
    GtkWidget* top = formCreateIconWindow();
    ASSERT_TRUE(GTK_IS_WINDOW(top));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(top)), "window1");
    EXPECT_FALSE(gtk_widget_get_visible(top)) << "made unshown";
    EXPECT_EQ(guiFindWidget(top, "window1"), top);
    EXPECT_STREQ(gtk_widget_get_name(top), "window1");

    GtkWidget* box = guiFindWidget(top, "vbox61");
    ASSERT_TRUE(GTK_IS_VBOX(box));
    EXPECT_STREQ(gtk_widget_get_name(box), "vbox61");
    EXPECT_EQ(gtk_widget_get_parent(box), top);
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), 0);
    EXPECT_TRUE(gtk_widget_get_visible(box));

    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    // The count is asserted before the walk, so child->next is never followed past the end of the
    // list.
    ASSERT_EQ(g_list_length(children), 3u);
    const char* names[3] = {"image322", "image323", "image332"};
    GList* child = children;
    for (int i = 0; i < 3; ++i, child = child->next) {
        SCOPED_TRACE(names[i]);
        GtkWidget* image = guiFindWidget(top, names[i]);
        ASSERT_EQ(image, child->data) << "registered and in the box's order";
        EXPECT_STREQ(gtk_widget_get_name(image), names[i]);
        EXPECT_TRUE(gtk_widget_get_visible(image));
        gboolean expand = FALSE, fill = FALSE;
        // The two null arguments skip the padding and the pack type. Only expand and fill are
        // checked.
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
    // Registered under its own name, the window still goes away with its widgets.
    gpointer gone = top;
    g_object_add_weak_pointer(G_OBJECT(top), &gone);
    gtk_widget_destroy(top);
    guitest::settle();
    EXPECT_EQ(gone, nullptr) << "window1 finalized once destroyed";
}

// g_object_ref_sink takes the floating references of the new images, so the images outlive this
// point, and the final unrefs finalise them. gtk_image_get_pixbuf adds no reference. A count of 1
// therefore means pictureImage kept none of its own after handing the pixbuf over.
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

// The resource text as the toolkit's start-up receives it.
TEST(ResourceText, OneTextWithItsCommentHeader) {
    // The exact length fails on any edit to the text, so the number must change with the text.
    // Each style only needs to appear somewhere in the text.
    const char* text = guiResourceText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), 7443u);
    EXPECT_EQ(text[0], '#');
    for (const char* style :
         {"style \"default\"", "style \"mainWindow\" = \"default\"",
          "style \"highlight\" = \"default\"", "style \"bnxnotebook\" = \"default\""})
        EXPECT_NE(std::strstr(text, style), nullptr) << style;
    // The bindings in their order.
    const char* bindings[] = {"widget \"Main_Window\" style \"mainWindow\"",
                              "widget \"Main_Window.*.highlightWidget?\" style \"highlight\"",
                              "widget \"Main_Window.*.highlightWidget??\" style \"highlight\"",
                              "class \"GtkObject\" style \"default\"",
                              "class \"GtkNotebook\" style \"bnxnotebook\""};
    // Each binding is searched for only after the end of the previous match. This checks the order
    // of the bindings as well as their presence.
    const char* after = text;
    for (const char* binding : bindings) {
        const char* at = std::strstr(after, binding);
        ASSERT_NE(at, nullptr) << binding << " after the bindings before it";
        after = at + std::strlen(binding);
    }
}

// GdkColor channels are 16 bits wide, and the top 8 bits of each are printed. For example, red
// 0x5050 gives "50", so (0x5050, 0x5050, 0x5050) becomes "#505050". The buffer of 8 holds '#', six
// digits and the terminator.
std::string colourText(const GdkColor& c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red >> 8, c.green >> 8, c.blue >> 8);
    return text;
}

// A toplevel named name holding a vertical box; destroyed by the fixture.
GtkWidget* windowNamed(const char* name, GtkWidget** box) {
    // The window is never shown. Its name becomes the first element of the widget path that the
    // resource bindings match against.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, name);
    *box = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), *box);
    return window;
}

// The name is set before gtk_widget_ensure_style, because the style is resolved from the widget
// path at that call. ensure_style lets a test read the style without showing the window. The
// widget is packed without expand, fill or padding.
GtkWidget* packed(GtkWidget* box, GtkWidget* widget, const char* name = nullptr) {
    if (name)
        gtk_widget_set_name(widget, name);
    gtk_box_pack_start(GTK_BOX(box), widget, FALSE, FALSE, 0);
    gtk_widget_ensure_style(widget);
    return widget;
}

// The states in GtkStateType order, so index 0 is NORMAL and index 4 is INSENSITIVE, as the style
// arrays are indexed.
const char* const kStateNames[5] = {"NORMAL", "ACTIVE", "PRELIGHT", "SELECTED", "INSENSITIVE"};

// The window is named Other_Window so that only the class binding on GtkObject, the default style,
// can apply. Each row's array is indexed by the state number 0–4 and compared as "#rrggbb" text.
TEST_F(PicturesGui, DefaultStyleColoursByState) {
    GtkWidget* box = nullptr;
    windowNamed("Other_Window", &box);
    GtkWidget* widget = packed(box, gtk_event_box_new());
    GtkStyle* style = gtk_widget_get_style(widget);
    struct Row {
        const char* what;
        const GdkColor* colours;
        const char* want[5]; // NORMAL, ACTIVE, PRELIGHT, SELECTED, INSENSITIVE
    } rows[] = {
        {"bg", style->bg, {"#505050", "#303030", "#003366", "#003366", "#454545"}},
        {"fg", style->fg, {"#ebebeb", "#ebebeb", "#ffffff", "#ffffff", "#757575"}},
        {"base", style->base, {"#505050", "#003366", "#003366", "#003366", "#454545"}},
        {"text", style->text, {"#ffffff", "#ffffff", "#ffffff", "#ffffff", "#757575"}},
    };
    for (const Row& row : rows)
        for (int state = 0; state < 5; ++state)
            EXPECT_EQ(colourText(row.colours[state]), row.want[state])
                << row.what << "[" << kStateNames[state] << "]";
    EXPECT_EQ(style->xthickness, 2);
    EXPECT_EQ(style->ythickness, 2);
    // Plain colours: no background picture in any state.
    for (int state = 0; state < 5; ++state)
        EXPECT_EQ(style->bg_pixmap[state], nullptr) << kStateNames[state];
}

// Each output starts at a value the expected result differs from: TRUE for the steppers and 0 for
// the sizes. A property left unread would therefore show up as a failure.
TEST_F(PicturesGui, DefaultStyleProperties) {
    GtkWidget* box = nullptr;
    windowNamed("Other_Window", &box);
    GtkWidget* bar = packed(box, gtk_vscrollbar_new(nullptr));
    gboolean backward = TRUE, forward = TRUE;
    gint trough = 0, slider = 0, stepper = 0, minSlider = 0;
    gtk_widget_style_get(bar, "has-secondary-backward-stepper", &backward,
                         "has-secondary-forward-stepper", &forward, "trough-border", &trough,
                         "slider-width", &slider, "stepper-size", &stepper, "min-slider-length",
                         &minSlider, nullptr);
    EXPECT_FALSE(backward);
    EXPECT_FALSE(forward);
    EXPECT_EQ(trough, 1);
    EXPECT_EQ(slider, 14);
    EXPECT_EQ(stepper, 14);
    EXPECT_EQ(minSlider, 20);

    GtkWidget* entry = packed(box, gtk_entry_new());
    GdkColor* cursor = nullptr;
    GdkColor* secondary = nullptr;
    // The colour and border properties are boxed values copied out to the caller. That is why each
    // is freed with gdk_color_free or gtk_border_free after its check.
    gtk_widget_style_get(entry, "cursor-color", &cursor, "secondary-cursor-color", &secondary,
                         nullptr);
    ASSERT_NE(cursor, nullptr);
    ASSERT_NE(secondary, nullptr);
    EXPECT_EQ(colourText(*cursor), "#ffffff");
    EXPECT_EQ(colourText(*secondary), "#003366");
    gdk_color_free(cursor);
    gdk_color_free(secondary);

    GtkWidget* button = packed(box, gtk_button_new_with_label("OK"));
    for (const char* property : {"default-border", "default-outside-border"}) {
        GtkBorder* border = nullptr;
        gtk_widget_style_get(button, property, &border, nullptr);
        ASSERT_NE(border, nullptr) << property;
        EXPECT_EQ(border->left, 1) << property;
        EXPECT_EQ(border->right, 1) << property;
        EXPECT_EQ(border->top, 1) << property;
        EXPECT_EQ(border->bottom, 1) << property;
        gtk_border_free(border);
    }
}

// Widgets below the main window named "highlightWidget" and one or two characters more are
// highlighted; with three, or outside the main window, they keep the default style.
TEST_F(PicturesGui, HighlightByWidgetPath) {
    GtkWidget* mainBox = nullptr;
    GtkWidget* main = windowNamed("Main_Window", &mainBox);
    GtkWidget* otherBox = nullptr;
    windowNamed("Other_Window", &otherBox);
    gtk_widget_ensure_style(main);
    EXPECT_EQ(colourText(gtk_widget_get_style(main)->bg[GTK_STATE_NORMAL]), "#505050");
    struct Case {
        const char* name;
        bool belowMain;
        const char* normal;
        const char* insensitive;
    } cases[] = {
        {"highlightWidget1", true, "#606060", "#606060"},
        {"highlightWidget12", true, "#606060", "#606060"},
        {"highlightWidget123", true, "#505050", "#454545"},
        {"highlightWidget", true, "#505050", "#454545"},
        {"highlightWidget1", false, "#505050", "#454545"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.belowMain ? " below Main_Window" : " elsewhere"));
        // packed sets the name before resolving the style, so the name is already part of the path
        // the bindings see.
        GtkWidget* widget = packed(c.belowMain ? mainBox : otherBox, gtk_event_box_new(), c.name);
        GtkStyle* style = gtk_widget_get_style(widget);
        EXPECT_EQ(colourText(style->bg[GTK_STATE_NORMAL]), c.normal);
        EXPECT_EQ(colourText(style->bg[GTK_STATE_INSENSITIVE]), c.insensitive);
        // the rest is the default style's
        EXPECT_EQ(colourText(style->bg[GTK_STATE_SELECTED]), "#003366");
        EXPECT_EQ(colourText(style->fg[GTK_STATE_NORMAL]), "#ebebeb");
    }
}

// The RGB of pixel (x, y) of a pixbuf.
std::string pixelText(GdkPixbuf* pixbuf, int x, int y) {
    // The address uses the pixbuf's own row stride and channel count, so the function reads RGB
    // and RGBA pixbufs alike. Only the first three samples are printed, so alpha is ignored. x and
    // y are not range-checked.
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", p[0], p[1], p[2]);
    return text;
}

// What the server shows of the widget's toplevel.
GdkPixbuf* windowPixels(GtkWidget* widget) {
    // Reads back from the display the toplevel's GdkWindow as it is currently drawn. The window
    // must already be realised and shown for it to exist. The caller owns the new pixbuf.
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    int width = 0, height = 0;
    gdk_drawable_get_size(window, &width, &height);
    return gdk_pixbuf_get_from_drawable(nullptr, window, nullptr, 0, 0, 0, 0, width, height);
}

// The current tab on the normal background, the others dark blue: a pixel beside each tab's
// label, inside the tab, as the server shows it.
TEST_F(PicturesGui, NotebookTabsAsDrawn) {
    // Page 1 becomes current only after the window is shown, and settle() lets that redraw reach
    // the display before the pixels are read. The pixel one column left of each tab label, at half
    // its height, still lies inside the tab. Label allocations are used directly as coordinates in
    // the toplevel's pixbuf.
    GtkWidget* box = nullptr;
    GtkWidget* window = windowNamed("Main_Window", &box);
    GtkWidget* notebook = gtk_notebook_new();
    gtk_box_pack_start(GTK_BOX(box), notebook, TRUE, TRUE, 0);
    GtkWidget* labels[3];
    for (int i = 0; i < 3; ++i) {
        std::string text = "Page " + std::to_string(i);
        labels[i] = gtk_label_new(text.c_str());
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("body"), labels[i]);
    }
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 120);
    ASSERT_TRUE(guitest::showAndWait(window));
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), 1);
    guitest::settle();
    std::string shot = guitest::saveScreenshot(window, "pictures-notebook-tabs");
    GdkPixbuf* pixels = windowPixels(window);
    ASSERT_NE(pixels, nullptr);
    for (int i = 0; i < 3; ++i) {
        GtkAllocation a;
        gtk_widget_get_allocation(labels[i], &a);
        EXPECT_EQ(pixelText(pixels, a.x - 1, a.y + a.height / 2), i == 1 ? "#505050" : "#003366")
            << "tab " << i << " in " << shot;
    }
    g_object_unref(pixels);
}

// An insensitive label's text in its colour: the pixels of its letters that are fully covered.
TEST_F(PicturesGui, InsensitiveLabelText) {
    // Large bold letters give many pixels lying wholly inside the strokes. Anti-aliased edge
    // pixels are blends that match neither colour. At least 21 pixels must be exactly the
    // insensitive foreground #757575. None may be the normal foreground #ebebeb, which would show
    // the text drawn as sensitive.
    GtkWidget* box = nullptr;
    GtkWidget* window = windowNamed("Main_Window", &box);
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), "<span size=\"xx-large\" weight=\"bold\">HIMW</span>");
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_widget_set_sensitive(label, FALSE);
    ASSERT_TRUE(guitest::showAndWait(window));
    std::string shot = guitest::saveScreenshot(window, "pictures-insensitive-label");
    GdkPixbuf* pixels = windowPixels(window);
    ASSERT_NE(pixels, nullptr);
    GtkAllocation a;
    gtk_widget_get_allocation(label, &a);
    int text = 0, normal = 0;
    for (int y = a.y; y < a.y + a.height; ++y)
        for (int x = a.x; x < a.x + a.width; ++x) {
            std::string p = pixelText(pixels, x, y);
            text += p == "#757575";
            normal += p == "#ebebeb";
        }
    g_object_unref(pixels);
    EXPECT_GT(text, 20) << shot;
    EXPECT_EQ(normal, 0) << "no text in the sensitive colour: " << shot;
}

// Names the icon theme has no icon under, so rendering the stock item shows the missing image
// instead. gtk-indent and gtk-unindent are looked up bare. gtk-redo-rtl and gtk-undo-rtl arise
// from the -rtl suffix that twoWay items receive.
const std::string kThemeGaps[] = {"gtk-indent", "gtk-unindent", "gtk-redo-rtl", "gtk-undo-rtl"};

// The stock images from the icon theme the environment selects, by the item's own name or by
// its name for the text direction.
TEST_F(PicturesGui, StockImagesFromTheIconTheme) {
    // The theme name arrives through GTK2_RC_FILES, which PicturesEnvironment::SetUp sets before
    // the toolkit starts.
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-icon-theme-name", &theme, nullptr);
    EXPECT_STREQ(theme, "gnome");
    g_free(theme);

    const char* items[] = {"gtk-add",
                           "gtk-apply",
                           "gtk-bold",
                           "gtk-cancel",
                           "gtk-cdrom",
                           "gtk-clear",
                           "gtk-close",
                           "gtk-color-picker",
                           "gtk-convert",
                           "gtk-copy",
                           "gtk-cut",
                           "gtk-delete",
                           "gtk-dialog-authentication",
                           "gtk-dialog-error",
                           "gtk-dialog-info",
                           "gtk-dialog-question",
                           "gtk-dialog-warning",
                           "gtk-directory",
                           "gtk-dnd",
                           "gtk-dnd-multiple",
                           "gtk-execute",
                           "gtk-file",
                           "gtk-find",
                           "gtk-find-and-replace",
                           "gtk-floppy",
                           "gtk-go-back",
                           "gtk-go-down",
                           "gtk-go-forward",
                           "gtk-go-up",
                           "gtk-goto-bottom",
                           "gtk-goto-first",
                           "gtk-goto-last",
                           "gtk-goto-top",
                           "gtk-harddisk",
                           "gtk-help",
                           "gtk-home",
                           "gtk-indent",
                           "gtk-index",
                           "gtk-italic",
                           "gtk-jump-to",
                           "gtk-justify-center",
                           "gtk-justify-fill",
                           "gtk-justify-left",
                           "gtk-justify-right",
                           "gtk-missing-image",
                           "gtk-network",
                           "gtk-new",
                           "gtk-no",
                           "gtk-ok",
                           "gtk-open",
                           "gtk-paste",
                           "gtk-preferences",
                           "gtk-print",
                           "gtk-print-preview",
                           "gtk-properties",
                           "gtk-quit",
                           "gtk-redo",
                           "gtk-refresh",
                           "gtk-remove",
                           "gtk-revert-to-saved",
                           "gtk-save",
                           "gtk-save-as",
                           "gtk-select-color",
                           "gtk-select-font",
                           "gtk-sort-ascending",
                           "gtk-sort-descending",
                           "gtk-spell-check",
                           "gtk-stop",
                           "gtk-strikethrough",
                           "gtk-undelete",
                           "gtk-underline",
                           "gtk-undo",
                           "gtk-unindent",
                           "gtk-yes",
                           "gtk-zoom-100",
                           "gtk-zoom-fit",
                           "gtk-zoom-in",
                           "gtk-zoom-out"};
    // Guards the count, so an item dropped from or added to the list is noticed.
    static_assert(std::size(items) == 78);
    // For these items the theme icon is looked up with "-ltr" or "-rtl" added, following the
    // widget's text direction. For example, "gtk-undo" on the right-to-left image becomes
    // "gtk-undo-rtl".
    const std::string twoWay[] = {"gtk-go-back",         "gtk-go-forward", "gtk-goto-first",
                                  "gtk-goto-last",       "gtk-jump-to",    "gtk-redo",
                                  "gtk-revert-to-saved", "gtk-undelete",   "gtk-undo"};

    GtkWidget* box = nullptr;
    windowNamed("Main_Window", &box);
    GtkWidget* ltr = packed(box, gtk_image_new());
    GtkWidget* rtl = packed(box, gtk_image_new());
    gtk_widget_set_direction(ltr, GTK_TEXT_DIR_LTR);
    gtk_widget_set_direction(rtl, GTK_TEXT_DIR_RTL);
    GtkIconTheme* icons = gtk_icon_theme_get_default();
    gint size = 0;
    // The pixel size of GTK_ICON_SIZE_BUTTON is used for the theme lookup. The expected pixbuf and
    // the rendered one are therefore asked for at the same size.
    ASSERT_TRUE(gtk_icon_size_lookup(GTK_ICON_SIZE_BUTTON, &size, nullptr));
    for (const char* item : items) {
        bool directed = std::find(std::begin(twoWay), std::end(twoWay), item) != std::end(twoWay);
        for (GtkWidget* widget : {ltr, rtl}) {
            bool right = widget == rtl;
            std::string name = std::string(item) + (directed ? (right ? "-rtl" : "-ltr") : "");
            SCOPED_TRACE(std::string(item) + (right ? " right to left as " : " as ") + name);
            // Returns a new reference, or null when the theme has no icon of that name. No lookup
            // flags are set.
            GdkPixbuf* want =
                gtk_icon_theme_load_icon(icons, name.c_str(), size, GtkIconLookupFlags(0), nullptr);
            // Named by the text for the one name but only per direction in the theme, or
            // only left to right: these show the toolkit's missing image.
            bool gap = std::find(std::begin(kThemeGaps), std::end(kThemeGaps), name) !=
                       std::end(kThemeGaps);
            // A gap must still be missing from the theme. If the theme gains the icon, this fails,
            // and the name has to leave kThemeGaps.
            if (gap) {
                EXPECT_FALSE(gtk_icon_theme_has_icon(icons, name.c_str())) << "no longer a gap";
                EXPECT_EQ(want, nullptr);
                if (want)
                    g_object_unref(want);
                continue;
            }
            ASSERT_NE(want, nullptr) << "the theme has the icon";
            // Renders the stock item through the widget's style and text direction, the way an
            // image in the program would show it.
            GdkPixbuf* got = gtk_widget_render_icon(widget, item, GTK_ICON_SIZE_BUTTON, nullptr);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(gdk_pixbuf_get_width(got), gdk_pixbuf_get_width(want));
            EXPECT_EQ(gdk_pixbuf_get_height(got), gdk_pixbuf_get_height(want));
            // The bytes are compared only when width, height and row stride all agree. Otherwise
            // the two buffers would not line up row for row.
            if (gdk_pixbuf_get_width(got) == gdk_pixbuf_get_width(want) &&
                gdk_pixbuf_get_height(got) == gdk_pixbuf_get_height(want) &&
                gdk_pixbuf_get_rowstride(got) == gdk_pixbuf_get_rowstride(want)) {
                size_t bytes = size_t(gdk_pixbuf_get_rowstride(got)) * gdk_pixbuf_get_height(got);
                EXPECT_EQ(
                    std::memcmp(gdk_pixbuf_get_pixels(got), gdk_pixbuf_get_pixels(want), bytes), 0);
            }
            g_object_unref(got);
            g_object_unref(want);
        }
    }
}

} // namespace
