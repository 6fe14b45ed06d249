// Telepointers and input windows: the shaped window or the XInput 2 master pointer that stands for
// a remote pointer, and the input windows that cover a master screen while control is elsewhere.
#include "tillerlib/telepointer.h"

#include "runtime/errortext.h"
#include "tillerlib/cursor.h"
#include "tillerlib/devices.h"
#include "tillerlib/target.h"
#include "tillerlib/xiraw.h"
#include "runtime/logging.h"

#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

#include <cstring>

// After the standard headers, whose names the X library's min and max macros would break.
#include "tillerlib/extrequest.h"

namespace {

// Where a parked master pointer goes: beyond every screen, so the server keeps it at a corner.
constexpr double XI2_PARK_POSITION = 16384;

// XIFloating return mode, and the core pointer and keyboard that removed slaves would go to.
constexpr int XI2_RETURN_POINTER = 2;
constexpr int XI2_RETURN_KEYBOARD = 3;

// Appended to a master's name to form the name of its XTEST slave pointer;
// telepointerFindXi2Master matches on it and works back from that device's id to the master's.
const char* const XTEST_POINTER_SUFFIX = " XTEST pointer";

// Returns the two pixels to the colormap only when telepointerSetColours allocated them, then
// clears the flag so a second call frees nothing; pixels given through telepointerSetPixels are
// never freed.
void freeColours(Display* display, Telepointer* telepointer) {
    if (!telepointer->coloursAllocated)
        return;
    // One pixel per request: the same colour may have been allocated twice.
    XFreeColors(display, telepointer->colormap, &telepointer->firstPixel, 1, 0);
    XFreeColors(display, telepointer->colormap, &telepointer->secondPixel, 1, 0);
    telepointer->coloursAllocated = 0;
}

// The answer to the first of two colours, taken on its way while the second is waited for.
struct ColourAnswer {
    // The sequence number of the first AllocColor request, matched against last_request_read to
    // pick out its reply.
    unsigned long sequence;
    // Set only when a reply came back; it stays false when the allocation was refused.
    bool allocated;
    XColor* colour;
};

// Copies the pixel and the RGB values the server actually chose, which can differ from the ones
// asked for.
void colourTake(const xAllocColorReply& reply, XColor* colour) {
    colour->pixel = reply.pixel;
    colour->red = reply.red;
    colour->green = reply.green;
    colour->blue = reply.blue;
}

// Async handler that _XReply calls for each reply or error it reads while waiting; it claims only
// the first request's answer and returns False for everything else, which then takes its usual
// path.
Bool takeColourAnswer(Display* dpy, xReply* reply, char* buffer, int length, XPointer data) {
    auto* answer = reinterpret_cast<ColourAnswer*>(data);
    if (dpy->last_request_read != answer->sequence)
        return False;
    // The colour stays unallocated. A colormap without room (or not ours to use) refuses silently,
    // as to the request waited for; any other error goes to the error handling.
    if (reply->generic.type == X_Error)
        return reply->error.errorCode == BadAlloc || reply->error.errorCode == BadAccess;
    // Both reply structures are 32 bytes, so the extra-word count works out to 0; _XGetAsyncReply
    // returns where the full reply lies.
    xAllocColorReply room;
    auto* got = reinterpret_cast<xAllocColorReply*>(
        _XGetAsyncReply(dpy, reinterpret_cast<char*>(&room), reply, buffer, length,
                        (SIZEOF(xAllocColorReply) - SIZEOF(xReply)) >> 2, True));
    colourTake(*got, answer->colour);
    answer->allocated = true;
    return True;
}

// Queues one AllocColor request without waiting for it; the caller must hold the display lock,
// because GetReq writes into the output buffer and advances dpy->request.
void allocColourRequest(Display* dpy, Colormap colormap, const XColor* colour) {
    xAllocColorReq* request;
    GetReq(AllocColor, request);
    request->cmap = colormap;
    request->red = colour->red;
    request->green = colour->green;
    request->blue = colour->blue;
}

// Both colours allocated as XAllocColor allocates each, in one round trip; whether each was.
void allocColours(Display* dpy, Colormap colormap, XColor* first, XColor* second,
                  bool* firstAllocated, bool* secondAllocated) {
    // The sequence stays 0 until the first request is queued and numbered.
    ColourAnswer answer{0, false, first};
    _XAsyncHandler handler;
    LockDisplay(dpy);
    allocColourRequest(dpy, colormap, first);
    // GetReq has just numbered the first request, so dpy->request is that request's sequence.
    answer.sequence = dpy->request;
    // The handler has to be in place before the wait below, since the first reply is read ahead of
    // the second.
    asyncHandlerPush(dpy, &handler, takeColourAnswer, &answer);
    allocColourRequest(dpy, colormap, second);
    xAllocColorReply reply;
    *secondAllocated = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xTrue) != 0;
    if (*secondAllocated)
        colourTake(reply, second);
    // The handler and the answer live in this stack frame, so the handler must be dequeued before
    // the function returns.
    DeqAsyncHandler(dpy, &handler);
    UnlockDisplay(dpy);
    // After unlocking, as Xlib request functions do, the display's synchronous-mode hook runs.
    SyncHandle();
    *firstAllocated = answer.allocated;
}

