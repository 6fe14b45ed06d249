// Keysym injection with modifier reconciliation against the display's own keyboard map, and text
// typing on top of it.
#include "tillerlib/keysym.h"

#include "runtime/errortext.h"
#include "tillerlib/capabilities.h"
#include "tillerlib/devices.h"
#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "tillerlib/keystate.h"
#include "tillerlib/sparekeys.h"
#include "tillerlib/target.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"

#include <X11/keysym.h>

namespace {

// The modifier rows a state or mask speaks of.
constexpr unsigned MODIFIER_ROWS_MASK = 0xff;
// The keyboard-group bits of a state, and their value while the second group is active.
constexpr unsigned GROUP_MASK = 0x6000;
constexpr unsigned SECOND_GROUP = 0x2000;

// The keysyms of keys that only choose the level or group of other keys.
constexpr KeySym LEVEL_KEYSYMS[] = {
    XK_ISO_Level3_Shift, XK_ISO_Level3_Latch, XK_ISO_Level5_Shift,
    XK_ISO_Level5_Latch, XK_Mode_switch,      XK_ISO_Group_Latch,
};

bool validSlot(int device) {
    return device >= 0 && device < DEVICE_SLOT_COUNT;
}

bool isLockKey(Display* display, int device, unsigned keycode) {
    return keysymIsLock(keymapKeycodeToKeysym(display, device, keycode));
}

// Whether keycode yields keysym on the display under a modifier state in the given group: the
// logical state first, then every state from 0 up; the state found goes to *found.
bool stateYielding(Display* display, unsigned keycode, KeySym keysym, unsigned logical,
                   unsigned group, unsigned* found) {
    auto fits = [&](unsigned state) {
        return keymapKeysymFor(display, DEVICE_KEYBOARD, keycode, state | group, 1) == keysym;
    };
    if (fits(logical)) {
        *found = logical;
        return true;
    }
    for (unsigned state = 0; state <= MODIFIER_ROWS_MASK; state++) {
        if (state != logical && fits(state)) {
            *found = state;
            return true;
        }
    }
    return false;
}

// The modifier and group state the server holds now (no cache: the group key's effect is checked).
unsigned serverState(Display* display) {
    Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y,
                  &mask);
    return mask & KEYMAP_STATE_MASK;
}

// The key that holds the second group while it is down: the keymap's Mode_switch
// (ISO_Group_Shift), which the reconciliation counts as the modifier row it sits on; 0 for none.
unsigned groupKey(Display* display, int device) {
    unsigned key = keymapKeysymToKeycode(display, device, XK_Mode_switch);
    return key < TARGET_KEYCODE_COUNT ? key : 0;
}

// The modifier rows that only choose levels or groups (AltGr's and the like): rows whose every key
// is a level or group key. Applications do not read them as modifiers, and where the master held
// one, it has been used up in making the keysym that came.
unsigned levelRows(Display* display, int device) {
    const XModifierKeymap* map = keymapModifierMap(display, device);
    if (!map)
        return 0;
    unsigned rows = 0;
    for (int row = 0; row < 8; row++) {
        bool any = false;
        bool levels = true;
        for (int i = 0; i < map->max_keypermod; i++) {
            unsigned keycode = map->modifiermap[row * map->max_keypermod + i];
            if (!keycode)
                continue;
            any = true;
            KeySym keysym = keymapKeycodeToKeysym(display, device, keycode);
            bool level = false;
            for (KeySym each : LEVEL_KEYSYMS)
                level = level || each == keysym;
            levels = levels && level;
        }
        if (any && levels)
            rows |= 1u << row;
    }
    return rows;
}

// state without the level rows that keycode does not need to yield keysym.
unsigned withoutNeedlessLevels(Display* display, unsigned keycode, KeySym keysym, unsigned state,
                               unsigned rows) {
    for (int row = 0; row < 8; row++) {
        unsigned bit = 1u << row;
        if ((state & rows & bit) &&
            keymapKeysymFor(display, DEVICE_KEYBOARD, keycode, state & ~bit, 1) == keysym)
            state &= ~bit;
    }
    return state;
}

