// Selections claimed with a text (the owner window carries the text under the selection's name),
// whole window properties, a screen's centre hint, and small X utilities: a server heartbeat, GCs
// by depth, black and white pixels, telepointer shapes from bitmaps and window names and protocols.
#pragma once

#include "tillerlib/xown.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>

struct Telepointer;

// Makes window the owner of selection and writes text (STRING, format 8, with its zero byte)
// under the selection's name on it, when the selection is free or already the window's. The test
// and the taking run under a server grab. 1 when the window owns it afterwards, 0 when another
// window does. What underGrab queues (questions whose answers it takes on their way) goes out
// under the same grab, in the round trip of the test.
int selectionClaimWithText(Display* display, Atom selection, Window window, const char* text,
                           const std::function<void()>& underGrab = {});
// The owner of selection and the text its window carries under the selection's name (at most 4096
// bytes). 1 with both set (text freed with XFree), 0 when the selection is free or the owner's
// property is missing or not STRING of format 8 (the latter logged as a potential problem).
int selectionOwnerText(Display* display, Atom selection, Window* owner, char** text);
// The owner of selection, None when it is free.
Window selectionOwner(Display* display, Atom selection);
// Gives up selection, whoever owns it (queued, not flushed).
void selectionRelease(Display* display, Atom selection);

enum class SelectionOwnerRead { NONE, UNREADABLE, TEXT };
// The owner of selection and its text (STRING, format 8, the whole property within maxBytes):
// NONE for a free selection, UNREADABLE for a text missing, of another type, longer or not
// readable (the owner gone: its error trapped). data holds what the read returned, zero-terminated
// by the X library.
SelectionOwnerRead selectionOwnerRead(Display* display, Atom selection, long maxBytes,
                                      Window* owner, XFreePtr<unsigned char[]>& data);
// The same read of the text of an owner already asked for (None: NONE).
SelectionOwnerRead selectionOwnerTextRead(Display* display, Atom selection, Window owner,
                                          long maxBytes, XFreePtr<unsigned char[]>& data);
// Sends a PropertyNotify of property with state from window to the root of screen 0, to the
// clients that watch its property changes, and flushes: an announcement that window's property
// (or what it stands for) changed.
void selectionAnnounce(Display* display, Window window, Atom property, int state);
// Ends the client that made window (trapped: a window gone meanwhile is no error).
void selectionKillOwner(Display* display, Window window);

// The ping between instances: a ClientMessage of type POINT, format 32, to the owner window, that
// carries the window its echo goes to. An instance echoes it there as it came.
enum class PingResult { ECHOED, SILENT, CUT_SHORT };
// Pings window and awaits the echo on a reply window of our own, looking tries times, pauseMs
// apart, until the deadline (of the monotonic clock); between looks whileWaiting (may be null)
// answers what others ask meanwhile, given data, and says whether to go on waiting. SILENT when
// the tries ran out, CUT_SHORT at the deadline, when whileWaiting said no or once the program is
// stopping (signalStopping, looked at through each pause).
PingResult selectionPing(Display* display, Window window, uint64_t deadline, int tries,
                         unsigned pauseMs, bool (*whileWaiting)(const void* data),
                         const void* data);
// Sends the ping event back to the window it names (queued: a window gone meanwhile makes an
// error the caller must have arranged to drop).
void selectionEchoPing(Display* display, XEvent* ping);
// Takes the first client message queued for window off the queue, without reading the
// connection: true with *event set when there was one.
bool clientMessageTake(Display* display, Window window, XEvent* event);

// Writes each of count names (STRING, format 8, with the zero byte other programs read) under its
// property on window, in order, and flushes.
void windowWriteNames(Display* display, Window window, const Atom* properties,
                      const char* const* names, int count);
// Deletes count properties of window, in order, and flushes.
void windowDeleteProperties(Display* display, Window window, const Atom* properties, int count);

// The whole property: data (freed with XFree, never null on success), items, type and format; a
// missing property has 0 items, type None and a one-byte allocation. Null or an error text.
const char* windowPropertyRead(Display* display, Window window, Atom property, unsigned char** data,
                               int* items, Atom* type, int* format);
// The centre of screen from its root's XINERAMA_CENTER_HINT (INTEGER, format 16, exactly two
// signed items), else half the screen's width and height.
void screenCenterHint(Display* display, int screen, int* x, int* y);
// The same with the hint's atom already known (None: the display has none, and nothing is read).
void screenCenterHint(Display* display, int screen, Atom hint, int* x, int* y);
// The hint's name.
constexpr const char* CENTER_HINT_NAME = "XINERAMA_CENTER_HINT";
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
