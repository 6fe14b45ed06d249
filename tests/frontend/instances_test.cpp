// The window's instances: opening in both modes on the master screen (another display's second
// screen), no window when none is wanted, a hidden window shown by request, instances shared by
// two configurations, the window state with its dialogs hidden, warnings and error reports shown
// verbatim however long the texts travel, the free that leaves nothing, and "Internal error".
#include <gtest/gtest.h>

#include "windowfixture.h"

#include "framework/gui/guitest.h"

#include "controller/config.h"
#include "controller/frontendcalls.h"
#include "controller/program.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/toolkit.h"
#include "framework/install.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/windowcalls.h"
#include "frontend/mainwindow.h"
#include "frontend/widgetnames.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "runtime/tmptext.h"
#include "support/child.h"
#include "support/xtestsupport.h"
#include "xharness/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Registered during static initialization, so Google Test owns the environment and runs its set-up
// before any test in this binary starts.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new guitest::Environment("test_instances"));

// A log destination that writes through the temporary ring: 100 ring texts per entry.
LogWriter recordingWriter = nullptr;
void ringGoingWriter(LogCategory* category, const char* unit, int line, const char* message) {
    // Forwards first, so the message is recorded while any temporary text it came from is still
    // intact. The ring is cycled only afterwards.
    recordingWriter(category, unit, line, message);
    windowfixture::goRoundTheRing();
}

// The master display with two screens; the window goes on its second. The running configuration
// is the test's and is freed at the end, after the window.
class Instances : public windowfixture::WindowTest {
  protected:
    // Screen 0 of the display is 640 by 480 and screen 1 is 800 by 600. The tests tell the two
    // apart by screen number: open() places the window on 1, and a configuration built with 0
    // places it on 0.
    Instances()
        : WindowTest(1, xharness::XvfbOptions().withScreen(640, 480).withScreen(800, 600)) {}

    // Opens the window of a configuration of the master display, made running, in mode.
    const char* open(int mode, bool gui = true, const char* hotkey = "none") {
        // The fourth argument chooses the master screen. Here it is 1; the shared-window test
        // builds with 0 to get a window on screen 0.
        Configuration made = windowfixture::oneServer(name(M), 2, hotkey, 1, gui);
        // The configuration handed back is the fixture's running one, which the tests read as
        // runningConfiguration.
        Configuration* running = running_.run(&made);
        // Returns nullptr when the window opened without error. Every caller asserts exactly that
        // before looking at the window.
        const char* error = frontendOpen(running, running->masterScreen, mode);
        // Lets the toolkit handle its pending events, so the checks that follow see the window as
        // built.
        guitest::settle();
        return error;
    }
};

struct ModeCase {
    int mode;
    const char* page;
    std::vector<const char*> shown, hidden;
    // Expected value of both frontend.configMode and frontendIsConfigMode(): 1 for configuration
    // mode, 0 for navigation mode.
    int configMode;
    int needsFill; // the tree is filled in configuration mode only
};

