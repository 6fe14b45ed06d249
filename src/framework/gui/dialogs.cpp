// Message dialogs, the status bar, the file chooser, window modes and the accessors of a toolkit
// window's X side.
#include "framework/gui/dialogs.h"

#include "framework/events.h"
#include "framework/gui/widgets.h"
#include "runtime/logging.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"
#include "tillerlib/cursor.h"
#include "tillerlib/target.h"

#include <gdk/gdkx.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Status texts are cut to this many bytes.
constexpr size_t STATUS_TEXT_SIZE = 512;
// Longest single name of a preset text for several files.
constexpr size_t PRESET_NAME_SIZE = 4096;
// Border of the "decoration" container without and with the window manager's decoration.
constexpr guint UNDECORATED_BORDER = 4;
// showUndecorated and showDecorated set one of these two borders on the "decoration" container on
// each switch, so the container's border follows the mode it was last switched to.
constexpr guint DECORATED_BORDER = 0;
// Object data on a top-level window that forbids the move drag while set.
constexpr const char* DRAG_FORBIDDEN_KEY = "gui-drag-forbidden";

// One row of defaults for a message type. guiMessage copies a row, then lets its trailing options
// override the buttons, placement and title. logCategory holds the address of a logCat member, not
// its value, so the constexpr table needs only addresses, and the category is read when logging.
struct MessageKind {
    GtkMessageType dialogType;
    GtkButtonsType buttons; // none: only "_Quit"
    GtkWindowPosition placement;
    const char* title;
    LogCategory** logCategory;
};

// Indexed by GuiMessageType, so the row number equals the enum value: GUI_MESSAGE_ERROR (3) gives
// Close buttons at the mouse. Titles are untranslated keys that guiMessage and guiAskSave pass
// through tr.
constexpr MessageKind MESSAGE_KINDS[] = {
    {GTK_MESSAGE_INFO, GTK_BUTTONS_OK, GTK_WIN_POS_CENTER_ON_PARENT, "Info", &logCat.info},
    {GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, GTK_WIN_POS_CENTER_ON_PARENT, "Question",
     &logCat.info},
    {GTK_MESSAGE_WARNING, GTK_BUTTONS_OK_CANCEL, GTK_WIN_POS_CENTER_ON_PARENT, "Warning",
     &logCat.warning},
    {GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, GTK_WIN_POS_MOUSE, "Error", &logCat.error},
    {GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, GTK_WIN_POS_MOUSE, "Fatal error", &logCat.error},
};
// Keeps table and enum in step, one row per type from 0 to GUI_MESSAGE_FATAL, so guiMessage's
// index after its range check stays inside the array; a new type without a row fails to compile.
static_assert(sizeof MESSAGE_KINDS / sizeof MESSAGE_KINDS[0] == GUI_MESSAGE_FATAL + 1);

// Null for a null widget and for a widget whose topmost ancestor is not a GtkWindow, so a dialog
// then gets no transient parent.
GtkWindow* toplevelOf(GtkWidget* widget) {
    if (widget == nullptr)
        return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// An unrealized widget has no usable GdkWindow; the null lets callers skip their X work instead of
// touching one.
GdkWindow* gdkWindowOf(GtkWidget* widget) {
    return widget != nullptr && gtk_widget_get_realized(widget) ? gtk_widget_get_window(widget)
                                                                : nullptr;
}

// An optional named widget of the window's form, of the wanted kind, or null.
GtkWidget* optionalWidget(GtkWidget* window, const char* name, GType type) {
    // The type check also accepts subtypes, and a name bound to a widget of another kind counts as
    // absent rather than being cast.
    GtkWidget* widget = guiFindWidget(window, name);
    return widget != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(widget, type) ? widget : nullptr;
}

// gdk_display_sync waits until the X server has handled every request sent, whereas guiFlush only
// sends them. The mode switches rely on this so an unmap has really happened before the
// override-redirect attribute changes.
void syncDisplay(GtkWidget* widget) {
    gdk_display_sync(gtk_widget_get_display(widget));
}

// Texts cut by a byte bound end on a whole character, so the toolkit never gets broken UTF-8.
void cutToWholeCharacters(char* text) {
    // g_utf8_validate stops end at the first invalid byte, and the text is cut there. Example: a
    // 511-byte bound that kept only the first byte of a two-byte character ends the text one byte
    // earlier. An invalid byte in the middle also drops everything after it.
    const char* end = nullptr;
    if (!g_utf8_validate(text, -1, &end))
        text[end - text] = '\0';
}

// The reference-to-array parameter fixes sizeof buffer at STATUS_TEXT_SIZE; a null text becomes
// the empty text.
void copyStatusText(char (&buffer)[STATUS_TEXT_SIZE], const char* text) {
    strCopyBounded(buffer, text != nullptr ? text : "", sizeof buffer);
    cutToWholeCharacters(buffer);
}

// No realized check here: guiWarning and guiPulse call it directly, and guiSetStatusText adds the
// check.
void setStatusText(GtkWidget* window, const char* text) {
    char cut[STATUS_TEXT_SIZE];
    copyStatusText(cut, text);
    guiSetValue(window, "message", cut);
}

void setWatchCursor(GtkWidget* window) {
    // The window keeps its own reference to the cursor, so the local one is dropped right after
    // setting it.
    GdkCursor* watch = gdk_cursor_new_for_display(gtk_widget_get_display(window), GDK_WATCH);
    gdk_window_set_cursor(gtk_widget_get_window(window), watch);
    gdk_cursor_unref(watch);
}

void resetCursor(GtkWidget* window) {
    // A null cursor makes the window use its parent's cursor again, undoing the busy watch.
    gdk_window_set_cursor(gtk_widget_get_window(window), nullptr);
}

// Zero fraction and zero pulse step leave an empty bar after a busy phase; a form without a
// progress bar is skipped.
void resetProgress(GtkWidget* window) {
    if (GtkWidget* progress = optionalWidget(window, "progressbar", GTK_TYPE_PROGRESS_BAR)) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress), 0.0);
        gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(progress), 0.0);
    }
}

