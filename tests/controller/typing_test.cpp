// Keys typed on the master arrive at the remote as the keysyms they mean on the master, whatever
// the two keyboard layouts: every printable ASCII character and every dead key a layout types, a
// keysym the remote's layout lacks through a spare keycode of the remote, with no level modifier
// set under a key that does not need it; once control has left, the remote's keyboard mapping is
// what it was. A typing tool's text arrives whole, also where the tool bound a character to a
// scratch keycode of the master for one key and gave it back before the program read the key.
// Seen from a focused window and an observer on the remote.
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "mainloop.h"
#include "remotefixture.h"
#include "servertest.h"

#include "controller/screenruntime.h"
#include "controller/switch.h"
#include "tillerlib/keymap.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_typing"));

// The printable ASCII characters, space left out.
constexpr KeySym FIRST_PRINTABLE = 0x21;
constexpr KeySym LAST_PRINTABLE = 0x7e;
constexpr int PRINTABLE_COUNT = static_cast<int>(LAST_PRINTABLE - FIRST_PRINTABLE + 1);
// The dead keys' block of keysyms.
constexpr KeySym FIRST_DEAD = 0xfe50;
constexpr KeySym LAST_DEAD = 0xfe93;

bool printable(KeySym keysym) {
    return keysym >= FIRST_PRINTABLE && keysym <= LAST_PRINTABLE;
}
bool dead(KeySym keysym) {
    return keysym >= FIRST_DEAD && keysym <= LAST_DEAD;
}

// The level modifiers of the layouts here: Shift and the level-three key's Mod5.
constexpr unsigned LEVELS[] = {0, ShiftMask, Mod5Mask, ShiftMask | Mod5Mask};

// A keysym the master types: its key and the level modifiers it is typed with.
struct MasterKey {
    KeySym keysym;
    unsigned keycode;
    unsigned state;
};

// Every printable ASCII and dead keysym of the master's layout at its first four levels, each
// with the first key and the fewest level modifiers that type it.
std::vector<MasterKey> typedKeys(Display* master) {
    xharness::KeyboardMap map(master);
    std::map<KeySym, MasterKey> found;
    for (unsigned state : LEVELS) {
        for (unsigned keycode = map.firstKeycode(); keycode <= map.lastKeycode(); keycode++) {
            KeySym keysym = map.keysym(keycode, state);
            if ((printable(keysym) || dead(keysym)) && !found.count(keysym))
                found[keysym] = {keysym, keycode, state};
        }
    }
    std::vector<MasterKey> keys;
    for (const auto& [keysym, key] : found)
        keys.push_back(key);
    return keys;
}