// The master kind: a master pointer named name with an invisible cursor, parked. 1 when made.
int createXi2Master(Display* display, Target* target, int screen, const char* name,
                    Telepointer* telepointer) {
    int opcode = static_cast<int>(target->xiOpcode);
    int major = 2, minor = 0;
    // XI2 requests need the client to announce version 2.0 first; when that fails, 0 makes
    // telepointerCreate fall back to the window kind.
    if (xiQueryVersion(display, opcode, &major, &minor) != Success)
        return 0;
    int masterId = 0;
    // An existing master with this name is reused. Only when none is found is one added, and it is
    // then looked up again to learn the id the server gave it.
    if (!telepointerFindXi2Master(target, name, &masterId)) {
        XIAnyHierarchyChangeInfo change = {};
        change.add.type = XIAddMaster;
        change.add.name = const_cast<char*>(name);
        change.add.send_core = 1;
        change.add.enable = 1;
        if (xiChangeHierarchy(display, opcode, &change, 1) != Success)
            return 0;
        if (!telepointerFindXi2Master(target, name, &masterId))
            return 0;
    }
    // The master gets an invisible cursor at the root, so moving it shows no pointer.
    Cursor invisible = cursorCreateInvisible(display, screen);
    xiChangeCursor(display, opcode, masterId, RootWindow(display, screen), invisible);
    cursorFree(display, invisible);
    *telepointer = Telepointer{};
    telepointer->screen = screen;
    telepointer->visible = 1;
    telepointer->kind = TELEPOINTER_XI2_MASTER;
    telepointer->xiOpcode = opcode;
    telepointer->masterId = masterId;
    // Parks the master right away and leaves visible at 0 until telepointerMove places it.
    telepointerXi2WarpAway(target, telepointer);
    targetFlushIfAsked(target);
    return 1;
}

} // namespace

