// The Servers & Screens page: the server-and-screen tree, the screen's neighbour lists with
// their button rows and its options, the server's control and options.
#include "frontend/serverspage.h"

#include "framework/gui/pictures.h"
#include "framework/gui/widgets.h"
#include "frontend/formparts.h"
#include "frontend/pageparts.h"
#include "frontend/neighbours.h"
#include "frontend/servers.h"
#include "frontend/widgetnames.h"
#include "runtime/textdomain.h"

#include <algorithm>

namespace {

// The handlers of one direction's button row.
struct RowHandlers {
    // Connected to "clicked" of buttons[0], the add button. G_CALLBACK hides each handler's type,
    // so every field must match the signature of the signal it is connected to.
    GCallback addClicked;
    // Connected to "button_press_event" of the same add button, so that one button has both a
    // press handler and a click handler.
    GCallback addPress;
    GCallback deleteClicked;
    // This and the next two go to "clicked" of buttons[2], buttons[3] and buttons[4] in turn, the
    // same slots that buttonRow fills with Up, Down and Go.
    GCallback moveUpClicked;
    GCallback moveDownClicked;
    GCallback goClicked;
};

// One direction's neighbour list and the row of buttons that edits it.
struct Direction {
    // Name of the direction's list widget, which neighbourList places inside the scrolled window
    // named in the next field.
    const char* list;
    const char* scrolled;
    // Name of the box that buttonRow fills with the five picture buttons.
    const char* row;
    const char* buttons[5]; // add, delete, up, down, go
    // Names of the picture widgets. They match buttons index for index and also match the pictures
    // listed in buttonRow.
    const char* images[5];
    // connectHandlers attaches these to buttons by fixed slot: add to 0, delete to 1, up to 2,
    // down to 3 and go to 4.
    RowHandlers handlers;
};

// Indexed by the enum below, so its entries must stay in the order north, east, south, west. For
// example, DIRECTIONS[EAST] is the second entry, with list WIDGET_CONFIGURATION_SCREENS_EAST and
// row "hbox143".
const Direction DIRECTIONS[] = {
    {WIDGET_CONFIGURATION_SCREENS_NORTH,
     "scrolledwindow33",
     "hbox91",
     {WIDGET_ADD_SCREEN_NORTH, WIDGET_DELETE_SCREEN_NORTH, WIDGET_MOVE_UP_SCREEN_NORTH,
      WIDGET_MOVE_DOWN_SCREEN_NORTH, WIDGET_CONFIG_GO_SCREEN_NORTH},
     {"image281", "image282", "image283", "image284", "image324"},
     {G_CALLBACK(frontendOnAddScreenNorthClicked), G_CALLBACK(frontendOnAddScreenNorthPress),
      G_CALLBACK(frontendOnDeleteScreenNorthClicked), G_CALLBACK(frontendOnMoveUpNorthClicked),
      G_CALLBACK(frontendOnMoveDownNorthClicked), G_CALLBACK(frontendOnConfigGoNorthClicked)}},
    {WIDGET_CONFIGURATION_SCREENS_EAST,
     "scrolledwindow19",
     "hbox143",
     {WIDGET_ADD_SCREEN_EAST, WIDGET_DELETE_SCREEN_EAST, WIDGET_MOVE_UP_SCREEN_EAST,
      WIDGET_MOVE_DOWN_SCREEN_EAST, WIDGET_CONFIG_GO_SCREEN_EAST},
     {"image286", "image287", "image288", "image289", "image325"},
     {G_CALLBACK(frontendOnAddScreenEastClicked), G_CALLBACK(frontendOnAddScreenEastPress),
      G_CALLBACK(frontendOnDeleteScreenEastClicked), G_CALLBACK(frontendOnMoveUpEastClicked),
      G_CALLBACK(frontendOnMoveDownEastClicked), G_CALLBACK(frontendOnConfigGoEastClicked)}},
    {WIDGET_CONFIGURATION_SCREENS_SOUTH,
     "scrolledwindow21",
     "hbox144",
     {WIDGET_ADD_SCREEN_SOUTH, WIDGET_DELETE_SCREEN_SOUTH, WIDGET_MOVE_UP_SCREEN_SOUTH,
      WIDGET_MOVE_DOWN_SCREEN_SOUTH, WIDGET_CONFIG_GO_SCREEN_SOUTH},
     {"image291", "image292", "image293", "image294", "image327"},
     {G_CALLBACK(frontendOnAddScreenSouthClicked), G_CALLBACK(frontendOnAddScreenSouthPress),
      G_CALLBACK(frontendOnDeleteScreenSouthClicked), G_CALLBACK(frontendOnMoveUpSouthClicked),
      G_CALLBACK(frontendOnMoveDownSouthClicked), G_CALLBACK(frontendOnConfigGoSouthClicked)}},
    {WIDGET_CONFIGURATION_SCREENS_WEST,
     "scrolledwindow20",
     "hbox145",
     {WIDGET_ADD_SCREEN_WEST, WIDGET_DELETE_SCREEN_WEST, WIDGET_MOVE_UP_SCREEN_WEST,
      WIDGET_MOVE_DOWN_SCREEN_WEST, WIDGET_CONFIG_GO_SCREEN_WEST},
     {"image276", "image277", "image278", "image279", "image326"},
     {G_CALLBACK(frontendOnAddScreenWestClicked), G_CALLBACK(frontendOnAddScreenWestPress),
      G_CALLBACK(frontendOnDeleteScreenWestClicked), G_CALLBACK(frontendOnMoveUpWestClicked),
      G_CALLBACK(frontendOnMoveDownWestClicked), G_CALLBACK(frontendOnConfigGoWestClicked)}},
};

// Indices into DIRECTIONS. Their values 0 to 3 follow the array's order, and reordering either one
// mixes up the sides.
enum { NORTH, EAST, SOUTH, WEST };

// The list's scrolled window.
GtkWidget* neighbourList(GtkWidget* top, const Direction& direction) {
    return formList(top, direction.scrolled, direction.list);
}

// Add, delete, move up, move down and go, each a small picture.
GtkWidget* buttonRow(GtkWidget* top, const Direction& direction) {
    // Matches Direction::buttons and images index for index. Slot 0 gets SmallAdd with the image
    // named images[0], and slot 4 gets Go with images[4].
    static constexpr Picture PICTURES[] = {Picture::SmallAdd, Picture::SmallDelete, Picture::Up,
                                           Picture::Down, Picture::Go};
    GtkWidget* row = formBox(top, direction.row, false, 5);
    // Five is the length of buttons, images and PICTURES alike, so all three arrays must keep that
    // length.
    for (int i = 0; i < 5; ++i)
        formPack(row,
                 formPictureButton(top, direction.buttons[i], PICTURES[i], direction.images[i]));
    return row;
}

// The edited screen's name in the middle, each direction's list on that side of it and each
// list's button row right below the list.
GtkWidget* screenGeometry(GtkWidget* top) {
    // Four rows and three columns, with formAttach taking column then row. North's list sits at
    // column 1 row 0, west's at column 0 row 1, east's at column 2 row 1, and south's at column 1
    // row 2.
    GtkWidget* table = formTable(top, WIDGET_SCREEN_GEOMETRY, 4, 3);
    gtk_container_set_border_width(GTK_CONTAINER(table), 7);
    formAttach(table, neighbourList(top, DIRECTIONS[NORTH]), 1, 0, GTK_FILL, GTK_FILL);
    formAttach(table, neighbourList(top, DIRECTIONS[WEST]), 0, 1, GTK_FILL, GTK_FILL);
    formAttach(table, neighbourList(top, DIRECTIONS[EAST]), 2, 1, GTK_FILL, GTK_FILL);
    formAttach(table, neighbourList(top, DIRECTIONS[SOUTH]), 1, 2, GTK_FILL, GTK_FILL);

    // The middle cell, column 1 row 1, stacks north's button row above the screen name. This
    // places north's buttons directly under north's list.
    GtkWidget* middle = formBox(top, "vbox53", true, 0);
    formAttach(table, middle, 1, 1, GTK_FILL, GTK_FILL);
    GtkWidget* north = formAlignment(top, "alignment110", 0.5f, 0, 0, 0);
    gtk_container_add(GTK_CONTAINER(north), buttonRow(top, DIRECTIONS[NORTH]));
    formPack(middle, north, true);
    formPack(middle, formValueLabel(top, WIDGET_CURRENT_CONFIGURATION_SCREEN_NAME, 0.5f, 0), true);

    // West's and east's button rows go in row 2, one row below their lists. South's goes in row 3,
    // the fourth row, because its list already takes row 2.
    GtkWidget* west = formAlignment(top, "alignment148", 0.5f, 0, 0, 0);
    gtk_container_add(GTK_CONTAINER(west), buttonRow(top, DIRECTIONS[WEST]));
    formAttach(table, west, 0, 2, GTK_FILL, GTK_FILL);
    GtkWidget* east = formAlignment(top, "alignment149", 0.5f, 0, 0, 0);
    gtk_container_add(GTK_CONTAINER(east), buttonRow(top, DIRECTIONS[EAST]));
    formAttach(table, east, 2, 2, GTK_FILL, GTK_FILL);
    GtkWidget* south = formAlignment(top, "alignment108", 0.5f, 0.5f, 0, 0);
    gtk_container_add(GTK_CONTAINER(south), buttonRow(top, DIRECTIONS[SOUTH]));
    formAttach(table, south, 1, 3, GTK_FILL, GTK_FILL);
    return table;
}

// The position on start-up, which the window code keeps hidden.
GtkWidget* startupGroup(GtkWidget* top) {
    GtkWidget* group = formBox(top, WIDGET_SCREEN_USE_ON_STARTUP_GROUP, false, 7, true);
    formPack(group,
             formCheckButton(top, WIDGET_SCREEN_USE_ON_STARTUP_SPECIFIED, tr("Use on startup:")));
    // "center" starts a new radio group (nullptr) and "to" joins it, so choosing one clears the
    // other.
    GtkWidget* center =
        formRadioButton(top, WIDGET_SCREEN_USE_ON_STARTUP_CENTER, tr("center"), nullptr);
    formPack(group, center);
    formPack(group, formRadioButton(top, WIDGET_SCREEN_USE_ON_STARTUP_TO, tr("to"), center));
    // The x and y spin buttons follow the radios directly, with no labels of their own.
    formPack(group, formSpinButton(top, WIDGET_SCREEN_USE_ON_STARTUP_X));
    formPack(group, formSpinButton(top, WIDGET_SCREEN_USE_ON_STARTUP_Y));
    return group;
}

// The warp hot key with where it puts the pointer.
GtkWidget* warpHotkey(GtkWidget* top) {
    // One row and two columns: the warp switch, right-aligned, in column 0, and everything it
    // governs in column 1.
    GtkWidget* table = formTable(top, "table20", 1, 2);
    GtkWidget* toggle = formAlignment(top, "alignment143", 1, 0, 0, 0);
    gtk_container_add(
        GTK_CONTAINER(toggle),
        formCheckButton(top, WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, tr("_Warp hot key:")));
    formAttach(table, toggle, 0, 0, GTK_FILL, GTK_FILL);

    // Starts insensitive. The sensitivity handler that connectHandlers attaches to
    // WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED changes this when that switch toggles.
    GtkWidget* group = formTable(top, WIDGET_WARP_HOTKEY_GROUP, 2, 3);
    gtk_widget_set_sensitive(group, FALSE);
    formAttach(table, group, 1, 0, FORM_GROW, GTK_FILL);
    // The hot key entry. Once connectHandlers has run, its key presses go to guiOnHotkeyKeyPress.
    formAttach(group, formEntry(top, WIDGET_SCREEN_WARP_HOTKEY), 0, 0, FORM_GROW,
               GtkAttachOptions(0), 3);
    GtkWidget* center =
        formRadioButton(top, WIDGET_SCREEN_WARP_HOTKEY_CENTER, tr("center"), nullptr);
    formAttach(group, center, 0, 1, GTK_FILL, GtkAttachOptions(0));
    formAttach(group, formRadioButton(top, WIDGET_SCREEN_WARP_HOTKEY_TO, tr("to"), center), 1, 1,
               GTK_FILL, GtkAttachOptions(0));
    // The x and y positions follow the "to" radio, not the warp switch. Because they sit inside
    // the group, they are only usable when the group is sensitive and "to" is chosen.
    GtkWidget* positions = formBox(top, WIDGET_SCREEN_WARP_HOTKEY_POSITIONS, false, 7);
    gtk_widget_set_sensitive(positions, FALSE);
    formPack(positions, formLabel(top, "label173", tr("x:")));
    formPack(positions, formSpinButton(top, WIDGET_SCREEN_WARP_HOTKEY_X), true);
    formPack(positions, formLabel(top, "label174", tr("y:")));
    formPack(positions, formSpinButton(top, WIDGET_SCREEN_WARP_HOTKEY_Y), true);
    formAttach(group, positions, 2, 1, FORM_GROW, GtkAttachOptions(0));
    return table;
}

// The screen's own telepointer settings, each behind the switch that says it is set.
GtkWidget* screenTelepointer(GtkWidget* top) {
    // The section heading, a label with its hint mark, goes in a heading row above the body.
    GtkWidget* group = formBox(top, WIDGET_SCREEN_TELEPOINTER_SETTINGS_GROUP, true, 5);
    GtkWidget* heading = formBox(top, "hbox167", false, 0);
    formPack(heading, formLabel(top, "label246", tr("Telepointer")));
    formPack(heading, formHintMark(top, WIDGET_SCREEN_OPTION_TELEPOINTER_HINT));
    formPack(group, formHeadingRow(top, "hbox155", heading, "hseparator19"), true);

    // The body holds three rows, in order: label, height and colours.
    GtkWidget* body = formBox(top, WIDGET_SCREEN_TELEPOINTER_GROUP, true, 5);
    formPack(group, formSectionBody(top, "alignment164", body), true);

    GtkWidget* label = formBox(top, "hbox153", false, 7);
    formPack(label, formCheckButton(top, WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED, tr("_Label:")));
    // The type combo and the text entry share one box, so the label switch's sensitivity handler
    // enables or disables both together.
    GtkWidget* labelValue = formBox(top, WIDGET_SCREEN_TELEPOINTER_LABEL, false, 5);
    gtk_widget_set_sensitive(labelValue, FALSE);
    // Type entries by index: 0 user, 1 server, 2 user@server, 3 text.
    // frontendOnScreenLabelTypeChanged receives this combo's "changed" signal.
    formPack(labelValue,
             formTextCombo(top, WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE,
                           {tr("user"), tr("server"), tr("user@server"), tr("text")}),
             true);
    formPack(labelValue, formEntry(top, WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT), true);
    formPack(label, labelValue, true);
    formPack(body, label);

    GtkWidget* height = formBox(top, "hbox168", false, 7);
    formPack(height,
             formCheckButton(top, WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED, tr("H_eight:")));
    // Each value widget from here on starts insensitive. Its own switch gets a sensitivity handler
    // first and a frontendOnScreen…Toggled handler after it.
    GtkWidget* heightValue = formSpinButton(top, WIDGET_SCREEN_TELEPOINTER_HEIGHT);
    gtk_widget_set_sensitive(heightValue, FALSE);
    formPack(height, heightValue);
    formPack(body, height);

    GtkWidget* colours = formBox(top, "hbox154", false, 7);
    formPack(colours, formCheckButton(top, WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED,
                                      tr("_Foreground color:")));
    GtkWidget* foreground = formColourButton(top, WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR);
    gtk_widget_set_sensitive(foreground, FALSE);
    formPack(colours, foreground);
    // Foreground and background share one row, but each keeps its own switch and colour button.
    formPack(colours, formCheckButton(top, WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED,
                                      tr("Bac_kground color:")));
    GtkWidget* background = formColourButton(top, WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR);
    gtk_widget_set_sensitive(background, FALSE);
    formPack(colours, background);
    formPack(body, colours);
    return group;
}

// The screen notebook's Options tab: start-up position, warp hot key and telepointer, with the
// hint note packed last.
GtkWidget* screenOptions(GtkWidget* top) {
    GtkWidget* page = formBox(top, WIDGET_SCREEN_OPTIONS, true, 5);
    gtk_container_set_border_width(GTK_CONTAINER(page), 7);
    formPack(page, startupGroup(top));
    formPack(page, warpHotkey(top));
    formPack(page, screenTelepointer(top));
    GtkWidget* note = formHintNote(top, WIDGET_SCREEN_OPTION_HINT);
    // The note is aligned to the left and the bottom, so it settles under the three groups above
    // it.
    gtk_misc_set_alignment(GTK_MISC(note), 0, 1);
    formPack(page, note, true);
    return page;
}

// "Mode", the hint mark and ":" in a row of their own.
GtkWidget* modeCaption(GtkWidget* top, const char* box, const char* mode, const char* hint,
                       const char* colon) {
    // The hint mark sits between the word and the colon, which is why "Mode" and ":" are two
    // separate labels.
    GtkWidget* caption = formBox(top, box, false, 0);
    formPack(caption, formLabel(top, mode, tr("Mode")));
    formPack(caption, formHintMark(top, hint));
    formPack(caption, formLabel(top, colon, tr(":")));
    return caption;
}

// A check button with its hint mark (untranslated) beside it.
GtkWidget* hintedCheck(GtkWidget* top, const char* box, const char* name, const char* text,
                       const char* hint, bool hidden = false) {
    // The box takes the hidden flag, so when it is set the check button and its mark go unseen
    // together.
    GtkWidget* row = formBox(top, box, false, 0, hidden);
    formPack(row, formCheckButton(top, name, text));
    formPack(row, formHintMark(top, hint, true));
    return row;
}

// The Control tab's Input section: three rows and two columns, with captions in column 0 and
// values in column 1.
GtkWidget* inputSection(GtkWidget* top) {
    GtkWidget* table = formTable(top, "table27", 3, 2);
    GtkWidget* caption = formAlignment(top, "alignment174", 1, 0.5f, 0, 1);
    gtk_container_add(
        GTK_CONTAINER(caption),
        modeCaption(top, "hbox164", "label236", WIDGET_SERVER_CONTROL_INPUT_MODE_HINT, "label238"));
    formAttach(table, caption, 0, 0, GTK_FILL, GTK_FILL);

    GtkWidget* modes = formBox(top, WIDGET_INPUT_MODE_GROUP, false, 7);
    // "Never" starts the radio group and the other two join it, so exactly one input mode is
    // active.
    GtkWidget* never = formRadioButton(top, WIDGET_INPUT_MODE, tr("Never"), nullptr);
    formPack(modes, never);
    formPack(modes, formRadioButton(top, WIDGET_INPUT_MODE_ON_ENTER, tr("On enter"), never));
    formPack(modes, formRadioButton(top, WIDGET_INPUT_MODE_ON_TELEPOINTER_CLICKED,
                                    tr("On telepointer clicked"), never));
    formAttach(table, modes, 1, 0, FORM_GROW, GTK_FILL);

    formAttach(table, formLabel(top, "label189", tr("Priority:"), 1), 0, 1, GTK_FILL, GTK_FILL);
    GtkWidget* priority = formAlignment(top, "alignment170", 0, 0.5f, 0, 1);
    gtk_container_add(GTK_CONTAINER(priority), formSpinButton(top, WIDGET_INPUT_PRIORITY));
    formAttach(table, priority, 1, 1, GTK_FILL, GTK_FILL);

    // Reserve sits in column 1, row 2, under the priority, with no caption in column 0.
    formAttach(table,
               hintedCheck(top, "hbox161", WIDGET_INPUT_RESERVED, tr("Reser_ve"),
                           WIDGET_SERVER_CONTROL_INPUT_RESERVE_HINT),
               1, 2, GTK_FILL, GTK_FILL);
    return table;
}

// The Telepointer section, laid out like inputSection, except that its four modes get a 2x3 table
// of their own.
GtkWidget* telepointerSection(GtkWidget* top) {
    GtkWidget* table = formTable(top, "table21", 3, 2);
    GtkWidget* caption = formAlignment(top, "alignment173", 1, 0, 0, 0);
    gtk_container_add(GTK_CONTAINER(caption),
                      modeCaption(top, "hbox165", "label240",
                                  WIDGET_SERVER_CONTROL_TELEPOINTER_MODE_HINT, "label242"));
    formAttach(table, caption, 0, 0, GTK_FILL, GTK_FILL);

    GtkWidget* modes = formTable(top, WIDGET_TELEPOINTER_MODE_GROUP, 2, 3);
    // All four telepointer modes join the group that "never" starts.
    GtkWidget* never = formRadioButton(top, WIDGET_TELEPOINTER_MODE, tr("Never"), nullptr);
    formAttach(modes, never, 0, 0, GTK_FILL, GtkAttachOptions(0));
    formAttach(modes, formRadioButton(top, WIDGET_TELEPOINTER_MODE_ON_ENTER, tr("On enter"), never),
               1, 0, GTK_FILL, GtkAttachOptions(0));
    formAttach(
        modes,
        formRadioButton(top, WIDGET_TELEPOINTER_MODE_ON_INPUT_LOST, tr("On input lost"), never), 2,
        0, GTK_FILL, GtkAttachOptions(0));
    GtkWidget* both = formAlignment(top, "alignment167", 0, 0.5f, 0, 1);
    gtk_container_add(GTK_CONTAINER(both),
                      formRadioButton(top, WIDGET_TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST,
                                      tr("On enter or input lost"), never));
    // "On enter or input lost" takes row 1 of the modes table alone, under the other three in row
    // 0.
    formAttach(modes, both, 0, 1, GTK_FILL, GtkAttachOptions(0), 3);
    formAttach(table, modes, 1, 0, FORM_GROW, GTK_FILL);

    formAttach(table, formLabel(top, "label188", tr("Priority:"), 1), 0, 1, GTK_FILL, GTK_FILL);
    GtkWidget* priority = formAlignment(top, "alignment169", 0, 0.5f, 0, 1);
    gtk_container_add(GTK_CONTAINER(priority), formSpinButton(top, WIDGET_TELEPOINTER_PRIORITY));
    formAttach(table, priority, 1, 1, FORM_GROW, GTK_FILL);

    // Reserve and Multiple telepointers are independent check buttons in one row.
    GtkWidget* switches = formBox(top, "hbox126", false, 7);
    formPack(switches, formCheckButton(top, WIDGET_TELEPOINTER_RESERVED, tr("Res_erve")));
    formPack(switches,
             formCheckButton(top, WIDGET_TELEPOINTER_MULTIPLE, tr("_Multiple telepointers")));
    formAttach(table, switches, 1, 2, GTK_FILL, GTK_FILL);
    return table;
}

// The server notebook's Control tab: the Input and Telepointer sections, each under its own
// heading row, then the hint note at the bottom left.
GtkWidget* serverControl(GtkWidget* top) {
    GtkWidget* page = formBox(top, WIDGET_SERVER_CONTROL, true, 5);
    gtk_container_set_border_width(GTK_CONTAINER(page), 7);
    formSection(top, page, "hbox158", "label228", tr("Input"), "hseparator20", "alignment172",
                inputSection(top));
    formSection(top, page, "hbox159", "label229", tr("Telepointer"), "hseparator21", "alignment171",
                telepointerSection(top));
    GtkWidget* note = formHintNote(top, WIDGET_SERVER_CONTROL_HINT);
    gtk_misc_set_alignment(GTK_MISC(note), 0, 1);
    formPack(page, note, true);
    return page;
}

// A duration widget's unit box with the units the framework starts from.
GtkWidget* unitCombo(GtkWidget* top, const char* name) {
    // Both timeouts use this list, so the same index means the same unit in either combo.
    return formTextCombo(top, name, {tr("milliseconds"), tr("seconds"), tr("minutes")});
}

// The Connection section: the timeouts row, then a row with the two motion switches.
GtkWidget* connectionSection(GtkWidget* top) {
    GtkWidget* rows = formBox(top, "vbox58", true, 5);
    GtkWidget* timeouts = formBox(top, "hbox123", false, 7);
    formPack(timeouts, formLabel(top, "label184", tr("Connect timeout:")));
    formPack(timeouts, formSpinButton(top, WIDGET_DISPLAY_CONNECT_TIMEOUT_VALUE));
    formPack(timeouts, unitCombo(top, WIDGET_DISPLAY_CONNECT_TIMEOUT_VALUE_UNIT));
    // The offline timeout's label, value and unit are built and named like the connect timeout's
    // but hidden with gtk_widget_hide.
    GtkWidget* offline = formLabel(top, "label183", tr("Offline timeout:"));
    gtk_widget_hide(offline);
    formPack(timeouts, offline);
    GtkWidget* offlineValue = formSpinButton(top, WIDGET_DISPLAY_OFFLINE_TIMEOUT_VALUE);
    gtk_widget_hide(offlineValue);
    formPack(timeouts, offlineValue);
    GtkWidget* offlineUnit = unitCombo(top, WIDGET_DISPLAY_OFFLINE_TIMEOUT_VALUE_UNIT);
    gtk_widget_hide(offlineUnit);
    formPack(timeouts, offlineUnit);
    formPack(rows, timeouts);

    GtkWidget* motion = formBox(top, "hbox157", false, 7);
    formPack(motion, hintedCheck(top, "hbox162", WIDGET_OPTION_MOTION_SYNC, tr("Motion s_ync"),
                                 WIDGET_SERVER_OPTION_MOTION_SYNC_HINT));
    formPack(motion,
             hintedCheck(top, "hbox163", WIDGET_OPTION_MOTION_COMPRESSION,
                         tr("Motion com_pression"), WIDGET_SERVER_OPTION_MOTION_COMPRESSION_HINT));
    formPack(rows, motion, true);
    return rows;
}

// The Miscellaneous section: a 2x2 table with plain switches in row 0 and hinted ones in row 1.
GtkWidget* miscellaneousSection(GtkWidget* top) {
    GtkWidget* table = formTable(top, "table22", 2, 2);
    formAttach(table, formCheckButton(top, WIDGET_OPTION_SELECTION_SYNC, tr("C_ut & Paste")), 0, 0,
               GTK_FILL, GTK_FILL);
    formAttach(
        table,
        formCheckButton(top, WIDGET_OPTION_COMMON_KEYBOARD_FOCUS, tr("Common _keyboard focus")), 1,
        0, GTK_FILL, GTK_FILL);
    formAttach(table,
               hintedCheck(top, "hbox173", WIDGET_OPTION_SCREENSAVER_SYNC, tr("Screensa_ver sync"),
                           WIDGET_SERVER_OPTION_SCREENSAVER_SYNC_HINT),
               0, 1, GTK_FILL, GTK_FILL);
    // The only hintedCheck built with the hidden flag set.
    formAttach(table,
               hintedCheck(top, "hbox174", WIDGET_OPTION_ACTIVATE_SCREENSAVER,
                           tr("Activate screensaver on server leave"),
                           WIDGET_SERVER_OPTION_ACTIVATE_SCREENSAVER_HINT, true),
               1, 1, GTK_FILL, GTK_FILL);
    return table;
}

// The server notebook's Options tab: Connection, then Miscellaneous, then the hint note.
GtkWidget* serverOptions(GtkWidget* top) {
    GtkWidget* page = formBox(top, WIDGET_SERVER_OPTIONS, true, 5);
    gtk_container_set_border_width(GTK_CONTAINER(page), 7);
    GtkWidget* heading = formLabel(top, "label182", tr("Connection"));
    // Markup is enabled on this heading only. The Miscellaneous heading is built inside
    // formSection instead.
    gtk_label_set_use_markup(GTK_LABEL(heading), TRUE);
    formPack(page, formHeadingRow(top, "hbox122", heading, "hseparator16"));
    formPack(page, formSectionBody(top, "alignment145", connectionSection(top)));
    formSection(top, page, "hbox129", "label227", tr("Miscellaneous"), "hseparator18",
                "alignment147", miscellaneousSection(top));
    // Unlike the notes on the other three tabs, this note sits in an alignment of its own and is
    // vertically centred in it.
    GtkWidget* bottom = formAlignment(top, "alignment168", 0.5f, 1, 1, 0);
    GtkWidget* note = formHintNote(top, WIDGET_SERVER_OPTION_HINT);
    gtk_misc_set_alignment(GTK_MISC(note), 0, 0.5f);
    gtk_container_add(GTK_CONTAINER(bottom), note);
    formPack(page, bottom, true);
    return page;
}

// The tree's scrolled window is as wide as its rows need, from its own 150 pixels up to a third of
// the screen: a longer name is cut (its whole text the row's tooltip). Its own width request is
// what the toolkit takes, so the rows' width goes there as they change.
constexpr gint TREE_WIDTH = 150;

// Runs after the tree's own size request, so rows already holds the width its rows ask for. The
// result goes to the tree's parent scrolled window.
void fitTreeToRows(GtkWidget* tree, GtkRequisition* rows, gpointer) {
    GtkWidget* scrolled = gtk_widget_get_parent(tree);
    // With any other parent there is nothing to size, so the request is left as it is.
    if (!GTK_IS_SCROLLED_WINDOW(scrolled))
        return;
    GtkRequisition bar;
    // The vertical bar's width is always counted, whether or not it shows at the moment, so rows
    // that fit are not cut when the bar appears.
    gtk_widget_size_request(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scrolled)),
                            &bar);
    gint spacing = 0;
    gtk_widget_style_get(scrolled, "scrollbar-spacing", &spacing, nullptr);
    // Rows plus bar, bar spacing, and the frame and border on both sides. For example, rows 200,
    // bar 14, spacing 3, xthickness 2 and border 0 give 200 + 14 + 3 + 2*(2+0) = 221.
    const gint wanted = rows->width + bar.width + spacing +
                        2 * (gtk_widget_get_style(scrolled)->xthickness +
                             gint(gtk_container_get_border_width(GTK_CONTAINER(scrolled))));
    const gint bound = gdk_screen_get_width(gtk_widget_get_screen(scrolled)) / 3;
    // The floor is applied after the bound, so it wins. On a 1280-pixel screen the bound is 426,
    // and 221 stays 221 while 100 rises to 150. On a 300-pixel screen the bound of 100 gives way
    // to 150.
    const gint width = std::max(TREE_WIDTH, std::min(wanted, bound));
    gint now = 0;
    gtk_widget_get_size_request(scrolled, &now, nullptr);
    // Only a changed width is set, so a size request with the same result leaves the scrolled
    // window's request untouched.
    if (now != width)
        gtk_widget_set_size_request(scrolled, width, -1);
}

