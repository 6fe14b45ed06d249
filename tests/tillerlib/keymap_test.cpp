// Keyboard and modifier maps: keysyms, keycodes and modifiers on a us and a de layout side by side,
// press-time keysyms, equivalents and map refreshes after another client changed the maps, held
// keys and modifier state, snapshots copied between displays, and the name, character and UTF-8
// tables.
// The harness and the standard headers come first: Xlibint.h's min and max are macros.
#include "xharness/fakex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "tillerlib/keymap.h"

#include "tillerlib/display.h"
#include "tillerlib/keysnapshot.h"
#include "tillerlib/target.h"
#include "runtime/logging.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "support/xtestsupport.h"

#include <X11/XKBlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using testsupport::Connection;
using testsupport::logged;
using testsupport::loggedMessages;
using testsupport::LogRecorder;
using testsupport::stdoutOf;
using testsupport::Watchdog;
using xharness::Observer;
using xharness::XvfbServer;

namespace {

// Registering at namespace scope makes gtest run this environment's set-up before any test in the
// binary; the returned pointer is kept only so the call happens during static initialization.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_keymap"));

// Gives keycode no keysyms, from another client.
void unmapKeycode(Display* display, unsigned keycode) {
    // XGetKeyboardMapping with a count of one reports how many keysyms each keycode has; only that
    // width is used, and the old keysyms are freed unread.
    int perKeycode = 0;
    KeySym* old = XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &perKeycode);
    if (old)
        XFree(old);
    // A row of NoSymbol as wide as the server's rows, with at least one entry so the change never
    // sends an empty row; a failed query, leaving the width 0, still sends one NoSymbol.
    std::vector<KeySym> none(static_cast<size_t>(perKeycode > 0 ? perKeycode : 1), NoSymbol);
    XChangeKeyboardMapping(display, static_cast<int>(keycode), static_cast<int>(none.size()),
                           none.data(), 1);
    // The sync makes the server apply the change, and send its MappingNotify, before the caller
    // goes on.
    XSync(display, False);
}

// Hands every MappingNotify that reached display to the library; the number handed over.
int refreshMappings(Display* display) {
    int handled = 0;
    // Up to 20 rounds of 20 ms, about 400 ms in all, waiting for at least one MappingNotify; the
    // first round that handled any ends the loop.
    for (int round = 0; round < 20; round++) {
        XSync(display, False);
        // Events of other types in the queue are read and dropped; only MappingNotify goes to the
        // library.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                keymapOnMappingNotify(&event);
                handled++;
            }
        }
        if (handled)
            break;
        usleep(20000);
    }
    // 0 means none arrived within the bound, which the callers assert against.
    return handled;
}

// A key held or let go from another client through XTEST.
void fakeKey(Display* display, unsigned keycode, bool press) {
    // CurrentTime makes the server act on the fake event at once, and the sync makes it take
    // effect before anything queries the key state.
    XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
    XSync(display, False);
}

// A fresh connection's idea of the keycode of a keysym.
unsigned freshKeycode(const std::string& name, KeySym keysym) {
    Observer observer(name);
    // A new connection loads the maps from the server afresh, so the tested connection's copies
    // cannot hide a change; 0 is also the answer when the observer could not connect.
    return observer.ok() ? XKeysymToKeycode(observer.display(), keysym) : 0;
}

} // namespace

