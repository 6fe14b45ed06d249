// Selections claimed with a text, whole window properties, the centre hint and small X utilities.
#include "framework/selection.h"

#include "framework/xerror.h"
#include "tillerlib/display.h"
#include "tillerlib/displayrecords.h"
#include "tillerlib/eventbound.h"
#include "tillerlib/telepointer.h"
#include "tillerlib/xown.h"
#include "runtime/durations.h"
#include "runtime/signals.h"
#include "runtime/logging.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// Longest claim text read back, in four-byte units.
constexpr long OWNER_TEXT_UNITS = 1024;

// The largest length a property request can ask for.
constexpr long PROPERTY_LENGTH_MAX = 0x7fffffffL;

// The GCs of one screen, one per depth, at most GC_CACHE_DEPTHS.
constexpr size_t GC_CACHE_DEPTHS = 64;
// Parallel lists: depths[i] is the depth that gcs[i] was made for. gcCacheAdd pushes to both
// together, so their sizes stay equal.
struct GcCache {
    int screen = 0;
    std::vector<int> depths;
    std::vector<GcOwner> gcs; // by the index of depths
};

// A display's GC caches, one per screen asked for: a record of the display, which goes with its
// connection (gcCacheFree).
struct GcCaches {
    std::vector<GcCache> screens;
};

// Deletes the whole record, the caches of every screen at once, when it goes with the display's
// connection.
void gcCacheFree(Display*, void* record) {
    delete static_cast<GcCaches*>(record);
}

constexpr DisplayRecordKind GC_CACHES = {"GC cache", gcCacheFree};

// Skips a depth already cached and stops at GC_CACHE_DEPTHS. For example, screen depths 24, 1, 32
// followed by pixmap formats 1, 4, 8, 24, 32 leave depths 24, 1, 32, 4, 8.
void gcCacheAdd(Display* display, GcCache* cache, int depth) {
    if (std::find(cache->depths.begin(), cache->depths.end(), depth) != cache->depths.end())
        return;
    if (cache->depths.size() == GC_CACHE_DEPTHS)
        return;
    Window root = RootWindow(display, cache->screen);
    // A 1x1 pixmap of this depth on the screen's root gives the GC its depth and screen. The
    // pixmap is needed only to create the GC, so it is freed straight after.
    PixmapOwner pixmap(display, XCreatePixmap(display, root, 1, 1, static_cast<unsigned>(depth)));
    XGCValues values;
    // Foreground 1 and background 0 set and clear bits. With graphics_exposures off, copies made
    // with this GC send no GraphicsExpose or NoExpose events.
    values.foreground = 1;
    values.background = 0;
    values.graphics_exposures = False;
    GcOwner gc(display, XCreateGC(display, pixmap.get(),
                                  GCForeground | GCBackground | GCGraphicsExposures, &values));
    pixmap.reset();
    // When the GC cannot be made, its depth stays unlisted, so gcForDepth gives null for that
    // depth.
    if (!gc)
        return;
    cache->depths.push_back(depth);
    cache->gcs.push_back(std::move(gc));
}

// The screen's cache, made (with a GC for every depth the screen and the pixmap formats have) on
// first use; null when the display's record cannot be made.
GcCache* gcCacheOf(Display* display, int screen) {
    // Finds the display's record or makes it with a nothrow new. When it cannot be made, every GC
    // lookup on this display gives null.
    auto* caches = displayRecordFindOrAdd<GcCaches>(
        display, &GC_CACHES, [](Display*) { return new (std::nothrow) GcCaches; });
    if (!caches)
        return nullptr;
    // Screens are looked up linearly by number. Only the screens asked for get a cache.
    for (GcCache& cache : caches->screens)
        if (cache.screen == screen)
            return &cache;
    GcCache cache;
    cache.screen = screen;
    const Screen* s = ScreenOfDisplay(display, screen);
    // Depths the screen lists are added first, then those of the pixmap formats. A depth found in
    // both is cached once.
    for (int i = 0; i < s->ndepths; i++)
        gcCacheAdd(display, &cache, s->depths[i].depth);
    int formatCount = 0;
    if (XFreePtr<XPixmapFormatValues[]> formats{XListPixmapFormats(display, &formatCount)}) {
        for (int i = 0; i < formatCount; i++)
            gcCacheAdd(display, &cache, formats[i].depth);
    }
    // The new cache, with its GCs, moves into the list, and the pointer returned points at that
    // moved copy.
    caches->screens.push_back(std::move(cache));
    return &caches->screens.back();
}

} // namespace

