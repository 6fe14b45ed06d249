// Observer clients: state reads by round trip, the shown cursor, and the event-recording window.
#include "xharness/observer.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

// The X headers last: Xlibint.h's min and max are macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/randrproto.h>
#include <X11/extensions/xfixesproto.h>
#include <X11/keysym.h>

namespace xharness {

namespace {
// Returning 0 drops the error, so any error reported while this handler is installed is neither
// printed nor fatal.
int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}
} // namespace

// The previous handler is kept as a void* so the header can declare the member without including
// Xlib.
IgnoredXErrors::IgnoredXErrors(Display* display)
    : display_(display), previous_(reinterpret_cast<void*>(XSetErrorHandler(ignoreXError))) {}

// XSync comes first so that errors for requests sent during this object's life arrive while the
// ignoring handler is still installed; restoring the previous handler before the sync would hand
// those late errors to it instead.
IgnoredXErrors::~IgnoredXErrors() {
    XSync(display_, False);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

namespace {

// StructureNotifyMask is what delivers the MapNotify the EventRecorder constructor checks for; the
// other bits give the input events that recorded() keeps.
constexpr long kEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
// Strips modifier bits from a pointer mask: for example Shift plus button 1 held gives
// ShiftMask|Button1Mask, which this reduces to Button1Mask.
constexpr unsigned kButtonMasks =
    Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

// Only key, button and motion events produce a record; MapNotify, ConfigureNotify and any other
// type give none, so take() skips them.
std::optional<RecordedEvent> recorded(XEvent& event) {
    RecordedEvent r;
    r.type = event.type;
    r.sendEvent = event.xany.send_event;
    switch (event.type) {
    case KeyPress:
    case KeyRelease: {
        XKeyEvent& key = event.xkey;
        r.detail = key.keycode;
        r.state = key.state;
        r.x = key.x;
        r.y = key.y;
        r.rootX = key.x_root;
        r.rootY = key.y_root;
        char text[64];
        KeySym keysym = NoSymbol;
        // XLookupString returns the number of bytes written into the 64-byte buffer. It uses this
        // connection's cached mapping, so a zero or negative count leaves the text empty.
        int n = XLookupString(&key, text, sizeof text, &keysym, nullptr);
        r.keysym = keysym;
        r.text.assign(text, n > 0 ? static_cast<size_t>(n) : 0);
        return r;
    }
    case ButtonPress:
    case ButtonRelease: {
        XButtonEvent& button = event.xbutton;
        // The button number is the detail here, while the keycode is the detail for key events.
        // Motion events leave the detail at 0.
        r.detail = button.button;
        r.state = button.state;
        r.x = button.x;
        r.y = button.y;
        r.rootX = button.x_root;
        r.rootY = button.y_root;
        return r;
    }
    case MotionNotify: {
        XMotionEvent& motion = event.xmotion;
        r.state = motion.state;
        r.x = motion.x;
        r.y = motion.y;
        r.rootX = motion.x_root;
        r.rootY = motion.y_root;
        return r;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

void DisplayCloser::operator()(Display* display) const {
    if (display) {
        XCloseDisplay(display);
    }
}

DisplayPtr openDisplay(const std::string& name) {
    return DisplayPtr(XOpenDisplay(name.c_str()));
}

Observer::Observer(const std::string& display) : display_(openDisplay(display)) {}

// XQueryPointer returns True only for the root of the screen the pointer is on. For example, with
// two screens and the pointer on the second, screen 0 gives False and screen 1 gives True, so
// state.screen becomes 1. The x and y are root coordinates.
std::optional<PointerState> Observer::pointer() const {
    Display* d = display_.get();
    if (!d) {
        return std::nullopt;
    }
    for (int screen = 0; screen < ScreenCount(d); ++screen) {
        Window root;
        Window child;
        PointerState state;
        int winX;
        int winY;
        if (XQueryPointer(d, RootWindow(d, screen), &root, &child, &state.x, &state.y, &winX, &winY,
                          &state.mask)) {
            state.screen = screen;
            return state;
        }
    }
    return std::nullopt;
}

// A failed connection reads as no buttons down.
unsigned Observer::buttonsDown() const {
    auto state = pointer();
    return state ? state->mask & kButtonMasks : 0;
}

// XQueryKeymap gives 256 bits, one per keycode: keycode 38 is bit 6 of byte 4. Keycodes above 255
// return false without a round trip.
bool Observer::isKeyDown(unsigned keycode) const {
    if (!display_ || keycode > 255) {
        return false;
    }
    char keys[32];
    XQueryKeymap(display_.get(), keys);
    return (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1;
}

// Keycodes come out in ascending order, taken from one XQueryKeymap snapshot.
std::vector<unsigned> Observer::keysDown() const {
    std::vector<unsigned> down;
    if (!display_) {
        return down;
    }
    char keys[32];
    XQueryKeymap(display_.get(), keys);
    for (unsigned code = 0; code < 256; ++code) {
        if ((static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1) {
            down.push_back(code);
        }
    }
    return down;
}

std::optional<PropertyValue> Observer::property(XId window, const std::string& name) const {
    Display* d = display_.get();
    if (!d) {
        return std::nullopt;
    }
    // With only_if_exists True, a name that was never interned yields None instead of creating an
    // atom; no window can then carry it, so the result is none.
    Atom atom = XInternAtom(d, name.c_str(), True);
    if (atom == None) {
        return std::nullopt;
    }
    PropertyValue value;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units and is large enough to take the whole property in one request.
    // Passing delete False leaves the property in place.
    if (XGetWindowProperty(d, window, atom, 0, 0x1fffffff, False, AnyPropertyType, &value.type,
                           &value.format, &items, &after, &data) != Success) {
        return std::nullopt;
    }
    // From here on, the returned buffer is freed with XFree on every return path.
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    // A type of None is how XGetWindowProperty reports that the window has no such property.
    if (value.type == None) {
        return std::nullopt;
    }
    // Xlib stores format-32 items as longs and format-16 items as shorts. For example, three
    // format-32 items on a 64-bit long take 3 * 8 = 24 bytes.
    size_t itemSize = value.format == 8 ? 1 : value.format == 16 ? sizeof(short) : sizeof(long);
    if (data) {
        value.bytes.assign(data, data + items * itemSize);
    }
    // The type name costs one more round trip; if it fails, typeName stays empty.
    char* typeName = XGetAtomName(d, value.type);
    if (typeName) {
        value.typeName = typeName;
        XFree(typeName);
    }
    return value;
}

XId Observer::selectionOwner(const std::string& atomName) const {
    Display* d = display_.get();
    if (!d) {
        return None;
    }
    // Interning with False creates the atom if it is missing, so an unknown name simply reads as
    // unowned (None).
    Atom atom = XInternAtom(d, atomName.c_str(), False);
    return XGetSelectionOwner(d, atom);
}

KeyboardMapping Observer::keyboardMapping() const {
    KeyboardMapping mapping;
    Display* d = display_.get();
    if (!d) {
        return mapping;
    }
    int first = 0;
    int last = 0;
    // The rows are laid out keycode by keycode from the first keycode. For example, first 8, last
    // 255 and 7 keysyms per keycode give 248 * 7 = 1736 entries. If the read fails, keysyms stays
    // empty while firstKeycode is still set.
    XDisplayKeycodes(d, &first, &last);
    mapping.firstKeycode = first;
    KeySym* keysyms = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1,
                                          &mapping.keysymsPerKeycode);
    if (keysyms) {
        mapping.keysyms.assign(keysyms,
                               keysyms + static_cast<size_t>(last - first + 1) *
                                             static_cast<size_t>(mapping.keysymsPerKeycode));
        XFree(keysyms);
    }
    // The modifier map is 8 rows (Shift, Lock, Control, Mod1 to Mod5), each max_keypermod keycodes
    // wide, copied row after row.
    if (XModifierKeymap* modifiers = XGetModifierMapping(d)) {
        mapping.keysPerModifier = modifiers->max_keypermod;
        mapping.modifiers.assign(modifiers->modifiermap,
                                 modifiers->modifiermap + 8 * modifiers->max_keypermod);
        XFreeModifiermap(modifiers);
    }
    return mapping;
}

XId Observer::keysymNow(unsigned keycode, unsigned state) const {
    if (!display_) {
        return NoSymbol;
    }
    // A fresh KeyboardMap is built on every call, so each lookup pays for a full map read but
    // reflects the server's current mapping.
    return KeyboardMap(display_.get()).keysym(keycode, state);
}

KeyboardMap::KeyboardMap(Display* display) {
    // The map is read from the server on each construction. If the read fails, xkb_ stays null,
    // ok() is false and the keycode range stays 0..0.
    XkbDescPtr xkb = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (xkb) {
        xkb_ = xkb;
        first_ = xkb->min_key_code;
        last_ = xkb->max_key_code;
    }
}

KeyboardMap::~KeyboardMap() {
    if (xkb_) {
        // Passing True as the last argument frees the descriptor itself along with all its
        // components.
        XkbFreeKeyboard(static_cast<XkbDescPtr>(xkb_), XkbAllComponentsMask, True);
    }
}

XId KeyboardMap::keysym(unsigned keycode, unsigned state) const {
    unsigned consumed = 0;
    KeySym keysym = NoSymbol;
    // XkbTranslateKeyCode applies the key's type and group from the state. It fails for keycodes
    // outside the map, which gives NoSymbol. The consumed modifiers are not used.
    if (!xkb_ || !XkbTranslateKeyCode(static_cast<XkbDescPtr>(xkb_), static_cast<KeyCode>(keycode),
                                      state, &consumed, &keysym)) {
        return NoSymbol;
    }
    return keysym;
}

// A keycode counts as spare when every keysym column in its row is NoSymbol. If the server reports
// 0 keysyms per keycode, the inner loop never runs and every keycode counts as spare. Each spare
// keycode gets its own one-column ChangeKeyboardMapping request, and the final XSync makes sure
// the server has applied them all before the count is returned.
int fillSpareKeycodes(Display* display) {
    int first = 0;
    int last = 0;
    XDisplayKeycodes(display, &first, &last);
    int perKeycode = 0;
    KeySym* keysyms =
        XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perKeycode);
    if (!keysyms) {
        return 0;
    }
    int filled = 0;
    for (int keycode = first; keycode <= last; ++keycode) {
        const KeySym* row = keysyms + static_cast<size_t>(keycode - first) * perKeycode;
        bool spare = true;
        for (int i = 0; i < perKeycode; ++i) {
            spare = spare && row[i] == NoSymbol;
        }
        if (spare) {
            KeySym placeholder = XK_VoidSymbol;
            XChangeKeyboardMapping(display, keycode, 1, &placeholder, 1);
            ++filled;
        }
    }
    XFree(keysyms);
    XSync(display, False);
    return filled;
}

// The parameter must be named dpy because the Xlibint macros (LockDisplay, GetReq, SyncHandle)
// expand to code that uses that name. The requests are built under the display lock so no other
// request can come between a request and its reply.
std::optional<CursorPicture> shownCursor(Display* dpy) {
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!XQueryExtension(dpy, "XFIXES", &opcode, &firstEvent, &firstError)) {
        return std::nullopt;
    }
    std::optional<CursorPicture> result;
    LockDisplay(dpy);
    xXFixesQueryVersionReq* version;
    // QueryVersion goes first because XFixes expects a client to announce its version before it
    // sends other requests.
    GetReq(XFixesQueryVersion, version);
    version->reqType = static_cast<CARD8>(opcode);
    version->xfixesReqType = X_XFixesQueryVersion;
    version->majorVersion = 4;
    version->minorVersion = 0;
    xXFixesQueryVersionReply versionReply;
    // Discarding with xTrue drops any reply data beyond the fixed 32-byte part.
    if (_XReply(dpy, reinterpret_cast<xReply*>(&versionReply), 0, xTrue)) {
        xXFixesGetCursorImageReq* request;
        GetReq(XFixesGetCursorImage, request);
        request->reqType = static_cast<CARD8>(opcode);
        request->xfixesReqType = X_XFixesGetCursorImage;
        xXFixesGetCursorImageReply reply;
        // Discarding with xFalse leaves the pixel words in the stream so _XRead can take them.
        if (_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse)) {
            size_t count = size_t(reply.width) * reply.height;
            // reply.length counts the 4-byte words after the header, one per ARGB pixel. For
            // example, a 24x24 cursor gives 576 words, so 2304 bytes are read. On a mismatch, the
            // words are eaten instead, so the connection stays in step.
            if (reply.length == count) {
                CursorPicture picture;
                picture.width = reply.width;
                picture.height = reply.height;
                picture.xhot = reply.xhot;
                picture.yhot = reply.yhot;
                picture.pixels.resize(count);
                _XRead(dpy, reinterpret_cast<char*>(picture.pixels.data()),
                       static_cast<long>(count * 4));
                result = std::move(picture);
            } else {
                _XEatDataWords(dpy, reply.length);
            }
        }
    }
    UnlockDisplay(dpy);
    SyncHandle();
    return result;
}

// SetMonitor needs RandR 1.5, so the version must be at least that: 1.6 passes and 1.4 fails. The
// current screen resources are read without probing the outputs. Their body starts with the crtc
// ids and then the output ids, so the first output sits at index nCrtcs.
bool setSingleMonitor(Display* dpy, int x, int y, int width, int height) {
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!XQueryExtension(dpy, "RANDR", &opcode, &firstEvent, &firstError))
        return false;
    const Window root = DefaultRootWindow(dpy);
    const Atom name = XInternAtom(dpy, "VARNOBEAM_TEST_MONITOR", False);
    bool sent = false;
    LockDisplay(dpy);
    xRRQueryVersionReq* version;
    GetReq(RRQueryVersion, version);
    version->reqType = static_cast<CARD8>(opcode);
    version->randrReqType = X_RRQueryVersion;
    version->majorVersion = 1;
    version->minorVersion = 5;
    xRRQueryVersionReply versionReply;
    if (_XReply(dpy, reinterpret_cast<xReply*>(&versionReply), 0, xTrue) &&
        (versionReply.majorVersion > 1 || versionReply.minorVersion >= 5)) {
        xRRGetScreenResourcesCurrentReq* resources;
        GetReq(RRGetScreenResourcesCurrent, resources);
        resources->reqType = static_cast<CARD8>(opcode);
        resources->randrReqType = X_RRGetScreenResourcesCurrent;
        resources->window = root;
        xRRGetScreenResourcesReply reply;
        if (_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse)) {
            // The crtcs come first, then the outputs.
            std::vector<CARD32> ids(reply.length);
            _XRead(dpy, reinterpret_cast<char*>(ids.data()), static_cast<long>(reply.length) * 4);
            // There must be at least one output, and its id must lie within the words read. For
            // example, nCrtcs 1 and length 10 pick ids[1].
            if (reply.nOutputs > 0 && reply.nCrtcs + 1u <= reply.length) {
                const CARD32 output = ids[reply.nCrtcs];
                xRRSetMonitorReq* request;
                // The 4 extra bytes hold the monitor's single output id, copied in just past the
                // fixed-size part of the request.
                GetReqExtra(RRSetMonitor, 4, request);
                request->reqType = static_cast<CARD8>(opcode);
                request->randrReqType = X_RRSetMonitor;
                request->window = root;
                request->monitor.name = static_cast<CARD32>(name);
                request->monitor.primary = xTrue;
                request->monitor.automatic = xFalse;
                request->monitor.noutput = 1;
                request->monitor.x = static_cast<INT16>(x);
                request->monitor.y = static_cast<INT16>(y);
                request->monitor.width = static_cast<CARD16>(width);
                request->monitor.height = static_cast<CARD16>(height);
                // The physical size assumes 4 pixels per millimetre: a width of 1024 gives 256 mm.
                request->monitor.widthInMillimeters = static_cast<CARD32>(width) / 4;
                request->monitor.heightInMillimeters = static_cast<CARD32>(height) / 4;
                std::memcpy(reinterpret_cast<char*>(request) + sz_xRRSetMonitorReq, &output, 4);
                sent = true;
            }
        }
    }
    UnlockDisplay(dpy);
    SyncHandle();
    if (!sent)
        return false;
    // SetMonitor has no reply, so a refusal can only come back as an error. The sync under
    // IgnoredXErrors drops such an error, which means true only says the request was sent.
    IgnoredXErrors ignored(dpy);
    XSync(dpy, False);
    return true;
}

// Turning crtcs off and setting the size need RandR 1.2. Each crtc is set to mode None with no
// outputs, since the request carries no extra words, and each uses the resources reply's config
// timestamp.
bool setScreenSize(Display* dpy, int width, int height) {
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!XQueryExtension(dpy, "RANDR", &opcode, &firstEvent, &firstError))
        return false;
    const Window root = DefaultRootWindow(dpy);
    bool asked = false;
    LockDisplay(dpy);
    xRRQueryVersionReq* version;
    GetReq(RRQueryVersion, version);
    version->reqType = static_cast<CARD8>(opcode);
    version->randrReqType = X_RRQueryVersion;
    version->majorVersion = 1;
    version->minorVersion = 5;
    xRRQueryVersionReply versionReply;
    if (_XReply(dpy, reinterpret_cast<xReply*>(&versionReply), 0, xTrue) &&
        (versionReply.majorVersion > 1 || versionReply.minorVersion >= 2)) {
        xRRGetScreenResourcesCurrentReq* resources;
        GetReq(RRGetScreenResourcesCurrent, resources);
        resources->reqType = static_cast<CARD8>(opcode);
        resources->randrReqType = X_RRGetScreenResourcesCurrent;
        resources->window = root;
        xRRGetScreenResourcesReply reply;
        if (_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse)) {
            std::vector<CARD32> words(reply.length);
            _XRead(dpy, reinterpret_cast<char*>(words.data()), static_cast<long>(reply.length) * 4);
            // A crtc showing a mode larger than the new size would refuse it: each is switched
            // off first (the crtcs come first in the reply).
            bool off = true;
            // The loop is also bounded by reply.length so it never reads past the words received.
            // It stops at the first crtc that does not switch off, and the size is then never
            // asked for.
            for (unsigned i = 0; i < reply.nCrtcs && i < reply.length && off; i++) {
                xRRSetCrtcConfigReq* crtc;
                GetReq(RRSetCrtcConfig, crtc);
                crtc->reqType = static_cast<CARD8>(opcode);
                crtc->randrReqType = X_RRSetCrtcConfig;
                crtc->crtc = words[i];
                crtc->timestamp = CurrentTime;
                crtc->configTimestamp = reply.configTimestamp;
                crtc->x = 0;
                crtc->y = 0;
                crtc->mode = None;
                crtc->rotation = RR_Rotate_0;
                xRRSetCrtcConfigReply crtcReply;
                off = _XReply(dpy, reinterpret_cast<xReply*>(&crtcReply), 0, xTrue) &&
                      crtcReply.status == RRSetConfigSuccess;
            }
            if (off) {
                xRRSetScreenSizeReq* size;
                GetReq(RRSetScreenSize, size);
                size->reqType = static_cast<CARD8>(opcode);
                size->randrReqType = X_RRSetScreenSize;
                size->window = root;
                size->width = static_cast<CARD16>(width);
                size->height = static_cast<CARD16>(height);
                size->widthInMillimeters = static_cast<CARD32>(width) / 4;
                size->heightInMillimeters = static_cast<CARD32>(height) / 4;
                asked = true;
            }
        }
    }
    UnlockDisplay(dpy);
    SyncHandle();
    if (!asked)
        return false;
    { IgnoredXErrors ignored(dpy); }
    // The new size is the server's once the root says so.
    XWindowAttributes attributes{};
    return XGetWindowAttributes(dpy, root, &attributes) && attributes.width == width &&
           attributes.height == height;
}

