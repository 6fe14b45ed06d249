// Keysym injection with modifier reconciliation against the display's own keyboard map, and text
// typing on top of it.
#include "tillerlib/keysym.h"

#include "tillerlib/devices.h"
#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "tillerlib/target.h"
#include "runtime/logging.h"

#include <X11/keysym.h>

namespace {

// The modifier rows a state or mask speaks of.
constexpr unsigned MODIFIER_ROWS_MASK = 0xff;
// The keyboard-group bits of a state, and their value while the second group is active.
constexpr unsigned GROUP_MASK = 0x6000;
constexpr unsigned SECOND_GROUP = 0x2000;

bool validSlot(int device) {
    return device >= 0 && device < DEVICE_SLOT_COUNT;
}

bool isLockKey(Display* display, int device, unsigned keycode) {
    return keysymIsLock(keymapKeycodeToKeysym(display, device, keycode));
}

// The modifier state under which keycode yields keysym on the display: the logical state first,
// then every state from 0 up; the logical state when none does.
unsigned stateYielding(Display* display, unsigned keycode, KeySym keysym, unsigned logical) {
    if (keymapKeysymFor(display, DEVICE_KEYBOARD, keycode, logical, 1) == keysym)
        return logical;
    for (unsigned state = 0; state <= MODIFIER_ROWS_MASK; state++) {
        if (state != logical &&
            keymapKeysymFor(display, DEVICE_KEYBOARD, keycode, state, 1) == keysym)
            return state;
    }
    return logical;
}

} // namespace

const char* injectSetModifiers(Display* display, int device, unsigned wanted, int8_t* pressCounts) {
    const char* error = nullptr;
    Target* target = injectingTarget(display, &error);
    if (!target)
        return error;
    if (!validSlot(device)) {
        LOG_PROBLEM("WIP");
        return nullptr;
    }
    unsigned current = keymapModifierState(display, device);
    // The second group is held by a modifier key too: the one of ISO_Level3_Shift, else that of
    // Mode_switch.
    if ((current & GROUP_MASK) == SECOND_GROUP) {
        unsigned groupMask = keymapModifierMaskOfKeysym(display, device, XK_ISO_Level3_Shift);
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
    target->slots[device].modifierState = wanted;
    return nullptr;
}

const char* injectKeysym(Display* display, int device, KeySym keysym, int press) {
    const char* error = nullptr;
    Target* target = injectingTarget(display, &error);
    if (!target)
        return error;
    if (!validSlot(device)) {
        LOG_PROBLEM("WIP");
        return nullptr;
    }
    DeviceSlot& slot = target->slots[device];
    if (unsigned mask = keymapModifierMaskOfKeysym(display, device, keysym)) {
        // Modifier keysyms are held logically; the keys follow by reconciliation.
        if (press)
            slot.logicalModifiers |= mask;
        else
            slot.logicalModifiers &= ~mask;
        return injectSetModifiers(display, device, slot.logicalModifiers, target->keyPressCount);
    }
    unsigned keycode = keymapKeysymToKeycode(display, device, keysym);
    if (!keycode)
        return targetErrorText(display, "No keysym '%s' in %s mapping", keymapKeysymName(keysym),
                               deviceName(display, device));
    if (!press) {
        if ((error = injectKeyRelease(display, device, keycode)))
            return error;
        return injectSetModifiers(display, device, slot.logicalModifiers, target->keyPressCount);
    }
    unsigned state = stateYielding(display, keycode, keysym, slot.logicalModifiers);
    if ((error = injectSetModifiers(display, device, state, target->keyPressCount)))
        return error;
    return injectKeyPress(display, device, keycode);
}

const char* injectKeysymPress(Display* display, int device, KeySym keysym) {
    return injectKeysym(display, device, keysym, 1);
}

const char* injectKeysymRelease(Display* display, int device, KeySym keysym) {
    return injectKeysym(display, device, keysym, 0);
}

const char* injectTypeKeysym(Display* display, int device, KeySym keysym) {
    if (const char* error = injectKeysym(display, device, keysym, 1))
        return error;
    targetSleep(display, static_cast<uint64_t>(targetParam(display, PARAM_KEY_HOLD_TIME)));
    return injectKeysym(display, device, keysym, 0);
}

const char* injectCharPress(Display* display, int device, unsigned character) {
    return injectKeysym(display, device, charToKeysym(character), 1);
}

const char* injectCharRelease(Display* display, int device, unsigned character) {
    return injectKeysym(display, device, charToKeysym(character), 0);
}

const char* injectTypeChar(Display* display, int device, unsigned character) {
    return injectTypeKeysym(display, device, charToKeysym(character));
}

const char* injectTypeLatin1Text(Display* display, int device, const char* text) {
    const char* error = nullptr;
    if (!injectingTarget(display, &error))
        return error;
    targetTrace(display, "Entering Latin1 text...");
    for (const char* at = text; at && *at; at++) {
        if ((error = injectTypeChar(display, device, static_cast<unsigned char>(*at))))
            return error;
        targetSleep(display, static_cast<uint64_t>(targetParam(display, PARAM_TEXT_CHAR_GAP)));
    }
    return nullptr;
}

const char* injectTypeUtf8Text(Display* display, int device, const char* text) {
    targetTrace(display, "Entering UTF-8 text...");
    if (!text)
        return nullptr;
    const char* cursor = text;
    while (unsigned character = textNextUtf8(&cursor)) {
        if (const char* error = injectTypeChar(display, device, character))
            return error;
        targetSleep(display, static_cast<uint64_t>(targetParam(display, PARAM_TEXT_CHAR_GAP)));
    }
    return nullptr;
}