// Both servers go through the same checks, which differ only by the per-layout numbers in the
// table below.
TEST(KeymapLayouts, UsAndDeMapKeysymsKeycodesAndModifiersSideBySide) {
    XvfbServer usServer;
    XvfbServer deServer;
    ASSERT_TRUE(usServer.ok()) << usServer.error();
    ASSERT_TRUE(deServer.ok()) << deServer.error();
    ASSERT_TRUE(deServer.setKeyboardLayout("de"));
    Connection us(usServer.displayName());
    Connection de(deServer.displayName());
    ASSERT_EQ(us.error, nullptr) << us.error;
    ASSERT_EQ(de.error, nullptr) << de.error;

    // The expected values for one layout; the z and y keycodes are swapped between us and de.
    struct Layout {
        const char* name;
        Display* display;
        unsigned atKeycode; // '@'
        unsigned atState;   // the modifiers that give '@' on it
        unsigned zKeycode;
        unsigned yKeycode;
    };
    const Layout layouts[] = {
        {"us", us.display, 11, ShiftMask, 52, 29},
        {"de", de.display, 24, Mod5Mask, 29, 52},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        Display* d = l.display;
        EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_at), l.atKeycode);
        // A press looks the keysym up at the given state and records it; the release at state 0
        // still gives '@', because a release returns what its press recorded.
        EXPECT_EQ(keymapKeysymFor(d, DEVICE_KEYBOARD, l.atKeycode, l.atState, 1), KeySym(XK_at));
        EXPECT_EQ(keymapKeysymFor(d, DEVICE_KEYBOARD, l.atKeycode, 0, 0), KeySym(XK_at));
        EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_z), l.zKeycode);
        EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_y), l.yKeycode);
        // Keycode 52 at state 0 is z on us and y on de, and the comparison picks which one to
        // expect.
        EXPECT_EQ(keymapKeysymFor(d, DEVICE_KEYBOARD, 52, 0, 1),
                  l.zKeycode == 52 ? KeySym(XK_z) : KeySym(XK_y));
        EXPECT_EQ(keymapKeycodeToKeysym(d, DEVICE_KEYBOARD, l.zKeycode), KeySym(XK_z));

        // Modifier keysyms come from the modifier map: Shift_R has its own key on both.
        EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_ISO_Level3_Shift), 92u);
        EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_Mode_switch), 203u);
        EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_Shift_R), 62u);
        // keymapModifierMaskOf gives the bits of the modifier rows that hold the keycode; keycode
        // 38 is in no row, so 0.
        EXPECT_EQ(keymapModifierMaskOf(d, DEVICE_KEYBOARD, 50), unsigned(ShiftMask));
        EXPECT_EQ(keymapModifierMaskOf(d, DEVICE_KEYBOARD, 92), unsigned(Mod5Mask));
        EXPECT_EQ(keymapModifierMaskOf(d, DEVICE_KEYBOARD, 38), 0u);
        EXPECT_EQ(keymapModifierMaskOfKeysym(d, DEVICE_KEYBOARD, XK_Control_R),
                  unsigned(ControlMask));

        // The Mod5 row holds ISO_Level3_Shift (92) and Mode_switch (203), each in that row only.
        EXPECT_EQ(keymapKeycodeForModifier(d, DEVICE_KEYBOARD, 7, nullptr), 92u);
        // Counts indexed by keycode, all zero, give the same answer as passing none.
        int8_t counts[256] = {};
        EXPECT_EQ(keymapKeycodeForModifier(d, DEVICE_KEYBOARD, 7, counts), 92u);
        counts[203] = 1; // already pressed by the library: no press needed
        EXPECT_EQ(keymapKeycodeForModifier(d, DEVICE_KEYBOARD, 7, counts), 203u);
        EXPECT_EQ(keymapKeycodeForModifier(d, DEVICE_KEYBOARD, 0, nullptr),
                  50u); // the first of a tie
        EXPECT_EQ(keymapKeycodeForModifier(d, DEVICE_KEYBOARD, 5, nullptr), 0u); // Mod3 is empty

        struct Name {
            const char* word;
            unsigned mask;
        };
        // Names are matched regardless of case and through aliases: Alt, Meta and Win give Mod1,
        // AltGr and Option give Mod5, Super and Hyper give Mod4; a name that is no modifier, or
        // the empty string, gives 0.
        const Name names[] = {
            {"Shift", ShiftMask},     {"shft", ShiftMask}, {"ctrl", ControlMask},
            {"CONTROL", ControlMask}, {"Lock", LockMask},  {"mod4", Mod4Mask},
            {"Alt", Mod1Mask},        {"AltGr", Mod5Mask}, {"Option", Mod5Mask},
            {"Meta", Mod1Mask},       {"Win", Mod1Mask},   {"Super", Mod4Mask},
            {"Hyper", Mod4Mask},      {"Escape", 0},       {"", 0},
        };
        for (const Name& n : names)
            EXPECT_EQ(keymapModifierMaskByName(d, DEVICE_KEYBOARD, n.word), n.mask) << n.word;

        // Caps_Lock on Lock and Num_Lock on Mod2.
        EXPECT_EQ(keymapLockMask(d, DEVICE_KEYBOARD), unsigned(LockMask | Mod2Mask));
        // keymapStripLocks clears only the bits that keymapLockMask reports, so Shift and Control
        // stay while Lock and Mod2 go.
        EXPECT_EQ(keymapStripLocks(d, ShiftMask | ControlMask), unsigned(ShiftMask | ControlMask));
        EXPECT_EQ(keymapStripLocks(d, ControlMask | Mod2Mask), unsigned(ControlMask));
        EXPECT_EQ(keymapStripLocks(d, LockMask | Mod1Mask | Mod2Mask), unsigned(Mod1Mask));

        // Xvfb's range of 8 to 255 gives 248 keycodes, counted inclusively: 255 - 8 + 1.
        EXPECT_EQ(keymapMinKeycode(d, DEVICE_KEYBOARD), 8);
        EXPECT_EQ(keymapMaxKeycode(d, DEVICE_KEYBOARD), 255);
        EXPECT_EQ(keymapKeycodeCount(d, DEVICE_KEYBOARD), 248);
    }
}

