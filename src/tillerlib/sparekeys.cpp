// The pool of spare keycodes a display lends for keysyms its keymap lacks.
#include "tillerlib/sparekeys.h"

#include "tillerlib/display.h"
#include "tillerlib/displayrecords.h"
#include "tillerlib/keymap.h"
#include "tillerlib/xown.h"

#include <X11/keysym.h>

#include <new>

// The character a keysym types (0 for none); exported by the X library for its input methods.
extern "C" unsigned int KeySymToUcs4(KeySym keysym);

namespace {

void poolFree(Display*, void* record) {
    delete static_cast<SpareKeyPool*>(record);
}

constexpr DisplayRecordKind SPARE_KEY_POOL = {"spare keys", poolFree};

// The display's pool, or null when it never lent a key.
SpareKeyPool* poolFind(Display* display) {
    return static_cast<SpareKeyPool*>(displayRecordFind(display, &SPARE_KEY_POOL));
}

// The dead keys' block of keysyms.
constexpr KeySym FIRST_DEAD_KEY = XK_dead_grave;
constexpr KeySym LAST_DEAD_KEY = 0xfe93;
// Unicode keysyms: 0x1000000 plus the character.
constexpr KeySym UNICODE_KEYSYM = 0x1000000;
constexpr KeySym LAST_UNICODE_KEYSYM = 0x110ffff;
// Legacy keysyms of characters lie below the keyboard's own blocks.
constexpr KeySym LAST_LEGACY_KEYSYM = 0x20ff;

// Requests of other clients wait while the pool reads and changes the mapping, so that nothing
// changes between the look and the change; the grab leaves with the call.
class ServerGrab {
  public:
    explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
    ~ServerGrab() {
        XUngrabServer(display_);
        displaySendOutput(display_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    Display* display_;
};

// The keycodes first..last of a display's mapping, as the server holds it now.
struct MappingRead {
    MappingRead(Display* display, int firstKeycode, int lastKeycode) : first(firstKeycode) {
        if (lastKeycode >= firstKeycode)
            keysyms.reset(XGetKeyboardMapping(display, static_cast<KeyCode>(firstKeycode),
                                              lastKeycode - firstKeycode + 1, &perKeycode));
    }
    const KeySym* row(unsigned keycode) const {
        return keysyms.get() +
               static_cast<long>(keycode - static_cast<unsigned>(first)) * perKeycode;
    }
    // Every keysym of the keycode is NoSymbol.
    bool empty(unsigned keycode) const {
        const KeySym* syms = row(keycode);
        for (int i = 0; i < perKeycode; i++)
            if (syms[i] != NoSymbol)
                return false;
        return true;
    }
    // The keycode holds our binding of keysym: nothing else, and that at least once.
    bool holds(unsigned keycode, KeySym keysym) const {
        const KeySym* syms = row(keycode);
        bool found = false;
        for (int i = 0; i < perKeycode; i++) {
            if (syms[i] != NoSymbol && syms[i] != keysym)
                return false;
            found = found || syms[i] == keysym;
        }
        return found;
    }

    int first;
    int perKeycode = 0;
    XFreePtr<KeySym[]> keysyms;
};

bool inPool(const SpareKeyPool* pool, unsigned keycode) {
    for (const SpareKey& key : pool->keys)
        if (key.keycode == keycode)
            return true;
    return false;
}

// A binding another client has changed: never given back; a key held down keeps its entry until
// its release.
void forget(SpareKey& key) {
    key.bound = 0;
    if (!key.pressed)
        key = SpareKey{};
}

bool keyDown(const char keys[32], unsigned keycode) {
    return (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1;
}

} // namespace

bool spareKeyTypes(KeySym keysym) {
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
        return true;
    if (keysym >= FIRST_DEAD_KEY && keysym <= LAST_DEAD_KEY)
        return true;
    if (keysym > 0xff && keysym <= LAST_LEGACY_KEYSYM)
        return KeySymToUcs4(keysym) != 0;
    // Unicode keysyms, without the control characters.
    if (keysym >= UNICODE_KEYSYM + 0x20 && keysym <= LAST_UNICODE_KEYSYM)
        return keysym < UNICODE_KEYSYM + 0x7f || keysym > UNICODE_KEYSYM + 0x9f;
    return false;
}

SpareKeyPool* spareKeyPoolOf(Display* display) {
    return displayRecordFindOrAdd<SpareKeyPool>(
        display, &SPARE_KEY_POOL, [](Display*) { return new (std::nothrow) SpareKeyPool{}; });
}

bool spareKeyLent(const Target* target, unsigned keycode) {
    const SpareKeyPool* pool = poolFind(target->display);
    return keycode && pool && inPool(pool, keycode);
}

unsigned spareKeyFor(const Target* target, KeySym keysym) {
    const SpareKeyPool* pool = poolFind(target->display);
    if (!pool)
        return 0;
    for (const SpareKey& key : pool->keys)
        if (key.keycode && key.bound && key.keysym == keysym)
            return key.keycode;
    return 0;
}

unsigned spareKeyBind(Target* target, KeySym keysym) {
    if (!spareKeyTypes(keysym))
        return 0;
    Display* display = target->display;
    SpareKeyPool* pool = spareKeyPoolOf(display);
    if (!pool)
        return 0;
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    if (last >= TARGET_KEYCODE_COUNT)
        last = TARGET_KEYCODE_COUNT - 1;
    ServerGrab grab(display);
    MappingRead mapping(display, first, last);
    ModifiermapPtr modifiers(XGetModifierMapping(display));
    if (!mapping.keysyms || !modifiers)
        return 0;
    char down[32];
    XQueryKeymap(display, down);

    // What another client has changed meanwhile is theirs.
    for (SpareKey& key : pool->keys)
        if (key.keycode && key.bound && !mapping.holds(key.keycode, key.keysym))
            forget(key);

    SpareKey* slot = nullptr;
    unsigned keycode = 0;
    for (SpareKey& key : pool->keys) {
        if (!key.keycode) {
            slot = &key;
            break;
        }
    }
    // From the top: the highest keycodes are the least likely to be a real keyboard's keys.
    for (int code = last; slot && !keycode && code >= first; code--) {
        auto candidate = static_cast<unsigned>(code);
        if (mapping.empty(candidate) && !keymapModifierMask(candidate, modifiers.get()) &&
            !keyDown(down, candidate) && !inPool(pool, candidate))
            keycode = candidate;
    }
    if (!keycode) {
        slot = nullptr;
        for (SpareKey& key : pool->keys)
            if (key.keycode && key.bound && !key.pressed && (!slot || key.lastUse < slot->lastUse))
                slot = &key;
        if (!slot)
            return 0;
        keycode = slot->keycode;
    }
    // Two levels of the keysym: it is typed under any modifiers.
    KeySym keysyms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, static_cast<int>(keycode), 2, keysyms, 1);
    *slot = SpareKey{keysym, ++pool->clock, static_cast<uint8_t>(keycode), 0, 1};
    return keycode;
}

void spareKeyPressed(Target* target, unsigned keycode) {
    SpareKeyPool* pool = poolFind(target->display);
    if (!pool)
        return;
    for (SpareKey& key : pool->keys) {
        if (key.keycode && key.keycode == keycode) {
            key.pressed = 1;
            key.lastUse = ++pool->clock;
        }
    }
}

int spareKeysReleased(Target* target, KeySym keysym, unsigned keycodes[SPARE_KEY_COUNT]) {
    SpareKeyPool* pool = poolFind(target->display);
    int count = 0;
    if (!pool)
        return 0;
    for (SpareKey& key : pool->keys) {
        if (!key.keycode || !key.pressed || key.keysym != keysym)
            continue;
        keycodes[count++] = key.keycode;
        key.pressed = 0;
        if (!key.bound)
            key = SpareKey{};
    }
    return count;
}

void spareKeysGiveBack(Display* display) {
    SpareKeyPool* pool = poolFind(display);
    if (!pool)
        return;
    int low = TARGET_KEYCODE_COUNT, high = -1;
    for (const SpareKey& key : pool->keys) {
        if (key.keycode && key.bound && !key.pressed) {
            low = key.keycode < low ? key.keycode : low;
            high = key.keycode > high ? key.keycode : high;
        }
    }
    if (high < 0)
        return;
    ServerGrab grab(display);
    MappingRead mapping(display, low, high);
    for (SpareKey& key : pool->keys) {
        if (!key.keycode || !key.bound || key.pressed)
            continue;
        if (mapping.keysyms && mapping.holds(key.keycode, key.keysym)) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display, key.keycode, 1, &none, 1);
        }
        key = SpareKey{};
    }
    // Our copy of the mapping learns of the change before the next key is looked up in it.
    XSync(display, False);
}

