// The General page with the program's window: every setting filled into its widgets and read
// back the same, what reading makes of switches, empty entries and the knocking window, the
// defaults and crossing values handed to the screens, the label type's effect on its text, the
// log file chooser, and the page as drawn after these flows.
#include "windowfixture.h"

#include "frontend/general.h"
#include "frontend/widgetnames.h"

#include <functional>
#include <list>

namespace {

using namespace windowfixture;

// GoogleTest takes ownership of the environment and runs its set-up before any test; the pointer
// is kept only so the registration happens during static initialisation.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_generallogic"));

// A setting of the configuration, the widgets that show it, and how it reads back.
struct SettingCase {
    // Label given to SCOPED_TRACE so a failure names the case it came from.
    const char* what;
    // Edits a fresh copy of the edit copy before that copy fills the page.
    std::function<void(Configuration&)> change;
    // Pairs of widget name and the text value() must return once the page has been filled.
    std::vector<std::pair<const char*, std::string>> shown;
    // Compares the configuration read back from the page with the filled one; cases whose stored
    // value is normalised ignore the filled one and check the normalised result instead.
    std::function<bool(const Configuration& read, const Configuration& filled)> same;
};

// snprintf with "%s" cuts the text at size - 1 bytes and always ends it with a null byte, so
// passing sizeof of a fixed array cannot overrun it.
void copyText(char* field, size_t size, const char* text) {
    snprintf(field, size, "%s", text);
}

// Frees the string held in the field and stores a fresh strdup copy of the text, so the field must
// hold a pointer that free accepts.
void replace(char** field, const char* text) {
    free(*field);
    *field = strdup(text);
}

// Opens the program's window on a configuration made from two entries;
// ReadingHandsTheDefaultsToScreensWithoutTheirOwn looks up the screen ":301.1" in it.
class GeneralPage : public WindowTest {
  protected:
    // The base set-up runs first, so open() has a fixture to open the window in.
    void SetUp() override {
        WindowTest::SetUp();
        open(makeConfig({{masterName(), 1}, {":301", 2}}));
    }
    // A copy of the edit copy, freed at the end.
    Configuration& copyOfEditCopy() {
        // copies_ is a std::list, so references returned by earlier calls stay valid when later
        // copies are added; a vector could move them on reallocation.
        copies_.emplace_back();
        // configCopy returns nullptr on success; any other result is reported but the copy is
        // still returned.
        EXPECT_EQ(configCopy(&frontend.editCopy, &copies_.back()), nullptr);
        return copies_.back();
    }
    // Every copy is freed before the base tear-down runs, and the list is then cleared so that no
    // freed struct remains in it.
    void TearDown() override {
        for (Configuration& copy : copies_)
            configFree(&copy);
        copies_.clear();
        WindowTest::TearDown();
    }

