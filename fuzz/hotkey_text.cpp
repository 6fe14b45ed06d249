// Fuzz target of hotkey texts, as configuration files, command lines and the window give them,
// read as far as hotkeyParse reads them before it asks a display: "none", the words, and what
// each word names (a modifier word, a keysym, a key by its keycode). The input, up to its first
// zero byte, is the text. abort() on the first failed check:
// - "none" is exactly null, "" and "none" in any case;
// - the words are the text's runs of letters, digits and '_' in order, each cut to
//   HOTKEY_WORD_SIZE - 1 characters, and the reading stays inside the text;
// - a modifier word is the word in another case; a keycode word is "Keycode_" in any case and
//   one to three digits naming its number;
// - a text whose every word names something reads back the same when written with the words the
//   hotkey's text is written with (the mask's modifier words, the keysym's own name where it reads
//   back as the keysym, "Keycode_<n>"): the same modifiers, keysyms and keycodes in order, and
//   not as "none".
#include "tillerlib/hotkeytext.h"

#include "fuzzinput.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const char* text) {
    fprintf(stderr, "fuzz_hotkey_text: %s: \"%.200s\"\n", what, text);
    abort();
}

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// What a word names, without its text.
struct Reading {
    bool modifier;
    unsigned mask;
    KeySym modifierKeysym;
    KeySym keysym;
    unsigned keycode;
    std::string text;

    // A modifier word of a fixed mask is that mask on every display; anything else may fall
    // through to its keysym or keycode there.
    bool sameMeaning(const Reading& other) const {
        if (modifier && mask != 0)
            return other.modifier && other.mask == mask;
        return modifier == other.modifier && mask == other.mask &&
               modifierKeysym == other.modifierKeysym && keysym == other.keysym &&
               keycode == other.keycode;
    }
    bool namesSomething() const { return modifier || keysym != NoSymbol || keycode != 0; }
};

std::vector<Reading> readWords(const char* text) {
    std::vector<Reading> readings;
    HotkeyWord word;
    const char* cursor = text;
    const char* end = text + strlen(text);
    while (hotkeyNextWord(&cursor, &word)) {
        if (cursor < text || cursor > end)
            fail("the reading left the text", text);
        Reading r{word.modifier != nullptr, 0, NoSymbol, word.keysym, word.keycode, word.text};
        if (word.modifier) {
            r.mask = word.modifier->mask;
            r.modifierKeysym = word.modifier->keysym;
        }
        readings.push_back(r);
    }
    if (cursor != end)
        fail("the reading did not end at the end of the text", text);
    return readings;
}

// The runs of word characters, cut as the reader cuts them.
std::vector<std::string> runs(const char* text) {
    std::vector<std::string> result;
    for (const char* at = text; *at;) {
        if (!isWordChar(*at)) {
            at++;
            continue;
        }
        const char* start = at;
        while (isWordChar(*at))
            at++;
        result.emplace_back(
            start, std::min<size_t>(static_cast<size_t>(at - start), HOTKEY_WORD_SIZE - 1));
    }
    return result;
}

void checkWord(const Reading& r, const char* text) {
    if (r.modifier && strcasecmp(r.text.c_str(), keymapModifierWordFind(r.text.c_str())->name) != 0)
        fail("a modifier word is not the word", text);
    if (r.modifier && (r.mask == 0) == (r.modifierKeysym == NoSymbol))
        fail("a modifier word has both or neither of a mask and a keysym", text);
    const size_t prefix = strlen(HOTKEY_KEYCODE_WORD);
    const bool keycodeForm = r.text.size() > prefix && r.text.size() <= prefix + 3 &&
                             strncasecmp(r.text.c_str(), HOTKEY_KEYCODE_WORD, prefix) == 0 &&
                             r.text.find_first_not_of("0123456789", prefix) == std::string::npos;
    if (r.keycode != 0 &&
        (!keycodeForm || strtoul(r.text.c_str() + prefix, nullptr, 10) != r.keycode))
        fail("a keycode word is not of the keycode form or names another number", text);
    if (keycodeForm && r.keycode == 0 && strtoul(r.text.c_str() + prefix, nullptr, 10) != 0)
        fail("a word of the keycode form names no keycode", text);
}

// The word the hotkey's text is written with for what r names.
std::string writtenWord(const Reading& r) {
    if (r.modifier && r.mask != 0) {
        for (const HotkeyModifierText& entry : HOTKEY_MODIFIER_TEXTS) {
            if (entry.mask == r.mask) {
                std::string word = entry.word;
                return word.substr(0, word.size() - 1); // without its blank
            }
        }
        return "";
    }
    if (r.modifier)
        return r.text; // its mask comes from a display
    if (r.keysym != NoSymbol) {
        const char* name = hotkeyKeysymWord(r.keysym);
        return name ? name : r.text;
    }
    return HOTKEY_KEYCODE_WORD + std::to_string(r.keycode);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::unique_ptr<char[]> owned = fuzzText(data, size);
    char* text = owned.get();

    if (hotkeyTextIsNone(text) != (text[0] == '\0' || strcasecmp(text, "none") == 0))
        fail("\"none\" is not what it is", text);

    const std::vector<Reading> readings = readWords(text);
    const std::vector<std::string> expected = runs(text);
    if (readings.size() != expected.size())
        fail("the words are not the text's runs", text);
    bool every = !readings.empty();
    for (size_t i = 0; i < readings.size(); i++) {
        if (readings[i].text != expected[i])
            fail("a word is not the text's run", text);
        checkWord(readings[i], text);
        every = every && readings[i].namesSomething();
    }

    if (every && !hotkeyTextIsNone(text)) {
        std::string written;
        for (const Reading& r : readings) {
            const std::string word = writtenWord(r);
            if (word.empty())
                fail("a modifier mask has no word to be written with", text);
            written += (written.empty() ? "" : " ") + word;
        }
        if (hotkeyTextIsNone(written.c_str()))
            fail("the written text reads as none", text);
        const std::vector<Reading> back = readWords(written.c_str());
        if (back.size() != readings.size())
            fail("the written text has other words", written.c_str());
        for (size_t i = 0; i < back.size(); i++) {
            if (!back[i].sameMeaning(readings[i]))
                fail("a written word reads back as something else", written.c_str());
        }
    }
    return 0;
}
