// Load, save, hide and quit: a file loaded into the edit copy (keeping the master, which the live
// display completes when the file lacks it), edited, saved as another file and saved again
// without asking, each reading back to the same records; a file with an error, shown with its
// place and leaving the edit copy, a missing one told as such, and nothing of a look-up left in
// the status line; texts with blanks and beyond ASCII as typed after the file; a failed save said
// in the status line; hiding with a GUI hotkey and without one (asked first, then
// for good); Quit and the user closing the window ending the program with status 0.
#include "windowfixture.h"

#include "controller/config.h"
#include "controller/parser.h"
#include "framework/gui/dialogs.h"
#include "frontend/adddisplaylogic.h"
#include "frontend/files.h"
#include "frontend/widgetnames.h"
#include "runtime/tmptext.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <functional>
#include <string>
#include <utility>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_files"));

constexpr const char* HIDE_QUESTION =
    "GUI Hot key not specified - do you really want to hide the GUI?";

// Reads the file as the program reads a configuration file; empty or the error with its place.
std::string readBack(const std::string& path, Configuration* cfg) {
    std::string word = path;
    char* words[] = {word.data()};
    const char* error = nullptr;
    char* source = nullptr;
    int line = 0;
    const bool ok = parserParseArguments(1, words, &error, &source, &line, cfg);
    std::string text =
        ok ? "" : std::string(error) + " at " + (source ? source : "") + ":" + std::to_string(line);
    free(source);
    return text;
}

// Whether the file reads back to the edit copy's records; the file has no master display, which
// is the window's.
::testing::AssertionResult readsBackToTheEditCopy(const std::string& path) {
    Configuration back{};
    const std::string failure = readBack(path, &back);
    if (!failure.empty())
        return ::testing::AssertionFailure() << failure;
    free(back.masterDisplayName);
    back.masterDisplayName = strdup(frontend.editCopy.masterDisplayName);
    const bool equal = configEqual(&back, &frontend.editCopy);
    const std::string dump = configDump(&back);
    configFree(&back);
    if (!equal)
        return ::testing::AssertionFailure() << "read back:\n"
                                             << dump << "edit copy:\n"
                                             << configDump(&frontend.editCopy);
    return ::testing::AssertionSuccess();
}

// The guard's answer to the file chooser: the file chosen once the chooser shows it.
guitest::DialogAnswer chooseFile(const char* title, const std::string& folder,
                                 const std::string& name, int response = GTK_RESPONSE_ACCEPT,
                                 std::string* preset = nullptr, std::function<void()> chosen = {}) {
    return {title, response, [=](GtkWidget* dialog) {
                GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
                if (preset != nullptr) {
                    // A preset file shows once the chooser has read its folder.
                    guitest::runUntil([&] {
                        gchar* shown = gtk_file_chooser_get_filename(chooser);
                        g_free(shown);
                        return shown != nullptr;
                    });
                    gchar* file = gtk_file_chooser_get_filename(chooser);
                    *preset = file ? file : "";
                    g_free(file);
                }
                if (response != GTK_RESPONSE_ACCEPT)
                    return;
                EXPECT_TRUE(guitest::chooseInChooser(chooser, folder, name))
                    << folder << "/" << name;
                if (chosen)
                    chosen();
            }};
}

// The guard's answer to the question a save chooser asks before it replaces an existing file.
// Declined, the chooser stays open for another choice: the user cancels it then.
guitest::DialogAnswer overwriteQuestion(int response) {
    return {"already exists", response, [response](GtkWidget* question) {
                if (response == GTK_RESPONSE_ACCEPT)
                    return;
                GtkWindow* chooser = gtk_window_get_transient_for(GTK_WINDOW(question));
                ASSERT_TRUE(chooser != nullptr && GTK_IS_FILE_CHOOSER(chooser));
                g_timeout_add(
                    50,
                    [](gpointer held) -> gboolean {
                        if (gtk_widget_get_visible(GTK_WIDGET(held)))
                            gtk_dialog_response(GTK_DIALOG(held), GTK_RESPONSE_CANCEL);
                        g_object_unref(held);
                        return FALSE;
                    },
                    g_object_ref(chooser));
            }};
}

