// The toolkit's start-up: the options of the command line with their error texts, the master
// display name, the environment, the fonts, the toolkit's log output, the display table of forms
// on two screens, the main window's geometry, the toolkit's main loop with a modal dialog inside
// it, flushing and syncing a widget's display, and a toolkit that cannot start.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "xharness/observer.h"
#include "xharness/xvfb.h"

#include "framework/events.h"
#include "tillerlib/display.h"
#include "framework/gui/guileaks.h"
#include "framework/gui/toolkit.h"
#include "framework/gui/waits.h"
#include "support/xtestsupport.h"

#include <fontconfig/fontconfig.h>
#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_toolkit"));

// The main window's form in the toolkit layer's own tests: its top-level window alone, made as
// the real form makes it.
GtkWidget* plainMainWindow() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "(Vendor name) (Program name) (byC)");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_widget_set_name(window, "Main_Window");
    g_object_set_data(G_OBJECT(window), "Main_Window", window);
    return window;
}

// Makes the font directory the wrapper names (with one font when the machine has DejaVu) and a
// home of the test's own, so that nothing of the user's is read or written.
class ToolkitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(guiSetFormBuilder("Main_Window", plainMainWindow), 1);
        fonts_ = testsupport::tempDir + "/fonts";
        home_ = testsupport::tempDir + "/home";
        mkdir(fonts_.c_str(), 0700);
        mkdir(home_.c_str(), 0700);
        const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
        struct stat info {};
        if (stat(font.c_str(), &info) == 0) {
            std::string copy = "cp " + font + " " + fonts_ + "/";
            ASSERT_EQ(system(copy.c_str()), 0);
        }
        setenv("FONTCONFIG_FONTDIR", fonts_.c_str(), 1);
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CACHE_HOME");
        setenv("NO_AT_BRIDGE", "1", 1);
        // The text domains of the toolkit are bound below the installation.
        setenv("VARNOBEAM_HOME", testsupport::tempDir.c_str(), 1);
    }

    // guiPrepare of the words (the program name first); the words left in *left.
    const char* prepare(std::vector<std::string> words, std::vector<std::string>* left = nullptr) {
        words_ = std::move(words);
        pointers_.clear();
        for (std::string& word : words_)
            pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
        int argc = static_cast<int>(words_.size());
        char** argv = pointers_.data();
        const char* error = guiPrepare(&argc, &argv);
        EXPECT_EQ(argv[argc], nullptr) << "the vector stays null-terminated";
        if (left != nullptr) {
            left->clear();
            for (int i = 0; i < argc; i++)
                left->push_back(argv[i]);
        }
        return error;
    }

    // guiOpenForm's error text, or "" on success.
    static std::string openForm(const char* name, const char* display, GtkWidget** window) {
        const char* error = guiOpenForm(name, display, window);
        return error != nullptr ? error : "";
    }

    // Starts a server with two screens and prepares the toolkit for its first screen.
    void startServer() {
        server_ = std::make_unique<xharness::XvfbServer>(
            xharness::XvfbOptions().withScreen(800, 600).withScreen(640, 480));
        ASSERT_TRUE(server_->ok()) << server_->error();
        observer_ = std::make_unique<xharness::Observer>(server_->displayName());
        ASSERT_TRUE(observer_->ok());
    }
    std::string screenName(int number) const {
        return server_->displayName() + "." + std::to_string(number);
    }

    std::string fonts_, home_;
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
    std::unique_ptr<xharness::XvfbServer> server_;
    std::unique_ptr<xharness::Observer> observer_;
};

using Words = std::vector<std::string>;

struct OptionCase {
    const char* what;
    Words words;
    Words left;         // when error is null
    const char* error;  // the returned text, or null
    const char* master; // the master display name, when error is null
    int synchronous;
    int geometry;
    int x, y;
    unsigned width, height;
};