void setDecorationBorder(GtkWidget* window, guint border) {
    if (GtkWidget* decoration = optionalWidget(window, "decoration", GTK_TYPE_CONTAINER))
        gtk_container_set_border_width(GTK_CONTAINER(decoration), border);
}

// The window takes the keyboard focus itself: an override-redirect window gets none from the
// window manager.
void grabFocus(GtkWidget* window) {
    if (GdkWindow* gdkWindow = gdkWindowOf(window))
        gdk_window_focus(gdkWindow, GDK_CURRENT_TIME);
}

void installColormap(GtkWidget* window) {
    if (Colormap colormap = guiXColormap(window))
        XInstallColormap(guiXDisplay(window), colormap);
}

// Only GDK_HINT_USER_POS is passed, so none of the zeroed geometry fields take effect; the call
// only marks the position as given by the user.
void markUserPosition(GtkWidget* window) {
    GdkGeometry geometry = {};
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_USER_POS);
}

// Where a hidden window stood, kept on it until it is shown again: the toolkit would show it
// where it last asked for it, not where the user moved it meanwhile.
constexpr const char* HIDDEN_PLACE_KEY = "gui-hidden-place";
// Root-relative position as gtk_window_get_position reports it.
struct HiddenPlace {
    gint x, y;
};

// g_object_set_data_full frees any older place through g_free when a new one replaces it, and
// frees the last one when the window is finalized.
void keepPlace(GtkWidget* window) {
    auto* place = g_new0(HiddenPlace, 1);
    gtk_window_get_position(GTK_WINDOW(window), &place->x, &place->y);
    g_object_set_data_full(G_OBJECT(window), HIDDEN_PLACE_KEY, place, g_free);
}

void takePlaceBack(GtkWidget* window) {
    const auto* place =
        static_cast<const HiddenPlace*>(g_object_get_data(G_OBJECT(window), HIDDEN_PLACE_KEY));
    // A window never hidden through guiShowWindow, or already shown again, has no kept place and
    // is left where it is.
    if (place == nullptr)
        return;
    gtk_window_move(GTK_WINDOW(window), place->x, place->y);
    // Clearing the key frees the place, so each kept place is used by exactly one later show.
    g_object_set_data(G_OBJECT(window), HIDDEN_PLACE_KEY, nullptr);
}

void showUndecorated(GtkWidget* window) {
    GtkWindow* top = GTK_WINDOW(window);
    // A realized, decorated window may be mapped and must be unmapped, synced and paused for 100
    // ms before override-redirect is set. Otherwise the window is realized, which leaves it
    // unmapped if it was not yet, and the attribute is set before its next map.
    if (gtk_widget_get_realized(window) && gtk_window_get_decorated(top)) {
        grabFocus(window);
        // A mapped window takes override-redirect only when it is mapped again.
        GdkWindow* gdkWindow = gtk_widget_get_window(window);
        gdk_window_hide(gdkWindow);
        syncDisplay(window);
        g_usleep(100 * 1000);
        gdk_window_set_override_redirect(gdkWindow, TRUE);
        gtk_window_set_decorated(top, FALSE);
        setDecorationBorder(window, UNDECORATED_BORDER);
        gdk_window_show(gdkWindow);
    } else {
        gtk_widget_realize(window);
        grabFocus(window);
        gdk_window_set_override_redirect(gtk_widget_get_window(window), TRUE);
        gtk_window_set_decorated(top, FALSE);
        setDecorationBorder(window, UNDECORATED_BORDER);
    }
    // Both paths end alike: present maps and raises, then the colormap, arrow cursor and focus are
    // set and the display synced, so the window is ready when this returns.
    gtk_window_present(top);
    installColormap(window);
    guiSetArrowCursor(window);
    grabFocus(window);
    syncDisplay(window);
}