// The server grab keeps other clients from taking the selection between the owner test and
// XSetSelectionOwner. underGrab runs after the grab, so whatever it queues goes out under the grab
// too.
int selectionClaimWithText(Display* display, Atom selection, Window window, const char* text,
                           const std::function<void()>& underGrab) {
    int owned = 0;
    XGrabServer(display);
    if (underGrab)
        underGrab();
    Window owner = XGetSelectionOwner(display, selection);
    if (owner == None || owner == window) {
        if (owner != window)
            XSetSelectionOwner(display, selection, window, CurrentTime);
        // strlen + 1 writes the zero byte as well. When the window already owns the selection, the
        // owner stays and only the text is rewritten.
        XChangeProperty(display, window, selection, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text),
                        static_cast<int>(strlen(text) + 1));
        owned = 1;
    }
    // The flush sends the queued grab, requests and ungrab to the server before returning.
    XUngrabServer(display);
    XFlush(display);
    return owned;
}

int selectionOwnerText(Display* display, Atom selection, Window* owner, char** text) {
    Window window = XGetSelectionOwner(display, selection);
    if (window == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* read = nullptr;
    // OWNER_TEXT_UNITS of four bytes caps the read at 4096 bytes. after is not checked, so a
    // longer text comes back cut. The property is not deleted.
    int status = XGetWindowProperty(display, window, selection, 0, OWNER_TEXT_UNITS, False,
                                    AnyPropertyType, &type, &format, &items, &after, &read);
    // data holds the buffer only after a successful read. It frees the buffer on every return
    // except the one that releases it into *text.
    XFreePtr<unsigned char[]> data(status == Success ? read : nullptr);
    if (status != Success || type != XA_STRING || format != 8 || !data) {
        LOG_PROBLEM("UNE");
        return 0;
    }
    *owner = window;
    *text = reinterpret_cast<char*>(data.release());
    return 1;
}

Window selectionOwner(Display* display, Atom selection) {
    return XGetSelectionOwner(display, selection);
}

void selectionRelease(Display* display, Atom selection) {
    XSetSelectionOwner(display, selection, None, CurrentTime);
}

SelectionOwnerRead selectionOwnerRead(Display* display, Atom selection, long maxBytes,
                                      Window* owner, XFreePtr<unsigned char[]>& data) {
    *owner = XGetSelectionOwner(display, selection);
    return selectionOwnerTextRead(display, selection, *owner, maxBytes, data);
}

SelectionOwnerRead selectionOwnerTextRead(Display* display, Atom selection, Window owner,
                                          long maxBytes, XFreePtr<unsigned char[]>& data) {
    if (owner == None)
        return SelectionOwnerRead::NONE;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* bytes = nullptr;
    XErrorTrap trap(display);
    // The length is in four-byte units, rounded down: maxBytes 4096 asks for 1024 units, and so
    // does 4097.
    int status = XGetWindowProperty(display, owner, selection, 0, maxBytes / 4, False,
                                    AnyPropertyType, &type, &format, &items, &after, &bytes);
    // The reply or error of the read has arrived: nothing else to wait for.
    trap.endWithoutSync();
    // data takes whatever the read returned, even when the text is refused, so the caller's
    // earlier buffer is replaced either way.
    data.reset(status == Success ? bytes : nullptr);
    // after != 0 means the text runs past the bytes asked for, and a null buffer means a missing
    // property. Both give UNREADABLE, as does a wrong type or format.
    if (status != Success || bytes == nullptr || type != XA_STRING || format != 8 || after != 0)
        return SelectionOwnerRead::UNREADABLE;
    return SelectionOwnerRead::TEXT;
}

void selectionAnnounce(Display* display, Window window, Atom property, int state) {
    XEvent event{};
    event.xproperty.type = PropertyNotify;
    event.xproperty.display = display;
    event.xproperty.window = window;
    event.xproperty.atom = property;
    event.xproperty.time = CurrentTime;
    event.xproperty.state = state;
    // With propagate False and PropertyChangeMask, the synthetic event reaches only the clients
    // selecting property changes on root 0.
    XSendEvent(display, RootWindow(display, 0), False, PropertyChangeMask, &event);
    XFlush(display);
}

void selectionKillOwner(Display* display, Window window) {
    XErrorTrap trap(display);
    // A window destroyed meanwhile makes an error that the trap takes, not the default handler.
    XKillClient(display, window);
    trap.end();
}

PingResult selectionPing(Display* display, Window window, uint64_t deadline, int tries,
                         unsigned pauseMs, bool (*whileWaiting)(const void* data),
                         const void* data) {
    // The reply window is InputOnly, 1x1, unmapped and ours. Its id is sent in the ping, so only
    // the echo comes to it.
    WindowOwner replyWindow(display, XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1,
                                                   1, 0, 0, InputOnly, CopyFromParent, 0, nullptr));
    Window reply = replyWindow.get();
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = window;
    ping.xclient.message_type = XA_POINT;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(reply);
    // The echo comes to the reply window alone, maybe while the ping is still sent: other client
    // messages queued meanwhile (pings of other instances, a flood) stay for their handlers, and
    // past the queue's bound the echo still gets in.
    displayAwaitClientMessages(display, reply);
    {
        // The window may be gone already; then no echo comes.
        XErrorTrap trap(display);
        // With event mask 0, the message goes to the client that created window. XSync inside the
        // trap lets a BadWindow for a vanished window arrive while it is still trapped.
        XSendEvent(display, window, False, 0, &ping);
        XSync(display, False);
        trap.end();
    }
    PingResult result = PingResult::SILENT;
    // Each try first looks for the echo, then asks whileWaiting, then pauses. With tries 0 nothing
    // is looked at and the result is SILENT.
    for (int tried = 0; tried < tries; tried++) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, reply, ClientMessage, &event)) {
            result = PingResult::ECHOED;
            break;
        }
        if (whileWaiting != nullptr && !whileWaiting(data)) {
            result = PingResult::CUT_SHORT;
            break;
        }
        const uint64_t now = monotonicMs();
        // The pause never passes the deadline: with pauseMs 100 and the deadline 30 ms away, it
        // sleeps 30. A stop signal during the pause gives CUT_SHORT.
        if (now >= deadline ||
            !signalSleepUnlessStopping(std::min<uint64_t>(pauseMs, deadline - now))) {
            result = PingResult::CUT_SHORT;
            break;
        }
    }
    // Client messages go back to their usual handling before the reply window is destroyed. The
    // flush sends the destroy.
    displayAwaitClientMessages(display, None);
    replyWindow.reset();
    XFlush(display);
    return result;
}