int telepointerCreate(Display* display, int screen, const char* name, Window parent, int depth,
                      Visual* visual, Colormap colormap, int allowXI2, int needShape,
                      Telepointer* telepointer) {
    ErrorText error;
    Target* target = targetOf(display, &error);
    if (!target)
        return 0;
    // 128 is XInput 2.0 (2 * 64 + 0). allowXI2 must be exactly 1 and a name must be given; a
    // failed master falls through to the window kind.
    if (allowXI2 == 1 && name && target->xiVersion >= 128 &&
        createXi2Master(display, target, screen, name, telepointer))
        return 1;

    // Asked through the extension's own client, which the shaping uses: it asks no more then.
    int shapeEvent = 0, shapeError = 0;
    // Returns 0 only when shaping is needed and the server lacks it; without needShape the window
    // is made either way.
    if (needShape && !XShapeQueryExtension(display, &shapeEvent, &shapeError))
        return 0;
    *telepointer = Telepointer{};
    telepointer->screen = screen;
    // The window starts 1x1 and unmapped; the first telepointerMove maps it.
    telepointer->visible = 0;
    telepointer->colormap = colormap;
    telepointer->coloursAllocated = 0;
    telepointer->kind = TELEPOINTER_WINDOW;
    telepointer->hotX = 0;
    telepointer->hotY = 0;
    telepointer->depth = static_cast<uint16_t>(depth);

    XSetWindowAttributes attributes = {};
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    attributes.backing_store = Always;
    // Override-redirect keeps a window manager from placing, framing or restacking the telepointer
    // window.
    attributes.override_redirect = True;
    attributes.save_under = True;
    attributes.colormap = colormap;
    telepointer->window = WindowOwner(
        display, XCreateWindow(display, parent, 0, 0, 1, 1, 0, depth, InputOutput, visual,
                               CWBackPixel | CWBorderPixel | CWBackingStore | CWOverrideRedirect |
                                   CWSaveUnder | CWColormap,
                               &attributes));
    cursorSetInvisible(display, screen, telepointer->window.get(), DEVICE_MOUSE);
    return 1;
}

// Returns 1 when both colours were allocated, and also for masters, which draw nothing. Otherwise
// it returns 0 with the screen's black and white pixels in place; those are not marked allocated,
// so they are never freed.
int telepointerSetColours(Display* display, Telepointer* telepointer, XColor* first,
                          XColor* second) {
    if (telepointer->kind == TELEPOINTER_XI2_MASTER)
        return 1;
    if (telepointer->kind != TELEPOINTER_WINDOW) {
        LOG_PROBLEM("UNE");
        return 1;
    }
    // The old pixels go back first. coloursAllocated is 0 afterwards, so a failure below leaves
    // nothing to be freed twice.
    freeColours(display, telepointer);
    bool firstAllocated = false, secondAllocated = false;
    allocColours(display, telepointer->colormap, first, second, &firstAllocated, &secondAllocated);
    const int allocated = firstAllocated && secondAllocated ? 1 : 0;
    // Both or neither: one that came alone goes back.
    if (!allocated && firstAllocated)
        XFreeColors(display, telepointer->colormap, &first->pixel, 1, 0);
    if (!allocated && secondAllocated)
        XFreeColors(display, telepointer->colormap, &second->pixel, 1, 0);
    if (allocated) {
        telepointer->firstPixel = first->pixel;
        telepointer->secondPixel = second->pixel;
        telepointer->coloursAllocated = 1;
    } else {
        telepointer->firstPixel = BlackPixel(display, telepointer->screen);
        telepointer->secondPixel = WhitePixel(display, telepointer->screen);
        telepointer->coloursAllocated = 0;
    }
    targetFlushIfAsked(display);
    return allocated;
}

// The caller's pixels are used as they are; keeping coloursAllocated at 0 stops freeColours from
// ever freeing them.
void telepointerSetPixels(Display* display, Telepointer* telepointer, unsigned long first,
                          unsigned long second) {
    freeColours(display, telepointer);
    telepointer->firstPixel = first;
    telepointer->secondPixel = second;
    telepointer->coloursAllocated = 0;
    targetFlushIfAsked(display);
}

