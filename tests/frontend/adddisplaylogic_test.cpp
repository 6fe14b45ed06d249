// The add-server dialog's logic: the state of the typed name with the add button, the screens'
// mode, a server added by looking its screens up on a real two-screen server and by a typed
// count with its rows selected afterwards, and every failure (a server that refuses, one that
// never answers, a screen too many) adding nothing and shown intact after the dialog is gone.
#include "windowfixture.h"

#include "controller/config.h"
#include "framework/displayname.h"
#include "framework/gui/dialogs.h"
#include "framework/install.h"
#include "frontend/adddisplaylogic.h"
#include "frontend/servers.h"
#include "frontend/widgetnames.h"
#include "support/tempdir.h"
#include "xharness/fakex.h"
#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new pagetest::Environment("test_adddisplaylogic"));

constexpr const char* TITLE = "Add X Window server";
constexpr const char* LOOK_UP = "Look up automatically";
constexpr const char* MANUAL = "Specify manually";

// What the dialog showed when the guard filled it.
struct Filled {
    bool addSensitive = false;
    bool countSensitive = false;
    std::string state;
    std::string stateTooltip;
    bool transient = false;
    bool modal = false;
    double countLower = 0, countUpper = 0;
};

// Types name, chooses the mode and, with a count, types it into the spin button as a user would
// (not yet taken up by the spin button); records what the dialog shows; then more.
std::function<void(GtkWidget*)> fillDialog(const std::string& name, const char* mode,
                                           const char* count, Filled* filled,
                                           std::function<void(GtkWidget*)> more = {}) {
    return [=](GtkWidget* dialog) {
        EXPECT_EQ(dialog, frontend.addServerDialog);
        guiSetValue(dialog, WIDGET_NEW_DISPLAY_NAME, name.c_str());
        guiSetValue(dialog, WIDGET_NUMBER_OF_SCREENS_MODE, mode);
        if (count != nullptr)
            gtk_entry_set_text(GTK_ENTRY(guiFindWidget(dialog, WIDGET_NUMBER_OF_SCREENS)), count);
        if (filled != nullptr) {
            filled->addSensitive =
                gtk_widget_get_sensitive(guiFindWidget(dialog, WIDGET_ADD_NEW_DISPLAY_NAME));
            filled->countSensitive =
                gtk_widget_get_sensitive(guiFindWidget(dialog, WIDGET_NUMBER_OF_SCREENS));
            filled->state = guiGetValue(dialog, WIDGET_DISPLAY_NAME_SYNTAX_STATE);
            gchar* tip = gtk_widget_get_tooltip_text(
                guiFindWidget(dialog, WIDGET_DISPLAY_NAME_SYNTAX_STATE));
            filled->stateTooltip = tip != nullptr ? tip : "";
            g_free(tip);
            filled->transient = gtk_window_get_transient_for(GTK_WINDOW(dialog)) ==
                                GTK_WINDOW(frontend.currentInstance->toplevel);
            filled->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
            gtk_spin_button_get_range(
                GTK_SPIN_BUTTON(guiFindWidget(dialog, WIDGET_NUMBER_OF_SCREENS)),
                &filled->countLower, &filled->countUpper);
        }
        if (more)
            more(dialog);
    };
}

class AddServer : public windowfixture::WindowTest {
  protected:
    void SetUp() override {
        windowfixture::WindowTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(open(FRONTEND_CONFIGURATION_MODE));
        ASSERT_EQ(configCopy(&frontend.editCopy, &before_), nullptr);
        ASSERT_EQ(configCopy(&runningConfiguration, &running_), nullptr);
        rowsBefore_ = windowfixture::treeRows(frontend.currentInstance->menuTree).size();
    }
    void TearDown() override {
        // The running configuration is never what the dialog edits.
        EXPECT_TRUE(configEqual(&runningConfiguration, &running_));
        configFree(&before_);
        configFree(&running_);
        windowfixture::WindowTest::TearDown();
    }

    // Runs the dialog as the add button of a server row does, then lets the deferred selection
    // happen.
    void run() {
        frontendRunAddServerDialog(frontend.currentInstance);
        guitest::settle();
        EXPECT_EQ(frontend.addServerDialog, nullptr);
    }