  private:
    std::list<Configuration> copies_;
};

// Each case fills the page from a changed copy, lets pending events run, checks the widgets, then
// reads the page into a second, untouched copy so that every value checked comes from the widgets
// and not from the filled struct.
TEST_F(GeneralPage, EverySettingIsShownAndReadBackTheSame) {
    const SettingCase cases[] = {
        {"a GUI hot key",
         [](Configuration& c) { copyText(c.guiHotkey, sizeof c.guiHotkey, "Control+Alt+g"); },
         {{WIDGET_GUI_HOTKEY_SPECIFIED, "1"}, {WIDGET_GUI_HOTKEY, "Control+Alt+g"}},
         [](const Configuration& r, const Configuration& f) {
             return strcmp(r.guiHotkey, f.guiHotkey) == 0;
         }},
        {"no GUI hot key in capitals",
         [](Configuration& c) { copyText(c.guiHotkey, sizeof c.guiHotkey, "NONE"); },
         {{WIDGET_GUI_HOTKEY_SPECIFIED, "0"}, {WIDGET_GUI_HOTKEY, ""}},
         [](const Configuration& r, const Configuration&) {
             // "NONE" in capitals shows the switch off and an empty entry, and reading writes the
             // lower-case "none" back.
             return strcmp(r.guiHotkey, "none") == 0;
         }},
        {"an empty exit hot key",
         [](Configuration& c) { copyText(c.exitHotkey, sizeof c.exitHotkey, ""); },
         {{WIDGET_EXIT_HOTKEY_SPECIFIED, "0"}, {WIDGET_EXIT_HOTKEY, ""}},
         [](const Configuration& r, const Configuration&) {
             // An empty exit hot key is shown the same as "none": switch off, empty entry, and
             // "none" read back.
             return strcmp(r.exitHotkey, "none") == 0;
         }},
        {"an exit hot key",
         [](Configuration& c) { copyText(c.exitHotkey, sizeof c.exitHotkey, "Shift+Pause"); },
         {{WIDGET_EXIT_HOTKEY_SPECIFIED, "1"}, {WIDGET_EXIT_HOTKEY, "Shift+Pause"}},
         [](const Configuration& r, const Configuration& f) {
             return strcmp(r.exitHotkey, f.exitHotkey) == 0;
         }},
        {"a modifier alone as an exit hot key, as files may hold it",
         [](Configuration& c) { copyText(c.exitHotkey, sizeof c.exitHotkey, "Alt Alt_L"); },
         {{WIDGET_EXIT_HOTKEY_SPECIFIED, "1"}, {WIDGET_EXIT_HOTKEY, "Alt Alt_L"}},
         [](const Configuration& r, const Configuration& f) {
             // A hot key holding a space and no "+" is shown and read back word for word.
             return strcmp(r.exitHotkey, f.exitHotkey) == 0;
         }},
        {"a log file",
         [](Configuration& c) { replace(&c.logDestination, "/var/log/vb.log"); },
         {{WIDGET_LOG_DESTINATION, "/var/log/vb.log"}},
         [](const Configuration& r, const Configuration& f) {
             return strcmp(r.logDestination, f.logDestination) == 0;
         }},
        {"the window hidden at start-up with feedback",
         [](Configuration& c) {
             // The window is hidden at start-up while feedback is on, so each switch is shown in a
             // different state.
             c.gui = false;
             c.feedback = 1;
         },
         {{WIDGET_SHOW_GUI_ON_STARTUP, "0"}, {WIDGET_INPUT_FEEDBACK, "1"}},
         [](const Configuration& r, const Configuration&) { return !r.gui && r.feedback == 1; }},
        {"a label text",
         [](Configuration& c) {
             // Only the text label type carries its own text, which is shown in the entry and read
             // back.
             c.labelMode = LABEL_TEXT;
             replace(&c.labelText, "hello");
         },
         {{WIDGET_TELEPOINTER_LABEL_TYPE, "text"}, {WIDGET_TELEPOINTER_LABEL_TEXT, "hello"}},
         [](const Configuration& r, const Configuration&) {
             return r.labelMode == LABEL_TEXT && strcmp(r.labelText, "hello") == 0;
         }},
        {"the server as label",
         [](Configuration& c) { c.labelMode = LABEL_SERVER; },
         {{WIDGET_TELEPOINTER_LABEL_TYPE, "server"}, {WIDGET_TELEPOINTER_LABEL_TEXT, ""}},
         [](const Configuration& r, const Configuration&) { return r.labelMode == LABEL_SERVER; }},
        {"the height",
         [](Configuration& c) { c.height = 64; },
         {{WIDGET_TELEPOINTER_HEIGHT, "64"}},
         [](const Configuration& r, const Configuration&) { return r.height == 64; }},
        {"the colours",
         [](Configuration& c) {
             // Colours are written with four hex digits per channel and must be read back as the
             // same strings.
             copyText(c.foregroundColor, sizeof c.foregroundColor, "#0000ffff0000");
             copyText(c.backgroundColor, sizeof c.backgroundColor, "#123456789abc");
         },
         {{WIDGET_TELEPOINTER_FOREGROUND_COLOR, "#0000ffff0000"},
          {WIDGET_TELEPOINTER_BACKGROUND_COLOR, "#123456789abc"}},
         [](const Configuration& r, const Configuration& f) {
             return strcmp(r.foregroundColor, f.foregroundColor) == 0 &&
                    strcmp(r.backgroundColor, f.backgroundColor) == 0;
         }},
        {"no cross delay",
         [](Configuration& c) { c.crossDelay = 0; },
         {{WIDGET_CROSS_DELAY_ENABLED, "0"},
          {WIDGET_CROSS_DELAY_TIMEOUT_VALUE, "100"},
          {WIDGET_CROSS_DELAY_TIMEOUT_VALUE_UNIT, "milliseconds"}},
         [](const Configuration& r, const Configuration&) { return r.crossDelay == 0; }},
        {"a cross delay between servers",
         [](Configuration& c) {
             // 2500 ms is no whole number of seconds, so the value is shown as 2500; the case
             // below shows 3000 as 3 with the unit seconds. A delay of 0 shows the switch off with
             // the value 100 in milliseconds.
             c.crossDelay = 2500;
             c.crossDelayMode = CROSSING_BETWEEN_SERVERS;
         },
         {{WIDGET_CROSS_DELAY_ENABLED, "1"},
          {WIDGET_CROSS_DELAY_TIMEOUT_VALUE, "2500"},
          {WIDGET_CROSS_DELAY_MODE, "Servers"}},
         [](const Configuration& r, const Configuration&) {
             return r.crossDelay == 2500 && r.crossDelayMode == CROSSING_BETWEEN_SERVERS;
         }},
        {"a cross delay of whole seconds",
         [](Configuration& c) { c.crossDelay = 3000; },
         {{WIDGET_CROSS_DELAY_TIMEOUT_VALUE, "3"},
          {WIDGET_CROSS_DELAY_TIMEOUT_VALUE_UNIT, "seconds"}},
         [](const Configuration& r, const Configuration&) { return r.crossDelay == 3000; }},
        {"knocking between servers",
         [](Configuration& c) {
             // Knocking on is shown as a timeout of 1000 with the Servers mode chosen; knocking
             // off shows the switch off and 100.
             c.crossKnocking = CONFIG_KNOCKING_ON;
             c.crossKnockingMode = CROSSING_BETWEEN_SERVERS;
         },
         {{WIDGET_CROSS_KNOCKING_ENABLED, "1"},
          {WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE, "1000"},
          {WIDGET_CROSS_KNOCKING_MODE, "Servers"}},
         [](const Configuration& r, const Configuration&) {
             return r.crossKnocking == CONFIG_KNOCKING_ON &&
                    r.crossKnockingMode == CROSSING_BETWEEN_SERVERS;
         }},
        {"no knocking",
         [](Configuration& c) { c.crossKnocking = 0; },
         {{WIDGET_CROSS_KNOCKING_ENABLED, "0"}, {WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE, "100"}},
         [](const Configuration& r, const Configuration&) { return r.crossKnocking == 0; }},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        Configuration& filled = copyOfEditCopy();
        c.change(filled);
        // ASSERT ends the whole test on a failed fill, since the widget checks would then be
        // meaningless.
        ASSERT_EQ(frontendFillGeneralPage(window(), &filled), nullptr);
        // Lets the toolkit process the events raised by filling before the widgets are read.
        guitest::settle();
        for (const auto& [name, text] : c.shown)
            EXPECT_EQ(value(name), text) << name;
        Configuration& read = copyOfEditCopy();
        // Reads into a second copy rather than into filled, so a value the page drops cannot
        // survive from the filled struct.
        frontendCollectGeneralPage(window(), &read);
        EXPECT_TRUE(c.same(read, filled));
    }
}

// Typing on the page, and what reading it gives.
struct ReadCase {
    const char* what;
    std::vector<std::pair<const char*, std::string>> typed;
    std::function<bool(const Configuration&)> holds;
};

TEST_F(GeneralPage, ReadingMakesAHotKeyOfEveryEntryOnlyWhileItsSwitchIsOn) {
    // 150 characters, more than the hot key field is expected to hold (see the check on
    // CONFIG_HOTKEY_SIZE below).
    const std::string longKey(150, 'h');
    const ReadCase cases[] = {
        {"a switch on with an empty entry",
         {{WIDGET_GUI_HOTKEY_SPECIFIED, "1"}, {WIDGET_GUI_HOTKEY, ""}},
         [](const Configuration& c) { return strcmp(c.guiHotkey, "none") == 0; }},
        {"a switch off with a typed entry",
         {{WIDGET_EXIT_HOTKEY_SPECIFIED, "1"},
          {WIDGET_EXIT_HOTKEY, "Alt+x"},
          {WIDGET_EXIT_HOTKEY_SPECIFIED, "0"}},
         [](const Configuration& c) { return strcmp(c.exitHotkey, "none") == 0; }},
        {"a hot key longer than the record holds is cut",
         {{WIDGET_GUI_HOTKEY_SPECIFIED, "1"}, {WIDGET_GUI_HOTKEY, longKey}},
         [&](const Configuration& c) {
             // Reading keeps the first CONFIG_HOTKEY_SIZE - 1 characters, leaving room for the
             // terminating null byte.
             return std::string(c.guiHotkey) == longKey.substr(0, CONFIG_HOTKEY_SIZE - 1);
         }},
        {"knocking on is always one second",
         {{WIDGET_CROSS_KNOCKING_ENABLED, "1"}, {WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE, "300"}},
         [](const Configuration& c) { return c.crossKnocking == CONFIG_KNOCKING_ON; }},
        {"a cross delay turned off keeps its mode",
         {{WIDGET_CROSS_DELAY_ENABLED, "0"}, {WIDGET_CROSS_DELAY_MODE, "Servers"}},
         [](const Configuration& c) {
             // With the delay switch off, reading gives a delay of 0 and keeps the mode the page
             // was filled with (screens), even though Servers was chosen afterwards.
             return c.crossDelay == 0 && c.crossDelayMode == CROSSING_BETWEEN_SCREENS;
         }},
        {"a typed log destination",
         {{WIDGET_LOG_DESTINATION, "stdout"}},
         [](const Configuration& c) { return strcmp(c.logDestination, "stdout") == 0; }},
    };
    // Each case starts from the same fill, then types its entries in the order listed; order
    // matters, since the exit hot key case switches on, types and switches off again.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        Configuration& filled = copyOfEditCopy();
        // A non-zero delay in screen mode gives the delay case a known start to turn off from.
        filled.crossDelay = 500;
        filled.crossDelayMode = CROSSING_BETWEEN_SCREENS;
        ASSERT_EQ(frontendFillGeneralPage(window(), &filled), nullptr);
        for (const auto& [name, text] : c.typed)
            set(name, text);
        Configuration& read = copyOfEditCopy();
        frontendCollectGeneralPage(window(), &read);
        // The dump of the read configuration is printed only when the check fails.
        EXPECT_TRUE(c.holds(read)) << configDump(&read);
    }
}

