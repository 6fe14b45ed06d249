// Hotkeys: a key combination of one display as a modifier mask and a keycode.
#pragma once

#include <cstdint>

// One hotkey of a display. Kept trivially destructible: the library's hotkey slots live inside
// the display's Target, which the X library frees as plain memory.
struct Hotkey {
    uint32_t
        modifiers; // X modifier mask (Shift 1 ... Mod5 128); AnyModifier 0x8000 matches every state
    uint32_t keycode; // HOTKEY_MODIFIER_ONLY, HOTKEY_NONE, or the key's keycode (8 and up)
};

// A combination of modifiers without another key.
inline constexpr uint32_t HOTKEY_MODIFIER_ONLY = 0;
// No hotkey.
inline constexpr uint32_t HOTKEY_NONE = 1;