TEST(KeymapKeysymFor, ReleaseYieldsTheKeysymOfItsPressOnce) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Display* d = connection.display;

    // Pressed with Shift, released after Shift went up.
    EXPECT_EQ(keymapKeysymFor(d, DEVICE_KEYBOARD, 38, ShiftMask, 1), KeySym(XK_A));
    // The per-display record exposes keysymAtPress, which holds for each keycode the keysym its
    // last press yielded.
    const KeymapRecord* record = keymapRecordOf(d);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->keysymAtPress[38], KeySym(XK_A));
    // The release at state 0 still gives 'A' and then clears the slot to 0, so a second release
    // falls back to the lookup at its own state and gives 'a'.
    EXPECT_EQ(keymapKeysymFor(d, DEVICE_KEYBOARD, 38, 0, 0), KeySym(XK_A));
    EXPECT_EQ(record->keysymAtPress[38], 0u);
    EXPECT_EQ(keymapKeysymFor(d, DEVICE_KEYBOARD, 38, 0, 0), KeySym(XK_a));
    // Each press overwrites what the last one recorded.
    keymapKeysymFor(d, DEVICE_KEYBOARD, 38, ShiftMask, 1);
    // The press at state 0 overwrites the recorded 'A' with 'a', so the release with Shift gives
    // 'a'.
    keymapKeysymFor(d, DEVICE_KEYBOARD, 38, 0, 1);
    EXPECT_EQ(keymapKeysymFor(d, DEVICE_KEYBOARD, 38, ShiftMask, 0), KeySym(XK_a));
    // A key without keysyms at that state falls back to its first keysym.
    EXPECT_EQ(keymapKeysymFor(d, DEVICE_KEYBOARD, 50, 0, 1), KeySym(XK_Shift_L));

    // LogRecorder captures the library's log lines for the rest of the scope; a device other than
    // the keyboard yields 0 and exactly one message.
    LogRecorder recorder;
    EXPECT_EQ(keymapKeysymFor(d, DEVICE_MOUSE, 38, 0, 1), 0u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].message, "WIP");
}

// A row of keysyms read by the core protocol's rules, as a key that no longer holds them is.
TEST(KeymapKeysymFor, AGivenRowIsReadByGroupShiftAndLock) {
    XvfbServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    Display* d = connection.display;
    // Bit 13 of the state; in the cases below it makes the lookup read the row's third and fourth
    // keysyms.
    constexpr unsigned GROUP2 = 1u << 13;
    struct Case {
        std::vector<KeySym> row;
        unsigned state;
        KeySym keysym;
    };
    // With a single keysym, a letter's second keysym is its case pair and anything else repeats;
    // Lock on a letter gives the upper case; a second group with no keysyms falls back to the
    // first.
    const Case cases[] = {
        {{XK_a, XK_A}, 0, XK_a},
        {{XK_a, XK_A}, ShiftMask, XK_A},
        {{XK_a, XK_A}, LockMask, XK_A},
        {{XK_a, XK_A}, ShiftMask | LockMask, XK_A},
        // One keysym: a letter has its case pair, anything else stays.
        {{XK_b}, ShiftMask, XK_B},
        {{XK_b, NoSymbol}, 0, XK_b},
        {{XK_EuroSign, XK_EuroSign}, ShiftMask, XK_EuroSign},
        {{XK_EuroSign}, ShiftMask | LockMask, XK_EuroSign},
        // The second group, and the first where the row has none.
        {{XK_a, XK_A, XK_Greek_alpha, XK_Greek_ALPHA}, GROUP2, XK_Greek_alpha},
        {{XK_a, XK_A, XK_Greek_alpha, XK_Greek_ALPHA}, GROUP2 | ShiftMask, XK_Greek_ALPHA},
        {{XK_x, XK_X}, GROUP2, XK_x},
        {{XK_x, XK_X, NoSymbol, NoSymbol}, GROUP2 | ShiftMask, XK_X},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << XKeysymToString(c.row[0]) << " state " << c.state);
        // Keycode 200 only names the slot that records the press; the keysyms come from the row
        // passed in, not from the server's map.
        EXPECT_EQ(keymapKeysymForRow(d, DEVICE_KEYBOARD, 200, c.row.data(),
                                     static_cast<int>(c.row.size()), c.state, 1),
                  c.keysym);
        // The release gives the press's keysym, whatever the row and state are by then.
        const KeySym none = NoSymbol;
        // The release passes a one-entry NoSymbol row at state 0 and still gets the press's keysym
        // from keycode 200's slot.
        EXPECT_EQ(keymapKeysymForRow(d, DEVICE_KEYBOARD, 200, &none, 1, 0, 0), c.keysym);
    }
}