// An already decorated window is only presented; otherwise the undecorated one is unmapped and
// synced so clearing override-redirect lets the window manager manage and frame its next map.
void showDecorated(GtkWidget* window) {
    GtkWindow* top = GTK_WINDOW(window);
    if (gtk_window_get_decorated(top)) {
        gtk_window_present(top);
    } else {
        gtk_widget_realize(window);
        GdkWindow* gdkWindow = gtk_widget_get_window(window);
        gdk_window_hide(gdkWindow);
        syncDisplay(window);
        gdk_window_set_override_redirect(gdkWindow, FALSE);
        gtk_window_set_decorated(top, TRUE);
        setDecorationBorder(window, DECORATED_BORDER);
        gdk_window_show(gdkWindow);
        syncDisplay(window);
        gtk_window_present(top);
        syncDisplay(window);
        installColormap(window);
        syncDisplay(window);
    }
    installColormap(window);
    guiSetArrowCursor(window);
    grabFocus(window);
    syncDisplay(window);
}

// The fullscreen request alone may leave the toolkit's size unchanged. When the reported size
// differs from the default screen's, the window is resized to it, e.g. 800x600 on a 1920x1080
// screen gets resized to 1920x1080.
void showFullscreen(GtkWidget* window) {
    GtkWindow* top = GTK_WINDOW(window);
    gtk_widget_show(window);
    gtk_window_fullscreen(top);
    GdkScreen* screen = gdk_screen_get_default();
    const int screenWidth = gdk_screen_get_width(screen);
    const int screenHeight = gdk_screen_get_height(screen);
    int width = 0;
    int height = 0;
    gtk_window_get_size(top, &width, &height);
    if (width != screenWidth || height != screenHeight)
        gtk_window_resize(top, screenWidth, screenHeight);
}

// Shared by guiWindowFlagOn and guiWindowFlagOff; every valid window is flushed afterwards, even
// after an unknown flag.
void windowFlag(GtkWidget* window, int flag, bool on) {
    if (window == nullptr || !GTK_IS_WINDOW(window)) {
        LOG_PROBLEM("UNE");
        return;
    }
    GtkWindow* top = GTK_WINDOW(window);
    switch (flag) {
    case GUI_WINDOW_RESIZABLE:
        gtk_window_set_resizable(top, on);
        break;
    case GUI_WINDOW_MODAL:
        gtk_window_set_modal(top, on);
        break;
    case GUI_WINDOW_POINTER_GRAB:
        if (on) {
            // A grab needs a GdkWindow, so the window is realized first. The grab reports only
            // button presses and releases, keeps owner events, and confines the pointer to the
            // window itself.
            gtk_widget_realize(window);
            GdkWindow* gdkWindow = gtk_widget_get_window(window);
            gdk_pointer_grab(
                gdkWindow, TRUE,
                static_cast<GdkEventMask>(GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK),
                gdkWindow, nullptr, GDK_CURRENT_TIME);
        } else {
            gdk_display_pointer_ungrab(gtk_widget_get_display(window), GDK_CURRENT_TIME);
        }
        break;
    case GUI_WINDOW_DRAGGING:
        // Inverted on purpose: switching dragging on removes the forbid mark, and switching it off
        // stores 1, which guiOnWindowButtonPress reads as forbidden.
        g_object_set_data(G_OBJECT(window), DRAG_FORBIDDEN_KEY, on ? nullptr : GINT_TO_POINTER(1));
        break;
    default:
        LOG_PROBLEM("UNE");
        break;
    }
    guiFlush(window);
}

// The first name of a preset text: blanks skipped, a quoted name up to the next unescaped '"',
// else up to the next blank; a '\' keeps the next character.
void firstPresetName(const char* text, char* name, size_t size) {
    size_t length = 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    const bool quoted = *text == '"';
    if (quoted)
        ++text;
    for (; *text != '\0'; ++text) {
        if (quoted ? *text == '"' : (*text == ' ' || *text == '\t'))
            break;
        // The character after a backslash is copied even when it is a quote or blank, so it never
        // ends the name; a trailing backslash is copied itself.
        if (*text == '\\' && text[1] != '\0')
            ++text;
        if (length + 1 < size)
            name[length++] = *text;
    }
    name[length] = '\0';
}

