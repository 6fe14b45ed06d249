// Switching the window's pages on real Xvfb servers: entering the Navigation page runs the edited
// configuration (crossing follows its links); an apply that fails on a colour, an unreachable
// server or its hotkeys shows the error, runs the old configuration again, which still crosses,
// and turns the page back; a configuration that wants no window leaves none; leaving the page
// brings control and the keyboard back to the window's screen; the configuration pages switch
// among themselves without applying anything.
#include "xharness/fakex.h"
#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "windowfixture.h"

#include "controller/server.h"
#include "frontend/files.h"
#include "frontend/pageswitch.h"
#include "frontend/servers.h"
#include "frontend/widgetnames.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_pageswitch"));

using windowfixture::ABOUT;
using windowfixture::GENERAL;
using windowfixture::NAVIGATION;
using windowfixture::SERVERS_AND_SCREENS;

class PageSwitch : public windowfixture::WindowTest {
  protected:
    // The master and two more servers, one screen of their own each.
    PageSwitch() : WindowTest(3) {}

    // The edit copy's screen of the server.
    ScreenConfig* edited(size_t i) {
        ScreenConfig* found = screenFindByName(screen(i).c_str(), frontend.editCopy.screens);
        EXPECT_NE(found, nullptr) << screen(i);
        return found;
    }

    // A server of one screen named name added to the edit copy west of M's screen.
    void addWestOfM(const std::string& name, ServerConfig** added) {
        ASSERT_EQ(serverCreate(name.c_str(), &frontend.editCopy.servers, added), nullptr);
        ScreenConfig* screen = nullptr;
        ASSERT_EQ(screenCreate(0, *added, &frontend.editCopy.screens, &screen), nullptr);
        (*added)->screenCount = 1;
        ASSERT_EQ(screenLink(edited(M), DIRECTION_WEST, screen), nullptr);
    }

    // What the configuration pages show, in configuration mode.
    void expectConfigurationMode() {
        EXPECT_EQ(frontend.configMode, 1);
        EXPECT_FALSE(crossingIsEnabled());
        EXPECT_TRUE(gtk_widget_get_sensitive(window()));
        EXPECT_TRUE(gtk_widget_get_visible(find(WIDGET_SAVE_BUTTON)));
        EXPECT_FALSE(gtk_widget_get_visible(find(WIDGET_HIDE_BUTTON)));
    }

    // Entering the Navigation page after edit fails with a dialog holding text: the page that
    // was left is back, with the edit copy as edited, and the configuration that ran before runs
    // again: control still crosses to the second server.
    void expectFailedApply(const std::function<void()>& edit, const std::string& text,
                           const std::string& shot,
                           const std::function<void(GtkWidget*)>& shown = {}) {
        ASSERT_NO_FATAL_FAILURE(
            start({server(A, {"eastOf", screen(M)})}, FRONTEND_CONFIGURATION_MODE));
        switchTo(GENERAL);
        ServerConfig* servers = runningConfiguration.servers;
        ScreenConfig* master = runningConfiguration.masterScreen;
        edit();
        const std::string editedDump = configDump(&frontend.editCopy);
        dialogs.expect({text, GTK_RESPONSE_OK, shown});

        {
            windowfixture::RingChurn churn;
            switchTo(NAVIGATION);
        }
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_NE(dialogs.seen()[0].text.find(text), std::string::npos) << dialogs.seen()[0].text;
        EXPECT_EQ(page(), GENERAL);
        EXPECT_EQ(frontend.pageSwitchGuard, 0);
        expectConfigurationMode();
        EXPECT_EQ(configDump(&frontend.editCopy), editedDump);
        EXPECT_NE(frontend.editCopy.servers, runningConfiguration.servers);
        EXPECT_EQ(runningConfiguration.servers, servers);
        EXPECT_EQ(runningConfiguration.masterScreen, master);
        ASSERT_NE(frontend.currentInstance, nullptr);
        EXPECT_EQ(frontend.currentInstance->refCount, 1);
        EXPECT_EQ(master->guiInstance, frontend.currentInstance);
        pagetestShot(shot);

        crossingEnable();
        EXPECT_TRUE(crossesEastTo(A));
        EXPECT_EQ(runningConfiguration.currentScreen->server->displayName, name(A));
    }

