// Cursors: font, invisible and bitmap cursors and where they are applied; window picking,
// highlighting with inverted drawing, and cursor image records.
#include "tillerlib/cursor.h"

#include "tillerlib/screensaver.h"
#include "tillerlib/target.h"
#include "tillerlib/xown.h"
#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// 16-bit RGB colours of bitmap cursors.
XColor rgb(unsigned short red, unsigned short green, unsigned short blue) {
    XColor colour = {};
    colour.red = red;
    colour.green = green;
    colour.blue = blue;
    colour.flags = DoRed | DoGreen | DoBlue;
    return colour;
}
const XColor BLACK = rgb(0, 0, 0);
const XColor WHITE = rgb(65535, 65535, 65535);
const XColor RED = rgb(65535, 0, 0);

// The largest bitmap cursor here is 32x32.
constexpr unsigned BITMAP_MAX_BYTES = 32 * 32 / 8;

// A cursor drawn as text rows: '#' is set in source and mask, '+' in the mask only (drawn in the
// background colour), '.' in neither.
struct CursorArt {
    unsigned width;
    unsigned height;
    unsigned hotX;
    unsigned hotY;
    const XColor* foreground;
    const XColor* background;
    const char* const* rows;
};

constexpr const char* NO_ENTRY_ROWS[] = {
    ".......##.......", "....########....", "...##########...", "..############..",
    ".##############.", ".##############.", ".##..........##.", "###..........###",
    "###..........###", ".##..........##.", ".##############.", ".##############.",
    "..############..", "...##########...", "....########....", ".......##.......",
};
constexpr const char* STOP_ROWS[] = {
    "....++++++++++++....", "...++++++++++++++...", "..++++++++++++++++..", ".++++++++++++++++++.",
    "++++++++++++++++++++", "+++###+###+###+###++", "+++#++++#++#+#+#+#++", "+++###++#++#+#+###++",
    "+++++#++#++#+#+#++++", "+++###++#++###+#++++", "++++++++++++++++++++", "++++++++++++++++++++",
    ".++++++++++++++++++.", "..++++++++++++++++..", "...++++++++++++++...", "....++++++++++++....",
};
constexpr const char* PAUSE_ROWS[] = {
    "................", "...++++++++++...", "...+###++###+...", "...+###++###+...",
    "...+###++###+...", "...+###++###+...", "...+###++###+...", "...+###++###+...",
    "...+###++###+...", "...+###++###+...", "...+###++###+...", "...+###++###+...",
    "...+###++###+...", "...+###++###+...", "...++++++++++...", "................",
};
constexpr const char* PLAY_ROWS[] = {
    "................", "...+++..........", "...+#++.........", "...+##++........",
    "...+###+++......", "...+#####++.....", "...+######++....", "...+#######+++..",
    "...+#########+..", "...+#######+++..", "...+######++....", "...+#####++.....",
    "...+###+++......", "...+##++........", "...+#++.........", "...+++..........",
};
constexpr const char* CAMERA_ROWS[] = {
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "..........############..........", "..........############..........",
    "..........############.####.....", "..........############.####.....",
    "....########################....", "...##########################...",
    "...##########################...", "...##########################...",
    "...##########################...", "...##########......##########...",
    "...#########........#########...", "...#########..####..#########...",
    "...#########..####..#########...", "...#########..####..#########...",
    "...#########..####..#########...", "...#########........#########...",
    "...##########......##########...", "...##########################...",
    "...##########################...", "...##########################...",
    "...##########################...", "....########################....",
    "................................", "................................",
    "................................", "................................",
};
constexpr const char* CLAPPERBOARD_ROWS[] = {
    "................................", "................................",
    "................................", "................................",
    "................................", "................................",
    "...##########################...", "...#++++##++++##++++##++++###...",
    "...##++++##++++##++++##++++##...", "...###++++##++++##++++##++++#...",
    "...#+##++++##++++##++++##+++#...", "...##########################...",
    "...###..........................", "...##########################...",
    "...#++++++++++++++++++++++++#...", "...#++++++++++++++++++++++++#...",
    "...#++++++++++++++++++++++++#...", "...#++++++++++++++++++++++++#...",
    "...##########################...", "...#++++++++++++++++++++++++#...",
    "...#++++++++++++++++++++++++#...", "...#++++++++++++++++++++++++#...",
    "...#++++++++++++++++++++++++#...", "...#++++++++++++++++++++++++#...",
    "...#++++++++++++++++++++++++#...", "...#++++++++++++++++++++++++#...",
    "...#++++++++++++++++++++++++#...", "...#++++++++++++++++++++++++#...",
    "...#++++++++++++++++++++++++#...", "...##########################...",
    "................................", "................................",
};

