#include "frontend/general.h"

#include "controller/handlers.h"
#include "framework/gui/dialogs.h"
#include "framework/gui/durations.h"
#include "framework/gui/widgets.h"
#include "frontend/instances.h"
#include "frontend/pages.h"
#include "frontend/widgetnames.h"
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
    frontendFillHotkey(top, WIDGET_GUI_HOTKEY_SPECIFIED, WIDGET_GUI_HOTKEY, cfg->guiHotkey);
    frontendFillHotkey(top, WIDGET_EXIT_HOTKEY_SPECIFIED, WIDGET_EXIT_HOTKEY, cfg->exitHotkey);
    FRONTEND_WIDGET(top, WIDGET_LOG_DESTINATION);
    guiSetValue(top, WIDGET_LOG_DESTINATION, cfg->logDestination);
    frontendFillFlag(top, WIDGET_SHOW_GUI_ON_STARTUP, cfg->gui);
    FRONTEND_WIDGET(top, WIDGET_TELEPOINTER_LABEL_TEXT);
    guiSetValue(top, WIDGET_TELEPOINTER_LABEL_TEXT, cfg->labelText);
    FRONTEND_WIDGET(top, WIDGET_TELEPOINTER_LABEL_TYPE);
    guiSetValue(top, WIDGET_TELEPOINTER_LABEL_TYPE, frontendLabelTypeText(cfg->labelMode));
    guiSetStates(top, {cfg->labelMode == LABEL_TEXT ? GUI_SENSITIVE : GUI_INSENSITIVE,
                       WIDGET_TELEPOINTER_LABEL_TEXT});
    FRONTEND_WIDGET(top, WIDGET_TELEPOINTER_HEIGHT);
    guiSetRange(top, WIDGET_TELEPOINTER_HEIGHT, CONFIG_HEIGHT_MIN, CONFIG_HEIGHT_MAX);
    guiSetValue(top, WIDGET_TELEPOINTER_HEIGHT, std::to_string(cfg->height).c_str());
    frontendFillFlag(top, WIDGET_INPUT_FEEDBACK, cfg->feedback);
    FRONTEND_WIDGET(top, WIDGET_TELEPOINTER_FOREGROUND_COLOR);
    guiSetValue(top, WIDGET_TELEPOINTER_FOREGROUND_COLOR, cfg->foregroundColor);
    FRONTEND_WIDGET(top, WIDGET_TELEPOINTER_BACKGROUND_COLOR);
    guiSetValue(top, WIDGET_TELEPOINTER_BACKGROUND_COLOR, cfg->backgroundColor);

    FRONTEND_WIDGET(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE);
    guiSetMillisecondsRange(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE, CROSS_DELAY_MIN,
                            CROSS_DELAY_MAX);
    frontendFillFlag(top, WIDGET_CROSS_DELAY_ENABLED, cfg->crossDelay != 0);
    guiSetMilliseconds(top, WIDGET_CROSS_DELAY_TIMEOUT_VALUE,
                       cfg->crossDelay != 0 ? cfg->crossDelay : CROSS_DELAY_MIN);
    FRONTEND_WIDGET(top, WIDGET_CROSS_DELAY_MODE);
    fillCrossingMode(top, WIDGET_CROSS_DELAY_MODE, cfg->crossDelayMode);

    FRONTEND_WIDGET(top, WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE);
    guiSetRange(top, WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE, CROSS_DELAY_MIN, CROSS_DELAY_MAX);
    frontendFillFlag(top, WIDGET_CROSS_KNOCKING_ENABLED, cfg->crossKnocking != 0);
    guiSetValue(
        top, WIDGET_CROSS_KNOCKING_TIMEOUT_VALUE,
        std::to_string(cfg->crossKnocking != 0 ? cfg->crossKnocking : CROSS_DELAY_MIN).c_str());
    FRONTEND_WIDGET(top, WIDGET_CROSS_KNOCKING_MODE);
    fillCrossingMode(top, WIDGET_CROSS_KNOCKING_MODE, cfg->crossKnockingMode);
    return nullptr;
}

void frontendCollectGeneralPage(GtkWidget* top, Configuration* cfg) {
    frontendCollectHotkey(top, WIDGET_GUI_HOTKEY_SPECIFIED, WIDGET_GUI_HOTKEY, cfg->guiHotkey,
                          sizeof cfg->guiHotkey);
    frontendCollectHotkey(top, WIDGET_EXIT_HOTKEY_SPECIFIED, WIDGET_EXIT_HOTKEY, cfg->exitHotkey,
                          sizeof cfg->exitHotkey);
    FRONTEND_WIDGET(top, WIDGET_LOG_DESTINATION);
    frontendReplaceText(&cfg->logDestination, valueOf(top, WIDGET_LOG_DESTINATION).c_str());
    cfg->gui = frontendReadFlag(top, WIDGET_SHOW_GUI_ON_STARTUP) != 0;
    cfg->feedback = frontendReadFlag(top, WIDGET_INPUT_FEEDBACK);

    FRONTEND_WIDGET(top, WIDGET_TELEPOINTER_LABEL_TYPE);
    LabelMode mode = cfg->labelMode;
    if (frontendLabelTypeMode(valueOf(top, WIDGET_TELEPOINTER_LABEL_TYPE).c_str(), &mode)) {
        cfg->labelMode = mode;
        if (mode == LABEL_TEXT) {
            FRONTEND_WIDGET(top, WIDGET_TELEPOINTER_LABEL_TEXT);
            frontendReplaceText(&cfg->labelText,
                                valueOf(top, WIDGET_TELEPOINTER_LABEL_TEXT).c_str());
        }
    }
    FRONTEND_WIDGET(top, WIDGET_TELEPOINTER_HEIGHT);
    cfg->height = uintParseRadix(guiGetValue(top, WIDGET_TELEPOINTER_HEIGHT));
    FRONTEND_WIDGET(top, WIDGET_TELEPOINTER_FOREGROUND_COLOR);
    strCopyBounded(cfg->foregroundColor, guiGetValue(top, WIDGET_TELEPOINTER_FOREGROUND_COLOR),
                   sizeof cfg->foregroundColor);
    FRONTEND_WIDGET(top, WIDGET_TELEPOINTER_BACKGROUND_COLOR);
    strCopyBounded(cfg->backgroundColor, guiGetValue(top, WIDGET_TELEPOINTER_BACKGROUND_COLOR),
                   sizeof cfg->backgroundColor);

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
    const char* chosen =
        guiChooseFile(top, tr("Select log file"), start.c_str(), GUI_CHOOSE_CURRENT_NAME);
    if (chosen != nullptr)
        guiSetValue(top, WIDGET_LOG_DESTINATION, chosen);
}
