// Hotkeys: a key combination of one display as a modifier mask and a keycode; parsing it from text,
// grabbing it whatever lock modifiers are on, matching key events, turning it back into text, a
// small per-display table of hotkeys with callbacks, and typing a hotkey.
#pragma once

#include "runtime/errortext.h"
#include <cstddef>
#include <cstdint>

// As Xlib declares it, so that this header can go before headers that Xlib's macros break.
typedef struct _XDisplay Display;

// What a registered hotkey runs when it matches.
using HotkeyCallback = void (*)(Display* display, void* userData);

// One hotkey of a display.
struct Hotkey {
    uint32_t
        modifiers; // X modifier mask (Shift 1 ... Mod5 128); AnyModifier 0x8000 matches every state
    uint32_t keycode;        // HOTKEY_MODIFIER_ONLY, HOTKEY_NONE, or the key's keycode (8 and up)
    HotkeyCallback callback; // only for the library's slot table: a slot is free while it is null
    void* userData;          // handed to the callback
};

// How many hotkeys the library's own table holds per display.
inline constexpr int TARGET_HOTKEY_SLOTS = 20;

// A combination of modifiers without another key.
inline constexpr uint32_t HOTKEY_MODIFIER_ONLY = 0;
// No hotkey.
inline constexpr uint32_t HOTKEY_NONE = 1;

// Room for hotkeyToText: the eight modifier words (44 characters), a keysym name and the zero.
inline constexpr size_t HOTKEY_TEXT_SIZE = 256;

// Fills the modifiers and keycode of hotkey from a text such as "Control+Alt+F1", "ctrl shift x"
// or "Mod4-Return" on the display's keyboard; null, "" and "none" (any case) give HOTKEY_NONE. A
// word that is no keysym name may name the key by keycode ("Keycode_59"). Null on success, else
// "Display %s has no %s key for hotkey '%s'".
ErrorText hotkeyParse(const char* text, Display* display, Hotkey* hotkey);

// Grabs the hotkey on one screen, or on every screen for -2, with every combination of the lock
// modifiers, then syncs. 1 when no X error occurred, 0 when one did (another client holds one of
// the combinations; the grabs made before it stay).
int hotkeyGrab(Display* display, int screen, const Hotkey* hotkey);
// Ungrabs what hotkeyGrab grabbed on the same screen selection.
void hotkeyUngrab(Display* display, int screen, const Hotkey* hotkey);

// The subset of mask's bits that counter's bits select, lowest bit for lowest bit.
unsigned hotkeySpreadBits(unsigned counter, unsigned mask);
// Grabs (ungrabs) keycode on the screen's root window with modifiers and each subset of lockMask.
void hotkeyGrabCombinations(Display* display, int screen, unsigned keycode, unsigned modifiers,
                            unsigned lockMask);
void hotkeyUngrabCombinations(Display* display, int screen, unsigned keycode, unsigned modifiers,
                              unsigned lockMask);

// 1 when a key event with keycode and state is the hotkey (lock modifiers ignored; a modifier-only
// hotkey also matches the press of its last modifier key).
int hotkeyMatches(const Hotkey* hotkey, Display* display, unsigned keycode, unsigned state);

// The hotkey as text ("Control Shift A", "Mod1", "none") into buffer of size bytes (at least 1),
// which hotkeyParse reads back as the same modifiers and keycode: the key's keysym name in its own
// case, another keysym of the key when that name would give another key, else "Keycode_<n>".
// 1 on success; 0 when the key has no keysym name or the text did not fit (then cut).
int hotkeyToText(Display* display, const Hotkey* hotkey, char* buffer, size_t size);

// Parses and grabs a hotkey into the first free slot of the display's table and stores callback
// and userData there. Null on success or when every slot is taken (logged); else the parse error
// or "Hotkey '%s' is already occupied on %s".
ErrorText hotkeyRegister(Display* display, int screen, const char* text, HotkeyCallback callback,
                         void* userData);
// Runs the callback of the first registered hotkey the key event matches; 1 when one ran.
int hotkeyDispatchRegistered(Display* display, unsigned keycode, unsigned state);
// Ungrabs on every screen and frees every slot with that callback.
void hotkeyUnregisterCallback(Display* display, HotkeyCallback callback);

// Types the hotkey on the display: its modifiers, the key pressed for PARAM_KEY_HOLD_TIME and
// released, the modifiers released. Null on success, else the first error text.
ErrorText hotkeyType(Display* display, int device, const char* text);