    // The edit copy and the tree as before the dialog.
    void expectNothingAdded() {
        EXPECT_TRUE(configEqual(&frontend.editCopy, &before_)) << configDump(&frontend.editCopy);
        EXPECT_EQ(windowfixture::treeRows(frontend.currentInstance->menuTree).size(), rowsBefore_);
    }

    // The rows the dialog appended: the server's, then its screens'.
    std::vector<windowfixture::Row> addedRows() {
        std::vector<windowfixture::Row> rows =
            windowfixture::treeRows(frontend.currentInstance->menuTree);
        rows.erase(rows.begin(), rows.begin() + std::min(rows.size(), rowsBefore_));
        return rows;
    }

    // The server of the edit copy that was not there before; null when none.
    ServerConfig* addedServer() {
        for (ServerConfig* server = frontend.editCopy.servers; server != nullptr;
             server = server->next) {
            if (serverFind(server->displayName, before_.servers) == nullptr)
                return server;
        }
        return nullptr;
    }

    // Checks that server came with screens 0 to count - 1 and the rows for them, the server's
    // row selected and expanded.
    void expectAdded(const std::string& name, int count) {
        ServerConfig* server = addedServer();
        ASSERT_NE(server, nullptr) << configDump(&frontend.editCopy);
        EXPECT_EQ(server->displayName, name);
        EXPECT_EQ(server, frontend.editCopy.servers->previous) << "appended at the end";
        EXPECT_EQ(server->screenCount, count);
        std::vector<windowfixture::Row> rows = addedRows();
        ASSERT_EQ(rows.size(), size_t(count) + 1);
        EXPECT_EQ(rows[0].name, name);
        EXPECT_EQ(rows[0].kind, MENU_ROW_SERVER);
        EXPECT_EQ(rows[0].record, server);
        EXPECT_TRUE(windowfixture::showsPicture(rows[0].icon, Picture::ServerRow));
        for (int number = 0; number < count; number++) {
            SCOPED_TRACE(number);
            ScreenConfig* screen = screenOfServer(server, number, frontend.editCopy.screens);
            ASSERT_NE(screen, nullptr);
            const std::string screenName = name + "." + std::to_string(number);
            EXPECT_EQ(screen->name, screenName);
            EXPECT_EQ(rows[number + 1].name, "  " + screenName);
            EXPECT_EQ(rows[number + 1].kind, MENU_ROW_SCREEN);
            EXPECT_EQ(rows[number + 1].record, screen);
            EXPECT_TRUE(windowfixture::showsPicture(rows[number + 1].icon, Picture::ScreenRow));
        }
        // The same server plus its screens and nothing else: the rest as before.
        int servers = 0, serversBefore = 0;
        for (ServerConfig* each = frontend.editCopy.servers; each != nullptr; each = each->next)
            servers++;
        for (ServerConfig* each = before_.servers; each != nullptr; each = each->next)
            serversBefore++;
        EXPECT_EQ(servers, serversBefore + 1);

        char escaped[GUI_ROW_PATH_SIZE];
        ASSERT_GT(guiEscapeName(escaped, sizeof escaped, name.c_str()), 0);
        EXPECT_EQ(std::string(guiGetValue(window(), WIDGET_CONFIGURATION_MENU)), escaped);
        GtkTreePath* path = treeViewSelectedPath(window(), WIDGET_CONFIGURATION_MENU);
        ASSERT_NE(path, nullptr);
        EXPECT_TRUE(gtk_tree_view_row_expanded(
            GTK_TREE_VIEW(guiFindWidget(window(), WIDGET_CONFIGURATION_MENU)), path));
        gtk_tree_path_free(path);
    }

    Configuration before_{};
    Configuration running_{};
    size_t rowsBefore_ = 0;
};

// The state text and the add button for what the user typed, leading blanks skipped; a name of a
// known server counts also when written otherwise.
struct NameCase {
    std::string typed;
    const char* state;
    bool addable;
};