TEST(KeymapRefresh, EquivalentsAndLockMaskFollowMapChangesOfAnotherClient) {
    // The watchdog bounds the whole test at 60 seconds.
    Watchdog watchdog(60);
    XvfbServer server;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Observer> changer;
    // openClients gives the library's connection and a second client, the changer, whose map
    // changes reach the library only as MappingNotify events.
    ASSERT_NO_FATAL_FAILURE(testsupport::openClients(server, connection, changer));
    Display* d = connection->display;

    // Reading these values now fills the library's record with the maps, so the later lookups show
    // whether the refresh replaced them.
    EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_KP_Enter), 104u);
    EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_Shift_R), 62u);
    EXPECT_EQ(keymapModifierMaskByName(d, DEVICE_KEYBOARD, "Alt"), unsigned(Mod1Mask));
    EXPECT_EQ(keymapLockMask(d, DEVICE_KEYBOARD), unsigned(LockMask | Mod2Mask));
    XSync(d, False); // the X library's own map-change selection reaches the server first

    // The counter is read first so that the refresh can be seen to raise it.
    unsigned refreshesBefore = targetStats.refreshes;
    unmapKeycode(changer->display(), 104); // KP_Enter
    unmapKeycode(changer->display(), 62);  // Shift_R
    unmapKeycode(changer->display(), 64);  // Alt_L
    // Verbose tracing is on only around the hand-over, so the captured stdout holds the refresh
    // line.
    targetSetParam(d, PARAM_VERBOSE_TRACE, 1);
    // stdoutOf runs the lambda and returns what it printed.
    std::string trace = stdoutOf([&] { EXPECT_GT(refreshMappings(d), 0); });
    targetSetParam(d, PARAM_VERBOSE_TRACE, 0);
    EXPECT_NE(trace.find("\nRefresh keyboard mapping..."), std::string::npos) << trace;
    EXPECT_GT(targetStats.refreshes, refreshesBefore);

    // Missing keysyms are typed with their equivalents.
    EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_KP_Enter), 36u);
    EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_Return), 36u);
    EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, XK_Shift_R), 50u);
    // A Unicode keysym with no key and no equivalent gives 0, and the Alt name gives 0 once Alt_L
    // has no keysym.
    EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, 0x100263a), 0u);
    EXPECT_EQ(keymapModifierMaskByName(d, DEVICE_KEYBOARD, "Alt"), 0u);

    // Num_Lock leaves Mod2: Mod2 is no lock any more.
    XModifierKeymap* map = XGetModifierMapping(changer->display());
    // XDeleteModifiermapEntry returns the map to use from then on, so the pointer is reassigned.
    map = XDeleteModifiermapEntry(map, 77, Mod2MapIndex);
    ASSERT_EQ(XSetModifierMapping(changer->display(), map), MappingSuccess);
    XFreeModifiermap(map);
    XSync(changer->display(), False);
    EXPECT_GT(refreshMappings(d), 0);
    // Only Lock is still a lock, so Mod2 now survives stripping.
    EXPECT_EQ(keymapLockMask(d, DEVICE_KEYBOARD), unsigned(LockMask));
    EXPECT_EQ(keymapStripLocks(d, ControlMask | Mod2Mask), unsigned(ControlMask | Mod2Mask));

    LogRecorder recorder;
    // Of these three calls, keysym 0, a KeyPress and a synthetic MappingNotify, the recorder is
    // expected to end with exactly two log messages.
    EXPECT_EQ(keymapKeysymToKeycode(d, DEVICE_KEYBOARD, 0), 0u);
    XEvent event{};
    event.type = KeyPress;
    event.xany.display = d;
    keymapOnMappingNotify(&event);
    event.type = MappingNotify;
    event.xany.send_event = True;
    keymapOnMappingNotify(&event); // synthetic: ignored
    EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"UNE", "UNE"}));
}

