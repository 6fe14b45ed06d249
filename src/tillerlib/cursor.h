// Cursors: font, invisible and bitmap cursors, applied to a window or to the active pointer grab;
// picking a window by clicking, highlighting with inverted drawing, and cursor image records.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

// Applies cursor for device (DEVICE_MOUSE only; other devices log "WIP"): defined on window, or
// with window None made the cursor of the active pointer grab (event mask 0, current time).
void cursorApply(Display* display, Window window, int device, Cursor cursor);

// Glyphs of the standard cursor font.
inline constexpr unsigned CURSOR_GLYPH_X_CURSOR = 0;
inline constexpr unsigned CURSOR_GLYPH_CROSSHAIR = 34;
inline constexpr unsigned CURSOR_GLYPH_FLEUR = 52;
inline constexpr unsigned CURSOR_GLYPH_HAND2 = 60;
inline constexpr unsigned CURSOR_GLYPH_LEFT_PTR = 68;
inline constexpr unsigned CURSOR_GLYPH_LEFTBUTTON = 74;
inline constexpr unsigned CURSOR_GLYPH_MIDDLEBUTTON = 82;
inline constexpr unsigned CURSOR_GLYPH_RIGHTBUTTON = 100;
inline constexpr unsigned CURSOR_GLYPH_WATCH = 150;

// Cursors the caller frees with cursorFree.
Cursor cursorCreateArrow(Display* display);
Cursor cursorCreateWatch(Display* display);
Cursor cursorCreateFleur(Display* display);
// An empty 1x1 cursor: nothing of it is drawn.
Cursor cursorCreateInvisible(Display* display, int screen);
// 32x32 bitmap cursors, black on white, hot spot 16,16.
Cursor cursorCreateCamera(Display* display, int screen);
Cursor cursorCreateClapperboard(Display* display, int screen);
// Frees a cursor; None is ignored.
void cursorFree(Display* display, Cursor cursor);

// Each makes its cursor on the screen's root window, applies it with cursorApply and frees it.
void cursorSetInvisible(Display* display, int screen, Window window, int device);
void cursorSetArrow(Display* display, int screen, Window window, int device);
void cursorSetWatch(Display* display, int screen, Window window, int device);
void cursorSetXCursor(Display* display, int screen, Window window, int device);
void cursorSetHand(Display* display, int screen, Window window, int device);
void cursorSetLeftButton(Display* display, int screen, Window window, int device);
void cursorSetMiddleButton(Display* display, int screen, Window window, int device);
void cursorSetRightButton(Display* display, int screen, Window window, int device);
// A width x height border, white on black; either size 0 applies None.
void cursorSetFrame(Display* display, int screen, Window window, int device, unsigned width,
                    unsigned height);
// A width x height cross, black on white; either size below 3 applies None.
void cursorSetCross(Display* display, int screen, Window window, int device, unsigned width,
                    unsigned height);
void cursorSetDot(Display* display, int screen, Window window, int device);
void cursorSetNoEntry(Display* display, int screen, Window window, int device);
void cursorSetStop(Display* display, int screen, Window window, int device);
void cursorSetPause(Display* display, int screen, Window window, int device);
void cursorSetPlay(Display* display, int screen, Window window, int device);

// Sets bit x of row y of a depth-1 bitmap of the given width (rows padded to whole bytes, least
// significant bit first).
void bitmapSetPixel(unsigned x, unsigned y, unsigned char* buffer, unsigned width);

// Grabs the pointer with a crosshair and waits for a release of button (any button for 0); the
// window clicked on (a child of the root), the root when none, None when the grab failed.
Window windowPick(Display* display, int screen, unsigned button);
// windowPick, then the client window (the one with WM_STATE) at or below the picked window.
Window windowPickClient(Display* display, int screen, unsigned button);
// Inverted circles around x,y, drawn and then erased again, under a server grab.
void highlightPosition(Display* display, int screen, int x, int y);
// Inverted rectangles shrinking into the area, drawn and then erased again, under a server grab.
void highlightGeometry(Display* display, int screen, int x, int y, unsigned width, unsigned height);
// Inverted lines through x,y across the window; drawing it again erases it.
void drawCrosshair(Display* display, Window window, int x, int y);

// A cursor picture with its mask, as a telepointer shape can be made from.
struct CursorImage {
    uint16_t width;
    uint16_t height;
    uint16_t bitsPerPixel;
    uint16_t hotX;
    uint16_t hotY;
    uint16_t spare[3];
    unsigned char* picture; // malloc'd, cursorImageSize bytes
    unsigned char* mask;    // malloc'd like picture, or the picture buffer itself
};

// ((width * bitsPerPixel + 7) / 8) * height.
size_t cursorImageSize(const CursorImage* image);
// Copies the header and duplicates both buffers (one buffer when they are shared); 0 when
// memory runs out, and destination is then left as it was.
int cursorImageCopy(const CursorImage* source, CursorImage* destination);
// Frees picture and mask (once when shared) and clears both pointers.
void cursorImageFreeData(CursorImage* image);
// Frees destination's buffers and copies source into it; nothing when both are the same record.
// 0 when memory runs out (destination's buffers are then gone).
int cursorImageAssign(const CursorImage* source, CursorImage* destination);
// A malloc'd copy of count records with their buffers; null when memory runs out or count is 0.
CursorImage* cursorImageArrayDup(const CursorImage* array, int count);
// Frees every record's buffers and the array.
void cursorImageArrayFree(CursorImage* array, int count);
