// Keyboard-map snapshots: a display's keyboard map, modifier map and keyboard control saved,
// written back (also onto a display of another keycode range), and copied between displays.
#pragma once

#include "runtime/errortext.h"
#include "tillerlib/xown.h"

#include <X11/Xlib.h>

// A display's keyboard map and keyboard control, saved for restoring.
struct KeyboardSnapshot {
    int firstKeycode;
    int lastKeycode;
    int keysymsPerKeycode;
    XFreePtr<KeySym[]> keysyms; // from XGetKeyboardMapping
    ModifiermapPtr modifierMap;
    XKeyboardState control;
    bool withKeys;
    char keys[32];
};

// A copy of a modifier map; null (and "UNE") when it cannot be made.
XModifierKeymap* modmapDup(const XModifierKeymap* map);
// Moves every keycode of map by delta (8-bit); keycodes outside the display's range become 0.
void modmapShift(Display* display, XModifierKeymap* map, int delta);
// Fills snapshot from the display. Null or an error text.
ErrorText keymapSave(Display* display, int withKeys, KeyboardSnapshot* snapshot);
// Writes a snapshot onto the display. Null or an error text.
ErrorText keymapRestore(Display* display, int withKeys, const KeyboardSnapshot* snapshot);
void keymapSnapshotFree(KeyboardSnapshot* snapshot);
// Gives destination the keyboard map of source. Null or the first error text.
ErrorText keymapCopy(Display* source, Display* destination);
