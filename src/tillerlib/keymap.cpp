// Keyboard and modifier maps over the X library's cached maps of each display.
#include "tillerlib/keymap.h"

#include "runtime/errortext.h"
#include "tillerlib/displayrecords.h"
#include "tillerlib/target.h"
#include "tillerlib/xown.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"

// The standard headers go before Xlibint.h, whose min and max macros break them.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

// Loads the display's keyboard and modifier maps into its cache; exported by the X library.
extern "C" int _XKeyInitialize(Display* display);
// The character a keysym types (0 for none); exported by the X library for its input methods.
extern "C" unsigned int KeySymToUcs4(KeySym keysym);

namespace {

void keymapRecordFree(Display*, void* record) {
    delete static_cast<KeymapRecord*>(record);
}

constexpr DisplayRecordKind KEYMAP_RECORD = {"keymap", keymapRecordFree};

constexpr KeySym LOCK_KEYSYMS[] = {
    XK_Caps_Lock,
    XK_Shift_Lock,
    XK_Num_Lock,
    XK_Scroll_Lock,
    XK_ISO_Lock,
    XK_ISO_Level3_Lock,
    XK_ISO_Group_Lock,
    XK_ISO_Next_Group_Lock,
    XK_ISO_Prev_Group_Lock,
    XK_ISO_First_Group_Lock,
    XK_ISO_Last_Group_Lock,
    XK_Kana_Lock,
};
static_assert(sizeof LOCK_KEYSYMS / sizeof LOCK_KEYSYMS[0] == 12);

struct KeysymRange {
    KeySym first;
    KeySym last;
};

// Keysyms searched in the modifier map before the keyboard map.
constexpr KeysymRange MODIFIER_KEYSYMS[] = {
    {XK_Shift_L, XK_Hyper_R},         {XK_ISO_Lock, XK_ISO_Last_Group_Lock},
    {XK_Mode_switch, XK_Num_Lock},    {XK_Kana_Lock, XK_Eisu_Shift},
    {XK_Scroll_Lock, XK_Scroll_Lock},
};

// The named keysym blocks in enumeration order.
constexpr KeysymRange KEYSYM_BLOCKS[] = {
    // Latin-1
    {0x20, 0x7e},
    {0xa0, 0xff},
    // Latin-2, Latin-3, Latin-4
    {0x1a1, 0x1ff},
    {0x2a1, 0x2fe},
    {0x3a2, 0x3fe},
    // Kana, Arabic, Cyrillic, Greek
    {0x47e, 0x47e},
    {0x4a1, 0x4df},
    {0x5ac, 0x5f2},
    {0x6a1, 0x6ff},
    {0x7a1, 0x7f9},
    // publishing, Hebrew, Thai, Korean
    {0xaa1, 0xaff},
    {0xcdf, 0xcfa},
    {0xda1, 0xdf9},
    {0xea1, 0xeff},
    // Latin-8 as Unicode keysyms
    {0x1000174, 0x1000177},
    {0x1001e02, 0x1001e03},
    {0x1001e0a, 0x1001e0b},
    {0x1001e1e, 0x1001e1f},
    {0x1001e40, 0x1001e41},
    {0x1001e56, 0x1001e57},
    {0x1001e60, 0x1001e61},
    {0x1001e6a, 0x1001e6b},
    {0x1001e80, 0x1001e85},
    {0x1001ef2, 0x1001ef3},
    // ligatures OE, oe
    {0x13bc, 0x13bd},
    // ISO and dead keys
    {0xfe01, 0xfe0f},
    {0xfe11, 0xfe13},
    {0xfe20, 0xfe34},
    {0xfe50, 0xfe93},
    {0xfea0, 0xfea5},
    {0xfed0, 0xfed5},
    {0xfee0, 0xfefd},
    // function, cursor, keypad and modifier keys
    {0xff08, 0xff0b},
    {0xff0d, 0xff0d},
    {0xff13, 0xff15},
    {0xff1b, 0xff1b},
    {0xff20, 0xff3f},
    {0xff50, 0xff58},
    {0xff60, 0xff6b},
    {0xff7e, 0xff80},
    {0xff89, 0xff89},
    {0xff8d, 0xff8d},
    {0xff91, 0xff9f},
    {0xffaa, 0xffb9},
    {0xffbd, 0xffee},
    {0xffff, 0xffff},
    {0xffffff, 0xffffff},
};

constexpr bool rangesValid(const KeysymRange* ranges, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (ranges[i].first > ranges[i].last)
            return false;
    }
    return true;
}
static_assert(rangesValid(KEYSYM_BLOCKS, sizeof KEYSYM_BLOCKS / sizeof KEYSYM_BLOCKS[0]));

