// The toolkit's start-up, its options, the display table and the forms by name.
#include "framework/gui/toolkit.h"

#include "runtime/errortext.h"
#include "framework/gui/pictures.h"
#include "framework/displayname.h"
#include "framework/events.h"
#include "framework/install.h"
#include "framework/xerror.h"
#include "runtime/logging.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"
#include "tillerlib/display.h"

#include <gdk/gdkx.h>

#include <fontconfig/fontconfig.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <strings.h>

namespace {

constexpr const char* FONT_DIRECTORY_VARIABLE = "FONTCONFIG_FONTDIR";
constexpr const char* FONT_DIRECTORY_FALLBACK = "/usr/share/fonts";
constexpr int FONT_DIRECTORY_DEPTH = 8;

struct Options {
    int synchronous;
    int geometry;
    int x, y;
    unsigned width, height;
};

// The start-up: the master's name and the options found by guiPrepare, and whether the toolkit
// has started.
struct ToolkitStart {
    char* masterName = nullptr;
    Options options{};
    int started = 0;
    // The structured log writer, which can be set once per process only, is set.
    bool writerSet = false;
};
constinit ToolkitStart toolkitStartState;

// The toolkit's display connections, each with the count of forms on it.
struct DisplayTable {
    GuiDisplayRef* displays = nullptr;
    size_t displayCount = 0;
    size_t displayCapacity = 0;
};
constinit DisplayTable displayTable;

// The log domains whose messages are dropped; null is the default domain.
constexpr const char* LOG_DOMAINS[] = {"libglade", "Gtk",     "Gdk",  "GdkPixbuf",
                                       "GLib",     "GModule", nullptr};
constexpr const char* LOG_DOMAIN_OBJECT = "GLib-GObject";

bool inDroppedDomain(const char* domain) {
    if (domain == nullptr || strcmp(domain, LOG_DOMAIN_OBJECT) == 0)
        return true;
    for (const char* each : LOG_DOMAINS) {
        if (each != nullptr && strcmp(each, domain) == 0)
            return true;
    }
    return false;
}

// Messages sent as structured entries pass no log handler; those of the same domains are
// dropped here too.
GLogWriterOutput onStructuredLog(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer data) {
    const char* domain = nullptr;
    for (gsize i = 0; i < count; i++) {
        if (strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0)
            domain = static_cast<const char*>(fields[i].value);
    }
    if (inDroppedDomain(domain))
        return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, count, data);
}

// Removes argv[index] from the vector, which stays null-terminated.
void removeArgument(int* argc, char** argv, int index) {
    for (int i = index; i < *argc; i++)
        argv[i] = argv[i + 1];
    --*argc;
}

// Every font file below directory (real subdirectories to a small depth) added to config.
void fontsAddDirectory(FcConfig* config, const std::string& directory, int depth) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        std::string path = directory + "/" + entry->d_name;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0)
            continue;
        if (S_ISREG(info.st_mode))
            FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()));
        else if (S_ISDIR(info.st_mode) && depth < FONT_DIRECTORY_DEPTH)
            fontsAddDirectory(config, path, depth + 1);
    }
    closedir(listing);
}

// Fonts only from the one directory, with no configuration file read and no cache of the user's
// read or written: the configuration is built here, before the toolkit (or its font library's own
// thread) would make one of its own. The fonts are scanned file by file, as a directory scan
// writes a cache, or complains on standard error that it has nowhere to.
void fontsRestrict() {
    const char* directory = getenv(FONT_DIRECTORY_VARIABLE);
    if (directory == nullptr || *directory == '\0')
        directory = FONT_DIRECTORY_FALLBACK;
    FcConfig* config = FcConfigCreate();
    if (config == nullptr)
        return;
    // Nothing on disk to watch for changes.
    FcConfigSetRescanInterval(config, 0);
    fontsAddDirectory(config, directory, 0);
    if (!FcConfigSetCurrent(config)) {
        FcConfigDestroy(config);
        return;
    }
    FcConfigDestroy(config); // the current configuration keeps its own reference
}

// A display connection of the toolkit appended to the table; false without memory.
bool displayAppend(GdkDisplay* display) {
    if (displayTable.displayCount == displayTable.displayCapacity) {
        size_t capacity = displayTable.displayCapacity == 0 ? 4 : displayTable.displayCapacity * 2;
        auto* grown = static_cast<GuiDisplayRef*>(
            realloc(displayTable.displays, capacity * sizeof(GuiDisplayRef)));
        if (grown == nullptr)
            return false;
        displayTable.displays = grown;
        displayTable.displayCapacity = capacity;
    }
    displayTable.displays[displayTable.displayCount++] = GuiDisplayRef{display, 1};
    return true;
}