// Appends name in double quotes (its '"' and '\' escaped, so that the result reads back as the
// preset text does) after a blank when the result holds names already; 0 when it does not fit,
// the result then unchanged.
int appendQuotedName(char* result, size_t& length, size_t size, const char* name) {
    // Counts the separator blank, two quotes and one extra byte per escaped character; `>=` keeps
    // a byte for the terminator. Example: an empty result with name a"b needs 2+4 = 6 bytes and
    // yields "a\"b", so size must be at least 7.
    size_t needed = (length > 0 ? 1 : 0) + 2;
    for (const char* c = name; *c != '\0'; ++c)
        needed += (*c == '"' || *c == '\\') ? 2 : 1;
    if (length + needed >= size)
        return 0;
    if (length > 0)
        result[length++] = ' ';
    result[length++] = '"';
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\')
            result[length++] = '\\';
        result[length++] = *c;
    }
    result[length++] = '"';
    result[length] = '\0';
    return 1;
}

// The toolkit's path bar looks up its folders and their icons in the background and, when the
// chooser closes before they answer, the answers still use the path bar (its unfinished buttons
// are never freed, so nothing tells them it went). Each path bar of a closing chooser is kept
// for a while after the chooser has gone.
constexpr guint PATH_BAR_KEPT_SECONDS = 10;

// Walks with gtk_container_forall, which also reaches the toolkit's internal children, because the
// path bar is one of them.
void keepPathBars(GtkWidget* widget, gpointer) {
    // GtkPathBar is no public type and is looked up by name once. When it is not registered the
    // lookup is 0, nothing is kept and the walk only recurses.
    static const GType pathBar = g_type_from_name("GtkPathBar");
    if (pathBar != 0 && G_TYPE_CHECK_INSTANCE_TYPE(widget, pathBar)) {
        // The timeout owns the added reference and drops it once, because its callback returns
        // FALSE.
        g_timeout_add_seconds(
            PATH_BAR_KEPT_SECONDS,
            [](gpointer bar) -> gboolean {
                g_object_unref(bar);
                return FALSE;
            },
            g_object_ref(widget));
        // A path bar's own children are not searched.
        return;
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), keepPathBars, nullptr);
}

// Runs a message dialog of top (may be null) placed as placement says, with its title (may be
// null), shown above top even when that is undecorated; destroys it; its response.
int runMessageDialog(GtkWidget* dialog, GtkWindow* top, GtkWindowPosition placement,
                     const char* title) {
    GtkWindow* window = GTK_WINDOW(dialog);
    if (top != nullptr) {
        GdkWindow* topWindow = gdkWindowOf(GTK_WIDGET(top));
        // An iconified parent is restored first, so the dialog does not stand over an invisible
        // window.
        if (topWindow != nullptr && (gdk_window_get_state(topWindow) & GDK_WINDOW_STATE_ICONIFIED))
            gtk_window_deiconify(top);
    }
    if (placement != GTK_WIN_POS_NONE)
        gtk_window_set_position(window, placement);
    if (top != nullptr && !gtk_window_get_decorated(top)) {
        // Above an undecorated full-screen window only an override-redirect window shows.
        gtk_window_set_decorated(window, FALSE);
        gtk_widget_realize(dialog);
        gdk_window_set_override_redirect(gtk_widget_get_window(dialog), TRUE);
    }
    if (title != nullptr)
        gtk_window_set_title(window, title);

    gtk_window_present(window);
    GdkWindow* gdkDialog = gtk_widget_get_window(dialog);
    // The dialog's X window is raised and mapped directly after present, and the flush sends both
    // requests before the nested loop starts.
    XRaiseWindow(GDK_WINDOW_XDISPLAY(gdkDialog), GDK_WINDOW_XID(gdkDialog));
    XMapWindow(GDK_WINDOW_XDISPLAY(gdkDialog), GDK_WINDOW_XID(gdkDialog));
    gdk_display_flush(gtk_widget_get_display(dialog));
    // The parent's destruction takes the dialog with it while it runs: hold it until destroyed.
    g_object_ref(dialog);
    // gtk_dialog_run runs a nested main loop until a response; closing through the window manager
    // gives GTK_RESPONSE_DELETE_EVENT.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    return response;
}

} // namespace

