// Message dialogs, the status bar, warnings, the file chooser, window modes, the move drag, window
// flags and the X accessors, on Xvfb without a window manager: every modal dialog is answered by
// the fixture, and the effects on the server are read by an observer of its own.
#include "guitest.h"

#include "framework/gui/dialogs.h"
#include "framework/gui/widgets.h"
#include "support/child.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XTest.h>

namespace {

// Drives the framework's message, status, warning, file-chooser and window functions on a private
// X server, with every modal dialog answered through expectations queued on dialogs.expect, whose
// fill steps inspect the dialog before the fixture answers it. The Dialogs fixture builds one
// unshown form with registered decoration, progress-bar and status-bar widgets. It also opens a
// second connection, observer_, which reads window attributes, properties, cursors and grabs as
// the server holds them. Because the form and the observer reach the server over separate
// connections, each server-side check follows a sync, a settle or a runUntil poll. Chooser and
// MoveDrag extend the fixture, one with a prepared home directory and the other with press
// counters around the drag handler.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new guitest::Environment("test_dialogs"));

using Buttons = std::vector<std::pair<std::string, int>>;

// The buttons of a dialog's action area: label (or stock id) and response, sorted (the order on
// screen is the toolkit's).
Buttons buttonsOf(GtkWidget* dialog) {
    Buttons buttons;
    // The list returned here is a fresh list owned by this function, hence the g_list_free below;
    // the widgets in it still belong to the dialog.
    GList* children =
        gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
    for (GList* item = children; item; item = item->next) {
        GtkWidget* button = GTK_WIDGET(item->data);
        if (!GTK_IS_BUTTON(button))
            continue;
        // Stock buttons report their stock id, such as gtk-ok, as their label, so the expected
        // tables below list ids rather than visible words; a button without a label is kept with
        // an empty one.
        const char* label = gtk_button_get_label(GTK_BUTTON(button));
        buttons.emplace_back(label ? label : "",
                             gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), button));
    }
    g_list_free(children);
    // Sorting by label and then response makes the comparison independent of the toolkit's order:
    // a Yes/No pair always reads {gtk-no, gtk-yes}.
    std::sort(buttons.begin(), buttons.end());
    return buttons;
}

// Enum properties such as message-type or window-position are read into the int as their numeric
// value, so the result compares directly with GTK_MESSAGE_* or GTK_WIN_POS_* constants.
int intProperty(GtkWidget* widget, const char* name) {
    int value = 0;
    g_object_get(widget, name, &value, nullptr);
    return value;
}

// What a status bar shows.
std::string statusText(GtkWidget* bar) {
    std::string text;
    // Only the first label in the message area counts; without one the result stays empty, which
    // the tests also read as a cleared status.
    GtkWidget* area = gtk_statusbar_get_message_area(GTK_STATUSBAR(bar));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* item = children; item; item = item->next)
        if (GTK_IS_LABEL(item->data)) {
            text = gtk_label_get_text(GTK_LABEL(item->data));
            break;
        }
    g_list_free(children);
    return text;
}

// A round trip on the form's own connection, so that requests the toolkit has queued reach the
// server before the observer, on its separate connection, reads the result.
void sync() {
    gdk_display_sync(gdk_display_get_default());
}

// A form with a status bar "message", a progress bar "progressbar" and a container "decoration".
class Dialogs : public guitest::GuiTest {
  protected:
    // Without a working observer connection none of the server-side checks could be made, so the
    // fixture stops here.
    void SetUp() override {
        ASSERT_TRUE(observer_.ok());
        o_ = observer_.display();
        // The form is built but not shown: tests that need it realized and mapped call show(), and
        // several rely on it staying unrealized until then.
        top_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(top_), "Form");
        gtk_window_set_default_size(GTK_WINDOW(top_), 300, 200);
        decoration_ = gtk_vbox_new(FALSE, 0);
        gtk_container_add(GTK_CONTAINER(top_), decoration_);
        GtkWidget* area = gtk_label_new("Form area");
        // Labels have no X window of their own, and this one fills the top of the 300 by 200
        // window, so the pointer at 20,20 is over the toplevel's own window.
        gtk_widget_set_size_request(area, 300, 150);
        progress_ = gtk_progress_bar_new();
        status_ = gtk_statusbar_new();
        gtk_box_pack_start(GTK_BOX(decoration_), area, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(decoration_), progress_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(decoration_), status_, FALSE, FALSE, 0);
        // The tests below expect the framework to find these widgets by name: guiStatus writes to
        // the status bar and pulses the progress bar, guiShowWindow changes the decoration
        // container's border, and guiXWindowId resolves "message".
        guiRegisterWidget(top_, decoration_, "decoration");
        guiRegisterWidget(top_, progress_, "progressbar");
        guiRegisterWidget(top_, status_, "message");
        // Only the contents are shown; the toplevel itself stays hidden.
        gtk_widget_show_all(decoration_);
    }

    // Maps the form and waits for it through showAndWait, recording a fatal failure if it never
    // appears.
    void show() { ASSERT_TRUE(guitest::showAndWait(top_)); }

    // Only meaningful once the widget is realized, since an unrealized widget has no GdkWindow to
    // take the XID from.
    Window xid(GtkWidget* window) const { return GDK_WINDOW_XID(gtk_widget_get_window(window)); }

    // Asked on the observer's connection, so it reports what the server holds; if the request
    // fails the zeroed struct comes back as it was.
    XWindowAttributes attributes(Window window) const {
        XWindowAttributes seen = {};
        XGetWindowAttributes(o_, window, &seen);
        return seen;
    }

    // Waits until the server shows the window's map state as wanted.
    bool waitMapState(Window window, int state) {
        // Each poll makes a fresh round trip, so a change sent by the form is seen as soon as the
        // server has applied it; IsViewable also needs every ancestor mapped.
        return guitest::runUntil([&] { return attributes(window).map_state == state; });
    }

    // The decorations field of _MOTIF_WM_HINTS; none without the property or the field.
    std::optional<long> motifDecorations(Window window) const {
        auto hints = observer_.property(window, "_MOTIF_WM_HINTS");
        // Xlib hands format-32 property data back as an array of long, hence the sizeof(long)
        // units: flags, functions and decorations must all be present.
        if (!hints || hints->format != 32 || hints->bytes.size() < 3 * sizeof(long))
            return std::nullopt;
        const long* fields = reinterpret_cast<const long*>(hints->bytes.data());
        // The flag with value 2 in the first word says whether the decorations word is in use;
        // without it that word means nothing and no value is returned.
        if (!(fields[0] & 2))
            return std::nullopt;
        return fields[2];
    }

    // The names of the atoms in a format-32 property, in stored order; an absent property or
    // another format gives an empty list.
    std::vector<std::string> atomList(Window window, const char* name) const {
        std::vector<std::string> names;
        auto value = observer_.property(window, name);
        if (!value || value->format != 32)
            return names;
        const long* atoms = reinterpret_cast<const long*>(value->bytes.data());
        for (size_t i = 0; i < value->bytes.size() / sizeof(long); ++i) {
            // Each atom is named on the observer; an atom without a name becomes an empty string.
            char* atomName = XGetAtomName(o_, static_cast<Atom>(atoms[i]));
            names.emplace_back(atomName ? atomName : "");
            XFree(atomName);
        }
        return names;
    }

    // The cursor shown over a window of the observer's own with the font cursor glyph, far from
    // the form.
    std::optional<xharness::CursorPicture> fontCursorPicture(unsigned glyph) {
        // The window is InputOnly and override-redirect, 50 by 50 at 1000,800, so the pointer at
        // its centre, 1025,825, shows this font cursor and nothing of the form.
        XSetWindowAttributes set = {};
        set.override_redirect = True;
        set.cursor = XCreateFontCursor(o_, glyph);
        Window window =
            XCreateWindow(o_, DefaultRootWindow(o_), 1000, 800, 50, 50, 0, CopyFromParent,
                          InputOnly, CopyFromParent, CWOverrideRedirect | CWCursor, &set);
        XMapWindow(o_, window);
        XSync(o_, False);
        // Pictures are compared rather than cursor ids, because this cursor and the form's are
        // resources of different connections and cannot share an id.
        auto picture = xharness::cursorAt(o_, 1025, 825);
        // Window and cursor are removed again before returning, so later cursor reads do not meet
        // them.
        XDestroyWindow(o_, window);
        XFreeCursor(o_, set.cursor);
        XSync(o_, False);
        return picture;
    }

    // The cursor shown over the form's area (its top-left part, where only the window's own X
    // window lies).
    std::optional<xharness::CursorPicture> formCursor() {
        // The sync makes any cursor change the form requested reach the server before the
        // pointer's picture is read.
        sync();
        int x = 0, y = 0;
        Window child = 0;
        // cursorAt takes root coordinates, so the form-relative point 20,20 is translated first.
        XTranslateCoordinates(o_, xid(top_), DefaultRootWindow(o_), 20, 20, &x, &y, &child);
        return xharness::cursorAt(o_, x, y);
    }

    // A second connection to the same test server, independent of the toolkit's own.
    xharness::Observer observer_{guitest::server->displayName()};
    // The observer's Display, kept at hand for the Xlib calls in the tests.
    Display* o_ = nullptr;
    GtkWidget* top_ = nullptr;
    GtkWidget* decoration_ = nullptr;
    GtkWidget* progress_ = nullptr;
    GtkWidget* status_ = nullptr;
};

