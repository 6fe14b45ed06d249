// Hotkey texts without a display: words, what they name, and the words they are written with.
#include "tillerlib/hotkeytext.h"

#include <X11/Xlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr size_t KEYCODE_WORD_LENGTH = sizeof HOTKEY_KEYCODE_WORD - 1;

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

bool hotkeyTextIsNone(const char* text) {
    return !text || !*text || strcasecmp(text, "none") == 0;
}

bool hotkeyNextWord(const char** cursor, HotkeyWord* word) {
    const char* at = *cursor;
    while (*at && !isWordChar(*at))
        at++;
    if (!*at) {
        *cursor = at;
        return false;
    }
    size_t length = 0;
    for (; isWordChar(*at); at++) {
        if (length < sizeof word->text - 1)
            word->text[length++] = *at;
    }
    word->text[length] = '\0';
    *cursor = at;
    word->modifier = keymapModifierWordFind(word->text);
    word->keysym = keymapKeysymByName(word->text);
    word->keycode = hotkeyKeycodeWordNumber(word->text);
    return true;
}

unsigned hotkeyKeycodeWordNumber(const char* word) {
    if (strncasecmp(word, HOTKEY_KEYCODE_WORD, KEYCODE_WORD_LENGTH) != 0)
        return 0;
    const char* digits = word + KEYCODE_WORD_LENGTH;
    if (!isdigit(static_cast<unsigned char>(*digits)) || strlen(digits) > 3)
        return 0;
    char* end = nullptr;
    unsigned long keycode = strtoul(digits, &end, 10);
    if (*end)
        return 0;
    return static_cast<unsigned>(keycode);
}

const char* hotkeyKeysymWord(KeySym keysym) {
    if (keysym == NoSymbol)
        return nullptr;
    const char* name = keymapKeysymName(keysym);
    return XStringToKeysym(name) == keysym ? name : nullptr;
}
