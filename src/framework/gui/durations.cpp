// Duration widgets: ranges, units and values of a spin button with its unit combo box.
#include "framework/gui/durations.h"

#include "framework/gui/widgets.h"
#include "runtime/textdomain.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* MIN_KEY = "mil_min_val";
constexpr const char* MAX_KEY = "mil_max_val";
constexpr const char* LABEL_KEY = "mil_val_label";
constexpr const char* SIGNAL_KEY = "mil_val_signal";
constexpr const char* IGNORE_KEY = "ignore_change_event";
// The factor of the unit the spin button's number counts in, so that a change can convert it.
constexpr const char* SHOWN_UNIT_KEY = "mil_val_unit";

constexpr const char* MILLISECONDS = "milliseconds";
constexpr const char* SECONDS = "seconds";
// The units a value is written in when one divides it exactly, largest first.
constexpr const char* EXACT_UNITS[] = {"weeks", "days", "hours", "minutes"};
// The units whose factor reading and converting apply; months and years are not among them.
constexpr const char* COUNTED_UNITS[] = {"weeks", "days", "hours", "minutes", "seconds"};

uint64_t unitFactor(const char* name) {
    for (const DurationWidgetUnit& unit : DURATION_WIDGET_UNITS)
        if (strcmp(unit.name, name) == 0)
            return unit.factor;
    return 1;
}

// The factor of the unit text as the combo box shows it (translated), for the counted units; 1
// for any other text.
uint64_t countedFactor(const char* shown) {
    for (const char* name : COUNTED_UNITS)
        if (strcmp(tr(name), shown) == 0)
            return unitFactor(name);
    return 1;
}

void storeNumber(GtkWidget* combo, const char* key, uint64_t value) {
    auto* stored = g_new(guint64, 1);
    *stored = value;
    g_object_set_data_full(G_OBJECT(combo), key, stored, g_free);
}

const guint64* storedNumber(GtkComboBox* combo, const char* key) {
    return static_cast<const guint64*>(g_object_get_data(G_OBJECT(combo), key));
}

// The handler id of the combo box's unit handler, 0 when it is not connected.
gulong unitHandler(GtkWidget* combo) {
    const guint64* id = storedNumber(GTK_COMBO_BOX(combo), SIGNAL_KEY);
    return id != nullptr ? static_cast<gulong>(*id) : 0;
}

// The spin button's text as a number: decimal, "0x" hexadecimal or octal with a leading 0, in 64
// bits, so that large millisecond counts survive; 0 when it is no number or negative.
uint64_t spinNumber(GtkWidget* top, const char* name) {
    const gint64 number = g_ascii_strtoll(guiGetValue(top, name), nullptr, 0);
    return number > 0 ? static_cast<uint64_t>(number) : 0;
}

// number in units of from, in units of to, rounded to the nearest whole unit (a half upwards);
// what does not fit in 64 bits is the largest number.
uint64_t convertNumber(uint64_t number, uint64_t from, uint64_t to) {
    const uint64_t milliseconds = number > UINT64_MAX / from ? UINT64_MAX : number * from;
    const uint64_t whole = milliseconds / to;
    return milliseconds % to >= to - to / 2 ? whole + 1 : whole;
}

void writeNumber(GtkWidget* top, const char* name, uint64_t number) {
    char text[24];
    snprintf(text, sizeof text, "%" PRIu64, number);
    guiSetValue(top, name, text);
}

GtkWidget* unitCombo(GtkWidget* top, const char* name) {
    GtkWidget* combo = guiFindWidget(top, guiConcatName(name, "Unit"));
    return combo != nullptr && GTK_IS_COMBO_BOX(combo) ? combo : nullptr;
}

} // namespace