// Adds a server with a typed count through the add-server dialog.
guitest::DialogAnswer addServer(const std::string& name, const char* count) {
    return {"Add X Window server", -10, [=](GtkWidget* dialog) {
                guiSetValue(dialog, WIDGET_NEW_DISPLAY_NAME, name.c_str());
                guiSetValue(dialog, WIDGET_NUMBER_OF_SCREENS_MODE, "Specify manually");
                guiSetValue(dialog, WIDGET_NUMBER_OF_SCREENS, count);
            }};
}

void clickButton(GtkWidget* top, const char* button) {
    gtk_button_clicked(GTK_BUTTON(guiFindWidget(top, button)));
    guitest::settle();
}

class Files : public windowfixture::WindowTest {
  protected:
    void SetUp() override {
        windowfixture::WindowTest::SetUp();
        // Files name servers as the writer does, so that what is read and written compares.
        host_ = windowfixture::canonical(":4711");
        host_.erase(host_.rfind(':'));
    }
    std::string master() const { return windowfixture::canonicalMasterName(); }
    // A server of this host that nothing serves.
    std::string server(int number) const { return host_ + ":" + std::to_string(number); }
    std::string host_;
    // A configuration file in the test's folder.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir_ / name;
        std::ofstream(path) << text;
        return path;
    }
    testsupport::TempDir dir_{"files_test"};
};

// A file of two servers, with or without the master's.
struct LoadCase {
    const char* what;
    bool withMaster;
};

