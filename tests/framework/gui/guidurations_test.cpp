// Duration widgets on a form built in code: the units offered for a range, values written in the
// largest exact unit and read back in 64 bits, unit changes that re-range and convert the number
// (rounded, clamped only outside the range), and months and years counted as milliseconds.
#include "guitest.h"

#include "framework/gui/durations.h"
#include "framework/gui/widgets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new guitest::Environment("test_guidurations"));

// The forms make their unit boxes with the old text-combo call; newer code with GtkComboBoxText.
using ComboMaker = GtkWidget* (*)();

GtkWidget* oldTextCombo() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return gtk_combo_box_new_text();
#pragma GCC diagnostic pop
}

GtkWidget* comboBoxText() {
    return gtk_combo_box_text_new();
}

struct Range {
    double lower;
    double upper;
    bool operator==(const Range&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Range& range) {
    return out << range.lower << ".." << range.upper;
}

// A form with the duration widget "Delay" (spin button) and "DelayUnit" (its unit box).
class DurationWidgets : public guitest::GuiTest, public ::testing::WithParamInterface<ComboMaker> {
  protected:
    void SetUp() override {
        top_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWidget* box = gtk_hbox_new(FALSE, 4);
        gtk_container_add(GTK_CONTAINER(top_), box);
        // As the forms make every spin button: 1 in 0..100, step 1.
        spin_ = gtk_spin_button_new(GTK_ADJUSTMENT(gtk_adjustment_new(1, 0, 100, 1, 10, 0)), 1, 0);
        gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin_), TRUE);
        combo_ = GetParam()();
        gtk_box_pack_start(GTK_BOX(box), spin_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), combo_, FALSE, FALSE, 0);
        guiRegisterWidget(top_, spin_, "Delay");
        guiRegisterWidget(top_, combo_, "DelayUnit");
    }

    std::vector<std::string> offered() const {
        std::vector<std::string> units;
        GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo_));
        GtkTreeIter row;
        for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more;
             more = gtk_tree_model_iter_next(model, &row)) {
            gchar* text = nullptr;
            gtk_tree_model_get(model, &row, 0, &text, -1);
            units.emplace_back(text ? text : "");
            g_free(text);
        }
        return units;
    }

    Range range() const {
        Range shown{};
        gtk_spin_button_get_range(GTK_SPIN_BUTTON(spin_), &shown.lower, &shown.upper);
        return shown;
    }

    std::string number() const { return guiGetValue(top_, "Delay"); }
    std::string unit() const { return guiGetValue(top_, "DelayUnit"); }
    // What the user does: picks a unit in the box.
    void pick(const char* unit) { guiSetValue(top_, "DelayUnit", unit); }

    GtkWidget* top_ = nullptr;
    GtkWidget* spin_ = nullptr;
    GtkWidget* combo_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(ComboKinds, DurationWidgets, ::testing::Values(oldTextCombo, comboBoxText),
                         [](const ::testing::TestParamInfo<ComboMaker>& info) {
                             return info.param == oldTextCombo ? std::string("OldTextCombo")
                                                               : std::string("ComboBoxText");
                         });