void makeSynchronous(GdkDisplay* display) {
    if (toolkitStartState.options.synchronous)
        XSynchronize(GDK_DISPLAY_XDISPLAY(display), True);
}

ErrorText toolkitStart(const char* displayName) {
    setenv("DISPLAY", displayName, 1);
    fontsRestrict();
    if (!gtk_init_check(nullptr, nullptr)) {
        // The toolkit says nothing of why; a connection of our own does.
        ConnectOptions connect;
        connectOptionsInit(&connect);
        connect.displayString = displayName;
        Display* display = nullptr;
        if (ErrorText error = connectDisplay(&connect, logProgramName(), &display))
            return error;
        closeDisplay(display);
        return tr("Can't initialize GUI");
    }
    const char* locale = localeDirectory();
    if (locale == nullptr)
        return tr("Environment variable not set - Make sure to start the wrapper script");
    for (const char* domain : {"gtk20", "gtk20-properties", "atk10", "glib20"}) {
        if (bindtextdomain(domain, locale) == nullptr)
            return tr(errnoText(errno));
    }
    signal(SIGPIPE, SIG_IGN);
    // The toolkit put its own handlers in place.
    XSetIOErrorHandler(guiOnXIOError);
    XSetErrorHandler(onXError);
    GdkDisplay* display = gdk_display_get_default();
    makeSynchronous(display);
    if (!displayAppend(display))
        return OUT_OF_MEMORY();
    toolkitStartState.started = 1;
    return nullptr;
}

// The table entry of displayName, its count raised, or a new connection; it becomes the default
// display so that the form is made on it.
const char* displayUse(const char* displayName) {
    GdkDisplay* found = nullptr;
    for (size_t i = 0; i < displayTable.displayCount && found == nullptr; i++) {
        if (displayNameEqualWithScreen(gdk_display_get_name(displayTable.displays[i].display),
                                       displayName)) {
            displayTable.displays[i].count++;
            found = displayTable.displays[i].display;
        }
    }
    if (found == nullptr) {
        found = gdk_display_open(displayName);
        if (found == nullptr)
            return tmpPrintf(tr("Can't connect to display '%s' - Make sure the X Window server is "
                                "available and access is granted"),
                             displayName);
        if (!displayAppend(found)) {
            gdk_display_close(found);
            return OUT_OF_MEMORY();
        }
        makeSynchronous(found);
    }
    gdk_display_manager_set_default_display(gdk_display_manager_get(), found);
    return nullptr;
}

// The forms guiOpenForm builds; their constructors live above the toolkit layer and are set
// through guiSetFormBuilder at start-up.
struct Form {
    const char* name;
    GuiFormBuilder build;
};
Form forms[] = {{"Main_Window", nullptr}, {"Add_New_Display_Name", nullptr}};

// Hooks of the main loop ------------------------------------------------------------------------

int hookStarted() {
    return toolkitStartState.started;
}

void hookRun() {
    gtk_main();
}

void hookQuit() {
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

// A modal dialog shown holds the toolkit's grab; its response ends the dialog's own loop.
int hookEndModal() {
    GtkWidget* grab = gtk_grab_get_current();
    if (grab == nullptr || !GTK_IS_DIALOG(grab) || !gtk_window_get_modal(GTK_WINDOW(grab)))
        return 0;
    gtk_dialog_response(GTK_DIALOG(grab), GTK_RESPONSE_NONE);
    return 1;
}

Display* hookWidgetDisplay(GtkWidget* widget) {
    return GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget));
}

void hookRelease() {
    free(toolkitStartState.masterName);
    toolkitStartState.masterName = nullptr;
}

constexpr GuiToolkitHooks HOOKS = {hookStarted,  hookRun,           hookQuit,
                                   hookEndModal, hookWidgetDisplay, hookRelease};

// One number of a geometry text: an optional sign and decimal digits, whose value stops at
// INT_MAX either way instead of wrapping; false when no digit follows.
bool geometryNumber(const char** text, int* value) {
    const char* p = *text;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    if (*p < '0' || *p > '9')
        return false;
    long long number = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        number = std::min<long long>(number * 10 + (*p - '0'), INT_MAX);
    *value = static_cast<int>(negative ? -number : number);
    *text = p;
    return true;
}

