/*
 * Moves the General page's values between its widgets and a Configuration: frontendFillGeneralPage
 * writes the edit copy into the widgets, and frontendCollectGeneralPage reads them back and then
 * lets every screen take the defaults. Two tables, checked at compile time, map option rows to
 * widget names: one for the top-level settings and one for the telepointer. The telepointer's fill
 * and collect helpers serve both the default telepointer and a screen's own through
 * TelepointerSettings. Heap texts are swapped for fresh copies and fixed-size texts are copied
 * bounded; a hot key or colour whose text changes loses its recorded SourcePosition.
 */
#include "frontend/general.h"

#include "controller/program.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/durations.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/widgetnames.h"
#include "runtime/durations.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Lower and upper bound of the cross delay and knocking spin buttons, and the value they show when
// their feature is off (0 in the configuration).
constexpr uint64_t CROSS_DELAY_MIN = 100;
constexpr uint64_t CROSS_DELAY_MAX = 10000;

// The crossing modes' texts are keywords of the configuration, never translated.
constexpr const char* MODE_SCREENS = "Screens";
constexpr const char* MODE_SERVERS = "Servers";

// Any other mode leaves the combo box as it was.
void fillCrossingMode(GtkWidget* top, const char* name, CrossingMode mode) {
    if (mode == CROSSING_BETWEEN_SCREENS)
        guiSetValue(top, name, MODE_SCREENS);
    else if (mode == CROSSING_BETWEEN_SERVERS)
        guiSetValue(top, name, MODE_SERVERS);
}

// Only the exact text "Servers" gives CROSSING_BETWEEN_SERVERS; anything else, empty included,
// reads as screens.
CrossingMode readCrossingMode(GtkWidget* top, const char* name) {
    return strcmp(guiGetValue(top, name), MODE_SERVERS) == 0 ? CROSSING_BETWEEN_SERVERS
                                                             : CROSSING_BETWEEN_SCREENS;
}

// Copies the widget's value into a std::string the caller owns.
std::string valueOf(GtkWidget* top, const char* name) {
    return guiGetValue(top, name);
}

// The widget of each top-level setting of GENERAL_OPTIONS: a switch, or an entry of a text.
struct GeneralWidget {
    size_t option; // the row in GENERAL_OPTIONS
    // The widget's name as registered on the page.
    const char* widget;
};
// One row per GENERAL_OPTIONS entry. An on/off option is filled and read as a switch, any other as
// the text behind its member pointer.
constexpr GeneralWidget GENERAL_OPTION_WIDGETS[] = {
    {generalOptionIndex("gui"), WIDGET_SHOW_GUI_ON_STARTUP},
    {generalOptionIndex("logDestination"), WIDGET_LOG_DESTINATION},
    {generalOptionIndex("feedback"), WIDGET_INPUT_FEEDBACK},
};
// Compares counts, so a row added to GENERAL_OPTIONS without one here stops the build.
static_assert(std::size(GENERAL_OPTION_WIDGETS) == std::size(GENERAL_OPTIONS),
              "a top-level setting without its widget");

// Rows in TELEPOINTER_OPTIONS order. Only the label row names text widgets; the others leave them
// empty, as everyTelepointerOptionShown checks.
constexpr TelepointerWidgets TELEPOINTER_WIDGETS[] = {
    {telepointerOptionIndex("labelText"), WIDGET_TELEPOINTER_LABEL_TYPE,
     WIDGET_TELEPOINTER_LABEL_TEXT, WIDGET_SCREEN_TELEPOINTER_LABEL_TYPE,
     WIDGET_SCREEN_TELEPOINTER_LABEL_TEXT, WIDGET_SCREEN_TELEPOINTER_LABEL_SPECIFIED},
    {telepointerOptionIndex("height"), WIDGET_TELEPOINTER_HEIGHT, "",
     WIDGET_SCREEN_TELEPOINTER_HEIGHT, "", WIDGET_SCREEN_TELEPOINTER_HEIGHT_SPECIFIED},
    {telepointerOptionIndex("foregroundColor"), WIDGET_TELEPOINTER_FOREGROUND_COLOR, "",
     WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR, "",
     WIDGET_SCREEN_TELEPOINTER_FOREGROUND_COLOR_SPECIFIED},
    {telepointerOptionIndex("backgroundColor"), WIDGET_TELEPOINTER_BACKGROUND_COLOR, "",
     WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR, "",
     WIDGET_SCREEN_TELEPOINTER_BACKGROUND_COLOR_SPECIFIED},
};