// Every row of an art is as wide as the art says.
template <size_t N> constexpr bool rowsAre(const char* const (&rows)[N], size_t width) {
    for (const char* row : rows)
        if (std::char_traits<char>::length(row) != width)
            return false;
    return true;
}
static_assert(rowsAre(NO_ENTRY_ROWS, 16) && std::size(NO_ENTRY_ROWS) == 16);
static_assert(rowsAre(STOP_ROWS, 20) && std::size(STOP_ROWS) == 16);
static_assert(rowsAre(PAUSE_ROWS, 16) && std::size(PAUSE_ROWS) == 16);
static_assert(rowsAre(PLAY_ROWS, 16) && std::size(PLAY_ROWS) == 16);
static_assert(rowsAre(CAMERA_ROWS, 32) && std::size(CAMERA_ROWS) == 32);
static_assert(rowsAre(CLAPPERBOARD_ROWS, 32) && std::size(CLAPPERBOARD_ROWS) == 32);

const CursorArt NO_ENTRY = {16, 16, 7, 7, &RED, &WHITE, NO_ENTRY_ROWS};
const CursorArt STOP = {20, 16, 10, 8, &RED, &WHITE, STOP_ROWS};
const CursorArt PAUSE = {16, 16, 8, 8, &BLACK, &WHITE, PAUSE_ROWS};
const CursorArt PLAY = {16, 16, 8, 8, &WHITE, &BLACK, PLAY_ROWS};
const CursorArt CAMERA = {32, 32, 16, 16, &BLACK, &WHITE, CAMERA_ROWS};
const CursorArt CLAPPERBOARD = {32, 32, 16, 16, &BLACK, &WHITE, CLAPPERBOARD_ROWS};

// A cursor from source and mask bits; the two bitmaps are freed at once.
Cursor bitmapCursor(Display* display, int screen, unsigned width, unsigned height,
                    const unsigned char* source, const unsigned char* mask, XColor foreground,
                    XColor background, unsigned hotX, unsigned hotY) {
    Window root = RootWindow(display, screen);
    PixmapOwner sourceMap(
        display,
        XCreateBitmapFromData(display, root, reinterpret_cast<const char*>(source), width, height));
    PixmapOwner maskMap;
    if (mask != source)
        maskMap = PixmapOwner(display, XCreateBitmapFromData(display, root,
                                                             reinterpret_cast<const char*>(mask),
                                                             width, height));
    return XCreatePixmapCursor(display, sourceMap.get(), maskMap ? maskMap.get() : sourceMap.get(),
                               &foreground, &background, hotX, hotY);
}

Cursor artCursor(Display* display, int screen, const CursorArt& art) {
    unsigned char source[BITMAP_MAX_BYTES] = {};
    unsigned char mask[BITMAP_MAX_BYTES] = {};
    for (unsigned y = 0; y < art.height; y++) {
        for (unsigned x = 0; x < art.width; x++) {
            char c = art.rows[y][x];
            if (c == '#')
                bitmapSetPixel(x, y, source, art.width);
            if (c == '#' || c == '+')
                bitmapSetPixel(x, y, mask, art.width);
        }
    }
    return bitmapCursor(display, screen, art.width, art.height, source, mask, *art.foreground,
                        *art.background, art.hotX, art.hotY);
}

Cursor invisibleCursor(Display* display, int screen) {
    const unsigned char empty[1] = {0};
    return bitmapCursor(display, screen, 1, 1, empty, empty, BLACK, WHITE, 0, 0);
}

// Applies a cursor made for the operation and frees it; None is applied as it is.
void applyAndFree(Display* display, Window window, int device, Cursor cursor) {
    CursorOwner made(display, cursor);
    cursorApply(display, window, device, made.get());
    made.reset();
    targetFlushIfAsked(display);
}

void setFontCursor(Display* display, Window window, int device, unsigned glyph) {
    applyAndFree(display, window, device, XCreateFontCursor(display, glyph));
}

