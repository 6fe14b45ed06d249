// The General page with the program's window: every setting filled into its widgets and read
// back the same, what reading makes of switches, empty entries and the knocking window, the
// defaults and crossing values handed to the screens, the label type's effect on its text, the
// log file chooser, and the page as drawn after these flows.
#include "windowtest.h"

#include "frontend/general.h"
#include "frontend/pages.h"

#include <functional>
#include <list>

namespace {

using namespace windowtest;

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_generallogic"));

// A setting of the configuration, the widgets that show it, and how it reads back.
struct SettingCase {
    const char* what;
    std::function<void(Configuration&)> change;
    std::vector<std::pair<const char*, std::string>> shown;
    std::function<bool(const Configuration& read, const Configuration& filled)> same;
};

void copyText(char* field, size_t size, const char* text) {
    snprintf(field, size, "%s", text);
}

void replace(char** field, const char* text) {
    free(*field);
    *field = strdup(text);
}

class GeneralPage : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        open(makeConfig({{masterName(), 1}, {":301", 2}}));
    }
    // A copy of the edit copy, freed at the end.
    Configuration& copyOfEditCopy() {
        copies_.emplace_back();
        EXPECT_EQ(configCopy(&editCopy, &copies_.back()), nullptr);
        return copies_.back();
    }
    void TearDown() override {
        for (Configuration& copy : copies_)
            configFree(&copy);
        copies_.clear();
        WindowTest::TearDown();
    }

  private:
    std::list<Configuration> copies_;
};