TEST_F(ToolkitTest, OptionsAreTakenOutOfTheArguments) {
    setenv("DISPLAY", ":7.0", 1);
    const OptionCase cases[] = {
        {"display in any case",
         {"prog", "-DISPLAY", "host:1", "server", "x"},
         {"prog", "server", "x"},
         nullptr,
         "host:1",
         0,
         0,
         0,
         0,
         0,
         0},
        {"dpy, a later one wins",
         {"prog", "-dpy", ":1", "a", "-Display", ":2"},
         {"prog", "a"},
         nullptr,
         ":2",
         0,
         0,
         0,
         0,
         0,
         0},
        {"no display: DISPLAY", {"prog", "a"}, {"prog", "a"}, nullptr, ":7.0", 0, 0, 0, 0, 0, 0},
        {"missing display name",
         {"prog", "-dpy"},
         {},
         "Missing display name for argument '-display'",
         nullptr,
         0,
         0,
         0,
         0,
         0,
         0},
        {"missing display name of -display",
         {"prog", "x", "-display"},
         {},
         "Missing display name for argument '-display'",
         nullptr,
         0,
         0,
         0,
         0,
         0,
         0},
        {"a display number no display has",
         {"prog", "-display", ":99999999999999999999"},
         {},
         "Master display name: Invalid display number in display name",
         nullptr,
         0,
         0,
         0,
         0,
         0,
         0},
        {"a display number that is no number",
         {"prog", "-dpy", ":abc"},
         {},
         "Master display name: Invalid display number in display name",
         nullptr,
         0,
         0,
         0,
         0,
         0,
         0},
        {"a screen number no server has",
         {"prog", "-display", ":1.99999999999"},
         {},
         "Master display name: Invalid screen number in display name",
         nullptr,
         0,
         0,
         0,
         0,
         0,
         0},
        // A name given is checked as written, as the reader checks a server's name: not as
        // the display its canonical form would make of it.
        {"leading zeros",
         {"prog", "-display", ":007"},
         {},
         "Master display name: Invalid display number in display name",
         nullptr,
         0,
         0,
         0,
         0,
         0,
         0},
        {"many leading zeros, taken as display 1 in the canonical form",
         {"prog", "-display", ":" + std::string(40, '0') + "1"},
         {},
         "Master display name: Invalid display number in display name",
         nullptr,
         0,
         0,
         0,
         0,
         0,
         0},
        {"a negative screen number, screen 0 in the canonical form",
         {"prog", "-display", ":0.-1"},
         {},
         "Master display name: Invalid screen number in display name",
         nullptr,
         0,
         0,
         0,
         0,
         0,
         0},
        {"a dot without a screen number",
         {"prog", "-dpy", ":0."},
         {},
         "Master display name: No screen number in display name",
         nullptr,
         0,
         0,
         0,
         0,
         0,
         0},
        {"a display and screen as written",
         {"prog", "-display", "host:10.1"},
         {"prog"},
         nullptr,
         "host:10.1",
         0,
         0,
         0,
         0,
         0,
         0},
        {"missing geometry",
         {"prog", "-geometry"},
         {},
         "Missing geometry for argument '-geometry'",
         nullptr,
         0,
         0,
         0,
         0,
         0,
         0},
        {"size only",
         {"prog", "-geometry", "640x480"},
         {"prog"},
         nullptr,
         ":7.0",
         0,
         1,
         0,
         0,
         640,
         480},
        {"size and offsets",
         {"prog", "-GEOMETRY", "100x50+10-20", "s"},
         {"prog", "s"},
         nullptr,
         ":7.0",
         0,
         1,
         10,
         -20,
         100,
         50},
        {"numbers beyond the int range stop at its ends instead of wrapping",
         {"prog", "-geometry", "99999999999x32767+99999999999-99999999999"},
         {"prog"},
         nullptr,
         ":7.0",
         0,
         1,
         INT_MAX,
         -INT_MAX,
         static_cast<unsigned>(INT_MAX),
         32767},
        {"offsets only",
         {"prog", "-geometry", "+5+6"},
         {"prog"},
         nullptr,
         ":7.0",
         0,
         1,
         5,
         6,
         0,
         0},
        {"sync in any case",
         {"prog", "a", "-Sync", "b"},
         {"prog", "a", "b"},
         nullptr,
         ":7.0",
         1,
         0,
         0,
         0,
         0,
         0},
        {"after -- nothing is an option",
         {"prog", "--", "-sync", "-display", ":3"},
         {"prog", "-sync", "-display", ":3"},
         nullptr,
         ":7.0",
         0,
         0,
         0,
         0,
         0,
         0},
        {"only -- exactly ends them",
         {"prog", "---", "-sync"},
         {"prog", "---"},
         nullptr,
         ":7.0",
         1,
         0,
         0,
         0,
         0,
         0},
        {"the program name is a word like others",
         {"-sync", "a"},
         {"a"},
         nullptr,
         ":7.0",
         1,
         0,
         0,
         0,
         0,
         0},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.what);
        Words left;
        const char* error = prepare(c.words, &left);
        if (c.error != nullptr) {
            EXPECT_STREQ(error, c.error);
            continue;
        }
        ASSERT_EQ(error, nullptr) << error;
        EXPECT_EQ(left, c.left);
        EXPECT_STREQ(guiMasterDisplayName(), c.master);
        EXPECT_STREQ(getenv("DISPLAY"), c.master) << "the master name is exported";
        EXPECT_EQ(guiSynchronous(), c.synchronous);
        int x = -1, y = -1;
        unsigned width = 1, height = 1;
        EXPECT_EQ(guiGeometry(&x, &y, &width, &height), c.geometry);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        setenv("DISPLAY", ":7.0", 1);
    }
}