TEST_F(Files, LoadEditSaveAsAndSaveReadBackToTheSameRecords) {
    for (const LoadCase& c : {LoadCase{"the file names the master", true},
                              LoadCase{"the live display gives the master", false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
        const std::string masterName = frontend.editCopy.masterDisplayName;
        std::string text = "# the window's test configuration\n"
                           "hotkey gui control shift F12\n";
        if (c.withMaster)
            text += "server " + master() + "\n\tscreen 0\n\t\teastOf " + server(4711) + ".1\n";
        text += "server " + server(4711) +
                "\n"
                "\tscreen 0\n"
                "\t\teastOf 1\n"
                "\tscreen 1\n"
                "\t\ttelepointer\n"
                "\t\t\theight 40\n";
        const std::string loaded = write("loaded.conf", text);
        const size_t seenBefore = dialogs.seen().size();

        dialogs.expect(chooseFile("Open configuration file", dir_.path(), "loaded.conf"));
        clickButton(window(), WIDGET_LOAD_BUTTON);
        ASSERT_EQ(dialogs.seen().size(), seenBefore + 1) << "no error";
        EXPECT_STREQ(frontend.configFilePath, loaded.c_str());
        EXPECT_EQ(frontend.editCopy.masterDisplayName, masterName) << "the master stays";
        EXPECT_STREQ(frontend.editCopy.guiHotkey, "control shift F12");
        ServerConfig* other = serverFind(server(4711).c_str(), frontend.editCopy.servers);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->screenCount, 2);
        ServerConfig* masterServer = serverFind(masterName.c_str(), frontend.editCopy.servers);
        ASSERT_NE(masterServer, nullptr) << configDump(&frontend.editCopy);
        EXPECT_EQ(masterServer->screenCount, 1) << "the display has one screen";
        EXPECT_NE(screenFindByName(masterName.c_str(), frontend.editCopy.screens), nullptr);
        EXPECT_EQ(frontend.editCopy.servers == masterServer, c.withMaster)
            << "a master the file lacks comes after its servers";
        // The running configuration is not what was loaded.
        EXPECT_EQ(serverFind(server(4711).c_str(), runningConfiguration.servers), nullptr);

        // Edited, then saved under another name: the chooser starts at the loaded file.
        dialogs.expect(addServer(server(4712), "2"));
        frontendRunAddServerDialog(frontend.currentInstance);
        guitest::settle();
        std::string preset;
        dialogs.expect(chooseFile("Save configuration file", dir_.path(), "saved.conf",
                                  GTK_RESPONSE_ACCEPT, &preset));
        // The file of the case before is replaced only once the user says so.
        if (access((dir_ / "saved.conf").c_str(), F_OK) == 0)
            dialogs.expect(overwriteQuestion(GTK_RESPONSE_ACCEPT));
        clickButton(window(), WIDGET_SAVE_AS_BUTTON);
        EXPECT_EQ(preset, loaded);
        const std::string saved = dir_ / "saved.conf";
        EXPECT_STREQ(frontend.configFilePath, saved.c_str());
        EXPECT_TRUE(readsBackToTheEditCopy(saved));
        EXPECT_NE(testsupport::readFile(saved).find(server(4712)), std::string::npos);

        // Saved again after another edit: no question, the same file.
        dialogs.expect(addServer(server(4713), "1"));
        frontendRunAddServerDialog(frontend.currentInstance);
        guitest::settle();
        const size_t seen = dialogs.seen().size();
        clickButton(window(), WIDGET_SAVE_BUTTON);
        EXPECT_EQ(dialogs.seen().size(), seen) << "Save asked for a file";
        EXPECT_TRUE(readsBackToTheEditCopy(saved));
        EXPECT_NE(testsupport::readFile(saved).find(server(4713)), std::string::npos);

        // The loaded file itself is untouched.
        EXPECT_EQ(testsupport::readFile(loaded), text);
        frontendFree();
        running_.stop();
        guitest::settle();
    }
}

TEST_F(Files, SaveBeforeAnyFileAsksAndACancelWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
    // A header of its own: without one the writer puts its own.
    free(frontend.editCopy.comment);
    frontend.editCopy.comment = strdup("# saved from the window\n");
    dialogs.expect(chooseFile("Save configuration file", dir_.path(), "", GTK_RESPONSE_CANCEL));
    clickButton(window(), WIDGET_SAVE_BUTTON);
    EXPECT_EQ(frontend.configFilePath, nullptr);
    EXPECT_EQ(dialogs.seen().size(), 1u) << "no error for a cancelled chooser";

    dialogs.expect(chooseFile("Save configuration file", dir_.path(), "first.conf"));
    clickButton(window(), WIDGET_SAVE_BUTTON);
    const std::string first = dir_ / "first.conf";
    EXPECT_STREQ(frontend.configFilePath, first.c_str());
    EXPECT_TRUE(readsBackToTheEditCopy(first));
    EXPECT_EQ(dialogs.seen().size(), 2u);
}

TEST_F(Files, AWriteThatFailsIsShown) {
    ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
    frontend.configFilePath = strdup((dir_ / "no such folder/x.conf").c_str());
    dialogs.expect({"Error", GTK_RESPONSE_CLOSE, {}});
    clickButton(window(), WIDGET_SAVE_BUTTON);
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_NE(dialogs.seen()[0].text.find("no such folder/x.conf"), std::string::npos)
        << dialogs.seen()[0].text;
}

// Save As onto an existing file asks first: declined, the file stays byte for byte as it was and
// the path is not taken; replaced, the file is written and becomes the path Save writes.
TEST_F(Files, SaveAsOntoAnExistingFileAsksFirst) {
    ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
    // A header of its own: without one the writer puts its own.
    free(frontend.editCopy.comment);
    frontend.editCopy.comment = strdup("# saved from the window\n");
    const std::string text = "# a file of the user's\n\tnot a configuration \x01\xff\n";
    const std::string path = write("existing.conf", text);
    struct Case {
        const char* what;
        int response;
        bool written;
    };
    for (const Case& c : {Case{"declined", GTK_RESPONSE_CANCEL, false},
                          Case{"replaced", GTK_RESPONSE_ACCEPT, true}}) {
        SCOPED_TRACE(c.what);
        const size_t seenBefore = dialogs.seen().size();
        dialogs.expect(chooseFile("Save configuration file", dir_.path(), "existing.conf"));
        dialogs.expect(overwriteQuestion(c.response));
        clickButton(window(), WIDGET_SAVE_AS_BUTTON);
        ASSERT_EQ(dialogs.seen().size(), seenBefore + 2) << "asked, and no error";
        const std::string asked = dialogs.seen().back().text;
        EXPECT_NE(asked.find("\"existing.conf\" already exists"), std::string::npos) << asked;
        if (c.written) {
            EXPECT_STREQ(frontend.configFilePath, path.c_str());
            EXPECT_TRUE(readsBackToTheEditCopy(path));
        } else {
            EXPECT_EQ(frontend.configFilePath, nullptr);
            EXPECT_EQ(testsupport::readFile(path), text);
        }
    }
}

// A Save As whose write fails keeps the path from before: Save asks again while no file was
// written, and writes the file written before otherwise. The status line says it was not saved,
// nothing of the save before.
TEST_F(Files, AFailedSaveAsKeepsThePathBefore) {
    ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
    free(frontend.editCopy.comment);
    frontend.editCopy.comment = strdup("# saved from the window\n");
    const std::string first = dir_ / "first.conf";
    for (const bool savedBefore : {false, true}) {
        SCOPED_TRACE(savedBefore ? "a file saved before" : "no file saved before");
        if (savedBefore) {
            dialogs.expect(chooseFile("Save configuration file", dir_.path(), "first.conf"));
            clickButton(window(), WIDGET_SAVE_AS_BUTTON);
            ASSERT_STREQ(frontend.configFilePath, first.c_str());
        }
        const size_t seenBefore = dialogs.seen().size();
        dialogs.expect(chooseFile("Save configuration file", "/proc", "x.cfg"));
        // The save before is not this one's: the status line tells nothing of it meanwhile.
        std::string statusWhileShown = "(not shown)";
        dialogs.expect({"Error", GTK_RESPONSE_CLOSE, [&](GtkWidget*) {
                            statusWhileShown = windowfixture::statusText(window());
                        }});
        clickButton(window(), WIDGET_SAVE_AS_BUTTON);
        ASSERT_EQ(dialogs.seen().size(), seenBefore + 2);
        const std::string error = dialogs.seen().back().text;
        EXPECT_NE(error.find("/proc/x.cfg"), std::string::npos) << error;
        EXPECT_EQ(statusWhileShown, "");
        EXPECT_EQ(windowfixture::statusText(window()), "Not saved: " + error);
        if (!savedBefore) {
            EXPECT_EQ(frontend.configFilePath, nullptr);
            dialogs.expect(
                chooseFile("Save configuration file", dir_.path(), "", GTK_RESPONSE_CANCEL));
            clickButton(window(), WIDGET_SAVE_BUTTON);
            EXPECT_EQ(dialogs.seen().size(), seenBefore + 3) << "Save asked again";
        } else {
            EXPECT_STREQ(frontend.configFilePath, first.c_str());
            ASSERT_EQ(unlink(first.c_str()), 0);
            clickButton(window(), WIDGET_SAVE_BUTTON);
            EXPECT_EQ(dialogs.seen().size(), seenBefore + 2) << "Save asked";
            EXPECT_TRUE(readsBackToTheEditCopy(first));
        }
    }
}

// A file the reader refuses: the reader's text with the file and line, shown as it stands, and
// the edit copy, the tree and the file path as before; a cancelled chooser changes nothing.
TEST_F(Files, AFileWithAnErrorIsShownWithItsPlaceAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
    Configuration before{};
    ASSERT_EQ(configCopy(&frontend.editCopy, &before), nullptr);
    // A name that would do harm as a format or as markup.
    const std::string name = "bad %s%n <b>x&lt;.conf";
    const std::string path = write(name, "server :4711\n"
                                         "\tscreen 0\n"
                                         "\tthisIsNoStatement yes\n");
    dialogs.expect(chooseFile("Open configuration file", dir_.path(), name));
    dialogs.expect({"Error", GTK_RESPONSE_CLOSE, [](GtkWidget* dialog) {
                        gtk_window_move(GTK_WINDOW(dialog), 0, 0);
                        guitest::runUntil([dialog] { return gtk_widget_get_mapped(dialog); });
                        pagetest::Shot shot(dialog, "files-load-error");
                        EXPECT_TRUE(shot.ok());
                    }});
    clickButton(window(), WIDGET_LOAD_BUTTON);
    ASSERT_EQ(dialogs.seen().size(), 2u);
    const std::string shown = dialogs.seen()[1].text;
    const std::string place = " in " + path + ", line 3";
    ASSERT_GT(shown.size(), place.size()) << shown;
    EXPECT_EQ(shown.substr(shown.size() - place.size()), place) << shown;
    EXPECT_NE(shown.find("thisIsNoStatement"), std::string::npos) << shown;
    EXPECT_TRUE(configEqual(&frontend.editCopy, &before));
    EXPECT_EQ(frontend.configFilePath, nullptr);

    dialogs.expect(chooseFile("Open configuration file", dir_.path(), "", GTK_RESPONSE_CANCEL));
    clickButton(window(), WIDGET_LOAD_BUTTON);
    EXPECT_EQ(dialogs.seen().size(), 3u) << "no error for a cancelled chooser";
    EXPECT_TRUE(configEqual(&frontend.editCopy, &before));
    EXPECT_EQ(windowfixture::statusText(window()), "");
    configFree(&before);
}

// What the General page takes survives the file: a log destination with a blank and a label
// beyond ASCII, saved and loaded again, are what was typed (the label also in the tree's other
// records, which take it as their default).
TEST_F(Files, TextsWithBlanksAndBeyondAsciiReadBackAsTyped) {
    ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
    // A header of its own: without one the writer puts its own.
    free(frontend.editCopy.comment);
    frontend.editCopy.comment = strdup("# saved from the window\n");
    const std::string log = dir_ / "my logs/v.log";
    const std::string label = "\xc3\x86r\xc3\xb8 B\xc3\xbcro";
    set(WIDGET_LOG_DESTINATION, log);
    set(WIDGET_TELEPOINTER_LABEL_TYPE, "text");
    set(WIDGET_TELEPOINTER_LABEL_TEXT, label);
    dialogs.expect(chooseFile("Save configuration file", dir_.path(), "texts.conf"));
    clickButton(window(), WIDGET_SAVE_AS_BUTTON);
    const std::string saved = dir_ / "texts.conf";
    ASSERT_TRUE(readsBackToTheEditCopy(saved)) << testsupport::readFile(saved);

    set(WIDGET_LOG_DESTINATION, "stderr");
    set(WIDGET_TELEPOINTER_LABEL_TYPE, "user");
    dialogs.expect({"Save the changes", GTK_RESPONSE_NO, {}});
    dialogs.expect(chooseFile("Open configuration file", dir_.path(), "texts.conf"));
    clickButton(window(), WIDGET_LOAD_BUTTON);
    ASSERT_EQ(dialogs.seen().size(), 3u) << "no error";
    EXPECT_EQ(value(WIDGET_LOG_DESTINATION), log);
    EXPECT_EQ(value(WIDGET_TELEPOINTER_LABEL_TYPE), "text");
    EXPECT_EQ(value(WIDGET_TELEPOINTER_LABEL_TEXT), label);
    EXPECT_STREQ(frontend.editCopy.logDestination, log.c_str());
    for (const ScreenConfig* screen = frontend.editCopy.screens; screen != nullptr;
         screen = screen->next)
        EXPECT_STREQ(screen->labelText, label.c_str()) << screen->name;
}

// A file the chosen name no longer names is told as missing; a bad file whose server name the
// look-up program answered shows its error with nothing of the look-up left in the status line.
TEST_F(Files, AMissingFileAndTheErrorAfterALookUpSayWhatHappened) {
    ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
    const std::string gone = write("gone.conf", "feedback on\n");
    dialogs.expect(chooseFile("Open configuration file", dir_.path(), "gone.conf",
                              GTK_RESPONSE_ACCEPT, nullptr, [&] { unlink(gone.c_str()); }));
    dialogs.expect({"Error", GTK_RESPONSE_CLOSE, {}});
    clickButton(window(), WIDGET_LOAD_BUTTON);
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[1].text,
              "Can't read file '" + gone + "': " + std::string(errnoText(ENOENT)));
    EXPECT_EQ(frontend.configFilePath, nullptr);

    windowfixture::LookUpProgram lookUp("echo ':4711'");
    write("looked.conf", "server myterminal\n\tscreen 0\n\tthisIsNoStatement yes\n");
    dialogs.expect(chooseFile("Open configuration file", dir_.path(), "looked.conf"));
    std::string statusWhileShown = "(not shown)";
    dialogs.expect({"Error", GTK_RESPONSE_CLOSE,
                    [&](GtkWidget*) { statusWhileShown = windowfixture::statusText(window()); }});
    clickButton(window(), WIDGET_LOAD_BUTTON);
    ASSERT_EQ(dialogs.seen().size(), 4u);
    EXPECT_NE(dialogs.seen()[3].text.find("thisIsNoStatement"), std::string::npos)
        << dialogs.seen()[3].text;
    EXPECT_EQ(statusWhileShown, "");
    EXPECT_EQ(windowfixture::statusText(window()), "");
}