// The modifier words; a keysym of 0 means the fixed mask.
constexpr KeymapModifierWord MODIFIER_WORDS[] = {
    {"Shift", ShiftMask, 0},       {"SHFT", ShiftMask, 0},   {"Control", ControlMask, 0},
    {"Ctrl", ControlMask, 0},      {"Lock", LockMask, 0},    {"Mod1", Mod1Mask, 0},
    {"Mod2", Mod2Mask, 0},         {"Mod3", Mod3Mask, 0},    {"Mod4", Mod4Mask, 0},
    {"Mod5", Mod5Mask, 0},         {"Alt", 0, XK_Alt_L},     {"AltGr", 0, XK_Mode_switch},
    {"Option", 0, XK_Mode_switch}, {"Meta", 0, XK_Meta_L},   {"Command", 0, XK_Meta_L},
    {"Win", 0, XK_Meta_L},         {"Super", 0, XK_Super_L}, {"Hyper", 0, XK_Hyper_L},
};

bool inRanges(KeySym keysym, const KeysymRange* ranges, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (keysym >= ranges[i].first && keysym <= ranges[i].last)
            return true;
    }
    return false;
}

// The keyboard operations know only the core keyboard.
bool isKeyboard(int device) {
    if (device == DEVICE_KEYBOARD)
        return true;
    LOG_PROBLEM("WIP");
    return false;
}

// Column 0 of a keycode, as the X library maps it.
KeySym firstKeysym(Display* display, unsigned keycode) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return XKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0);
#pragma GCC diagnostic pop
}

XModifierKeymap* cachedModifierMap(Display* display) {
    if (!display->modifiermap)
        _XKeyInitialize(display);
    return display->modifiermap;
}

// The keycode's bit of a 32-byte key vector.
int keyBit(const char* keys, unsigned keycode) {
    return (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1;
}

// What the keycode look-ups for injection need: a display that can be injected into.
bool offersInjection(Display* display) {
    ErrorText error;
    const Target* target = targetOf(display, &error);
    return target && targetOffersInjection(target);
}

// The display's keycode range.
void keycodeRange(Display* display, int* first, int* last) {
    XDisplayKeycodes(display, first, last);
}

// The keysym a key event gives: a press is remembered as the keysym of the key, which its release
// then gives whatever the state or the mapping has become.
KeySym pressedAs(KeymapRecord* record, unsigned keycode, KeySym keysym, int press) {
    if (keycode >= TARGET_KEYCODE_COUNT)
        return keysym;
    KeySym& atPress = record->keysymAtPress[keycode];
    if (press) {
        atPress = keysym;
        return keysym;
    }
    if (atPress) {
        keysym = atPress;
        atPress = 0;
    }
    return keysym;
}

KeySym upperCase(KeySym keysym) {
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(keysym, &lower, &upper);
    return upper;
}

// The core protocol's choice of a keysym from a keycode's row: the group of the state (the first
// when the row has nothing there), a second keysym missing taken as the first or its case pair,
// Shift for the second, Lock as Caps Lock.
KeySym rowKeysym(const KeySym* row, int count, unsigned state) {
    auto at = [&](int index) { return index < count ? row[index] : NoSymbol; };
    int base = 2 * static_cast<int>((state >> 13) & 3);
    if (at(base) == NoSymbol && at(base + 1) == NoSymbol)
        base = 0;
    KeySym first = at(base), second = at(base + 1);
    if (second == NoSymbol) {
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(first, &lower, &upper);
        if (lower != upper) {
            first = lower;
            second = upper;
        } else {
            second = first;
        }
    }
    const bool shift = (state & ShiftMask) != 0, lock = (state & LockMask) != 0;
    if (!shift)
        return lock ? upperCase(first) : first;
    return lock ? upperCase(second) : second;
}

} // namespace