// What a message dialog looked like when the fixture answered it.
struct MessageSeen {
    // The -1 presets match no GTK value, so a fill step that never ran shows up as a mismatch
    // rather than as a lucky default.
    int type = -1;
    Buttons buttons;
    int position = -1;
    // overrideRedirect stays false unless inspect was given the observer.
    bool decorated = true;
    bool overrideRedirect = false;
};

// A fill step of the fixture recording the dialog into seen.
std::function<void(GtkWidget*)> inspect(MessageSeen& seen, Display* observer = nullptr) {
    // seen is captured by reference: the step runs while the dialog call is still on the stack, so
    // a local MessageSeen in the test outlives it.
    return [&seen, observer](GtkWidget* dialog) {
        seen.type = intProperty(dialog, "message-type");
        seen.buttons = buttonsOf(dialog);
        seen.position = intProperty(dialog, "window-position");
        seen.decorated = gtk_window_get_decorated(GTK_WINDOW(dialog));
        // override_redirect can only be read from the server, so it is taken only when the caller
        // passes the observer connection.
        if (observer) {
            XWindowAttributes attributes = {};
            XGetWindowAttributes(observer, GDK_WINDOW_XID(gtk_widget_get_window(dialog)),
                                 &attributes);
            seen.overrideRedirect = attributes.override_redirect;
        }
    };
}

// Text that would misbehave as a format or as markup.
constexpr const char* kLiteral = "100%s done %n <b>bold</b> & 5%";

TEST_F(Dialogs, EachMessageTypeBringsItsButtonsPlacementTitleAndResult) {
    // One row per call: how to call it, the expected title, message type, sorted buttons and
    // placement, the response the fixture gives, what the call must return and how many problems
    // it must log.
    struct Case {
        const char* what;
        std::function<int(GtkWidget*, const char*)> call;
        std::string title;
        int type;
        Buttons buttons;
        int position;
        int answer;
        int result;
        int problems;
    };
    const Buttons ok = {{"gtk-ok", GTK_RESPONSE_OK}};
    const Buttons yesNo = {{"gtk-no", GTK_RESPONSE_NO}, {"gtk-yes", GTK_RESPONSE_YES}};
    const Buttons okCancel = {{"gtk-cancel", GTK_RESPONSE_CANCEL}, {"gtk-ok", GTK_RESPONSE_OK}};
    const Buttons close = {{"gtk-close", GTK_RESPONSE_CLOSE}};
    const Buttons quit = {{"_Quit", GTK_RESPONSE_CLOSE}};
    const int centred = GTK_WIN_POS_CENTER_ON_PARENT;
    const int mouse = GTK_WIN_POS_MOUSE;
    // The calls with no options; the trailing 0 closes the option list, as in every call below.
    auto plain = [](GuiMessageType type) {
        return [type](GtkWidget* parent, const char* text) {
            return guiMessage(parent, type, text, 0);
        };
    };
    const Case cases[] = {
        {"info", plain(GUI_MESSAGE_INFO), "Info", GTK_MESSAGE_INFO, ok, centred, GTK_RESPONSE_OK, 1,
         0},
        {"info closed", plain(GUI_MESSAGE_INFO), "Info", GTK_MESSAGE_INFO, ok, centred,
         GTK_RESPONSE_DELETE_EVENT, 1, 0},
        {"question yes", plain(GUI_MESSAGE_QUESTION), "Question", GTK_MESSAGE_QUESTION, yesNo,
         centred, GTK_RESPONSE_YES, 1, 0},
        {"question no", plain(GUI_MESSAGE_QUESTION), "Question", GTK_MESSAGE_QUESTION, yesNo,
         centred, GTK_RESPONSE_NO, 0, 0},
        {"warning ok", plain(GUI_MESSAGE_WARNING), "Warning", GTK_MESSAGE_WARNING, okCancel,
         centred, GTK_RESPONSE_OK, 1, 0},
        {"warning cancel", plain(GUI_MESSAGE_WARNING), "Warning", GTK_MESSAGE_WARNING, okCancel,
         centred, GTK_RESPONSE_CANCEL, 0, 0},
        {"warning with only OK",
         [](GtkWidget* parent, const char* text) {
             // OK alone replaces the warning's OK/Cancel pair; a close then counts as OK and
             // returns 1.
             return guiMessage(parent, GUI_MESSAGE_WARNING, text, GUI_OPTION_OK, 0);
         },
         "Warning", GTK_MESSAGE_WARNING, ok, centred, GTK_RESPONSE_DELETE_EVENT, 1, 0},
        {"error", plain(GUI_MESSAGE_ERROR), "Error", GTK_MESSAGE_ERROR, close, mouse,
         GTK_RESPONSE_CLOSE, 1, 0},
        {"fatal", plain(GUI_MESSAGE_FATAL), "Fatal error", GTK_MESSAGE_ERROR, quit, mouse,
         GTK_RESPONSE_CLOSE, 1, 0},
        {"options in order",
         [](GtkWidget* parent, const char* text) {
             // Later options win: YES_NO after OK_CANCEL leaves Yes and No only, AT_MOUSE moves it
             // to the pointer, and TITLE takes the next argument as its text.
             return guiMessage(parent, GUI_MESSAGE_INFO, text, GUI_OPTION_TITLE, "Mine",
                               GUI_OPTION_OK_CANCEL, GUI_OPTION_YES_NO, GUI_OPTION_AT_MOUSE, 0);
         },
         "Mine", GTK_MESSAGE_INFO, yesNo, mouse, GTK_RESPONSE_YES, 1, 0},
        {"close and centred",
         [](GtkWidget* parent, const char* text) {
             // CLOSE replaces the fatal dialog's Quit button and CENTER_ON_PARENT its at-mouse
             // placement.
             return guiMessage(parent, GUI_MESSAGE_FATAL, text, GUI_OPTION_CLOSE,
                               GUI_OPTION_CENTER_ON_PARENT, 0);
         },
         "Fatal error", GTK_MESSAGE_ERROR, close, centred, GTK_RESPONSE_CLOSE, 1, 0},
        {"quit only",
         [](GtkWidget* parent, const char* text) {
             // QUIT_ONLY gives a question a single Quit button answering with CLOSE, which still
             // returns 1.
             return guiMessage(parent, GUI_MESSAGE_QUESTION, text, GUI_OPTION_QUIT_ONLY, 0);
         },
         "Question", GTK_MESSAGE_QUESTION, quit, centred, GTK_RESPONSE_CLOSE, 1, 0},
        {"unknown option skipped",
         [](GtkWidget* parent, const char* text) {
             // The unknown option 99 is logged once and skipped; the option after it still
             // applies.
             return guiMessage(parent, GUI_MESSAGE_INFO, text, 99, GUI_OPTION_OK_CANCEL, 0);
         },
         "Info", GTK_MESSAGE_INFO, okCancel, centred, GTK_RESPONSE_CANCEL, 0, 1},
        {"unknown type",
         [](GtkWidget* parent, const char* text) {
             // An out-of-range type logs one problem and falls back to an untitled
             // GTK_MESSAGE_OTHER dialog with a Quit button.
             return guiMessage(parent, GuiMessageType(7), text, 0);
         },
         // No placement of its own: the toolkit's default for message dialogs stays.
         "", GTK_MESSAGE_OTHER, quit, centred, GTK_RESPONSE_CLOSE, 1, 1},
    };
    // The form is shown once; each case opens and closes its own dialog on it.
    show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A recorder per case, so that the expected problem count covers only this case.
        testsupport::LogRecorder recorder;
        MessageSeen seen;
        // The case name makes each text distinct, and kLiteral's % signs and markup check that the
        // text is shown verbatim.
        const std::string text = std::string(c.what) + ": " + kLiteral;
        dialogs.expect({text, c.answer, inspect(seen)});
        // The call runs its dialog to the end, so the fill step has filled seen by the time it
        // returns.
        EXPECT_EQ(c.call(top_, text.c_str()), c.result);
        // seen() keeps every dialog the fixture has answered, so back() is this case's.
        ASSERT_FALSE(dialogs.seen().empty());
        EXPECT_EQ(dialogs.seen().back().text, text);
        EXPECT_EQ(dialogs.seen().back().title, c.title);
        EXPECT_EQ(seen.type, c.type);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.position, c.position);
        EXPECT_EQ(testsupport::loggedUneProblems(), c.problems);
    }
    // Every dialog is gone again.
    guitest::settle();
    // Listed after settle, so dialogs whose destruction was still pending have gone.
    GList* tops = gtk_window_list_toplevels();
    for (GList* item = tops; item; item = item->next)
        EXPECT_FALSE(GTK_IS_MESSAGE_DIALOG(item->data));
    g_list_free(tops);
}