TEST_F(ToolkitTest, TheEnvironmentIsSetForTheToolkit) {
    unsetenv("DISPLAY");
    setenv("GTK_PATH", "/somewhere", 1);
    setenv("FONTCONFIG_FILE", "/etc/fonts/fonts.conf", 1);
    ASSERT_EQ(prepare({"prog"}), nullptr);
    EXPECT_STREQ(guiMasterDisplayName(), ":0.0") << "without DISPLAY";
    EXPECT_STREQ(getenv("DISPLAY"), ":0.0");
    EXPECT_STREQ(getenv("FONTCONFIG_FILE"), "dummy.conf");
    EXPECT_EQ(getenv("GTK_PATH"), nullptr);
}

TEST_F(ToolkitTest, WithoutTheFontDirectoryItRefusesToStart) {
    unsetenv("FONTCONFIG_FONTDIR");
    EXPECT_STREQ(prepare({"prog", "-sync"}),
                 "Environment variable FONTCONFIG_FONTDIR not set - Be sure to start the wrapper "
                 "script");
}

TEST_F(ToolkitTest, AFormNameWithoutAFormStartsTheToolkitAndBuildsNothing) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_EQ(prepare({"prog", "-display", screenName(0)}), nullptr);
    EXPECT_FALSE(guiStarted());
    auto* sentinel = reinterpret_cast<GtkWidget*>(&fonts_);
    GtkWidget* window = sentinel;
    ASSERT_EQ(openForm("No_Such_Form", nullptr, &window), "");
    EXPECT_EQ(window, sentinel);
    EXPECT_TRUE(guiStarted());
    size_t count = 0;
    const GuiDisplayRef* refs = guiDisplayRefs(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(refs[0].count, 1u);
    EXPECT_STREQ(gdk_display_get_name(refs[0].display), screenName(0).c_str());

    // A form of the registry whose constructor nobody set builds nothing either; a name outside
    // the registry takes no constructor.
    ASSERT_EQ(openForm("Add_New_Display_Name", nullptr, &window), "");
    EXPECT_EQ(window, sentinel);
    EXPECT_EQ(guiSetFormBuilder("No_Such_Form", plainMainWindow), 0);
    ASSERT_EQ(openForm("No_Such_Form", nullptr, &window), "");
    EXPECT_EQ(window, sentinel);

    // Fonts only from the one directory, without any configuration file or cache of the user's.
    FcConfig* config = FcConfigGetCurrent();
    FcStrList* files = FcConfigGetConfigFiles(config);
    EXPECT_EQ(FcStrListNext(files), nullptr) << "no configuration file was read";
    FcStrListDone(files);
    FcFontSet* system = FcConfigGetFonts(config, FcSetSystem);
    EXPECT_TRUE(system == nullptr || system->nfont == 0) << "no system fonts";
    FcFontSet* set = FcConfigGetFonts(config, FcSetApplication);
    int fonts = 0;
    for (int i = 0; set != nullptr && i < set->nfont; i++) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(file)).rfind(fonts_ + "/", 0), 0u)
                << file;
            fonts++;
        }
    }
    struct stat info {};
    if (stat((fonts_ + "/DejaVuSans.ttf").c_str(), &info) == 0) {
        EXPECT_GT(fonts, 0);
    }
    EXPECT_NE(stat((home_ + "/.cache/fontconfig").c_str(), &info), 0);
    EXPECT_NE(stat((home_ + "/.fontconfig").c_str(), &info), 0);
}