// Once the page stands, in the order of its widgets; a toggle's sensitivity handler runs before
// the window code's handler of the same toggle, which so sees the new sensitivity.
void connectHandlers(GtkWidget* top) {
    // Connected after the default handler, so the tree's requisition is already computed when
    // fitTreeToRows reads it.
    g_signal_connect_after(guiFindWidget(top, WIDGET_CONFIGURATION_MENU), "size-request",
                           G_CALLBACK(fitTreeToRows), nullptr);
    formConnect(top, WIDGET_ADD_BUTTON, "clicked", G_CALLBACK(frontendOnAddClicked));
    formConnect(top, WIDGET_DELETE_BUTTON, "clicked", G_CALLBACK(frontendOnDeleteClicked));
    for (const Direction& direction : DIRECTIONS) {
        const RowHandlers& h = direction.handlers;
        // Slots 0 to 4 follow Direction::buttons: add, delete, up, down, go. Only add gets a
        // second handler, for the press.
        formConnect(top, direction.buttons[0], "clicked", h.addClicked);
        formConnect(top, direction.buttons[0], "button_press_event", h.addPress);
        formConnect(top, direction.buttons[1], "clicked", h.deleteClicked);
        formConnect(top, direction.buttons[2], "clicked", h.moveUpClicked);
        formConnect(top, direction.buttons[3], "clicked", h.moveDownClicked);
        formConnect(top, direction.buttons[4], "clicked", h.goClicked);
    }
    // The warp switch and the "to" radio have only sensitivity handlers here. The four telepointer
    // switches get a window handler right after theirs.
    formConnectSensitive(top, WIDGET_SCREEN_WARP_HOTKEY_SPECIFIED, WIDGET_WARP_HOTKEY_GROUP);
    formConnect(top, WIDGET_SCREEN_WARP_HOTKEY, "key_press_event", G_CALLBACK(guiOnHotkeyKeyPress));
    // "to" toggles off whenever "center" is chosen, so the positions follow the radio choice
    // rather than the warp switch.
    formConnectSensitive(top, WIDGET_SCREEN_WARP_HOTKEY_TO, WIDGET_SCREEN_WARP_HOTKEY_POSITIONS);
    formConnectSensitive(top, WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED,
                         WIDGET_SCREEN_TELEPOINTER_LABEL);
    formConnect(top, WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED, "toggled",
                G_CALLBACK(frontendOnScreenLabelSpecifiedToggled));
    // The label type combo has no sensitivity handler of its own, because its box follows the
    // label switch connected just above.
    formConnect(top, WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE, "changed",
                G_CALLBACK(frontendOnScreenLabelTypeChanged));
    formConnectSensitive(top, WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED,
                         WIDGET_SCREEN_TELEPOINTER_HEIGHT);
    formConnect(top, WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED, "toggled",
                G_CALLBACK(frontendOnScreenHeightSpecifiedToggled));
    formConnectSensitive(top, WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED,
                         WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR);
    formConnect(top, WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED, "toggled",
                G_CALLBACK(frontendOnScreenForegroundSpecifiedToggled));
    formConnectSensitive(top, WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED,
                         WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR);
    formConnect(top, WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED, "toggled",
                G_CALLBACK(frontendOnScreenBackgroundSpecifiedToggled));
}

} // namespace