// The question before unsaved edits go: Discard, Cancel and Save (the default), centred on its
// window, titled as a question; each answer as the button says, a close by the window manager as
// Cancel. The question is shown literally.
TEST_F(Dialogs, AskingToSaveGivesTheAnswerOfTheButton) {
    // response is what the fixture answers; answer is the GuiSave value guiAskSave must turn it
    // into.
    struct Case {
        const char* what;
        int response;
        int answer;
    };
    const Buttons buttons = {{"_Discard", GTK_RESPONSE_NO},
                             {"gtk-cancel", GTK_RESPONSE_CANCEL},
                             {"gtk-save", GTK_RESPONSE_YES}};
    show();
    for (const Case& c : {Case{"save", GTK_RESPONSE_YES, GUI_SAVE},
                          Case{"discard", GTK_RESPONSE_NO, GUI_SAVE_DISCARD},
                          Case{"cancel", GTK_RESPONSE_CANCEL, GUI_SAVE_CANCEL},
                          Case{"closed", GTK_RESPONSE_DELETE_EVENT, GUI_SAVE_CANCEL}}) {
        SCOPED_TRACE(c.what);
        MessageSeen seen;
        int defaultResponse = 0;
        bool transient = false;
        const std::string text = std::string("Save before ") + c.what + "? " + kLiteral;
        // Besides the common record, the step checks that the dialog is transient for the form and
        // that the Save button, found by its YES response, holds the default.
        dialogs.expect(
            {text, c.response, [&](GtkWidget* dialog) {
                 inspect(seen)(dialog);
                 transient = gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(top_);
                 GtkWidget* save =
                     gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
                 // 0 means no default, so a missing Save button or one without the default fails
                 // the check below.
                 defaultResponse =
                     save != nullptr && gtk_widget_has_default(save) ? GTK_RESPONSE_YES : 0;
             }});
        EXPECT_EQ(guiAskSave(top_, text.c_str()), c.answer);
        ASSERT_FALSE(dialogs.seen().empty());
        EXPECT_EQ(dialogs.seen().back().text, text);
        EXPECT_EQ(dialogs.seen().back().title, "Question");
        EXPECT_EQ(seen.type, GTK_MESSAGE_QUESTION);
        EXPECT_EQ(seen.buttons, buttons);
        EXPECT_EQ(seen.position, GTK_WIN_POS_CENTER_ON_PARENT);
        EXPECT_TRUE(transient);
        EXPECT_EQ(defaultResponse, GTK_RESPONSE_YES);
    }
}

TEST_F(Dialogs, QuestionClosedByTheWindowManagerIsNo) {
    show();
    bool responded = false;
    // The step closes the dialog itself the way a window manager would and waits for the response
    // signal, so the close takes the protocol's path instead of being injected as a response.
    dialogs.expect({"Close me", GTK_RESPONSE_DELETE_EVENT, [&](GtkWidget* dialog) {
                        g_signal_connect(dialog, "response",
                                         G_CALLBACK(+[](GtkDialog*, int, gpointer flag) {
                                             *static_cast<bool*>(flag) = true;
                                         }),
                                         &responded);
                        // What a window manager sends when its close button is pressed.
                        XEvent event = {};
                        // An ICCCM WM_PROTOCOLS ClientMessage whose first datum is
                        // WM_DELETE_WINDOW and whose second is a timestamp.
                        event.xclient.type = ClientMessage;
                        event.xclient.window = GDK_WINDOW_XID(gtk_widget_get_window(dialog));
                        event.xclient.message_type = XInternAtom(o_, "WM_PROTOCOLS", False);
                        event.xclient.format = 32;
                        event.xclient.data.l[0] = XInternAtom(o_, "WM_DELETE_WINDOW", False);
                        event.xclient.data.l[1] = CurrentTime;
                        // Sent from the observer with an empty event mask, so X delivers it to the
                        // client that created the dialog's window, the toolkit.
                        XSendEvent(o_, event.xclient.window, False, NoEventMask, &event);
                        XSync(o_, False);
                        // The response handler sets responded; the wait lets the toolkit read the
                        // event and turn it into a response.
                        EXPECT_TRUE(guitest::runUntil([&] { return responded; }));
                    }});
    // A question closed this way must return 0, the same as No.
    EXPECT_EQ(guiMessage(top_, GUI_MESSAGE_QUESTION, "Close me", 0), 0);
    EXPECT_TRUE(responded);
}

TEST_F(Dialogs, UndecoratedParentGetsAnUndecoratedOverrideRedirectDialog) {
    // The parent is undecorated before it is shown, and its dialog must follow: no decorations and
    // override-redirect as read from the server.
    gtk_window_set_decorated(GTK_WINDOW(top_), FALSE);
    show();
    MessageSeen seen;
    dialogs.expect({"above", GTK_RESPONSE_OK, inspect(seen, o_)});
    EXPECT_EQ(guiMessage(top_, GUI_MESSAGE_INFO, "above the full screen", 0), 1);
    EXPECT_FALSE(seen.decorated);
    EXPECT_TRUE(seen.overrideRedirect);

    // Decorated again, the same form's next dialog must be a normal managed window; seen is reused
    // and overwritten by the step.
    gtk_window_set_decorated(GTK_WINDOW(top_), TRUE);
    dialogs.expect({"managed", GTK_RESPONSE_OK, inspect(seen, o_)});
    EXPECT_EQ(guiMessage(top_, GUI_MESSAGE_INFO, "managed again", 0), 1);
    EXPECT_TRUE(seen.decorated);
    EXPECT_FALSE(seen.overrideRedirect);
}

TEST_F(Dialogs, IconifiedParentIsDeiconified) {
    // Without a window manager only a window not yet mapped keeps the iconified state.
    gtk_widget_realize(top_);
    // Confirms the iconified state really took before the dialog is asked for.
    gtk_window_iconify(GTK_WINDOW(top_));
    ASSERT_TRUE(gdk_window_get_state(gtk_widget_get_window(top_)) & GDK_WINDOW_STATE_ICONIFIED);
    // Read inside the fill step, that is while the dialog is up, not after it has gone.
    GdkWindowState during = GdkWindowState(0);
    dialogs.expect({"wake", GTK_RESPONSE_OK, [&](GtkWidget*) {
                        during = gdk_window_get_state(gtk_widget_get_window(top_));
                    }});
    EXPECT_EQ(guiMessage(top_, GUI_MESSAGE_INFO, "wake up", 0), 1);
    EXPECT_FALSE(during & GDK_WINDOW_STATE_ICONIFIED);
}

TEST_F(Dialogs, ParentDestroyedWhileTheDialogRuns) {
    show();
    // Destroying the parent from the fill step removes the window from under the running dialog;
    // RESPONSE_NONE is the answer handed in, and the call must give 0.
    dialogs.expect({"going", GTK_RESPONSE_NONE, [&](GtkWidget*) { gtk_widget_destroy(top_); }});
    EXPECT_EQ(guiMessage(top_, GUI_MESSAGE_QUESTION, "going away", 0), 0);
    // Lets idle work left by the destruction run while this test is still active, so a late
    // toolkit warning counts against it.
    guitest::settle();
}