KeymapRecord* keymapRecordOf(Display* display) {
    ErrorText error;
    if (!targetOf(display, &error))
        return nullptr;
    return displayRecordFindOrAdd<KeymapRecord>(
        display, &KEYMAP_RECORD, [](Display*) { return new (std::nothrow) KeymapRecord{}; });
}

KeySym keysymEquivalent(KeySym keysym) {
    for (const KeysymEquivalent& pair : KEYSYM_EQUIVALENTS) {
        if (pair.keysym == keysym)
            return pair.equivalent;
        if (pair.equivalent == keysym)
            return pair.keysym;
    }
    return 0;
}

bool keysymIsLock(KeySym keysym) {
    for (KeySym lock : LOCK_KEYSYMS) {
        if (lock == keysym)
            return true;
    }
    return false;
}

bool keysymIsModifier(KeySym keysym) {
    return inRanges(keysym, MODIFIER_KEYSYMS, sizeof MODIFIER_KEYSYMS / sizeof MODIFIER_KEYSYMS[0]);
}

XModifierKeymap* keymapModifierMap(Display* display, int device) {
    if (!isKeyboard(device))
        return nullptr;
    return cachedModifierMap(display);
}

unsigned keymapModifierMask(unsigned keycode, const XModifierKeymap* map) {
    if (keycode == 0 || !map)
        return 0;
    unsigned mask = 0;
    for (int row = 0; row < 8; row++) {
        for (int i = 0; i < map->max_keypermod; i++) {
            if (map->modifiermap[row * map->max_keypermod + i] == keycode)
                mask |= 1u << row;
        }
    }
    return mask;
}

unsigned keymapModifierMaskOf(Display* display, int device, unsigned keycode) {
    const XModifierKeymap* map = keymapModifierMap(display, device);
    return map ? keymapModifierMask(keycode, map) : 0;
}

unsigned keymapLockMask(Display* display, int device) {
    unsigned mask = LockMask;
    const XModifierKeymap* map = keymapModifierMap(display, device);
    if (!map)
        return mask;
    for (int row = 0; row < 8; row++) {
        for (int i = 0; i < map->max_keypermod; i++) {
            unsigned keycode = map->modifiermap[row * map->max_keypermod + i];
            if (keycode && keysymIsLock(firstKeysym(display, keycode)))
                mask |= 1u << row;
        }
    }
    return mask;
}

int keymapMinKeycode(Display* display, int device) {
    if (!isKeyboard(device))
        return 0;
    int first = 0, last = 0;
    keycodeRange(display, &first, &last);
    return first;
}

int keymapMaxKeycode(Display* display, int device) {
    if (!isKeyboard(device))
        return 0;
    int first = 0, last = 0;
    keycodeRange(display, &first, &last);
    return last;
}

int keymapKeycodeCount(Display* display, int device) {
    if (!isKeyboard(device))
        return 0;
    int first = 0, last = 0;
    keycodeRange(display, &first, &last);
    return last - first + 1;
}

ErrorText keymapQueryKeys(Display* display, int device, char keys[32]) {
    memset(keys, 0, 32);
    if (!isKeyboard(device))
        return nullptr;
    XQueryKeymap(display, keys);
    return nullptr;
}

