// Hotkey texts as far as they are read and written without a display: "none", the words of a
// text and what each word names before a keyboard is asked (a modifier word, a keysym, a key by
// its keycode), and the words a hotkey's text is written with.
#pragma once

#include "tillerlib/keymap.h"

#include <X11/X.h>

#include <cstddef>

// Words longer than this less one are cut; no keysym or modifier name comes near it.
inline constexpr size_t HOTKEY_WORD_SIZE = 4096;

// A key word naming a key by its keycode ("Keycode_59"), for keys that no keysym name reaches.
inline constexpr char HOTKEY_KEYCODE_WORD[] = "Keycode_";

// The modifier words of a hotkey's text in the order written, each with the blank after it.
struct HotkeyModifierText {
    unsigned mask;
    const char* word;
};
inline constexpr HotkeyModifierText HOTKEY_MODIFIER_TEXTS[] = {
    {ControlMask, "Control "}, {ShiftMask, "Shift "}, {LockMask, "Lock "}, {Mod1Mask, "Mod1 "},
    {Mod2Mask, "Mod2 "},       {Mod3Mask, "Mod3 "},   {Mod4Mask, "Mod4 "}, {Mod5Mask, "Mod5 "},
};

// One word of a hotkey text and what it names without a display.
struct HotkeyWord {
    char text[HOTKEY_WORD_SIZE];        // the word, cut to HOTKEY_WORD_SIZE - 1 characters
    const KeymapModifierWord* modifier; // the modifier word it is, or null
    KeySym keysym;                      // its keysym (keymapKeysymByName), NoSymbol for none
    unsigned keycode;                   // what it names as a keycode word, 0 when it is none
};

// Null, "" and "none" in any case: no hotkey.
bool hotkeyTextIsNone(const char* text);

// Reads the word at or after *cursor (a run of ASCII letters, digits and '_'; every other
// character separates words) into word and moves *cursor past it; false at the end of the text.
bool hotkeyNextWord(const char** cursor, HotkeyWord* word);

// The keycode a keycode word names: "Keycode_" in any case and one to three decimal digits,
// nothing after them; 0 when word is none.
unsigned hotkeyKeycodeWordNumber(const char* word);

// The X name of a keysym in its own case, the word a hotkey's text names it with; null for
// NoSymbol or a keysym without a name that reads back as it.
const char* hotkeyKeysymWord(KeySym keysym);