// With a GUI hotkey the window only hides, and the hotkey's show brings it back.
TEST_F(Files, HidingWithAGuiHotkeyOnlyHides) {
    ASSERT_NO_FATAL_FAILURE(open(FRONTEND_NAVIGATION_MODE, "Control+Alt+g"));
    GuiInstance* instance = frontend.currentInstance;
    clickButton(window(), WIDGET_HIDE_BUTTON);
    EXPECT_TRUE(guitest::runUntil([this] { return !seen().viewable; }));
    EXPECT_TRUE(seen().found);
    EXPECT_EQ(frontendIsShown(), 0);
    EXPECT_EQ(frontend.currentInstance, instance);

    frontendShow();
    EXPECT_TRUE(guitest::runUntil([this] { return seen().viewable; }));
    EXPECT_EQ(frontendIsShown(), 1);
    // Moved where the user wants it (as a window manager moves it, by another client), it comes
    // back there after the hotkey hid it and showed it again.
    const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window()));
    auto placeSeen = [this, xid] {
        int x = -1, y = -1;
        Window child = 0;
        XSync(observer_, False);
        XTranslateCoordinates(observer_, xid, DefaultRootWindow(observer_), 0, 0, &x, &y, &child);
        return std::pair{x, y};
    };
    XMoveWindow(observer_, xid, 230, 170);
    XSync(observer_, False);
    ASSERT_TRUE(guitest::runUntil([&] {
        gint x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(window()), &x, &y);
        return x == 230 && y == 170;
    }));
    // The controller's calls, as the hotkey makes them.
    EXPECT_EQ(frontendHide(), 1);
    EXPECT_TRUE(guitest::runUntil([this] { return !seen().viewable; }));
    EXPECT_EQ(frontendIsShown(), 0);
    frontendShow();
    EXPECT_TRUE(guitest::runUntil([this] { return seen().viewable; }));
    guitest::settle();
    EXPECT_EQ(placeSeen(), std::pair(230, 170));
    EXPECT_EQ(frontendHide(), 1);
    EXPECT_TRUE(guitest::runUntil([this] { return !seen().viewable; }));
    EXPECT_TRUE(dialogs.seen().empty()) << "nothing asked";
}