TEST_F(AddServer, TheNameStateDecidesWhetherTheServerCanBeAdded) {
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string master = guitest::server->displayName(); // ":N", the edit copy's server
    const std::string number = master.substr(1);
    const std::vector<NameCase> cases = {
        {"", "(empty)", false},
        {"   ", "(empty)", false},
        // The look-up program judges a name without a colon once the server is added.
        {"somehost", "to be looked up", true},
        {"  my terminal", "to be looked up", true},
        {":", "No display number in display name", false},
        {":x1", "Invalid display number in display name", false},
        {":4711.", "No screen number in display name", false},
        {master, "X Window server name already known", false},
        {"  " + master, "X Window server name already known", false},
        {master + ".1", "X Window server name already known", false},
        {std::string(host) + ":" + number, "X Window server name already known", false},
        {"unix:" + number, "X Window server name already known", false},
        {":4711", "ok", true},
        {"  :4711.0", "ok", true},
    };
    std::vector<Filled> seen(cases.size());
    Filled first;
    dialogs.expect({TITLE, GTK_RESPONSE_CANCEL, [&](GtkWidget* dialog) {
                        // The first states, before anything is typed.
                        first.state = guiGetValue(dialog, WIDGET_DISPLAY_NAME_SYNTAX_STATE);
                        first.addSensitive = gtk_widget_get_sensitive(
                            guiFindWidget(dialog, WIDGET_ADD_NEW_DISPLAY_NAME));
                        first.countSensitive = gtk_widget_get_sensitive(
                            guiFindWidget(dialog, WIDGET_NUMBER_OF_SCREENS));
                        for (size_t i = 0; i < cases.size(); i++)
                            fillDialog(cases[i].typed, LOOK_UP, nullptr, &seen[i])(dialog);
                        // Choosing how the screens are counted switches the count on and off.
                        Filled manual, automatic;
                        fillDialog(":4711", MANUAL, nullptr, &manual)(dialog);
                        fillDialog(":4711", LOOK_UP, nullptr, &automatic)(dialog);
                        EXPECT_TRUE(manual.countSensitive);
                        EXPECT_FALSE(automatic.countSensitive);
                        EXPECT_TRUE(automatic.transient);
                        EXPECT_TRUE(automatic.modal);
                        EXPECT_EQ(automatic.countLower, 1);
                        EXPECT_EQ(automatic.countUpper, 256);
                    }});
    run();
    EXPECT_EQ(first.state, "(empty)");
    EXPECT_FALSE(first.addSensitive);
    EXPECT_FALSE(first.countSensitive);
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE("typed \"" + cases[i].typed + "\"");
        EXPECT_EQ(seen[i].state, cases[i].state);
        // The entry cuts the longer texts: the whole text is its tooltip.
        EXPECT_EQ(seen[i].stateTooltip, cases[i].state);
        EXPECT_EQ(seen[i].addSensitive, cases[i].addable);
    }
    // Cancelled: nothing changes.
    expectNothingAdded();
    EXPECT_TRUE(dialogs.seen().size() == 1) << "no error dialog";
}

TEST_F(AddServer, LookingUpCountsTheScreensOfTheLiveServer) {
    xharness::XvfbServer other(xharness::XvfbOptions().withScreen(640, 480).withScreen(320, 240));
    ASSERT_TRUE(other.ok()) << other.error();
    Filled filled;
    dialogs.expect({TITLE, -10, fillDialog("  " + other.displayName(), LOOK_UP, nullptr, &filled)});
    run();
    EXPECT_EQ(filled.state, "ok");
    EXPECT_TRUE(filled.addSensitive);
    EXPECT_FALSE(filled.countSensitive);
    expectAdded(other.displayName(), 2);
    EXPECT_EQ(dialogs.seen().size(), 1u) << "no error dialog";
    EXPECT_EQ(windowfixture::statusText(window()), "");
}

TEST_F(AddServer, ATypedCountMakesThatManyScreensWithoutConnecting) {
    // Nothing listens there: the count alone decides.
    Filled filled;
    dialogs.expect({TITLE, -10, fillDialog(":4711", MANUAL, "3", &filled)});
    run();
    EXPECT_TRUE(filled.countSensitive);
    expectAdded(":4711", 3);
    EXPECT_EQ(dialogs.seen().size(), 1u) << "no error dialog";

    // A second one goes after it, and is the one selected; a server is named without the screen.
    dialogs.expect({TITLE, -10, fillDialog(":4712.0", MANUAL, "1", nullptr)});
    run();
    std::vector<windowfixture::Row> rows = addedRows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4].name, ":4712");
    EXPECT_EQ(rows[5].name, "  :4712.0");
    EXPECT_EQ(std::string(guiGetValue(window(), WIDGET_CONFIGURATION_MENU)), "\\:4712");
}