    void pagetestShot(const std::string& shot) { guitest::saveScreenshot(window(), shot); }

    // Where the Cancel_Button stands and how it looks while a wait shows it: shown once for it.
    windowfixture::GiveUpPlace cancelPlace() {
        GtkWidget* cancel = find(WIDGET_CANCEL_BUTTON);
        gtk_widget_show(cancel);
        guitest::settle();
        windowfixture::GiveUpPlace place = windowfixture::placeOf(cancel, true);
        gtk_widget_hide(cancel);
        guitest::settle();
        return place;
    }
};

// Whether the client sees the button of place as a wait shows it, within a few seconds.
bool seesButton(Display* client, const windowfixture::GiveUpPlace& place) {
    for (int tries = 0; tries < 500; tries++) {
        if (windowfixture::pixelsOf(client, place.area) == place.looks)
            return true;
        usleep(10 * 1000);
    }
    return false;
}

// An edit of the links runs once the Navigation page is entered: the master's east edge leads to
// the third server now, not the second; the window stays the same.
TEST_F(PageSwitch, EnteringNavigationRunsTheEditedConfiguration) {
    ASSERT_NO_FATAL_FAILURE(
        start({server(A, {"eastOf", screen(M)}), server(B)}, FRONTEND_CONFIGURATION_MODE));
    ASSERT_EQ(page(), SERVERS_AND_SCREENS);
    GtkWidget* top = window();
    ServerConfig* before = runningConfiguration.servers;
    ServerConfig* edits = frontend.editCopy.servers;
    ScreenConfig* m = edited(M);
    screenUnlink(m, DIRECTION_EAST, edited(A));
    ASSERT_EQ(screenLink(m, DIRECTION_EAST, edited(B)), nullptr);

    gtk_notebook_set_current_page(GTK_NOTEBOOK(find(WIDGET_CONTROL_MENU)), NAVIGATION);
    guitest::settle();
    ASSERT_EQ(window(), top);
    EXPECT_EQ(frontend.currentInstance->refCount, 1) << "the backup's reference is gone with it";

    EXPECT_EQ(page(), NAVIGATION);
    EXPECT_EQ(frontend.configMode, 0);
    EXPECT_TRUE(crossingIsEnabled());
    EXPECT_TRUE(gtk_widget_get_sensitive(top));
    EXPECT_TRUE(gtk_widget_get_visible(find(WIDGET_HIDE_BUTTON)));
    EXPECT_FALSE(gtk_widget_get_visible(find(WIDGET_SAVE_BUTTON)));
    EXPECT_NE(runningConfiguration.servers, before);
    EXPECT_EQ(runningConfiguration.servers, edits) << "the edited records run";
    EXPECT_EQ(frontend.editCopy.servers, nullptr) << "nothing of them is left to the edit copy";
    EXPECT_EQ(frontend.editCopy.screens, nullptr);
    EXPECT_EQ(frontend.windowScreen, runningConfiguration.masterScreen);
    EXPECT_EQ(runningConfiguration.masterScreen->guiInstance, frontend.currentInstance);

    EXPECT_TRUE(crossesEastTo(B));
    EXPECT_FALSE(claimed(A));
    EXPECT_EQ(runningConfiguration.currentScreen->server->displayName, name(B));
    // The claim may show before the pointer's move is done.
    EXPECT_TRUE(guitest::runUntil([&] { return pointer(B).x < 50; }))
        << "entered at the west edge, not at " << pointer(B).x;
    pagetestShot("pageswitch-navigation-applied");
}

TEST_F(PageSwitch, ABadColourIsShownAndTheOldConfigurationRunsAgain) {
    expectFailedApply(
        [this] {
            ScreenConfig* a = edited(A);
            a->server->telepointerMode = TELEPOINTER_MODE_ON_ENTER;
            a->foregroundSet = 1;
            snprintf(a->foregroundColor, sizeof a->foregroundColor, "%s", "no-such-colour");
        },
        "Can't parse foreground color 'no-such-colour'", "pageswitch-bad-colour");
}

