// Key events read with the keyboard mapping they were made with: a tool's keys on a scratch
// keycode, bound and given back before the events are read, through a record that stops and
// starts again, past its bounds and around refused mapping changes; without RECORD the first
// start says so once.
// The harness and the standard headers come first: Xlibint.h's min and max are macros.
#include "xharness/fakex.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tillerlib/keyhistory.h"

#include "tillerlib/keymap.h"
#include "tillerlib/target.h"

#include "support/xtestsupport.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using testsupport::Connection;
using xharness::FakeXServer;

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_keyhistory"));

constexpr KeySym SMILEY = 0x100263a;

std::string keysymText(KeySym keysym) {
    const char* name = XKeysymToString(keysym);
    return name != nullptr ? name : std::to_string(keysym);
}

// The library's connection grabs the keyboard, so that the observer's keys come to it, and
// records; the observer types as a tool does.
class KeyHistoryTest : public testsupport::XvfbClientsTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServer());
        const xharness::KeyboardMapping mapping = observer_->keyboardMapping();
        const int per = mapping.keysymsPerKeycode;
        for (size_t i = 0; per > 0 && i < mapping.keysyms.size() / static_cast<size_t>(per); i++) {
            bool empty = true;
            for (int j = 0; j < per; j++)
                empty = empty &&
                        mapping.keysyms[i * static_cast<size_t>(per) + static_cast<size_t>(j)] ==
                            NoSymbol;
            if (empty)
                scratch_ = mapping.firstKeycode + static_cast<int>(i);
        }
        ASSERT_NE(scratch_, 0);
        ASSERT_EQ(XGrabKeyboard(d_, DefaultRootWindow(d_), False, GrabModeAsync, GrabModeAsync,
                                CurrentTime),
                  GrabSuccess);
        ASSERT_EQ(keyHistoryStart(d_), nullptr);
    }

    void bind(KeySym keysym) {
        KeySym row[2] = {keysym, keysym};
        XChangeKeyboardMapping(o_, scratch_, 2, row, 1);
    }

    // The scratch keycode bound to keysym for one press and release, then given back.
    void typeBound(KeySym keysym) {
        bind(keysym);
        XTestFakeKeyEvent(o_, static_cast<unsigned>(scratch_), True, 0);
        XTestFakeKeyEvent(o_, static_cast<unsigned>(scratch_), False, 0);
        bind(NoSymbol);
        XSync(o_, False);
    }

    // Every key event that came to the library's connection, read through the record in order
    // (the mapping notifications handed to the library as the program does), as keysym names.
    std::vector<std::string> keysRead() {
        XSync(d_, False);
        std::vector<std::string> read;
        while (XPending(d_)) {
            XEvent event;
            XNextEvent(d_, &event);
            if (event.type == MappingNotify) {
                keymapOnMappingNotify(&event);
                keyHistoryRead(d_);
            } else if (event.type == KeyPress || event.type == KeyRelease) {
                read.push_back(keysymText(keyHistoryKeysymFor(&event.xkey, event.xkey.state)));
            }
        }
        return read;
    }

    int scratch_ = 0;
};

TEST_F(KeyHistoryTest, KeysOfAScratchKeycodeAreReadWithTheKeysymTheyWereTypedWith) {
    for (KeySym keysym : {KeySym(XK_EuroSign), SMILEY, KeySym(XK_EuroSign)})
        typeBound(keysym);
    EXPECT_EQ(keysRead(), (std::vector<std::string>{"EuroSign", "EuroSign", "U263A", "U263A",
                                                    "EuroSign", "EuroSign"}));

    // Stopped, the record forgets; started again, it follows once more.
    keyHistoryStop(d_);
    typeBound(SMILEY);
    const std::vector<std::string> unfollowed = keysRead();
    ASSERT_EQ(unfollowed.size(), 2u);
    EXPECT_NE(unfollowed[0], "U263A");
    ASSERT_EQ(keyHistoryStart(d_), nullptr);
    typeBound(SMILEY);
    typeBound(XK_EuroSign);
    EXPECT_EQ(keysRead(), (std::vector<std::string>{"U263A", "U263A", "EuroSign", "EuroSign"}));
}

TEST_F(KeyHistoryTest, ChangesPastTheBoundsAndRefusedChangesKeepTheKeysymTrue) {
    bind(XK_EuroSign);
    // More changes of another key than the record keeps: the euro sign's goes out first.
    const unsigned a = XKeysymToKeycode(o_, XK_a);
    ASSERT_NE(a, 0u);
    KeySym letters[2] = {XK_a, XK_A};
    for (int i = 0; i < KEY_HISTORY_ENTRIES + 100; i++) {
        XChangeKeyboardMapping(o_, static_cast<int>(a), 2, letters, 1);
        // In smaller bursts: a server may drop some of a long burst from its record.
        if (i % 32 == 31)
            XSync(o_, False);
    }
    // A change of the key that the server refuses (it runs past the last keycode).
    {
        xharness::IgnoredXErrors refused(o_);
        const int count = 256 - scratch_ + 1;
        std::vector<KeySym> rows(static_cast<size_t>(2 * count), SMILEY);
        XChangeKeyboardMapping(o_, scratch_, 2, rows.data(), count);
    }
    const xharness::KeyboardMapping mapping = observer_->keyboardMapping();
    ASSERT_EQ(mapping.keysyms[static_cast<size_t>((scratch_ - mapping.firstKeycode) *
                                                  mapping.keysymsPerKeycode)],
              KeySym(XK_EuroSign));
    XTestFakeKeyEvent(o_, static_cast<unsigned>(scratch_), True, 0);
    XTestFakeKeyEvent(o_, static_cast<unsigned>(scratch_), False, 0);
    bind(NoSymbol);
    XSync(o_, False);
    EXPECT_EQ(keysRead(), (std::vector<std::string>{"EuroSign", "EuroSign"}));
}

TEST(KeyHistoryWithoutRecord, TheFirstStartSaysSoAndKeysAreReadAsNow) {
    FakeXServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    Connection connection(server.displayName());
    ASSERT_EQ(connection.error, nullptr) << connection.error;
    ErrorText error = keyHistoryStart(connection.display);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error.c_str()),
              "Can't follow other clients' keyboard mapping changes (no "
              "RECORD extension) on display " +
                  server.displayName());
    EXPECT_EQ(keyHistoryStart(connection.display), nullptr);
    keyHistoryStop(connection.display);
}

} // namespace