// A failure adds nothing and is shown, word for word, in an error dialog once the add-server
// dialog has gone, however far the temporary ring went round meanwhile.
struct FailureCase {
    const char* what;
    xharness::FakeHang hang; // the server looked up, for the look-up cases
    const char* count;       // typed, for the typed cases
    std::string (*expected)(const std::string& name);
};

TEST_F(AddServer, AFailureAddsNothingAndIsShownAfterTheDialog) {
    // A server that closes every connection is tried again until the bound.
    BoundShortened quick(ADD_SERVER_LOOK_UP, 1000);
    const FailureCase cases[] = {
        {"a server that closes the connection", xharness::FakeHang::CloseOnAccept, nullptr,
         [](const std::string& name) { return name; }},
        {"a screen more than a server may have", xharness::FakeHang::Answering, "300",
         [](const std::string& name) {
             return "X Window server '" + name + "' has more than 256 screens";
         }},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        xharness::FakeXServer fake(xharness::FakeXOptions().withHang(c.hang));
        ASSERT_TRUE(fake.ok()) << fake.error();
        const std::string name = fake.displayName();
        const size_t seenBefore = dialogs.seen().size();
        bool dialogGoneFirst = false;
        dialogs.expect(
            {TITLE, -10,
             fillDialog(name, c.count ? MANUAL : LOOK_UP, c.count, nullptr, [](GtkWidget* dialog) {
                 g_signal_connect(dialog, "destroy", G_CALLBACK(windowfixture::goRoundTheRing),
                                  nullptr);
             })});
        dialogs.expect({"Error", GTK_RESPONSE_CLOSE, [&](GtkWidget*) {
                            dialogGoneFirst = frontend.addServerDialog == nullptr;
                            GList* tops = gtk_window_list_toplevels();
                            for (GList* item = tops; item != nullptr; item = item->next)
                                if (gtk_widget_get_name(GTK_WIDGET(item->data)) ==
                                    std::string(WIDGET_ADD_DISPLAY_NAME))
                                    dialogGoneFirst = false;
                            g_list_free(tops);
                        }});
        run();
        ASSERT_EQ(dialogs.seen().size(), seenBefore + 2);
        const std::string shown = dialogs.seen().back().text;
        const std::string expected = c.expected(name);
        EXPECT_NE(shown.find(expected), std::string::npos) << shown;
        EXPECT_EQ(shown.find("ring text"), std::string::npos) << shown;
        EXPECT_TRUE(dialogGoneFirst);
        expectNothingAdded();
    }
}

// The look-up gives up on a server that never answers (after its bound, 10 seconds, here
// shortened) with the connect error, adding nothing.
TEST_F(AddServer, ALookUpOfAServerThatNeverAnswersGivesUp) {
    EXPECT_EQ(ADD_SERVER_LOOK_UP.defaultMs(), 10000u);
    BoundShortened quick(ADD_SERVER_LOOK_UP, 1000);
    xharness::FakeXServer silent(
        xharness::FakeXOptions().withHang(xharness::FakeHang::NeverAnswerSetup));
    ASSERT_TRUE(silent.ok()) << silent.error();
    std::string status;
    dialogs.expect({TITLE, -10, fillDialog(silent.displayName(), LOOK_UP, nullptr, nullptr)});
    dialogs.expect({"Error", GTK_RESPONSE_CLOSE, {}});
    // While it waits the window says so.
    guint probe = g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            if (frontend.currentInstance != nullptr && frontend.addServerDialog == nullptr)
                return TRUE;
            auto* text = static_cast<std::string*>(data);
            if (text->empty() && frontend.currentInstance != nullptr)
                *text = windowfixture::statusText(frontend.currentInstance->toplevel);
            return TRUE;
        },
        &status);
    frontendRunAddServerDialog(frontend.currentInstance);
    g_source_remove(probe);
    guitest::settle();
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_NE(dialogs.seen()[1].text.find(silent.displayName()), std::string::npos)
        << dialogs.seen()[1].text;
    EXPECT_TRUE(silent.waitForConnections(1));
    expectNothingAdded();
}

