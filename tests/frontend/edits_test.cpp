// The user's edits in the program's window on the test program's display: the title names the
// configuration file (also the one given at the start, which Save writes) and marks unsaved edits,
// and choosing rows or loading a configuration is none (a close while it is filled asks nothing);
// Load, Quit and the window manager's close ask before unsaved edits go, Cancel (or a save that
// writes nothing) keeps them, Discard and Save let the action go on, and Save says in the status
// bar where it saved. Over a running master: edits applied by entering Navigation stay unsaved, and
// are asked for as such, until they are saved; the apply compares the records by the names they
// keep parsed.
#include "windowfixture.h"

#include "frontend/adddisplaylogic.h"
#include "frontend/edits.h"
#include "frontend/files.h"
#include "frontend/widgetnames.h"
#include "tillerlib/displaynameparse.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_edits"));

constexpr const char* BEFORE_LOADING =
    "Save the changes to the configuration before loading another file?";
constexpr const char* BEFORE_QUITTING = "Save the changes to the configuration before quitting?";
constexpr const char* APPLIED_BEFORE_QUITTING =
    "The changes applied to the running configuration are not saved yet. Save them before "
    "quitting?";
constexpr const char* APPLIED_BEFORE_LOADING =
    "The changes applied to the running configuration are not saved yet. Save them before "
    "loading another file?";

// The guard's answer to a file chooser: the file of the folder chosen once the chooser shows it,
// or the chooser cancelled.
guitest::DialogAnswer chooseFile(const char* title, const std::string& folder,
                                 const std::string& name, int response = GTK_RESPONSE_ACCEPT) {
    return {title, response, [=](GtkWidget* dialog) {
                if (response == GTK_RESPONSE_ACCEPT) {
                    EXPECT_TRUE(guitest::chooseInChooser(GTK_FILE_CHOOSER(dialog), folder, name));
                }
            }};
}