// The server accepts and closes every connection at once.
TEST_F(PageSwitch, AnUnreachableServerIsShownAndTheOldConfigurationRunsAgain) {
    xharness::FakeXServer gone(
        xharness::FakeXOptions().withHang(xharness::FakeHang::CloseOnAccept));
    ASSERT_TRUE(gone.ok()) << gone.error();
    expectFailedApply(
        [&] {
            ServerConfig* added = nullptr;
            ASSERT_NO_FATAL_FAILURE(addWestOfM(gone.displayName(), &added));
            added->connectTimeout = 500;
        },
        gone.displayName(), "pageswitch-unreachable");
}

// A server that never answers its set-up: while the apply waits for it (for its own connect
// time-out) the window stays drawn, drawn again once another client's window over it went, and
// the apply fails with the connect error as ever.
TEST_F(PageSwitch, TheWindowIsRedrawnWhileAnApplyWaitsForAServer) {
    xharness::FakeXServer silent(
        xharness::FakeXOptions().withHang(xharness::FakeHang::NeverAnswerSetup));
    ASSERT_TRUE(silent.ok()) << silent.error();
    std::unique_ptr<windowfixture::RedrawWatch> watch;
    // The wait changes the window once: its Cancel_Button shows. Watched from then on, by a
    // client of its own, opened before the wait.
    Display* looker = nullptr;
    windowfixture::GiveUpPlace cancel;
    expectFailedApply(
        [&] {
            cancel = cancelPlace();
            looker = XOpenDisplay(gdk_display_get_name(gtk_widget_get_display(window())));
            ASSERT_NE(looker, nullptr);
            ServerConfig* added = nullptr;
            ASSERT_NO_FATAL_FAILURE(addWestOfM(silent.displayName(), &added));
            added->connectTimeout = 4000;
            watch = std::make_unique<windowfixture::RedrawWatch>(window(), [&] {
                return silent.waitForConnections(1) && seesButton(looker, cancel);
            });
        },
        "Can't connect to display '" + silent.displayName() +
            "' for 4 seconds - Make sure the X Window server is available and access is granted",
        "pageswitch-silent", [&](GtkWidget*) { watch->end(); });
    ASSERT_NE(watch, nullptr);
    watch->finish();
    if (looker != nullptr)
        XCloseDisplay(looker);
    EXPECT_TRUE(watch->waiting);
    ASSERT_TRUE(watch->drawn) << "the window never stood still, drawn";
    EXPECT_TRUE(watch->covered);
    EXPECT_TRUE(watch->redrawn) << "not drawn again while the apply waited";
    EXPECT_TRUE(watch->beforeTheEnd) << "drawn again only once the apply had failed";
    if (!watch->after.empty())
        windowfixture::savePixels(watch->after, watch->area(), "pageswitch-apply-redrawn");
}