const char* noKeysymText(Display* display, int device, KeySym keysym) {
    return targetErrorText(display, "No keysym '%s' in %s mapping", keymapKeysymName(keysym),
                           deviceName(display, device));
}

// Holds the group key so that keycode yields keysym in the second group, after the modifiers were
// set. When the server does not end up there (the key switches no group, or the method's events
// change no server state) the group key goes up again, the modifiers go back and keycode is not
// sent.
ErrorText enterSecondGroup(Display* display, int device, KeyState* keys, unsigned key,
                           unsigned keycode, KeySym keysym) {
    if ((serverState(display) & GROUP_MASK) != SECOND_GROUP) {
        if (ErrorText error = injectKeyPress(display, device, key))
            return error;
        keys->keyPressCount[key]++;
    }
    unsigned state = serverState(display);
    if (keymapKeysymFor(display, DEVICE_KEYBOARD, keycode, state, 1) != keysym) {
        if (keys->keyPressCount[key] > 0) {
            if (ErrorText error = injectKeyRelease(display, device, key))
                return error;
            keys->keyPressCount[key]--;
        }
        if (ErrorText error = injectSetModifiers(display, device, keys->logicalModifiers[device],
                                                 keys->keyPressCount))
            return error;
        return noKeysymText(display, device, keysym);
    }
    // The cached state (PARAM_CACHE_MODIFIER_STATE) must know of the group for the release.
    keymapModifierStateSet(display, device, state, 0);
    return nullptr;
}

// Lets go of the group key this side pressed, unless the user holds its modifier logically.
ErrorText leaveSecondGroup(Display* display, int device, KeyState* keys) {
    unsigned key = groupKey(display, device);
    if (!key || keys->keyPressCount[key] <= 0)
        return nullptr;
    unsigned mask = keymapModifierMaskOf(display, device, key);
    if (keys->logicalModifiers[device] & mask)
        return nullptr;
    if (ErrorText error = injectKeyRelease(display, device, key))
        return error;
    keys->keyPressCount[key]--;
    if (const KeymapRecord* keymap = keymapRecordOf(display))
        keymapModifierStateSet(display, device,
                               keymap->modifierState[device] & ~(GROUP_MASK | mask), 0);
    return nullptr;
}

// Presses a spare keycode bound to a keysym, which it yields under any modifiers: the user's
// modifiers stay, but for Shift and the level rows, which have nothing to choose there.
ErrorText pressSpareKey(Display* display, int device, Target* target, KeyState* keys,
                        unsigned keycode) {
    unsigned state = keys->logicalModifiers[device] &
                     ~(static_cast<unsigned>(ShiftMask) | levelRows(display, device));
    if (ErrorText error = injectSetModifiers(display, device, state, keys->keyPressCount))
        return error;
    if (ErrorText error = injectKeyPress(display, device, keycode))
        return error;
    spareKeyPressed(target, keycode);
    return nullptr;
}

// Releases keysym's key: the spare keycodes its presses went to, else the keymap's key for it.
ErrorText releaseKey(Display* display, int device, Target* target, KeySym keysym) {
    unsigned spares[SPARE_KEY_COUNT];
    int count = spareKeysReleased(target, keysym, spares);
    for (int i = 0; i < count; i++)
        if (ErrorText error = injectKeyRelease(display, device, spares[i]))
            return error;
    if (count > 0)
        return nullptr;
    unsigned keycode = keymapKeysymToKeycode(display, device, keysym);
    if (!keycode)
        return noKeysymText(display, device, keysym);
    return injectKeyRelease(display, device, keycode);
}