TEST_F(Dialogs, MessageWithoutParentAndInfoDialog) {
    // No fill step: the empty function only answers.
    dialogs.expect({"orphan", GTK_RESPONSE_OK, {}});
    // A null parent must still give a dialog and the usual return.
    EXPECT_EQ(guiMessage(nullptr, GUI_MESSAGE_INFO, "orphan", 0), 1);
    MessageSeen seen;
    dialogs.expect({"About", GTK_RESPONSE_OK, inspect(seen)});
    // The info dialog takes title and text separately; the form has not been shown in this test.
    guiInfoDialog(top_, "About", kLiteral);
    // seen() has gathered both dialogs of this test, so the info dialog is the second.
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[1].text, kLiteral);
    EXPECT_EQ(seen.type, GTK_MESSAGE_INFO);
}

TEST_F(Dialogs, StatusTextsBusyDoneAndCodesOutsideTheTable) {
    show();
    testsupport::LogRecorder recorder;
    // The text goes through a %s format, so kLiteral's own % signs are never read as directives.
    guiStatus(top_, GUI_STATUS_TEXT, "%s", kLiteral);
    EXPECT_EQ(statusText(status_), kLiteral);
    // A null text leaves the previous status as it was.
    guiStatus(top_, GUI_STATUS_TEXT, nullptr);
    EXPECT_EQ(statusText(status_), kLiteral);

    // Busy formats its arguments, sets the pulse step to 0.05 and puts the progress bar in
    // activity mode.
    guiStatus(top_, GUI_STATUS_BUSY, "Working on %s", "server:1");
    EXPECT_EQ(statusText(status_), "Working on server:1");
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_pulse_step(GTK_PROGRESS_BAR(progress_)), 0.05);
    EXPECT_TRUE(GTK_PROGRESS(progress_)->activity_mode);
    // A null text with BUSY keeps the text as well.
    guiStatus(top_, GUI_STATUS_BUSY, nullptr);
    EXPECT_EQ(statusText(status_), "Working on server:1");

    // Done stops the bar: pulse step and fraction go back to 0.
    guiStatus(top_, GUI_STATUS_DONE, "Done");
    EXPECT_EQ(statusText(status_), "Done");
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_pulse_step(GTK_PROGRESS_BAR(progress_)), 0.0);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress_)), 0.0);
    // Unlike TEXT and BUSY, a null text with DONE empties the status.
    guiStatus(top_, GUI_STATUS_DONE, nullptr);
    EXPECT_EQ(statusText(status_), "");

    // Code 4 is accepted without a logged problem while 9 is logged once; both still show their
    // text.
    guiStatus(top_, GuiStatusCode(4), "four");
    EXPECT_EQ(statusText(status_), "four");
    EXPECT_EQ(testsupport::loggedUneProblems(), 0);
    guiStatus(top_, GuiStatusCode(9), "nine");
    EXPECT_EQ(statusText(status_), "nine");
    EXPECT_EQ(testsupport::loggedUneProblems(), 1);
}

TEST_F(Dialogs, BusyShowsTheWatchAndDoneTakesItAway) {
    // The watch picture is taken before the form is shown, from the observer's own window far from
    // it.
    auto watch = fontCursorPicture(XC_watch);
    ASSERT_TRUE(watch);
    show();
    auto before = formCursor();
    ASSERT_TRUE(before);
    // The form's cursor before busy must differ from the watch, or the next check would prove
    // nothing.
    EXPECT_NE(*before, *watch);
    guiStatus(top_, GUI_STATUS_BUSY, "%s", "busy");
    auto busy = formCursor();
    ASSERT_TRUE(busy);
    EXPECT_EQ(*busy, *watch);
    guiStatus(top_, GUI_STATUS_DONE, "%s", "done");
    auto done = formCursor();
    ASSERT_TRUE(done);
    // Done must give back exactly the cursor shown before busy.
    EXPECT_EQ(*done, *before);
}

TEST_F(Dialogs, ErrorShowsTheDialogAndLeavesAnEmptyStatus) {
    show();
    // The busy state first, so that the error's clearing of text and pulse can be seen.
    guiStatus(top_, GUI_STATUS_BUSY, "%s", "loading");
    MessageSeen seen;
    dialogs.expect({"cannot", GTK_RESPONSE_CLOSE, inspect(seen)});
    // The error text reaches the dialog through %s, so its %n and %s stay plain characters.
    guiStatus(top_, GUI_STATUS_ERROR, "%s", "cannot read /tmp/%n%s.cfg");
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].text, "cannot read /tmp/%n%s.cfg");
    EXPECT_EQ(dialogs.seen()[0].title, "Error");
    EXPECT_EQ(seen.type, GTK_MESSAGE_ERROR);
    // The window's error stands on the window.
    EXPECT_EQ(seen.position, GTK_WIN_POS_CENTER_ON_PARENT);
    EXPECT_EQ(statusText(status_), "");
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_pulse_step(GTK_PROGRESS_BAR(progress_)), 0.0);
}

TEST_F(Dialogs, LongStatusTextsAreCutOnAWholeCharacter) {
    show();
    // 600 letters, more than the status bar keeps.
    const std::string ascii(600, 'a');
    guiStatus(top_, GUI_STATUS_TEXT, "%s", ascii.c_str());
    EXPECT_EQ(statusText(status_), std::string(511, 'a'));
    // A two-byte character across the cut goes as a whole.
    const std::string wide = std::string(510, 'b') + "\xc3\xa9" + "tail";
    guiStatus(top_, GUI_STATUS_TEXT, "%s", wide.c_str());
    // Worked: the 510 b's take bytes 0 to 509 and the two-byte character would take 510 and 511,
    // but only 511 bytes are kept, so the character goes whole and 510 bytes remain.
    EXPECT_EQ(statusText(status_), std::string(510, 'b'));
    // A warning without flags goes to the status bar under the same cut and returns 0.
    EXPECT_EQ(guiWarning(top_, wide.c_str(), 0), 0);
    EXPECT_EQ(statusText(status_), std::string(510, 'b'));
    // guiPulse cuts its text at the same 511 bytes.
    guiPulse(top_, ascii.c_str());
    EXPECT_EQ(statusText(status_), std::string(511, 'a'));
}

// The form was never shown: an error makes no dialog, a null window neither, and text is not
// written to its status bar.
TEST_F(Dialogs, StatusOfAWindowNotRealizedOrNullDoesNothing) {
    guiStatus(top_, GUI_STATUS_ERROR, "%s", "nobody sees this");
    guiStatus(nullptr, GUI_STATUS_ERROR, "%s", "nor this");
    guiStatus(top_, GUI_STATUS_TEXT, "%s", "not shown");
    EXPECT_EQ(statusText(status_), "");
    EXPECT_TRUE(dialogs.seen().empty());
}

TEST_F(Dialogs, WarningsAsStatusTextOrDialog) {
    // A zero answer means no dialog is expected and the text must land in the status bar;
    // otherwise answer is the dialog's response and result what guiWarning returns.
    struct Case {
        const char* text;
        bool statusBar;
        int flags;
        int answer; // 0: no dialog
        int result;
        Buttons buttons;
    };
    const Buttons ok = {{"gtk-ok", GTK_RESPONSE_OK}};
    const Buttons okCancel = {{"gtk-cancel", GTK_RESPONSE_CANCEL}, {"gtk-ok", GTK_RESPONSE_OK}};
    const Case cases[] = {
        {"status only", true, 0, 0, 0, {}},
        {"status even as a question", true, GUI_WARNING_QUESTION, 0, 0, {}},
        {"dialog asked for", true, GUI_WARNING_AS_DIALOG, GTK_RESPONSE_DELETE_EVENT, 1, ok},
        {"question ok", true, GUI_WARNING_AS_DIALOG | GUI_WARNING_QUESTION, GTK_RESPONSE_OK, 1,
         okCancel},
        {"question cancel", true, GUI_WARNING_AS_DIALOG | GUI_WARNING_QUESTION, GTK_RESPONSE_CANCEL,
         0, okCancel},
        {"no status bar", false, 0, GTK_RESPONSE_OK, 1, ok},
        {"no status bar question", false, GUI_WARNING_QUESTION, GTK_RESPONSE_CANCEL, 0, okCancel},
    };
    show();
    // A bare toplevel with no registered status bar, where a warning can only become a dialog even
    // without the dialog flag.
    GtkWidget* bare = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    ASSERT_TRUE(guitest::showAndWait(bare));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared before each case, so text left by the previous case cannot satisfy the checks
        // below.
        guiStatus(top_, GUI_STATUS_DONE, nullptr);
        // Counted before the call, so a status-only case can prove that no dialog was added.
        const size_t before = dialogs.seen().size();
        MessageSeen seen;
        if (c.answer != 0)
            dialogs.expect({c.text, c.answer, inspect(seen)});
        EXPECT_EQ(guiWarning(c.statusBar ? top_ : bare, c.text, c.flags), c.result);
        if (c.answer == 0) {
            EXPECT_EQ(statusText(status_), c.text);
            EXPECT_EQ(dialogs.seen().size(), before);
        } else {
            // With a dialog the form's status stays empty, also for the bare window, whose warning
            // never reaches it.
            EXPECT_EQ(statusText(status_), "");
            EXPECT_EQ(seen.type, GTK_MESSAGE_WARNING);
            EXPECT_EQ(seen.buttons, c.buttons);
        }
    }
}