TEST(KeymapHeldKeys, FirstPressedKeyAndModifierState) {
    Watchdog watchdog(60);
    XvfbServer server;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Observer> presser;
    ASSERT_NO_FATAL_FAILURE(testsupport::openClients(server, connection, presser));
    Display* d = connection->display;

    // Nothing is held at the start, so 0.
    EXPECT_EQ(keymapFirstPressedKey(d, DEVICE_KEYBOARD), 0u);
    fakeKey(presser->display(), 66, true); // Caps_Lock
    // Caps_Lock down on its own still gives 0; only once 'a' is down as well is its keysym
    // reported.
    EXPECT_EQ(keymapFirstPressedKey(d, DEVICE_KEYBOARD), 0u);
    fakeKey(presser->display(), 38, true); // a
    EXPECT_EQ(keymapFirstPressedKey(d, DEVICE_KEYBOARD), KeySym(XK_a));
    EXPECT_EQ(keymapKeyIsDown(d, DEVICE_KEYBOARD, 38), 1);
    EXPECT_EQ(keymapKeyIsDown(d, DEVICE_KEYBOARD, 39), 0);
    // keymapQueryKeys fills 32 bytes, one bit for each of 256 keycodes; nullptr means it
    // succeeded.
    char keys[32];
    EXPECT_EQ(keymapQueryKeys(d, DEVICE_KEYBOARD, keys), nullptr);
    // Keycode 38 is bit 38 % 8 = 6 of byte 38 / 8 = 4.
    EXPECT_EQ((keys[38 / 8] >> (38 % 8)) & 1, 1);
    fakeKey(presser->display(), 38, false);
    fakeKey(presser->display(), 66, false);
    EXPECT_EQ(keymapFirstPressedKey(d, DEVICE_KEYBOARD), 0u);

    // Caps Lock locked on, Shift held: both in the state, once the server's notification of
    // another client's key has been read on the connection.
    unsigned lock = keymapModifierState(d, DEVICE_KEYBOARD) & LockMask;
    EXPECT_EQ(lock, unsigned(LockMask));
    fakeKey(presser->display(), 50, true);
    XSync(d, False);
    EXPECT_EQ(keymapModifierState(d, DEVICE_KEYBOARD), ShiftMask | lock);
    const KeymapRecord* record = keymapRecordOf(d);
    ASSERT_NE(record, nullptr);
    // keymapModifierState stores what it read in the record, for each device.
    EXPECT_EQ(record->modifierState[DEVICE_KEYBOARD], ShiftMask | lock);
    // With caching the first reading stays.
    targetSetParam(d, PARAM_CACHE_MODIFIER_STATE, 1);
    EXPECT_EQ(keymapModifierState(d, DEVICE_KEYBOARD), ShiftMask | lock);
    fakeKey(presser->display(), 50, false);
    XSync(d, False);
    EXPECT_EQ(keymapModifierState(d, DEVICE_KEYBOARD), ShiftMask | lock);
    targetSetParam(d, PARAM_CACHE_MODIFIER_STATE, 0);
    // Switched off, the next call reads the state again, and Shift is gone.
    EXPECT_EQ(keymapModifierState(d, DEVICE_KEYBOARD), lock);
}