void spareKeysForgetPresses(Target* target) {
    SpareKeyPool* pool = poolFind(target->display);
    if (!pool)
        return;
    for (SpareKey& key : pool->keys) {
        key.pressed = 0;
        if (!key.bound)
            key = SpareKey{};
    }
}

void spareKeysOnMappingNotify(const XMappingEvent* event) {
    SpareKeyPool* pool = poolFind(event->display);
    if (!pool)
        return;
    if (event->request == MappingKeyboard) {
        // The X library's copy, which the change has refreshed, shows the keycodes as they are.
        const int first = event->first_keycode;
        const int end = first + event->count;
        for (SpareKey& key : pool->keys)
            if (key.keycode && key.bound && key.keycode >= first && key.keycode < end &&
                keymapKeycodeToKeysym(event->display, DEVICE_KEYBOARD, key.keycode) != key.keysym)
                forget(key);
    } else if (event->request == MappingModifier) {
        bool any = false;
        for (const SpareKey& key : pool->keys)
            any = any || (key.keycode && key.bound);
        if (!any)
            return;
        ModifiermapPtr modifiers(XGetModifierMapping(event->display));
        for (SpareKey& key : pool->keys)
            if (key.keycode && key.bound &&
                (!modifiers || keymapModifierMask(key.keycode, modifiers.get())))
                forget(key);
    }
}