TEST_F(Dialogs, PulseWritesTheStatusAndPulsesOnlyAViewableWindow) {
    testsupport::LogRecorder recorder;
    // Before the form is shown the text is still written but the bar does not pulse.
    guiPulse(top_, "not yet");
    EXPECT_EQ(statusText(status_), "not yet");
    EXPECT_FALSE(GTK_PROGRESS(progress_)->activity_mode);
    show();
    // Shown, a null text empties the status and the bar enters activity mode.
    guiPulse(top_, nullptr);
    EXPECT_EQ(statusText(status_), "");
    EXPECT_TRUE(GTK_PROGRESS(progress_)->activity_mode);
    // A null window logs one problem and changes nothing else.
    guiPulse(nullptr, "nowhere");
    EXPECT_EQ(testsupport::loggedUneProblems(), 1);
}

// A file chooser as the fixture sees it before answering.
struct ChooserSeen {
    // The -1 and empty presets show up when the step never ran.
    int action = -1;
    int position = -1;
    bool transient = false;
    Buttons buttons;
    bool multiple = false;
    bool asksBeforeReplacing = false;
    std::string folder;
    std::string file;
};

// Waits until the chooser has moved to folder (it loads folders in the background), records it,
// then runs more.
std::function<void(GtkWidget*)> chooserStep(ChooserSeen& seen, const std::string& folder,
                                            std::function<void(GtkFileChooser*)> more = {}) {
    // folder and more are copied into the step while seen is referenced, so the caller's
    // ChooserSeen must outlive the chooser call.
    return [&seen, folder, more](GtkWidget* dialog) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        auto current = [chooser] {
            gchar* name = gtk_file_chooser_get_current_folder(chooser);
            std::string text = name ? name : "";
            g_free(name);
            return text;
        };
        // The chooser reaches its folder asynchronously; on failure the message prints where it
        // did land.
        EXPECT_TRUE(guitest::runUntil([&] { return current() == folder; })) << current();
        // Lets the chooser finish its pending events before its state is read.
        guitest::settle();
        seen.action = gtk_file_chooser_get_action(chooser);
        seen.position = intProperty(dialog, "window-position");
        // Only whether some parent is set, not which one.
        seen.transient = gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr;
        seen.buttons = buttonsOf(dialog);
        seen.multiple = gtk_file_chooser_get_select_multiple(chooser);
        seen.asksBeforeReplacing = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
        seen.folder = current();
        // A null filename, when nothing is selected, is recorded as empty.
        gchar* file = gtk_file_chooser_get_filename(chooser);
        seen.file = file ? file : "";
        g_free(file);
        if (more)
            more(chooser);
    };
}

class Chooser : public Dialogs {
  protected:
    void SetUp() override {
        Dialogs::SetUp();
        // HOME is where the program keeps its files, so the fixture prepares its folders there.
        home_ = getenv("HOME");
        // The home directory is the program's: what tests before left there goes first.
        std::filesystem::remove_all(home_ + "/conf");
        std::filesystem::remove_all(home_ + "/many");
        // mkdir fails if the folder still exists, so this also proves the clean-up above worked.
        ASSERT_EQ(mkdir((home_ + "/conf").c_str(), 0700), 0);
        std::ofstream(home_ + "/conf/setup.cfg") << "# setup\n";
        // Names with a blank and with a quote exercise the quoting of presets and of chosen names.
        std::ofstream(home_ + "/conf/a b.cfg") << "\n";
        std::ofstream(home_ + "/conf/q\"uote.cfg") << "\n";
        // The working directory is saved and moved to HOME, so relative presets such as
        // conf/setup.cfg resolve there.
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        cwd_ = cwd;
        ASSERT_EQ(chdir(home_.c_str()), 0);
    }
    void TearDown() override {
        // cwd_ stays empty when SetUp stopped before saving it, and then there is nothing to
        // restore.
        if (!cwd_.empty()) {
            EXPECT_EQ(chdir(cwd_.c_str()), 0);
        }
        Dialogs::TearDown();
    }

    std::string home_;
    std::string cwd_;
};

// Both lists in the sorted order buttonsOf produces.
const Buttons kSaveButtons = {{"gtk-cancel", GTK_RESPONSE_CANCEL},
                              {"gtk-save", GTK_RESPONSE_ACCEPT}};
const Buttons kOpenButtons = {{"gtk-cancel", GTK_RESPONSE_CANCEL},
                              {"gtk-open", GTK_RESPONSE_ACCEPT}};

TEST_F(Chooser, SavePresetFromHomeWithItsName) {
    ChooserSeen seen;
    // The chooser must open in ~/conf, with ~ taken from HOME.
    dialogs.expect(
        {"Save configuration file", GTK_RESPONSE_ACCEPT, chooserStep(seen, home_ + "/conf")});
    // CURRENT_NAME makes a save chooser with the preset's name filled in; on accept the full path
    // comes back.
    const char* chosen =
        guiChooseFile(top_, "Save configuration file", "~/conf/new.cfg", GUI_CHOOSE_CURRENT_NAME);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(std::string(chosen), home_ + "/conf/new.cfg");
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_SAVE);
    // It stands on its window, not wherever the toolkit likes.
    EXPECT_EQ(seen.position, GTK_WIN_POS_CENTER_ON_PARENT);
    EXPECT_TRUE(seen.transient);
    EXPECT_EQ(seen.buttons, kSaveButtons);
    EXPECT_EQ(seen.folder, home_ + "/conf");
    EXPECT_EQ(seen.file, home_ + "/conf/new.cfg");
    EXPECT_EQ(dialogs.seen()[0].title, "Save configuration file");
}

// Saving onto an existing file asks first: replaced, the file is chosen; declined, the chooser
// stays for another choice (here cancelled) and nothing is chosen.
TEST_F(Chooser, SavePresetOfAnExistingFile) {
    // Each round accepts the chooser and then answers the replace question with this answer.
    for (const int answer : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_CANCEL}) {
        SCOPED_TRACE(answer);
        ChooserSeen seen;
        dialogs.expect(
            {"Select log file", GTK_RESPONSE_ACCEPT, chooserStep(seen, home_ + "/conf")});
        dialogs.expect({"already exists", answer, [answer](GtkWidget* question) {
                            EXPECT_TRUE(GTK_IS_MESSAGE_DIALOG(question));
                            // Replacing ends the chooser with the file chosen; nothing more to do.
                            if (answer == GTK_RESPONSE_ACCEPT)
                                return;
                            // Declined, the chooser stays open, so it is cancelled from a timeout
                            // 50 ms later, after the question has been answered; the question's
                            // transient parent is the chooser.
                            GtkWindow* chooser = gtk_window_get_transient_for(GTK_WINDOW(question));
                            g_timeout_add(
                                50,
                                [](gpointer held) -> gboolean {
                                    gtk_dialog_response(GTK_DIALOG(held), GTK_RESPONSE_CANCEL);
                                    return FALSE;
                                },
                                chooser);
                        }});
        const char* chosen =
            guiChooseFile(top_, "Select log file", "~/conf/setup.cfg", GUI_CHOOSE_CURRENT_NAME);
        // Overwrite confirmation must be on and the existing file preselected.
        EXPECT_TRUE(seen.asksBeforeReplacing);
        EXPECT_EQ(seen.file, home_ + "/conf/setup.cfg");
        if (answer == GTK_RESPONSE_ACCEPT) {
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(std::string(chosen), home_ + "/conf/setup.cfg");
        } else {
            EXPECT_EQ(chosen, nullptr);
        }
        // Either way the file's content is untouched: choosing a file does not write it.
        EXPECT_EQ(testsupport::readFile(home_ + "/conf/setup.cfg"), "# setup\n");
    }
}