TEST_F(Instances, OpensInBothModesOnTheMasterScreen) {
    const ModeCase cases[] = {
        {FRONTEND_CONFIGURATION_MODE,
         "Servers & Screens",
         {WIDGET_SAVE_BUTTON, WIDGET_SAVE_AS_BUTTON, WIDGET_LOAD_BUTTON},
         {WIDGET_HIDE_BUTTON},
         1,
         0},
        {FRONTEND_NAVIGATION_MODE,
         "Navigation",
         {WIDGET_HIDE_BUTTON},
         {WIDGET_SAVE_BUTTON, WIDGET_SAVE_AS_BUTTON, WIDGET_LOAD_BUTTON},
         0,
         1},
    };
    // Each case opens from nothing and ends with frontendFree and running_.stop, so the second
    // case never finds the first case's instance.
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_EQ(open(c.mode), nullptr);
        GtkWidget* top = window();
        ASSERT_NE(top, nullptr);
        // The head of the instance list is the current instance, so this is the only window.
        EXPECT_EQ(frontend.guiInstances, frontend.currentInstance);
        // A single configuration refers to the instance, so its count is 1; the shared-window test
        // raises it to 2.
        EXPECT_EQ(frontend.currentInstance->refCount, 1);
        EXPECT_EQ(frontend.currentInstance->needsFill, c.needsFill);
        EXPECT_EQ(runningConfiguration.masterScreen->guiInstance, frontend.currentInstance);
        EXPECT_EQ(frontend.windowScreen, runningConfiguration.masterScreen);
        EXPECT_STREQ(frontend.currentInstance->displayName,
                     runningConfiguration.masterScreen->canonicalName);
        EXPECT_EQ(frontend.configMode, c.configMode);
        EXPECT_EQ(frontendIsConfigMode(), c.configMode);
        EXPECT_EQ(frontendIsShown(), 1);

        // On the second screen of the master display, the toolkit's default display now.
        EXPECT_EQ(gdk_screen_get_number(gtk_widget_get_screen(top)), 1);
        EXPECT_EQ(gtk_widget_get_display(top), gdk_display_get_default());
        // Mapping happens asynchronously on the X server, so the observer is polled until the
        // window is viewable on screen 1. Screen 0 must have no window with this title at all.
        EXPECT_TRUE(guitest::runUntil(
            [&] { return windowfixture::seenWindow(observer_, 1, title_).viewable; }));
        EXPECT_FALSE(windowfixture::seenWindow(observer_, 0, title_).found);

        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(top)), title_.c_str());
        // An empty result from saveScreenshot fails the check, so the picture must actually have
        // been written.
        EXPECT_FALSE(
            guitest::saveScreenshot(top, std::string("instance-") +
                                             (c.configMode ? "configuration" : "navigation"))
                .empty());
        // The notebook's value is the title of its current page, which differs between the two
        // modes.
        EXPECT_EQ(guiGetValue(top, WIDGET_CONTROL_MENU), std::string(c.page));
        for (const char* name : c.shown)
            EXPECT_TRUE(gtk_widget_get_visible(guiFindWidget(top, name))) << name;
        for (const char* name : c.hidden)
            EXPECT_FALSE(gtk_widget_get_visible(guiFindWidget(top, name))) << name;
        const std::string program = logProgramName();
        // Save and Save As share one tooltip; every tip embeds the program name from the log
        // module. A missing tooltip compares as an empty string.
        const std::pair<const char*, std::string> tips[] = {
            {WIDGET_SAVE_BUTTON, "Save " + program + " configuration to file"},
            {WIDGET_SAVE_AS_BUTTON, "Save " + program + " configuration to file"},
            {WIDGET_LOAD_BUTTON, "Load " + program + " configuration file"},
            {WIDGET_HIDE_BUTTON, "Hide " + program + " GUI"},
            {WIDGET_QUIT_BUTTON, "Quit " + program},
        };
        for (const auto& [name, tip] : tips) {
            gchar* text = gtk_widget_get_tooltip_text(guiFindWidget(top, name));
            EXPECT_EQ(text ? std::string(text) : "", tip) << name;
            g_free(text);
        }
        // The shared stores of the four directions behind both modes' lists.
        for (int d = 0; d < 4; d++) {
            ASSERT_NE(frontend.neighbourStores[d], nullptr);
            const pagetest::DirectionNames& names = pagetest::DIRECTION_NAMES[d];
            for (const char* name : {names.configurationList, names.navigationList}) {
                GtkWidget* list = guiFindWidget(top, name);
                EXPECT_EQ(gtk_tree_view_get_model(GTK_TREE_VIEW(list)),
                          GTK_TREE_MODEL(frontend.neighbourStores[d]));
            }
        }

        // The window is freed before the running configuration stops. Afterwards the observer must
        // find no window with the title on screen 1.
        frontendFree();
        running_.stop();
        guitest::settle();
        EXPECT_FALSE(windowfixture::seenWindow(observer_, 1, title_).found);
    }
}