std::optional<CursorPicture> cursorAt(Display* display, int x, int y) {
    // The warp is absolute on the default root, since the source is None. The sync makes the
    // server place the pointer, and so pick the window under it, before the cursor is read.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
    return shownCursor(display);
}

EventRecorder::EventRecorder(const std::string& display, int screen, bool takeFocus)
    : display_(openDisplay(display)) {
    Display* d = display_.get();
    // An early return leaves window_ at 0, so ok() reports a failed connection or an out-of-range
    // screen.
    if (!d || screen < 0 || screen >= ScreenCount(d)) {
        return;
    }
    XSetWindowAttributes attributes{};
    // Override-redirect keeps any window manager from holding back the map. The full-screen size
    // makes pointer events anywhere on the screen land in this window.
    attributes.override_redirect = True;
    attributes.event_mask = kEventMask;
    attributes.background_pixel = BlackPixel(d, screen);
    Window window = XCreateWindow(
        d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(DisplayWidth(d, screen)),
        static_cast<unsigned>(DisplayHeight(d, screen)), 0, CopyFromParent, InputOutput,
        CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &attributes);
    XMapRaised(d, window);
    // Override-redirect: no window manager in between, so the map is done once synced.
    XSync(d, False);
    XEvent event;
    // The MapNotify arrives through StructureNotifyMask and is taken off the queue here. Without
    // it the window is destroyed and the recorder stays not ok.
    if (!XCheckTypedWindowEvent(d, window, MapNotify, &event)) {
        XDestroyWindow(d, window);
        XSync(d, False);
        return;
    }
    if (takeFocus) {
        // The sync puts the focus in place before a test starts sending keys.
        XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
        XSync(d, False);
    }
    window_ = window;
    // This drains whatever is already queued, so only input events from now on stay in the record.
    take();
}