TEST_F(Chooser, OpenRelativePresetFromTheCurrentDirectory) {
    ChooserSeen seen;
    // The extra step waits until the chooser has selected the preset's file, which it can only do
    // once it has read the folder.
    dialogs.expect({"Open configuration file", GTK_RESPONSE_ACCEPT,
                    chooserStep(seen, home_ + "/conf", [&](GtkFileChooser* chooser) {
                        EXPECT_TRUE(guitest::runUntil([&] {
                            gchar* file = gtk_file_chooser_get_filename(chooser);
                            const bool selected = file && home_ + "/conf/setup.cfg" == file;
                            g_free(file);
                            return selected;
                        }));
                    })});
    // The relative preset resolves against the working directory, which SetUp made HOME.
    const char* chosen =
        guiChooseFile(top_, "Open configuration file", "conf/setup.cfg", GUI_CHOOSE_OPEN);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(std::string(chosen), home_ + "/conf/setup.cfg");
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_EQ(seen.buttons, kOpenButtons);
    EXPECT_FALSE(seen.multiple);
    EXPECT_FALSE(seen.asksBeforeReplacing);
}

TEST_F(Chooser, CancelOrClosedGivesNull) {
    // Answered at once, before the chooser's background look-ups come back: those answers arrive
    // after it has gone and must find nothing freed (a toolkit warning fails the test).
    for (int round = 0; round < 5; ++round) {
        // Cancel and the window manager's close must both give null.
        for (int answer : {int(GTK_RESPONSE_CANCEL), int(GTK_RESPONSE_DELETE_EVENT)}) {
            SCOPED_TRACE(answer);
            // No fill step, so the answer comes before the chooser has read its folder.
            dialogs.expect({"Open", answer, {}});
            EXPECT_EQ(guiChooseFile(top_, "Open", "~/conf/setup.cfg", GUI_CHOOSE_OPEN), nullptr);
        }
        dialogs.expect({"No preset", GTK_RESPONSE_CANCEL, {}});
        // A null parent, a null preset and no flags still open a chooser that can be cancelled.
        EXPECT_EQ(guiChooseFile(nullptr, "No preset", nullptr, 0), nullptr);
    }
    // A wait of 500 whose condition never holds, letting late look-up results arrive while the
    // test still watches for warnings; its result is not checked.
    guitest::runUntil([] { return false; }, 500);
}

// The rows of the chooser's file list: the tree view among its widgets whose model holds the most
// rows; 0 while the list has no model (the chooser swaps it while it reads a folder).
int chooserListRows(GtkWidget* widget) {
    int rows = 0;
    if (GTK_IS_TREE_VIEW(widget)) {
        // Counts top-level rows only, hence the null iterator.
        if (GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget)))
            rows = gtk_tree_model_iter_n_children(model, nullptr);
    }
    // Recurses through every container and keeps the largest count, so the file list wins over any
    // smaller tree view.
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* each = children; each != nullptr; each = each->next)
            rows = std::max(rows, chooserListRows(GTK_WIDGET(each->data)));
        g_list_free(children);
    }
    return rows;
}

TEST_F(Chooser, ManyFilesStopAtTheLastWholeNameThatFits) {
    const std::string folder = home_ + "/many";
    // A fresh folder; SetUp removed any earlier one.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    constexpr int kFiles = 1000;
    const std::string stem(200, 'm');
    // 1000 files named by the 200-letter stem followed by 0 to 999.
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(folder + "/" + stem + std::to_string(i)) << "\n";
    ChooserSeen seen;
    dialogs.expect({"Many", GTK_RESPONSE_ACCEPT, chooserStep(seen, folder, [&](GtkFileChooser* c) {
                        EXPECT_TRUE(guitest::runUntil([&] {
                            // Selecting all before the folder is read in meets a list without
                            // its model.
                            if (chooserListRows(GTK_WIDGET(c)) < kFiles)
                                return false;
                            // Select all, then read the selection back, retrying until every one
                            // of the 1000 files is selected.
                            gtk_file_chooser_select_all(c);
                            GSList* files = gtk_file_chooser_get_filenames(c);
                            const guint count = g_slist_length(files);
                            g_slist_free_full(files, g_free);
                            return count == kFiles;
                        }));
                    })});
    // The preset is a file in the folder, so the chooser opens there.
    const std::string preset = folder + "/" + stem + "0";
    const char* chosen = guiChooseFile(top_, "Many", preset.c_str(), GUI_CHOOSE_MULTIPLE);
    ASSERT_NE(chosen, nullptr);
    const std::string result = chosen;
    // More than fit: the result holds whole quoted names only, as many as there was room for.
    const size_t quoted = folder.size() + 1 + stem.size() + 2 + 3;
    // The result stays below the buffer size, leaving room for its terminator.
    EXPECT_LT(result.size(), GUI_CHOOSE_RESULT_SIZE);
    // It also reaches so near the limit that one more name of that length and its blank would not
    // fit, with a byte of slack in the check, so the list was not cut early.
    EXPECT_GT(result.size() + quoted + 2, GUI_CHOOSE_RESULT_SIZE - 1);
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result.front(), '"');
    EXPECT_EQ(result.back(), '"');
    size_t names = 0;
    for (size_t at = 0; at < result.size();) {
        // Each name must start with a quote and the folder's path; these names hold no quotes, so
        // the next quote closes it.
        ASSERT_EQ(result.compare(at, folder.size() + 2, "\"" + folder + "/"), 0) << at;
        const size_t end = result.find('"', at + 1);
        ASSERT_NE(end, std::string::npos);
        ++names;
        at = end + 1;
        // Names are separated by exactly one blank, and none follows the last.
        if (at < result.size()) {
            ASSERT_EQ(result[at], ' ');
            ++at;
        }
    }
    EXPECT_GT(names, 100u);
    EXPECT_LT(names, size_t(kFiles));
}

TEST_F(Chooser, SeveralFilesQuotedWithThePresetsFirstName) {
    ChooserSeen seen;
    const std::string folder = home_ + "/conf";
    // The preset's first name, a b.cfg, is what the chooser shows selected once the folder is
    // read.
    dialogs.expect({"Pick", GTK_RESPONSE_ACCEPT, chooserStep(seen, folder, [&](GtkFileChooser* c) {
                        // The preset's file shows once the chooser has read its folder.
                        EXPECT_TRUE(guitest::runUntil([&] {
                            gchar* file = gtk_file_chooser_get_filename(c);
                            seen.file = file ? file : "";
                            g_free(file);
                            return seen.file == folder + "/a b.cfg";
                        }));
                        // Then all three files are selected, retrying until the chooser's list
                        // holds them.
                        EXPECT_TRUE(guitest::runUntil([&] {
                            // Selecting all before the folder is read in meets a list without
                            // its model.
                            if (chooserListRows(GTK_WIDGET(c)) < 3)
                                return false;
                            gtk_file_chooser_select_all(c);
                            GSList* files = gtk_file_chooser_get_filenames(c);
                            const guint count = g_slist_length(files);
                            g_slist_free_full(files, g_free);
                            return count == 3;
                        }));
                    })});
    // Blanks before, a quoted name with an escaped blank, then another name.
    const char* chosen =
        guiChooseFile(top_, "Pick", "  \"~/conf/a\\ b.cfg\" ~/conf/setup.cfg", GUI_CHOOSE_MULTIPLE);
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(seen.multiple);
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_EQ(seen.file, folder + "/a b.cfg");
    // Each name in quotes, its own quotes escaped so that the text reads back as a preset does.
    std::vector<std::string> names = {"\"" + folder + "/a b.cfg\"",
                                      "\"" + folder + "/q\\\"uote.cfg\"",
                                      "\"" + folder + "/setup.cfg\""};
    // The chooser's order is not fixed, so every order is tried; names starts sorted (a, q, s
    // after the common folder), which next_permutation needs in order to visit all six.
    bool found = false;
    do {
        found = found || chosen == names[0] + " " + names[1] + " " + names[2];
    } while (std::next_permutation(names.begin(), names.end()));
    EXPECT_TRUE(found) << chosen;
}