// Every telepointer setting has its widgets, once, in the table's order; exactly a label has a
// text of its own.
consteval bool everyTelepointerOptionShown() {
    if (std::size(TELEPOINTER_WIDGETS) != std::size(TELEPOINTER_OPTIONS))
        return false;
    for (size_t i = 0; i < std::size(TELEPOINTER_WIDGETS); i++) {
        const TelepointerWidgets& shown = TELEPOINTER_WIDGETS[i];
        // Row i must serve option i, so TELEPOINTER_OPTIONS[shown.option] in the loops below walks
        // both tables together. A non-label row with a text name, or a label without one, fails
        // the check.
        const bool label = TELEPOINTER_OPTIONS[i].kind == TELEPOINTER_OPTION_LABEL;
        // By content, not by address: a sanitizing build cannot compare addresses at compile time.
        if (shown.option != i || (shown.generalText[0] != '\0') != label ||
            (shown.screenText[0] != '\0') != label)
            return false;
    }
    return true;
}
static_assert(everyTelepointerOptionShown(), "a telepointer setting without its widgets");

} // namespace

// For a screen, each specified switch is set before its value, so the page shows which values the
// screen holds of its own. The default telepointer's widgets get values only.
void frontendFillTelepointer(GtkWidget* top, TelepointerSettings settings) {
    const bool ofScreen = settings.ofScreen();
    for (const TelepointerWidgets& shown : TELEPOINTER_WIDGETS) {
        const TelepointerOption& option = TELEPOINTER_OPTIONS[shown.option];
        const char* widget = ofScreen ? shown.screen : shown.general;
        if (ofScreen)
            frontendFillFlag(top, shown.screenSpecified, *settings.set(option));
        switch (option.kind) {
        case TELEPOINTER_OPTION_LABEL: {
            const char* text = ofScreen ? shown.screenText : shown.generalText;
            // The text first: a type other than "text" empties it.
            FRONTEND_WIDGET(top, text);
            guiSetValue(top, text, settings.labelText());
            FRONTEND_WIDGET(top, widget);
            guiSetValue(top, widget, frontendLabelTypeText(settings.labelMode()));
            // The text entry is editable only for LABEL_TEXT, as frontendOnLabelTypeChanged keeps
            // it on the General page.
            guiSetStates(
                top, {settings.labelMode() == LABEL_TEXT ? GUI_SENSITIVE : GUI_INSENSITIVE, text});
            break;
        }
        case TELEPOINTER_OPTION_NUMBER:
            FRONTEND_WIDGET(top, widget);
            // The option's own minimum and maximum replace the 0 to 100 that formSpinButton gave.
            guiSetRange(top, widget, static_cast<double>(option.minimum),
                        static_cast<double>(option.maximum));
            guiSetValue(top, widget, std::to_string(settings.number(option)).c_str());
            break;
        case TELEPOINTER_OPTION_COLOR:
            FRONTEND_WIDGET(top, widget);
            guiSetValue(top, widget, settings.color(option));
            break;
        }
    }
}

// The reverse of frontendFillTelepointer, over the same table. Where settings hands back a flag (a
// screen's), the flag takes the switch's value. A switch that is off skips the widget and leaves
// the stored value untouched.
void frontendCollectTelepointer(GtkWidget* top, TelepointerSettings settings) {
    const bool ofScreen = settings.ofScreen();
    for (const TelepointerWidgets& shown : TELEPOINTER_WIDGETS) {
        const TelepointerOption& option = TELEPOINTER_OPTIONS[shown.option];
        const char* widget = ofScreen ? shown.screen : shown.general;
        if (int* set = settings.set(option)) {
            *set = frontendReadFlag(top, shown.screenSpecified);
            if (*set == 0)
                continue;
        }
        FRONTEND_WIDGET(top, widget);
        switch (option.kind) {
        case TELEPOINTER_OPTION_LABEL: {
            LabelMode mode = settings.labelMode();
            // A type text that matches no mode leaves both the mode and the label text as they
            // were.
            if (!frontendLabelTypeMode(valueOf(top, widget).c_str(), &mode))
                break;
            settings.labelMode() = mode;
            // The text is read only for LABEL_TEXT; other modes keep the old text, which the page
            // shows empty.
            if (mode == LABEL_TEXT) {
                const char* text = ofScreen ? shown.screenText : shown.generalText;
                FRONTEND_WIDGET(top, text);
                frontendReplaceText(&settings.labelText(), valueOf(top, text).c_str());
            }
            break;
        }
        case TELEPOINTER_OPTION_NUMBER:
            settings.number(option) = uintParseRadix(guiGetValue(top, widget));
            break;
        case TELEPOINTER_OPTION_COLOR: {
            const std::string before = settings.color(option);
            // Cut to CONFIG_COLOR_SIZE. The copy taken before tells a changed colour from an
            // unchanged one: the same text read back keeps its statement position.
            strCopyBounded(settings.color(option), guiGetValue(top, widget), CONFIG_COLOR_SIZE);
            // A colour of the window's own is no longer the statement's.
            if (before != settings.color(option))
                *settings.statementAt(option) = SourcePosition{};
            break;
        }
        }
    }
}