TEST_F(ToolkitTest, TheToolkitsMessagesAreDroppedAndItsErrorPrintsLogged) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_EQ(prepare({"prog", "-display", screenName(0)}), nullptr);
    GtkWidget* window = nullptr;
    ASSERT_EQ(openForm("No_Such_Form", nullptr, &window), "");
    testsupport::LogRecorder recorder;
    const std::string err = testsupport::stderrOf([] {
        g_log("Gtk", G_LOG_LEVEL_WARNING, "%s", "a warning of the toolkit");
        g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "%s", "a critical of the object system");
        g_log(nullptr, G_LOG_LEVEL_MESSAGE, "%s", "a message of the default domain");
        g_log_structured("GLib", G_LOG_LEVEL_WARNING, "MESSAGE", "%s", "a structured warning");
        g_printerr("%s", "printed as an error\n");
    });
    EXPECT_EQ(err, "");
    ASSERT_EQ(testsupport::logged.size(), 1u);
    EXPECT_EQ(testsupport::logged[0].handle, logCat.error);
    EXPECT_NE(testsupport::logged[0].message.find("printed as an error"), std::string::npos);
    EXPECT_NE(testsupport::logged[0].unit.find("toolkit"), std::string::npos);
}

void onDestroyRecord(GtkWidget* widget, gpointer data) {
    const char* mark =
        static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "uiRemoveForm"));
    *static_cast<std::string*>(data) = mark != nullptr ? mark : "(none)";
}

unsigned countOf(GdkDisplay* display) {
    size_t count = 0;
    const GuiDisplayRef* refs = guiDisplayRefs(&count);
    for (size_t i = 0; i < count; i++) {
        if (refs[i].display == display)
            return refs[i].count;
    }
    return 0;
}

TEST_F(ToolkitTest, FormsOnTwoScreensAreCountedPerDisplayConnection) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_EQ(prepare({"prog", "-display", screenName(0)}), nullptr);
    GtkWidget* first = nullptr;
    ASSERT_EQ(openForm("Main_Window", nullptr, &first), "");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(first)), "(Vendor name) (Program name) (byC)");
    EXPECT_EQ(g_object_get_data(G_OBJECT(first), "Main_Window"), first);
    EXPECT_FALSE(gtk_widget_get_visible(first));
    GdkDisplay* screen0 = gtk_widget_get_display(first);

    // Another screen of the same server is another connection.
    GtkWidget* other = nullptr;
    ASSERT_EQ(openForm("Main_Window", screenName(1).c_str(), &other), "");
    GdkDisplay* screen1 = gtk_widget_get_display(other);
    EXPECT_NE(screen1, screen0);
    EXPECT_STREQ(gdk_display_get_name(screen1), screenName(1).c_str());
    size_t count = 0;
    guiDisplayRefs(&count);
    EXPECT_EQ(count, 2u);

    // The first screen again: its entry's count goes up and down with the form.
    GtkWidget* again = nullptr;
    ASSERT_EQ(openForm("Main_Window", screenName(0).c_str(), &again), "");
    EXPECT_EQ(gtk_widget_get_display(again), screen0);
    EXPECT_EQ(countOf(screen0), 2u);
    guiDisplayRefs(&count);
    EXPECT_EQ(count, 2u);
    std::string mark;
    g_signal_connect(again, "destroy", G_CALLBACK(onDestroyRecord), &mark);
    guiDestroyForm(again);
    EXPECT_EQ(mark, "true");
    EXPECT_EQ(countOf(screen0), 1u);

    // The last form of a display leaves its count at 1 and its connection open.
    guiDestroyForm(other);
    EXPECT_EQ(countOf(screen1), 1u);
    EXPECT_EQ(XNoOp(GDK_DISPLAY_XDISPLAY(screen1)), 1);
    XSync(GDK_DISPLAY_XDISPLAY(screen1), False);
    guiDestroyForm(first);
    EXPECT_EQ(countOf(screen0), 1u);

    testsupport::LogRecorder recorder;
    guiDestroyForm(nullptr);
    EXPECT_EQ(testsupport::loggedUneProblems(), 1);
}

