// The toolkit on a real server for the tests of the toolkit layer: an Environment that starts one
// Xvfb per test program and opens GTK on it once, main-loop helpers that wait for a condition
// with a generous bound, a fixture that answers expected modal dialogs and fails the test on any
// other (so that no test can hang in a nested loop), and screenshots saved as PNG for review.
#pragma once

#include "xharness/xvfb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/xtestsupport.h"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

#include "framework/gui/dialogs.h"
#include "framework/gui/guileaks.h"

namespace guitest {

// The server of the test program; lives until the process ends, so that repeated runs keep the
// toolkit's connection (GTK cannot be opened twice).
inline std::unique_ptr<xharness::XvfbServer> server;

// Criticals of the toolkit libraries are faults of the caller: each one fails the running test.
inline void onCritical(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    ADD_FAILURE() << (domain ? domain : "") << " critical: " << (message ? message : "");
}

// Fonts from one directory only, built in code before the toolkit starts: no configuration file
// and no cache of the user's. The directory is FONTCONFIG_FONTDIR, else Debian's DejaVu; the
// cache goes to the temporary directory (without a cache directory fontconfig complains).
inline void useFontDirectory() {
    const char* dir = getenv("FONTCONFIG_FONTDIR");
    std::string path = dir && *dir ? dir : "/usr/share/fonts/truetype/dejavu";
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    FcConfig* config = FcConfigCreate();
    std::string text = "<fontconfig><dir>" + path + "</dir><cachedir>" + testsupport::tempDir +
                       "/fontcache</cachedir></fontconfig>";
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(text.c_str()),
                                        FcFalse) ||
        !FcConfigBuildFonts(config) || !FcConfigSetCurrent(config)) {
        FcConfigDestroy(config);
        return;
    }
    FcConfigDestroy(config); // the current configuration holds its own reference
}