// The keysym that types character on the display: charToKeysym's, or the legacy keysym of the
// character when the keymap holds that but not the Unicode keysym.
KeySym charKeysym(Display* display, int device, unsigned character) {
    KeySym keysym = charToKeysym(character);
    if (keysym < 0x1000000 || keymapKeysymToKeycode(display, device, keysym))
        return keysym;
    KeySym legacy = charToLegacyKeysym(character);
    return legacy && keymapKeysymToKeycode(display, device, legacy) ? legacy : keysym;
}

} // namespace

ErrorText injectSetModifiers(Display* display, int device, unsigned wanted, int8_t* pressCounts) {
    ErrorText error;
    Target* target = targetAttached(display, CAP_INJECT, &error);
    if (!target)
        return error;
    if (!validSlot(device)) {
        LOG_PROBLEM("WIP");
        return nullptr;
    }
    unsigned current = keymapModifierState(display, device);
    unsigned group = current & GROUP_MASK;
    // The second group is held by a modifier key too: the one of ISO_Level3_Shift, else that of
    // Mode_switch.
    unsigned groupMask = 0;
    if (group == SECOND_GROUP) {
        groupMask = keymapModifierMaskOfKeysym(display, device, XK_ISO_Level3_Shift);
        if (!groupMask)
            groupMask = keymapModifierMaskOfKeysym(display, device, XK_Mode_switch);
        current |= groupMask;
    }
    current &= MODIFIER_ROWS_MASK;

    // Releases first, so that a key bound to several rows is not pressed and released again.
    for (int row = 0; row < 8; row++) {
        unsigned bit = 1u << row;
        if (!(current & bit) || (wanted & bit))
            continue;
        unsigned keycode = keymapKeycodeForModifier(display, device, row, pressCounts);
        if (!keycode) {
            LOG_PROBLEM("UNE");
            continue;
        }
        // A lock key switches its modifier off with a press of its own.
        if (isLockKey(display, device, keycode) &&
            (error = injectKeyPress(display, device, keycode)))
            return error;
        if ((error = injectKeyRelease(display, device, keycode)))
            return error;
        current &= ~keymapModifierMaskOf(display, device, keycode);
        if (pressCounts)
            pressCounts[keycode]--;
    }
    for (int row = 0; row < 8; row++) {
        unsigned bit = 1u << row;
        if (!(wanted & bit) || (current & bit))
            continue;
        unsigned keycode = keymapKeycodeForModifier(display, device, row, pressCounts);
        if (!keycode) {
            LOG_PROBLEM("UNE");
            continue;
        }
        if ((error = injectKeyPress(display, device, keycode)))
            return error;
        if (isLockKey(display, device, keycode) &&
            (error = injectKeyRelease(display, device, keycode)))
            return error;
        current |= keymapModifierMaskOf(display, device, keycode);
        if (pressCounts)
            pressCounts[keycode]++;
    }
    // The group goes with the key that held it.
    if (groupMask && !(wanted & groupMask))
        group = 0;
    keymapModifierStateSet(display, device, wanted, group);
    return nullptr;
}

