#include "frontend/general.h"

#include "controller/handlers.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/durations.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/pages.h"
#include "runtime/durations.h"
#include "runtime/strutil.h"
#include "runtime/textdomain.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr uint64_t CROSS_DELAY_MIN = 100;
constexpr uint64_t CROSS_DELAY_MAX = 10000;

// The crossing modes' texts are keywords of the configuration, never translated.
constexpr const char* MODE_SCREENS = "Screens";
constexpr const char* MODE_SERVERS = "Servers";

void fillCrossingMode(GtkWidget* top, const char* name, CrossingMode mode) {
    if (mode == CROSSING_BETWEEN_SCREENS)
        guiSetValue(top, name, MODE_SCREENS);
    else if (mode == CROSSING_BETWEEN_SERVERS)
        guiSetValue(top, name, MODE_SERVERS);
}

CrossingMode readCrossingMode(GtkWidget* top, const char* name) {
    return strcmp(guiGetValue(top, name), MODE_SERVERS) == 0 ? CROSSING_BETWEEN_SERVERS
                                                             : CROSSING_BETWEEN_SCREENS;
}

std::string valueOf(GtkWidget* top, const char* name) {
    return guiGetValue(top, name);
}

} // namespace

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
    if (text == nullptr || *text == '\0' || strcasecmp(text, "none") == 0) {
        guiSetValue(top, toggle, "0");
        guiSetValue(top, entry, "");
    } else {
        guiSetValue(top, toggle, "1");
        guiSetValue(top, entry, text);
    }
}

void frontendCollectHotkey(GtkWidget* top, const char* toggle, const char* entry, char* out,
                           size_t size) {
    const std::string text = valueOf(top, entry);
    if (frontendReadFlag(top, toggle) && !text.empty())
        strCopyBounded(out, text.c_str(), size);
    else
        strCopyBounded(out, "none", size);
}

void frontendFillFlag(GtkWidget* top, const char* name, int value) {
    FRONTEND_WIDGET(top, name);
    guiSetValue(top, name, value ? "1" : "0");
}

int frontendReadFlag(GtkWidget* top, const char* name) {
    FRONTEND_WIDGET(top, name);
    return static_cast<int>(strtol(guiGetValue(top, name), nullptr, 10));
}

void frontendReplaceText(char** field, const char* text) {
    char* copy = strdup(text != nullptr ? text : "");
    if (copy == nullptr)
        controllerFatalOutOfMemory();
    free(*field);
    *field = copy;
}

const char* frontendFillGeneralPage(GtkWidget* top, Configuration* cfg) {
    frontendFillHotkey(top, "GUI_Hotkey_Specified", "GUI_Hotkey", cfg->guiHotkey);
    frontendFillHotkey(top, "Exit_Hotkey_Specified", "Exit_Hotkey", cfg->exitHotkey);
    FRONTEND_WIDGET(top, "Log_Destination");
    guiSetValue(top, "Log_Destination", cfg->logDestination);
    frontendFillFlag(top, "Show_GUI_On_Startup", cfg->gui);
    FRONTEND_WIDGET(top, "Telepointer_Label_Text");
    guiSetValue(top, "Telepointer_Label_Text", cfg->labelText);
    FRONTEND_WIDGET(top, "Telepointer_Label_Type");
    guiSetValue(top, "Telepointer_Label_Type", frontendLabelTypeText(cfg->labelMode));
    guiSetStates(top, {cfg->labelMode == LABEL_TEXT ? GUI_SENSITIVE : GUI_INSENSITIVE,
                       "Telepointer_Label_Text"});
    FRONTEND_WIDGET(top, "Telepointer_Height");
    guiSetRange(top, "Telepointer_Height", CONFIG_HEIGHT_MIN, CONFIG_HEIGHT_MAX);
    guiSetValue(top, "Telepointer_Height", std::to_string(cfg->height).c_str());
    frontendFillFlag(top, "Input_Feedback", cfg->feedback);
    FRONTEND_WIDGET(top, "Telepointer_Foreground_Color");
    guiSetValue(top, "Telepointer_Foreground_Color", cfg->foregroundColor);
    FRONTEND_WIDGET(top, "Telepointer_Background_Color");
    guiSetValue(top, "Telepointer_Background_Color", cfg->backgroundColor);

    FRONTEND_WIDGET(top, "Cross_Delay_Timeout_Value");
    guiSetMillisecondsRange(top, "Cross_Delay_Timeout_Value", CROSS_DELAY_MIN, CROSS_DELAY_MAX);
    frontendFillFlag(top, "Cross_Delay_Enabled", cfg->crossDelay != 0);
    guiSetMilliseconds(top, "Cross_Delay_Timeout_Value",
                       cfg->crossDelay != 0 ? cfg->crossDelay : CROSS_DELAY_MIN);
    FRONTEND_WIDGET(top, "Cross_Delay_Mode");
    fillCrossingMode(top, "Cross_Delay_Mode", cfg->crossDelayMode);

    FRONTEND_WIDGET(top, "Cross_Knocking_Timeout_Value");
    guiSetRange(top, "Cross_Knocking_Timeout_Value", CROSS_DELAY_MIN, CROSS_DELAY_MAX);
    frontendFillFlag(top, "Cross_Knocking_Enabled", cfg->crossKnocking != 0);
    guiSetValue(
        top, "Cross_Knocking_Timeout_Value",
        std::to_string(cfg->crossKnocking != 0 ? cfg->crossKnocking : CROSS_DELAY_MIN).c_str());
    FRONTEND_WIDGET(top, "Cross_Knocking_Mode");
    fillCrossingMode(top, "Cross_Knocking_Mode", cfg->crossKnockingMode);
    return nullptr;
}