// A new window's About page shows the installation's facts, its table without scroll bars while
// the text fits, in either mode.
TEST_F(Instances, ANewWindowHasItsAboutPageFilled) {
    const std::string program = logProgramName();
    const std::pair<const char*, std::string> values[] = {
        {WIDGET_ABOUT_VERSION,
         program + " " + versionString() + " (revision " + logRevision() + ")"},
        {WIDGET_ABOUT_PLATFORM, std::string(sysOsName()) + " " + sysOsRelease()},
        // Without the word its caption says already.
        {WIDGET_ABOUT_COPYRIGHT, std::string(copyrightLine()).substr(strlen("Copyright "))},
        {WIDGET_ABOUT_MANUAL, testsupport::tempDir + "/share/manual/index.html"},
        {WIDGET_ABOUT_HOMEPAGE, "https://brannoxite.example/varnobeam/"},
        {WIDGET_ABOUT_SUPPORT, "support@brannoxite.example"},
    };
    for (const int mode : {FRONTEND_CONFIGURATION_MODE, FRONTEND_NAVIGATION_MODE}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(open(mode), nullptr);
        GtkWidget* top = window();
        ASSERT_NE(top, nullptr);
        for (const auto& [name, text] : values)
            EXPECT_EQ(guiGetValue(top, name), text) << name;
        GtkScrolledWindow* table =
            GTK_SCROLLED_WINDOW(guiFindWidget(top, WIDGET_ABOUT_SCROLLED_WINDOW));
        // Starting both policies at ALWAYS means a getter that left them untouched would fail the
        // AUTOMATIC checks.
        GtkPolicyType h = GTK_POLICY_ALWAYS, v = GTK_POLICY_ALWAYS;
        gtk_scrolled_window_get_policy(table, &h, &v);
        EXPECT_EQ(h, GTK_POLICY_AUTOMATIC);
        EXPECT_EQ(v, GTK_POLICY_AUTOMATIC);
        // Only in configuration mode is the About page switched to, laid out and photographed.
        // Navigation mode checks the values alone.
        if (mode == FRONTEND_CONFIGURATION_MODE) {
            gtk_notebook_set_current_page(GTK_NOTEBOOK(guiFindWidget(top, WIDGET_CONTROL_MENU)),
                                          windowfixture::ABOUT);
            // Waits until the page is mapped, because size allocations are meaningful only after
            // that.
            ASSERT_TRUE(guitest::runUntil(
                [&] { return gtk_widget_get_mapped(guiFindWidget(top, WIDGET_ABOUT_VERSION)); }));
            // The manual's path lies in the test's temporary directory, whose name differs from
            // run to run in length and in the width of its letters: the table scrolls sideways
            // exactly when its rows are wider than the page, and never up and down. Waited for
            // until its layout has settled.
            GtkWidget* rows = guiFindWidget(top, WIDGET_ABOUT_MAIN);
            bool fits = false, sideways = false, upAndDown = false;
            // Polls until the bars agree with the sizes: the horizontal bar is mapped exactly when
            // the rows are wider than their allocation, and the vertical bar never is. For
            // example, a request of 700 wide against 600 allocated needs the horizontal bar; 500
            // against 600 must have none.
            const bool settled = guitest::runUntil([&] {
                GtkRequisition need{};
                gtk_widget_size_request(rows, &need);
                GtkAllocation room{};
                gtk_widget_get_allocation(rows, &room);
                fits = need.width <= room.width;
                sideways = gtk_widget_get_mapped(gtk_scrolled_window_get_hscrollbar(table));
                upAndDown = gtk_widget_get_mapped(gtk_scrolled_window_get_vscrollbar(table));
                return sideways == !fits && !upAndDown;
            });
            // On failure, reports the values from the last poll, which show which of the three
            // conditions never settled.
            EXPECT_TRUE(settled) << "rows fit: " << fits << ", sideways bar: " << sideways
                                 << ", up and down bar: " << upAndDown;
            guitest::settle();
            pagetest::Shot shot(top, "instance-about");
            ASSERT_TRUE(shot.ok());
            // More than 5 black pixels inside each value widget means its text was drawn visibly,
            // not merely set.
            for (const auto& [name, text] : values)
                EXPECT_GT(shot.count(guiFindWidget(top, name), "#000000"), 5) << name;
        }
        frontendFree();
        running_.stop();
        guitest::settle();
    }
}