// While the look-up waits for a server that never speaks, the window stays drawn: another client
// maps a window over it and takes it away, and the window is drawn again, as before, long before
// the look-up gives up, with the connect error as ever.
TEST_F(AddServer, TheWindowIsRedrawnWhileALookUpWaits) {
    BoundShortened bound(ADD_SERVER_LOOK_UP, 6000);
    xharness::FakeXServer silent(
        xharness::FakeXOptions().withHang(xharness::FakeHang::NeverAnswerSetup));
    ASSERT_TRUE(silent.ok()) << silent.error();
    windowfixture::RedrawWatch watch(window(), [&] { return silent.waitForConnections(1); });
    dialogs.expect({TITLE, -10, fillDialog(silent.displayName(), LOOK_UP, nullptr, nullptr)});
    dialogs.expect({"Error", GTK_RESPONSE_CLOSE, [&](GtkWidget*) { watch.end(); }});
    run();
    watch.finish();
    EXPECT_TRUE(watch.waiting);
    ASSERT_TRUE(watch.drawn) << "the window never stood still, drawn";
    EXPECT_TRUE(watch.covered);
    EXPECT_TRUE(watch.redrawn) << "not drawn again while the look-up waited";
    EXPECT_TRUE(watch.beforeTheEnd) << "drawn again only once the look-up had given up";
    if (!watch.after.empty())
        windowfixture::savePixels(watch.after, watch.area(), "adddisplay-lookup-redrawn");
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[1].text,
              "Can't connect to display '" + silent.displayName() +
                  "' for 6 seconds - Make sure the X Window server is available and access is "
                  "granted");
    expectNothingAdded();
}

// The place of the dialog's Cancel, taken on the window's thread while the guard fills the
// dialog, for the client that clicks it.
struct CancelPlace {
    std::atomic<Window> window{0};
    std::atomic<int> x{-1}, y{-1};

    void take(GtkWidget* dialog) {
        GtkWidget* cancel = guiFindWidget(dialog, WIDGET_ADD_SERVER_CANCEL);
        ASSERT_TRUE(guitest::runUntil([cancel] { return gtk_widget_get_mapped(cancel) != FALSE; }));
        guitest::settle();
        const windowfixture::GiveUpPlace place = windowfixture::placeOf(cancel);
        x = place.x;
        y = place.y;
        window = place.window;
    }
    windowfixture::GiveUpPlace get() const {
        windowfixture::GiveUpPlace place;
        place.window = window;
        place.x = x;
        place.y = y;
        return place;
    }
};

// What the window showed when the dialog's Cancel was clicked, on the window's thread.
struct SeenAtCancel {
    bool clicked = false;
    std::string status;
};

void recordCancel(GtkWidget* dialog, SeenAtCancel* seen) {
    g_signal_connect(guiFindWidget(dialog, WIDGET_ADD_SERVER_CANCEL), "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer data) {
                         auto* seen = static_cast<SeenAtCancel*>(data);
                         seen->clicked = true;
                         seen->status =
                             windowfixture::statusText(frontend.currentInstance->toplevel);
                     }),
                     seen);
}

const char* giveUpName(windowfixture::GiveUp how) {
    return how == windowfixture::GiveUp::Click ? "a click on Cancel" : "Escape";
}

// A look-up of a server that accepts and never speaks runs with its whole bound (10 seconds)
// until the user gives it up with the dialog's Cancel or with Escape: then the run ends at once,
// shows no error, adds nothing, and the server sees the connection go. Meanwhile the status bar
// said what the dialog waited for and how long at most.
TEST_F(AddServer, GivingUpALookUpOfAServerThatNeverAnswersEndsItAtOnce) {
    ASSERT_EQ(ADD_SERVER_LOOK_UP.ms(), 10000u);
    for (windowfixture::GiveUp how :
         {windowfixture::GiveUp::Click, windowfixture::GiveUp::Escape}) {
        SCOPED_TRACE(giveUpName(how));
        xharness::FakeXServer silent(
            xharness::FakeXOptions().withHang(xharness::FakeHang::NeverAnswerSetup));
        ASSERT_TRUE(silent.ok()) << silent.error();
        CancelPlace place;
        SeenAtCancel seen;
        const size_t dialogsBefore = dialogs.seen().size();
        dialogs.expect(
            {TITLE, -10,
             fillDialog(silent.displayName(), LOOK_UP, nullptr, nullptr, [&](GtkWidget* dialog) {
                 place.take(dialog);
                 recordCancel(dialog, &seen);
             })});
        windowfixture::UserGivesUp user(
            window(), how, [&] { return silent.waitForConnections(1); },
            [&] { return place.get(); });
        frontendRunAddServerDialog(frontend.currentInstance);
        const auto ended = std::chrono::steady_clock::now();
        user.finish();
        ASSERT_TRUE(user.acted) << "the look-up was never seen waiting";
        EXPECT_LT(ended - user.actedAt, std::chrono::seconds(1)) << "the wait went on";
        guitest::settle();
        EXPECT_EQ(frontend.addServerDialog, nullptr);
        EXPECT_EQ(dialogs.seen().size(), dialogsBefore + 1) << "an error was shown";
        expectNothingAdded();
        EXPECT_EQ(windowfixture::statusText(window()), "");
        EXPECT_TRUE(silent.waitForOpenAtMost(0)) << "the connection attempt was not abandoned";
        if (how == windowfixture::GiveUp::Click) {
            EXPECT_TRUE(seen.clicked);
            EXPECT_EQ(seen.status, "Trying to connect with the X Window server '" +
                                       silent.displayName() + "' (at most 10 sec)");
        }
    }
}