// The destroy request is sent when the DisplayPtr member closes the connection, which happens
// after this body runs.
EventRecorder::~EventRecorder() {
    if (display_ && window_ != None) {
        XDestroyWindow(display_.get(), window_);
    }
}

// This never blocks: XPending flushes output and reads what is available. Events for other windows
// are dropped. Each input event goes both into all_, which keeps the history, and into pending_,
// which waitForEvent consumes.
void EventRecorder::take() {
    Display* d = display_.get();
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.xany.window != window_) {
            continue;
        }
        if (auto r = recorded(event)) {
            all_.push_back(*r);
            pending_.push_back(*r);
        }
    }
}

void EventRecorder::sync() {
    if (!display_) {
        return;
    }
    XSync(display_.get(), False);
    take();
}

// The deadline is fixed before the sync. Pending events are scanned oldest first and only the
// first match is removed. For example, with [MotionNotify, KeyPress] pending and KeyPress asked
// for, the KeyPress is returned and the MotionNotify stays. A timeout of 0 checks once after the
// sync.
std::optional<RecordedEvent> EventRecorder::waitForEvent(int type, int timeoutMs) {
    if (!display_) {
        return std::nullopt;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    sync();
    for (;;) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (type == 0 || it->type == type) {
                RecordedEvent found = *it;
                pending_.erase(it);
                return found;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            return std::nullopt;
        }
        // The wait is on the socket until it has data or the remaining time runs out. An
        // interrupted poll just loops, and take() then reads whatever arrived.
        pollfd p{ConnectionNumber(display_.get()), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            return std::nullopt;
        }
        take();
    }
}

} // namespace xharness