class Edits : public windowfixture::WindowTest {
  public:
    explicit Edits(size_t servers = 0) : WindowTest(servers) {}
    using WindowTest::click;
    // The window manager's close, as another client sends it.
    void closeFromTheWindowManager() {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = GDK_WINDOW_XID(gtk_widget_get_window(window()));
        event.xclient.message_type = XInternAtom(observer_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(observer_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(observer_, event.xclient.window, False, NoEventMask, &event);
        XSync(observer_, False);
    }

  protected:
    void SetUp() override {
        windowfixture::WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
    }

    std::string title() const {
        const char* text = gtk_window_get_title(GTK_WINDOW(window()));
        return text != nullptr ? text : "";
    }
    // The loop run until the title is text: the mark follows the edits once the loop is idle.
    bool titleBecomes(const std::string& text) {
        return guitest::runUntil([&] { return title() == text; });
    }
    // An edit the user makes on the General page; the title marks it.
    void edit() {
        set(WIDGET_INPUT_FEEDBACK, "1");
        ASSERT_TRUE(guitest::runUntil([&] { return title().rfind('*', 0) == 0; })) << title();
    }
    void TearDown() override {
        windowfixture::WindowTest::TearDown();
        std::filesystem::remove_all(dir_.path());
    }

    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir_ / name;
        std::ofstream(path) << text;
        return path;
    }

    // The test's files, in the test program's temporary directory, which goes also with a
    // child that ends the program.
    struct Folder {
        Folder() : path_(testsupport::tempDir + "/edits") {
            std::filesystem::create_directories(path_);
        }
        const std::string& path() const { return path_; }
        std::string operator/(const std::string& name) const { return path_ + "/" + name; }
        std::string path_;
    } dir_;
};

// The title names the program until a file is loaded or saved, then the file before it; a leading
// "*" marks edits not yet saved, also edits of the tree, and goes when they are undone or saved.
// Another client sees the window under that title. Save says where it saved.
TEST_F(Edits, TheTitleNamesTheFileAndMarksUnsavedEdits) {
    EXPECT_EQ(title(), title_);
    EXPECT_FALSE(frontendHasUnsavedEdits());
    edit();
    EXPECT_EQ(title(), "*" + title_);
    EXPECT_TRUE(windowfixture::seenWindow(observer_, "*" + title_).found);
    set(WIDGET_INPUT_FEEDBACK, "0");
    EXPECT_TRUE(titleBecomes(title_)) << "the edit undone, nothing is left to save";

    dialogs.expect({"Add X Window server", -10, [](GtkWidget* dialog) {
                        guiSetValue(dialog, WIDGET_NEW_DISPLAY_NAME, ":4711");
                        guiSetValue(dialog, WIDGET_NUMBER_OF_SCREENS_MODE, "Specify manually");
                        guiSetValue(dialog, WIDGET_NUMBER_OF_SCREENS, "1");
                    }});
    frontendRunAddServerDialog(frontend.currentInstance);
    EXPECT_TRUE(titleBecomes("*" + title_)) << title();

    dialogs.expect(chooseFile("Save configuration file", dir_.path(), "mine.conf"));
    click(WIDGET_SAVE_BUTTON);
    const std::string saved = dir_ / "mine.conf";
    EXPECT_EQ(windowfixture::statusText(window()), "Saved to " + saved);
    EXPECT_EQ(title(), "mine.conf - " + title_);
    EXPECT_FALSE(frontendHasUnsavedEdits());

    edit();
    EXPECT_EQ(title(), "*mine.conf - " + title_);
    const size_t asked = dialogs.seen().size();
    click(WIDGET_SAVE_BUTTON);
    EXPECT_EQ(dialogs.seen().size(), asked) << "Save asked for a file again";
    EXPECT_EQ(windowfixture::statusText(window()), "Saved to " + saved);
    EXPECT_EQ(title(), "mine.conf - " + title_);
    EXPECT_TRUE(windowfixture::seenWindow(observer_, "mine.conf - " + title_).found);
    EXPECT_NE(testsupport::readFile(saved).find("feedback"), std::string::npos);
}

// A window opened in configuration mode on what runs holds no edits yet, before anything is
// loaded into it (as at start-up while the servers are connected): closing it asks nothing.
TEST_F(Edits, AWindowJustOpenedHoldsNoUnsavedEdits) {
    // What the window before kept is not what the new one shows.
    set(WIDGET_INPUT_FEEDBACK, "1");
    frontendEditsKept();
    frontendFree();
    configFree(&runningConfiguration);
    runningConfiguration =
        windowfixture::oneServer(windowfixture::canonicalMasterName(), 1, "none");
    ASSERT_EQ(frontendOpen(&runningConfiguration, runningConfiguration.masterScreen,
                           FRONTEND_CONFIGURATION_MODE),
              nullptr);
    ASSERT_NE(window(), nullptr);
    guitest::settle();
    EXPECT_FALSE(frontendHasUnsavedEdits());
    EXPECT_EQ(title(), title_);
    EXPECT_FALSE(frontendOnMainDelete(window(), nullptr, nullptr)) << "the close was stopped";
    EXPECT_TRUE(dialogs.seen().empty()) << "something was asked";
}

// A configuration loaded into the window (as at the end of a start whose apply failed or was
// given up) is no edit, also while the pages are being filled: the fill hands on the events that
// came meanwhile, and a close among them asks nothing.
TEST_F(Edits, AConfigurationBeingLoadedHoldsNoUnsavedEdits) {
    Configuration other = windowfixture::makeConfig(
        {{windowfixture::canonicalMasterName(), 2}, {windowfixture::canonical(":4711"), 1}});
    other.feedback = 1;
    struct Seen {
        int fills = 0;
        bool unsaved = false;
        bool closeStopped = false;
    } seen;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(
        GTK_TREE_VIEW(guiFindWidget(window(), WIDGET_CONFIGURATION_MENU)));
    const gulong changed = g_signal_connect_swapped(
        selection, "changed", G_CALLBACK(+[](Seen* seen) {
            seen->fills++;
            seen->unsaved = seen->unsaved || frontendHasUnsavedEdits();
            seen->closeStopped =
                seen->closeStopped ||
                frontendOnMainDelete(frontend.currentInstance->toplevel, nullptr, nullptr) != FALSE;
        }),
        &seen);
    ASSERT_EQ(frontendLoadConfiguration(&other), nullptr);
    g_signal_handler_disconnect(selection, changed);
    configFree(&other);
    EXPECT_GT(seen.fills, 0) << "no row chosen during the fill";
    EXPECT_FALSE(seen.unsaved);
    EXPECT_FALSE(seen.closeStopped) << "the close was stopped";
    EXPECT_TRUE(dialogs.seen().empty()) << "something was asked";
    guitest::settle();
    EXPECT_FALSE(frontendHasUnsavedEdits());
    EXPECT_EQ(title(), title_);
}

// The window manager's close that waits while a configuration is loaded into the window ends the
// program with status 0 and asks nothing (in a child of its own, as above).
TEST_F(Edits, ACloseWhileAConfigurationIsLoadedEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::skipLeakCheckAtExit();
            Configuration other =
                windowfixture::makeConfig({{windowfixture::canonicalMasterName(), 2},
                                           {windowfixture::canonical(":4711"), 1}});
            other.feedback = 1;
            dialogs.expect({BEFORE_QUITTING, GTK_RESPONSE_CANCEL,
                            [](GtkWidget*) { fprintf(stderr, "asked before the close\n"); }});
            closeFromTheWindowManager();
            // In the window's queue before the load begins.
            gdk_display_sync(gtk_widget_get_display(window()));
            frontendLoadConfiguration(&other);
            guitest::runUntil([] { return false; }, 10000);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Where Load, Quit or the window manager's close would lose unsaved edits they ask first; Cancel
// keeps the window, the program and the edits as they were, and so does a Save whose chooser the
// user cancels.
struct AskCase {
    const char* what;
    const char* question;
    std::function<void(Edits*)> act;
};

TEST_F(Edits, CancelKeepsTheEditsLoadQuitOrTheCloseWouldLose) {
    const AskCase cases[] = {
        {"Load", BEFORE_LOADING, [](Edits* t) { t->click(WIDGET_LOAD_BUTTON); }},
        {"Quit", BEFORE_QUITTING, [](Edits* t) { t->click(WIDGET_QUIT_BUTTON); }},
        {"the window manager's close", BEFORE_QUITTING,
         [](Edits* t) { t->closeFromTheWindowManager(); }},
    };
    ASSERT_NO_FATAL_FAILURE(edit());
    for (const AskCase& c : cases) {
        for (bool saveCancelled : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (saveCancelled ? ", Save cancelled" : ", Cancel"));
            const size_t before = dialogs.seen().size();
            dialogs.expect(
                {c.question, saveCancelled ? GTK_RESPONSE_YES : GTK_RESPONSE_CANCEL, {}});
            if (saveCancelled)
                dialogs.expect(
                    chooseFile("Save configuration file", dir_.path(), "", GTK_RESPONSE_CANCEL));
            c.act(this);
            const size_t answered = before + (saveCancelled ? 2 : 1);
            ASSERT_TRUE(guitest::runUntil([&] { return dialogs.seen().size() >= answered; }));
            guitest::settle();
            ASSERT_EQ(dialogs.seen().size(), answered) << "more was asked";
            EXPECT_EQ(dialogs.seen()[before].title, "Question");
            EXPECT_EQ(dialogs.seen()[before].text, c.question);
            ASSERT_NE(frontend.currentInstance, nullptr);
            EXPECT_TRUE(seen().viewable);
            EXPECT_EQ(value(WIDGET_INPUT_FEEDBACK), "1");
            EXPECT_TRUE(frontendHasUnsavedEdits());
            EXPECT_EQ(title(), "*" + title_);
            EXPECT_EQ(frontend.configFilePath, nullptr);
        }
    }
}

// Discard lets the load go on, which then replaces the edits; Save writes them first (to the
// file the user chooses, there being none yet), and the load goes on.
TEST_F(Edits, DiscardOrSaveLetTheLoadGoOn) {
    const std::string other = write("other.conf", "gui on\n");
    ASSERT_NO_FATAL_FAILURE(edit());
    dialogs.expect({BEFORE_LOADING, GTK_RESPONSE_NO, {}});
    dialogs.expect(chooseFile("Open configuration file", dir_.path(), "other.conf"));
    click(WIDGET_LOAD_BUTTON);
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_STREQ(frontend.configFilePath, other.c_str());
    EXPECT_EQ(value(WIDGET_INPUT_FEEDBACK), "0") << "the loaded file's";
    EXPECT_EQ(title(), "other.conf - " + title_);

    ASSERT_NO_FATAL_FAILURE(edit());
    EXPECT_EQ(title(), "*other.conf - " + title_);
    const std::string otherBefore = testsupport::readFile(other);
    dialogs.expect({BEFORE_LOADING, GTK_RESPONSE_YES, {}});
    dialogs.expect({"Open configuration file", GTK_RESPONSE_CANCEL, {}});
    click(WIDGET_LOAD_BUTTON);
    ASSERT_EQ(dialogs.seen().size(), 4u) << "Save asked for a file, the configuration having one";
    EXPECT_NE(testsupport::readFile(other).find("feedback"), std::string::npos)
        << "the edits were not saved to the loaded file";
    EXPECT_NE(testsupport::readFile(other), otherBefore);
    EXPECT_EQ(title(), "other.conf - " + title_);
    EXPECT_FALSE(frontendHasUnsavedEdits());
}

// Discard lets Quit and the window manager's close end the program with status 0, once the
// question was asked (in a child of its own: a forked one would end this program's server on
// its way out).
TEST_F(Edits, DiscardLetsQuitAndTheCloseEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AskCase cases[] = {
        {"Quit", BEFORE_QUITTING, [](Edits* t) { t->click(WIDGET_QUIT_BUTTON); }},
        {"the window manager's close", BEFORE_QUITTING,
         [](Edits* t) { t->closeFromTheWindowManager(); }},
    };
    for (const AskCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                testsupport::skipLeakCheckAtExit();
                edit();
                dialogs.expect({c.question, GTK_RESPONSE_NO, [](GtkWidget*) {
                                    fprintf(stderr, "asked before the edits went\n");
                                }});
                c.act(this);
                guitest::runUntil([] { return false; }, 10000);
                std::exit(3);
            },
            ::testing::ExitedWithCode(0), "asked before the edits went");
    }
}