TEST_P(DurationWidgets, RangeOffersTheUnitsUpToItsMaximum) {
    struct Case {
        uint64_t maximum;
        std::vector<std::string> units;
    };
    const std::vector<std::string> all = {"milliseconds", "seconds", "minutes", "hours",
                                          "days",         "weeks",   "months",  "years"};
    const Case cases[] = {
        {0, {all.begin(), all.begin() + 1}},
        {999, {all.begin(), all.begin() + 1}},
        {10000, {all.begin(), all.begin() + 2}},
        {120000, {all.begin(), all.begin() + 3}},
        {3599999, {all.begin(), all.begin() + 3}},
        {3600000, {all.begin(), all.begin() + 4}},
        {604800000, {all.begin(), all.begin() + 6}},
        {2592000000ULL, {all.begin(), all.begin() + 7}},
        {31535999999ULL, {all.begin(), all.begin() + 7}},
        {31536000000ULL, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        guiSetMillisecondsRange(top_, "Delay", 0, c.maximum);
        EXPECT_EQ(offered(), c.units);
        EXPECT_EQ(unit(), "milliseconds");
        // In milliseconds, the minimum 0 too.
        EXPECT_EQ(range(), (Range{0, double(c.maximum)}));
    }
}

TEST_P(DurationWidgets, ValuesShowInTheLargestExactUnitAndReadBack) {
    struct Case {
        uint64_t minimum;
        uint64_t maximum;
        uint64_t written;
        const char* number;
        const char* unit;
        uint64_t read;
        Range range;
    };
    const Case cases[] = {
        {1, 120000, 90000, "90", "seconds", 90000, {1, 120}},
        {1, 120000, 120000, "2", "minutes", 120000, {1, 2}},
        {1, 120000, 1500, "1500", "milliseconds", 1500, {1, 120000}},
        {1, 120000, 60000, "1", "minutes", 60000, {1, 2}},
        // 0 is written as seconds, whose minimum is raised to 1.
        {0, 120000, 0, "1", "seconds", 1000, {1, 120}},
        {100, 10000, 10000, "10", "seconds", 10000, {1, 10}},
        {1, 4000000000ULL, 604800000, "1", "weeks", 604800000, {1, 6}},
        {1, 4000000000ULL, 172800000, "2", "days", 172800000, {1, 46}},
        {1, 4000000000ULL, 7200000, "2", "hours", 7200000, {1, 1111}},
        // Beyond 32 bits, in the millisecond unit and as a product of a large unit.
        {1,
         4000000000ULL,
         3000000001ULL,
         "3000000001",
         "milliseconds",
         3000000001ULL,
         {1, 4000000000.0}},
        {1,
         1000000000000000ULL,
         5000ULL * 604800000ULL,
         "5000",
         "weeks",
         5000ULL * 604800000ULL,
         {1, 1653439}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        guiSetMillisecondsRange(top_, "Delay", c.minimum, c.maximum);
        guiSetMilliseconds(top_, "Delay", c.written);
        EXPECT_EQ(number(), c.number);
        EXPECT_EQ(unit(), c.unit);
        EXPECT_EQ(range(), c.range);
        EXPECT_EQ(guiGetMilliseconds(top_, "Delay"), c.read);
    }
}

// What the user does: the number typed in one unit, then another unit picked. The number is
// converted to the nearest whole unit (a half upwards), at least the range's minimum, and clamped
// only where it lies outside the range; months and years count as milliseconds.
TEST_P(DurationWidgets, AUnitChangeConvertsTheNumberAndClampsOnlyOutsideTheRange) {
    struct Case {
        uint64_t minimum;
        uint64_t maximum;
        double typed;
        const char* from;
        const char* to;
        const char* number;
        uint64_t read;
        Range range;
    };
    const Case cases[] = {
        // The cross delay: 100 to 10000 ms.
        {100, 10000, 2000, "milliseconds", "seconds", "2", 2000, {1, 10}},
        {100, 10000, 500, "milliseconds", "seconds", "1", 1000, {1, 10}},
        {100, 10000, 1499, "milliseconds", "seconds", "1", 1000, {1, 10}},
        {100, 10000, 9999, "milliseconds", "seconds", "10", 10000, {1, 10}},
        {100, 10000, 100, "milliseconds", "seconds", "1", 1000, {1, 10}},
        {100, 10000, 7, "seconds", "milliseconds", "7000", 7000, {100, 10000}},
        {100, 10000, 3, "seconds", "seconds", "3", 3000, {1, 10}},
        // The connect time-out: 1 to 120000 ms, there and back.
        {1, 120000, 20, "seconds", "minutes", "1", 60000, {1, 2}},
        {1, 120000, 1, "minutes", "seconds", "60", 60000, {1, 120}},
        {1, 120000, 90, "seconds", "minutes", "2", 120000, {1, 2}},
        {1, 120000, 2, "minutes", "seconds", "120", 120000, {1, 120}},
        {1, 120000, 2, "minutes", "milliseconds", "120000", 120000, {1, 120000}},
        // The offline time-out: from 0 ms, whose minimum is 1 in every unit.
        {0, 120000, 30, "seconds", "milliseconds", "30000", 30000, {1, 120000}},
        // Rounded beyond the range's maximum: clamped to it.
        {1, 150000, 150, "seconds", "minutes", "2", 120000, {1, 2}},
        // Large units.
        {1, 4000000000ULL, 3, "weeks", "days", "21", 21 * 86400000ULL, {1, 46}},
        {1, 4000000000ULL, 36, "hours", "days", "2", 172800000, {1, 46}},
        {1, 4000000000ULL, 2, "days", "hours", "48", 172800000, {1, 1111}},
        // Without a factor the number counts as milliseconds, before and after.
        {1, 31536000000ULL, 3, "minutes", "months", "180000", 180000, {1, 31536000000.0}},
        {1, 31536000000ULL, 180000, "years", "minutes", "3", 180000, {1, 525600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.typed) + " " + c.from + " to " + c.to);
        guiSetMillisecondsRange(top_, "Delay", c.minimum, c.maximum);
        pick(c.from);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin_), c.typed);
        pick(c.to);
        EXPECT_EQ(unit(), c.to);
        EXPECT_EQ(number(), c.number);
        EXPECT_EQ(range(), c.range);
        EXPECT_EQ(guiGetMilliseconds(top_, "Delay"), c.read);
    }
}

