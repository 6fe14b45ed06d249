// Spare keycodes: a keysym a display's keymap lacks is typed through a keycode of the display that
// has no keysyms, bound to it for the moment and given back afterwards. A few are lent at a time
// (the Target's pool), the least recently used rebound first; a keycode held down is neither
// rebound nor given back, and one that another client has changed since is left as that client
// made it.
#pragma once

#include "tillerlib/target.h"

#include <X11/Xlib.h>

#include <cstdint>

// A spare keycode of the display (one without keysyms) bound for the moment to a keysym the
// display's keymap lacks.
struct SpareKey {
    KeySym keysym;    // what it types; NoSymbol when the entry is free
    uint32_t lastUse; // the pool's clock at its last press
    uint8_t keycode;  // 0 when the entry is free
    uint8_t pressed;  // down by us: neither rebound nor given back before its release
    uint8_t bound;    // the keycode holds our binding, which is to be given back
};
// How many spare keycodes a display lends at once.
inline constexpr int SPARE_KEY_COUNT = 8;

// The keycodes a display lends now.
struct SpareKeyPool {
    SpareKey keys[SPARE_KEY_COUNT];
    uint32_t clock; // counts the presses of spare keys, for the least recently used
};

// The display's pool, made at first use; null when it cannot be made.
SpareKeyPool* spareKeyPoolOf(Display* display);

// Whether keysym may be typed through a spare keycode: it types a character or is a dead key.
// Keysyms with an effect of their own on a server (modifiers, locks, group and level keys, server,
// pointer and screen controls) are never bound.
bool spareKeyTypes(KeySym keysym);

// Whether keycode is one the display lends now: our copy of its mapping may still show another
// keysym there.
bool spareKeyLent(const Target* target, unsigned keycode);
// The spare keycode bound to keysym, for a press; 0 when none is.
unsigned spareKeyFor(const Target* target, KeySym keysym);
// Binds a spare keycode of the display to keysym and gives it: the highest keycode without
// keysyms, outside the modifier map and up, or else the least recently used binding that is not
// held down. The binding reaches the server before any request sent after it. 0 when the display
// has none to lend or the keysym is not one to bind.
unsigned spareKeyBind(Target* target, KeySym keysym);
// Records the press of a spare keycode: it is held until its keysym's release.
void spareKeyPressed(Target* target, unsigned keycode);
// Records the release of keysym's spare keycodes held down, and gives them (as many as are held,
// at most SPARE_KEY_COUNT); the number given.
int spareKeysReleased(Target* target, KeySym keysym, unsigned keycodes[SPARE_KEY_COUNT]);
// Gives back every binding that is not held down, where its keycode still holds it.
void spareKeysGiveBack(Display* display);
// Counts every spare keycode as released (the keys are up): a binding stays to be given back, an
// entry another client's change left only for its release goes.
void spareKeysForgetPresses(Target* target);
// After a mapping change on the display (ours or another client's): a binding whose keycode no
// longer holds it, or which is now in the modifier map, is forgotten and never given back.
void spareKeysOnMappingNotify(const XMappingEvent* event);