TEST_F(Chooser, UnquotedPresetNameEndsAtABlank) {
    ChooserSeen seen;
    const std::string folder = home_ + "/conf";
    // Only setup.cfg may be selected: the blank ends the unquoted first name, and ~/conf/a names
    // no file SetUp made.
    dialogs.expect({"Pick", GTK_RESPONSE_ACCEPT, chooserStep(seen, folder, [&](GtkFileChooser* c) {
                        EXPECT_TRUE(guitest::runUntil([&] {
                            gchar* file = gtk_file_chooser_get_filename(c);
                            const bool selected = file && folder + "/setup.cfg" == file;
                            g_free(file);
                            return selected;
                        }));
                    })});
    const char* chosen =
        guiChooseFile(top_, "Pick", "~/conf/setup.cfg ~/conf/a", GUI_CHOOSE_MULTIPLE);
    ASSERT_NE(chosen, nullptr);
    // The result holds that single name, quoted.
    EXPECT_EQ(std::string(chosen), "\"" + folder + "/setup.cfg\"");
}

// Window modes, observed on the server.
TEST_F(Dialogs, UndecoratedAndBackOnAShownWindow) {
    show();
    // The shown form starts decorated and not override-redirect.
    const Window window = xid(top_);
    EXPECT_EQ(guiGetWindowMode(top_), WINDOW_DECORATED);
    EXPECT_FALSE(attributes(window).override_redirect);

    // Undecorated: override-redirect on the server, Motif decorations 0, and a border of 4 on the
    // decoration container.
    guiShowWindow(top_, WINDOW_UNDECORATED);
    EXPECT_TRUE(waitMapState(window, IsViewable));
    EXPECT_TRUE(attributes(window).override_redirect);
    EXPECT_EQ(motifDecorations(window), 0);
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(decoration_)), 4u);
    EXPECT_EQ(guiGetWindowMode(top_), WINDOW_UNDECORATED);
    // After settle and a sync the size hints must carry USPosition.
    guitest::settle();
    sync();
    XSizeHints hints = {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(o_, window, &hints, &supplied));
    EXPECT_TRUE(hints.flags & USPosition);

    // The arrow's picture is taken before going back, for comparison with the form's cursor
    // afterwards.
    auto arrow = fontCursorPicture(XC_left_ptr);
    ASSERT_TRUE(arrow);
    guiShowWindow(top_, WINDOW_DECORATED);
    EXPECT_TRUE(waitMapState(window, IsViewable));
    EXPECT_FALSE(attributes(window).override_redirect);
    // value_or(1) counts a missing hint as decorated; only an explicit 0 fails.
    EXPECT_NE(motifDecorations(window).value_or(1), 0);
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(decoration_)), 0u);
    EXPECT_EQ(guiGetWindowMode(top_), WINDOW_DECORATED);
    auto shown = formCursor();
    ASSERT_TRUE(shown);
    // Back to decorated, the pointer over the form shows the arrow again.
    EXPECT_EQ(*shown, *arrow);
}

TEST_F(Dialogs, UndecoratedFromTheStart) {
    // Called on a form never shown, it must map it undecorated straight away.
    guiShowWindow(top_, WINDOW_UNDECORATED);
    const Window window = xid(top_);
    EXPECT_TRUE(waitMapState(window, IsViewable));
    EXPECT_TRUE(attributes(window).override_redirect);
    EXPECT_EQ(motifDecorations(window), 0);
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(decoration_)), 4u);
    guitest::settle();
    EXPECT_EQ(guiGetWindowMode(top_), WINDOW_UNDECORATED);
}

TEST_F(Dialogs, HiddenUnmapsAShownWindowOnly) {
    // Hiding a form never shown must not realize it.
    guiShowWindow(top_, WINDOW_HIDDEN);
    EXPECT_FALSE(gtk_widget_get_realized(top_));
    EXPECT_EQ(guiGetWindowMode(top_), WINDOW_HIDDEN);
    show();
    const Window window = xid(top_);
    // On a shown form the server unmaps it, and the mode reads HIDDEN once the toolkit has caught
    // up.
    guiShowWindow(top_, WINDOW_HIDDEN);
    EXPECT_TRUE(waitMapState(window, IsUnmapped));
    EXPECT_TRUE(guitest::runUntil([&] { return guiGetWindowMode(top_) == WINDOW_HIDDEN; }));
    EXPECT_FALSE(guiIsViewable(top_));
}

TEST_F(Dialogs, IconifiedMaximizedAndFullscreenAskTheWindowManager) {
    // Without a window manager what is left to see are the hints and requests for one.
    GtkWidget* iconic = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Iconified from the start sets WM_HINTS' initial state to IconicState, the ICCCM request to
    // map as an icon.
    guiShowWindow(iconic, WINDOW_ICONIFIED);
    sync();
    XWMHints* hints = XGetWMHints(o_, xid(iconic));
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & StateHint);
    EXPECT_EQ(hints->initial_state, IconicState);
    XFree(hints);

    GtkWidget* maximized = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Maximized from the start puts both EWMH maximized atoms in _NET_WM_STATE, and the mode reads
    // MAXIMIZED.
    guiShowWindow(maximized, WINDOW_MAXIMIZED);
    sync();
    const auto states = atomList(xid(maximized), "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_VERT"),
              states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_HORZ"),
              states.end());
    EXPECT_EQ(guiGetWindowMode(maximized), WINDOW_MAXIMIZED);
}

TEST_F(Dialogs, FullscreenAsksTheWindowManagerAndTakesTheScreensSize) {
    // EWMH requests are ClientMessages sent to the root; selecting SubstructureNotify there lets
    // the observer receive them.
    XSelectInput(o_, DefaultRootWindow(o_), SubstructureNotifyMask);
    XSync(o_, False);
    guiShowWindow(top_, WINDOW_FULLSCREEN);
    const Window window = xid(top_);
    EXPECT_TRUE(guitest::runUntil([&] {
        const XWindowAttributes seen = attributes(window);
        return seen.width == 1280 && seen.height == 1024;
    }));
    const Atom state = XInternAtom(o_, "_NET_WM_STATE", False);
    const Atom fullscreen = XInternAtom(o_, "_NET_WM_STATE_FULLSCREEN", False);
    bool asked = false;
    EXPECT_TRUE(guitest::runUntil([&] {
        XEvent event;
        // data.l[0] of 1 means add and data.l[1] names the state; other ClientMessages are drained
        // and ignored.
        while (XCheckTypedEvent(o_, ClientMessage, &event))
            if (event.xclient.message_type == state && event.xclient.window == window &&
                event.xclient.data.l[0] == 1 && Atom(event.xclient.data.l[1]) == fullscreen)
                asked = true;
        return asked;
    }));
    // The root's event mask is cleared, so nothing more is queued on the observer for the rest of
    // the test.
    XSelectInput(o_, DefaultRootWindow(o_), NoEventMask);
}

TEST_F(Dialogs, IconifyingAShownWindowAsksTheWindowManager) {
    show();
    XSelectInput(o_, DefaultRootWindow(o_), SubstructureNotifyMask);
    XSync(o_, False);
    // A mapped window is iconified by an ICCCM WM_CHANGE_STATE message to the root carrying
    // IconicState.
    guiShowWindow(top_, WINDOW_ICONIFIED);
    const Atom changeState = XInternAtom(o_, "WM_CHANGE_STATE", False);
    bool asked = false;
    EXPECT_TRUE(guitest::runUntil([&] {
        XEvent event;
        while (XCheckTypedEvent(o_, ClientMessage, &event))
            if (event.xclient.message_type == changeState && event.xclient.window == xid(top_) &&
                event.xclient.data.l[0] == IconicState)
                asked = true;
        return asked;
    }));
    XSelectInput(o_, DefaultRootWindow(o_), NoEventMask);
}