// Collects into the same configuration it filled, so the one screen that has its own values keeps
// them while every other screen takes the page's defaults.
TEST_F(GeneralPage, ReadingHandsTheDefaultsToScreensWithoutTheirOwn) {
    Configuration& filled = copyOfEditCopy();
    // Points into filled's own screen list, so the changes below go to the configuration that is
    // filled and read.
    ScreenConfig* own = screenNamed(filled, ":301.1");
    // Marks the screen as holding its own height, label and colours.
    own->heightSet = own->labelSet = own->foregroundSet = own->backgroundSet = 1;
    own->height = 99;
    replace(&own->labelText, "own");
    own->labelMode = LABEL_TEXT;
    copyText(own->foregroundColor, sizeof own->foregroundColor, "#010101010101");
    copyText(own->backgroundColor, sizeof own->backgroundColor, "#020202020202");
    ASSERT_EQ(frontendFillGeneralPage(window(), &filled), nullptr);
    set(WIDGET_TELEPOINTER_HEIGHT, "48");
    set(WIDGET_TELEPOINTER_LABEL_TYPE, "text");
    set(WIDGET_TELEPOINTER_LABEL_TEXT, "everyone");
    set(WIDGET_TELEPOINTER_FOREGROUND_COLOR, "#aaaa00000000");
    set(WIDGET_TELEPOINTER_BACKGROUND_COLOR, "#0000aaaa0000");
    set(WIDGET_CROSS_DELAY_ENABLED, "1");
    set(WIDGET_CROSS_DELAY_TIMEOUT_VALUE, "700");
    set(WIDGET_CROSS_KNOCKING_ENABLED, "1");
    set(WIDGET_CROSS_KNOCKING_MODE, "Servers");
    // The crossing switches and values are set just before this call, after the fill.
    frontendCollectGeneralPage(window(), &filled);
    // Walks the linked list of screens until next is null.
    for (const ScreenConfig* screen = filled.screens; screen != nullptr; screen = screen->next) {
        SCOPED_TRACE(screen->name);
        // The crossing values reach every screen, whatever their modes.
        EXPECT_EQ(screen->crossDelay, 700u);
        EXPECT_EQ(screen->crossKnocking, CONFIG_KNOCKING_ON);
        const bool owns = screen == own;
        // The screen that owns its values keeps 99; every other screen takes the 48 typed on the
        // page.
        EXPECT_EQ(screen->height, owns ? 99u : 48u);
        EXPECT_STREQ(screen->labelText, owns ? "own" : "everyone");
        // Both sources use LABEL_TEXT, so this check cannot tell the screen's own mode from the
        // default.
        EXPECT_EQ(screen->labelMode, LABEL_TEXT);
        EXPECT_STREQ(screen->foregroundColor, owns ? "#010101010101" : "#aaaa00000000");
        EXPECT_STREQ(screen->backgroundColor, owns ? "#020202020202" : "#0000aaaa0000");
    }
    // The knocking mode chosen on the page lands on the configuration itself.
    EXPECT_EQ(filled.crossKnockingMode, CROSSING_BETWEEN_SERVERS);
}