// The texts are translated, so the combo box, built with the same tr texts, compares equal to
// them; frontendLabelTypeMode relies on this.
const char* frontendLabelTypeText(int mode) {
    switch (mode) {
    case LABEL_TEXT:
        return tr("text");
    case LABEL_USER:
        return tr("user");
    case LABEL_SERVER:
        return tr("server");
    case LABEL_USER_AT_SERVER:
        return tr("user@server");
    default:
        FRONTEND_INTERNAL_ERROR();
    }
}

bool frontendLabelTypeMode(const char* text, LabelMode* mode) {
    // Tries each mode in turn and takes the first whose translated text equals text. With no
    // match, *mode is untouched.
    for (LabelMode each : {LABEL_USER, LABEL_SERVER, LABEL_USER_AT_SERVER, LABEL_TEXT}) {
        if (strcmp(text, frontendLabelTypeText(each)) == 0) {
            *mode = each;
            return true;
        }
    }
    return false;
}

void frontendFillHotkey(GtkWidget* top, const char* toggle, const char* entry, const char* text) {
    FRONTEND_WIDGET(top, toggle);
    FRONTEND_WIDGET(top, entry);
    // Null, empty and "none" in any case all show the switch off: "NONE" gives "0" and an empty
    // entry.
    if (text == nullptr || *text == '\0' || strcasecmp(text, "none") == 0) {
        guiSetValue(top, toggle, "0");
        guiSetValue(top, entry, "");
    } else {
        guiSetValue(top, toggle, "1");
        guiSetValue(top, entry, text);
    }
}

void frontendCollectHotkey(GtkWidget* top, const char* toggle, const char* entry, char* out,
                           size_t size, SourcePosition* at) {
    // The old text is kept to tell whether anything changed. With the switch on and an empty entry
    // the result is "none"; if out already held "none", *at stays as it was.
    const std::string before = out;
    const std::string text = valueOf(top, entry);
    if (frontendReadFlag(top, toggle) && !text.empty())
        strCopyBounded(out, text.c_str(), size);
    else
        strCopyBounded(out, "none", size);
    if (before != out)
        *at = SourcePosition{};
}

void frontendFillFlag(GtkWidget* top, const char* name, int value) {
    FRONTEND_WIDGET(top, name);
    guiSetValue(top, name, value ? "1" : "0");
}

int frontendReadFlag(GtkWidget* top, const char* name) {
    FRONTEND_WIDGET(top, name);
    // Decimal only. A text that is not a number gives 0, so such a switch counts as off.
    return static_cast<int>(strtol(guiGetValue(top, name), nullptr, 10));
}

void frontendReplaceText(char** field, const char* text) {
    // The copy is made before the old text is freed, so *field still holds its old text if
    // controllerFatalOutOfMemory is reached. A null text stores an empty string.
    char* copy = strdup(text != nullptr ? text : "");
    if (copy == nullptr)
        controllerFatalOutOfMemory();
    free(*field);
    *field = copy;
}

// Always returns nullptr. Fills the hot keys, the table of top-level settings, the telepointer,
// then cross delay and knocking, each writing only its own widgets.
const char* frontendFillGeneralPage(GtkWidget* top, Configuration* cfg) {
    frontendFillHotkey(top, WIDGET_GUI_HOTKEY_SPECIFIED, WIDGET_GUI_HOTKEY, cfg->guiHotkey);
    frontendFillHotkey(top, WIDGET_EXIT_HOTKEY_SPECIFIED, WIDGET_EXIT_HOTKEY, cfg->exitHotkey);
    for (const GeneralWidget& shown : GENERAL_OPTION_WIDGETS) {
        const GeneralOption& option = GENERAL_OPTIONS[shown.option];
        if (option.kind == GENERAL_OPTION_ON_OFF) {
            frontendFillFlag(top, shown.widget, static_cast<int>(option.get(cfg)));
        } else {
            FRONTEND_WIDGET(top, shown.widget);
            guiSetValue(top, shown.widget, cfg->*option.text);
        }
    }
    frontendFillTelepointer(top, TelepointerSettings(cfg));

    FRONTEND_WIDGET(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE);
    guiSetMillisecondsRange(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE, CROSS_DELAY_MIN,
                            CROSS_DELAY_MAX);
    // A delay of 0 means off: the switch shows "0" and the value shows CROSS_DELAY_MIN. So 0 gives
    // 100 ms, while 250 gives the switch on and 250 ms.
    frontendFillFlag(top, WIDGET_CROSS_DELAY_ENABLED, cfg->crossDelay != 0);
    guiSetMilliseconds(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE,
                       cfg->crossDelay != 0 ? cfg->crossDelay : CROSS_DELAY_MIN);
    FRONTEND_WIDGET(top, WIDGET_CROSS_DELAY_MODE);
    fillCrossingMode(top, WIDGET_CROSS_DELAY_MODE, cfg->crossDelayMode);

    FRONTEND_WIDGET(top, WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE);
    // The knocking number goes through the plain range and a decimal text, not the millisecond
    // setters the delay uses.
    guiSetRange(top, WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE, CROSS_DELAY_MIN, CROSS_DELAY_MAX);
    frontendFillFlag(top, WIDGET_CROSS_KNOCKING_ENABLED, cfg->crossKnocking != 0);
    guiSetValue(
        top, WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE,
        std::to_string(cfg->crossKnocking != 0 ? cfg->crossKnocking : CROSS_DELAY_MIN).c_str());
    FRONTEND_WIDGET(top, WIDGET_CROSS_KNOCKING_MODE);
    fillCrossingMode(top, WIDGET_CROSS_KNOCKING_MODE, cfg->crossKnockingMode);
    return nullptr;
}