TEST_F(Instances, TheCallsReachTheWindowOnlyWhileItsOperationsAreInstalled) {
    ASSERT_EQ(open(FRONTEND_NAVIGATION_MODE), nullptr);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(frontendIsShown(), 1);
    // With no calls installed, frontendIsShown reads 0 although the window still exists. Errors
    // and warnings then go only to the log.
    frontendInstallCalls(nullptr);
    EXPECT_EQ(frontendIsShown(), 0);
    {
        testsupport::LogRecorder recorder;
        // Returns 0 because nothing displayed the error; the log entry carries a prefix naming the
        // missing window.
        EXPECT_EQ(frontendShowError("only logged"), 0);
        warn("only logged");
        EXPECT_EQ(testsupport::loggedMessages(),
                  (std::vector<std::string>{
                      "No configuration window to show the error: only logged", "only logged"}));
    }
    guitest::settle();
    // The settle gives any dialog a chance to appear before checking that none did.
    EXPECT_TRUE(dialogs.seen().empty());
    // Reinstalling the window's calls makes frontendIsShown read 1 again, so removing them left
    // the window untouched.
    frontendInstallCalls(frontendWindowCalls());
    EXPECT_EQ(frontendIsShown(), 1);
}

TEST_F(Instances, WithoutAWindowEveryCallIsQuiet) {
    // Without gui and without a hotkey no instance is created. Every call that follows must then
    // do nothing visible.
    ASSERT_EQ(open(FRONTEND_CONFIGURATION_MODE, false, "none"), nullptr);
    EXPECT_EQ(frontend.currentInstance, nullptr);
    EXPECT_EQ(frontend.guiInstances, nullptr);
    EXPECT_EQ(runningConfiguration.masterScreen->guiInstance, nullptr);
    EXPECT_FALSE(windowfixture::seenWindow(observer_, 1, title_).found);
    EXPECT_EQ(frontendIsShown(), 0);
    EXPECT_EQ(frontendIsConfigMode(), 0);
    EXPECT_EQ(frontendShowError("nobody sees this"), 0);
    // This state, the load, and the show are all accepted without a window. The load reports no
    // error, and no window appears afterwards.
    WindowState state{WINDOW_DECORATED, PAGE_GENERAL, 300, 200};
    frontendSetWindowState(WINDOW_STATE_ALL, &state);
    EXPECT_EQ(frontendLoadConfiguration(&runningConfiguration), nullptr);
    frontendShow();
    EXPECT_FALSE(windowfixture::seenWindow(observer_, 1, title_).found);

    testsupport::LogRecorder recorder;
    warn("only the log hears this");
    // Exactly one entry, with the warning category and the frontend unit, proves the warning was
    // logged once and not also sent elsewhere.
    ASSERT_EQ(testsupport::logged.size(), 1u);
    EXPECT_EQ(testsupport::logged[0].category, "warning");
    EXPECT_EQ(testsupport::logged[0].unit, "frontend");
    EXPECT_EQ(testsupport::logged[0].message, "only the log hears this");
    // Nothing asked the dialog guard either.
    guitest::settle();
    EXPECT_TRUE(dialogs.seen().empty());
}

TEST_F(Instances, AHiddenWindowWithAGuiHotkeyIsShownOnRequest) {
    // With gui off but a gui hotkey set, the window is built yet stays hidden until frontendShow.
    ASSERT_EQ(open(FRONTEND_NAVIGATION_MODE, false, "Control+Alt+g"), nullptr);
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(frontendIsShown(), 0);
    EXPECT_FALSE(gtk_widget_get_visible(window()));
    EXPECT_FALSE(windowfixture::seenWindow(observer_, 1, title_).viewable);

    frontendShow();
    EXPECT_EQ(frontendIsShown(), 1);
    EXPECT_TRUE(guitest::runUntil(
        [&] { return windowfixture::seenWindow(observer_, 1, title_).viewable; }));
    WindowState state{};
    // Only mode and page are requested. The page is Navigation because the window was opened in
    // navigation mode.
    frontendGetWindowState(WINDOW_STATE_MODE | WINDOW_STATE_PAGE, &state);
    EXPECT_EQ(state.mode, uint32_t(WINDOW_DECORATED));
    EXPECT_EQ(state.page, uint32_t(PAGE_NAVIGATION));
}