// For each of the other types, the label text entry becomes insensitive and loses the text typed
// into it.
TEST_F(GeneralPage, ALabelTypeOtherThanTextEmptiesTheTextNotToBeTyped) {
    set(WIDGET_TELEPOINTER_LABEL_TYPE, "text");
    // With the text type chosen, the entry can be typed into.
    EXPECT_TRUE(sensitive(WIDGET_TELEPOINTER_LABEL_TEXT));
    set(WIDGET_TELEPOINTER_LABEL_TEXT, "typed");
    // Text is chosen and typed again before each type, so each type starts from an entry that is
    // not empty.
    for (const char* type : {"user", "server", "user@server"}) {
        SCOPED_TRACE(type);
        set(WIDGET_TELEPOINTER_LABEL_TYPE, "text");
        set(WIDGET_TELEPOINTER_LABEL_TEXT, "typed");
        set(WIDGET_TELEPOINTER_LABEL_TYPE, type);
        EXPECT_FALSE(sensitive(WIDGET_TELEPOINTER_LABEL_TEXT));
        EXPECT_EQ(value(WIDGET_TELEPOINTER_LABEL_TEXT), "");
    }
}

// Runs the file chooser twice, cancelled and then accepted, and checks what each leaves in the
// destination entry.
TEST_F(GeneralPage, TheLogFileButtonPutsTheChosenFileIntoTheDestination) {
    set(WIDGET_LOG_DESTINATION, "stderr");
    // Copied into a string so the lambda below can capture it by reference.
    const std::string folder = testsupport::tempDir;
    // Cancelled: as it was.
    dialogs.expect({"Select log file", GTK_RESPONSE_CANCEL, {}});
    // Cancelling leaves the destination entry as it was.
    click(WIDGET_LOG_FILE_BUTTON);
    EXPECT_EQ(value(WIDGET_LOG_DESTINATION), "stderr");
    // Before accepting, the action picks vb.log in the temporary folder inside the chooser.
    dialogs.expect({"Select log file", GTK_RESPONSE_ACCEPT, [&](GtkWidget* chooser) {
                        EXPECT_TRUE(
                            guitest::chooseInChooser(GTK_FILE_CHOOSER(chooser), folder, "vb.log"));
                    }});
    click(WIDGET_LOG_FILE_BUTTON);
    // The chosen path is the folder joined with the file name by a single "/".
    EXPECT_EQ(value(WIDGET_LOG_DESTINATION), folder + "/vb.log");
    // Both runs opened a dialog, and the one accepted bore the same title.
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[1].title, "Select log file");
}