// The second click of a double click, at root x, y through XTest, sent from the main loop once
// the dialog has stopped taking input: made insensitive, or gone.
struct SecondClick {
    GtkWidget* dialog = nullptr;
    int x = -1, y = -1;
    bool sent = false;

    void watch(GtkWidget* watched, int rootX, int rootY) {
        dialog = watched;
        x = rootX;
        y = rootY;
        g_signal_connect(dialog, "state-changed", G_CALLBACK(onStateChanged), this);
        g_signal_connect(dialog, "destroy", G_CALLBACK(onDestroy), this);
    }
    static void onStateChanged(GtkWidget* widget, GtkStateType, gpointer self) {
        if (!gtk_widget_is_sensitive(widget))
            static_cast<SecondClick*>(self)->later();
    }
    static void onDestroy(GtkWidget*, gpointer self) { static_cast<SecondClick*>(self)->later(); }
    // From the main loop: the dialog's own change reaches the server first.
    void later() {
        if (dialog == nullptr)
            return;
        g_signal_handlers_disconnect_by_data(dialog, this);
        dialog = nullptr;
        g_idle_add(
            [](gpointer self) -> gboolean {
                static_cast<SecondClick*>(self)->send();
                return FALSE;
            },
            this);
    }
    void send() {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        XSync(display, False);
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        sent = true;
    }
};

// A double click on the dialog's Cancel during a look-up of a server that never speaks: the first
// click gives the look-up up, and the dialog stays, insensitive, for the double-click time (long
// here, as for a slow hand on a loaded machine), so that the second click lands on it, not on the
// page below: "Multiple telepointers" of the server, which the dialog's Cancel was moved over,
// keeps its value. Then the dialog goes, nothing added and no error shown.
TEST_F(AddServer, ADoubleClickOnCancelAsTheLookUpEndsLeavesThePageBelowAlone) {
    windowfixture::DoubleClickTime slow(3000);
    xharness::FakeXServer silent(
        xharness::FakeXOptions().withHang(xharness::FakeHang::NeverAnswerSetup));
    ASSERT_TRUE(silent.ok()) << silent.error();
    GtkWidget* multiple = find(WIDGET_TELEPOINTER_MULTIPLE);
    ASSERT_TRUE(gtk_widget_is_drawable(multiple)) << "the check button below is not shown";
    const std::string below = value(WIDGET_TELEPOINTER_MULTIPLE);
    CancelPlace place;
    SecondClick second;
    dialogs.expect(
        {TITLE, -10,
         fillDialog(silent.displayName(), LOOK_UP, nullptr, nullptr, [&](GtkWidget* dialog) {
             ASSERT_TRUE(
                 guitest::runUntil([dialog] { return gtk_widget_get_mapped(dialog) != FALSE; }));
             guitest::settle();
             // Cancel's middle over the check button's middle.
             const windowfixture::GiveUpPlace cancel =
                 windowfixture::placeOf(guiFindWidget(dialog, WIDGET_ADD_SERVER_CANCEL));
             const windowfixture::GiveUpPlace check = windowfixture::placeOf(multiple);
             gint x = 0, y = 0;
             gtk_window_get_position(GTK_WINDOW(dialog), &x, &y);
             gtk_window_move(GTK_WINDOW(dialog), x + check.x - cancel.x, y + check.y - cancel.y);
             ASSERT_TRUE(guitest::runUntil([&] {
                 return windowfixture::placeOf(guiFindWidget(dialog, WIDGET_ADD_SERVER_CANCEL)).x ==
                        check.x;
             }));
             place.take(dialog);
             second.watch(dialog, check.x, check.y);
         })});
    windowfixture::UserGivesUp user(
        window(), windowfixture::GiveUp::Click, [&] { return silent.waitForConnections(1); },
        [&] { return place.get(); });
    frontendRunAddServerDialog(frontend.currentInstance);
    user.finish();
    EXPECT_TRUE(guitest::runUntil([&] { return second.sent; }));
    guitest::settle();
    ASSERT_TRUE(user.acted) << "the look-up was never seen waiting";
    EXPECT_EQ(frontend.addServerDialog, nullptr);
    EXPECT_EQ(value(WIDGET_TELEPOINTER_MULTIPLE), below) << "the second click reached the page";
    EXPECT_EQ(dialogs.seen().size(), 1u) << "an error was shown";
    frontendCollectPages(frontend.currentInstance, &frontend.editCopy);
    expectNothingAdded();
}