TEST_F(Instances, TwoConfigurationsOfOneMasterScreenShareTheWindow) {
    ASSERT_EQ(open(FRONTEND_NAVIGATION_MODE), nullptr);
    GuiInstance* first = frontend.currentInstance;
    // Same display and master screen 1 as the running configuration. The instance is therefore
    // reused: its count goes from 1 to 2 and the list does not grow.
    Configuration other = windowfixture::oneServer(name(M), 2, "none", 1);
    GuiInstance* second = nullptr;
    ASSERT_EQ(frontendCreateInstance(&other, 0, &second), nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->refCount, 2);
    EXPECT_EQ(other.masterScreen->guiInstance, first);
    EXPECT_EQ(first->next, nullptr) << "one instance in the list";

    // The other master screen of the display is another window.
    Configuration screen0 = windowfixture::oneServer(name(M), 2, "none", 0);
    GuiInstance* third = nullptr;
    ASSERT_EQ(frontendCreateInstance(&screen0, 0, &third), nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(third, first);
    EXPECT_EQ(first->next, third);
    EXPECT_EQ(gdk_screen_get_number(gtk_widget_get_screen(third->toplevel)), 0);

    // The idle free of a configuration gives back its reference only.
    Configuration* copy = new Configuration(other);
    other = Configuration{};
    EXPECT_EQ(frontendOnIdleFreeConfig(copy), 0);
    delete copy;
    // Only the reference was given back: the count drops from 2 to 1, the first instance stays
    // current, and its window stays viewable.
    EXPECT_EQ(first->refCount, 1);
    EXPECT_EQ(frontend.currentInstance, first);
    guitest::settle();
    EXPECT_TRUE(windowfixture::seenWindow(observer_, 1, title_).viewable);

    // Closing the screen-0 configuration's window detaches its master screen and unlinks the third
    // instance, leaving the first alone in the list. The configuration itself is freed separately
    // afterwards.
    frontendCloseConfigGui(&screen0);
    EXPECT_EQ(screen0.masterScreen->guiInstance, nullptr);
    EXPECT_EQ(frontend.guiInstances, first);
    EXPECT_EQ(first->next, nullptr);
    configFree(&screen0);
}

TEST_F(Instances, HidingThroughTheWindowStateHidesTheScreensDialogsToo) {
    ASSERT_EQ(open(FRONTEND_NAVIGATION_MODE), nullptr);
    GtkWidget* top = window();
    // A dialog on the window's screen and transient for it. The hidden state must hide it together
    // with the window.
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_screen(GTK_WINDOW(dialog), gtk_widget_get_screen(top));
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(top));
    ASSERT_TRUE(guitest::showAndWait(dialog));

    // Another instance took input on the master: hidden, but still meant to be shown.
    WindowState state{};
    state.mode = WINDOW_HIDDEN;
    // Both widgets lose visibility immediately. The X server's unmap is waited for, and
    // frontendIsShown stays 1 because the window is only hidden, not dismissed.
    frontendSetWindowState(WINDOW_STATE_MODE, &state);
    EXPECT_FALSE(gtk_widget_get_visible(top));
    EXPECT_FALSE(gtk_widget_get_visible(dialog));
    EXPECT_TRUE(guitest::runUntil(
        [&] { return !windowfixture::seenWindow(observer_, 1, title_).viewable; }));
    EXPECT_EQ(frontendIsShown(), 1);

    // Input came back.
    state.mode = WINDOW_DECORATED;
    frontendSetWindowState(WINDOW_STATE_MODE, &state);
    EXPECT_TRUE(guitest::runUntil(
        [&] { return windowfixture::seenWindow(observer_, 1, title_).viewable; }));

    // The page and the size, read back.
    state = WindowState{WINDOW_DECORATED, PAGE_GENERAL, 500, 400};
    // Sets only page and size, then reads everything back. Width and height are checked to be
    // positive, not to equal the requested 500 by 400.
    frontendSetWindowState(WINDOW_STATE_PAGE | WINDOW_STATE_SIZE, &state);
    guitest::settle();
    WindowState read{};
    frontendGetWindowState(WINDOW_STATE_ALL, &read);
    EXPECT_EQ(read.page, uint32_t(PAGE_GENERAL));
    EXPECT_EQ(guiGetValue(top, WIDGET_CONTROL_MENU), std::string("General"));
    EXPECT_EQ(read.mode, uint32_t(WINDOW_DECORATED));
    EXPECT_GT(read.width, 0u);
    EXPECT_GT(read.height, 0u);
    // Not Navigation: the configuration buttons.
    EXPECT_TRUE(gtk_widget_get_visible(guiFindWidget(top, WIDGET_SAVE_BUTTON)));
    EXPECT_FALSE(gtk_widget_get_visible(guiFindWidget(top, WIDGET_HIDE_BUTTON)));
}