TEST(KeymapSnapshots, CopyGivesOneDisplayTheMapOfAnotherAndRestoreUndoesChanges) {
    Watchdog watchdog(60);
    XvfbServer usServer;
    XvfbServer deServer;
    ASSERT_TRUE(usServer.ok()) << usServer.error();
    ASSERT_TRUE(deServer.ok()) << deServer.error();
    ASSERT_TRUE(deServer.setKeyboardLayout("de"));
    Connection us(usServer.displayName());
    Connection de(deServer.displayName());
    ASSERT_EQ(us.error, nullptr) << us.error;
    ASSERT_EQ(de.error, nullptr) << de.error;

    // Save, change keysyms and the bell, restore.
    KeyboardSnapshot snapshot;
    // A nullptr result means the save succeeded; the snapshot then covers keycodes 8 to 255 with
    // both keysyms and a modifier map.
    ASSERT_EQ(keymapSave(us.display, 1, &snapshot), nullptr);
    EXPECT_EQ(snapshot.firstKeycode, 8);
    EXPECT_EQ(snapshot.lastKeycode, 255);
    ASSERT_NE(snapshot.keysyms, nullptr);
    ASSERT_NE(snapshot.modifierMap, nullptr);
    // The server is changed behind the snapshot: keycode 38 loses 'a', and the bell percent goes
    // to 10.
    unmapKeycode(us.display, 38);
    XKeyboardControl bell{};
    bell.bell_percent = 10;
    XChangeKeyboardControl(us.display, KBBellPercent, &bell);
    XSync(us.display, False);
    // A new connection confirms that 'a' has no key before the restore.
    EXPECT_EQ(freshKeycode(usServer.displayName(), XK_a), 0u);
    // The restore brings back keycode 38's keysyms and the bell percent, 50 as checked below.
    EXPECT_EQ(keymapRestore(us.display, 0, &snapshot), nullptr);
    XSync(us.display, False);
    // Freeing releases the snapshot's arrays and nulls its pointers, which the next check relies
    // on.
    keymapSnapshotFree(&snapshot);
    EXPECT_EQ(snapshot.keysyms, nullptr);
    EXPECT_EQ(freshKeycode(usServer.displayName(), XK_a), 38u);
    XKeyboardState state;
    XGetKeyboardControl(us.display, &state);
    EXPECT_EQ(state.bell_percent, 50);

    // Copying a display onto itself returns no error.
    EXPECT_EQ(keymapCopy(us.display, us.display), nullptr);
    // Copying de onto us gives the us server the de keysyms, so z and y swap keycodes there, to 29
    // and 52.
    EXPECT_EQ(keymapCopy(de.display, us.display), nullptr);
    XSync(us.display, False);
    EXPECT_EQ(freshKeycode(usServer.displayName(), XK_z), 29u);
    EXPECT_EQ(freshKeycode(usServer.displayName(), XK_y), 52u);
}

TEST(ModifierMaps, MasksDuplicatesAndShiftsWithinTheKeycodeRange) {
    XModifierKeymap* map = XNewModifiermap(0); // grown and zero-filled by the inserts
    ASSERT_NE(map, nullptr);
    // Each insert may grow the map and returns the pointer to use afterwards.
    map = XInsertModifiermapEntry(map, 50, ShiftMapIndex);
    map = XInsertModifiermapEntry(map, 250, ControlMapIndex);
    map = XInsertModifiermapEntry(map, 250, Mod5MapIndex);
    map = XInsertModifiermapEntry(map, 10, Mod1MapIndex);
    // keymapModifierMask ORs the bits of every row that holds the keycode: 250 sits in Control and
    // Mod5. Keycode 0 and a null map both give 0.
    EXPECT_EQ(keymapModifierMask(50, map), unsigned(ShiftMask));
    EXPECT_EQ(keymapModifierMask(250, map), unsigned(ControlMask | Mod5Mask));
    EXPECT_EQ(keymapModifierMask(51, map), 0u);
    EXPECT_EQ(keymapModifierMask(0, map), 0u);
    EXPECT_EQ(keymapModifierMask(50, nullptr), 0u);

    // modmapDup copies the map; the memcmp compares all 8 rows of max_keypermod entries each.
    XModifierKeymap* copy = modmapDup(map);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->max_keypermod, map->max_keypermod);
    EXPECT_EQ(
        memcmp(copy->modifiermap, map->modifiermap, 8 * static_cast<size_t>(map->max_keypermod)),
        0);

    // Only the keycode range is read from the display record. Keycodes move as 8-bit values.
    Display record{};
    record.min_keycode = 8;
    record.max_keycode = 255;
    struct Step {
        int delta;
        unsigned shift, controlAndMod5, mod1; // where 50, 250 and 10 are after the step
    };
    // The steps act on the same copy, one after another: 50 goes to 55, 75, 45; 250 goes to 255,
    // then 275 wraps to 19, then -11 wraps to 245; 10 goes to 15, 35, then 5, which is below
    // min_keycode 8 and leaves the row empty.
    const Step steps[] = {{5, 55, 255, 15}, {20, 75, 19, 35}, {-30, 45, 245, 0}};
    for (const Step& step : steps) {
        modmapShift(&record, copy, step.delta);
        std::vector<unsigned> rows[8];
        for (int row = 0; row < 8; row++) {
            for (int i = 0; i < copy->max_keypermod; i++) {
                // Zero entries are empty slots and are skipped, so each row lists only the
                // keycodes it holds.
                if (unsigned keycode = copy->modifiermap[row * copy->max_keypermod + i])
                    rows[row].push_back(keycode);
            }
        }
        // A Mod1 of 0 in the table expects an empty row, the keycode having dropped out.
        const std::vector<unsigned> mod1 =
            step.mod1 ? std::vector<unsigned>{step.mod1} : std::vector<unsigned>{};
        EXPECT_EQ(rows[ShiftMapIndex], std::vector<unsigned>{step.shift}) << step.delta;
        EXPECT_EQ(rows[ControlMapIndex], std::vector<unsigned>{step.controlAndMod5}) << step.delta;
        EXPECT_EQ(rows[Mod5MapIndex], std::vector<unsigned>{step.controlAndMod5}) << step.delta;
        EXPECT_EQ(rows[Mod1MapIndex], mod1) << step.delta;
    }
    XFreeModifiermap(copy);
    XFreeModifiermap(map);

    LogRecorder recorder;
    // A null map gives null and exactly one log message.
    EXPECT_EQ(modmapDup(nullptr), nullptr);
    EXPECT_EQ(loggedMessages(), std::vector<std::string>{"UNE"});
}

