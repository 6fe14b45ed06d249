// Keyboard-map snapshots over the X library's keyboard calls; a snapshot with keys is written back
// by injecting the keys that differ.
#include "tillerlib/keysnapshot.h"

#include "runtime/errortext.h"
#include "tillerlib/inject.h"
#include "tillerlib/keymap.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"

#include <cstring>

namespace {

// The keycode's bit of a 32-byte key vector.
int keyBit(const char* keys, unsigned keycode) {
    return (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1;
}

} // namespace

XModifierKeymap* modmapDup(const XModifierKeymap* map) {
    XModifierKeymap* copy = map ? XNewModifiermap(map->max_keypermod) : nullptr;
    if (!copy) {
        LOG_PROBLEM("UNE");
        return nullptr;
    }
    if (map->max_keypermod > 0)
        memcpy(copy->modifiermap, map->modifiermap, 8 * static_cast<size_t>(map->max_keypermod));
    return copy;
}

void modmapShift(Display* display, XModifierKeymap* map, int delta) {
    int first = keymapMinKeycode(display, DEVICE_KEYBOARD);
    int last = keymapMaxKeycode(display, DEVICE_KEYBOARD);
    for (int i = 0; i < 8 * map->max_keypermod; i++) {
        KeyCode& keycode = map->modifiermap[i];
        if (!keycode)
            continue;
        auto shifted = static_cast<KeyCode>(keycode + delta);
        keycode = shifted < first || shifted > last ? 0 : shifted;
    }
}

ErrorText keymapSave(Display* display, int withKeys, KeyboardSnapshot* snapshot) {
    *snapshot = KeyboardSnapshot{};
    snapshot->firstKeycode = keymapMinKeycode(display, DEVICE_KEYBOARD);
    snapshot->lastKeycode = keymapMaxKeycode(display, DEVICE_KEYBOARD);
    int count = snapshot->lastKeycode - snapshot->firstKeycode + 1;
    snapshot->keysyms.reset(XGetKeyboardMapping(display,
                                                static_cast<KeyCode>(snapshot->firstKeycode), count,
                                                &snapshot->keysymsPerKeycode));
    if (!snapshot->keysyms)
        return tmpPrintf("XGetKeyboardMapping() on %s failed", DisplayString(display));
    snapshot->modifierMap.reset(modmapDup(keymapModifierMap(display, DEVICE_KEYBOARD)));
    if (!snapshot->modifierMap)
        return OUT_OF_MEMORY();
    XGetKeyboardControl(display, &snapshot->control);
    snapshot->withKeys = withKeys != 0;
    if (withKeys)
        XQueryKeymap(display, snapshot->keys);
    return nullptr;
}

ErrorText keymapRestore(Display* display, int withKeys, const KeyboardSnapshot* snapshot) {
    if (!snapshot->keysyms || !snapshot->modifierMap)
        return nullptr;
    int first = keymapMinKeycode(display, DEVICE_KEYBOARD);
    int last = keymapMaxKeycode(display, DEVICE_KEYBOARD);
    int count = snapshot->lastKeycode - snapshot->firstKeycode + 1;
    if (last - first + 1 < count)
        count = last - first + 1;
    XChangeKeyboardMapping(display, first, snapshot->keysymsPerKeycode, snapshot->keysyms.get(),
                           count);

    if (first != snapshot->firstKeycode || last != snapshot->lastKeycode) {
        ModifiermapPtr shifted(modmapDup(snapshot->modifierMap.get()));
        if (!shifted)
            return OUT_OF_MEMORY();
        modmapShift(display, shifted.get(), first - snapshot->firstKeycode);
        int status = XSetModifierMapping(display, shifted.get());
        shifted.reset();
        if (status != MappingSuccess)
            return tmpPrintf("XSetModifierMapping() on %s failed (%d)", DisplayString(display),
                             status);
        return nullptr;
    }

    int status = XSetModifierMapping(display, snapshot->modifierMap.get());
    if (status != MappingSuccess)
        return tmpPrintf("XSetModifierMapping() on %s failed (%d)", DisplayString(display), status);

    const XKeyboardState& saved = snapshot->control;
    XKeyboardControl control{};
    control.key_click_percent = saved.key_click_percent;
    control.bell_percent = saved.bell_percent;
    control.bell_pitch = static_cast<int>(saved.bell_pitch);
    control.bell_duration = static_cast<int>(saved.bell_duration);
    control.auto_repeat_mode = saved.global_auto_repeat;
    XChangeKeyboardControl(display,
                           KBKeyClickPercent | KBBellPercent | KBBellPitch | KBBellDuration |
                               KBAutoRepeatMode,
                           &control);
    for (int led = 1; led <= 32; led++) {
        XKeyboardControl ledControl{};
        ledControl.led = led;
        ledControl.led_mode = (saved.led_mask >> (led - 1)) & 1 ? LedModeOn : LedModeOff;
        XChangeKeyboardControl(display, KBLed | KBLedMode, &ledControl);
    }
    for (int keycode = first; keycode <= last && keycode < 256; keycode++) {
        XKeyboardControl keyControl{};
        keyControl.key = keycode;
        keyControl.auto_repeat_mode = keyBit(saved.auto_repeats, static_cast<unsigned>(keycode))
                                          ? AutoRepeatModeOn
                                          : AutoRepeatModeOff;
        XChangeKeyboardControl(display, KBKey | KBAutoRepeatMode, &keyControl);
    }
    // A snapshot saved without keys holds no vector to return to.
    if (withKeys && snapshot->withKeys)
        return injectSetKeymap(display, DEVICE_KEYBOARD, snapshot->keys);
    return nullptr;
}

void keymapSnapshotFree(KeyboardSnapshot* snapshot) {
    snapshot->keysyms.reset();
    snapshot->modifierMap.reset();
}

ErrorText keymapCopy(Display* source, Display* destination) {
    if (source == destination)
        return nullptr;
    KeyboardSnapshot snapshot;
    ErrorText error = keymapSave(source, 0, &snapshot);
    if (!error)
        error = keymapRestore(destination, 0, &snapshot);
    keymapSnapshotFree(&snapshot);
    return error;
}