// An invert GC that draws through child windows.
GcOwner invertGc(Display* display, Drawable drawable, int lineWidth) {
    XGCValues values = {};
    values.function = GXinvert;
    values.line_width = lineWidth;
    values.line_style = LineSolid;
    values.subwindow_mode = IncludeInferiors;
    return GcOwner(display,
                   XCreateGC(display, drawable,
                             GCFunction | GCLineWidth | GCLineStyle | GCSubwindowMode, &values));
}

bool hasWmState(Display* display, Window window, Atom wmState) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success)
        return false;
    XFreePtr<unsigned char[]> owned(data);
    return type != None;
}

// The first window with WM_STATE among the children of window, level by level below each child.
Window clientBelow(Display* display, Window window, Atom wmState) {
    Window root = None, parent = None;
    Window* listed = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &listed, &count))
        return None;
    XFreePtr<Window[]> children(listed);
    Window found = None;
    for (unsigned i = 0; i < count && found == None; i++)
        if (hasWmState(display, children[i], wmState))
            found = children[i];
    for (unsigned i = 0; i < count && found == None; i++)
        found = clientBelow(display, children[i], wmState);
    return found;
}

void freeImageBuffers(unsigned char* picture, unsigned char* mask) {
    free(picture);
    if (mask != picture)
        free(mask);
}

} // namespace

void cursorApply(Display* display, Window window, int device, Cursor cursor) {
    if (device != DEVICE_MOUSE) {
        LOG_PROBLEM("WIP");
        return;
    }
    if (window != None)
        XDefineCursor(display, window, cursor);
    else
        XChangeActivePointerGrab(display, 0, cursor, CurrentTime);
    targetFlushIfAsked(display);
}

Cursor cursorCreateArrow(Display* display) {
    Cursor cursor = XCreateFontCursor(display, CURSOR_GLYPH_LEFT_PTR);
    targetFlushIfAsked(display);
    return cursor;
}

Cursor cursorCreateWatch(Display* display) {
    Cursor cursor = XCreateFontCursor(display, CURSOR_GLYPH_WATCH);
    targetFlushIfAsked(display);
    return cursor;
}

Cursor cursorCreateFleur(Display* display) {
    Cursor cursor = XCreateFontCursor(display, CURSOR_GLYPH_FLEUR);
    targetFlushIfAsked(display);
    return cursor;
}

Cursor cursorCreateInvisible(Display* display, int screen) {
    Cursor cursor = invisibleCursor(display, screen);
    targetFlushIfAsked(display);
    return cursor;
}

Cursor cursorCreateCamera(Display* display, int screen) {
    Cursor cursor = artCursor(display, screen, CAMERA);
    targetFlushIfAsked(display);
    return cursor;
}

Cursor cursorCreateClapperboard(Display* display, int screen) {
    Cursor cursor = artCursor(display, screen, CLAPPERBOARD);
    targetFlushIfAsked(display);
    return cursor;
}

void cursorFree(Display* display, Cursor cursor) {
    if (cursor == None)
        return;
    CursorOwner(display, cursor).reset();
    targetFlushIfAsked(display);
}

void cursorSetInvisible(Display* display, int screen, Window window, int device) {
    applyAndFree(display, window, device, invisibleCursor(display, screen));
}

void cursorSetArrow(Display* display, int, Window window, int device) {
    setFontCursor(display, window, device, CURSOR_GLYPH_LEFT_PTR);
}

void cursorSetWatch(Display* display, int, Window window, int device) {
    setFontCursor(display, window, device, CURSOR_GLYPH_WATCH);
}

void cursorSetXCursor(Display* display, int, Window window, int device) {
    setFontCursor(display, window, device, CURSOR_GLYPH_X_CURSOR);
}

void cursorSetHand(Display* display, int, Window window, int device) {
    setFontCursor(display, window, device, CURSOR_GLYPH_HAND2);
}

void cursorSetLeftButton(Display* display, int, Window window, int device) {
    setFontCursor(display, window, device, CURSOR_GLYPH_LEFTBUTTON);
}

void cursorSetMiddleButton(Display* display, int, Window window, int device) {
    setFontCursor(display, window, device, CURSOR_GLYPH_MIDDLEBUTTON);
}

void cursorSetRightButton(Display* display, int, Window window, int device) {
    setFontCursor(display, window, device, CURSOR_GLYPH_RIGHTBUTTON);
}

