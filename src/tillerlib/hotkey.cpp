// Hotkeys: parsing, grabs over every lock-modifier combination, matching, text, the slot table and
// typing.
#include "tillerlib/hotkey.h"

#include "runtime/errortext.h"
#include "tillerlib/capabilities.h"
#include "tillerlib/devices.h"
#include "tillerlib/display.h"
#include "tillerlib/displayrecords.h"
#include "tillerlib/displaytext.h"
#include "tillerlib/hotkeytext.h"
#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "tillerlib/keystate.h"
#include "tillerlib/keysym.h"
#include "tillerlib/target.h"
#include "tillerlib/xown.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <memory>
#include <new>

namespace {

// The library's own registered hotkeys of a display.
struct HotkeySlots {
    Hotkey slots[TARGET_HOTKEY_SLOTS];
};

void hotkeySlotsFree(Display*, void* record) {
    delete static_cast<HotkeySlots*>(record);
}

constexpr DisplayRecordKind HOTKEY_SLOTS = {"hotkey slots", hotkeySlotsFree};

HotkeySlots* slotsFind(Display* display) {
    return static_cast<HotkeySlots*>(displayRecordFind(display, &HOTKEY_SLOTS));
}

// Selects every screen in hotkeyGrab and hotkeyUngrab.
constexpr int ALL_SCREENS = -2;

constexpr unsigned LOW_MODIFIERS = 0xff;

const char* noKeyText(Display* display, const char* name, const char* text) {
    return tmpPrintf("Display %s has no %s key for hotkey '%s'", displayNameShort(display), name,
                     text);
}

// A key whose press adds its own modifier to the state only after the event.
bool isModifierKeyKeysym(KeySym keysym) {
    return (keysym >= XK_Shift_L && keysym <= XK_Hyper_R) || keysym == XK_Mode_switch ||
           keysym == XK_Num_Lock;
}

bool hasKey(const Hotkey* hotkey) {
    return hotkey->keycode >= 2;
}

// The screens a grab covers: [first, end). Nothing for a screen the display lacks.
void screenRange(Display* display, int screen, int* first, int* end) {
    int count = ScreenCount(display);
    if (screen == ALL_SCREENS) {
        *first = 0;
        *end = count;
    } else if (screen >= 0 && screen < count) {
        *first = screen;
        *end = screen + 1;
    } else {
        LOG_PROBLEM("UNE");
        *first = 0;
        *end = 0;
    }
}

using Combinations = void (*)(Display*, int, unsigned, unsigned, unsigned);

// Runs combinations over the keys the hotkey consists of on each selected screen. A modifier-only
// hotkey takes every key of each of its modifier rows with the other modifiers held, so whichever
// modifier key goes down last triggers it. lockMask 0 reads the lock mask anew for each key.
void forEachGrab(Display* display, int screen, const Hotkey* hotkey, unsigned lockMask,
                 Combinations combinations) {
    int first = 0, end = 0;
    screenRange(display, screen, &first, &end);
    for (int s = first; s < end; s++) {
        if (hasKey(hotkey)) {
            combinations(display, s, hotkey->keycode, hotkey->modifiers,
                         lockMask ? lockMask : keymapLockMask(display, DEVICE_KEYBOARD));
            continue;
        }
        const XModifierKeymap* map = keymapModifierMap(display, DEVICE_KEYBOARD);
        if (!map)
            continue;
        for (int row = 0; row < 8; row++) {
            unsigned bit = 1u << row;
            if (!(hotkey->modifiers & bit))
                continue;
            for (int i = 0; i < map->max_keypermod; i++) {
                unsigned keycode = map->modifiermap[row * map->max_keypermod + i];
                if (!keycode)
                    continue;
                combinations(display, s, keycode, hotkey->modifiers & ~bit,
                             lockMask ? lockMask : keymapLockMask(display, DEVICE_KEYBOARD));
            }
        }
    }
}

bool nothingToGrab(const Hotkey* hotkey) {
    return hotkey->keycode == HOTKEY_NONE && hotkey->modifiers == 0;
}

// The keycode a keycode word names on the display (for keys that no keysym name reaches: the
// keysym names another key first, or it is a modifier keysym, which adds modifiers); 0 for none
// or one outside the display's keycodes.
unsigned keycodeInRange(Display* display, unsigned keycode) {
    if (!keycode)
        return 0;
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    bool inRange =
        keycode >= static_cast<unsigned long>(first) && keycode <= static_cast<unsigned long>(last);
    return inRange ? keycode : 0;
}

// Whether hotkeyParse reads the word as the key keycode.
bool wordNamesKey(Display* display, const char* word, unsigned keycode) {
    if (keymapModifierMaskByName(display, DEVICE_KEYBOARD, word))
        return false;
    KeySym keysym = keymapKeysymByName(word);
    if (keysym == NoSymbol)
        return keycodeInRange(display, hotkeyKeycodeWordNumber(word)) == keycode;
    return !keysymIsModifier(keysym) &&
           keymapKeysymToKeycode(display, DEVICE_KEYBOARD, keysym) == keycode;
}

// The key word of a hotkey's key: the name of the keysym it types under the hotkey's modifiers
// when that reads back as this key, else the name of another keysym of the key that does, else the
// keycode form. Null when the key types no named keysym.
const char* keyWord(Display* display, const Hotkey* hotkey) {
    unsigned keycode = hotkey->keycode;
    const char* name =
        hotkeyKeysymWord(keymapKeysymFor(display, DEVICE_KEYBOARD, keycode, hotkey->modifiers, 1));
    if (!name)
        return nullptr;
    if (wordNamesKey(display, name, keycode))
        return name;
    int perKeycode = 0;
    XFreePtr<KeySym[]> keysyms(
        XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &perKeycode));
    for (int i = 0; keysyms && i < perKeycode; i++) {
        const char* other = hotkeyKeysymWord(keysyms[i]);
        if (other && wordNamesKey(display, other, keycode))
            return other;
    }
    return tmpPrintf("%s%u", HOTKEY_KEYCODE_WORD, keycode);
}

