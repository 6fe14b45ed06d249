// Selections claimed with a text (the owner window carries the text under the selection's name),
// whole window properties, a screen's centre hint, and small X utilities: a server heartbeat, GCs
// by depth, black and white pixels, telepointer shapes from bitmaps and window names and protocols.
#pragma once

#include <X11/Xlib.h>

struct Telepointer;

// Makes window the owner of selection and writes text (STRING, format 8, with its zero byte)
// under the selection's name on it, when the selection is free or already the window's. The test
// and the taking run under a server grab. 1 when the window owns it afterwards, 0 when another
// window does.
int selectionClaimWithText(Display* display, Atom selection, Window window, const char* text);
// The owner of selection and the text its window carries under the selection's name (at most 4096
// bytes). 1 with both set (text freed with XFree), 0 when the selection is free or the owner's
// property is missing or not STRING of format 8 (the latter logged as a potential problem).
int selectionOwnerText(Display* display, Atom selection, Window* owner, char** text);
// The whole property: data (freed with XFree, never null on success), items, type and format; a
// missing property has 0 items, type None and a one-byte allocation. Null or an error text.
const char* windowPropertyRead(Display* display, Window window, Atom property, unsigned char** data,
                               int* items, Atom* type, int* format);
// The centre of screen from its root's XINERAMA_CENTER_HINT (INTEGER, format 16, exactly two
// signed items), else half the screen's width and height.
void screenCenterHint(Display* display, int screen, int* x, int* y);
// Creates and at once destroys a structure-notifying window; its DestroyNotify (window in
// *window) comes back once the server has processed every request before *request.
void displayHeartbeat(Display* display, unsigned long* request, Window* window);

// A GC for drawables of depth on screen, from a cache per display and screen filled on first use
// with one GC per depth the screen lists and per pixmap format; null for a depth it lacks. The
// cache goes with the display connection.
GC gcForDepth(Display* display, int screen, int depth);
// Allocates black and white in colormap and gives their pixels; a failure is logged as a potential
// problem and leaves that output unchanged.
void colorsBlackWhite(Display* display, Colormap colormap, unsigned long* black,
                      unsigned long* white);
// Shapes a window telepointer from bitmap data: a picture from imageBits in the telepointer's two
// pixels and depth, and a mask from maskBits, each only when its bits are given. The master kind
// needs nothing.
void cursorFromBitmaps(Display* display, Telepointer* telepointer, unsigned width, unsigned height,
                       const char* imageBits, const char* maskBits, int hotX, int hotY);
// Stores the formatted name (at most 254 characters) as the window's name.
void windowSetNameFormat(Display* display, Window window, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Sets the window's WM protocols to WM_DELETE_WINDOW. Null or an error text.
const char* windowSetDeleteProtocol(Display* display, Window window);