// Choosing rows of the tree, each of the master and of another server, whose settings differ,
// fills the pages from the row and edits nothing: the title stays unmarked, and nothing is asked
// before the window goes.
TEST_F(Edits, ChoosingRowsIsNoEdit) {
    Configuration two = windowfixture::makeConfig(
        {{windowfixture::canonicalMasterName(), 2}, {windowfixture::canonical(":4711"), 2}});
    ScreenConfig* warped = screenOfServer(two.servers, 1, two.screens);
    warped->hotkeyCenter = 0;
    warped->hotkeyX = 5;
    warped->useOnStartup = 1;
    ScreenConfig* labelled = screenOfServer(two.servers->next, 0, two.screens);
    labelled->labelSet = 1;
    labelled->labelMode = LABEL_USER;
    snprintf(labelled->hotkey, sizeof labelled->hotkey, "%s", "control F5");
    two.servers->next->multi = 0;
    two.servers->next->commonKeyboardFocus = 1;
    frontendFree();
    running_.stop();
    ASSERT_NO_FATAL_FAILURE(open(std::move(two)));
    ASSERT_EQ(frontendLoadConfiguration(controllerRunning()), nullptr);
    guitest::settle();
    ASSERT_EQ(title(), title_);
    const std::string master = windowfixture::canonicalMasterName();
    const std::string other = windowfixture::canonical(":4711");
    for (const std::vector<std::string>& row :
         std::vector<std::vector<std::string>>{{master},
                                               {other},
                                               {master},
                                               {master, master + ".1"},
                                               {master, master + ".0"},
                                               {other},
                                               {other, other + ".0"},
                                               {other, other + ".1"},
                                               {master, master + ".1"}}) {
        SCOPED_TRACE(row.back());
        set(WIDGET_CONFIGURATION_MENU, row.size() == 1 ? windowfixture::rowPath({row[0]})
                                                       : windowfixture::rowPath({row[0], row[1]}));
        guitest::settle();
        EXPECT_FALSE(frontendHasUnsavedEdits());
        EXPECT_EQ(title(), title_);
    }
    EXPECT_FALSE(frontendOnMainDelete(window(), nullptr, nullptr)) << "the close was stopped";
    EXPECT_TRUE(dialogs.seen().empty()) << "something was asked";
}