// A geometry text as the X library's parser reads it, [=][W{xX}H][{+-}X{+-}Y], with numbers that
// stop at the int range instead of wrapping and sizes below 0 taken as 0; false, with nothing
// set, for a text it does not read.
bool parseGeometry(const char* text, int* x, int* y, unsigned* width, unsigned* height) {
    const char* p = text;
    int w = 0, h = 0, left = 0, top = 0;
    bool sized = false, placed = false;
    if (*p == '=')
        p++;
    if (*p != '+' && *p != '-' && *p != 'x' && *p != 'X') {
        if (!geometryNumber(&p, &w))
            return false;
        sized = true;
    }
    if (*p == 'x' || *p == 'X') {
        p++;
        if (!geometryNumber(&p, &h))
            return false;
        sized = true;
    }
    if (*p == '+' || *p == '-') {
        for (int* offset : {&left, &top}) {
            if (*p != '+' && *p != '-')
                return false;
            const bool fromEnd = *p++ == '-';
            if (!geometryNumber(&p, offset))
                return false;
            if (fromEnd)
                *offset = -*offset;
        }
        placed = true;
    }
    if (*p != '\0')
        return false;
    if (sized) {
        *width = static_cast<unsigned>(std::max(w, 0));
        *height = static_cast<unsigned>(std::max(h, 0));
    }
    if (placed) {
        *x = left;
        *y = top;
    }
    return true;
}

// A window the user cannot resize is always the size it requests, whatever its default size:
// its request is raised to the default size instead, so that it is that size unless its content
// needs more.
void requestDefaultSize(GtkWidget* window, GtkRequisition* requisition, gpointer) {
    gint width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
    requisition->width = std::max(requisition->width, width);
    requisition->height = std::max(requisition->height, height);
}

} // namespace

const char* guiPrepare(int* argc, char*** argvp) {
    if (getenv(FONT_DIRECTORY_VARIABLE) == nullptr)
        return tmpPrintf(
            tr("Environment variable %s not set - Be sure to start the wrapper script"),
            FONT_DIRECTORY_VARIABLE);
    setenv("FONTCONFIG_FILE", "dummy.conf", 1);
    unsetenv("GTK_PATH");

    constexpr auto everyLevel =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    for (const char* domain : LOG_DOMAINS)
        g_log_set_handler(domain, everyLevel, guiOnLogMessage, nullptr);
    g_log_set_handler(LOG_DOMAIN_OBJECT, everyLevel, guiOnLogMessage, nullptr);
    if (!toolkitStartState.writerSet) {
        g_log_set_writer_func(onStructuredLog, nullptr, nullptr);
        toolkitStartState.writerSet = true;
    }
    g_set_printerr_handler(guiOnPrinterr);
    gtk_disable_setlocale();
    gtk_rc_parse_string(guiResourceText());

    toolkitStartState.options = Options{};
    const char* display = nullptr; // of -display
    char** argv = *argvp;
    for (int i = 0; i < *argc;) {
        const char* word = argv[i];
        if (strcasecmp(word, "-display") == 0 || strcasecmp(word, "-dpy") == 0) {
            removeArgument(argc, argv, i);
            if (i >= *argc)
                return tr("Missing display name for argument '-display'");
            display = argv[i];
            removeArgument(argc, argv, i);
        } else if (strcasecmp(word, "-geometry") == 0) {
            removeArgument(argc, argv, i);
            if (i >= *argc)
                return tr("Missing geometry for argument '-geometry'");
            int x = 0, y = 0;
            unsigned width = 0, height = 0;
            parseGeometry(argv[i], &x, &y, &width, &height);
            toolkitStartState.options.x = x;
            toolkitStartState.options.y = y;
            toolkitStartState.options.width = width;
            toolkitStartState.options.height = height;
            toolkitStartState.options.geometry = 1;
            removeArgument(argc, argv, i);
        } else if (strcasecmp(word, "-sync") == 0) {
            removeArgument(argc, argv, i);
            toolkitStartState.options.synchronous = 1;
        } else if (strcmp(word, "--") == 0) {
            removeArgument(argc, argv, i);
            break;
        } else {
            i++;
        }
    }

    const bool given = display != nullptr;
    if (!given) {
        display = getenv("DISPLAY");
        if (display == nullptr)
            display = ":0.0";
    }
    const char* resolved = display;
    if (const char* error = displayNameResolve(display, &resolved))
        return error;
    // A name given here is checked as written, as the reader checks a server's: what the
    // canonical form would make of it (":0." or ":0.-1" as screen 0) is not what was asked.
    if (given) {
        if (const char* invalid = displayNameCheck(resolved))
            return tmpPrintf(tr("Master display name: %s"), invalid);
    }
    // A name that can reach no display stops the start here instead of after the connect
    // time-out; checked in the canonical form the controller checks the master in.
    char* canonical = displayNameCanonical(resolved);
    if (canonical == nullptr)
        return OUT_OF_MEMORY();
    const char* invalid = displayNameCheck(canonical);
    free(canonical);
    if (invalid != nullptr)
        return tmpPrintf(tr("Master display name: %s"), invalid);
    char* kept = strdup(resolved);
    if (kept == nullptr)
        return OUT_OF_MEMORY();
    free(toolkitStartState.masterName);
    toolkitStartState.masterName = kept;
    setenv("DISPLAY", toolkitStartState.masterName, 1);

    // The list of event sources starts empty with the process.
    guiSetToolkitHooks(&HOOKS);
    XSetErrorHandler(onXError);
    return nullptr;
}