bool sameModifiers(Display* display, unsigned modifiers, unsigned state) {
    return modifiers == AnyModifier || modifiers == (state & LOW_MODIFIERS) ||
           modifiers == keymapStripLocks(display, state);
}

// Appends text at *length; false when it did not fit (the buffer then holds what fitted).
bool append(char* buffer, size_t size, size_t* length, const char* text) {
    int written = snprintf(buffer + *length, size - *length, "%s", text);
    if (written < 0 || static_cast<size_t>(written) >= size - *length) {
        *length = size - 1;
        return false;
    }
    *length += static_cast<size_t>(written);
    return true;
}

} // namespace

ErrorText hotkeyParse(const char* text, Display* display, Hotkey* hotkey) {
    if (hotkeyTextIsNone(text)) {
        hotkey->modifiers = 0;
        hotkey->keycode = HOTKEY_NONE;
        return nullptr;
    }
    hotkey->modifiers = 0;
    hotkey->keycode = HOTKEY_MODIFIER_ONLY;
    HotkeyWord word;
    bool anyWord = false;
    const char* cursor = text;
    while (hotkeyNextWord(&cursor, &word)) {
        anyWord = true;
        if (unsigned mask = keymapModifierWordMask(display, DEVICE_KEYBOARD, word.modifier)) {
            hotkey->modifiers |= mask;
            continue;
        }
        KeySym keysym = word.keysym;
        if (keysym == NoSymbol) {
            // A key named by its keycode is the key, also when it is a modifier key.
            unsigned keycode = keycodeInRange(display, word.keycode);
            if (!keycode)
                return noKeyText(display, word.text, text);
            hotkey->keycode = keycode;
            continue;
        }
        unsigned keycode = keymapKeysymToKeycode(display, DEVICE_KEYBOARD, keysym);
        if (!keycode)
            return noKeyText(display, keymapKeysymName(keysym), text);
        if (keysymIsModifier(keysym))
            hotkey->modifiers |= keymapModifierMaskOf(display, DEVICE_KEYBOARD, keycode);
        else
            hotkey->keycode = keycode;
    }
    if (!anyWord)
        return noKeyText(display, "", text);
    return nullptr;
}

unsigned hotkeySpreadBits(unsigned counter, unsigned mask) {
    unsigned result = 0;
    while (counter > 0 && mask) {
        unsigned lowest = mask & (~mask + 1);
        mask &= ~lowest;
        if (counter & 1)
            result |= lowest;
        counter >>= 1;
    }
    return result;
}

void hotkeyGrabCombinations(Display* display, int screen, unsigned keycode, unsigned modifiers,
                            unsigned lockMask) {
    Window root = RootWindow(display, screen);
    for (unsigned i = 0;; i++) {
        unsigned subset = hotkeySpreadBits(i, lockMask);
        XGrabKey(display, static_cast<int>(keycode), modifiers | subset, root, True, GrabModeAsync,
                 GrabModeAsync);
        if (subset == lockMask)
            break;
    }
}

void hotkeyUngrabCombinations(Display* display, int screen, unsigned keycode, unsigned modifiers,
                              unsigned lockMask) {
    Window root = RootWindow(display, screen);
    for (unsigned i = 0;; i++) {
        unsigned subset = hotkeySpreadBits(i, lockMask);
        XUngrabKey(display, static_cast<int>(keycode), modifiers | subset, root);
        if (subset == lockMask)
            break;
    }
}

int hotkeyGrab(Display* display, int screen, const Hotkey* hotkey) {
    if (nothingToGrab(hotkey))
        return 1;
    XErrorTrap trap(display);
    // LockMask is always part of it, so the mask is never 0.
    unsigned lockMask = keymapLockMask(display, DEVICE_KEYBOARD);
    forEachGrab(display, screen, hotkey, lockMask, hotkeyGrabCombinations);
    // The trap's end syncs: the BadAccess of a combination another client holds arrives there.
    return trap.end() ? 0 : 1;
}