// The file given on the command line is the window's: the title names it, and Save writes the
// edits there without asking for a file.
TEST_F(Edits, TheFileGivenAtTheStartIsTheWindowsFile) {
    const std::string file = write("given.conf", "# given at the start\nfeedback off\n");
    frontendSetConfigurationFile(file.c_str());
    EXPECT_EQ(title(), "given.conf - " + title_);
    guitest::settle();
    EXPECT_TRUE(windowfixture::seenWindow(observer_, "given.conf - " + title_).found);
    edit();
    EXPECT_EQ(title(), "*given.conf - " + title_);
    click(WIDGET_SAVE_BUTTON);
    EXPECT_TRUE(dialogs.seen().empty()) << "Save asked for a file";
    EXPECT_EQ(windowfixture::statusText(window()), "Saved to " + file);
    EXPECT_EQ(title(), "given.conf - " + title_);
    EXPECT_NE(testsupport::readFile(file).find("feedback on"), std::string::npos)
        << testsupport::readFile(file);
}

// The window over a running master, where entering Navigation applies the edit copy.
class AppliedEdits : public Edits {
  protected:
    AppliedEdits() : Edits(1) {}
    void SetUp() override {
        windowfixture::WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start({}, FRONTEND_CONFIGURATION_MODE));
        ASSERT_EQ(title(), title_);
    }
};