// Without a GUI hotkey the user is asked: Cancel keeps the window, OK closes it for good while
// the program goes on without a window.
TEST_F(Files, HidingWithoutAGuiHotkeyAsksAndThenClosesTheWindowForGood) {
    for (const char* none : {"none", "NONE", ""}) {
        SCOPED_TRACE(std::string("GUI hotkey \"") + none + "\"");
        ASSERT_NO_FATAL_FAILURE(open(FRONTEND_NAVIGATION_MODE, none));
        const size_t seenBefore = dialogs.seen().size();
        dialogs.expect({HIDE_QUESTION, GTK_RESPONSE_CANCEL, {}});
        clickButton(window(), WIDGET_HIDE_BUTTON);
        ASSERT_EQ(dialogs.seen().size(), seenBefore + 1);
        EXPECT_EQ(dialogs.seen().back().title, "Warning");
        guitest::settle();
        EXPECT_TRUE(seen().viewable);
        EXPECT_EQ(frontendIsShown(), 1);

        dialogs.expect({HIDE_QUESTION, GTK_RESPONSE_OK, {}});
        clickButton(window(), WIDGET_HIDE_BUTTON);
        EXPECT_TRUE(guitest::runUntil([this] { return !seen().found; }));
        EXPECT_EQ(frontend.currentInstance, nullptr);
        EXPECT_EQ(frontend.windowScreen, nullptr);
        EXPECT_EQ(frontend.guiInstances, nullptr);
        EXPECT_EQ(runningConfiguration.masterScreen->guiInstance, nullptr);
        EXPECT_EQ(frontendIsShown(), 0);
        {
            testsupport::LogRecorder recorder;
            warn("only the log hears this");
            EXPECT_EQ(testsupport::loggedMessages(),
                      std::vector<std::string>{"only the log hears this"});
        }
        frontendShow();
        EXPECT_EQ(frontendHide(), 0);
        guitest::settle();
        EXPECT_FALSE(seen().found);
        EXPECT_EQ(dialogs.seen().size(), seenBefore + 2);
        frontendFree();
        running_.stop();
    }
}