void frontendCollectGeneralPage(GtkWidget* top, Configuration* cfg) {
    frontendCollectHotkey(top, "GUI_Hotkey_Specified", "GUI_Hotkey", cfg->guiHotkey,
                          sizeof cfg->guiHotkey);
    frontendCollectHotkey(top, "Exit_Hotkey_Specified", "Exit_Hotkey", cfg->exitHotkey,
                          sizeof cfg->exitHotkey);
    FRONTEND_WIDGET(top, "Log_Destination");
    frontendReplaceText(&cfg->logDestination, valueOf(top, "Log_Destination").c_str());
    cfg->gui = frontendReadFlag(top, "Show_GUI_On_Startup") != 0;
    cfg->feedback = frontendReadFlag(top, "Input_Feedback");

    FRONTEND_WIDGET(top, "Telepointer_Label_Type");
    LabelMode mode = cfg->labelMode;
    if (frontendLabelTypeMode(valueOf(top, "Telepointer_Label_Type").c_str(), &mode)) {
        cfg->labelMode = mode;
        if (mode == LABEL_TEXT) {
            FRONTEND_WIDGET(top, "Telepointer_Label_Text");
            frontendReplaceText(&cfg->labelText, valueOf(top, "Telepointer_Label_Text").c_str());
        }
    }
    FRONTEND_WIDGET(top, "Telepointer_Height");
    cfg->height = uintParseRadix(guiGetValue(top, "Telepointer_Height"));
    FRONTEND_WIDGET(top, "Telepointer_Foreground_Color");
    strCopyBounded(cfg->foregroundColor, guiGetValue(top, "Telepointer_Foreground_Color"),
                   sizeof cfg->foregroundColor);
    FRONTEND_WIDGET(top, "Telepointer_Background_Color");
    strCopyBounded(cfg->backgroundColor, guiGetValue(top, "Telepointer_Background_Color"),
                   sizeof cfg->backgroundColor);

    if (frontendReadFlag(top, "Cross_Delay_Enabled")) {
        FRONTEND_WIDGET(top, "Cross_Delay_Timeout_Value");
        cfg->crossDelay = guiGetMilliseconds(top, "Cross_Delay_Timeout_Value");
        FRONTEND_WIDGET(top, "Cross_Delay_Mode");
        cfg->crossDelayMode = readCrossingMode(top, "Cross_Delay_Mode");
    } else {
        cfg->crossDelay = 0;
    }
    if (frontendReadFlag(top, "Cross_Knocking_Enabled")) {
        // Knocking knows one window only, whatever the number shows.
        cfg->crossKnocking = CONFIG_KNOCKING_ON;
        FRONTEND_WIDGET(top, "Cross_Knocking_Mode");
        cfg->crossKnockingMode = readCrossingMode(top, "Cross_Knocking_Mode");
    } else {
        cfg->crossKnocking = 0;
    }

    for (ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next) {
        screen->crossDelay = cfg->crossDelay;
        screen->crossKnocking = cfg->crossKnocking;
        if (!screen->heightSet)
            screen->height = cfg->height;
        if (!screen->labelSet) {
            frontendReplaceText(&screen->labelText, cfg->labelText);
            screen->labelMode = cfg->labelMode;
        }
        if (!screen->foregroundSet)
            strCopyBounded(screen->foregroundColor, cfg->foregroundColor,
                           sizeof screen->foregroundColor);
        if (!screen->backgroundSet)
            strCopyBounded(screen->backgroundColor, cfg->backgroundColor,
                           sizeof screen->backgroundColor);
    }
}

void frontendOnLabelTypeChanged(GtkComboBox* combo, gpointer) {
    if (currentInstance == nullptr)
        return;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(combo));
    if (strcmp(guiGetValue(top, "Telepointer_Label_Type"), tr("text")) == 0) {
        guiSetStates(top, {GUI_SENSITIVE, "Telepointer_Label_Text"});
    } else {
        guiSetStates(top, {GUI_INSENSITIVE, "Telepointer_Label_Text"});
        guiSetValue(top, "Telepointer_Label_Text", "");
    }
}

void frontendOnLogFileClicked(GtkButton* button, gpointer) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(button));
    const std::string start = valueOf(top, "Log_Destination");
    const char* chosen =
        guiChooseFile(top, tr("Select log file"), start.c_str(), GUI_CHOOSE_CURRENT_NAME);
    if (chosen != nullptr)
        guiSetValue(top, "Log_Destination", chosen);
}