// Edits of a loaded file applied by entering Navigation are still not in the file: the title keeps
// its mark in both modes, and Quit, the window manager's close and Load ask first, saying that
// what was applied is not saved. Once saved to the file the mark goes, and an apply of what the
// file holds marks nothing.
TEST_F(AppliedEdits, AppliedEditsAreUnsavedUntilSaved) {
    const std::string loaded = write("loaded.conf", "gui on\n");
    dialogs.expect(chooseFile("Open configuration file", dir_.path(), "loaded.conf"));
    click(WIDGET_LOAD_BUTTON);
    ASSERT_STREQ(frontend.configFilePath, loaded.c_str());
    const std::string titled = "loaded.conf - " + title_;
    // An apply of what was loaded is no edit.
    switchTo(windowfixture::NAVIGATION);
    ASSERT_EQ(frontend.configMode, 0);
    EXPECT_FALSE(frontendHasUnsavedEdits());
    EXPECT_EQ(title(), titled);
    switchTo(windowfixture::GENERAL);
    ASSERT_EQ(frontend.configMode, 1);
    EXPECT_FALSE(frontendHasUnsavedEdits());
    EXPECT_EQ(title(), titled);

    edit();
    switchTo(windowfixture::NAVIGATION);
    ASSERT_EQ(frontend.configMode, 0);
    EXPECT_EQ(controllerRunning()->feedback, 1) << "the edit was applied";
    EXPECT_TRUE(frontendHasUnsavedEdits());
    EXPECT_EQ(title(), "*" + titled);
    EXPECT_TRUE(windowfixture::seenWindow(observer_, "*" + titled).found);
    const size_t before = dialogs.seen().size();
    dialogs.expect({APPLIED_BEFORE_QUITTING, GTK_RESPONSE_CANCEL, [](GtkWidget* question) {
                        guitest::saveScreenshot(question, "edits-applied-quit-question");
                    }});
    click(WIDGET_QUIT_BUTTON);
    dialogs.expect({APPLIED_BEFORE_QUITTING, GTK_RESPONSE_CANCEL, {}});
    closeFromTheWindowManager();
    ASSERT_TRUE(guitest::runUntil([&] { return dialogs.seen().size() >= before + 2; }));
    guitest::settle();
    ASSERT_EQ(dialogs.seen().size(), before + 2);
    EXPECT_EQ(dialogs.seen()[before].title, "Question");
    ASSERT_NE(frontend.currentInstance, nullptr) << "the window went";
    EXPECT_TRUE(seen().viewable);

    // Back on the configuration pages the edit copy is what runs, still not saved.
    switchTo(windowfixture::GENERAL);
    ASSERT_EQ(frontend.configMode, 1);
    EXPECT_EQ(value(WIDGET_INPUT_FEEDBACK), "1");
    EXPECT_TRUE(frontendHasUnsavedEdits());
    EXPECT_EQ(title(), "*" + titled);
    dialogs.expect({APPLIED_BEFORE_LOADING, GTK_RESPONSE_CANCEL, {}});
    click(WIDGET_LOAD_BUTTON);
    ASSERT_EQ(dialogs.seen().size(), before + 3);

    click(WIDGET_SAVE_BUTTON);
    EXPECT_EQ(dialogs.seen().size(), before + 3) << "Save asked for a file";
    EXPECT_NE(testsupport::readFile(loaded).find("feedback on"), std::string::npos)
        << testsupport::readFile(loaded);
    EXPECT_FALSE(frontendHasUnsavedEdits());
    EXPECT_EQ(title(), titled);
    switchTo(windowfixture::NAVIGATION);
    EXPECT_FALSE(frontendHasUnsavedEdits());
    EXPECT_EQ(title(), titled);
}