// A dialog that ends a later one when it is hidden (as one whose helper window ends with it): the
// hide goes on past the window ended, and the rest are hidden.
TEST_F(Instances, HidingADialogThatEndsAnotherHidesTheRest) {
    ASSERT_EQ(open(FRONTEND_NAVIGATION_MODE), nullptr);
    GtkWidget* top = window();
    std::vector<GtkWidget*> shown;
    // Three dialogs transient for the window, each shown and waited for before the next is made.
    for (int i = 0; i < 3; ++i) {
        GtkWidget* dialog = gtk_dialog_new();
        gtk_window_set_screen(GTK_WINDOW(dialog), gtk_widget_get_screen(top));
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(top));
        ASSERT_TRUE(guitest::showAndWait(dialog));
        shown.push_back(dialog);
    }
    bool ended = false;
    // The flag records that the middle dialog was destroyed.
    g_signal_connect(
        shown[1], "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &ended);
    // Hiding the first dialog destroys the second, in the middle of the hide that covers all of
    // them.
    g_signal_connect_swapped(shown[0], "hide", G_CALLBACK(gtk_widget_destroy), shown[1]);

    WindowState state{};
    state.mode = WINDOW_HIDDEN;
    frontendSetWindowState(WINDOW_STATE_MODE, &state);
    // The middle dialog was ended during the hide. The first and third must still end up hidden,
    // and so must the window.
    EXPECT_TRUE(ended);
    EXPECT_FALSE(gtk_widget_get_visible(top));
    EXPECT_TRUE(guitest::runUntil(
        [&] { return !windowfixture::seenWindow(observer_, 1, title_).viewable; }));
    EXPECT_FALSE(gtk_widget_get_visible(shown[0]));
    EXPECT_FALSE(gtk_widget_get_visible(shown[2]));
}

struct WarnCase {
    int mode;
    bool dialog; // else the status text
};

TEST_F(Instances, AWarningIsADialogInConfigurationModeAndTheStatusTextInNavigationMode) {
    for (const WarnCase c :
         {WarnCase{FRONTEND_CONFIGURATION_MODE, true}, WarnCase{FRONTEND_NAVIGATION_MODE, false}}) {
        SCOPED_TRACE(c.dialog ? "configuration mode" : "navigation mode");
        ASSERT_EQ(open(c.mode), nullptr);
        GtkWidget* top = window();
        testsupport::LogRecorder recorder;
        // The hook in effect while the recorder is active is saved and replaced, then put back
        // right after the warning and before the settle.
        recordingWriter = logWriterHook;
        logWriterHook = ringGoingWriter;
        // Dialogs seen by earlier cases are counted, so only this case's dialog is compared.
        const size_t before = dialogs.seen().size();
        if (c.dialog)
            dialogs.expect({"Warning", GTK_RESPONSE_OK, {}});
        // From the ring, and with what a format would take for its own.
        const char* text = tmpPrintf("Server '%s' said %s", "host:7", "100%s %n done");
        const std::string expected = "Server 'host:7' said 100%s %n done";
        warn(text);
        logWriterHook = recordingWriter;
        guitest::settle();

        // One log entry per warning, in either mode. The mode decides only whether a dialog or the
        // status text shows it.
        ASSERT_EQ(testsupport::logged.size(), 1u);
        EXPECT_EQ(testsupport::logged[0].message, expected);
        EXPECT_EQ(testsupport::logged[0].category, "warning");
        EXPECT_EQ(testsupport::logged[0].unit, "frontend");
        if (c.dialog) {
            ASSERT_EQ(dialogs.seen().size(), before + 1);
            EXPECT_EQ(dialogs.seen().back().text, expected);
            EXPECT_EQ(dialogs.seen().back().title, "Warning");
        } else {
            EXPECT_EQ(dialogs.seen().size(), before);
            EXPECT_EQ(windowfixture::statusText(top), expected);
        }
        frontendFree();
        running_.stop();
    }
}