const char* guiMasterDisplayName() {
    return toolkitStartState.masterName;
}

const char* guiOpenForm(const char* formName, const char* displayName, GtkWidget** topLevel) {
    if (displayName == nullptr)
        displayName = toolkitStartState.masterName != nullptr ? toolkitStartState.masterName : "";
    if (!toolkitStartState.started) {
        if (ErrorText error = toolkitStart(displayName))
            return tmpCopy(error.get());
    } else if (const char* error = displayUse(displayName)) {
        return error;
    }
    for (const Form& form : forms) {
        if (formName == nullptr || form.build == nullptr || strcmp(form.name, formName) != 0)
            continue;
        GtkWidget* window = form.build();
        if (strcmp(form.name, "Main_Window") == 0 && toolkitStartState.options.geometry) {
            // Within the screen: a window larger than it would only cost the server memory, one
            // placed beyond it could not be reached.
            const Options& asked = toolkitStartState.options;
            GdkScreen* screen = gtk_widget_get_screen(window);
            const int screenWidth = std::max(gdk_screen_get_width(screen), 1);
            const int screenHeight = std::max(gdk_screen_get_height(screen), 1);
            gtk_window_set_default_size(
                GTK_WINDOW(window),
                static_cast<gint>(std::min(asked.width, static_cast<unsigned>(screenWidth))),
                static_cast<gint>(std::min(asked.height, static_cast<unsigned>(screenHeight))));
            if (!gtk_window_get_resizable(GTK_WINDOW(window)))
                g_signal_connect_after(window, "size-request", G_CALLBACK(requestDefaultSize),
                                       nullptr);
            gtk_window_move(GTK_WINDOW(window), std::clamp(asked.x, 0, screenWidth - 1),
                            std::clamp(asked.y, 0, screenHeight - 1));
        }
        *topLevel = window;
        break;
    }
    return nullptr;
}

int guiSetFormBuilder(const char* formName, GuiFormBuilder build) {
    for (Form& form : forms) {
        if (formName != nullptr && strcmp(form.name, formName) == 0) {
            form.build = build;
            return 1;
        }
    }
    return 0;
}

void guiDestroyForm(GtkWidget* topLevel) {
    if (topLevel == nullptr) {
        LOG_PROBLEM("UNE");
        return;
    }
    g_object_set_data(G_OBJECT(topLevel), "uiRemoveForm", const_cast<char*>("true"));
    GdkDisplay* display = gtk_widget_get_display(topLevel);
    gtk_widget_destroy(topLevel);
    for (size_t i = 0; i < displayTable.displayCount; i++) {
        if (displayTable.displays[i].display == display && displayTable.displays[i].count > 1) {
            displayTable.displays[i].count--;
            break;
        }
    }
    malloc_trim(0);
}

void guiOnLogMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void guiOnPrinterr(const gchar* text) {
    LOG_ERROR("%s", text != nullptr ? text : "");
}

int guiSynchronous() {
    return toolkitStartState.options.synchronous;
}

int guiGeometry(int* x, int* y, unsigned* width, unsigned* height) {
    *x = toolkitStartState.options.x;
    *y = toolkitStartState.options.y;
    *width = toolkitStartState.options.width;
    *height = toolkitStartState.options.height;
    return toolkitStartState.options.geometry;
}

int guiStarted() {
    return toolkitStartState.started;
}

const GuiDisplayRef* guiDisplayRefs(size_t* count) {
    *count = displayTable.displayCount;
    return displayTable.displays;
}