void selectionEchoPing(Display* display, XEvent* ping) {
    // Event mask 0 again delivers the echo to the creator of the target window.
    XSendEvent(display, ping->xclient.window, False, 0, ping);
}

bool clientMessageTake(Display* display, Window window, XEvent* event) {
    return XCheckTypedWindowEvent(display, window, ClientMessage, event) != 0;
}

void windowWriteNames(Display* display, Window window, const Atom* properties,
                      const char* const* names, int count) {
    for (int i = 0; i < count; i++)
        XChangeProperty(display, window, properties[i], XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(names[i]),
                        static_cast<int>(strlen(names[i]) + 1));
    XFlush(display);
}

void windowDeleteProperties(Display* display, Window window, const Atom* properties, int count) {
    for (int i = 0; i < count; i++)
        XDeleteProperty(display, window, properties[i]);
    XFlush(display);
}

const char* windowPropertyRead(Display* display, Window window, Atom property, unsigned char** data,
                               int* items, Atom* type, int* format) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* bytes = nullptr;
    // PROPERTY_LENGTH_MAX asks for the whole property in one read, without deleting it.
    if (XGetWindowProperty(display, window, property, 0, PROPERTY_LENGTH_MAX, False,
                           AnyPropertyType, &actualType, &actualFormat, &count, &after,
                           &bytes) != Success)
        return tr("XGetWindowProperty() failed");
    // When the property is missing, type stays None and items is 0. The one-byte buffer keeps
    // *data non-null on success.
    if (!bytes) {
        // A missing property: a byte of its own so that the caller can always release the data.
        bytes = static_cast<unsigned char*>(malloc(1));
        if (!bytes)
            return OUT_OF_MEMORY();
        bytes[0] = 0;
        count = 0;
    }
    *data = bytes;
    *items = static_cast<int>(count);
    *type = actualType;
    *format = actualFormat;
    return nullptr;
}

void screenCenterHint(Display* display, int screen, int* x, int* y) {
    // only_if_exists True gives None when the server has no such atom, and then the overload below
    // reads nothing.
    screenCenterHint(display, screen, XInternAtom(display, CENTER_HINT_NAME, True), x, y);
}