// The main window, which the user cannot resize, takes the geometry's size as its default size
// where its content needs less, its content's size where it needs more, and the place asked for.
TEST_F(ToolkitTest, AGeometryPlacesAndSizesTheMainWindow) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    struct Case {
        const char* geometry;
        int defaultWidth, defaultHeight; // as the geometry gives them
        int x, y, width, height;         // as the window stands
    };
    // The content requests 300x200.
    const Case cases[] = {
        {"640x480", 640, 480, 0, 0, 640, 480},
        {"500x300+50+60", 500, 300, 50, 60, 500, 300},
        {"200x100+5+6", 200, 100, 5, 6, 300, 200},
        {"640x100+7+8", 640, 100, 7, 8, 640, 200},
        // Without a size the toolkit keeps a default size of 1x1.
        {"+9+10", 1, 1, 9, 10, 300, 200},
        // Within the screen of 800x600: no larger than it, placed on it.
        {"32767x32767", 800, 600, 0, 0, 800, 600},
        {"+99999999999+99999999999", 1, 1, 799, 599, 300, 200},
        {"100x50-99999999999-5", 100, 50, 0, 0, 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        ASSERT_EQ(prepare({"prog", "-geometry", c.geometry, "-display", screenName(0)}), nullptr);
        GtkWidget* window = nullptr;
        ASSERT_EQ(openForm("Main_Window", nullptr, &window), "");
        ASSERT_NE(window, nullptr);
        ASSERT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
        gint width = 0, height = 0;
        gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
        EXPECT_EQ(width, c.defaultWidth);
        EXPECT_EQ(height, c.defaultHeight);
        GtkWidget* content = gtk_label_new("content");
        gtk_widget_set_size_request(content, 300, 200);
        gtk_container_add(GTK_CONTAINER(window), content);
        gtk_widget_show_all(window);
        Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
        Display* o = observer_->display();
        XWindowAttributes attributes{};
        // No window manager: the window takes the place and size it asks for.
        for (int tries = 0; tries < 500; tries++) {
            guiSyncAndProcess(window);
            ASSERT_TRUE(XGetWindowAttributes(o, xid, &attributes));
            if (attributes.map_state == IsViewable && attributes.width == c.width &&
                attributes.height == c.height)
                break;
            g_usleep(20000);
        }
        EXPECT_EQ(attributes.map_state, IsViewable);
        EXPECT_EQ(attributes.width, c.width);
        EXPECT_EQ(attributes.height, c.height);
        int x = -1, y = -1;
        Window child = 0;
        XTranslateCoordinates(o, xid, attributes.root, 0, 0, &x, &y, &child);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        guiDestroyForm(window);
    }
}

// A wait that keeps the windows drawn holds the user's keys: none reaches the entry while it
// waits, all of them in their order once the main loop runs again.
TEST_F(ToolkitTest, APaintedWaitHandsTheKeysBackInTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_EQ(prepare({"prog", "-display", screenName(0)}), nullptr);
    GtkWidget* window = nullptr;
    ASSERT_EQ(openForm("Main_Window", nullptr, &window), "");
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window));
    for (int tries = 0; tries < 500 && !gtk_widget_get_mapped(window); tries++)
        guiSyncAndProcess(window);
    ASSERT_TRUE(gtk_widget_get_mapped(window));
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(entry);
    XSetInputFocus(display, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent,
                   CurrentTime);
    guiSyncAndProcess(window);
    for (KeySym key : {XK_a, XK_b, XK_c}) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
    }
    // The keys are in the toolkit's connection once the server answered; the wait is over at
    // once, after one look at them.
    XSync(display, False);
    int ready[2] = {-1, -1};
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(write(ready[1], "x", 1), 1);
    guiPaintUntilReadable(ready[0]);
    close(ready[0]);
    close(ready[1]);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "") << "a key went through the wait";
    for (int tries = 0; tries < 500 && strlen(gtk_entry_get_text(GTK_ENTRY(entry))) < 3; tries++)
        guiSyncAndProcess(window);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "abc");
    guiDestroyForm(window);
}