TEST(KeysymTables, EquivalentsWorkBothWaysAndNoKeysymHasTwo) {
    // No keysym may appear twice on either side of the table, so the pairs form a one-to-one
    // pairing that can be looked up both ways.
    std::set<KeySym> seen;
    for (const KeysymEquivalent& pair : KEYSYM_EQUIVALENTS) {
        EXPECT_TRUE(seen.insert(pair.keysym).second) << pair.keysym;
        EXPECT_TRUE(seen.insert(pair.equivalent).second) << pair.equivalent;
        EXPECT_EQ(keysymEquivalent(pair.keysym), pair.equivalent);
        EXPECT_EQ(keysymEquivalent(pair.equivalent), pair.keysym);
    }
    // A keysym without a pair gives 0.
    EXPECT_EQ(keysymEquivalent(XK_a), 0u);
    EXPECT_TRUE(keysymIsLock(XK_Kana_Lock));
    EXPECT_FALSE(keysymIsLock(XK_Shift_L));
    const KeySym modifiers[] = {XK_Shift_L,     XK_Hyper_R,    XK_ISO_Lock,  XK_ISO_Last_Group_Lock,
                                XK_Mode_switch, XK_Num_Lock,   XK_Kana_Lock, XK_Kana_Shift,
                                XK_Eisu_Shift,  XK_Scroll_Lock};
    for (KeySym modifier : modifiers)
        EXPECT_TRUE(keysymIsModifier(modifier)) << modifier;
    const KeySym others[] = {XK_a, XK_Return, XK_ISO_Left_Tab, XK_Multi_key, XK_Super_R + 3};
    for (KeySym other : others)
        EXPECT_FALSE(keysymIsModifier(other)) << other;
}

TEST(KeysymTables, NamesAndNamesToKeysyms) {
    struct Name {
        KeySym keysym;
        const char* name;
    };
    // An unnamed Unicode keysym's name is copied, so the leak checker sees nothing left behind.
    const Name names[] = {
        {XK_a, "a"},          {XK_Return, "Return"},
        {0xaae, "ellipsis"},  {0x1e9e, "Ssharp"},
        {0, "NoSymbol"},      {0x1234, "U4660"},
        {0x7, "U0007"},       {0x1001e02, "Babovedot"},
        {0x100263a, "U263A"}, {0x101f600, "U0001F600"},
    };
    // Keysyms Xlib names keep their names, 0 is NoSymbol, and unnamed keysyms from 0x1000000 on
    // are U plus the code point in hex, padded to four or eight digits: 0x100263a gives U263A, and
    // 0x101f600 gives U0001F600.
    for (const Name& n : names)
        EXPECT_STREQ(keymapKeysymName(n.keysym), n.name) << n.keysym;

    struct Lookup {
        const char* name;
        KeySym keysym;
    };
    // An exact name wins, so a and A stay distinct; otherwise case is ignored, as with return and
    // f1. U plus hex gives 0x1000000 plus the code point; unknown or empty names give 0.
    const Lookup lookups[] = {
        {"a", XK_a},           {"A", XK_A},           {"Return", XK_Return},
        {"return", XK_Return}, {"escape", XK_Escape}, {"f1", XK_F1},
        {"U20AC", 0x10020ac},  {"nonsense", 0},       {"", 0},
    };
    for (const Lookup& l : lookups)
        EXPECT_EQ(keymapKeysymByName(l.name), l.keysym) << l.name;
    // A 5000-character name gives 0 rather than a match.
    std::string longName(5000, 'x');
    EXPECT_EQ(keymapKeysymByName(longName.c_str()), 0u);
}

