// The toolkit fixture itself: GTK runs on the program's Xvfb, expected dialogs are answered in
// nested loops, an unexpected one fails the test instead of hanging it, runUntil gives up at its
// bound, and a screenshot shows the window's pixels.
#include "guitest.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new guitest::Environment("test_guifixture"));

using GuiFixture = guitest::GuiTest;

TEST_F(GuiFixture, ToolkitOnTheProgramsServer) {
    ASSERT_TRUE(guitest::server);
    GdkDisplay* display = gdk_display_get_default();
    ASSERT_NE(display, nullptr);
    std::string name = gdk_display_get_name(display);
    EXPECT_EQ(name.substr(0, guitest::server->displayName().size()),
              guitest::server->displayName());
}

// A message dialog run the way the program runs its messages.
int runMessage(const char* title, const char* text) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_YES_NO, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response;
}

TEST_F(GuiFixture, ExpectedDialogsAnsweredInOrder) {
    std::string filled;
    dialogs.expect({"first", GTK_RESPONSE_YES,
                    [&](GtkWidget* dialog) { filled = gtk_window_get_title(GTK_WINDOW(dialog)); }});
    dialogs.expect({"second", GTK_RESPONSE_NO, {}});
    EXPECT_EQ(runMessage("Title one", "the first question"), GTK_RESPONSE_YES);
    EXPECT_EQ(runMessage("Title two", "the second question"), GTK_RESPONSE_NO);
    EXPECT_EQ(filled, "Title one");
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[0].text, "the first question");
    EXPECT_EQ(dialogs.seen()[1].title, "Title two");
    EXPECT_TRUE(dialogs.seen()[1].expected);
    EXPECT_EQ(dialogs.pending(), 0u);
}

// A modal dialog shown and left to the guard, made after the one it answers first.
GtkWidget* showModal(const char* title) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", title);
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    gtk_widget_show(dialog);
    return dialog;
}

// An answer may end windows that the guard's walk still has ahead of it: by what it fills in, by
// the dialog's own response handler, and through the main loop that the answer runs.
TEST_F(GuiFixture, AnAnswerThatDestroysLaterWindowsEndsThemForGood) {
    struct DestroyCase {
        const char* name;
        bool byFill;     // else by the answered dialog's response handler
        bool viaTheLoop; // destroyed by an idle call that the fill's wait lets run
    };
    const DestroyCase cases[] = {
        {"by the fill", true, false},
        {"by the response handler", false, false},
        {"by an idle call the fill waits for", true, true},
    };
    for (const DestroyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t seenBefore = dialogs.seen().size();
        GtkWidget* first = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                  GTK_BUTTONS_YES_NO, "%s", "first");
        gtk_window_set_title(GTK_WINDOW(first), "first");
        // Made after the first, so listed after it; never answered, they are gone first.
        std::vector<GtkWidget*> later = {showModal("later one"), showModal("later two")};
        bool gone[2] = {false, false};
        for (int i = 0; i < 2; ++i)
            g_signal_connect(later[i], "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) {
                                 *static_cast<bool*>(flag) = true;
                             }),
                             &gone[i]);
        auto destroyLater = [&] {
            for (GtkWidget* window : later)
                gtk_widget_destroy(window);
        };
        if (!c.byFill)
            g_signal_connect_swapped(first, "response", G_CALLBACK(+[](gpointer data) {
                                         (*static_cast<decltype(destroyLater)*>(data))();
                                     }),
                                     &destroyLater);
        dialogs.expect({"first", GTK_RESPONSE_YES, [&](GtkWidget*) {
                            if (!c.byFill)
                                return;
                            if (!c.viaTheLoop) {
                                destroyLater();
                                return;
                            }
                            g_idle_add(
                                [](gpointer data) -> gboolean {
                                    (*static_cast<decltype(destroyLater)*>(data))();
                                    return FALSE;
                                },
                                &destroyLater);
                            EXPECT_TRUE(guitest::runUntil([&] { return gone[0] && gone[1]; }));
                        }});
        EXPECT_EQ(gtk_dialog_run(GTK_DIALOG(first)), GTK_RESPONSE_YES);
        gtk_widget_destroy(first);
        EXPECT_TRUE(gone[0] && gone[1]);
        ASSERT_EQ(dialogs.seen().size(), seenBefore + 1);
        EXPECT_EQ(dialogs.seen().back().title, "first");
        guitest::settle();
        // The next dialog is answered as usual.
        dialogs.expect({"again", GTK_RESPONSE_NO, {}});
        EXPECT_EQ(runMessage("again", "and again"), GTK_RESPONSE_NO);
        EXPECT_EQ(dialogs.pending(), 0u);
    }
}

int unexpectedResponse;

TEST_F(GuiFixture, UnexpectedDialogFailsAndEnds) {
    EXPECT_NONFATAL_FAILURE(unexpectedResponse = runMessage("Surprise", "nobody waits for me"),
                            "unexpected modal window: title \"Surprise\"");
    EXPECT_EQ(unexpectedResponse, GTK_RESPONSE_DELETE_EVENT);
}

TEST_F(GuiFixture, DialogNotMatchingTheNextExpectationFails) {
    dialogs.expect({"other", GTK_RESPONSE_YES, {}});
    EXPECT_NONFATAL_FAILURE(unexpectedResponse = runMessage("Wrong", "not this one"),
                            "unexpected modal window");
    EXPECT_EQ(unexpectedResponse, GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(dialogs.pending(), 1u);
    // Still waiting, and met now.
    EXPECT_EQ(runMessage("Other", "the other one"), GTK_RESPONSE_YES);
    EXPECT_EQ(dialogs.pending(), 0u);
}

TEST_F(GuiFixture, RunUntilStopsAtItsBound) {
    bool fired = false;
    g_timeout_add(
        50,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return FALSE;
        },
        &fired);
    EXPECT_TRUE(guitest::runUntil([&] { return fired; }));
    EXPECT_FALSE(guitest::runUntil([] { return false; }, 100));
}

TEST_F(GuiFixture, ScreenshotShowsTheWindow) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
    GdkColor red = {0, 0xffff, 0, 0};
    gtk_widget_modify_bg(window, GTK_STATE_NORMAL, &red);
    ASSERT_TRUE(guitest::showAndWait(window));
    std::string path = guitest::saveScreenshot(window, "guifixture-red");
    ASSERT_FALSE(path.empty());
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(picture, nullptr) << (error ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 120);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 80);
    const guchar* centre = gdk_pixbuf_get_pixels(picture) + 40 * gdk_pixbuf_get_rowstride(picture) +
                           60 * gdk_pixbuf_get_n_channels(picture);
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(centre[2], 0);
    g_object_unref(picture);
}

TEST_F(GuiFixture, CriticalFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(gtk_widget_show(nullptr), "Gtk critical");
}

} // namespace