int guiMessage(GtkWidget* parent, GuiMessageType type, const char* text, ...) {
    if (text == nullptr)
        text = "";
    // The fallback for a type outside the table: no buttons (so only "_Quit" follows), no
    // placement, no title, and logging as an error.
    MessageKind kind = {GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, GTK_WIN_POS_NONE, nullptr,
                        &logCat.error};
    if (type >= GUI_MESSAGE_INFO && type <= GUI_MESSAGE_FATAL) {
        kind = MESSAGE_KINDS[type];
        // Only table titles are translated; a title from GUI_OPTION_TITLE is used as given, and a
        // null one leaves the dialog untitled.
        kind.title = tr(kind.title);
    } else {
        LOG_PROBLEM("UNE");
    }
    va_list options;
    va_start(options, text);
    // Reads ints until a 0. GUI_OPTION_TITLE alone consumes one further pointer argument; an
    // unknown option is logged and the loop goes on.
    for (int option = va_arg(options, int); option != 0; option = va_arg(options, int)) {
        switch (option) {
        case GUI_OPTION_TITLE:
            kind.title = va_arg(options, const char*);
            break;
        case GUI_OPTION_YES_NO:
            kind.buttons = GTK_BUTTONS_YES_NO;
            break;
        case GUI_OPTION_OK_CANCEL:
            kind.buttons = GTK_BUTTONS_OK_CANCEL;
            break;
        case GUI_OPTION_OK:
            kind.buttons = GTK_BUTTONS_OK;
            break;
        case GUI_OPTION_CLOSE:
            kind.buttons = GTK_BUTTONS_CLOSE;
            break;
        case GUI_OPTION_QUIT_ONLY:
            kind.buttons = GTK_BUTTONS_NONE;
            break;
        case GUI_OPTION_CENTER_ON_PARENT:
            kind.placement = GTK_WIN_POS_CENTER_ON_PARENT;
            break;
        case GUI_OPTION_AT_MOUSE:
            kind.placement = GTK_WIN_POS_MOUSE;
            break;
        default:
            LOG_PROBLEM("UNE");
            break;
        }
    }
    va_end(options);

    GtkWindow* top = toplevelOf(parent);
    // Without the toolkit's display (the window is off) there is nothing to show a dialog on.
    GtkWidget* dialog = gdk_display_get_default() != nullptr
                            ? gtk_message_dialog_new(top, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                     kind.dialogType, kind.buttons, "%s", text)
                            : nullptr;
    if (dialog == nullptr) {
        LOG_AT(*kind.logCategory, "%s: %s", logProgramName(), text);
        return 0;
    }
    // GTK_BUTTONS_NONE leaves no button at all, so "_Quit" is added, answering GTK_RESPONSE_CLOSE.
    if (kind.buttons == GTK_BUTTONS_NONE)
        gtk_dialog_add_button(GTK_DIALOG(dialog), tr("_Quit"), GTK_RESPONSE_CLOSE);
    const int response = runMessageDialog(dialog, top, kind.placement, kind.title);

    // Only the two two-button sets tell answers apart. Every other set gives 1 for any response,
    // so an error dialog closed through the window manager still returns 1.
    switch (kind.buttons) {
    case GTK_BUTTONS_YES_NO:
        return response == GTK_RESPONSE_YES ? 1 : 0;
    case GTK_BUTTONS_OK_CANCEL:
        return response == GTK_RESPONSE_OK ? 1 : 0;
    default:
        return 1;
    }
}

int guiAskSave(GtkWidget* parent, const char* question) {
    GtkWindow* top = toplevelOf(parent);
    GtkWidget* dialog =
        gdk_display_get_default() != nullptr
            ? gtk_message_dialog_new(top, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                     GTK_BUTTONS_NONE, "%s", question != nullptr ? question : "")
            : nullptr;
    if (dialog == nullptr) {
        // Nothing can ask: what the user wanted to do is done.
        LOG_WARNING("%s: %s", logProgramName(), question != nullptr ? question : "");
        return GUI_SAVE_DISCARD;
    }
    // Discard, Cancel and Save answer NO, CANCEL and YES; closing the dialog gives a delete-event
    // response, which falls to the final Cancel.
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), tr("_Discard"), GTK_RESPONSE_NO, GTK_STOCK_CANCEL,
                           GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_YES, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    const int response = runMessageDialog(dialog, top, GTK_WIN_POS_CENTER_ON_PARENT,
                                          tr(MESSAGE_KINDS[GUI_MESSAGE_QUESTION].title));
    if (response == GTK_RESPONSE_YES)
        return GUI_SAVE;
    if (response == GTK_RESPONSE_NO)
        return GUI_SAVE_DISCARD;
    return GUI_SAVE_CANCEL;
}

void guiInfoDialog(GtkWidget* parent, const char* title, const char* text) {
    // The title goes in as GUI_OPTION_TITLE, so it is shown untranslated, and a null title
    // replaces the default "Info" with none.
    guiMessage(parent, GUI_MESSAGE_INFO, text, GUI_OPTION_TITLE, title, 0);
}