int keymapKeyIsDown(Display* display, int device, unsigned keycode) {
    if (!isKeyboard(device) || keycode > 255)
        return 0;
    char keys[32];
    keymapQueryKeys(display, device, keys);
    return keyBit(keys, keycode);
}

KeySym keymapFirstPressedKey(Display* display, int device) {
    if (!isKeyboard(device))
        return 0;
    char keys[32];
    keymapQueryKeys(display, device, keys);
    return keymapFirstPressedKeyOf(display, keys);
}

KeySym keymapFirstPressedKeyOf(Display* display, const char keys[32]) {
    int first = 0, last = 0;
    keycodeRange(display, &first, &last);
    for (int keycode = first; keycode <= last && keycode < 256; keycode++) {
        if (!keyBit(keys, static_cast<unsigned>(keycode)))
            continue;
        KeySym keysym = firstKeysym(display, static_cast<unsigned>(keycode));
        if (keysym == NoSymbol)
            return 0;
        if (!keysymIsLock(keysym))
            return keysym;
    }
    return 0;
}

namespace {

// The core keyboard's state as the server's state notifications (XKB) tell it, followed from the
// first reading on: no injected key asks the server for it again.
struct StateFollow {
    bool possible = false;
    uint32_t state = 0;
    // The last request sent when injection last set the state: older notifications came before
    // the state it set and say nothing new of it.
    unsigned long setAfter = 0;
    int eventBase = 0;
    Bool (*previous)(Display*, XEvent*, xEvent*) = nullptr;
};

void stateFollowFree(Display*, void* record) {
    delete static_cast<StateFollow*>(record);
}

constexpr DisplayRecordKind STATE_FOLLOW_RECORD = {"keyboard state", stateFollowFree};

StateFollow* stateFollowFind(Display* display) {
    return static_cast<StateFollow*>(displayRecordFind(display, &STATE_FOLLOW_RECORD));
}

// The core protocol's state of an XKB state: the effective modifiers and group.
uint32_t coreState(unsigned modifiers, int group) {
    return ((modifiers & 0xffu) | (static_cast<unsigned>(group & 3) << 13)) & KEYMAP_STATE_MASK;
}

// The X library's conversion of the extension's events, then the state notifications taken in;
// they are the library's own, so they stay out of the event queue.
Bool onXkbEvent(Display* display, XEvent* event, xEvent* wire) {
    StateFollow* follow = stateFollowFind(display);
    Bool keep = follow && follow->previous ? follow->previous(display, event, wire) : False;
    if (!follow || !keep)
        return keep;
    const auto* any = reinterpret_cast<const XkbAnyEvent*>(event);
    if (any->xkb_type != XkbStateNotify)
        return keep;
    const auto* notify = reinterpret_cast<const XkbStateNotifyEvent*>(event);
    if (static_cast<long>(notify->serial - follow->setAfter) >= 0)
        follow->state = coreState(notify->mods, notify->group);
    return False;
}

// The display's followed state, set up at the first call: the notifications selected and the
// state read once. Null where the server has no XKB or injection sends synthetic events, which
// change no state of the server.
StateFollow* stateFollow(Display* display) {
    if (StateFollow* found = stateFollowFind(display))
        return found->possible ? found : nullptr;
    const Target* target = targetFind(display);
    if (target && target->method == INJECT_SEND_EVENT)
        return nullptr;
    auto* follow = displayRecordFindOrAdd<StateFollow>(
        display, &STATE_FOLLOW_RECORD, [](Display*) { return new (std::nothrow) StateFollow; });
    if (!follow)
        return nullptr;
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    XkbStateRec xkbState{};
    const unsigned components = XkbModifierStateMask | XkbGroupStateMask | XkbLookupModsMask;
    if (!XkbQueryExtension(display, &opcode, &follow->eventBase, &error, &major, &minor) ||
        !XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, components, components) ||
        XkbGetState(display, XkbUseCoreKbd, &xkbState) != Success)
        return nullptr;
    follow->state = coreState(xkbState.mods, xkbState.group);
    follow->previous = XESetWireToEvent(display, follow->eventBase, onXkbEvent);
    follow->possible = true;
    return follow;
}

} // namespace