// Whether the process runs: it exists and has not ended (an ended child of the look-up's
// program waits for its new parent).
bool running(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] != 'Z';
}

// A name without a colon goes to the look-up program, which here never answers: giving the wait
// up ends the run at once and ends the program with what it started, adding nothing and showing
// no error; meanwhile the status bar said which name was looked up and how long at most.
TEST_F(AddServer, GivingUpTheLookUpProgramEndsItWithWhatItStarted) {
    windowfixture::LookUpProgram lookUp(
        "echo $$ >\"$ROOT/pid\"; sleep 600 & echo $! >\"$ROOT/child\"; wait");
    CancelPlace place;
    SeenAtCancel seen;
    dialogs.expect(
        {TITLE, -10, fillDialog("  myterminal", MANUAL, "1", nullptr, [&](GtkWidget* dialog) {
             place.take(dialog);
             recordCancel(dialog, &seen);
         })});
    windowfixture::UserGivesUp user(
        window(), windowfixture::GiveUp::Click,
        [&] {
            // Both the program and what it started run once the child's pid is written.
            for (int tries = 0; tries < 500 && lookUp.pidIn("child") <= 0; tries++)
                usleep(10 * 1000);
            return lookUp.pidIn("child") > 0;
        },
        [&] { return place.get(); });
    frontendRunAddServerDialog(frontend.currentInstance);
    const auto ended = std::chrono::steady_clock::now();
    user.finish();
    ASSERT_TRUE(user.acted) << "the look-up program never ran";
    EXPECT_LT(ended - user.actedAt, std::chrono::seconds(1)) << "the wait went on";
    guitest::settle();
    EXPECT_EQ(dialogs.seen().size(), 1u) << "an error was shown";
    expectNothingAdded();
    EXPECT_TRUE(seen.clicked);
    EXPECT_EQ(seen.status, "Looking up the display name 'myterminal' (at most 20 sec)");
    EXPECT_FALSE(running(lookUp.pidIn("pid"))) << "the look-up program was left running";
    const pid_t child = lookUp.pidIn("child");
    EXPECT_TRUE(guitest::runUntil([child] { return !running(child); }))
        << "what the look-up program started was left running";
}

// A name without a colon is what the look-up program makes of it: the server it names is added
// under that name, and what it refuses, or names a server the edit copy has, adds nothing and is
// shown once the dialog is gone.
struct ShortNameCase {
    const char* what;
    std::string script; // the look-up program's body
    std::string error;  // shown, or empty when the server is added
};