void telepointerSetShape(Display* display, Telepointer* telepointer, unsigned width,
                         unsigned height, Pixmap picture, Pixmap mask, int hotX, int hotY) {
    if (telepointer->kind == TELEPOINTER_XI2_MASTER)
        return;
    if (telepointer->kind != TELEPOINTER_WINDOW) {
        LOG_PROBLEM("UNE");
        return;
    }
    Window window = telepointer->window.get();
    // The picture becomes the background and the mask cuts the window to its outline.
    XSetWindowBackgroundPixmap(display, window, picture);
    XResizeWindow(display, window, width, height);
    XShapeCombineMask(display, window, ShapeBounding, 0, 0, mask, ShapeSet);
    // A hidden telepointer is drawn when it is mapped; only a shown one needs the redraw now.
    if (telepointer->visible) {
        XClearArea(display, window, 0, 0, 0, 0, False);
        XFlush(display);
    }
    // Kept for telepointerMove, which offsets the window so the hotspot lands on the requested
    // point.
    telepointer->hotX = static_cast<uint16_t>(hotX);
    telepointer->hotY = static_cast<uint16_t>(hotY);
}

ErrorText telepointerMove(Display* display, Telepointer* telepointer, int x, int y) {
    if (telepointer->kind == TELEPOINTER_WINDOW) {
        // With the hotspot at (4,2), a move to (100,50) places the window at (96,48).
        XMoveWindow(display, telepointer->window.get(), x - telepointer->hotX,
                    y - telepointer->hotY);
        if (!telepointer->visible) {
            telepointer->visible = 1;
            XMapWindow(display, telepointer->window.get());
        }
        // Raised on every move so it stays above windows mapped since it was shown.
        XRaiseWindow(display, telepointer->window.get());
        targetFlushIfAsked(display);
        return nullptr;
    }
    if (telepointer->kind == TELEPOINTER_XI2_MASTER) {
        ErrorText error;
        Target* target = targetOf(display, &error);
        if (!target)
            return error;
        // Warps the master to (x,y) on its screen's root window; the cursor set at creation keeps
        // it invisible.
        xiWarpPointer(display, telepointer->xiOpcode, telepointer->masterId, None,
                      RootWindow(display, telepointer->screen), 0, 0, 0, x, y, 0);
        targetFlushIfAsked(target);
        telepointer->visible = 1;
        return nullptr;
    }
    LOG_PROBLEM("UNE");
    return nullptr;
}

ErrorText telepointerHide(Display* display, Telepointer* telepointer) {
    if (telepointer->kind == TELEPOINTER_WINDOW) {
        if (telepointer->visible) {
            XUnmapWindow(display, telepointer->window.get());
            // Lowered as well as unmapped, matching inputWindowHide.
            XLowerWindow(display, telepointer->window.get());
            targetFlushIfAsked(display);
            telepointer->visible = 0;
        }
        return nullptr;
    }
    if (telepointer->kind == TELEPOINTER_XI2_MASTER) {
        if (telepointer->visible) {
            ErrorText error;
            Target* target = targetOf(display, &error);
            if (!target)
                return error;
            // Parking is what hides a master; telepointerXi2WarpAway also clears visible.
            telepointerXi2WarpAway(target, telepointer);
            targetFlushIfAsked(target);
        }
        return nullptr;
    }
    LOG_PROBLEM("UNE");
    return nullptr;
}

ErrorText telepointerDestroy(Display* display, Telepointer* telepointer) {
    // Without a display no request can be sent: the window id is let go without destroying
    // anything, and apart from kind the record is left as it was.
    if (!display) {
        telepointer->kind = TELEPOINTER_NONE;
        telepointer->window.release();
        return nullptr;
    }
    if (telepointer->kind == TELEPOINTER_WINDOW) {
        telepointer->window.reset();
        freeColours(display, telepointer);
        targetFlushIfAsked(display);
    } else if (telepointer->kind == TELEPOINTER_XI2_MASTER) {
        ErrorText error;
        Target* target = targetOf(display, &error);
        if (!target)
            return error;
        // A shown master is parked before it is removed.
        if (telepointer->visible)
            telepointerXi2WarpAway(target, telepointer);
        XIAnyHierarchyChangeInfo change = {};
        change.remove.type = XIRemoveMaster;
        change.remove.deviceid = telepointer->masterId;
        // With XIFloating the removed master's slaves are left floating, so return_pointer and
        // return_keyboard take no effect.
        change.remove.return_mode = XIFloating;
        change.remove.return_pointer = XI2_RETURN_POINTER;
        change.remove.return_keyboard = XI2_RETURN_KEYBOARD;
        xiChangeHierarchy(display, telepointer->xiOpcode, &change, 1);
        targetFlushIfAsked(target);
    } else {
        LOG_PROBLEM("UNE");
        // Not a window of ours: nothing is destroyed.
        telepointer->window.release();
    }
    // The window, the colours and the master are gone: no id of them stays behind.
    *telepointer = Telepointer{};
    return nullptr;
}