unsigned keymapModifierState(Display* display, int device) {
    KeymapRecord* record = keymapRecordOf(display);
    if (!record)
        return 0;
    if (device < 0 || device >= DEVICE_SLOT_COUNT) {
        LOG_PROBLEM("WIP");
        return 0;
    }
    uint8_t& cached = record->stateCached[device];
    uint32_t& state = record->modifierState[device];
    if (targetParam(display, PARAM_CACHE_MODIFIER_STATE) == 1) {
        if (cached)
            return state;
        cached = 1;
    }
    if (device != DEVICE_KEYBOARD) {
        LOG_PROBLEM("WIP");
        return 0;
    }
    if (StateFollow* follow = stateFollow(display)) {
        // The notifications the server has sent so far, taken in without waiting.
        XEventsQueued(display, QueuedAfterReading);
        state = follow->state;
        return state;
    }
    Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y,
                  &mask);
    state = mask & KEYMAP_STATE_MASK;
    return state;
}

void keymapModifierStateSet(Display* display, int device, unsigned state, unsigned group) {
    if (device < 0 || device >= DEVICE_SLOT_COUNT)
        return;
    if (KeymapRecord* record = keymapRecordOf(display))
        record->modifierState[device] = state;
    StateFollow* follow = device == DEVICE_KEYBOARD ? stateFollowFind(display) : nullptr;
    if (follow && follow->possible) {
        follow->state = (state | group) & KEYMAP_STATE_MASK;
        follow->setAfter = NextRequest(display) - 1;
    }
}

KeySym keymapKeysymFor(Display* display, int device, unsigned keycode, unsigned state, int press) {
    if (!isKeyboard(device))
        return 0;
    KeymapRecord* record = keymapRecordOf(display);
    if (!record)
        return 0;
    XKeyEvent event{};
    event.type = press ? KeyPress : KeyRelease;
    event.serial = 0;
    event.send_event = False;
    event.display = display;
    event.window = DefaultRootWindow(display);
    event.root = DefaultRootWindow(display);
    event.subwindow = None;
    event.time = CurrentTime;
    event.state = state;
    event.keycode = keycode;
    event.same_screen = True;
    char text[1024];
    KeySym keysym = NoSymbol;
    XLookupString(&event, text, sizeof text, &keysym, nullptr);
    if (keysym == NoSymbol)
        keysym = firstKeysym(display, keycode);
    return pressedAs(record, keycode, keysym, press);
}

KeySym keymapKeysymForRow(Display* display, int device, unsigned keycode, const KeySym* row,
                          int count, unsigned state, int press) {
    if (!isKeyboard(device))
        return 0;
    KeymapRecord* record = keymapRecordOf(display);
    if (!record)
        return 0;
    KeySym keysym = rowKeysym(row, count, state);
    if (keysym == NoSymbol && count > 0)
        keysym = row[0];
    return pressedAs(record, keycode, keysym, press);
}

unsigned keymapKeycodeForModifier(Display* display, int device, int row,
                                  const int8_t* pressCounts) {
    if (!isKeyboard(device) || row < 0 || row > 7 || !offersInjection(display))
        return 0;
    // The X library's copy, which the display's mapping notifications keep current: no key asks
    // the server for it.
    const XModifierKeymap* map = cachedModifierMap(display);
    if (!map)
        return 0;
    unsigned best = 0;
    int bestScore = 100;
    for (int i = 0; i < map->max_keypermod; i++) {
        unsigned keycode = map->modifiermap[row * map->max_keypermod + i];
        if (!keycode)
            continue;
        int score = keymapModifierMask(keycode, map) == (1u << row) ? 0 : 8;
        if (pressCounts && pressCounts[keycode] <= 0)
            score += 4;
        KeySym keysym = firstKeysym(display, keycode);
        score += keysym == XK_ISO_Level3_Shift ? 0 : keysym == XK_Mode_switch ? 1 : 2;
        if (score < bestScore) {
            bestScore = score;
            best = keycode;
        }
    }
    return best;
}