void cursorSetFrame(Display* display, int screen, Window window, int device, unsigned width,
                    unsigned height) {
    Cursor cursor = None;
    if (width && height) {
        size_t bytes = (width + 7) / 8 * static_cast<size_t>(height);
        auto* source = static_cast<unsigned char*>(malloc(bytes));
        auto* mask = static_cast<unsigned char*>(calloc(bytes, 1));
        if (!source || !mask) {
            free(source);
            free(mask);
            LOG_ERROR("%s", OUT_OF_MEMORY());
            return;
        }
        memset(source, 0xff, bytes);
        for (unsigned x = 0; x < width; x++) {
            bitmapSetPixel(x, 0, mask, width);
            bitmapSetPixel(x, height - 1, mask, width);
        }
        for (unsigned y = 0; y < height; y++) {
            bitmapSetPixel(0, y, mask, width);
            bitmapSetPixel(width - 1, y, mask, width);
        }
        cursor = bitmapCursor(display, screen, width, height, source, mask, WHITE, BLACK, width / 2,
                              height / 2);
        free(source);
        free(mask);
    }
    applyAndFree(display, window, device, cursor);
}

void cursorSetCross(Display* display, int screen, Window window, int device, unsigned width,
                    unsigned height) {
    Cursor cursor = None;
    if (width >= 3 && height >= 3) {
        size_t bytes = (width + 7) / 8 * static_cast<size_t>(height);
        auto* bits = static_cast<unsigned char*>(calloc(bytes, 1));
        if (!bits) {
            LOG_ERROR("%s", OUT_OF_MEMORY());
            return;
        }
        for (unsigned x = 0; x < width; x++)
            bitmapSetPixel(x, height / 2, bits, width);
        for (unsigned y = 0; y < height; y++)
            bitmapSetPixel(width / 2, y, bits, width);
        cursor = bitmapCursor(display, screen, width, height, bits, bits, BLACK, WHITE, width / 2,
                              height / 2);
        free(bits);
    }
    applyAndFree(display, window, device, cursor);
}

void cursorSetDot(Display* display, int screen, Window window, int device) {
    const unsigned char bits[2] = {0x03, 0x00};
    applyAndFree(display, window, device,
                 bitmapCursor(display, screen, 2, 2, bits, bits, BLACK, WHITE, 2, 2));
}

void cursorSetNoEntry(Display* display, int screen, Window window, int device) {
    applyAndFree(display, window, device, artCursor(display, screen, NO_ENTRY));
}

void cursorSetStop(Display* display, int screen, Window window, int device) {
    applyAndFree(display, window, device, artCursor(display, screen, STOP));
}

void cursorSetPause(Display* display, int screen, Window window, int device) {
    applyAndFree(display, window, device, artCursor(display, screen, PAUSE));
}

void cursorSetPlay(Display* display, int screen, Window window, int device) {
    applyAndFree(display, window, device, artCursor(display, screen, PLAY));
}

void bitmapSetPixel(unsigned x, unsigned y, unsigned char* buffer, unsigned width) {
    buffer[static_cast<size_t>(y) * ((width + 7) / 8) + x / 8] |=
        static_cast<unsigned char>(1u << (x % 8));
}

Window windowPick(Display* display, int, unsigned button) {
    Window root = DefaultRootWindow(display);
    CursorOwner crosshair(display, XCreateFontCursor(display, CURSOR_GLYPH_CROSSHAIR));
    if (XGrabPointer(display, root, True, ButtonPressMask | ButtonReleaseMask, GrabModeSync,
                     GrabModeAsync, None, crosshair.get(), CurrentTime) != GrabSuccess) {
        crosshair.reset();
        targetFlushIfAsked(display);
        return None;
    }
    saverReset(display);
    XEvent event = {};
    for (;;) {
        XAllowEvents(display, SyncPointer, CurrentTime);
        XWindowEvent(display, root, ButtonPressMask | ButtonReleaseMask, &event);
        if (event.type == ButtonRelease && (button == 0 || event.xbutton.button == button))
            break;
    }
    XUngrabPointer(display, CurrentTime);
    crosshair.reset();
    targetFlushIfAsked(display);
    return event.xbutton.subwindow != None ? event.xbutton.subwindow : root;
}

Window windowPickClient(Display* display, int screen, unsigned button) {
    Window picked = windowPick(display, screen, button);
    if (picked == None || picked == DefaultRootWindow(display))
        return picked;
    Atom wmState = XInternAtom(display, "WM_STATE", False);
    if (hasWmState(display, picked, wmState))
        return picked;
    Window client = clientBelow(display, picked, wmState);
    return client != None ? client : picked;
}