TEST(KeysymTables, CharactersAsKeysyms) {
    struct Case {
        unsigned character;
        KeySym keysym;
    };
    // Characters 8 to 11 map to their function keysyms, Latin-1 is its own keysym, 0x20a0 to
    // 0x20ac stay as they are, and other characters get 0x1000000 added: 0x263a gives 0x100263a.
    const Case cases[] = {
        {8, XK_BackSpace}, {9, XK_Tab},         {10, XK_Return},     {11, XK_Clear},
        {'a', XK_a},       {0xe9, XK_eacute},   {0xff, 0xff},        {0x20a0, 0x20a0},
        {0x20ac, 0x20ac},  {0x20ad, 0x10020ad}, {0x263a, 0x100263a}, {0x100, 0x1000100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(charToKeysym(c.character), c.keysym) << c.character;
}

TEST(KeysymTables, CharactersAsLegacyKeysyms) {
    struct Case {
        unsigned character;
        KeySym keysym; // 0: none
    };
    const Case cases[] = {
        {0x436, XK_Cyrillic_zhe},
        {0x416, XK_Cyrillic_ZHE},
        {0x44e, XK_Cyrillic_yu},
        {0x3b1, XK_Greek_alpha},
        {0x5d0, XK_hebrew_aleph},
        {0x100, XK_Amacron},
        {0x111, XK_dstroke},
        {0x152, XK_OE},
        {0x30a2, XK_kana_A},
        {0x2026, 0xaae /* ellipsis */},
        {0x20ac, XK_EuroSign},
        {0x263a, 0}, // no legacy keysym
        {0xe9, 0},
        {0x1f600, 0},
        {0, 0}, // Latin-1 is its own keysym
        {0x110000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(charToLegacyKeysym(c.character), c.keysym) << std::hex << c.character;
}

TEST(KeysymTables, Utf8Decoding) {
    struct Case {
        const char* bytes;
        std::vector<unsigned> characters; // up to and including the 0 that ends the decoding
        size_t consumed;                  // bytes the cursor moved over
    };
    const Case cases[] = {
        {"ab", {'a', 'b', 0}, 3},
        {"\xc2\xa9", {0xa9, 0}, 3},
        {"\xc1\x81", {0}, 1}, // overlong lead byte
        {"\x80", {0}, 1},     // stray continuation byte
        {"\xe2\x82\xac!", {0x20ac, '!', 0}, 5},
        {"\xf0\x9f\x98\x80", {0x1f600, 0}, 5},
        {"\xe2\x28\xa1", {0}, 2},             // the second byte is no continuation
        {"\xc3", {0}, 2},                     // the end arrives inside a sequence
        {"\xf8\x88\x80\x80", {0x8000, 0}, 5}, // lead bytes from 0xF8 on take three more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Each call moves the cursor and returns one character, or 0 at the end or at an invalid
        // sequence; the loop stops at the first 0. The bytes consumed include the ending 0 where
        // decoding reaches it, so "ab" moves over 3.
        const char* cursor = c.bytes;
        std::vector<unsigned> got;
        for (;;) {
            got.push_back(textNextUtf8(&cursor));
            if (got.back() == 0)
                break;
        }
        EXPECT_EQ(got, c.characters);
        EXPECT_EQ(static_cast<size_t>(cursor - c.bytes), c.consumed);
    }
}

TEST(KeysymTables, EnumerationWalksTheBlocksAndEnds) {
    struct Step {
        KeySym from, next;
    };
    // keysymNext gives the next keysym of the tables after from, jumping over the gaps between
    // blocks: 0x7e is followed by 0xa0. 0xffffff ends the walk with 0, and so do 0x100 and 0x7f.
    const Step steps[] = {
        {0, 0x20},          {0x20, 0x21},        {0x7e, 0xa0},     {0xff, 0x1a1},
        {0xeff, 0x1000174}, {0x1001ef3, 0x13bc}, {0x13bd, 0xfe01}, {0xffee, 0xffff},
        {0xffff, 0xffffff}, {0xffffff, 0},       {0x100, 0},       {0x7f, 0},
    };
    for (const Step& s : steps)
        EXPECT_EQ(keysymNext(s.from), s.next) << std::hex << s.from;
    // The whole walk ends and visits each keysym once.
    std::set<KeySym> seen;
    // The walk from 0 must end without visiting any keysym twice, stay under 5000 keysyms, and
    // include Return, Shift_L and KP_Enter.
    for (KeySym k = keysymNext(0); k; k = keysymNext(k)) {
        ASSERT_TRUE(seen.insert(k).second) << std::hex << k;
        ASSERT_LT(seen.size(), 5000u);
    }
    EXPECT_TRUE(seen.count(XK_Return) && seen.count(XK_Shift_L) && seen.count(XK_KP_Enter));
}