void guiStatus(GtkWidget* window, GuiStatusCode code, const char* format, ...) {
    // An unrealized window is left alone, also skipping the error dialog of GUI_STATUS_ERROR.
    if (window == nullptr || !gtk_widget_get_realized(window))
        return;
    char text[STATUS_TEXT_SIZE] = "";
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        // vsnprintf stops at 511 bytes plus the terminator; the cut then removes a split
        // character.
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        cutToWholeCharacters(text);
    }
    GtkWidget* progress = optionalWidget(window, "progressbar", GTK_TYPE_PROGRESS_BAR);
    // The switch is on int so that 4, which is no enumerator, can be a case label.
    switch (static_cast<int>(code)) {
    // Busy keeps the earlier status text when format is null; the bar gets fraction 0.1, a pulse
    // step of 0.05 and one pulse.
    case GUI_STATUS_BUSY:
        setWatchCursor(window);
        if (progress != nullptr) {
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress), 0.1);
            gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(progress), 0.05);
            gtk_progress_bar_pulse(GTK_PROGRESS_BAR(progress));
        }
        if (format != nullptr)
            guiSetValue(window, "message", text);
        break;
    case GUI_STATUS_DONE:
        resetCursor(window);
        resetProgress(window);
        // Done always sets the text, so a null format clears the status bar.
        guiSetValue(window, "message", text);
        break;
    case GUI_STATUS_ERROR:
        resetProgress(window);
        resetCursor(window);
        // What the status told of the work that failed (a wait, a save before) is over while
        // the error shows, and after.
        guiSetValue(window, "message", "");
        // The window's error stands where the window is, not wherever the pointer went.
        if (format != nullptr)
            guiMessage(window, GUI_MESSAGE_ERROR, text, GUI_OPTION_CENTER_ON_PARENT, 0);
        guiSetValue(window, "message", "");
        break;
    case GUI_STATUS_TEXT:
    case 4: // as plain text
        if (format != nullptr)
            guiSetValue(window, "message", text);
        break;
    default:
        LOG_PROBLEM("UNE");
        if (format != nullptr)
            guiSetValue(window, "message", text);
        break;
    }
    // Runs for every code, including the default.
    guiFlushAndProcess(window);
}

void guiSetStatusText(GtkWidget* window, const char* text) {
    if (window != nullptr && gtk_widget_get_realized(window))
        setStatusText(window, text);
}

int guiWarning(GtkWidget* window, const char* text, int flags) {
    // A status bar is recognised by a widget named "message"; the warning then goes there and the
    // result is 0.
    if (!(flags & GUI_WARNING_AS_DIALOG) && window != nullptr &&
        guiFindWidget(window, "message") != nullptr) {
        setStatusText(window, text);
        return 0;
    }
    if (flags & GUI_WARNING_QUESTION)
        return guiMessage(window, GUI_MESSAGE_WARNING, text, GUI_OPTION_OK_CANCEL, 0);
    return guiMessage(window, GUI_MESSAGE_WARNING, text, GUI_OPTION_OK, 0);
}

void guiPulse(GtkWidget* window, const char* text) {
    if (window == nullptr) {
        LOG_PROBLEM("UNE");
        return;
    }
    // The text is set even on a window that is not viewable; only the pulse and the flush need a
    // viewable one.
    setStatusText(window, text);
    if (!guiIsViewable(window))
        return;
    if (GtkWidget* progress = optionalWidget(window, "progressbar", GTK_TYPE_PROGRESS_BAR))
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(progress));
    guiFlushAndProcess(window);
}

const char* guiChooseFile(GtkWidget* parent, const char* title, const char* path, int flags) {
    // One buffer for every call, holding up to GUI_CHOOSE_RESULT_SIZE-1 bytes of result.
    static char chosen[GUI_CHOOSE_RESULT_SIZE];
    const bool multiple = (flags & GUI_CHOOSE_MULTIPLE) != 0;
    // Several files can only be opened, so GUI_CHOOSE_MULTIPLE forces the open action.
    const bool open = multiple || (flags & GUI_CHOOSE_OPEN) != 0;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title, toplevelOf(parent),
        open ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE, GTK_STOCK_CANCEL,
        GTK_RESPONSE_CANCEL, open ? GTK_STOCK_OPEN : GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (toplevelOf(parent) != nullptr)
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    // A file chosen to save over is the user's to confirm.
    if (!open)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (multiple) {
        gtk_file_chooser_set_select_multiple(chooser, TRUE);
        // With several files the preset is read as a preset text, and only its first name is
        // selected.
        if (path != nullptr) {
            char first[PRESET_NAME_SIZE];
            firstPresetName(path, first, sizeof first);
            if (first[0] != '\0')
                gtk_file_chooser_set_filename(chooser, pathExpand(first));
        }
    } else if (path != nullptr && path[0] != '\0') {
        gtk_file_chooser_set_filename(chooser, pathExpand(path));
        // Puts the part after the last '/' into the name field, e.g. "/tmp/out.txt" gives
        // "out.txt"; a path without '/' goes in whole.
        if (flags & GUI_CHOOSE_CURRENT_NAME) {
            const char* slash = strrchr(path, '/');
            gtk_file_chooser_set_current_name(chooser, slash != nullptr ? slash + 1 : path);
        }
    }

    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    const char* result = nullptr;
    // Both accept responses count; every other response leaves the result null.
    if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK) {
        if (multiple) {
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            size_t length = 0;
            chosen[0] = '\0';
            // Stops at the first name that does not fit, so the result holds only the leading
            // names that fit.
            for (GSList* item = names; item != nullptr; item = item->next)
                if (!appendQuotedName(chosen, length, sizeof chosen,
                                      static_cast<const char*>(item->data)))
                    break;
            g_slist_free_full(names, g_free);
            result = chosen;
        } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            strCopyBounded(chosen, name, sizeof chosen);
            g_free(name);
            result = chosen;
        }
    }
    // Runs on every way out, cancel included, before the chooser is destroyed.
    keepPathBars(dialog, nullptr);
    gtk_widget_destroy(dialog);
    return result;
}