TEST_F(AddServer, ANameWithoutAColonIsWhatTheLookUpMakesOfIt) {
    const std::string master = guitest::server->displayName();
    // The one that adds comes last: the others compare with the edit copy from before.
    const ShortNameCase cases[] = {
        {"a name the look-up refuses", "echo \"no such terminal: $2\"; exit 1",
         "no such terminal: mybox"},
        {"a name of a server already there", "echo " + master + "; exit 0",
         "X Window server name already known"},
        {"a name the look-up does not know", "echo \"$2\"; exit 0",
         "No display is known by the name 'mybox' - type the display as host:number"},
        {"a name the look-up knows", "[ \"$2\" = mybox ] && echo :4711 && exit 0; exit 1", ""},
    };
    for (const ShortNameCase& c : cases) {
        SCOPED_TRACE(c.what);
        windowfixture::LookUpProgram lookUp(c.script);
        Filled filled;
        const size_t seenBefore = dialogs.seen().size();
        dialogs.expect({TITLE, -10, fillDialog("mybox", MANUAL, "2", &filled)});
        if (!c.error.empty())
            dialogs.expect({"Error", GTK_RESPONSE_CLOSE, {}});
        run();
        EXPECT_EQ(filled.state, "to be looked up");
        EXPECT_TRUE(filled.addSensitive);
        if (c.error.empty()) {
            EXPECT_EQ(dialogs.seen().size(), seenBefore + 1) << "an error was shown";
            expectAdded(":4711", 2);
            continue;
        }
        ASSERT_EQ(dialogs.seen().size(), seenBefore + 2);
        EXPECT_EQ(dialogs.seen().back().text, c.error);
        expectNothingAdded();
    }
}

// Whatever the state entry says of the typed name shows whole at the dialog's own size: its text
// starts at the entry's start and ends inside it.
TEST_F(AddServer, EveryStateTextShowsWhole) {
    const std::string master = guitest::server->displayName();
    const std::string names[] = {"", "mybox", ":4711", master, ":", "host:x", "host :0", ":0.x"};
    dialogs.expect({TITLE, GTK_RESPONSE_CANCEL, [&](GtkWidget* dialog) {
                        ASSERT_TRUE(guitest::runUntil(
                            [dialog] { return gtk_widget_get_mapped(dialog) != FALSE; }));
                        GtkWidget* state = guiFindWidget(dialog, WIDGET_DISPLAY_NAME_SYNTAX_STATE);
                        for (const std::string& name : names) {
                            SCOPED_TRACE(name);
                            fillDialog(name, LOOK_UP, nullptr, nullptr)(dialog);
                            guitest::settle();
                            const std::string text =
                                guiGetValue(dialog, WIDGET_DISPLAY_NAME_SYNTAX_STATE);
                            gint x = 0, width = 0;
                            gtk_entry_get_layout_offsets(GTK_ENTRY(state), &x, nullptr);
                            pango_layout_get_pixel_size(gtk_entry_get_layout(GTK_ENTRY(state)),
                                                        &width, nullptr);
                            GtkAllocation area;
                            gtk_widget_get_allocation(state, &area);
                            EXPECT_GE(x, 0) << text << " is cut at its start";
                            EXPECT_LE(x + width, area.width) << text << " is cut at its end";
                        }
                    }});
    run();
}

// Screenshots of the dialog in each state of the name, over the main window.
TEST_F(AddServer, TheDialogInEachStateAsDrawn) {
    const std::string master = guitest::server->displayName();
    struct Shot {
        const char* file;
        std::string typed;
        const char* mode;
    };
    const Shot shots[] = {
        {"adddisplay-empty", "", LOOK_UP},
        {"adddisplay-malformed", "host:x", LOOK_UP},
        {"adddisplay-known", master, LOOK_UP},
        {"adddisplay-ok-manual", ":4711", MANUAL},
    };
    dialogs.expect({TITLE, GTK_RESPONSE_CANCEL, [&](GtkWidget* dialog) {
                        gtk_window_move(GTK_WINDOW(dialog), 0, 0);
                        ASSERT_TRUE(guitest::runUntil(
                            [dialog] { return gtk_widget_get_mapped(dialog) != FALSE; }));
                        for (const Shot& shot : shots) {
                            fillDialog(shot.typed, shot.mode, nullptr, nullptr)(dialog);
                            guitest::settle();
                            // The window's own background from the resource text.
                            pagetest::Shot picture(dialog, shot.file);
                            ASSERT_TRUE(picture.ok());
                            EXPECT_EQ(picture.at(dialog, 2, 2), "#505050") << shot.file;
                        }
                    }});
    run();
}

TEST_F(AddServer, TheHandlersWithoutADialogAreAnInternalError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ(frontend.addServerDialog, nullptr);
    for (void (*handler)() : {+[] { frontendOnNewDisplayNameChanged(nullptr, nullptr); },
                              +[] { frontendOnScreensModeToggled(nullptr, nullptr); }}) {
        EXPECT_EXIT(
            {
                testsupport::skipLeakCheckAtExit();
                logSetDestination("stderr");
                handler();
            },
            ::testing::ExitedWithCode(1), "Internal error");
    }
}

} // namespace
