// Keyboard and modifier maps: the keysym a key event means, the keycode that produces a keysym on
// another display, modifier rows and masks, lock modifiers, held keys, the modifier state, keysym
// names, characters and UTF-8 text as keysyms, and mapping refreshes.
#pragma once

#include "runtime/errortext.h"
#include "tillerlib/target.h"

#include <X11/Xlib.h>

#include <cstdint>

// The modifier and group bits of a key or pointer state.
inline constexpr unsigned KEYMAP_STATE_MASK = 0x60ff;

// Keysym pairs that stand in for each other when a display lacks one of them.
struct KeysymEquivalent {
    KeySym keysym;
    KeySym equivalent;
};
inline constexpr KeysymEquivalent KEYSYM_EQUIVALENTS[] = {
    {0x0020, 0xff80}, // space, KP_Space
    {0xff09, 0xff89}, // Tab, KP_Tab
    {0xff0d, 0xff8d}, // Return, KP_Enter
    {0xff50, 0xff95}, // Home, KP_Home
    {0xff51, 0xff96}, // Left, KP_Left
    {0xff52, 0xff97}, // Up, KP_Up
    {0xff53, 0xff98}, // Right, KP_Right
    {0xff54, 0xff99}, // Down, KP_Down
    {0xff55, 0xff9a}, // Prior, KP_Prior
    {0xff56, 0xff9b}, // Next, KP_Next
    {0xff57, 0xff9c}, // End, KP_End
    {0xff58, 0xff9d}, // Begin, KP_Begin
    {0xff63, 0xff9e}, // Insert, KP_Insert
    {0xffff, 0xff9f}, // Delete, KP_Delete
    {0xffbe, 0xff91}, // F1, KP_F1
    {0xffbf, 0xff92}, // F2, KP_F2
    {0xffc0, 0xff93}, // F3, KP_F3
    {0xffc1, 0xff94}, // F4, KP_F4
    {0xfe03, 0xff7e}, // ISO_Level3_Shift, Mode_switch
    {0xffe1, 0xffe2}, // Shift_L, Shift_R
    {0xffe3, 0xffe4}, // Control_L, Control_R
    {0xffe7, 0xffe8}, // Meta_L, Meta_R
    {0xffe9, 0xffea}, // Alt_L, Alt_R
    {0xffeb, 0xffec}, // Super_L, Super_R
    {0xffed, 0xffee}, // Hyper_L, Hyper_R
};
static_assert(sizeof KEYSYM_EQUIVALENTS / sizeof KEYSYM_EQUIVALENTS[0] == 25);

// The equivalent of a keysym in either direction, 0 when it has none.
KeySym keysymEquivalent(KeySym keysym);
// Whether a keysym locks a modifier (Caps_Lock, Num_Lock, ...).
bool keysymIsLock(KeySym keysym);
// Whether a keysym is looked up in the modifier map first.
bool keysymIsModifier(KeySym keysym);

// What the keymap layer keeps of one display.
struct KeymapRecord {
    // Per keycode: the keysym of the last press lookup, 0 once its release was looked up.
    KeySym keysymAtPress[TARGET_KEYCODE_COUNT];
    // Per device argument: the modifier and group state as last queried or set, and whether it
    // has been read once (PARAM_CACHE_MODIFIER_STATE).
    uint32_t modifierState[DEVICE_SLOT_COUNT];
    uint8_t stateCached[DEVICE_SLOT_COUNT];
};

// The display's keymap record, made (with its Target) at first use; null when it cannot be made.
KeymapRecord* keymapRecordOf(Display* display);

// Device arguments below: DEVICE_KEYBOARD only; other devices are a logged "WIP" and give the
// neutral result.

