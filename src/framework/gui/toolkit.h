// The toolkit's start-up: the process prepared before anything of GTK runs (fonts, the toolkit's
// log output, the resource text, the toolkit options of the command line, the master display
// name), the toolkit started on the first form, the counted table of its display connections, and
// forms built by name.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

// One display connection of the toolkit and the forms open on it. The first entry is the display
// the toolkit started on; entries are never removed and a count never drops below 1.
struct GuiDisplayRef {
    GdkDisplay* display;
    unsigned count;
};

// Prepares the process for the toolkit and removes the toolkit options ("-display"/"-dpy" NAME,
// "-geometry GEOMETRY", "-sync", any case; "--" ends them and is removed) from the arguments of
// main (*argc counts them, the program name included). Resolves the master display name and
// exports it as DISPLAY. Null on success, else the error text.
const char* guiPrepare(int* argc, char*** argv);
// The master display name kept by guiPrepare; null before it.
const char* guiMasterDisplayName();

// Builds the form named formName on displayName (null: the master display) and puts its top-level
// window in *topLevel; the first call starts the toolkit. A name no form has (or one whose
// constructor is not set) builds nothing,
// leaves *topLevel as it is and is no error. Null on success, else the error text.
const char* guiOpenForm(const char* formName, const char* displayName, GtkWidget** topLevel);
// Builds a form: its top-level window, unshown, with every widget registered under its name.
using GuiFormBuilder = GtkWidget* (*)();
// Sets the constructor of a form of the registry ("Main_Window", "Add_New_Display_Name"); a form
// without one builds nothing. 1 when the registry has that form, else 0.
int guiSetFormBuilder(const char* formName, GuiFormBuilder build);
// Ends a form built by guiOpenForm; its window's object data "uiRemoveForm" is "true" meanwhile,
// so that the window's own destroy handler knows it is not the user closing it.
void guiDestroyForm(GtkWidget* topLevel);

// A log handler that drops the message.
void guiOnLogMessage(const gchar* domain, GLogLevelFlags level, const gchar* message,
                     gpointer data);
// Writes what the toolkit prints as an error to the error log category.
void guiOnPrinterr(const gchar* text);

// The options guiPrepare read: the synchronous flag, and whether a geometry was given with its
// numbers (those the text leaves out are 0).
int guiSynchronous();
int guiGeometry(int* x, int* y, unsigned* width, unsigned* height);
// Whether the toolkit has started, and its display table (entries in *count).
int guiStarted();
const GuiDisplayRef* guiDisplayRefs(size_t* count);