void guiSetMillisecondsRange(GtkWidget* top, const char* name, uint64_t minimum, uint64_t maximum) {
    GtkWidget* combo = unitCombo(top, name);
    if (combo == nullptr)
        return;
    storeNumber(combo, MIN_KEY, minimum);
    storeNumber(combo, MAX_KEY, maximum);
    g_object_set_data_full(G_OBJECT(combo), LABEL_KEY, g_strdup(name), g_free);

    // The combo box's own name: the concatenation's buffer is reused by later calls.
    gchar* comboName = g_strdup(guiConcatName(name, "Unit"));
    guiClearList(top, comboName);
    for (const DurationWidgetUnit& unit : DURATION_WIDGET_UNITS)
        if (unit.factor == 1 || unit.factor <= maximum)
            guiSetStates(top, {GUI_APPEND_TEXT, tr(unit.name), comboName});
    guiSetValue(top, comboName, tr(MILLISECONDS));
    g_free(comboName);
    storeNumber(combo, SHOWN_UNIT_KEY, 1);
    guiSetRange(top, name, static_cast<double>(minimum), static_cast<double>(maximum));

    if (unitHandler(combo) == 0)
        storeNumber(combo, SIGNAL_KEY,
                    g_signal_connect(combo, "changed", G_CALLBACK(guiOnUnitChanged), top));
}

void guiSetMilliseconds(GtkWidget* top, const char* name, uint64_t milliseconds) {
    const char* unit = MILLISECONDS;
    if (milliseconds == 0) {
        unit = SECONDS;
    } else {
        for (const char* exact : EXACT_UNITS)
            if (milliseconds % unitFactor(exact) == 0) {
                unit = exact;
                break;
            }
        if (unit == MILLISECONDS && milliseconds % unitFactor(SECONDS) == 0)
            unit = SECONDS;
    }
    const uint64_t number = milliseconds / unitFactor(unit);

    if (GtkWidget* combo = unitCombo(top, name)) {
        const gulong handler = unitHandler(combo);
        if (handler != 0)
            g_signal_handler_block(combo, handler);
        gchar* comboName = g_strdup(guiConcatName(name, "Unit"));
        guiSetValue(top, comboName, tr(unit));
        g_free(comboName);
        if (handler != 0) {
            guiOnUnitChanged(GTK_COMBO_BOX(combo), top);
            g_signal_handler_unblock(combo, handler);
        }
    }
    writeNumber(top, name, number);
}

uint64_t guiGetMilliseconds(GtkWidget* top, const char* name) {
    const uint64_t number = spinNumber(top, name);
    return number * countedFactor(guiGetValue(top, guiConcatName(name, "Unit")));
}

void guiOnUnitChanged(GtkComboBox* combo, gpointer data) {
    auto* top = static_cast<GtkWidget*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(combo), LABEL_KEY));
    if (g_object_get_data(G_OBJECT(combo), IGNORE_KEY) != nullptr) {
        g_object_set_data(G_OBJECT(combo), IGNORE_KEY, nullptr);
        // The number stays as it is, now counted in the new unit.
        if (label != nullptr)
            storeNumber(GTK_WIDGET(combo), SHOWN_UNIT_KEY,
                        countedFactor(guiGetValue(top, guiConcatName(label, "Unit"))));
        return;
    }
    const guint64* storedMinimum = storedNumber(combo, MIN_KEY);
    const guint64* storedMaximum = storedNumber(combo, MAX_KEY);
    if (storedMinimum == nullptr || storedMaximum == nullptr || label == nullptr)
        return;
    // The spin button's name outlives the reads below, which reuse the concatenation buffers.
    gchar* name = g_strdup(label);
    const char* unit = guiGetValue(top, guiConcatName(name, "Unit"));
    const uint64_t factor = countedFactor(unit);
    const guint64* shown = storedNumber(combo, SHOWN_UNIT_KEY);
    const uint64_t before = shown != nullptr ? *shown : factor;
    // Read before the new range is set: the spin button clamps its number to a range at once.
    const uint64_t number = convertNumber(spinNumber(top, name), before, factor);
    storeNumber(GTK_WIDGET(combo), SHOWN_UNIT_KEY, factor);
    uint64_t minimum = guiMsToUnit(*storedMinimum, unit);
    const uint64_t maximum = guiMsToUnit(*storedMaximum, unit);
    if (minimum == 0)
        minimum = 1;
    guiSetRange(top, name, static_cast<double>(minimum), static_cast<double>(maximum));
    writeNumber(top, name, number > maximum ? maximum : number < minimum ? minimum : number);
    g_free(name);
}

uint64_t guiMsToUnit(uint64_t milliseconds, const char* unit) {
    return unit != nullptr ? milliseconds / countedFactor(unit) : milliseconds;
}
