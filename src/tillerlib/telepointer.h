// Telepointers (a shaped override-redirect window, or an extra XInput 2 master pointer) that show
// where a remote pointer stands, and the invisible input windows that cover a screen while control
// is elsewhere.
#pragma once

#include "runtime/errortext.h"
#include "tillerlib/xown.h"

#include <X11/Xlib.h>

#include <cstdint>

struct Target;

enum TelepointerKind : int32_t {
    TELEPOINTER_NONE = 0,
    TELEPOINTER_XI2_MASTER = 1, // a master pointer of its own; its cursor is the telepointer
    TELEPOINTER_WINDOW = 2,     // a shaped, override-redirect, save-under window
};

// Embedded in the caller's record; a value-initialised one is TELEPOINTER_NONE. It owns its window:
// destroy it (telepointerDestroy) before its display closes.
struct Telepointer {
    int32_t kind; // TelepointerKind
    int32_t screen;
    int32_t visible;    // 1 while shown (window mapped, or master pointer on screen)
    int32_t xiOpcode;   // XInput major opcode (master kind)
    int32_t masterId;   // XInput id of the master pointer (master kind)
    WindowOwner window; // window kind
    Colormap colormap;
    uint16_t hotX; // hot spot inside the window
    uint16_t hotY;
    uint16_t depth;
    unsigned long firstPixel;
    unsigned long secondPixel;
    int32_t coloursAllocated; // 1: both pixels were allocated in colormap and must be freed
};

// Makes a telepointer on the screen: the master kind when allowXI2 is 1 and the server has
// XInput 2 (its master is named name), else the window kind, a hidden 1x1 child of parent with an
// invisible cursor (refused when needShape is set and the server lacks SHAPE). visual may be
// CopyFromParent. 1 when one was made; 0 leaves the record unchanged.
int telepointerCreate(Display* display, int screen, const char* name, Window parent, int depth,
                      Visual* visual, Colormap colormap, int allowXI2, int needShape,
                      Telepointer* telepointer);
// Allocates the two colours (16-bit RGB) in the telepointer's colormap, freeing an allocated pair
// first; each allocated pixel is written into the caller's record. 1 when both were allocated
// (always for the master kind); 0 when it fell back to the screen's black and white pixels.
int telepointerSetColours(Display* display, Telepointer* telepointer, XColor* first,
                          XColor* second);
// Uses two given pixels, freeing an allocated pair first.
void telepointerSetPixels(Display* display, Telepointer* telepointer, unsigned long first,
                          unsigned long second);
// Gives the window its picture (background pixmap), size, bounding shape (a depth-1 mask) and hot
// spot; redrawn and flushed at once only while shown. Nothing for the master kind.
void telepointerSetShape(Display* display, Telepointer* telepointer, unsigned width,
                         unsigned height, Pixmap picture, Pixmap mask, int hotX, int hotY);
// Puts the hot spot on x,y of the screen, showing the telepointer on the first move and raising
// the window. None, or an error text.
ErrorText telepointerMove(Display* display, Telepointer* telepointer, int x, int y);
// Hides a shown telepointer; a hidden one sends nothing. Null, or an error text.
ErrorText telepointerHide(Display* display, Telepointer* telepointer);
// Destroys the window or removes the master pointer and clears the record; with no display (one
// that is gone) only kind is cleared and the window forgotten, nothing is sent. Null, or the error
// text of a master whose Target cannot be had (the record is then left as it was).
ErrorText telepointerDestroy(Display* display, Telepointer* telepointer);
// 1 for the window and the master kind.
int telepointerExists(const Telepointer* telepointer);
// 1 when it exists and is shown.
int telepointerIsShown(const Telepointer* telepointer);
// The window of the window kind, else None.
Window telepointerWindow(const Telepointer* telepointer);

// The id of the master pointer named name (its XTEST pointer "<name> XTEST pointer" minus 2):
// 1 and *id when there is one, else 0.
int telepointerFindXi2Master(Target* target, const char* name, int* id);
// Parks the master pointer at 16384,16384 on its screen's root window and marks it hidden; not
// flushed.
void telepointerXi2WarpAway(Target* target, Telepointer* telepointer);

// An invisible InputOnly, override-redirect child of parent; a non-zero eventMask is selected on
// it.
Window inputWindowCreate(Display* display, Window parent, int x, int y, unsigned width,
                         unsigned height, long eventMask);
// Maps and raises the window and makes it owner of the COPYRIGHT selection.
void inputWindowShow(Display* display, Window window);
// Unmaps and lowers the window and gives up the COPYRIGHT selection, whoever owns it.
void inputWindowHide(Display* display, Window window);
// 1 when any client owns the COPYRIGHT selection.
int inputWindowSelectionOwned(Display* display);