TEST_F(ToolkitTest, FlushAndSyncMakeAWidgetsRequestsReachTheServer) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_EQ(prepare({"prog", "-display", screenName(0)}), nullptr);
    GtkWidget* window = nullptr;
    ASSERT_EQ(openForm("Main_Window", nullptr, &window), "");
    Display* d = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window));
    Display* o = observer_->display();
    Window root = DefaultRootWindow(d);
    struct Step {
        const char* name;
        void (*call)(GtkWidget*);
        // A flush only sends: the server may serve the observer's request before it reads ours,
        // so the property is waited for. After a sync it is there at once.
        int waitMs;
    };
    for (const Step& step : {Step{"flush", guiFlushAndProcess, xharness::kDefaultWaitMs},
                             Step{"sync", guiSyncAndProcess, 0}}) {
        SCOPED_TRACE(step.name);
        const std::string name = std::string("TOOLKIT_TEST_") + step.name;
        Atom atom = XInternAtom(d, name.c_str(), False);
        const unsigned char value[] = "x";
        XChangeProperty(d, root, atom, XA_STRING, 8, PropModeReplace, value, 1);
        step.call(window);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(step.waitMs);
        bool arrived = observer_->property(root, name).has_value();
        while (!arrived && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            arrived = observer_->property(root, name).has_value();
        }
        EXPECT_TRUE(arrived);
    }
    XSync(o, False);
    guiDestroyForm(window);
}

struct DialogRun {
    GtkWidget* dialog = nullptr;
    int response = 1;
    int levelInside = -1;
    int quits = 0;
};

int onRunDialog(void* data) {
    auto* run = static_cast<DialogRun*>(data);
    run->levelInside = gtk_main_level();
    run->response = gtk_dialog_run(GTK_DIALOG(run->dialog));
    return 0;
}

// Once the dialog runs, the first quit ends the dialog and the second the main loop.
int onQuitLater(void* data) {
    auto* run = static_cast<DialogRun*>(data);
    if (run->quits == 0 && gtk_grab_get_current() != run->dialog)
        return 1;
    guiQuitMainLoop();
    run->quits++;
    return run->quits < 2 ? 1 : 0;
}

TEST_F(ToolkitTest, OnceStartedTheLoopIsTheToolkitsAndAQuitEndsAModalDialogFirst) {
    testsupport::Watchdog watchdog(120);
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_EQ(prepare({"prog", "-display", screenName(0)}), nullptr);
    GtkWidget* window = nullptr;
    ASSERT_EQ(openForm("Main_Window", nullptr, &window), "");
    DialogRun run;
    run.dialog = gtk_dialog_new();
    gtk_window_set_modal(GTK_WINDOW(run.dialog), TRUE);
    ASSERT_EQ(guiAddIdle(G_PRIORITY_DEFAULT_IDLE, onRunDialog, &run, nullptr), nullptr);
    ASSERT_EQ(guiAddTimeout(20, onQuitLater, &run, nullptr), nullptr);
    guiRunMainLoop();
    EXPECT_EQ(run.levelInside, 1) << "the loop ran is the toolkit's";
    EXPECT_EQ(run.response, GTK_RESPONSE_NONE);
    EXPECT_EQ(run.quits, 2);
    EXPECT_EQ(gtk_main_level(), 0);
    gtk_widget_destroy(run.dialog);
    guiDestroyForm(window);
}

TEST_F(ToolkitTest, AToolkitThatCannotStartSaysWhyFromAConnectionOfItsOwn) {
    // No server listens on that socket: the display cannot be reached, and the connection of
    // our own tries again until its bound.
    BoundShortened quick(CONNECT_TIMEOUT, 500);
    const char* unreachable = "unix:65534";
    ASSERT_EQ(prepare({"prog", "-display", unreachable}), nullptr);
    GtkWidget* window = nullptr;
    const char* error = guiOpenForm("Main_Window", nullptr, &window);
    ASSERT_NE(error, nullptr);
    EXPECT_STRNE(error, "Can't initialize GUI");
    EXPECT_NE(std::string(error).find("65534"), std::string::npos) << error;
    EXPECT_EQ(window, nullptr);
    EXPECT_FALSE(guiStarted());
}

} // namespace