// A value written and then shown in other units keeps its duration wherever the range allows.
TEST_P(DurationWidgets, AWrittenValueKeepsItsDurationAcrossUnits) {
    guiSetMillisecondsRange(top_, "Delay", 0, 120000);
    guiSetMilliseconds(top_, "Delay", 120000);
    ASSERT_EQ(number(), "2");
    pick("milliseconds");
    EXPECT_EQ(number(), "120000");
    // The minimum 0 is raised to 1 in every unit, milliseconds too.
    EXPECT_EQ(range(), (Range{1, 120000}));
    EXPECT_EQ(guiGetMilliseconds(top_, "Delay"), 120000u);
    pick("Seconds"); // the box matches ignoring case
    EXPECT_EQ(number(), "120");
    EXPECT_EQ(guiGetMilliseconds(top_, "Delay"), 120000u);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin_), 3); // typed by the user
    pick("minutes");
    EXPECT_EQ(number(), "1");
    EXPECT_EQ(guiGetMilliseconds(top_, "Delay"), 60000u);
    // A value written afterwards is in its own unit, whatever was shown before.
    guiSetMilliseconds(top_, "Delay", 90000);
    EXPECT_EQ(number(), "90");
    EXPECT_EQ(unit(), "seconds");
    pick("minutes");
    EXPECT_EQ(number(), "2");
}

TEST_P(DurationWidgets, MonthsAndYearsCountAsMilliseconds) {
    guiSetMillisecondsRange(top_, "Delay", 1, 31536000000ULL);
    guiSetMilliseconds(top_, "Delay", 3 * 60000);
    ASSERT_EQ(unit(), "minutes");
    EXPECT_EQ(guiGetMilliseconds(top_, "Delay"), 180000u);
    for (const char* unit : {"months", "years"}) {
        SCOPED_TRACE(unit);
        pick(unit);
        // No factor: the range stays in milliseconds and the number is read as milliseconds.
        EXPECT_EQ(range(), (Range{1, 31536000000.0}));
        EXPECT_EQ(number(), "180000");
        EXPECT_EQ(guiGetMilliseconds(top_, "Delay"), 180000u);
    }
}

TEST_P(DurationWidgets, SecondRangeReplacesTheFirstAndKeepsOneHandler) {
    guiSetMillisecondsRange(top_, "Delay", 0, 120000);
    guiSetMillisecondsRange(top_, "Delay", 100, 10000);
    EXPECT_EQ(offered(), (std::vector<std::string>{"milliseconds", "seconds"}));
    // Selecting milliseconds ran the handler already connected: the minimum stays 100.
    EXPECT_EQ(range(), (Range{100, 10000}));
    const guint handlers =
        g_signal_handlers_block_matched(combo_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                        reinterpret_cast<gpointer>(guiOnUnitChanged), nullptr);
    g_signal_handlers_unblock_matched(combo_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                      reinterpret_cast<gpointer>(guiOnUnitChanged), nullptr);
    EXPECT_EQ(handlers, 1u);
    pick("seconds");
    EXPECT_EQ(range(), (Range{1, 10}));
}

TEST_P(DurationWidgets, IgnoredChangeSkipsOnceAndIsRemoved) {
    guiSetMillisecondsRange(top_, "Delay", 100, 10000);
    guiSetMilliseconds(top_, "Delay", 500);
    g_object_set_data(G_OBJECT(combo_), "ignore_change_event", GINT_TO_POINTER(1));
    pick("seconds");
    EXPECT_EQ(range(), (Range{100, 10000}));
    EXPECT_EQ(number(), "500");
    EXPECT_EQ(g_object_get_data(G_OBJECT(combo_), "ignore_change_event"), nullptr);
    // The number stood in seconds since: 500 seconds, clamped in milliseconds, then back.
    pick("milliseconds");
    EXPECT_EQ(number(), "10000");
    pick("seconds");
    EXPECT_EQ(range(), (Range{1, 10}));
    EXPECT_EQ(number(), "10");
}

TEST_P(DurationWidgets, WithoutItsUnitBoxTheRangeDoesNothing) {
    GtkWidget* lone = gtk_spin_button_new_with_range(0, 50, 1);
    guiRegisterWidget(top_, lone, "Lone");
    guiSetMillisecondsRange(top_, "Lone", 100, 10000);
    double lower = 0, upper = 0;
    gtk_spin_button_get_range(GTK_SPIN_BUTTON(lone), &lower, &upper);
    EXPECT_EQ(Range(lower, upper), (Range{0, 50}));
    gtk_widget_destroy(lone);
}

TEST(DurationUnits, MillisecondsInAUnitByIntegerDivision) {
    struct Case {
        uint64_t milliseconds;
        const char* unit;
        uint64_t result;
    };
    const Case cases[] = {
        {180000, "minutes", 3},
        {179999, "minutes", 2},
        {90500, "seconds", 90},
        {999, "seconds", 0},
        {7200000, "hours", 2},
        {172800000, "days", 2},
        {3 * 604800000ULL, "weeks", 3},
        {5000ULL * 604800000ULL, "weeks", 5000},
        {1500, "milliseconds", 1500},
        {2592000000ULL, "months", 2592000000ULL},
        {31536000000ULL, "years", 31536000000ULL},
        {42, "fortnights", 42},
        {42, "", 42},
    };
    for (const Case& c : cases)
        EXPECT_EQ(guiMsToUnit(c.milliseconds, c.unit), c.result)
            << c.milliseconds << " in " << c.unit;
}

} // namespace