ErrorText injectKeysym(Display* display, int device, KeySym keysym, int press) {
    ErrorText error;
    Target* target = targetAttached(display, CAP_INJECT, &error);
    if (!target)
        return error;
    if (!validSlot(device)) {
        LOG_PROBLEM("WIP");
        return nullptr;
    }
    KeyState* keys = keyStateOf(display);
    if (!keys)
        return targetErrorText(display, "%s", OUT_OF_MEMORY());
    uint32_t& logicalModifiers = keys->logicalModifiers[device];
    if (unsigned mask = keymapModifierMaskOfKeysym(display, device, keysym)) {
        // Modifier keysyms are held logically; the keys follow by reconciliation.
        if (press)
            logicalModifiers |= mask;
        else
            logicalModifiers &= ~mask;
        return injectSetModifiers(display, device, logicalModifiers, keys->keyPressCount);
    }
    if (!press) {
        if ((error = releaseKey(display, device, target, keysym)))
            return error;
        if ((error = leaveSecondGroup(display, device, keys)))
            return error;
        return injectSetModifiers(display, device, logicalModifiers, keys->keyPressCount);
    }
    if (unsigned spare = spareKeyFor(target, keysym))
        return pressSpareKey(display, device, target, keys, spare);
    // The keycode may stand for the keysym's equivalent; a keysym of the second group only is
    // typed by holding the group key. A keysym that no key of the keymap yields goes through a
    // spare keycode, where the display has one to lend.
    unsigned keycode = keymapKeysymToKeycode(display, device, keysym);
    if (spareKeyLent(target, keycode))
        keycode = 0;
    unsigned logical = logicalModifiers;
    unsigned state = 0;
    KeySym yielded = keysym;
    unsigned key = 0; // the group key, when the keysym needs the second group
    bool found = false;
    if (keycode) {
        KeySym equivalent = keysymEquivalent(keysym);
        if (stateYielding(display, keycode, keysym, logical, 0, &state)) {
            found = true;
        } else if (equivalent && stateYielding(display, keycode, equivalent, logical, 0, &state)) {
            found = true;
            yielded = equivalent;
        } else {
            key = groupKey(display, device);
            found = key && stateYielding(display, keycode, keysym, logical, SECOND_GROUP, &state);
        }
    }
    if (!found) {
        unsigned spare = spareKeyBind(target, keysym);
        if (!spare)
            return noKeysymText(display, device, keysym);
        return pressSpareKey(display, device, target, keys, spare);
    }
    // A level key the user holds (AltGr) does not stay under a key that yields the keysym
    // without it.
    if (!key)
        state = withoutNeedlessLevels(display, keycode, yielded, state, levelRows(display, device));
    if ((error = injectSetModifiers(display, device, state, keys->keyPressCount)))
        return error;
    if (key && (error = enterSecondGroup(display, device, keys, key, keycode, keysym)))
        return error;
    return injectKeyPress(display, device, keycode);
}

ErrorText injectKeysymPress(Display* display, int device, KeySym keysym) {
    return injectKeysym(display, device, keysym, 1);
}

ErrorText injectKeysymRelease(Display* display, int device, KeySym keysym) {
    return injectKeysym(display, device, keysym, 0);
}

ErrorText injectTypeKeysym(Display* display, int device, KeySym keysym) {
    if (ErrorText error = injectKeysym(display, device, keysym, 1))
        return error;
    targetSleep(display, static_cast<uint64_t>(targetParam(display, PARAM_KEY_HOLD_TIME)));
    return injectKeysym(display, device, keysym, 0);
}

ErrorText injectCharPress(Display* display, int device, unsigned character) {
    return injectKeysym(display, device, charKeysym(display, device, character), 1);
}

ErrorText injectCharRelease(Display* display, int device, unsigned character) {
    return injectKeysym(display, device, charKeysym(display, device, character), 0);
}

ErrorText injectTypeChar(Display* display, int device, unsigned character) {
    return injectTypeKeysym(display, device, charKeysym(display, device, character));
}

ErrorText injectTypeLatin1Text(Display* display, int device, const char* text) {
    ErrorText error;
    if (!targetAttached(display, CAP_INJECT, &error))
        return error;
    targetTrace(display, "Entering Latin1 text...");
    for (const char* at = text; at && *at; at++) {
        if ((error = injectTypeChar(display, device, static_cast<unsigned char>(*at))))
            return error;
        targetSleep(display, static_cast<uint64_t>(targetParam(display, PARAM_TEXT_CHAR_GAP)));
    }
    return nullptr;
}

ErrorText injectTypeUtf8Text(Display* display, int device, const char* text) {
    targetTrace(display, "Entering UTF-8 text...");
    if (!text)
        return nullptr;
    const char* cursor = text;
    while (unsigned character = textNextUtf8(&cursor)) {
        if (ErrorText error = injectTypeChar(display, device, character))
            return error;
        targetSleep(display, static_cast<uint64_t>(targetParam(display, PARAM_TEXT_CHAR_GAP)));
    }
    return nullptr;
}