// The defaults are set first, so every early return gives the centre. For example, 1920x1080 gives
// 960, 540.
void screenCenterHint(Display* display, int screen, Atom hint, int* x, int* y) {
    *x = DisplayWidth(display, screen) / 2;
    *y = DisplayHeight(display, screen) / 2;
    if (hint == None)
        return;
    unsigned char* read = nullptr;
    int items = 0, format = 0;
    Atom type = None;
    // A failed read returns its error text, which is dropped here, and the defaults stay.
    if (windowPropertyRead(display, RootWindow(display, screen), hint, &read, &items, &type,
                           &format))
        return;
    XFreePtr<unsigned char[]> data(read);
    // Any other type, format or count, a missing hint included, leaves the defaults.
    if (type == XA_INTEGER && format == 16 && items == 2) {
        // The X library hands format-16 items over as shorts.
        const short* values = reinterpret_cast<const short*>(data.get());
        *x = values[0];
        *y = values[1];
    }
}

// NextRequest is taken before XCreateWindow, so *request is the sequence number of the create.
void displayHeartbeat(Display* display, unsigned long* request, Window* window) {
    *request = NextRequest(display);
    XSetWindowAttributes attributes;
    attributes.event_mask = StructureNotifyMask;
    WindowOwner heartbeat(display,
                          XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0,
                                        InputOnly, CopyFromParent, CWEventMask, &attributes));
    *window = heartbeat.get();
    // Destroying the window at once makes the server send this client a DestroyNotify, since the
    // window selected StructureNotify. The flush sends both requests.
    heartbeat.reset();
    XFlush(display);
}

GC gcForDepth(Display* display, int screen, int depth) {
    // The range check comes before ScreenOfDisplay indexes the screens.
    if (screen < 0 || screen >= ScreenCount(display))
        return nullptr;
    GcCache* cache = gcCacheOf(display, screen);
    if (!cache)
        return nullptr;
    for (size_t i = 0; i < cache->depths.size(); i++)
        if (cache->depths[i] == depth)
            return cache->gcs[i].get();
    return nullptr;
}

void colorsBlackWhite(Display* display, Colormap colormap, unsigned long* black,
                      unsigned long* white) {
    // A zeroed XColor asks for black, all channels 0. The second colour asks for white, all
    // channels 65535.
    XColor colour{};
    colour.flags = DoRed | DoGreen | DoBlue;
    // XAllocColor returns nonzero on success, with the pixel it allocated in colour.pixel.
    if (XAllocColor(display, colormap, &colour))
        *black = colour.pixel;
    else
        LOG_PROBLEM("UNE");
    colour = XColor{};
    colour.red = colour.green = colour.blue = 65535;
    colour.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(display, colormap, &colour))
        *white = colour.pixel;
    else
        LOG_PROBLEM("UNE");
}

void cursorFromBitmaps(Display* display, Telepointer* telepointer, unsigned width, unsigned height,
                       const char* imageBits, const char* maskBits, int hotX, int hotY) {
    switch (telepointer->kind) {
    case TELEPOINTER_WINDOW: {
        Window window = telepointerWindow(telepointer);
        PixmapOwner picture, mask;
        // Without imageBits the picture owner stays empty, and the same holds for the mask without
        // maskBits.
        if (imageBits)
            picture = PixmapOwner(
                display, XCreatePixmapFromBitmapData(display, window, const_cast<char*>(imageBits),
                                                     width, height, telepointer->firstPixel,
                                                     telepointer->secondPixel, telepointer->depth));
        if (maskBits)
            mask = PixmapOwner(display,
                               XCreateBitmapFromData(display, window, maskBits, width, height));
        // Both pixmaps are freed when this block ends, after telepointerSetShape has been called.
        telepointerSetShape(display, telepointer, width, height, picture.get(), mask.get(), hotX,
                            hotY);
        break;
    }
    case TELEPOINTER_XI2_MASTER:
        break;
    default:
        LOG_PROBLEM("UNE");
        break;
    }
}

void windowSetNameFormat(Display* display, Window window, const char* format, ...) {
    char name[255];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer name at 254 characters and always ends it with a zero byte.
    vsnprintf(name, sizeof name, format, args);
    va_end(args);
    XStoreName(display, window, name);
}

const char* windowSetDeleteProtocol(Display* display, Window window) {
    // With only_if_exists False the atom is made when missing, so None can only mean a failed
    // request, which is reported as a broken connection.
    Atom protocol = XInternAtom(display, "WM_DELETE_WINDOW", False);
    if (protocol == None)
        return brokenConnectionText(display, __FILE__, __LINE__);
    // XSetWMProtocols returns zero when it fails. Its text then goes back to the caller instead of
    // null.
    if (!XSetWMProtocols(display, window, &protocol, 1))
        return tr("XSetWMProtocols() failed");
    return nullptr;
}
