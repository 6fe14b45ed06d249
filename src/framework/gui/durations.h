// Duration widgets: a spin button holding a number and, registered under the spin button's name
// followed by "Unit", a combo box holding its unit, together showing a duration in milliseconds
// in the largest unit that expresses it exactly.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

// A unit of a duration widget: its text (before translation) and how many milliseconds it holds.
struct DurationWidgetUnit {
    const char* name;
    uint64_t factor;
};

// The units in the order they are offered.
inline constexpr DurationWidgetUnit DURATION_WIDGET_UNITS[] = {
    {"milliseconds", 1}, {"seconds", 1000},    {"minutes", 60000},        {"hours", 3600000},
    {"days", 86400000},  {"weeks", 604800000}, {"months", 2592000000ULL}, {"years", 31536000000ULL},
};

// Sets the widget up for minimum..maximum milliseconds: the units up to the maximum offered,
// "milliseconds" selected, the spin button's range in milliseconds, the unit handler connected.
// Nothing happens without the unit combo box.
void guiSetMillisecondsRange(GtkWidget* top, const char* name, uint64_t minimum, uint64_t maximum);
// Writes milliseconds in the largest of weeks, days, hours, minutes or seconds that divides them
// exactly (0 as seconds), else in milliseconds; the number is clamped to the unit's range.
void guiSetMilliseconds(GtkWidget* top, const char* name, uint64_t milliseconds);
// The widget's number times its unit's factor; months and years count as milliseconds.
uint64_t guiGetMilliseconds(GtkWidget* top, const char* name);
// The "changed" handler of a unit combo box (data: the top-level window): the spin button's range
// becomes the stored range in the new unit (a minimum of 0 raised to 1) and its number is
// converted from the unit shown before into the new one, rounded to the nearest whole unit, and
// clamped to the range only where it lies outside it.
void guiOnUnitChanged(GtkComboBox* combo, gpointer top);
// Milliseconds divided by the unit's factor for weeks, days, hours, minutes and seconds; any other
// unit text leaves them unchanged.
uint64_t guiMsToUnit(uint64_t milliseconds, const char* unit);