// The test program's environment: testsupport's, then Xvfb (1280x1024x24) as DISPLAY and
// gtk_init_check on it, once per process.
class Environment : public testsupport::Environment {
  public:
    explicit Environment(const char* program) : testsupport::Environment(program) {}
    void SetUp() override {
        testsupport::Environment::SetUp();
        if (server)
            return;
        server = std::make_unique<xharness::XvfbServer>(
            xharness::XvfbOptions().withScreen(1280, 1024, 24));
        ASSERT_TRUE(server->ok()) << server->error();
        setenv("DISPLAY", server->displayName().c_str(), 1);
        // The toolkit keeps the file chooser's settings and the recently used files below the
        // home directory, which it reads once: a private one, so that the user's stay untouched
        // and no test sees what another left there.
        const std::string home = testsupport::tempDir + "/home";
        mkdir(home.c_str(), 0700);
        mkdir((home + "/.local").c_str(), 0700);
        mkdir((home + "/.local/share").c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            unsetenv(variable);
        // No theme or settings of the user's: the installation's toolkit settings (its icon
        // theme of the stock images), the pictures and sizes the toolkit's own.
        setenv("GTK2_RC_FILES", VARNOBEAM_GTKRC, 0);
        unsetenv("GTK_MODULES");
        useFontDirectory();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no toolkit on " << server->displayName();
        for (const char* domain : {"Gtk", "Gdk", "GLib-GObject", "GLib", "GdkPixbuf", "Pango"})
            g_log_set_handler(domain, G_LOG_LEVEL_CRITICAL, onCritical, nullptr);
    }
};

// Runs everything the loop has pending, after the server has answered all requests so far (so
// that its events are in by then); twice, for what the first pass caused.
inline void settle() {
    for (int pass = 0; pass < 2; ++pass) {
        gdk_window_process_all_updates();
        gdk_flush();
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
    }
}

// Runs the main loop until done() holds or timeoutMs have passed; whether done() held. The loop
// wakes at least every 5 ms to test the condition.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs = xharness::kDefaultWaitMs) {
    const gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    guint tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return TRUE; }, nullptr);
    bool held = done();
    while (!held && g_get_monotonic_time() < deadline) {
        gdk_flush();
        gtk_main_iteration_do(TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

// Makes a file chooser show folder/name as a user would choose it (the folder, and the whole
// path typed as the name, in a save chooser; the file in an open one); whether it did. The
// chooser moves to folders in the background, and a move to its preset begun before may land
// after ours, even once the answer is given (a save chooser looks at the folder before it
// answers): a typed whole path holds whatever folder it shows, and what is chosen is chosen again,
// at growing intervals, until the chooser shows it.
inline bool chooseInChooser(GtkFileChooser* chooser, const std::string& folder,
                            const std::string& name) {
    const std::string path = folder + "/" + name;
    auto choose = [&] {
        if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
            gtk_file_chooser_set_current_name(chooser, path.c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, path.c_str());
        }
    };
    choose();
    gint64 interval = 250 * 1000;
    gint64 again = g_get_monotonic_time() + interval;
    return runUntil([&] {
        gchar* file = gtk_file_chooser_get_filename(chooser);
        const bool shown = file != nullptr && path == file;
        g_free(file);
        if (!shown && g_get_monotonic_time() >= again) {
            choose();
            interval *= 2;
            again = g_get_monotonic_time() + interval;
        }
        return shown;
    });
}

// Shows the widget's toplevel and waits until it is mapped and drawn.
inline bool showAndWait(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    gtk_widget_show_all(top);
    bool mapped = runUntil([top] { return gtk_widget_get_mapped(top) != FALSE; });
    settle();
    return mapped;
}

// Where screenshots go: VARNOBEAM_SHOTS, else "shots" in the test folder of the build tree,
// wherever the test runs from. Made when missing.
inline std::string shotDirectory() {
    const char* dir = getenv("VARNOBEAM_SHOTS");
    std::string path = dir && *dir ? dir : VARNOBEAM_SHOTS_DIR;
    mkdir(path.c_str(), 0755);
    return path;
}

// Saves what the server shows of the widget's toplevel window (the root window for null) as
// shotDirectory()/NAME.png; the path written, or empty on failure (with a test failure).
inline std::string saveScreenshot(GtkWidget* widget, const std::string& name) {
    GdkWindow* window = gdk_get_default_root_window();
    if (widget) {
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        if (!gtk_widget_get_realized(top) || !gtk_widget_get_window(top)) {
            ADD_FAILURE() << "screenshot " << name << ": window not realized";
            return "";
        }
        window = gtk_widget_get_window(top);
    }
    settle();
    int width = 0, height = 0;
    gdk_drawable_get_size(window, &width, &height);
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_drawable(nullptr, window, nullptr, 0, 0, 0, 0, width, height);
    if (!picture) {
        ADD_FAILURE() << "screenshot " << name << ": nothing read";
        return "";
    }
    std::string path = shotDirectory() + "/" + name + ".png";
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(picture, path.c_str(), "png", &error, nullptr);
    g_object_unref(picture);
    if (!saved) {
        ADD_FAILURE() << "screenshot " << path << ": " << (error ? error->message : "not saved");
        if (error)
            g_error_free(error);
        return "";
    }
    return path;
}

// A modal dialog the test expects, answered in the order expected.
struct DialogAnswer {
    std::string match;                    // part of the title or the text; empty: any dialog
    int response = GTK_RESPONSE_OK;       // given to gtk_dialog_response
    std::function<void(GtkWidget*)> fill; // run on the dialog before the answer (may be empty)
};

// A modal dialog as it was seen.
struct SeenDialog {
    std::string title;
    std::string text;      // a message dialog's text, else empty
    std::string secondary; // its secondary text
    int response;          // the answer given
    bool expected;
};

// Looks at the toplevels every 20 ms, also inside nested loops (gtk_dialog_run): every visible
// modal window is answered by the next expectation, or fails the test when none is left or it
// does not match (a dialog is answered with GTK_RESPONSE_DELETE_EVENT then, any other modal
// window destroyed, so that the nested loop ends).
class DialogGuard {
  public:
    DialogGuard() { timer_ = g_timeout_add(20, onTick, this); }
    ~DialogGuard() { g_source_remove(timer_); }
    DialogGuard(const DialogGuard&) = delete;
    DialogGuard& operator=(const DialogGuard&) = delete;

    void expect(DialogAnswer answer) { expected_.push_back(std::move(answer)); }
    const std::vector<SeenDialog>& seen() const { return seen_; }
    // Expectations no dialog has met yet.
    size_t pending() const { return expected_.size() - next_; }

  private:
    static constexpr const char* kAnswered = "guitest-answered";

    static gboolean onTick(gpointer self) {
        static_cast<DialogGuard*>(self)->look();
        return TRUE;
    }

    static std::string property(GObject* object, const char* name) {
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(object), name))
            return "";
        gchar* value = nullptr;
        g_object_get(object, name, &value, nullptr);
        std::string text = value ? value : "";
        g_free(value);
        return text;
    }

    static void onUnmap(GtkWidget* widget, gpointer) {
        g_object_set_data(G_OBJECT(widget), kAnswered, nullptr);
    }

    // An answer runs the main loop and the dialog's handlers, which may destroy other windows of
    // the walk.
    void look() {
        guiForEachToplevel([this](GtkWindow* window) {
            if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL ||
                !gtk_window_get_modal(window) || !gtk_widget_get_visible(GTK_WIDGET(window)) ||
                g_object_get_data(G_OBJECT(window), kAnswered))
                return;
            answer(GTK_WIDGET(window));
        });
    }

    void answer(GtkWidget* window) {
        SeenDialog seen;
        const char* title = gtk_window_get_title(GTK_WINDOW(window));
        seen.title = title ? title : "";
        seen.text = property(G_OBJECT(window), "text");
        seen.secondary = property(G_OBJECT(window), "secondary-text");
        seen.response = GTK_RESPONSE_DELETE_EVENT;
        seen.expected = false;
        if (next_ < expected_.size()) {
            const DialogAnswer& want = expected_[next_];
            if (want.match.empty() || seen.title.find(want.match) != std::string::npos ||
                seen.text.find(want.match) != std::string::npos) {
                ++next_;
                seen.expected = true;
                seen.response = want.response;
                if (want.fill)
                    want.fill(window);
            }
        }
        if (!seen.expected)
            ADD_FAILURE() << "unexpected modal window: title \"" << seen.title << "\" text \""
                          << seen.text << "\"";
        seen_.push_back(seen);
        g_object_set_data(G_OBJECT(window), kAnswered, GINT_TO_POINTER(1));
        g_signal_connect(window, "unmap", G_CALLBACK(onUnmap), nullptr);
        if (GTK_IS_DIALOG(window))
            gtk_dialog_response(GTK_DIALOG(window), seen.response);
        else
            gtk_widget_destroy(window);
    }

    guint timer_ = 0;
    std::vector<DialogAnswer> expected_;
    size_t next_ = 0;
    std::vector<SeenDialog> seen_;
};

// A test of the toolkit layer: the dialog guard for the whole test, a watchdog that ends the
// program when a call stays blocked, and the test's toplevels destroyed at its end.
class GuiTest : public ::testing::Test {
  protected:
    void TearDown() override {
        settle();
        EXPECT_EQ(dialogs.pending(), 0u) << "expected dialogs that never came";
        // Destroying one window may destroy others of the list.
        guiForEachToplevel([this](GtkWindow* window) {
            if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
                std::find(before_.begin(), before_.end(), window) == before_.end())
                gtk_widget_destroy(GTK_WIDGET(window));
        });
        settle();
    }

    DialogGuard dialogs;
    testsupport::Watchdog watchdog{240};

  private:
    std::vector<void*> before_ = [] {
        std::vector<void*> list;
        GList* tops = gtk_window_list_toplevels();
        for (GList* item = tops; item; item = item->next)
            list.push_back(item->data);
        g_list_free(tops);
        return list;
    }();
};

} // namespace guitest