// Entering Navigation waits for a server of the edit copy that accepts and never speaks (with
// its whole connect time-out): the status bar says for what and how long at most, the window's
// Cancel_Button shows, and the user gives the wait up with it or with Escape. The apply ends at
// once without an error, the page turns back with the edit copy as edited, the Cancel_Button
// goes (a double-click time later), the old configuration runs on, and the server sees the
// connection go. The window did not grow meanwhile.
TEST_F(PageSwitch, GivingUpAnApplysWaitTurnsThePageBack) {
    xharness::FakeXServer silent(
        xharness::FakeXOptions().withHang(xharness::FakeHang::NeverAnswerSetup));
    ASSERT_TRUE(silent.ok()) << silent.error();
    ASSERT_NO_FATAL_FAILURE(start({server(A, {"eastOf", screen(M)})}, FRONTEND_CONFIGURATION_MODE));
    switchTo(GENERAL);
    ServerConfig* running = runningConfiguration.servers;
    ServerConfig* added = nullptr;
    ASSERT_NO_FATAL_FAILURE(addWestOfM(silent.displayName(), &added));
    ASSERT_EQ(added->connectTimeout, 20000u);
    const std::string editedDump = configDump(&frontend.editCopy);
    GtkWidget* cancel = find(WIDGET_CANCEL_BUTTON);
    ASSERT_FALSE(gtk_widget_get_visible(cancel));
    const windowfixture::Area before = windowfixture::windowArea(window());
    const windowfixture::GiveUpPlace place = cancelPlace();
    // What the window showed when its Cancel was clicked, on its own thread.
    struct Seen {
        bool clicked = false;
        std::string status;
        bool sensitive = false;
    } seen;
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                         auto* seen = static_cast<Seen*>(data);
                         seen->clicked = true;
                         seen->status =
                             windowfixture::statusText(frontend.currentInstance->toplevel);
                         seen->sensitive = gtk_widget_is_sensitive(GTK_WIDGET(button));
                     }),
                     &seen);
    size_t connections = 0;
    for (windowfixture::GiveUp how :
         {windowfixture::GiveUp::Click, windowfixture::GiveUp::Escape}) {
        SCOPED_TRACE(how == windowfixture::GiveUp::Click ? "the Cancel button" : "Escape");
        connections++;
        windowfixture::UserGivesUp user(
            window(), how, [&] { return silent.waitForConnections(connections); },
            [&place] { return place; });
        gtk_notebook_set_current_page(GTK_NOTEBOOK(find(WIDGET_CONTROL_MENU)), NAVIGATION);
        const auto ended = std::chrono::steady_clock::now();
        user.finish();
        ASSERT_TRUE(user.acted) << "the apply was never seen waiting";
        EXPECT_LT(ended - user.actedAt, std::chrono::seconds(1)) << "the wait went on";
        EXPECT_TRUE(guitest::runUntil(
            [this] { return !frontend.pageSwitchGuard && gtk_widget_get_sensitive(window()); }));
        guitest::settle();
        EXPECT_TRUE(dialogs.seen().empty()) << "an error was shown";
        EXPECT_EQ(page(), GENERAL);
        expectConfigurationMode();
        // Once a double-click time has passed.
        EXPECT_TRUE(guitest::runUntil([cancel] { return !gtk_widget_get_visible(cancel); }));
        EXPECT_EQ(windowfixture::statusText(window()), "");
        EXPECT_EQ(configDump(&frontend.editCopy), editedDump);
        EXPECT_EQ(runningConfiguration.servers, running);
        EXPECT_TRUE(silent.waitForOpenAtMost(0)) << "the connection attempt was not abandoned";
        // As another client saw it, just before it gave up.
        EXPECT_EQ(user.seenArea.width, before.width) << "the window grew";
        EXPECT_EQ(user.seenArea.height, before.height) << "the window grew";
        if (how == windowfixture::GiveUp::Click) {
            EXPECT_TRUE(user.buttonShown);
            EXPECT_TRUE(seen.clicked);
            EXPECT_TRUE(seen.sensitive);
            EXPECT_EQ(seen.status, "Trying to connect with the X Window server '" +
                                       windowfixture::canonical(silent.displayName()) +
                                       "' (at most 20 sec)");
            if (!user.seenPixels.empty())
                windowfixture::savePixels(user.seenPixels, user.seenArea, "pageswitch-waiting");
        }
    }
    crossingEnable();
    EXPECT_TRUE(crossesEastTo(A));
}

// The start-up's wait, with the window standing busy before the file's servers are connected,
// is given up as an apply's is, with Cancel or Escape, while it waits for a server that never
// speaks: the start goes on at once without an error, the window usable in configuration mode
// with the file's configuration to edit; what ran before runs on.
TEST_F(PageSwitch, GivingUpTheStartUpWaitOpensTheConfigurationToEdit) {
    xharness::FakeXServer silent(
        xharness::FakeXOptions().withHang(xharness::FakeHang::NeverAnswerSetup));
    ASSERT_TRUE(silent.ok()) << silent.error();
    // The master alone runs, as before a start applies the file.
    ASSERT_NO_FATAL_FAILURE(start({}, FRONTEND_CONFIGURATION_MODE));
    const windowfixture::GiveUpPlace place = cancelPlace();
    ServerConfig* running = runningConfiguration.servers;
    size_t connections = 0;
    for (windowfixture::GiveUp how :
         {windowfixture::GiveUp::Click, windowfixture::GiveUp::Escape}) {
        SCOPED_TRACE(how == windowfixture::GiveUp::Click ? "the Cancel button" : "Escape");
        connections++;
        Configuration file{};
        ASSERT_NO_FATAL_FAILURE(
            parse({"server", name(A), "screen", "0", "eastOf", screen(M), "server",
                   silent.displayName(), "screen", "0", "westOf", screen(M)},
                  &file));
        frontendSetBusy(1);
        EXPECT_FALSE(gtk_widget_is_sensitive(find(WIDGET_SAVE_BUTTON)));
        windowfixture::UserGivesUp user(
            window(), how, [&] { return silent.waitForConnections(connections); },
            [&place] { return place; });
        const char* error = controllerApply(&file, name(M).c_str());
        user.finish();
        ASSERT_TRUE(user.acted) << "the start was never seen waiting";
        EXPECT_NE(error, nullptr);
        EXPECT_EQ(frontendSetBusy(0), 1) << "the wait was not given up";
        ASSERT_EQ(frontendLoadConfiguration(&file), nullptr);
        configFree(&file);
        guitest::settle();

        expectConfigurationMode();
        EXPECT_TRUE(gtk_widget_is_sensitive(find(WIDGET_SAVE_BUTTON)));
        EXPECT_TRUE(dialogs.seen().empty()) << "an error was shown";
        EXPECT_EQ(runningConfiguration.servers, running);
        EXPECT_NE(serverFind(silent.displayName().c_str(), frontend.editCopy.servers), nullptr);
        EXPECT_NE(screenFindByName(screen(A).c_str(), frontend.editCopy.screens), nullptr);
        EXPECT_TRUE(silent.waitForOpenAtMost(0)) << "the connection attempt was not abandoned";
        EXPECT_TRUE(guitest::runUntil([this] { return !visible(WIDGET_CANCEL_BUTTON); }));
        if (how == windowfixture::GiveUp::Click)
            pagetestShot("pageswitch-start-up-given-up");
    }
}

