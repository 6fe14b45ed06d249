// Observer clients for X tests: read a server's pointer, keys, buttons, properties, selections and
// shown cursor on a connection of their own, and record the input events a window receives.
#pragma once

#include "xharness/xvfb.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// As Xlib declares it; the harness headers leave Xlib's macros (None, Bool, Status...) out, so
// they go before or after <gtest/gtest.h> alike.
typedef struct _XDisplay Display;

namespace xharness {

// X resource ids and atoms (Window, Atom, KeySym in Xlib).
using XId = unsigned long;

// Closes a Display* owned by a DisplayPtr.
struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// XOpenDisplay(name) in an owner; empty when it fails.
DisplayPtr openDisplay(const std::string& name);

// While it lives, X errors are ignored (for the whole process, as Xlib's handler is), and the
// display is synced before it ends: for walks over other clients' windows, any of which may be
// gone by the next request about it (whose reply then says it failed).
class IgnoredXErrors {
  public:
    explicit IgnoredXErrors(Display* display);
    ~IgnoredXErrors();
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

  private:
    Display* display_;
    void* previous_; // the handler before, as Xlib's XErrorHandler
};

// Where the pointer is: on which screen, at which root position, with which button and
// modifier mask.
struct PointerState {
    int screen = -1;
    int x = 0;
    int y = 0;
    unsigned mask = 0;
};

// A window property as read: its type (and the type's name), format and raw bytes.
struct PropertyValue {
    XId type = 0;
    std::string typeName;
    int format = 0;
    std::vector<unsigned char> bytes; // format 32 items are longs, as Xlib returns them
};

// A server's whole keyboard mapping as a client reads it: the keysyms of every keycode and the
// modifier map.
struct KeyboardMapping {
    int firstKeycode = 0;
    int keysymsPerKeycode = 0;
    std::vector<XId> keysyms; // keysymsPerKeycode per keycode from firstKeycode on
    int keysPerModifier = 0;
    std::vector<unsigned char> modifiers; // 8 rows of keysPerModifier keycodes

    bool operator==(const KeyboardMapping&) const = default;
};

// A server's keyboard map as it was when read, to look keysyms up in as a client's XLookupString
// does.
class KeyboardMap {
  public:
    // Reads the map afresh, not from the connection's cache.
    explicit KeyboardMap(Display* display);
    ~KeyboardMap();
    KeyboardMap(const KeyboardMap&) = delete;
    KeyboardMap& operator=(const KeyboardMap&) = delete;

    bool ok() const { return xkb_ != nullptr; }
    unsigned firstKeycode() const { return first_; }
    unsigned lastKeycode() const { return last_; }
    // The keysym of a key event of keycode with the modifier and group state; 0 for none.
    XId keysym(unsigned keycode, unsigned state) const;

  private:
    void* xkb_ = nullptr; // the XkbDescPtr read
    unsigned first_ = 0;
    unsigned last_ = 0;
};

// Reads the state of a server on its own connection. Every read is a round trip, so it sees
// whatever the server did for requests other clients had flushed and synced before.
class Observer {
  public:
    explicit Observer(const std::string& display);
    // True when the connection opened.
    bool ok() const { return display_ != nullptr; }
    // The observer's connection, for reads the class has no call for.
    Display* display() const { return display_.get(); }

    // The pointer's screen, root position and mask; none when the connection failed.
    std::optional<PointerState> pointer() const;
    // The mask bits of buttons 1-5 held down (Button1Mask...Button5Mask).
    unsigned buttonsDown() const;
    // Whether the key is down, and every keycode down, from XQueryKeymap.
    bool isKeyDown(unsigned keycode) const;
    std::vector<unsigned> keysDown() const;
    // The property of the window (which must exist); none when the window lacks it.
    std::optional<PropertyValue> property(XId window, const std::string& name) const;
    // The owner of the selection named atomName; 0 (None) when unowned.
    XId selectionOwner(const std::string& atomName) const;
    // The keyboard mapping as the server holds it now.
    KeyboardMapping keyboardMapping() const;
    // The keysym a key event of keycode with the modifier and group state means under the
    // server's keyboard map as it is now (a KeyboardMap read for it); 0 for none.
    XId keysymNow(unsigned keycode, unsigned state) const;

  private:
    DisplayPtr display_;
};

// Gives every keycode of the server that has no keysym the placeholder VoidSymbol, so that no
// keycode is left spare; the number of keycodes it filled.
int fillSpareKeycodes(Display* display);

// The cursor the server shows, as XFixes' GetCursorImage gives it.
struct CursorPicture {
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    std::vector<uint32_t> pixels; // ARGB, row by row

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    bool operator==(const CursorPicture&) const = default;
};

// Reads the shown cursor with QueryVersion and GetCursorImage built by hand (the XFixes client
// library is not one of ours); none when the server has no XFIXES or the reply fails.
std::optional<CursorPicture> shownCursor(Display* display);
// Puts the core pointer at x,y of the default root from display and reads the cursor shown there.
std::optional<CursorPicture> cursorAt(Display* display, int x, int y);

// Makes the default screen's first output one RandR monitor of x, y, width and height, in place of
// the one the server made for it, so that the server's heads become that one (RandR requests built
// by hand: the RandR client library is not one of ours). False when the server has no RandR 1.5
// or no output.
bool setSingleMonitor(Display* display, int x, int y, int width, int height);

// Resizes the default screen through RandR (requests built by hand) as a user's display settings
// do: its crtcs switched off, then the new size set; the root is configured and a client selecting
// StructureNotify on it gets a ConfigureNotify. False when the server has no RandR 1.2 or refuses
// (Xvfb allows sizes up to the one it started with).
bool setScreenSize(Display* display, int width, int height);

// One input event the recorder window got.
struct RecordedEvent {
    int type = 0;        // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
    unsigned detail = 0; // keycode or button
    unsigned state = 0;  // modifier and button mask before the event
    int x = 0;           // position in the window
    int y = 0;
    int rootX = 0;
    int rootY = 0;
    bool sendEvent = false; // synthetic (SendEvent)
    XId keysym = 0;         // key events: XLookupString's keysym
    std::string text;       // key events: XLookupString's text
};

// A mapped override-redirect window covering the screen, on a connection of its own, that
// collects key, button and motion events; it takes the input focus once mapped.
class EventRecorder {
  public:
    explicit EventRecorder(const std::string& display, int screen = 0, bool takeFocus = true);
    ~EventRecorder();
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    // True when the window is mapped (and focused when asked).
    bool ok() const { return window_ != 0; }
    // The window and the recorder's own connection (to set properties or selections on it).
    XId window() const { return window_; }
    Display* display() const { return display_.get(); }

    // Syncs with the server, then takes every event that arrived into the record.
    void sync();
    // The next not yet returned event of the type (any type for 0), waiting on the connection
    // until the time-out; none when nothing came.
    std::optional<RecordedEvent> waitForEvent(int type, int timeoutMs = kDefaultWaitMs);
    // Every event recorded so far, in order, returned or not.
    const std::vector<RecordedEvent>& events() const { return all_; }

  private:
    void take();

    DisplayPtr display_;
    XId window_ = 0;
    std::vector<RecordedEvent> all_;
    std::deque<RecordedEvent> pending_;
};

} // namespace xharness