namespace {

// A window of a walk: held by a reference, and marked when it is destroyed meanwhile (a
// destroyed window stays allocated while held, but is no window of the toolkit any more).
struct HeldToplevel {
    // Held by a reference from guiForEachToplevel, so the pointer stays valid after a destroy.
    GtkWindow* window;
    // Kept so the handler can be disconnected after the walk.
    gulong onDestroy;
    bool destroyed;
};

void onHeldToplevelDestroyed(GtkWidget*, gpointer held) {
    static_cast<HeldToplevel*>(held)->destroyed = true;
}

} // namespace

void guiForEachToplevel(const std::function<void(GtkWindow*)>& visit) {
    GList* tops = gtk_window_list_toplevels();
    std::vector<HeldToplevel> held;
    // Reserving first means the pushes below never reallocate, and the connections are made after
    // all pushes. The &each addresses given to the destroy handlers therefore stay valid for the
    // whole walk.
    held.reserve(g_list_length(tops));
    for (GList* item = tops; item != nullptr; item = item->next)
        held.push_back({GTK_WINDOW(g_object_ref(item->data)), 0, false});
    g_list_free(tops);
    for (HeldToplevel& each : held)
        each.onDestroy =
            g_signal_connect(each.window, "destroy", G_CALLBACK(onHeldToplevelDestroyed), &each);
    // visit may destroy windows not yet visited; their flag is set by the handler, and they are
    // skipped.
    for (HeldToplevel& each : held) {
        if (!each.destroyed)
            visit(each.window);
    }
    // The handler's pointer into held dies with the vector, so each still-connected handler is
    // removed before the window is released.
    for (HeldToplevel& each : held) {
        // A destroyed window has lost its handlers with the rest of its signal connections.
        if (g_signal_handler_is_connected(each.window, each.onDestroy))
            g_signal_handler_disconnect(each.window, each.onDestroy);
        g_object_unref(each.window);
    }
}

WindowMode guiGetWindowMode(GtkWidget* window) {
    GdkWindow* gdkWindow = gdkWindowOf(window);
    if (gdkWindow == nullptr)
        return WINDOW_HIDDEN;
    const GdkWindowState state = gdk_window_get_state(gdkWindow);
    // The order decides overlaps: iconified wins over maximized, and a window both maximized and
    // fullscreen reports maximized. A window without a realized GdkWindow is hidden.
    if (state & GDK_WINDOW_STATE_WITHDRAWN)
        return WINDOW_HIDDEN;
    if (state & GDK_WINDOW_STATE_ICONIFIED)
        return WINDOW_ICONIFIED;
    if (state & GDK_WINDOW_STATE_MAXIMIZED)
        return WINDOW_MAXIMIZED;
    if (state & GDK_WINDOW_STATE_FULLSCREEN)
        return WINDOW_FULLSCREEN;
    return GTK_IS_WINDOW(window) && gtk_window_get_decorated(GTK_WINDOW(window))
               ? WINDOW_DECORATED
               : WINDOW_UNDECORATED;
}