TEST_F(Instances, AnErrorReportIsAnErrorDialogWithItsTextVerbatim) {
    ASSERT_EQ(open(FRONTEND_NAVIGATION_MODE), nullptr);
    GtkWidget* top = window();
    // Set first, so the check at the end shows that the error report clears the status text.
    guiSetValue(top, WIDGET_STATUS_MESSAGE, "an earlier status");
    std::string inDialog;
    // The dialog's callback uses up 100 ring texts before reading the dialog's text property. The
    // text it reads must still equal the reported error.
    dialogs.expect({"Error", GTK_RESPONSE_CLOSE, [&](GtkWidget* dialog) {
                        // The nested loop runs a while before the dialog is answered.
                        for (int i = 0; i < 100; i++)
                            tmpPrintf("ring text %d", i);
                        gchar* text = nullptr;
                        g_object_get(dialog, "text", &text, nullptr);
                        inDialog = text ? text : "";
                        g_free(text);
                    }});
    // The color text contains format directives, which must reach the dialog unchanged.
    const char* text = tmpPrintf("Can't parse color '%s'", "#12%d%s%n");
    // Returns 1 when a window took the error, unlike the 0 returned when no window exists.
    EXPECT_EQ(frontendShowError(text), 1);
    guitest::settle();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].text, "Can't parse color '#12%d%s%n'");
    EXPECT_EQ(inDialog, "Can't parse color '#12%d%s%n'");
    EXPECT_EQ(windowfixture::statusText(top), "") << "the status text is cleared";
}

TEST_F(Instances, AnErrorReportReachesAWindowNeverShown) {
    // Built hidden because gui is off but a hotkey is set; an error dialog must still appear.
    ASSERT_EQ(open(FRONTEND_CONFIGURATION_MODE, false, "Control+Alt+g"), nullptr);
    ASSERT_NE(window(), nullptr);
    dialogs.expect({"Error", GTK_RESPONSE_CLOSE, {}});
    EXPECT_EQ(frontendShowError("The apply failed"), 1);
    guitest::settle();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].text, "The apply failed");
}

TEST_F(Instances, LoadingGivesTheWindowItsOwnCopy) {
    ASSERT_EQ(open(FRONTEND_CONFIGURATION_MODE), nullptr);
    Configuration loaded = windowfixture::oneServer(name(M), 2, "none", 1);
    // A distinct exit hotkey, so that the copy's equal value shows the field was copied.
    snprintf(loaded.exitHotkey, sizeof loaded.exitHotkey, "%s", "Control+Alt+x");
    ASSERT_EQ(frontendLoadConfiguration(&loaded), nullptr);
    EXPECT_TRUE(configEqual(&frontend.editCopy, &loaded));
    // Different server and screen pointers show the edit copy does not share the caller's lists.
    // Freeing the loaded configuration below must leave the copy readable.
    EXPECT_NE(frontend.editCopy.servers, loaded.servers);
    EXPECT_NE(frontend.editCopy.screens, loaded.screens);
    // The caller frees its configuration; the copy stays whole.
    configFree(&loaded);
    EXPECT_STREQ(frontend.editCopy.exitHotkey, "Control+Alt+x");
    EXPECT_STREQ(frontend.editCopy.screens->next->name, runningConfiguration.screens->next->name);
}