unsigned keymapKeysymToKeycode(Display* display, int device, KeySym keysym) {
    if (keysym == 0) {
        LOG_PROBLEM("UNE");
        return 0;
    }
    if (!isKeyboard(device))
        return 0;
    if (keysymIsModifier(keysym)) {
        if (!offersInjection(display))
            return 0;
        if (const XModifierKeymap* map = cachedModifierMap(display)) {
            for (int i = 0; i < 8 * map->max_keypermod; i++) {
                unsigned keycode = map->modifiermap[i];
                if (keycode && firstKeysym(display, keycode) == keysym)
                    return keycode;
            }
        }
    }
    if (unsigned keycode = XKeysymToKeycode(display, keysym))
        return keycode;
    if (KeySym equivalent = keysymEquivalent(keysym))
        return XKeysymToKeycode(display, equivalent);
    return 0;
}

unsigned keymapModifierMaskOfKeysym(Display* display, int device, KeySym keysym) {
    if (!isKeyboard(device) || keysym == 0)
        return 0;
    unsigned keycode = XKeysymToKeycode(display, keysym);
    return keycode ? keymapModifierMaskOf(display, device, keycode) : 0;
}

const KeymapModifierWord* keymapModifierWordFind(const char* name) {
    if (!name)
        return nullptr;
    for (const KeymapModifierWord& entry : MODIFIER_WORDS) {
        if (strcasecmp(entry.name, name) == 0)
            return &entry;
    }
    return nullptr;
}

unsigned keymapModifierWordMask(Display* display, int device, const KeymapModifierWord* word) {
    if (!word)
        return 0;
    return word->keysym ? keymapModifierMaskOfKeysym(display, device, word->keysym) : word->mask;
}

unsigned keymapModifierMaskByName(Display* display, int device, const char* name) {
    return keymapModifierWordMask(display, device, keymapModifierWordFind(name));
}

unsigned keymapStripLocks(Display* display, unsigned state) {
    if ((state & ~static_cast<unsigned>(ShiftMask | ControlMask)) == 0)
        return state;
    return state & ~keymapLockMask(display, DEVICE_KEYBOARD);
}

KeySym keymapKeycodeToKeysym(Display* display, int, unsigned keycode) {
    return firstKeysym(display, keycode);
}

const char* keymapKeysymName(KeySym keysym) {
    if (char* name = XKeysymToString(keysym)) {
        // For an unnamed Unicode keysym the X library allocates "U<hex>" and never frees it:
        // keep a copy in the ring and give the allocation back.
        if (keysym >= 0x01000100 && keysym <= 0x0110ffff) {
            char generated[16];
            snprintf(generated, sizeof generated, "U%0*lX", (keysym & 0xff0000) ? 8 : 4,
                     static_cast<unsigned long>(keysym & 0xffffff));
            if (strcmp(name, generated) == 0) {
                XFreePtr<char[]> allocated(name);
                return tmpCopy(allocated.get());
            }
        }
        return name;
    }
    if (keysym == 0xaae)
        return "ellipsis";
    if (keysym == 0x1e9e)
        return "Ssharp";
    if (keysym == 0)
        return "NoSymbol";
    constexpr size_t SIZE = 20;
    char* text = tmpAlloc(SIZE);
    snprintf(text, SIZE, "U%04u", static_cast<unsigned>(keysym));
    return text;
}