int telepointerExists(const Telepointer* telepointer) {
    return telepointer->kind == TELEPOINTER_XI2_MASTER || telepointer->kind == TELEPOINTER_WINDOW;
}

int telepointerIsShown(const Telepointer* telepointer) {
    return telepointerExists(telepointer) && telepointer->visible;
}

// Returns None for the master kind, which has no window.
Window telepointerWindow(const Telepointer* telepointer) {
    return telepointer->kind == TELEPOINTER_WINDOW ? telepointer->window.get() : None;
}

// For name "remote", a device "remote XTEST pointer" with id 9 gives *id 7. The first match wins.
// Returns 0, leaving *id untouched, when listing fails or nothing matches.
int telepointerFindXi2Master(Target* target, const char* name, int* id) {
    DeviceListPtr devices;
    int count = 0;
    // A non-zero result from deviceList means the list could not be read.
    if (deviceList(target->display, &devices, &count))
        return 0;
    size_t length = strlen(name);
    int found = 0;
    for (int i = 0; i < count && !found; i++) {
        const char* deviceName = devices[i].name;
        // "<name> XTEST pointer"; the master pointer, its keyboard and their two XTEST devices
        // have consecutive ids.
        if (deviceName && strncmp(deviceName, name, length) == 0 &&
            strcmp(deviceName + length, XTEST_POINTER_SUFFIX) == 0) {
            *id = static_cast<int>(devices[i].id) - 2;
            found = 1;
        }
    }
    return found;
}

// XI2_PARK_POSITION on both axes lies beyond every screen, so the server keeps the master at a
// corner. The warp is sent but not flushed; callers flush.
void telepointerXi2WarpAway(Target* target, Telepointer* telepointer) {
    xiWarpPointer(target->display, telepointer->xiOpcode, telepointer->masterId, None,
                  RootWindow(target->display, telepointer->screen), 0, 0, 0, XI2_PARK_POSITION,
                  XI2_PARK_POSITION, 0);
    telepointer->visible = 0;
}

// An InputOnly window must have border 0, depth 0 and the parent's visual; the event mask is set
// only when it is non-zero. The window is returned unmapped.
Window inputWindowCreate(Display* display, Window parent, int x, int y, unsigned width,
                         unsigned height, long eventMask) {
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    attributes.event_mask = eventMask;
    unsigned long valueMask = CWOverrideRedirect | (eventMask ? CWEventMask : 0);
    Window window = XCreateWindow(display, parent, x, y, width, height, 0, 0, InputOnly,
                                  CopyFromParent, valueMask, &attributes);
    targetFlushIfAsked(display);
    return window;
}

void inputWindowShow(Display* display, Window window) {
    XMapRaised(display, window);
    XSetSelectionOwner(display, XA_COPYRIGHT, window, CurrentTime);
    targetFlushIfAsked(display);
}

void inputWindowHide(Display* display, Window window) {
    XUnmapWindow(display, window);
    XLowerWindow(display, window);
    // Giving the selection up to None clears the mark that inputWindowShow set.
    XSetSelectionOwner(display, XA_COPYRIGHT, None, CurrentTime);
    targetFlushIfAsked(display);
}

int inputWindowSelectionOwned(Display* display) {
    return XGetSelectionOwner(display, XA_COPYRIGHT) != None;
}