// The question before the window goes for good says that it cannot come back and what ends the
// program then: the Exit hotkey, or, without one, a signal to the process.
TEST_F(Files, TheQuestionBeforeHidingForGoodSaysWhatEndsTheProgram) {
    const std::string question =
        std::string(HIDE_QUESTION) + "\n\nThe window cannot be shown again";
    struct Case {
        const char* exitHotkey;
        std::string text;
        const char* shot;
    };
    const Case cases[] = {
        {"Control+Alt+x", question + ". The Exit hot key Control+Alt+x ends the program.",
         "files-hide-question-exit-hotkey"},
        {"none",
         question + ", and no Exit hot key is set: only a signal ends the program (kill " +
             std::to_string(getpid()) + ").",
         "files-hide-question-no-exit-hotkey"},
    };
    ASSERT_NO_FATAL_FAILURE(open(FRONTEND_NAVIGATION_MODE, "none"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitHotkey);
        snprintf(runningConfiguration.exitHotkey, sizeof runningConfiguration.exitHotkey, "%s",
                 c.exitHotkey);
        const size_t seenBefore = dialogs.seen().size();
        dialogs.expect({HIDE_QUESTION, GTK_RESPONSE_CANCEL, [&c](GtkWidget* dialog) {
                            ASSERT_TRUE(guitest::runUntil(
                                [dialog] { return gtk_widget_get_mapped(dialog) != FALSE; }));
                            guitest::settle();
                            EXPECT_FALSE(guitest::saveScreenshot(dialog, c.shot).empty());
                        }});
        clickButton(window(), WIDGET_HIDE_BUTTON);
        ASSERT_EQ(dialogs.seen().size(), seenBefore + 1);
        EXPECT_EQ(dialogs.seen().back().text, c.text);
        guitest::settle();
        EXPECT_EQ(frontendIsShown(), 1);
    }
}

// Quit and the user closing the window end the program with status 0 (in a child of its own: a
// forked one would end this program's server on its way out); the window code ending a window,
// or another window going, does not.
TEST_F(Files, QuitAndClosingTheWindowEndTheProgramWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
    EXPECT_EXIT(
        {
            testsupport::skipLeakCheckAtExit();
            clickButton(window(), WIDGET_QUIT_BUTTON);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            testsupport::skipLeakCheckAtExit();
            gtk_widget_destroy(window());
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");

    GtkWidget* stranger = formCreateMainForm();
    gtk_widget_destroy(stranger);
    // The window's own end: released by its configuration.
    frontendFree();
    running_.stop();
    guitest::settle();
    EXPECT_FALSE(seen().found);
    SUCCEED() << "still running";
}

} // namespace
