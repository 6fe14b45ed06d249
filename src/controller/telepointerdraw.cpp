// The picture and shape of a screen's telepointer: the scaled arrow with its border, the label
// with a halo, and the label font loaded from the program's font directory.
#include "controller/telepointerdraw.h"

#include "controller/frontendcalls.h"
#include "controller/records.h"
#include "controller/screenruntime.h"
#include "controller/server.h"
#include "framework/install.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"
#include "tillerlib/telepointer.h"
#include "tillerlib/xown.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

namespace {

// The arrow in its design box of 110 x 200, closed.
constexpr XPoint ARROW_DESIGN[TELEPOINTER_ARROW_POINTS] = {
    {0, 0}, {0, 160}, {40, 120}, {80, 200}, {100, 190}, {60, 110}, {110, 110}, {0, 0},
};
constexpr int ARROW_DESIGN_WIDTH = 110;
constexpr int ARROW_DESIGN_HEIGHT = 200;
constexpr unsigned ARROW_HEIGHT_MIN = 8;
constexpr unsigned FONT_SIZE_MIN = 12;

// In order of preference, each filled with the pixel size.
const char* const LABEL_FONT_NAMES[] = {
    "-*-luxi sans-*-r-*-*-%d-*-*-*-*-*-iso8859-1",
    "-*-luxi*-*-r-*-*-%d-*-*-*-*-*-iso8859-1",
    "-*-*-*-r-*-*-%d-*-*-*-*-*-iso8859-1",
};
constexpr int LABEL_FONTS = sizeof LABEL_FONT_NAMES / sizeof *LABEL_FONT_NAMES;

// The server part of a label: the name up to the '.' after its ':'.
const char* labelServerName(const ScreenConfig* masterScreen, size_t* length) {
    const char* name = "";
    if (masterScreen != nullptr && masterScreen->server != nullptr)
        name = masterScreen->server->canonicalName;
    *length = strlen(name);
    if (const char* colon = strrchr(name, ':')) {
        if (const char* dot = strchr(colon, '.'))
            *length = static_cast<size_t>(dot - name);
    }
    return name;
}

char* copyOf(const char* text, size_t length) {
    auto* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

PixmapOwner makePixmap(Display* display, Window root, unsigned width, unsigned height,
                       unsigned depth) {
    return PixmapOwner(display, XCreatePixmap(display, root, width, height, depth));
}

GcOwner makeGc(Display* display, Drawable drawable, Font font = None) {
    XGCValues values{};
    values.font = font;
    return GcOwner(display, XCreateGC(display, drawable, font != None ? GCFont : 0, &values));
}

void fill(Display* display, Drawable drawable, GC gc, unsigned long pixel, unsigned width,
          unsigned height) {
    XSetForeground(display, gc, pixel);
    XFillRectangle(display, drawable, gc, 0, 0, width, height);
}

// The arrow filled with inside and outlined b wide with outline.
void drawArrow(Display* display, Drawable drawable, GC gc, const TelepointerArrow& arrow,
               unsigned long inside, unsigned long outline) {
    // X coordinates are 16 bits wide: the arrow of a height beyond about 31,000 does not fit.
    XPoint points[TELEPOINTER_ARROW_POINTS];
    for (int i = 0; i < TELEPOINTER_ARROW_POINTS; i++)
        points[i] =
            XPoint{static_cast<short>(arrow.points[i].x), static_cast<short>(arrow.points[i].y)};
    XSetForeground(display, gc, inside);
    XFillPolygon(display, drawable, gc, points, TELEPOINTER_ARROW_POINTS, Complex, CoordModeOrigin);
    XSetForeground(display, gc, outline);
    XSetLineAttributes(display, gc, arrow.border, LineSolid, CapButt, JoinMiter);
    XDrawLines(display, drawable, gc, points, TELEPOINTER_ARROW_POINTS, CoordModeOrigin);
}

// A picture and its depth-1 mask of one size.
struct Drawing {
    PixmapOwner picture;
    PixmapOwner mask;
    unsigned width = 0;
    unsigned height = 0;
};

Drawing drawArrowPictures(Display* display, Window root, unsigned depth,
                          const TelepointerArrow& arrow, unsigned long foreground,
                          unsigned long background) {
    Drawing result;
    result.width = arrow.pictureWidth;
    result.height = arrow.pictureHeight;
    result.picture = makePixmap(display, root, result.width, result.height, depth);
    GcOwner gc = makeGc(display, result.picture.get());
    fill(display, result.picture.get(), gc.get(), background, result.width, result.height);
    drawArrow(display, result.picture.get(), gc.get(), arrow, foreground, background);

    result.mask = makePixmap(display, root, result.width, result.height, 1);
    GcOwner maskGc = makeGc(display, result.mask.get());
    fill(display, result.mask.get(), maskGc.get(), 0, result.width, result.height);
    drawArrow(display, result.mask.get(), maskGc.get(), arrow, 1, 1);
    return result;
}

// The label text in font (None: the server's default font, margin 1) with a halo of m pixels in
// the mask. Empty when the text has no width to draw.
Drawing drawLabelPictures(Display* display, Window root, unsigned depth, const char* text,
                          Font font, unsigned border, unsigned long foreground,
                          unsigned long background) {
    Drawing result;
    unsigned margin = font != None ? border : 1;
    int length = static_cast<int>(strlen(text));

    // Sized on a throw-away pixmap: the graphics contexts need a drawable of each depth.
    PixmapOwner probe = makePixmap(display, root, 1, 1, 1);
    GcOwner probeGc = makeGc(display, probe.get(), font);
    int direction = 0, ascent = 0, descent = 0;
    XCharStruct overall{};
    XQueryTextExtents(display, XGContextFromGC(probeGc.get()), text, length, &direction, &ascent,
                      &descent, &overall);

    std::unique_ptr<XTextItem[]> items;
    if (font != None) {
        items.reset(new (std::nothrow) XTextItem[static_cast<size_t>(length)]);
        if (items) {
            for (int i = 0; i < length; i++)
                items[i] =
                    XTextItem{const_cast<char*>(text + i), 1, static_cast<int>(3 * margin), None};
        }
    }
    TelepointerLabelSize size = telepointerLabelSize(
        ascent, descent, overall.width, static_cast<size_t>(length), margin, items != nullptr);
    // A pixmap cannot be empty; a text without width draws nothing anyway.
    if (size.width == 0 || size.height == 0)
        return result;
    result.width = size.width;
    result.height = size.height;
    auto drawText = [&](Drawable drawable, GC gc, int x, int y) {
        if (items)
            XDrawText(display, drawable, gc, x, y, items.get(), length);
        else
            XDrawString(display, drawable, gc, x, y, text, length);
    };

    result.picture = makePixmap(display, root, result.width, result.height, depth);
    GcOwner gc = makeGc(display, result.picture.get(), font);
    fill(display, result.picture.get(), gc.get(), background, result.width, result.height);
    XSetForeground(display, gc.get(), foreground);
    int m = static_cast<int>(margin);
    drawText(result.picture.get(), gc.get(), m, m + ascent);

    result.mask = makePixmap(display, root, result.width, result.height, 1);
    GcOwner maskGc = makeGc(display, result.mask.get(), font);
    fill(display, result.mask.get(), maskGc.get(), 0, result.width, result.height);
    XSetForeground(display, maskGc.get(), 1);
    for (int dy = 0; dy <= 2 * m; dy++)
        for (int dx = 0; dx <= 2 * m; dx++)
            drawText(result.mask.get(), maskGc.get(), dx, ascent + dy);
    return result;
}

// The arrow and the label composed into the telepointer's window.
void drawTelepointer(Display* display, ScreenConfig* screen, const char* label) {
    ScreenRuntime* runtime = screen->runtime;
    Telepointer* telepointer = &runtime->telepointer;
    Window root = runtime->root;
    unsigned depth = static_cast<unsigned>(DefaultDepth(display, screen->number));
    unsigned long foreground = telepointer->firstPixel;
    unsigned long background = telepointer->secondPixel;

    TelepointerArrow arrow = telepointerArrowFor(screen->height);
    Drawing arrowDrawing = drawArrowPictures(display, root, depth, arrow, foreground, background);
    Drawing labelDrawing;
    if (label != nullptr) {
        FontOwner font(display, screenLoadLabelFont(display, telepointerFontSize(arrow.height)));
        labelDrawing = drawLabelPictures(display, root, depth, label, font.get(), arrow.border,
                                         foreground, background);
    }

    unsigned width = arrowDrawing.width + labelDrawing.width;
    unsigned height = arrowDrawing.height + labelDrawing.height;
    PixmapOwner picture = makePixmap(display, root, width, height, depth);
    PixmapOwner mask = makePixmap(display, root, width, height, 1);
    GcOwner gc = makeGc(display, picture.get());
    GcOwner maskGc = makeGc(display, mask.get());
    fill(display, mask.get(), maskGc.get(), 0, width, height);
    XCopyArea(display, arrowDrawing.picture.get(), picture.get(), gc.get(), 0, 0,
              arrowDrawing.width, arrowDrawing.height, 0, 0);
    XCopyArea(display, arrowDrawing.mask.get(), mask.get(), maskGc.get(), 0, 0, arrowDrawing.width,
              arrowDrawing.height, 0, 0);
    if (labelDrawing.picture) {
        int x = static_cast<int>(arrowDrawing.width);
        int y = static_cast<int>(arrowDrawing.height);
        XCopyArea(display, labelDrawing.picture.get(), picture.get(), gc.get(), 0, 0,
                  labelDrawing.width, labelDrawing.height, x, y);
        XCopyArea(display, labelDrawing.mask.get(), mask.get(), maskGc.get(), 0, 0,
                  labelDrawing.width, labelDrawing.height, x, y);
    }
    telepointerSetShape(display, telepointer, width, height, picture.get(), mask.get(),
                        TELEPOINTER_HOT_X, TELEPOINTER_HOT_Y);
}

} // namespace

TelepointerArrow telepointerArrowFor(unsigned height) {
    TelepointerArrow arrow{};
    arrow.height = height < ARROW_HEIGHT_MIN ? ARROW_HEIGHT_MIN : height;
    arrow.border = static_cast<unsigned>(arrow.height * 0.02);
    if (arrow.border < 1)
        arrow.border = 1;
    arrow.width = static_cast<unsigned>(static_cast<float>(arrow.height) *
                                        static_cast<float>(ARROW_DESIGN_WIDTH) /
                                        static_cast<float>(ARROW_DESIGN_HEIGHT));
    double scale = arrow.width / static_cast<double>(ARROW_DESIGN_WIDTH);
    int b = static_cast<int>(arrow.border);
    for (int i = 0; i < TELEPOINTER_ARROW_POINTS; i++) {
        arrow.points[i].x = b + static_cast<int>(ARROW_DESIGN[i].x * scale);
        arrow.points[i].y = b + static_cast<int>(ARROW_DESIGN[i].y * scale);
    }
    arrow.pictureWidth = arrow.width + 2 * arrow.border;
    arrow.pictureHeight = arrow.height + 2 * arrow.border;
    return arrow;
}

unsigned telepointerFontSize(unsigned height) {
    unsigned size = height / 2;
    return size < FONT_SIZE_MIN ? FONT_SIZE_MIN : size;
}

TelepointerLabelSize telepointerLabelSize(int ascent, int descent, int overallWidth,
                                          size_t characters, unsigned margin, bool spaced) {
    TelepointerLabelSize size{};
    long width = overallWidth;
    if (spaced)
        width += 2L * margin + 3L * margin * static_cast<long>(characters);
    long height = static_cast<long>(ascent) + descent + 2L * margin;
    size.width = width > 0 ? static_cast<unsigned>(width) : 0;
    size.height = height > 0 ? static_cast<unsigned>(height) : 0;
    return size;
}

const char* screenTelepointerLabelText(const ScreenConfig* screen, const ScreenConfig* masterScreen,
                                       LabelText* text) {
    text->reset();
    char* made = nullptr;
    size_t serverLength = 0;
    switch (screen->labelMode) {
    case LABEL_USER:
        made = strdup(sysUserName());
        break;
    case LABEL_SERVER: {
        const char* server = labelServerName(masterScreen, &serverLength);
        made = copyOf(server, serverLength);
        break;
    }
    case LABEL_USER_AT_SERVER: {
        const char* server = labelServerName(masterScreen, &serverLength);
        const char* user = sysUserName();
        size_t userLength = strlen(user);
        made = static_cast<char*>(malloc(userLength + 1 + serverLength + 1));
        if (made != nullptr)
            snprintf(made, userLength + 1 + serverLength + 1, "%s@%.*s", user,
                     static_cast<int>(serverLength), server);
        break;
    }
    case LABEL_TEXT:
        made = strdup(screen->labelText != nullptr ? screen->labelText : "");
        break;
    default:
        return SCREEN_OUT_OF_MEMORY();
    }
    if (made == nullptr)
        return SCREEN_OUT_OF_MEMORY();
    if (made[0] == '\0') {
        free(made);
        return nullptr;
    }
    text->reset(made);
    return nullptr;
}

Font screenLoadLabelFont(Display* display, unsigned size) {
    char directory[FILES_PATH_SIZE];
    const char* home = homeDirectory();
    snprintf(directory, sizeof directory, "%s/share/fonts/GUI", home != nullptr ? home : "");

    XGrabServer(display);
    int count = 0;
    FontPathPtr oldPath(XGetFontPath(display, &count));
    // Without the old path it could not be put back: then the path is left alone.
    char** newPath = nullptr;
    if (oldPath != nullptr)
        newPath = static_cast<char**>(malloc((static_cast<size_t>(count) + 1) * sizeof(char*)));
    // Errors of setting or putting back the path (a directory the server cannot use) are
    // trapped; the server keeps its path then.
    std::optional<XErrorTrap> trap;
    if (newPath != nullptr) {
        newPath[0] = directory;
        for (int i = 0; i < count; i++)
            newPath[i + 1] = oldPath.get()[i];
        trap.emplace(display);
        XSetFontPath(display, newPath, count + 1);
        free(newPath);
    } else {
        XUngrabServer(display);
    }

    // One trap per load, each opened just before its load: an error goes to the innermost trap
    // opened before its request, so each trap tells whether its own load failed.
    std::optional<XErrorTrap> loadTraps[LABEL_FONTS];
    FontOwner loads[LABEL_FONTS];
    for (int i = 0; i < LABEL_FONTS; i++) {
        char name[128];
        snprintf(name, sizeof name, LABEL_FONT_NAMES[i], static_cast<int>(size));
        loadTraps[i].emplace(display);
        loads[i] = FontOwner(display, XLoadFont(display, name));
    }
    XSync(display, False);
    bool failed[LABEL_FONTS] = {};
    for (int i = LABEL_FONTS - 1; i >= 0; i--)
        failed[i] = loadTraps[i]->endWithoutSync();
    Font font = None;
    for (int i = 0; i < LABEL_FONTS; i++) {
        // A load that failed left nothing to unload; the first that loaded is kept, the others go.
        if (failed[i])
            loads[i].release();
        else if (font == None)
            font = loads[i].release();
        else
            loads[i].reset();
    }

    // Put back whatever happened to the loads, still inside the trap.
    if (trap) {
        XSetFontPath(display, oldPath.get(), count);
        trap->end();
        XUngrabServer(display);
        XFlush(display);
    }
    return font;
}

const char* screenMakeTelepointer(ScreenConfig* screen, ScreenConfig* masterScreen) {
    ScreenRuntime* runtime = screen->runtime;
    Display* display = serverDisplay(screen->server);
    int number = screen->number;
    Telepointer* telepointer = &runtime->telepointer;
    if (!telepointerCreate(display, number, logProgramName(), runtime->root,
                           DefaultDepth(display, number), CopyFromParent,
                           DefaultColormap(display, number), 0, 1, telepointer))
        return tr("No SHAPE extension available");

    Colormap colormap = DefaultColormap(display, number);
    if (!XParseColor(display, colormap, screen->foregroundColor, &runtime->foreground)) {
        telepointerDestroy(display, telepointer);
        return tmpPrintf(tr("Can't parse foreground color '%s'"), screen->foregroundColor);
    }
    if (!XParseColor(display, colormap, screen->backgroundColor, &runtime->background)) {
        telepointerDestroy(display, telepointer);
        return tmpPrintf(tr("Can't parse background color '%s'"), screen->backgroundColor);
    }
    runtime->foreground.flags = DoRed | DoGreen | DoBlue;
    runtime->background.flags = DoRed | DoGreen | DoBlue;
    if (!telepointerSetColours(display, telepointer, &runtime->foreground, &runtime->background))
        warn(tmpPrintf(tr("Can't allocate telepointer colors at '%s'"),
                       displayNameWithHost(display)));

    LabelText label;
    if (const char* error = screenTelepointerLabelText(screen, masterScreen, &label)) {
        // The window made above would otherwise stay on the server.
        telepointerDestroy(display, telepointer);
        return error;
    }
    drawTelepointer(display, screen, label.get());
    XFlush(display);
    return nullptr;
}
