// What injection has done to a display's keyboard: the modifier keys it pressed to reach a
// modifier state and has not released yet, the modifiers held logically per device by replayed
// modifier keysyms, and their reset once every key is up.
#pragma once

#include "runtime/errortext.h"
#include "tillerlib/target.h"

#include <X11/Xlib.h>

#include <cstdint>

struct KeyState {
    // Per keycode: presses made to reach a modifier state, not yet released.
    int8_t keyPressCount[TARGET_KEYCODE_COUNT];
    // Per device argument: the modifiers held down by injected modifier keysyms.
    uint32_t logicalModifiers[DEVICE_SLOT_COUNT];
};

// The display's key state, made at first use; null when the display has no Target or the record
// cannot be made.
KeyState* keyStateOf(Display* display);

// Forgets injected modifier state and key presses (spare keys count as released); needs
// CAP_INJECT. Null or an error text.
ErrorText targetResetInputState(Display* display);