void guiShowWindow(GtkWidget* window, WindowMode mode) {
    if (window == nullptr || !GTK_IS_WINDOW(window) || mode < WINDOW_HIDDEN ||
        mode > WINDOW_FULLSCREEN) {
        LOG_PROBLEM("UNE");
        return;
    }
    // The window manager keeps a position the user gave.
    if (gtk_widget_get_realized(window) && mode != WINDOW_HIDDEN && mode != WINDOW_ICONIFIED)
        markUserPosition(window);
    // Each visible mode first moves the window back to where it stood when it was hidden.
    if (mode != WINDOW_HIDDEN)
        takePlaceBack(window);
    GtkWindow* top = GTK_WINDOW(window);
    switch (mode) {
    case WINDOW_HIDDEN:
        // A window hidden twice keeps the place from its first hide, because only a visible window
        // stores its place.
        if (gtk_widget_get_realized(window)) {
            if (gtk_widget_get_visible(window))
                keepPlace(window);
            gtk_widget_hide(window);
            // Undoes the colormap installed when the window was shown.
            if (Colormap colormap = guiXColormap(window))
                XUninstallColormap(guiXDisplay(window), colormap);
            syncDisplay(window);
        }
        break;
    case WINDOW_ICONIFIED:
        gtk_window_iconify(top);
        gtk_widget_show(window);
        guiSetArrowCursor(window);
        guiFlush(window);
        break;
    case WINDOW_UNDECORATED:
        showUndecorated(window);
        break;
    case WINDOW_DECORATED:
        showDecorated(window);
        break;
    case WINDOW_MAXIMIZED:
        gtk_window_maximize(top);
        gtk_widget_show(window);
        guiSetArrowCursor(window);
        guiFlush(window);
        break;
    case WINDOW_FULLSCREEN:
        showFullscreen(window);
        guiSetArrowCursor(window);
        guiFlush(window);
        break;
    }
}

gboolean guiOnWindowButtonPress(GtkWidget* window, GdkEventButton* event, gpointer) {
    GtkWindow* top = toplevelOf(window);
    // Double and triple clicks, other buttons and forbidden drags return FALSE, so other handlers
    // still see them.
    if (top == nullptr || event == nullptr || event->type != GDK_BUTTON_PRESS ||
        event->button != 1 || g_object_get_data(G_OBJECT(top), DRAG_FORBIDDEN_KEY) != nullptr)
        return FALSE;
    gtk_window_begin_move_drag(top, static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
    return TRUE;
}

void guiWindowFlagOn(GtkWidget* window, int flag) {
    windowFlag(window, flag, true);
}

void guiWindowFlagOff(GtkWidget* window, int flag) {
    windowFlag(window, flag, false);
}

void guiGetWindowGeometry(GtkWidget* window, int* x, int* y, int* width, int* height) {
    if (window == nullptr || !GTK_IS_WINDOW(window)) {
        LOG_PROBLEM("UNE");
        return;
    }
    // The flush sends pending requests before the position and size are read.
    guiFlush(window);
    gtk_window_get_position(GTK_WINDOW(window), x, y);
    gtk_window_get_size(GTK_WINDOW(window), width, height);
}

void guiResizeWindow(GtkWidget* window, int width, int height) {
    if (window == nullptr || !GTK_IS_WINDOW(window)) {
        LOG_PROBLEM("UNE");
        return;
    }
    gtk_window_resize(GTK_WINDOW(window), width, height);
    guiFlush(window);
}

void guiFlush(GtkWidget* widget) {
    if (widget != nullptr)
        gdk_display_flush(gtk_widget_get_display(widget));
}

Display* guiXDisplay(GtkWidget* widget) {
    return widget != nullptr ? GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget)) : nullptr;
}

const char* guiDisplayName(GtkWidget* widget) {
    if (widget == nullptr) {
        LOG_PROBLEM("UNE");
        return "";
    }
    return gdk_display_get_name(gtk_widget_get_display(widget));
}

int guiScreenNumber(GtkWidget* widget) {
    if (widget == nullptr) {
        LOG_PROBLEM("UNE");
        return 0;
    }
    return gdk_screen_get_number(gtk_widget_get_screen(widget));
}

Window guiXWindowId(GtkWidget* window, const char* name) {
    GtkWidget* widget = name != nullptr ? guiFindWidget(window, name) : window;
    if (widget == nullptr)
        return 0;
    // Realized so that an X window exists to be named.
    if (!gtk_widget_get_realized(widget))
        gtk_widget_realize(widget);
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    return gdkWindow != nullptr ? GDK_WINDOW_XID(gdkWindow) : 0;
}

Colormap guiXColormap(GtkWidget* window) {
    if (window == nullptr)
        return 0;
    GdkColormap* colormap = gtk_widget_get_colormap(window);
    // 0 when the widget has no colormap.
    return colormap != nullptr ? GDK_COLORMAP_XCOLORMAP(colormap) : 0;
}

int guiIsViewable(GtkWidget* widget) {
    GdkWindow* gdkWindow = gdkWindowOf(widget);
    return gdkWindow != nullptr && gdk_window_is_viewable(gdkWindow) ? 1 : 0;
}

void guiSetArrowCursor(GtkWidget* window) {
    GdkWindow* gdkWindow = gdkWindowOf(window);
    if (gdkWindow == nullptr)
        return;
    // Skipped for an unrealized window, whose X window does not exist.
    cursorSetArrow(GDK_WINDOW_XDISPLAY(gdkWindow), guiScreenNumber(window),
                   GDK_WINDOW_XID(gdkWindow), DEVICE_MOUSE);
}