// Fills the page, shows it and checks pixels of the capture together with the hot keys'
// sensitivity.
TEST_F(GeneralPage, ThePageAsDrawnAfterFilling) {
    Configuration& filled = copyOfEditCopy();
    copyText(filled.guiHotkey, sizeof filled.guiHotkey, "Control+Alt+g");
    copyText(filled.foregroundColor, sizeof filled.foregroundColor, "#0000ffff0000");
    filled.crossDelay = 2500;
    filled.labelMode = LABEL_TEXT;
    replace(&filled.labelText, "a label");
    ASSERT_EQ(frontendFillGeneralPage(window(), &filled), nullptr);
    set(WIDGET_CONTROL_MENU, "General");
    pagetest::Shot shot(window(), "generallogic-general-page");
    ASSERT_TRUE(shot.ok());
    // The page's background grey, sampled just inside its top-left corner.
    EXPECT_EQ(shot.at(find(WIDGET_GENERAL_PAGE), 2, 2), "#505050");
    // The foreground colour's swatch, and the hot key's entry drawn sensitive.
    EXPECT_GT(shot.count(find(WIDGET_TELEPOINTER_FOREGROUND_COLOR), "#00ff00"), 20);
    // A filled GUI hot key turns its switch on, and with it the entry; the exit hot key from the
    // edit copy leaves its switch off.
    EXPECT_TRUE(sensitive(WIDGET_GUI_HOTKEY));
    EXPECT_FALSE(sensitive(WIDGET_EXIT_HOTKEY));
}

} // namespace