// The X library's cached modifier map of the display (loaded when empty); null for other devices.
XModifierKeymap* keymapModifierMap(Display* display, int device);
// The mask of every row of map that holds keycode; 0 for keycode 0 or no map.
unsigned keymapModifierMask(unsigned keycode, const XModifierKeymap* map);
unsigned keymapModifierMaskOf(Display* display, int device, unsigned keycode);
// LockMask plus the rows holding a key whose first keysym is a lock keysym.
unsigned keymapLockMask(Display* display, int device);
int keymapMinKeycode(Display* display, int device);
int keymapMaxKeycode(Display* display, int device);
int keymapKeycodeCount(Display* display, int device);
// The server's 32-byte vector of keys down. Always null (no error).
ErrorText keymapQueryKeys(Display* display, int device, char keys[32]);
int keymapKeyIsDown(Display* display, int device, unsigned keycode);
// The first keysym of the lowest held key that is not a lock key; 0 when none is held.
KeySym keymapFirstPressedKey(Display* display, int device);
// The same over the keys down as keymapQueryKeys gave them.
KeySym keymapFirstPressedKeyOf(Display* display, const char keys[32]);
// The device's modifier and group state (cached in its slot with PARAM_CACHE_MODIFIER_STATE). The
// core keyboard's is read from the server once and then followed from the server's XKB state
// notifications and from what injection set (keymapModifierStateSet), so that it costs no round
// trip; without XKB, or where injection sends synthetic events, it is asked each time.
unsigned keymapModifierState(Display* display, int device);
// What injection has just set on the device: its cached state becomes state, and the followed
// state of the core keyboard state | group, until a notification made after the requests sent so
// far says otherwise.
void keymapModifierStateSet(Display* display, int device, unsigned state, unsigned group);
// The keysym of a key event on the display; a release yields the keysym of its press.
KeySym keymapKeysymFor(Display* display, int device, unsigned keycode, unsigned state, int press);
// keymapKeysymFor with the keycode's keysyms given (a row of the keyboard mapping, count of them)
// instead of read from the display's mapping as it is now: chosen by the core protocol's rules of
// group, Shift and Lock.
KeySym keymapKeysymForRow(Display* display, int device, unsigned keycode, const KeySym* row,
                          int count, unsigned state, int press);
// The best keycode to press or release for modifier row 0..7 (ISO_Level3_Shift before Mode_switch,
// keys of that row only, already pressed ones when pressCounts is given); 0 when the row is empty.
// Read from the X library's modifier map, which keymapOnMappingNotify keeps current.
unsigned keymapKeycodeForModifier(Display* display, int device, int row, const int8_t* pressCounts);
// The keycode that produces keysym (modifier map first for modifier keysyms, then the keyboard map,
// then the keysym's equivalent); 0 when none.
unsigned keymapKeysymToKeycode(Display* display, int device, KeySym keysym);
// The modifier mask of the keycode that produces keysym; 0 when none.
unsigned keymapModifierMaskOfKeysym(Display* display, int device, KeySym keysym);
// A modifier word ("Shift", "Ctrl", "Mod4", "AltGr", ...): a fixed mask, or (mask 0) the
// modifier of the display's key for the keysym.
struct KeymapModifierWord {
    const char* name;
    unsigned mask;
    KeySym keysym;
};
// The modifier word name is, in any case; null when it is none. Needs no display.
const KeymapModifierWord* keymapModifierWordFind(const char* name);
// The mask a modifier word gives on the display; 0 for null or a keysym the display has no key
// for.
unsigned keymapModifierWordMask(Display* display, int device, const KeymapModifierWord* word);
// The mask a modifier word names; 0 when none.
unsigned keymapModifierMaskByName(Display* display, int device, const char* name);
// state without its lock modifiers, unless it holds nothing but Shift and Control.
unsigned keymapStripLocks(Display* display, unsigned state);
// The first keysym of keycode; the device is ignored.
KeySym keymapKeycodeToKeysym(Display* display, int device, unsigned keycode);
// A printable name; "U<decimal>" (temporary text) for keysyms without one.
const char* keymapKeysymName(KeySym keysym);
// The keysym of a name, also with the case of its first letter changed; 0 when none.
KeySym keymapKeysymByName(const char* name);
// The keysym that types a character (Latin-1 and control characters as such, else Unicode).
KeySym charToKeysym(unsigned character);
// The legacy (pre-Unicode) keysym of a character from 0x100 on, for keymaps that hold that instead
// of the Unicode keysym; 0 when it has none.
KeySym charToLegacyKeysym(unsigned character);
// The next UTF-8 character at *cursor, moving the cursor past the bytes read; 0 at the end or on an
// invalid sequence.
unsigned textNextUtf8(const char** cursor);
// Refreshes the X library's maps on a MappingNotify event.
void keymapOnMappingNotify(XEvent* event);
// The successor in the library's enumeration of named keysyms (0 gives the first, the last gives
// 0).
KeySym keysymNext(KeySym keysym);