void highlightPosition(Display* display, int screen, int x, int y) {
    targetTrace(display, "Highlighting position %d,%d...", x, y);
    Window root = RootWindow(display, screen);
    GcOwner gc = invertGc(display, root, 3);
    XGrabServer(display);
    // Drawn once with short pauses, then erased by drawing the same circles again.
    const unsigned pauses[2] = {15, 20};
    for (int pass = 0; pass < 2; pass++) {
        for (int diameter = 250; diameter >= 40; diameter -= 30) {
            XDrawArc(display, root, gc.get(), x - diameter / 2, y - diameter / 2,
                     static_cast<unsigned>(diameter), static_cast<unsigned>(diameter), 0, 360 * 64);
            targetFlushIfAsked(display);
            sleepMs(pauses[pass]);
        }
        if (pass == 0)
            sleepMs(100);
    }
    XUngrabServer(display);
    gc.reset();
    targetFlushIfAsked(display);
}

void highlightGeometry(Display* display, int screen, int x, int y, unsigned width,
                       unsigned height) {
    targetTrace(display, "Highlighting geometry %u%u...", width, height);
    Window root = RootWindow(display, screen);
    GcOwner gc = invertGc(display, root, 0);
    XGrabServer(display);
    const unsigned pauses[2] = {10, 15};
    for (int pass = 0; pass < 2; pass++) {
        for (int n = 20; n >= 0; n--) {
            long w = static_cast<long>(width) - 2 * n;
            long h = static_cast<long>(height) - 2 * n;
            // An area smaller than the inset has no rectangle at this step.
            if (w >= 0 && h >= 0)
                XDrawRectangle(display, root, gc.get(), x + n, y + n, static_cast<unsigned>(w),
                               static_cast<unsigned>(h));
            targetFlushIfAsked(display);
            sleepMs(pauses[pass]);
        }
    }
    XUngrabServer(display);
    gc.reset();
    targetFlushIfAsked(display);
}

void drawCrosshair(Display* display, Window window, int x, int y) {
    GcOwner gc = invertGc(display, window, 0);
    XDrawLine(display, window, gc.get(), x, 0, x, 16384);
    XDrawLine(display, window, gc.get(), 0, y, 16384, y);
    gc.reset();
    targetFlushIfAsked(display);
}

size_t cursorImageSize(const CursorImage* image) {
    return (static_cast<size_t>(image->width) * image->bitsPerPixel + 7) / 8 * image->height;
}

int cursorImageCopy(const CursorImage* source, CursorImage* destination) {
    size_t size = cursorImageSize(source);
    unsigned char* picture = nullptr;
    unsigned char* mask = nullptr;
    if (source->picture) {
        picture = static_cast<unsigned char*>(malloc(size ? size : 1));
        if (!picture)
            return 0;
        memcpy(picture, source->picture, size);
    }
    if (source->mask == source->picture) {
        mask = picture;
    } else if (source->mask) {
        mask = static_cast<unsigned char*>(malloc(size ? size : 1));
        if (!mask) {
            free(picture);
            return 0;
        }
        memcpy(mask, source->mask, size);
    }
    *destination = *source;
    destination->picture = picture;
    destination->mask = mask;
    return 1;
}

void cursorImageFreeData(CursorImage* image) {
    freeImageBuffers(image->picture, image->mask);
    image->picture = nullptr;
    image->mask = nullptr;
}

int cursorImageAssign(const CursorImage* source, CursorImage* destination) {
    if (source == destination)
        return 1;
    cursorImageFreeData(destination);
    return cursorImageCopy(source, destination);
}

CursorImage* cursorImageArrayDup(const CursorImage* array, int count) {
    if (!array || count <= 0)
        return nullptr;
    auto* copy = static_cast<CursorImage*>(calloc(static_cast<size_t>(count), sizeof(CursorImage)));
    if (!copy)
        return nullptr;
    for (int i = 0; i < count; i++) {
        if (!cursorImageCopy(&array[i], &copy[i])) {
            cursorImageArrayFree(copy, i);
            return nullptr;
        }
    }
    return copy;
}

void cursorImageArrayFree(CursorImage* array, int count) {
    if (!array)
        return;
    for (int i = 0; i < count; i++)
        cursorImageFreeData(&array[i]);
    free(array);
}
