// Reports to the user and the window's shape on screen: modal message dialogs, the status bar and
// its progress bar, the file chooser, the six window modes with the drag that moves an undecorated
// window, window flags, and accessors tying a toolkit window to its X display, window and colormap.
#pragma once

#include "framework/windowmode.h"

#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <functional>

// The kinds of guiMessage; each brings its dialog type, buttons, placement and title.
enum GuiMessageType : int {
    GUI_MESSAGE_INFO = 0,     // OK, centred on the parent, "Info"
    GUI_MESSAGE_QUESTION = 1, // Yes and No, centred on the parent, "Question"
    GUI_MESSAGE_WARNING = 2,  // OK and Cancel, centred on the parent, "Warning"
    GUI_MESSAGE_ERROR = 3,    // Close, at the mouse, "Error"
    GUI_MESSAGE_FATAL = 4,    // only "_Quit", at the mouse, "Fatal error"
};

// The options after guiMessage's text, ended by 0.
enum GuiMessageOption : int {
    GUI_OPTION_TITLE = 1, // the next argument (const char*) is the title
    GUI_OPTION_YES_NO = 2,
    GUI_OPTION_OK_CANCEL = 3,
    GUI_OPTION_OK = 4,
    GUI_OPTION_CLOSE = 5,
    GUI_OPTION_QUIT_ONLY = 6,
    GUI_OPTION_CENTER_ON_PARENT = 7,
    GUI_OPTION_AT_MOUSE = 8,
};

enum GuiStatusCode : int {
    GUI_STATUS_TEXT = 0,
    GUI_STATUS_BUSY = 1,
    GUI_STATUS_DONE = 2,
    GUI_STATUS_ERROR = 3,
};

// Flags of guiWarning.
inline constexpr int GUI_WARNING_AS_DIALOG = 1; // a dialog even when there is a status bar
inline constexpr int GUI_WARNING_QUESTION = 2;  // OK and Cancel

enum GuiChooseFlags : int {
    GUI_CHOOSE_OPEN = 2,         // open, else save
    GUI_CHOOSE_CURRENT_NAME = 4, // also the preset's file part into the name field
    GUI_CHOOSE_MULTIPLE = 8,     // several files
};

// The size of guiChooseFile's result buffer.
inline constexpr size_t GUI_CHOOSE_RESULT_SIZE = 122880;

// Flag codes of guiWindowFlagOn and guiWindowFlagOff.
inline constexpr int GUI_WINDOW_RESIZABLE = 8;
inline constexpr int GUI_WINDOW_MODAL = 10;
inline constexpr int GUI_WINDOW_POINTER_GRAB = 11;
inline constexpr int GUI_WINDOW_DRAGGING = 12;

// A modal message dialog on parent (may be null) showing text literally; the options (ints, ended
// by 0; GUI_OPTION_TITLE is followed by the title) change the type's defaults. 1 for Yes or OK,
// 0 for No, Cancel or a closed dialog; 1 for any other set of buttons. Without a toolkit display
// the text is logged as "program: text" and the result is 0.
int guiMessage(GtkWidget* parent, GuiMessageType type, const char* text, ...);
// The answers of guiAskSave.
enum GuiSaveAnswer : int {
    GUI_SAVE_CANCEL = 0, // keep what would be lost, do nothing
    GUI_SAVE = 1,
    GUI_SAVE_DISCARD = 2, // let it go
};
// Asks question (text shown literally) in a modal question dialog on parent, centred on it,
// before unsaved edits would be lost: "_Discard", Cancel and Save, Save the default; closing the
// dialog is Cancel. Without a toolkit display the question is logged and the answer is Discard.
int guiAskSave(GtkWidget* parent, const char* question);
// An information dialog with title.
void guiInfoDialog(GtkWidget* parent, const char* title, const char* text);

// Reports on a realized top-level window: the busy watch cursor and progress, done, an error in a
// dialog (the status text cleared while it shows and afterwards), or only the status text. The
// text is formatted from format (null: none) and cut to 511 characters; outside text goes in as
// an argument.
void guiStatus(GtkWidget* window, GuiStatusCode code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The status text alone, cut as guiStatus cuts it; nothing else of the loop runs, so that a
// wait outside the main loop may say what it waits for.
void guiSetStatusText(GtkWidget* window, const char* text);
// A warning as the status text (0) when the window has a status bar and flags lack
// GUI_WARNING_AS_DIALOG; else a warning dialog: with GUI_WARNING_QUESTION 1 for OK, 0 for Cancel;
// without it only OK and 1.
int guiWarning(GtkWidget* window, const char* text, int flags);
// The text (may be null) as the status text; a progress bar pulses once on a viewable window.
void guiPulse(GtkWidget* window, const char* text);

// Asks for a file name in a modal chooser for opening or saving, preset with path (may be null);
// the chosen path in a static buffer overwritten by the next call, or null when cancelled. A
// chooser for saving asks before an existing file is chosen. With GUI_CHOOSE_MULTIPLE, several
// names, each in double quotes, separated by blanks.
const char* guiChooseFile(GtkWidget* parent, const char* title, const char* path, int flags);

// Calls visit on each of the toolkit's top-level windows (dialogs, popups and tooltips among
// them), in the order the toolkit lists them. Each is held for the walk, so visit may hide,
// answer or destroy any of them: one destroyed meanwhile is skipped.
void guiForEachToplevel(const std::function<void(GtkWindow*)>& visit);
// The window's mode from the toolkit's window state and its decoration.
WindowMode guiGetWindowMode(GtkWidget* window);
// Shows the window in mode; undecorated means override-redirect without decoration.
void guiShowWindow(GtkWidget* window, WindowMode mode);
// The "button_press_event" handler of a top-level window: a single button-1 press starts a move
// by the window manager and is consumed while dragging is allowed.
gboolean guiOnWindowButtonPress(GtkWidget* window, GdkEventButton* event, gpointer data);
// Switch a flag (GUI_WINDOW_*) of the window on or off; then flush.
void guiWindowFlagOn(GtkWidget* window, int flag);
void guiWindowFlagOff(GtkWidget* window, int flag);
// Flushes, then the window's position and size as the toolkit reports them.
void guiGetWindowGeometry(GtkWidget* window, int* x, int* y, int* width, int* height);
// Resizes the window and flushes.
void guiResizeWindow(GtkWidget* window, int width, int height);

// Flushes the X output of the widget's display.
void guiFlush(GtkWidget* widget);
// The X display of the widget; null for null.
Display* guiXDisplay(GtkWidget* widget);
// The name of the widget's display.
const char* guiDisplayName(GtkWidget* widget);
// The screen number of the widget.
int guiScreenNumber(GtkWidget* widget);
// The X window of the widget registered as name on window (realized first when needed), of the
// window itself for a null name; 0 when the name is missing.
Window guiXWindowId(GtkWidget* window, const char* name);
// The X colormap of the window.
Colormap guiXColormap(GtkWidget* window);
// Whether the widget is realized and viewable.
int guiIsViewable(GtkWidget* widget);
// The arrow cursor on the window's X window.
void guiSetArrowCursor(GtkWidget* window);