TEST_F(Instances, TheFreeLeavesNothingBehind) {
    // Counts the toplevels before opening. After the free the count must return to this value, so
    // every window built by the frontend has been destroyed.
    const size_t before = [] {
        GList* tops = gtk_window_list_toplevels();
        size_t count = g_list_length(tops);
        g_list_free(tops);
        return count;
    }();
    ASSERT_EQ(open(FRONTEND_CONFIGURATION_MODE), nullptr);
    Configuration loaded = windowfixture::oneServer(name(M), 2, "none", 1);
    ASSERT_EQ(frontendLoadConfiguration(&loaded), nullptr);
    configFree(&loaded);
    ASSERT_NE(frontend.editCopy.servers, nullptr);

    // The free clears every frontend pointer and the running master screen's link to the instance,
    // but it does not stop the running configuration.
    frontendFree();
    guitest::settle();
    EXPECT_EQ(frontend.currentInstance, nullptr);
    EXPECT_EQ(frontend.guiInstances, nullptr);
    EXPECT_EQ(frontend.windowScreen, nullptr);
    EXPECT_EQ(frontend.configFilePath, nullptr);
    EXPECT_EQ(frontend.editCopy.servers, nullptr);
    EXPECT_EQ(frontend.editCopy.screens, nullptr);
    EXPECT_EQ(runningConfiguration.masterScreen->guiInstance, nullptr);
    for (GtkListStore* store : frontend.neighbourStores)
        EXPECT_EQ(store, nullptr);
    GList* tops = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(tops), before);
    g_list_free(tops);
    EXPECT_FALSE(windowfixture::seenWindow(observer_, 1, title_).found);

    // The stop goes on after the window: what it reports now only reaches the log.
    testsupport::LogRecorder recorder;
    warn("after the window");
    EXPECT_EQ(testsupport::loggedMessages(), std::vector<std::string>{"after the window"});
    EXPECT_EQ(frontendIsShown(), 0);
    EXPECT_EQ(frontendShowError("after the window"), 0);
}

// Impossible states end the program at once with status 1 and "Internal error" in the log.
struct InternalCase {
    const char* what;
    void (*run)(GtkWidget* top);
};

TEST_F(Instances, AnImpossibleStateIsAnInternalError) {
    // In threadsafe style, the child process runs the binary again up to the death statement
    // instead of continuing from a plain fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const InternalCase cases[] = {
        {"a page outside 1 to 4",
         [](GtkWidget*) {
             // Page 9 lies outside 1 to 4.
             WindowState state{WINDOW_DECORATED, 9, 0, 0};
             frontendSetWindowState(WINDOW_STATE_PAGE, &state);
         }},
        {"a mode outside 0 to 5",
         [](GtkWidget*) {
             // Mode 6 lies outside 0 to 5.
             WindowState state{6, PAGE_GENERAL, 0, 0};
             frontendSetWindowState(WINDOW_STATE_MODE, &state);
         }},
        {"a tab label of no page",
         [](GtkWidget* top) {
             GtkWidget* notebook = guiFindWidget(top, WIDGET_CONTROL_MENU);
             // Renaming the current tab to a title that belongs to no page leaves the page lookup
             // with no match.
             gtk_notebook_set_tab_label_text(
                 GTK_NOTEBOOK(notebook),
                 gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook),
                                           gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook))),
                 "Elsewhere");
             WindowState state{};
             frontendGetWindowState(WINDOW_STATE_PAGE, &state);
         }},
        {"a widget of no instance",
         [](GtkWidget*) {
             // A fresh toplevel that no instance owns, so the lookup finds nothing.
             GtkWidget* stranger = gtk_window_new(GTK_WINDOW_TOPLEVEL);
             frontendFindInstance(stranger);
         }},
    };
    ASSERT_EQ(open(FRONTEND_CONFIGURATION_MODE), nullptr);
    GtkWidget* top = window();
    // Any widget inside the window leads back to the current instance, which shows the lookup
    // works before the failing cases run.
    EXPECT_EQ(frontendFindInstance(guiFindWidget(top, WIDGET_QUIT_BUTTON)),
              frontend.currentInstance);
    for (const InternalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // In the child, leak checking at exit is skipped and the log goes to stderr, so the
        // "Internal error" text can be matched there. The child must exit with code 1.
        EXPECT_EXIT(
            {
                testsupport::skipLeakCheckAtExit();
                logSetDestination("stderr");
                c.run(top);
            },
            ::testing::ExitedWithCode(1), "Internal error");
    }
}

} // namespace