KeySym keymapKeysymByName(const char* name) {
    if (!name)
        return 0;
    KeySym keysym = XStringToKeysym(name);
    if (keysym != NoSymbol || !*name)
        return keysym;
    char copy[4096];
    size_t length = strnlen(name, sizeof copy - 1);
    memcpy(copy, name, length);
    copy[length] = '\0';
    auto first = static_cast<unsigned char>(copy[0]);
    copy[0] = static_cast<char>(isupper(first) ? tolower(first) : toupper(first));
    return XStringToKeysym(copy);
}

KeySym charToKeysym(unsigned c) {
    switch (c) {
    case 8:
        return XK_BackSpace;
    case 9:
        return XK_Tab;
    case 10:
        return XK_Return;
    case 11:
        return XK_Clear;
    default:
        break;
    }
    if (c < 256 || (c >= 0x20a0 && c <= 0x20ac))
        return c;
    return c | 0x1000000;
}

KeySym charToLegacyKeysym(unsigned character) {
    struct Entry {
        uint32_t character;
        KeySym keysym;
    };
    // The X library maps legacy keysyms to characters only: its mapping of the legacy blocks
    // (below 0x2100), turned round once. Of two keysyms for one character the lower one wins.
    static const std::vector<Entry> byCharacter = [] {
        std::vector<Entry> entries;
        for (KeySym keysym = 0x100; keysym < 0x2100; keysym++) {
            unsigned c = KeySymToUcs4(keysym);
            if (c >= 0x100)
                entries.push_back({c, keysym});
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.character < b.character; });
        return entries;
    }();
    auto at = std::lower_bound(
        byCharacter.begin(), byCharacter.end(), character,
        [](const Entry& entry, unsigned wanted) { return entry.character < wanted; });
    return at != byCharacter.end() && at->character == character ? at->keysym : 0;
}

unsigned textNextUtf8(const char** cursor) {
    auto next = [cursor]() { return static_cast<unsigned char>(*(*cursor)++); };
    unsigned lead = next();
    if (lead < 0x80)
        return lead;
    int continuations;
    unsigned value;
    if (lead < 0xc2)
        return 0;
    if (lead < 0xe0) {
        continuations = 1;
        value = lead & 0x1f;
    } else if (lead < 0xf0) {
        continuations = 2;
        value = lead & 0x0f;
    } else {
        continuations = 3;
        value = lead & 0x07;
    }
    while (continuations-- > 0) {
        unsigned byte = next();
        if (byte < 0x80 || byte > 0xbf)
            return 0;
        value = value << 6 | (byte & 0x3f);
    }
    return value;
}

void keymapOnMappingNotify(XEvent* event) {
    if (event->xany.send_event)
        return;
    if (event->type != MappingNotify) {
        LOG_PROBLEM("UNE");
        return;
    }
    XMappingEvent* mapping = &event->xmapping;
    switch (mapping->request) {
    case MappingModifier:
        targetTrace(mapping->display, "Refresh modifier mapping...");
        XRefreshKeyboardMapping(mapping);
        break;
    case MappingKeyboard:
        targetTrace(mapping->display, "Refresh keyboard mapping...");
        XRefreshKeyboardMapping(mapping);
        break;
    case MappingPointer:
        targetTrace(mapping->display, "Refresh pointer mapping...");
        break;
    default:
        LOG_PROBLEM("UNE");
        break;
    }
    targetStats.refreshes++;
}

KeySym keysymNext(KeySym keysym) {
    constexpr size_t count = sizeof KEYSYM_BLOCKS / sizeof KEYSYM_BLOCKS[0];
    if (keysym == 0)
        return KEYSYM_BLOCKS[0].first;
    for (size_t i = 0; i < count; i++) {
        if (keysym < KEYSYM_BLOCKS[i].first || keysym > KEYSYM_BLOCKS[i].last)
            continue;
        if (keysym < KEYSYM_BLOCKS[i].last)
            return keysym + 1;
        return i + 1 < count ? KEYSYM_BLOCKS[i + 1].first : 0;
    }
    return 0;
}