struct LayoutCase {
    const char* name;
    const char* master;
    const char* remote;
    int printable;                 // printable ASCII characters the master's layout types
    std::vector<KeySym> deadAmong; // dead keys it types among others
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// Whether keycode is one of the server's modifier keys.
bool modifierKey(const xharness::Observer& observer, unsigned keycode) {
    const xharness::KeyboardMapping mapping = observer.keyboardMapping();
    for (unsigned char each : mapping.modifiers)
        if (each == keycode)
            return true;
    return false;
}

class Typing : public remotefixture::ControlOnRemote,
               public ::testing::WithParamInterface<LayoutCase> {
  protected:
    // Types the master's key with its level modifiers as the user would: modifiers down, the key
    // down and up, modifiers up.
    void typeOnMaster(const MasterKey& key) {
        Display* o = observer(0);
        std::vector<unsigned> modifiers;
        if (key.state & ShiftMask)
            modifiers.push_back(XKeysymToKeycode(o, XK_Shift_L));
        if (key.state & Mod5Mask)
            modifiers.push_back(XKeysymToKeycode(o, XK_ISO_Level3_Shift));
        for (unsigned modifier : modifiers)
            XTestFakeKeyEvent(o, modifier, True, 0);
        XTestFakeKeyEvent(o, key.keycode, True, 0);
        XTestFakeKeyEvent(o, key.keycode, False, 0);
        for (auto at = modifiers.rbegin(); at != modifiers.rend(); ++at)
            XTestFakeKeyEvent(o, *at, False, 0);
        XSync(o, False);
    }

    bool remoteModifier(unsigned keycode) { return modifierKey(*observers_[1], keycode); }
};

std::string keysymText(KeySym keysym) {
    const char* name = XKeysymToString(keysym);
    return name != nullptr ? name : std::to_string(keysym);
}

TEST_P(Typing, EveryCharacterAndDeadKeyArrivesAsItsKeysymAndTheMappingIsGivenBack) {
    const LayoutCase& c = GetParam();
    layouts_ = {c.master, c.remote};
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    xharness::EventRecorder onRemote(name(1));
    ASSERT_TRUE(onRemote.ok());
    ASSERT_TRUE(loopUntilCalm());
    const xharness::KeyboardMapping before = observers_[1]->keyboardMapping();
    ASSERT_FALSE(before.keysyms.empty());

    const std::vector<MasterKey> keys = typedKeys(observer(0));
    int printableKeys = 0;
    std::vector<KeySym> deadKeys;
    for (const MasterKey& key : keys) {
        printableKeys += printable(key.keysym) ? 1 : 0;
        if (dead(key.keysym))
            deadKeys.push_back(key.keysym);
    }
    EXPECT_EQ(printableKeys, c.printable);
    for (KeySym wanted : c.deadAmong)
        EXPECT_NE(std::find(deadKeys.begin(), deadKeys.end(), wanted), deadKeys.end())
            << keysymText(wanted);

    // One key at a time, looked up on the remote before the next can change its mapping.
    std::vector<std::string> lost;
    std::vector<std::string> needless;
    int printableLost = 0;
    for (const MasterKey& key : keys) {
        const size_t mark = onRemote.events().size();
        ASSERT_NO_FATAL_FAILURE(typeOnMaster(key));
        ASSERT_TRUE(loopUntilCalm()) << keysymText(key.keysym);
        onRemote.sync();
        std::vector<xharness::RecordedEvent> presses;
        for (size_t i = mark; i < onRemote.events().size(); i++) {
            const xharness::RecordedEvent& event = onRemote.events()[i];
            if (event.type == KeyPress && !remoteModifier(event.detail))
                presses.push_back(event);
        }
        const std::string text = keysymText(key.keysym);
        if (presses.size() != 1 ||
            observers_[1]->keysymNow(presses[0].detail, presses[0].state) != key.keysym) {
            lost.push_back(text);
            printableLost += printable(key.keysym) ? 1 : 0;
            continue;
        }
        // A level modifier under the key is one that the remote's key needs for the keysym.
        for (unsigned level : {unsigned(ShiftMask), unsigned(Mod5Mask)}) {
            const xharness::RecordedEvent& press = presses[0];
            if ((press.state & level) &&
                observers_[1]->keysymNow(press.detail, press.state & ~level) == key.keysym)
                needless.push_back(text + (level == ShiftMask ? " with Shift" : " with Mod5"));
        }
    }
    EXPECT_EQ(lost, std::vector<std::string>{})
        << printableLost << " of " << printableKeys << " printable characters and "
        << lost.size() - static_cast<size_t>(printableLost) << " of " << deadKeys.size()
        << " dead keys lost";
    EXPECT_EQ(needless, std::vector<std::string>{});
    EXPECT_EQ(observers_[1]->keysDown(), std::vector<unsigned>{});

    // Control comes home: the remote's keyboard mapping is as it was.
    unsigned width = 0, height = 0;
    screenSize(screen(0), &width, &height);
    const char* error = screenSwitch(screen(1), 0, 300, screen(0), static_cast<int>(width) - 1, 300,
                                     DIRECTION_WEST);
    ASSERT_EQ(error, nullptr) << error;
    ASSERT_EQ(config_.c.currentScreen, screen(0));
    ASSERT_TRUE(loopUntilCalm());
    EXPECT_TRUE(observers_[1]->keyboardMapping() == before);
    EXPECT_EQ(observers_[1]->keysDown(), std::vector<unsigned>{});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Typing,
    ::testing::Values(LayoutCase{"UsOntoDe", "us", "de", PRINTABLE_COUNT, {}},
                      // The de layout types ^ and ` as dead keys only.
                      LayoutCase{"DeOntoUs",
                                 "de",
                                 "us",
                                 PRINTABLE_COUNT - 2,
                                 {XK_dead_circumflex, XK_dead_grave, XK_dead_acute}},
                      LayoutCase{
                          "DeWithoutDeadKeysOntoUs", "de(nodeadkeys)", "us", PRINTABLE_COUNT, {}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Text typed on the master by a tool as such tools type: a character with a key of its own at the
// first level pressed and released there, any other bound to a keycode without keysyms for its
// press and release and given back at once, one character a millisecond.
struct ToolCase {
    const char* name;
    const char* master;
    const char* remote;
    std::vector<KeySym> text;
};

void PrintTo(const ToolCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolTyping : public remotefixture::ControlOnRemote,
                   public ::testing::WithParamInterface<ToolCase> {
  protected:
    // Types the whole text before the program reads any of it, as a busy program would find it.
    void toolTypes(const std::vector<KeySym>& text) {
        Display* tool = observer(0);
        const xharness::KeyboardMapping mapping = observers_[0]->keyboardMapping();
        const int per = mapping.keysymsPerKeycode;
        const int count = per > 0 ? static_cast<int>(mapping.keysyms.size()) / per : 0;
        int scratch = 0;
        for (int i = count - 1; i >= 0 && scratch == 0; i--) {
            bool empty = true;
            for (int j = 0; j < per; j++)
                empty = empty && mapping.keysyms[static_cast<size_t>(i * per + j)] == NoSymbol;
            if (empty)
                scratch = mapping.firstKeycode + i;
        }
        ASSERT_NE(scratch, 0) << "no keycode without keysyms on the master";
        for (KeySym keysym : text) {
            int own = 0;
            for (int i = 0; i < count && own == 0; i++)
                if (mapping.keysyms[static_cast<size_t>(i * per)] == keysym)
                    own = mapping.firstKeycode + i;
            if (own != 0) {
                XTestFakeKeyEvent(tool, static_cast<unsigned>(own), True, 0);
                XTestFakeKeyEvent(tool, static_cast<unsigned>(own), False, 0);
            } else {
                KeySym bound[2] = {keysym, keysym};
                XChangeKeyboardMapping(tool, scratch, 2, bound, 1);
                XTestFakeKeyEvent(tool, static_cast<unsigned>(scratch), True, 0);
                XTestFakeKeyEvent(tool, static_cast<unsigned>(scratch), False, 0);
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(tool, scratch, 2, none, 1);
            }
            XSync(tool, False);
            usleep(1000);
        }
    }
};

TEST_P(ToolTyping, EveryCharacterArrivesAsTheToolTypedIt) {
    const ToolCase& c = GetParam();
    layouts_ = {c.master, c.remote};
    ASSERT_NO_FATAL_FAILURE(start(INPUT_MODE_ON_ENTER));
    xharness::EventRecorder onRemote(name(1));
    ASSERT_TRUE(onRemote.ok());
    ASSERT_TRUE(loopUntilCalm());
    const size_t mark = onRemote.events().size();

    ASSERT_NO_FATAL_FAILURE(toolTypes(c.text));
    ASSERT_TRUE(loopUntilCalm());
    onRemote.sync();
    // Read before control leaves: a keycode the remote lent still holds its keysym.
    std::vector<std::string> arrived;
    for (size_t i = mark; i < onRemote.events().size(); i++) {
        const xharness::RecordedEvent& event = onRemote.events()[i];
        if (event.type == KeyPress && !modifierKey(*observers_[1], event.detail))
            arrived.push_back(keysymText(observers_[1]->keysymNow(event.detail, event.state)));
    }
    std::vector<std::string> typed;
    for (KeySym keysym : c.text)
        typed.push_back(keysymText(keysym));
    EXPECT_EQ(arrived, typed);
    EXPECT_EQ(observers_[1]->keysDown(), std::vector<unsigned>{});
}

// A smiley neither layout has: a scratch keycode on the master and a lent one on the remote.
constexpr KeySym SMILEY = 0x100263a;

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolTyping,
    ::testing::Values(
        // The euro sign: scratch on the master, the remote's own level-three key.
        ToolCase{"ScratchOnTheMaster", "us", "de", {XK_x, XK_EuroSign, XK_EuroSign, XK_y}},
        // An umlaut: the master's own key, lent on the remote.
        ToolCase{"LentOnTheRemote", "de", "us", {XK_x, XK_adiaeresis, XK_adiaeresis, XK_y}},
        ToolCase{"Both", "us", "de", {XK_x, SMILEY, XK_EuroSign, SMILEY, XK_EuroSign, XK_y}}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

} // namespace