TEST_F(Dialogs, ModesOutsideTheListAndNullWindows) {
    testsupport::LogRecorder recorder;
    // Five bad calls, each logging one problem: a null window, modes 6 and -1, flag 9, and a null
    // window for a flag.
    guiShowWindow(nullptr, WINDOW_DECORATED);
    guiShowWindow(top_, WindowMode(6));
    guiShowWindow(top_, WindowMode(-1));
    guiWindowFlagOn(top_, 9);
    guiWindowFlagOff(nullptr, GUI_WINDOW_MODAL);
    EXPECT_EQ(testsupport::loggedUneProblems(), 5);
    // None of them showed the form.
    EXPECT_FALSE(gtk_widget_get_realized(top_));
}

// The move drag: without a window manager the toolkit moves the window itself.
class MoveDrag : public Dialogs {
  protected:
    void SetUp() override {
        Dialogs::SetUp();
        // The form must ask for button events for the handlers below to see presses.
        gtk_widget_add_events(top_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
        // Three handlers in order: pressed_ counts every press, then the framework's drag handler,
        // then passed_ counts the presses it let through; a handler returning TRUE stops the
        // emission, so passed_ stays put when the drag takes the press.
        g_signal_connect(top_, "button_press_event",
                         G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                             ++*static_cast<int*>(count);
                             return FALSE;
                         }),
                         &pressed_);
        g_signal_connect(top_, "button_press_event", G_CALLBACK(guiOnWindowButtonPress), nullptr);
        g_signal_connect_after(top_, "button_press_event",
                               G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                                   ++*static_cast<int*>(count);
                                   return FALSE;
                               }),
                               &passed_);
        // Placed at 100,100 before showing; with no window manager the position sticks.
        gtk_window_move(GTK_WINDOW(top_), 100, 100);
    }

    // Where the server has the window's origin.
    std::pair<int, int> origin() {
        int x = 0, y = 0;
        Window child = 0;
        // The window's 0,0 in root coordinates, asked on the observer.
        XTranslateCoordinates(o_, xid(top_), DefaultRootWindow(o_), 0, 0, &x, &y, &child);
        return {x, y};
    }

    // Presses button at 150,150, moves to 250,230 and releases, as a user does.
    void drag(unsigned button) {
        // XTest events on the observer's connection act as real pointer input for the whole
        // server.
        XTestFakeMotionEvent(o_, 0, 150, 150, CurrentTime);
        XTestFakeButtonEvent(o_, button, True, CurrentTime);
        XSync(o_, False);
        // Waiting for the press makes sure the drag has begun before any motion arrives.
        EXPECT_TRUE(guitest::runUntil([&] { return pressed_ > 0; }));
        guitest::settle();
        // Motion in two steps with the loop run after each, so the drag also sees a position in
        // between.
        XTestFakeMotionEvent(o_, 0, 200, 190, CurrentTime);
        XSync(o_, False);
        guitest::settle();
        XTestFakeMotionEvent(o_, 0, 250, 230, CurrentTime);
        XSync(o_, False);
        guitest::settle();
    }

    // Kept apart from drag so a test can read the position while the button is still down.
    void release(unsigned button) {
        XTestFakeButtonEvent(o_, button, False, CurrentTime);
        XSync(o_, False);
        guitest::settle();
    }

    int pressed_ = 0;
    int passed_ = 0;
};

TEST_F(MoveDrag, ButtonOneMovesTheWindowAndIsConsumed) {
    show();
    // The server must have the requested origin before the drag starts.
    ASSERT_TRUE(guitest::runUntil([&] { return origin() == std::make_pair(100, 100); }));
    // Worked: the pointer goes from 150,150 to 250,230, a shift of 100,80, so the origin moves
    // from 100,100 to 200,180.
    drag(1);
    EXPECT_TRUE(guitest::runUntil([&] { return origin() == std::make_pair(200, 180); }))
        << origin().first << "," << origin().second;
    release(1);
    // One press reached the form and the drag handler took it, so the after-handler never ran.
    EXPECT_EQ(pressed_, 1);
    EXPECT_EQ(passed_, 0);
}

TEST_F(MoveDrag, ForbiddenDragAndOtherButtonsPassOn) {
    show();
    ASSERT_TRUE(guitest::runUntil([&] { return origin() == std::make_pair(100, 100); }));
    // With dragging off, button 1 passes through untouched.
    guiWindowFlagOff(top_, GUI_WINDOW_DRAGGING);
    drag(1);
    release(1);
    EXPECT_EQ(pressed_, 1);
    EXPECT_EQ(passed_, 1);
    guiWindowFlagOn(top_, GUI_WINDOW_DRAGGING);
    // pressed_ is reset but passed_ is not, hence 2 once button 3 has also passed.
    pressed_ = 0;
    drag(3);
    release(3);
    EXPECT_EQ(pressed_, 1);
    EXPECT_EQ(passed_, 2);
    // Neither drag moved the window.
    EXPECT_EQ(origin(), std::make_pair(100, 100));
}

TEST_F(Dialogs, FlagsReachTheServer) {
    show();
    const Window window = xid(top_);
    // While the form holds a pointer grab, the observer's own grab must fail with AlreadyGrabbed;
    // with the flag off it must succeed.
    guiWindowFlagOn(top_, GUI_WINDOW_POINTER_GRAB);
    sync();
    EXPECT_EQ(XGrabPointer(o_, DefaultRootWindow(o_), False, ButtonPressMask, GrabModeAsync,
                           GrabModeAsync, 0, 0, CurrentTime),
              AlreadyGrabbed);
    guiWindowFlagOff(top_, GUI_WINDOW_POINTER_GRAB);
    sync();
    EXPECT_EQ(XGrabPointer(o_, DefaultRootWindow(o_), False, ButtonPressMask, GrabModeAsync,
                           GrabModeAsync, 0, 0, CurrentTime),
              GrabSuccess);
    // The observer's grab is released again.
    XUngrabPointer(o_, CurrentTime);
    XSync(o_, False);

    // Not resizable shows as min and max size hints with equal widths.
    guiWindowFlagOff(top_, GUI_WINDOW_RESIZABLE);
    guitest::settle();
    sync();
    XSizeHints hints = {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(o_, window, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, hints.max_width);
    guiWindowFlagOn(top_, GUI_WINDOW_RESIZABLE);
    EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(top_)));

    // Modal is set and cleared on a window never shown.
    GtkWidget* modal = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    guiWindowFlagOn(modal, GUI_WINDOW_MODAL);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(modal)));
    guiWindowFlagOff(modal, GUI_WINDOW_MODAL);
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(modal)));
}

TEST_F(Dialogs, AccessorsTieTheWindowToItsXSide) {
    // Not yet viewable before show.
    EXPECT_FALSE(guiIsViewable(top_));
    // An unknown name gives 0.
    EXPECT_EQ(guiXWindowId(top_, "missing"), 0u);
    // A null name gives the form's own window, realizing the form to get it.
    const Window window = guiXWindowId(top_, nullptr);
    ASSERT_TRUE(gtk_widget_get_realized(top_));
    EXPECT_EQ(window, xid(top_));
    // A named widget resolves to the XID of its GdkWindow.
    const Window message = guiXWindowId(top_, "message");
    EXPECT_EQ(message, GDK_WINDOW_XID(gtk_widget_get_window(status_)));
    show();
    EXPECT_TRUE(guiIsViewable(top_));
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // With no window manager to reparent it, the form's parent is the root.
    ASSERT_TRUE(XQueryTree(o_, window, &root, &parent, &children, &count));
    if (children)
        XFree(children);
    EXPECT_EQ(parent, DefaultRootWindow(o_));
    EXPECT_EQ(guiXColormap(top_), attributes(window).colormap);
    EXPECT_EQ(guiXDisplay(top_), GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
    EXPECT_EQ(guiXDisplay(nullptr), nullptr);
    // The display name must begin with the server's name; anything after it is not checked.
    const std::string name = guiDisplayName(top_);
    EXPECT_EQ(name.substr(0, guitest::server->displayName().size()),
              guitest::server->displayName());
    EXPECT_EQ(guiScreenNumber(top_), 0);

    // Resized through the framework, then polled until the server has the new size.
    guiResizeWindow(top_, 420, 333);
    EXPECT_TRUE(guitest::runUntil([&] {
        const XWindowAttributes seen = attributes(window);
        return seen.width == 420 && seen.height == 333;
    }));
    guitest::settle();
    int x = -1, y = -1, width = 0, height = 0;
    // The geometry must report the new size and an origin of 0,0.
    guiGetWindowGeometry(top_, &x, &y, &width, &height);
    EXPECT_EQ(width, 420);
    EXPECT_EQ(height, 333);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

} // namespace