// A double click on the Cancel_Button that gives an apply's wait up: its second click comes once
// the wait is over and the window usable again (within a long double-click time, as for a slow
// hand), and lands on Cancel, kept in its place and insensitive, not on Quit, which stands there
// once Cancel goes and would end the program. After the double-click time Cancel goes.
TEST_F(PageSwitch, ADoubleClickOnCancelAsTheWaitEndsDoesNotQuit) {
    xharness::FakeXServer silent(
        xharness::FakeXOptions().withHang(xharness::FakeHang::NeverAnswerSetup));
    ASSERT_TRUE(silent.ok()) << silent.error();
    ASSERT_NO_FATAL_FAILURE(start({server(A, {"eastOf", screen(M)})}, FRONTEND_CONFIGURATION_MODE));
    // On the window's display, which the start opened.
    windowfixture::DoubleClickTime slow(5000);
    ServerConfig* added = nullptr;
    ASSERT_NO_FATAL_FAILURE(addWestOfM(silent.displayName(), &added));
    // Quit only tells that it was clicked.
    GtkWidget* quit = find(WIDGET_QUIT_BUTTON);
    g_signal_handlers_block_by_func(quit, reinterpret_cast<gpointer>(frontendQuit), nullptr);
    bool quitClicked = false;
    g_signal_connect(quit, "clicked", G_CALLBACK(+[](GtkButton*, gpointer clicked) {
                         *static_cast<bool*>(clicked) = true;
                     }),
                     &quitClicked);
    GtkWidget* cancel = find(WIDGET_CANCEL_BUTTON);
    const windowfixture::GiveUpPlace place = cancelPlace();

    windowfixture::UserGivesUp user(
        window(), windowfixture::GiveUp::Click, [&] { return silent.waitForConnections(1); },
        [&place] { return place; });
    gtk_notebook_set_current_page(GTK_NOTEBOOK(find(WIDGET_CONTROL_MENU)), NAVIGATION);
    user.finish();
    ASSERT_TRUE(user.acted) << "the apply was never seen waiting";
    ASSERT_TRUE(guitest::runUntil(
        [this] { return !frontend.pageSwitchGuard && gtk_widget_get_sensitive(window()); }));
    guitest::settle();
    // The second click, where the first one was.
    Display* display = GDK_WINDOW_XDISPLAY(gtk_widget_get_window(window()));
    XTestFakeMotionEvent(display, -1, place.x, place.y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    guitest::settle();
    EXPECT_FALSE(quitClicked) << "the second click quit";
    EXPECT_TRUE(gtk_widget_get_visible(cancel));
    EXPECT_FALSE(gtk_widget_is_sensitive(cancel));
    EXPECT_EQ(page(), SERVERS_AND_SCREENS);
    EXPECT_TRUE(dialogs.seen().empty()) << "an error was shown";

    EXPECT_TRUE(guitest::runUntil([cancel] { return !gtk_widget_get_visible(cancel); }));
    guitest::settle();
    EXPECT_FALSE(quitClicked);
    // What the second click would have met without the hold.
    const windowfixture::GiveUpPlace quitPlace = windowfixture::placeOf(quit);
    EXPECT_LT(std::abs(quitPlace.x - place.x), quitPlace.area.width / 2);
    EXPECT_LT(std::abs(quitPlace.y - place.y), quitPlace.area.height / 2);
}

// The apply succeeds but its hotkeys cannot be installed: the window reference the new
// configuration took is dropped and the old configuration applied again.
TEST_F(PageSwitch, HotkeysThatCannotBeInstalledRunTheOldConfigurationAgain) {
    expectFailedApply(
        [this] {
            // Typed on the General page, which leaving it reads into the edit copy.
            guiSetValue(window(), WIDGET_GUI_HOTKEY_SPECIFIED, "1");
            guiSetValue(window(), WIDGET_GUI_HOTKEY, "Control F1");
            guiSetValue(window(), WIDGET_EXIT_HOTKEY_SPECIFIED, "1");
            guiSetValue(window(), WIDGET_EXIT_HOTKEY, "control f1");
            frontendCollectPages(frontend.currentInstance, &frontend.editCopy);
        },
        "Hotkey 'control f1' multible specified (GUI, Exit)", "pageswitch-hotkeys");
    EXPECT_EQ(edited(M)->guiInstance, nullptr);
}

// A configuration with gui off and no GUI hotkey runs without any window.
TEST_F(PageSwitch, AConfigurationThatWantsNoWindowLeavesNone) {
    ASSERT_NO_FATAL_FAILURE(start({server(A, {"eastOf", screen(M)})}, FRONTEND_CONFIGURATION_MODE));
    // The General page, which entering Navigation reads into the edit copy.
    guiSetValue(window(), WIDGET_SHOW_GUI_ON_STARTUP, "0");
    guiSetValue(window(), WIDGET_GUI_HOTKEY_SPECIFIED, "0");
    ServerConfig* edits = frontend.editCopy.servers;
    switchTo(NAVIGATION);
    EXPECT_EQ(frontend.currentInstance, nullptr);
    EXPECT_EQ(frontend.guiInstances, nullptr);
    EXPECT_EQ(frontendIsShown(), 0);
    EXPECT_EQ(runningConfiguration.servers, edits);
    EXPECT_EQ(frontend.editCopy.servers, nullptr);
    EXPECT_TRUE(crossingIsEnabled());
    EXPECT_TRUE(crossesEastTo(A));
}

// With control and the keyboard on the second server, leaving the Navigation page gives both
// back to the window's screen, switches crossing off and edits a copy of what runs.
TEST_F(PageSwitch, LeavingNavigationBringsControlBackBeforeEditing) {
    ASSERT_NO_FATAL_FAILURE(start({server(A, {"eastOf", screen(M)})}, FRONTEND_NAVIGATION_MODE));
    ASSERT_EQ(page(), NAVIGATION);
    ASSERT_TRUE(crossesEastTo(A));
    ServerConfig* second = runningConfiguration.currentScreen->server;
    ASSERT_EQ(second->displayName, name(A));
    ASSERT_EQ(runningConfiguration.keyboardServer, second);
    ASSERT_TRUE(serverFlags(second) & CONNECTION_INPUT_TAKEN);

    switchTo(SERVERS_AND_SCREENS);
    EXPECT_EQ(page(), SERVERS_AND_SCREENS);
    expectConfigurationMode();
    EXPECT_EQ(runningConfiguration.currentScreen, frontend.windowScreen);
    EXPECT_EQ(runningConfiguration.currentScreen, runningConfiguration.masterScreen);
    EXPECT_EQ(runningConfiguration.keyboardServer, runningConfiguration.masterScreen->server);
    EXPECT_NE(frontend.editCopy.servers, runningConfiguration.servers);
    EXPECT_TRUE(configEqual(&frontend.editCopy, &runningConfiguration));

    // The master's pointer is its own again: it moves there, and neither drives the second
    // server's pointer nor crosses at the edge.
    const xharness::PointerState away = pointer(A);
    Display* master = observerDisplay(M);
    XTestFakeMotionEvent(master, 0, DisplayWidth(master, 0) - 1, 200, 0);
    XSync(master, False);
    guitest::runUntil([] { return false; }, 300);
    EXPECT_EQ(pointer(M).x, DisplayWidth(master, 0) - 1);
    EXPECT_EQ(pointer(M).y, 200);
    EXPECT_EQ(pointer(A).x, away.x);
    EXPECT_EQ(pointer(A).y, away.y);
    EXPECT_EQ(runningConfiguration.currentScreen, runningConfiguration.masterScreen);
    pagetestShot("pageswitch-servers-and-screens");
}

// Keys pressed for real in a hotkey field: a modifier alone changes nothing, the combination is
// taken with the key that comes with it, Shift+Tab and Tab move the focus back and on, and Alt
// with a tab's marked key brings that page up as everywhere else: Alt+N enters Navigation, which
// runs the hotkey the field holds.
TEST_F(PageSwitch, AHotkeyFieldLeavesModifiersAloneAndMnemonicsToTheWindow) {
    ASSERT_NO_FATAL_FAILURE(start({server(A, {"eastOf", screen(M)})}, FRONTEND_CONFIGURATION_MODE));
    switchTo(GENERAL);
    set(WIDGET_EXIT_HOTKEY_SPECIFIED, "1");
    GtkWidget* field = find(WIDGET_EXIT_HOTKEY);
    typeKey(field, XK_F9, XK_Control_L);
    ASSERT_TRUE(guitest::runUntil([this] { return value(WIDGET_EXIT_HOTKEY) == "Control F9"; }))
        << value(WIDGET_EXIT_HOTKEY);
    for (KeySym modifier : {XK_Alt_L, XK_Control_L, XK_Shift_L, XK_Super_L})
        typeKey(field, modifier);
    // Shift+Tab comes after the modifiers: once the focus moved, they were all seen.
    typeKey(field, XK_Tab, XK_Shift_L);
    EXPECT_TRUE(
        guitest::runUntil([this] { return !gtk_widget_is_focus(find(WIDGET_EXIT_HOTKEY)); }));
    EXPECT_TRUE(gtk_widget_is_focus(find(WIDGET_EXIT_HOTKEY_SPECIFIED)));
    EXPECT_EQ(value(WIDGET_EXIT_HOTKEY), "Control F9");
    typeKey(find(WIDGET_EXIT_HOTKEY_SPECIFIED), XK_Tab);
    EXPECT_TRUE(guitest::runUntil([field] { return gtk_widget_is_focus(field) != FALSE; }));

    typeKey(field, XK_n, XK_Alt_L);
    EXPECT_TRUE(guitest::runUntil([this] {
        return page() == NAVIGATION && !frontend.pageSwitchGuard &&
               gtk_widget_get_sensitive(window());
    }));
    guitest::settle();
    EXPECT_EQ(value(WIDGET_EXIT_HOTKEY), "Control F9");
    EXPECT_STREQ(runningConfiguration.exitHotkey, "Control F9");
    EXPECT_EQ(frontend.configMode, 0);
    EXPECT_TRUE(dialogs.seen().empty()) << "an error was shown";
}

// Among the Servers & Screens, General and About pages nothing is applied and nothing copied.
TEST_F(PageSwitch, TheConfigurationPagesSwitchWithoutApplying) {
    ASSERT_NO_FATAL_FAILURE(start({server(A, {"eastOf", screen(M)})}, FRONTEND_CONFIGURATION_MODE));
    ServerConfig* running = runningConfiguration.servers;
    ServerConfig* edits = frontend.editCopy.servers;
    struct Step {
        int page;
        const char* shot;
    };
    for (const Step& step : {Step{GENERAL, "pageswitch-general"}, Step{ABOUT, "pageswitch-about"},
                             Step{SERVERS_AND_SCREENS, nullptr}, Step{ABOUT, nullptr}}) {
        SCOPED_TRACE(step.page);
        switchTo(step.page);
        EXPECT_EQ(page(), step.page);
        expectConfigurationMode();
        EXPECT_EQ(runningConfiguration.servers, running);
        EXPECT_EQ(frontend.editCopy.servers, edits);
        if (step.shot != nullptr)
            pagetestShot(step.shot);
    }
}

} // namespace