TEST_F(GeneralPage, EverySettingIsShownAndReadBackTheSame) {
    const SettingCase cases[] = {
        {"a GUI hot key",
         [](Configuration& c) { copyText(c.guiHotkey, sizeof c.guiHotkey, "Control+Alt+g"); },
         {{"GUI_Hotkey_Specified", "1"}, {"GUI_Hotkey", "Control+Alt+g"}},
         [](const Configuration& r, const Configuration& f) {
             return strcmp(r.guiHotkey, f.guiHotkey) == 0;
         }},
        {"no GUI hot key in capitals",
         [](Configuration& c) { copyText(c.guiHotkey, sizeof c.guiHotkey, "NONE"); },
         {{"GUI_Hotkey_Specified", "0"}, {"GUI_Hotkey", ""}},
         [](const Configuration& r, const Configuration&) {
             return strcmp(r.guiHotkey, "none") == 0;
         }},
        {"an empty exit hot key",
         [](Configuration& c) { copyText(c.exitHotkey, sizeof c.exitHotkey, ""); },
         {{"Exit_Hotkey_Specified", "0"}, {"Exit_Hotkey", ""}},
         [](const Configuration& r, const Configuration&) {
             return strcmp(r.exitHotkey, "none") == 0;
         }},
        {"an exit hot key",
         [](Configuration& c) { copyText(c.exitHotkey, sizeof c.exitHotkey, "Shift+Pause"); },
         {{"Exit_Hotkey_Specified", "1"}, {"Exit_Hotkey", "Shift+Pause"}},
         [](const Configuration& r, const Configuration& f) {
             return strcmp(r.exitHotkey, f.exitHotkey) == 0;
         }},
        {"a log file",
         [](Configuration& c) { replace(&c.logDestination, "/var/log/vb.log"); },
         {{"Log_Destination", "/var/log/vb.log"}},
         [](const Configuration& r, const Configuration& f) {
             return strcmp(r.logDestination, f.logDestination) == 0;
         }},
        {"the window hidden at start-up with feedback",
         [](Configuration& c) {
             c.gui = false;
             c.feedback = 1;
         },
         {{"Show_GUI_On_Startup", "0"}, {"Input_Feedback", "1"}},
         [](const Configuration& r, const Configuration&) { return !r.gui && r.feedback == 1; }},
        {"a label text",
         [](Configuration& c) {
             c.labelMode = LABEL_TEXT;
             replace(&c.labelText, "hello");
         },
         {{"Telepointer_Label_Type", "text"}, {"Telepointer_Label_Text", "hello"}},
         [](const Configuration& r, const Configuration&) {
             return r.labelMode == LABEL_TEXT && strcmp(r.labelText, "hello") == 0;
         }},
        {"the server as label",
         [](Configuration& c) { c.labelMode = LABEL_SERVER; },
         {{"Telepointer_Label_Type", "server"}, {"Telepointer_Label_Text", ""}},
         [](const Configuration& r, const Configuration&) { return r.labelMode == LABEL_SERVER; }},
        {"the height",
         [](Configuration& c) { c.height = 64; },
         {{"Telepointer_Height", "64"}},
         [](const Configuration& r, const Configuration&) { return r.height == 64; }},
        {"the colours",
         [](Configuration& c) {
             copyText(c.foregroundColor, sizeof c.foregroundColor, "#0000ffff0000");
             copyText(c.backgroundColor, sizeof c.backgroundColor, "#123456789abc");
         },
         {{"Telepointer_Foreground_Color", "#0000ffff0000"},
          {"Telepointer_Background_Color", "#123456789abc"}},
         [](const Configuration& r, const Configuration& f) {
             return strcmp(r.foregroundColor, f.foregroundColor) == 0 &&
                    strcmp(r.backgroundColor, f.backgroundColor) == 0;
         }},
        {"no cross delay",
         [](Configuration& c) { c.crossDelay = 0; },
         {{"Cross_Delay_Enabled", "0"},
          {"Cross_Delay_Timeout_Value", "100"},
          {"Cross_Delay_Timeout_ValueUnit", "milliseconds"}},
         [](const Configuration& r, const Configuration&) { return r.crossDelay == 0; }},
        {"a cross delay between servers",
         [](Configuration& c) {
             c.crossDelay = 2500;
             c.crossDelayMode = CROSSING_BETWEEN_SERVERS;
         },
         {{"Cross_Delay_Enabled", "1"},
          {"Cross_Delay_Timeout_Value", "2500"},
          {"Cross_Delay_Mode", "Servers"}},
         [](const Configuration& r, const Configuration&) {
             return r.crossDelay == 2500 && r.crossDelayMode == CROSSING_BETWEEN_SERVERS;
         }},
        {"a cross delay of whole seconds",
         [](Configuration& c) { c.crossDelay = 3000; },
         {{"Cross_Delay_Timeout_Value", "3"}, {"Cross_Delay_Timeout_ValueUnit", "seconds"}},
         [](const Configuration& r, const Configuration&) { return r.crossDelay == 3000; }},
        {"knocking between servers",
         [](Configuration& c) {
             c.crossKnocking = CONFIG_KNOCKING_ON;
             c.crossKnockingMode = CROSSING_BETWEEN_SERVERS;
         },
         {{"Cross_Knocking_Enabled", "1"},
          {"Cross_Knocking_Timeout_Value", "1000"},
          {"Cross_Knocking_Mode", "Servers"}},
         [](const Configuration& r, const Configuration&) {
             return r.crossKnocking == CONFIG_KNOCKING_ON &&
                    r.crossKnockingMode == CROSSING_BETWEEN_SERVERS;
         }},
        {"no knocking",
         [](Configuration& c) { c.crossKnocking = 0; },
         {{"Cross_Knocking_Enabled", "0"}, {"Cross_Knocking_Timeout_Value", "100"}},
         [](const Configuration& r, const Configuration&) { return r.crossKnocking == 0; }},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.what);
        Configuration& filled = copyOfEditCopy();
        c.change(filled);
        ASSERT_EQ(frontendFillGeneralPage(top(), &filled), nullptr);
        guitest::settle();
        for (const auto& [name, text] : c.shown)
            EXPECT_EQ(value(name), text) << name;
        Configuration& read = copyOfEditCopy();
        frontendCollectGeneralPage(top(), &read);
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
    const std::string longKey(150, 'h');
    const ReadCase cases[] = {
        {"a switch on with an empty entry",
         {{"GUI_Hotkey_Specified", "1"}, {"GUI_Hotkey", ""}},
         [](const Configuration& c) { return strcmp(c.guiHotkey, "none") == 0; }},
        {"a switch off with a typed entry",
         {{"Exit_Hotkey_Specified", "1"}, {"Exit_Hotkey", "Alt+x"}, {"Exit_Hotkey_Specified", "0"}},
         [](const Configuration& c) { return strcmp(c.exitHotkey, "none") == 0; }},
        {"a hot key longer than the record holds is cut",
         {{"GUI_Hotkey_Specified", "1"}, {"GUI_Hotkey", longKey}},
         [&](const Configuration& c) {
             return std::string(c.guiHotkey) == longKey.substr(0, CONFIG_HOTKEY_SIZE - 1);
         }},
        {"knocking on is always one second",
         {{"Cross_Knocking_Enabled", "1"}, {"Cross_Knocking_Timeout_Value", "300"}},
         [](const Configuration& c) { return c.crossKnocking == CONFIG_KNOCKING_ON; }},
        {"a cross delay turned off keeps its mode",
         {{"Cross_Delay_Enabled", "0"}, {"Cross_Delay_Mode", "Servers"}},
         [](const Configuration& c) {
             return c.crossDelay == 0 && c.crossDelayMode == CROSSING_BETWEEN_SCREENS;
         }},
        {"a typed log destination",
         {{"Log_Destination", "stdout"}},
         [](const Configuration& c) { return strcmp(c.logDestination, "stdout") == 0; }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        Configuration& filled = copyOfEditCopy();
        filled.crossDelay = 500;
        filled.crossDelayMode = CROSSING_BETWEEN_SCREENS;
        ASSERT_EQ(frontendFillGeneralPage(top(), &filled), nullptr);
        for (const auto& [name, text] : c.typed)
            set(name, text);
        Configuration& read = copyOfEditCopy();
        frontendCollectGeneralPage(top(), &read);
        EXPECT_TRUE(c.holds(read)) << configDump(&read);
    }
}

TEST_F(GeneralPage, ReadingHandsTheDefaultsToScreensWithoutTheirOwn) {
    Configuration& filled = copyOfEditCopy();
    ScreenConfig* own = screenNamed(filled, ":301.1");
    own->heightSet = own->labelSet = own->foregroundSet = own->backgroundSet = 1;
    own->height = 99;
    replace(&own->labelText, "own");
    own->labelMode = LABEL_TEXT;
    copyText(own->foregroundColor, sizeof own->foregroundColor, "#010101010101");
    copyText(own->backgroundColor, sizeof own->backgroundColor, "#020202020202");
    ASSERT_EQ(frontendFillGeneralPage(top(), &filled), nullptr);
    set("Telepointer_Height", "48");
    set("Telepointer_Label_Type", "text");
    set("Telepointer_Label_Text", "everyone");
    set("Telepointer_Foreground_Color", "#aaaa00000000");
    set("Telepointer_Background_Color", "#0000aaaa0000");
    set("Cross_Delay_Enabled", "1");
    set("Cross_Delay_Timeout_Value", "700");
    set("Cross_Knocking_Enabled", "1");
    set("Cross_Knocking_Mode", "Servers");
    frontendCollectGeneralPage(top(), &filled);
    for (const ScreenConfig* screen = filled.screens; screen != nullptr; screen = screen->next) {
        SCOPED_TRACE(screen->name);
        // The crossing values reach every screen, whatever their modes.
        EXPECT_EQ(screen->crossDelay, 700u);
        EXPECT_EQ(screen->crossKnocking, CONFIG_KNOCKING_ON);
        const bool owns = screen == own;
        EXPECT_EQ(screen->height, owns ? 99u : 48u);
        EXPECT_STREQ(screen->labelText, owns ? "own" : "everyone");
        EXPECT_EQ(screen->labelMode, LABEL_TEXT);
        EXPECT_STREQ(screen->foregroundColor, owns ? "#010101010101" : "#aaaa00000000");
        EXPECT_STREQ(screen->backgroundColor, owns ? "#020202020202" : "#0000aaaa0000");
    }
    EXPECT_EQ(filled.crossKnockingMode, CROSSING_BETWEEN_SERVERS);
}

TEST_F(GeneralPage, ALabelTypeOtherThanTextEmptiesTheTextNotToBeTyped) {
    set("Telepointer_Label_Type", "text");
    EXPECT_TRUE(sensitive("Telepointer_Label_Text"));
    set("Telepointer_Label_Text", "typed");
    for (const char* type : {"user", "server", "user@server"}) {
        SCOPED_TRACE(type);
        set("Telepointer_Label_Type", "text");
        set("Telepointer_Label_Text", "typed");
        set("Telepointer_Label_Type", type);
        EXPECT_FALSE(sensitive("Telepointer_Label_Text"));
        EXPECT_EQ(value("Telepointer_Label_Text"), "");
    }
}

TEST_F(GeneralPage, TheLogFileButtonPutsTheChosenFileIntoTheDestination) {
    set("Log_Destination", "stderr");
    const std::string folder = testsupport::tempDir;
    // Cancelled: as it was.
    dialogs.expect({"Select log file", GTK_RESPONSE_CANCEL, {}});
    click("button85");
    EXPECT_EQ(value("Log_Destination"), "stderr");
    dialogs.expect({"Select log file", GTK_RESPONSE_ACCEPT, [&](GtkWidget* chooser) {
                        EXPECT_TRUE(
                            guitest::chooseInChooser(GTK_FILE_CHOOSER(chooser), folder, "vb.log"));
                    }});
    click("button85");
    EXPECT_EQ(value("Log_Destination"), folder + "/vb.log");
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[1].title, "Select log file");
}

TEST_F(GeneralPage, ThePageAsDrawnAfterFilling) {
    Configuration& filled = copyOfEditCopy();
    copyText(filled.guiHotkey, sizeof filled.guiHotkey, "Control+Alt+g");
    copyText(filled.foregroundColor, sizeof filled.foregroundColor, "#0000ffff0000");
    filled.crossDelay = 2500;
    filled.labelMode = LABEL_TEXT;
    replace(&filled.labelText, "a label");
    ASSERT_EQ(frontendFillGeneralPage(top(), &filled), nullptr);
    set("Control_Menu", "General");
    pagetest::Shot shot(top(), "generallogic-general-page");
    ASSERT_TRUE(shot.ok());
    EXPECT_EQ(shot.at(find("General_Page"), 2, 2), "#505050");
    // The foreground colour's swatch, and the hot key's entry drawn sensitive.
    EXPECT_GT(shot.count(find("Telepointer_Foreground_Color"), "#00ff00"), 20);
    EXPECT_TRUE(sensitive("GUI_Hotkey"));
    EXPECT_FALSE(sensitive("Exit_Hotkey"));
}

} // namespace