// Reads the widgets back in the order frontendFillGeneralPage fills them, then hands the defaults
// to the screens.
void frontendCollectGeneralPage(GtkWidget* top, Configuration* cfg) {
    frontendCollectHotkey(top, WIDGET_GUI_HOTKEY_SPECIFIED, WIDGET_GUI_HOTKEY, cfg->guiHotkey,
                          sizeof cfg->guiHotkey, &cfg->guiHotkeyAt);
    frontendCollectHotkey(top, WIDGET_EXIT_HOTKEY_SPECIFIED, WIDGET_EXIT_HOTKEY, cfg->exitHotkey,
                          sizeof cfg->exitHotkey, &cfg->exitHotkeyAt);
    for (const GeneralWidget& shown : GENERAL_OPTION_WIDGETS) {
        const GeneralOption& option = GENERAL_OPTIONS[shown.option];
        if (option.kind == GENERAL_OPTION_ON_OFF) {
            option.set(cfg, frontendReadFlag(top, shown.widget));
        } else {
            FRONTEND_WIDGET(top, shown.widget);
            frontendReplaceText(&(cfg->*option.text), valueOf(top, shown.widget).c_str());
        }
    }

    frontendCollectTelepointer(top, TelepointerSettings(cfg));

    // With the switch off, the delay becomes 0 and the mode keeps its old value.
    if (frontendReadFlag(top, WIDGET_CROSS_DELAY_ENABLED)) {
        FRONTEND_WIDGET(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE);
        cfg->crossDelay = guiGetMilliseconds(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE);
        FRONTEND_WIDGET(top, WIDGET_CROSS_DELAY_MODE);
        cfg->crossDelayMode = readCrossingMode(top, WIDGET_CROSS_DELAY_MODE);
    } else {
        cfg->crossDelay = 0;
    }
    if (frontendReadFlag(top, WIDGET_CROSS_KNOCKING_ENABLED)) {
        // Knocking knows one window only, whatever the number shows.
        cfg->crossKnocking = CONFIG_KNOCKING_ON;
        FRONTEND_WIDGET(top, WIDGET_CROSS_KNOCKING_MODE);
        cfg->crossKnockingMode = readCrossingMode(top, WIDGET_CROSS_KNOCKING_MODE);
    } else {
        cfg->crossKnocking = 0;
    }

    // Runs after every top-level value is in cfg, so each screen takes the values just read. A
    // false result counts as out of memory and ends the program.
    for (ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next)
        if (!configScreenTakeDefaults(cfg, screen))
            controllerFatalOutOfMemory();
}

// Does nothing while frontend.currentInstance is null. Works on the General page's label widgets:
// a type other than the translated "text" disables and empties the text.
void frontendOnLabelTypeChanged(GtkComboBox* combo, gpointer) {
    if (frontend.currentInstance == nullptr)
        return;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(combo));
    if (strcmp(guiGetValue(top, WIDGET_TELEPOINTER_LABEL_TYPE), tr("text")) == 0) {
        guiSetStates(top, {GUI_SENSITIVE, WIDGET_TELEPOINTER_LABEL_TEXT});
    } else {
        guiSetStates(top, {GUI_INSENSITIVE, WIDGET_TELEPOINTER_LABEL_TEXT});
        guiSetValue(top, WIDGET_TELEPOINTER_LABEL_TEXT, "");
    }
}

void frontendOnLogFileClicked(GtkButton* button, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(button));
    const std::string start = valueOf(top, WIDGET_LOG_DESTINATION);
    // The chooser starts at the current destination text. A null result leaves the destination
    // unchanged.
    const char* chosen =
        guiChooseFile(top, tr("Select log file"), start.c_str(), GUI_CHOOSE_CURRENT_NAME);
    if (chosen != nullptr)
        guiSetValue(top, WIDGET_LOG_DESTINATION, chosen);
}