void hotkeyUngrab(Display* display, int screen, const Hotkey* hotkey) {
    if (nothingToGrab(hotkey))
        return;
    forEachGrab(display, screen, hotkey, 0, hotkeyUngrabCombinations);
    targetFlushIfAsked(display);
}

int hotkeyMatches(const Hotkey* hotkey, Display* display, unsigned keycode, unsigned state) {
    if (hotkey->keycode == HOTKEY_NONE)
        return 0;
    if (hasKey(hotkey))
        return keycode == hotkey->keycode && sameModifiers(display, hotkey->modifiers, state);
    if (sameModifiers(display, hotkey->modifiers, state))
        return 1;
    // The press of a modifier key comes with the state before its own modifier is added.
    if (!isModifierKeyKeysym(keymapKeycodeToKeysym(display, DEVICE_KEYBOARD, keycode)))
        return 0;
    unsigned own = keymapModifierMaskOf(display, DEVICE_KEYBOARD, keycode);
    if (!own)
        return 0;
    return ((state & LOW_MODIFIERS) | own) == hotkey->modifiers ||
           keymapStripLocks(display, state | own) == hotkey->modifiers;
}

int hotkeyToText(Display* display, const Hotkey* hotkey, char* buffer, size_t size) {
    if (size == 0)
        return 0;
    buffer[0] = '\0';
    size_t length = 0;
    bool fits = true;
    for (const HotkeyModifierText& entry : HOTKEY_MODIFIER_TEXTS) {
        if (hotkey->modifiers & entry.mask)
            fits = fits && append(buffer, size, &length, entry.word);
    }
    if (hasKey(hotkey)) {
        const char* word = keyWord(display, hotkey);
        if (!word)
            return 0;
        fits = fits && append(buffer, size, &length, word);
        return fits ? 1 : 0;
    }
    if (length == 0)
        return append(buffer, size, &length, "none") ? 1 : 0;
    if (fits)
        buffer[length - 1] = '\0';
    return fits ? 1 : 0;
}

ErrorText hotkeyRegister(Display* display, int screen, const char* text, HotkeyCallback callback,
                         void* userData) {
    ErrorText error;
    if (!targetOf(display, &error))
        return error;
    HotkeySlots* table = displayRecordFindOrAdd<HotkeySlots>(
        display, &HOTKEY_SLOTS, [](Display*) { return new (std::nothrow) HotkeySlots{}; });
    if (!table)
        return targetErrorText(display, "%s", OUT_OF_MEMORY());
    Hotkey* slot = nullptr;
    for (Hotkey& candidate : table->slots) {
        if (!candidate.callback) {
            slot = &candidate;
            break;
        }
    }
    if (!slot) {
        LOG_PROBLEM("UNE");
        return nullptr;
    }
    if ((error = hotkeyParse(text, display, slot)))
        return error;
    if (!hotkeyGrab(display, screen, slot))
        return tmpPrintf("Hotkey '%s' is already occupied on %s", text ? text : "",
                         displayNameShort(display));
    slot->callback = callback;
    slot->userData = userData;
    return nullptr;
}

int hotkeyDispatchRegistered(Display* display, unsigned keycode, unsigned state) {
    HotkeySlots* table = slotsFind(display);
    if (!table)
        return 0;
    for (Hotkey& slot : table->slots) {
        if (slot.callback && hotkeyMatches(&slot, display, keycode, state)) {
            slot.callback(display, slot.userData);
            return 1;
        }
    }
    return 0;
}

void hotkeyUnregisterCallback(Display* display, HotkeyCallback callback) {
    HotkeySlots* table = slotsFind(display);
    if (!table || !callback)
        return;
    for (Hotkey& slot : table->slots) {
        if (slot.callback != callback)
            continue;
        hotkeyUngrab(display, ALL_SCREENS, &slot);
        slot.callback = nullptr;
        slot.userData = nullptr;
    }
}

ErrorText hotkeyType(Display* display, int device, const char* text) {
    ErrorText error;
    if (!targetAttached(display, CAP_INJECT, &error))
        return error;
    KeyState* keys = keyStateOf(display);
    if (!keys)
        return targetErrorText(display, "%s", OUT_OF_MEMORY());
    targetTrace(display, "Entering %s hotkey '%s'...", deviceName(display, device),
                text ? text : "");
    Hotkey hotkey{};
    if ((error = hotkeyParse(text, display, &hotkey)))
        return error;
    if ((error = injectSetModifiers(display, device, hotkey.modifiers, keys->keyPressCount)))
        return error;
    // A modifier-only hotkey is typed by its modifiers alone: keycodes below 8 do not exist.
    if (hasKey(&hotkey)) {
        if ((error = injectKeyPress(display, device, hotkey.keycode)))
            return error;
        int hold = targetParam(display, PARAM_KEY_HOLD_TIME);
        targetSleep(display, hold > 0 ? static_cast<uint64_t>(hold) : 0);
        if ((error = injectKeyRelease(display, device, hotkey.keycode)))
            return error;
    }
    if ((error = injectSetModifiers(display, device, 0, keys->keyPressCount)))
        return error;
    targetStats.hotkeys++;
    return nullptr;
}