// Builds the whole page: the tree with Add and Delete under it on the left, and on the right a
// tabless notebook with one page for the screen and one for the server.
GtkWidget* formCreateServersPage(GtkWidget* top) {
    GtkWidget* page = formBox(top, "hbox118", false, 7);
    gtk_container_set_border_width(GTK_CONTAINER(page), 7);

    GtkWidget* menu = formBox(top, WIDGET_CONFIG_MENU_GROUP, true, 5);
    GtkWidget* tree = formList(top, "scrolledwindow27", WIDGET_CONFIGURATION_MENU);
    // Starts at TREE_WIDTH, the same floor that fitTreeToRows keeps, so the first width matches
    // before any row exists.
    gtk_widget_set_size_request(tree, TREE_WIDTH, -1);
    formPack(menu, tree, true);
    GtkWidget* buttons = formAlignment(top, "alignment152", 0.5f, 0.5f, 0, 0);
    GtkWidget* row = formBox(top, "hbox146", false, 7);
    formPack(row, formPictureButton(top, WIDGET_ADD_BUTTON, Picture::LargeAdd, "image274"));
    formPack(row, formPictureButton(top, WIDGET_DELETE_BUTTON, Picture::LargeDelete, "image275"));
    gtk_container_add(GTK_CONTAINER(buttons), row);
    formPack(menu, buttons);
    formPack(page, menu);

    // With tabs and border hidden, the user has no tab with which to switch between the screen
    // page and the server page.
    GtkWidget* notebook = formAdd(top, gtk_notebook_new(), "notebook1");
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook), FALSE);
    gtk_notebook_set_show_border(GTK_NOTEBOOK(notebook), FALSE);
    gtk_widget_set_can_focus(notebook, FALSE);
    formPack(page, notebook, true);

    // The screen notebook becomes page 0 of notebook1 and the server notebook page 1. Their own
    // tabs stay visible, showing Geometry/Options and Control/Options.
    GtkWidget* screen = formAdd(top, gtk_notebook_new(), WIDGET_SCREEN_PAGE);
    formNotebookPage(top, screen, screenGeometry(top), "label217", tr("Geo_metry"));
    formNotebookPage(top, screen, screenOptions(top), "label218", tr("Op_tions"));
    // The outer tab labels are not passed through tr, and they never show because notebook1's tabs
    // are hidden.
    formNotebookPage(top, notebook, screen, "label178", "Screen");
    GtkWidget* server = formAdd(top, gtk_notebook_new(), WIDGET_SERVER_PAGE);
    formNotebookPage(top, server, serverControl(top), "label224", tr("_Control"));
    formNotebookPage(top, server, serverOptions(top), "label223", tr("Op_tions"));
    formNotebookPage(top, notebook, server, "label179", "Server");

    // connectHandlers looks widgets up by name under top, so it has to run after every builder
    // above it.
    connectHandlers(top);
    return page;
}