// An edit applied by entering Navigation parses the names the window's rows and the apply are
// handed, and the names of the copy the edit marks are judged on, but compares the records by the
// names they keep parsed: no parse per comparison, look-up or hop.
TEST_F(AppliedEdits, AnApplyOfAnEditComparesParsedNames) {
    edit();
    const unsigned long before = displayNameParseCount();
    switchTo(windowfixture::NAVIGATION);
    const unsigned long parses = displayNameParseCount() - before;
    ASSERT_EQ(frontend.configMode, 0);
    EXPECT_EQ(controllerRunning()->feedback, 1) << "the edit was applied";
    RecordProperty("parsesOfAnApply", static_cast<int>(parses));
    EXPECT_LE(parses, 12u);
}

// Saved from the question in navigation mode, what runs is written to the file, and Quit goes on
// (in a child of its own, as the program ends).
TEST_F(AppliedEdits, SavedFromTheQuestionWhatRunsIsWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Read once the child's program has ended.
    static std::string saved;
    saved = dir_ / "running.conf";
    EXPECT_EXIT(
        {
            testsupport::skipLeakCheckAtExit();
            edit();
            switchTo(windowfixture::NAVIGATION);
            dialogs.expect({APPLIED_BEFORE_QUITTING, GTK_RESPONSE_YES, {}});
            dialogs.expect(chooseFile("Save configuration file", dir_.path(), "running.conf"));
            atexit([] {
                fprintf(stderr, "%s\n",
                        testsupport::readFile(saved).find("feedback on") != std::string::npos
                            ? "saved what runs"
                            : "not saved");
            });
            click(WIDGET_QUIT_BUTTON);
            guitest::runUntil([] { return false; }, 10000);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "saved what runs");
}

} // namespace
