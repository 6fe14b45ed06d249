// Calendar steps, offsets, the zone table, times from fields and texts, each under several zones
// (UTC, Berlin across its changes of daylight saving, Auckland in summer); the nesting alarm timer
// in a child process; the clock probes.
#include "runtime/timecal.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/logging.h"
#include "support/tempdir.h"
#include "tzguard.h"

namespace {

using testsupport::TempDir;
using tztest::TzGuard;

// Builds the instant from UTC fields with timegm, so every expected value is independent of
// whatever zone the test has put in force.
time_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    return timegm(&fields);
}

// Problems logged while a test runs.
struct LoggedProblem {
    std::string unit;
    int line;
    std::string message;
};
// Filled by recordEntry while a ProblemRecorder is alive and cleared each time one is constructed,
// so a test sees only its own problems.
std::vector<LoggedProblem> problems;

// Drops every entry except those in the problem category, so other logging during a test cannot
// disturb the count.
void recordEntry(LogCategory* category, const char* unit, int line, const char* message) {
    if (category == logCat.problem)
        problems.push_back({unit, line, message});
}

// Routes log entries to recordEntry for the recorder's lifetime. logInit runs only once per
// process, guarded by the static flag; the hook must be set after it so the writer is already
// prepared. The destructor points the hook back at logWriteEntry.
class ProblemRecorder {
  public:
    ProblemRecorder() {
        static bool started = false;
        if (!started) {
            char name[] = "test_timecal";
            char* argv[] = {name, nullptr};
            logInit(1, argv, "1.0", "r");
            started = true;
        }
        problems.clear();
        logWriterHook = recordEntry;
    }
    ~ProblemRecorder() { logWriterHook = logWriteEntry; }
};

// Leap years follow the Gregorian rule: 2000 is divisible by 400 and has 29 days in February,
// while 1900 and 2100 are divisible by 100 only and have 28.
TEST(DaysInMonth, LeapYearsAndBadMonths) {
    const struct {
        int month, year, days;
    } cases[] = {
        {2, 2000, 29},  {2, 2024, 29}, {2, 1900, 28}, {2, 2023, 28}, {2, 2100, 28},
        {1, 2023, 31},  {4, 2023, 30}, {6, 2023, 30}, {9, 2023, 30}, {11, 2023, 30},
        {12, 2023, 31}, {7, 2023, 31}, {8, 2023, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(daysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;

    // The recorder must exist before the bad calls so their reports are caught. Month 0 and month
    // 13 each return 0 days and each log exactly one problem.
    ProblemRecorder recorder;
    EXPECT_EQ(daysInMonth(0, 2023), 0);
    EXPECT_EQ(daysInMonth(13, 2023), 0);
    ASSERT_EQ(problems.size(), 2u);
    for (const LoggedProblem& p : problems) {
        EXPECT_EQ(p.message, "UNE");
        EXPECT_EQ(p.unit, "timeval");
        EXPECT_EQ(p.line, 79);
    }
}

// A zone and its offsets on 4 March and on 1 July 2021.
struct Zone {
    const char* name;
    long march, july;
};

// The offsets are seconds east of UTC. March 2021 is standard time in Berlin but summer time in
// Auckland, and July the reverse, so each zone is tested in both states.
constexpr Zone ZONES[] = {
    {"UTC", 0, 0},
    {"Europe/Berlin", 3600, 7200},
    {"Pacific/Auckland", 46800, 43200},
};

TEST(TimeFromTmValid, RangesAndTheSystemsDaylightSaving) {
    for (const Zone& zone : ZONES) {
        TzGuard tz(zone.name);
        tm fields{};
        fields.tm_year = 121;
        fields.tm_mon = 6;
        fields.tm_mday = 1;
        fields.tm_hour = 12;
        fields.tm_isdst = 0; // the system decides, whatever the caller left here
        // The expectation uses the July offset even though tm_isdst says no daylight saving. In
        // Berlin, 12:00 local on 1 July is 10:00 UTC.
        EXPECT_EQ(timeFromTmValid(&fields), utc(2021, 7, 1, 12) - zone.july) << zone.name;

        const struct {
            int year, mon, mday, hour, min, sec;
            bool valid;
        } cases[] = {
            {120, 1, 29, 0, 0, 0, true},  {121, 1, 29, 0, 0, 0, false},
            {121, 3, 31, 0, 0, 0, false}, {-1, 0, 1, 0, 0, 0, false},
            {0, 0, 1, 0, 0, 0, true},     {121, -1, 1, 0, 0, 0, false},
            {121, 12, 1, 0, 0, 0, false}, {121, 0, 0, 0, 0, 0, false},
            {121, 0, 31, 0, 0, 0, true},  {121, 0, 1, 24, 0, 0, false},
            {121, 0, 1, -1, 0, 0, false}, {121, 0, 1, 23, 60, 0, false},
            {121, 0, 1, 0, 0, 60, false}, {121, 0, 1, 23, 59, 59, true},
        };
        for (const auto& c : cases) {
            tm f{};
            f.tm_year = c.year;
            f.tm_mon = c.mon;
            f.tm_mday = c.mday;
            f.tm_hour = c.hour;
            f.tm_min = c.min;
            f.tm_sec = c.sec;
            const time_t t = timeFromTmValid(&f);
            if (c.valid) {
                EXPECT_NE(t, -1) << zone.name << " " << c.year << "-" << c.mon << "-" << c.mday;
            } else {
                EXPECT_EQ(t, -1) << zone.name << " " << c.year << "-" << c.mon << "-" << c.mday
                                 << " " << c.hour << ":" << c.min << ":" << c.sec;
            }
        }
    }
}

TEST(TimeDayStartAt, StartOfTheDayAtAnOffset) {
    // timeDayStartAt takes a fixed offset in seconds east, not the process zone, and returns the
    // UTC instant at which the local day containing t began.
    const time_t noon = utc(2021, 3, 4, 12);
    EXPECT_EQ(timeDayStartAt(noon, 0), utc(2021, 3, 4));
    EXPECT_EQ(timeDayStartAt(noon, 3600), utc(2021, 3, 4) - 3600);
    // At +13:00, noon UTC on the 4th is already 01:00 on the 5th, so the day began at midnight of
    // the 5th minus 13 hours.
    EXPECT_EQ(timeDayStartAt(noon, 46800), utc(2021, 3, 5) - 46800); // already the 5th there
    EXPECT_EQ(timeDayStartAt(noon, -43200), noon);                   // midnight there
    // One second before the epoch belongs to 31 December 1969, so the day start rounds down to
    // -86400 rather than toward zero.
    EXPECT_EQ(timeDayStartAt(-1, 0), -86400);
}

// The declaration order matters: the test treats every value from NextQuarterHour on as a step
// that must move strictly forward, and stepName indexes its table by this order.
enum class Step { DayEnd, MonthStart, MonthEnd, NextQuarterHour, NextHour, NextDay };

// Dispatches to the calendar function under test. The final -1 is reached only for a value outside
// the enumeration.
time_t step(Step s, time_t t) {
    switch (s) {
    case Step::DayEnd:
        return timeDayEnd(t);
    case Step::MonthStart:
        return timeMonthStart(t);
    case Step::MonthEnd:
        return timeMonthEnd(t);
    case Step::NextQuarterHour:
        return timeNextQuarterHour(t);
    case Step::NextHour:
        return timeNextHour(t);
    case Step::NextDay:
        return timeNextDay(t);
    }
    return -1;
}

const char* stepName(Step s) {
    // Must list the names in the same order as Step, since the cast value is used directly as the
    // index.
    static const char* const NAMES[] = {"DayEnd",          "MonthStart", "MonthEnd",
                                        "NextQuarterHour", "NextHour",   "NextDay"};
    return NAMES[static_cast<int>(s)];
}

struct StepCase {
    const char* zone;
    Step step;
    time_t from;
    const char* local; // the result as localTimeText shows it
};

// Each case switches the zone first, because every step works in the local time of the zone in
// force, and localTimeText reports the result with that zone's offset at the result instant.
TEST(CalendarSteps, CarriesAndChangesOfDaylightSaving) {
    const StepCase cases[] = {
        {"UTC", Step::NextQuarterHour, utc(2021, 12, 31, 23, 50), "2022-01-01 00:00:00 +00:00"},
        {"UTC", Step::NextQuarterHour, utc(2021, 3, 4, 10), "2021-03-04 10:15:00 +00:00"},
        {"UTC", Step::NextQuarterHour, utc(2021, 3, 4, 10, 14, 59), "2021-03-04 10:15:00 +00:00"},
        {"UTC", Step::NextQuarterHour, utc(2021, 3, 4, 10, 45), "2021-03-04 11:00:00 +00:00"},
        {"UTC", Step::NextHour, utc(2021, 2, 28, 23, 30), "2021-03-01 00:00:00 +00:00"},
        {"UTC", Step::NextHour, utc(2024, 2, 28, 23), "2024-02-29 00:00:00 +00:00"},
        {"UTC", Step::NextDay, utc(2021, 12, 31), "2022-01-01 00:00:00 +00:00"},
        {"UTC", Step::NextDay, utc(2023, 2, 28, 18), "2023-03-01 00:00:00 +00:00"},
        {"UTC", Step::DayEnd, utc(2021, 3, 4, 12), "2021-03-04 23:59:59 +00:00"},
        {"UTC", Step::MonthStart, utc(2021, 3, 4, 12), "2021-03-01 00:00:00 +00:00"},
        {"UTC", Step::MonthEnd, utc(2021, 3, 4, 12), "2021-03-31 23:59:59 +00:00"},
        {"UTC", Step::MonthEnd, utc(2021, 12, 15), "2021-12-31 23:59:59 +00:00"},
        {"UTC", Step::MonthEnd, utc(2024, 2, 10), "2024-02-29 23:59:59 +00:00"},
        // Berlin, into summer time on 28 March 2021 (02:00 CET is 03:00 CEST)...
        {"Europe/Berlin", Step::NextQuarterHour, utc(2021, 3, 28, 0, 50),
         "2021-03-28 03:00:00 +02:00"},
        {"Europe/Berlin", Step::NextHour, utc(2021, 3, 28, 0, 30), "2021-03-28 03:00:00 +02:00"},
        {"Europe/Berlin", Step::NextDay, utc(2021, 3, 27, 12), "2021-03-28 00:00:00 +01:00"},
        {"Europe/Berlin", Step::NextDay, utc(2021, 3, 28), "2021-03-29 00:00:00 +02:00"},
        {"Europe/Berlin", Step::DayEnd, utc(2021, 3, 28, 10), "2021-03-28 23:59:59 +02:00"},
        {"Europe/Berlin", Step::MonthStart, utc(2021, 3, 30, 10), "2021-03-01 00:00:00 +01:00"},
        // ... and back on 31 October 2021 (03:00 CEST is 02:00 CET): the hour from 02:00 comes
        // twice, and the next step is the first such instant.
        {"Europe/Berlin", Step::NextQuarterHour, utc(2021, 10, 31, 0, 50),
         "2021-10-31 02:00:00 +01:00"},
        {"Europe/Berlin", Step::NextHour, utc(2021, 10, 31, 0, 30), "2021-10-31 02:00:00 +01:00"},
        {"Europe/Berlin", Step::NextHour, utc(2021, 10, 30, 23, 30), "2021-10-31 02:00:00 +02:00"},
        {"Europe/Berlin", Step::NextQuarterHour, utc(2021, 10, 31, 1, 50),
         "2021-10-31 03:00:00 +01:00"},
        {"Europe/Berlin", Step::MonthEnd, utc(2021, 10, 15, 10), "2021-10-31 23:59:59 +01:00"},
        // Auckland in summer, thirteen hours east, and its return to standard time.
        {"Pacific/Auckland", Step::NextDay, utc(2021, 1, 15, 12), "2021-01-17 00:00:00 +13:00"},
        {"Pacific/Auckland", Step::DayEnd, utc(2021, 1, 15, 12), "2021-01-16 23:59:59 +13:00"},
        {"Pacific/Auckland", Step::NextHour, utc(2021, 1, 15, 12, 30),
         "2021-01-16 02:00:00 +13:00"},
        {"Pacific/Auckland", Step::MonthStart, utc(2021, 1, 31, 12), "2021-02-01 00:00:00 +13:00"},
        {"Pacific/Auckland", Step::NextQuarterHour, utc(2021, 4, 3, 13, 50),
         "2021-04-04 02:00:00 +12:00"},
    };
    for (const StepCase& c : cases) {
        TzGuard tz(c.zone);
        const time_t result = step(c.step, c.from);
        EXPECT_STREQ(localTimeText(result), c.local)
            << c.zone << " " << stepName(c.step) << " from " << localTimeText(c.from);
        // DayEnd, MonthStart and MonthEnd may land before or after the starting instant, so only
        // the stepping functions are required to advance.
        if (c.step >= Step::NextQuarterHour) {
            EXPECT_GT(result, c.from);
        }
    }
}

TEST(TimeUtcOffset, TheZonesOwnOffset) {
    const struct {
        const char* zone;
        long offset;
    } cases[] = {
        {"UTC0", 0},
        {"<+01>-1", 3600},
        // East of +12:00 stays east, not wrapped to the west.
        {"<+13>-13", 46800},
        {"<+14>-14", 50400},
        {"<-0330>3:30", -12600},
        {"<-12>12", -43200},
    };
    for (const auto& c : cases) {
        TzGuard tz(c.zone);
        EXPECT_EQ(timeUtcOffset(), c.offset) << c.zone;
    }
    // Auckland is twelve or, in summer, thirteen hours east, whatever the season now.
    TzGuard tz("Pacific/Auckland");
    // The offset is the one in force when the test runs, so either value is accepted.
    const long auckland = timeUtcOffset();
    EXPECT_TRUE(auckland == 43200 || auckland == 46800) << auckland;
}

// Each text carries the offset valid at the time shown, not the current one: Berlin prints +01:00
// in January and +02:00 in July whatever the date of the run.
TEST(LocalTimeText, TheOffsetOfTheTimeItself) {
    const struct {
        const char* zone;
        time_t t;
        const char* text;
    } cases[] = {
        {"<+01>-1", utc(2021, 3, 4, 12), "2021-03-04 13:00:00 +01:00"},
        {"UTC", utc(2021, 3, 4, 12), "2021-03-04 12:00:00 +00:00"},
        {"Europe/Berlin", utc(2021, 1, 15, 12), "2021-01-15 13:00:00 +01:00"},
        {"Europe/Berlin", utc(2021, 7, 15, 12), "2021-07-15 14:00:00 +02:00"},
        {"Pacific/Auckland", utc(2021, 1, 15, 12), "2021-01-16 01:00:00 +13:00"},
        {"Pacific/Auckland", utc(2021, 7, 15, 12), "2021-07-16 00:00:00 +12:00"},
        {"<-0330>3:30", utc(2021, 3, 4, 12), "2021-03-04 08:30:00 -03:30"},
    };
    for (const auto& c : cases) {
        TzGuard tz(c.zone);
        EXPECT_STREQ(localTimeText(c.t), c.text) << c.zone;
    }
}

bool inZoneDatabase(const std::string& zone) {
    // Looks only at the fixed system directory, not at TZDIR, so the answer stays the same when a
    // test points TZDIR elsewhere.
    return access(("/usr/share/zoneinfo/" + zone).c_str(), R_OK) == 0;
}

// An environment variable set for one test and restored afterwards.
class EnvGuard {
  public:
    // Records whether the variable existed and its old value before overwriting it, so the
    // destructor can either restore or remove it. name_ is kept as a pointer, so the name must
    // outlive the guard. Copying is deleted so that no two guards restore the same variable.
    EnvGuard(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        wasSet_ = old != nullptr;
        saved_ = old != nullptr ? old : "";
        setenv(name, value, 1);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        if (wasSet_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    bool wasSet_ = false;
    std::string saved_;
};

// The UTC offsets at every hour of 2026 under the zone in force.
std::vector<long> offsetsOf2026() {
    std::vector<long> offsets;
    for (time_t t = utc(2026, 1, 1); t < utc(2027, 1, 1); t += 3600) {
        tm fields{};
        localtime_r(&t, &fields);
        offsets.push_back(fields.tm_gmtoff);
    }
    return offsets;
}

// The first hour of 2026 at which two lists of offsets differ, as text; "" when none does.
std::string firstDifference(const std::vector<long>& expected, const std::vector<long>& got) {
    for (size_t i = 0; i < expected.size() && i < got.size(); i++) {
        if (expected[i] != got[i])
            return "day " + std::to_string(i / 24 + 1) + " of 2026, " + std::to_string(i % 24) +
                   ":00 UTC: " + std::to_string(got[i]) + " s instead of " +
                   std::to_string(expected[i]);
    }
    return expected.size() == got.size() ? "" : "count";
}

// Every city's local time, from the zone database and, on a system without it, from the rule,
// agrees with the C library's conversion in the database's zone of the city.
TEST(TimeZones, LocalTimesOfTheZoneDatabase) {
    TzGuard tz("UTC");
    const struct {
        const char* city;
        const char* zone;
    } cities[] = {
        {"Hawaii", "Pacific/Honolulu"},
        {"Los Angeles", "America/Los_Angeles"},
        {"Denver", "America/Denver"},
        {"Chicago", "America/Chicago"},
        {"New York", "America/New_York"},
        {"Rio de Janeiro", "America/Sao_Paulo"},
        {"London", "Europe/London"},
        {"Paris", "Europe/Paris"},
        {"Johannesburg", "Africa/Johannesburg"},
        {"Istanbul", "Europe/Istanbul"},
        {"Teheran", "Asia/Tehran"},
        {"Bombay", "Asia/Kolkata"},
        {"Hong Kong", "Asia/Hong_Kong"},
        {"Tokyo", "Asia/Tokyo"},
        {"Sydney", "Australia/Sydney"},
        {"Wellington", "Pacific/Auckland"},
    };
    // Dates on which earlier rules of these zones differ from today's.
    const time_t dates[] = {utc(2026, 3, 20, 12), utc(2026, 4, 3, 12),   utc(2026, 7, 15, 12),
                            utc(2026, 9, 30, 12), utc(2026, 10, 28, 12), utc(2026, 12, 16, 12)};
    // An empty temporary directory; setting TZDIR to it hides the zone database from the library
    // for that scope.
    TempDir noDatabase{"timecal-test"};
    int checked = 0;
    for (const auto& c : cities) {
        SCOPED_TRACE(c.city);
        if (!inZoneDatabase(c.zone))
            continue; // nothing to compare with
        tz.set(c.zone);
        const std::vector<long> expected = offsetsOf2026();
        std::vector<std::string> expectedTexts;
        for (const time_t t : dates)
            expectedTexts.emplace_back(localTimeText(t));
        tz.set("UTC");

        ASSERT_EQ(timeZoneSet(c.city), 0);
        EXPECT_STREQ(getenv("TZ"), c.zone);
        for (size_t i = 0; i < std::size(dates); i++)
            EXPECT_EQ(localTimeText(dates[i]), expectedTexts[i]);
        EXPECT_EQ(firstDifference(expected, offsetsOf2026()), "");

        // Without the database the rule stands in.
        tz.set("UTC");
        {
            EnvGuard dir("TZDIR", noDatabase.path().c_str());
            ASSERT_EQ(timeZoneSet(c.city), 0);
            EXPECT_STRNE(getenv("TZ"), c.zone);
            for (size_t i = 0; i < std::size(dates); i++)
                EXPECT_EQ(localTimeText(dates[i]), expectedTexts[i]) << "rule " << getenv("TZ");
            EXPECT_EQ(firstDifference(expected, offsetsOf2026()), "") << "rule " << getenv("TZ");
            tz.set("UTC");
        }
        checked++;
    }
    // When no city had a database file, nothing was compared, and the test reports a skip instead
    // of a pass.
    if (checked == 0)
        GTEST_SKIP() << "no zone database";
}

TEST(TimeZones, TableWalkAndSetting) {
    TzGuard tz("UTC");
    std::vector<std::string> cities;
    // timeZoneNext(nullptr) yields the first city and each city yields the next, ending with
    // nullptr; a name not in the table also yields nullptr.
    for (const char* city = timeZoneNext(nullptr); city != nullptr; city = timeZoneNext(city))
        cities.emplace_back(city);
    ASSERT_EQ(cities.size(), 16u);
    EXPECT_EQ(cities.front(), "Hawaii");
    EXPECT_EQ(cities[7], "Paris");
    EXPECT_EQ(cities.back(), "Wellington");
    EXPECT_EQ(timeZoneNext("no such city"), nullptr);

    // The zone database's name where the system has it, else the rule.
    const std::string paris =
        inZoneDatabase("Europe/Paris") ? "Europe/Paris" : "CET-1CEST,M3.5.0,M10.5.0/3";
    // City names match in any case, and the new zone applies to the very next conversion.
    ASSERT_EQ(timeZoneSet("paris"), 0);
    EXPECT_EQ(getenv("TZ"), paris);
    // In force at once.
    EXPECT_STREQ(localTimeText(utc(2021, 1, 15, 12)), "2021-01-15 13:00:00 +01:00");
    // An unknown city and a null name are both refused, and a refused call leaves the zone already
    // in force unchanged.
    EXPECT_NE(timeZoneSet("Atlantis"), 0);
    EXPECT_EQ(getenv("TZ"), paris);
    EXPECT_NE(timeZoneSet(nullptr), 0);

    ASSERT_EQ(timeZoneSet("WELLINGTON"), 0);
    EXPECT_STREQ(localTimeText(utc(2021, 1, 15, 12)), "2021-01-16 01:00:00 +13:00");
    ASSERT_EQ(timeZoneSet("Bombay"), 0);
    // Bombay shows a half-hour offset: 12:00 UTC becomes 17:30 at +05:30.
    EXPECT_STREQ(localTimeText(utc(2021, 1, 15, 12)), "2021-01-15 17:30:00 +05:30");
    for (const std::string& city : cities)
        EXPECT_EQ(timeZoneSet(city.c_str()), 0) << city;
}

// offset is seconds east, with -1 meaning the process's local zone. When local is set, at is
// ignored and the expected value is computed from the zone's March offset instead.
struct FieldsCase {
    int year, month, day, hour, minute, second;
    long offset;
    bool ok;
    time_t at;          // for a given offset
    bool local = false; // the result is local midnight of the date, in March
};

TEST(TimeFromFields, ClockOffsetsLocalTimesAndRefusals) {
    const FieldsCase cases[] = {
        // At a given offset the zone of the process plays no part.
        {2021, 3, 4, 12, 0, 0, 0, true, utc(2021, 3, 4, 12)},
        {2021, 3, 4, 12, 0, 0, 3600, true, utc(2021, 3, 4, 11)},
        {2021, 7, 1, 12, 0, 0, 3600, true, utc(2021, 7, 1, 11)},
        {2021, 7, 1, 12, 0, 0, -19800, true, utc(2021, 7, 1, 17, 30)},
        {2020, 2, 29, 0, 0, 0, 0, true, utc(2020, 2, 29)},
        {1970, 1, 1, 0, 0, 0, 0, true, 0},
        {2021, 3, 4, 0, 0, 0, -1, true, 0, true},
        // Refused fields; a day past the month's end is not carried into the next month.
        {1969, 12, 31, 0, 0, 0, 0, false, 0},
        {2021, 0, 1, 0, 0, 0, 0, false, 0},
        {2021, 13, 1, 0, 0, 0, 0, false, 0},
        {2021, 1, 0, 0, 0, 0, 0, false, 0},
        {2021, 1, 32, 0, 0, 0, 0, false, 0},
        {2021, 2, 29, 0, 0, 0, 0, false, 0},
        {2021, 2, 31, 0, 0, 0, -1, false, 0},
        {2021, 4, 31, 0, 0, 0, 0, false, 0},
        {2021, 1, 1, 24, 0, 0, 0, false, 0},
        {2021, 1, 1, -1, 0, 0, 0, false, 0},
        {2021, 1, 1, 0, 60, 0, 0, false, 0},
        {2021, 1, 1, 0, 0, 60, 0, false, 0},
    };
    for (const Zone& zone : ZONES) {
        TzGuard tz(zone.name);
        for (const FieldsCase& c : cases) {
            // The sentinel shows that a refused call leaves the output untouched.
            time_t t = 12345;
            const int ok =
                timeFromFields(c.year, c.month, c.day, c.hour, c.minute, c.second, c.offset, &t);
            const std::string what = std::string(zone.name) + " " + std::to_string(c.year) + "-" +
                                     std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
                                     std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" +
                                     std::to_string(c.second) + " at " + std::to_string(c.offset);
            EXPECT_EQ(ok, c.ok ? 1 : 0) << what;
            if (!c.ok) {
                EXPECT_EQ(t, 12345) << what;
                continue;
            }
            // Only 4 March uses the local zone, so that zone's March offset gives local midnight,
            // e.g. Berlin midnight is 23:00 UTC on the 3rd.
            const time_t expected = c.local ? utc(c.year, c.month, c.day) - zone.march : c.at;
            EXPECT_EQ(t, expected) << what;
        }
    }
}

// Kind only selects how the test computes the expected value; it is not passed to timeParse.
enum class Kind { Local, Utc, OfDay };

// kind is the value timeParse must return for the text: the cases pair 3 with the ISO form, 4 with
// a time of day, 5 with month/day/year, 6 with day.month.year, and 0 with a refusal.
struct ParseCase {
    const char* text;
    int kind;
    Kind how;
    int year, month, day, hour, minute, second;
};

TEST(TimeParse, FormsInOrderUnderSeveralZones) {
    const ParseCase cases[] = {
        {"2021-03-04", 3, Kind::Local, 2021, 3, 4, 0, 0, 0},
        {"2021-03-04 12:00:00 Z", 3, Kind::Utc, 2021, 3, 4, 12, 0, 0},
        {"2021-03-04 12:00:00Z", 3, Kind::Utc, 2021, 3, 4, 12, 0, 0},
        {"2021-03-04 12:00:00 +01:00", 3, Kind::Utc, 2021, 3, 4, 11, 0, 0},
        {"2021-03-04 12:00:00 -05:30", 3, Kind::Utc, 2021, 3, 4, 17, 30, 0},
        {"2021-07-01 12:00:00 +13:00", 3, Kind::Utc, 2021, 6, 30, 23, 0, 0},
        {"2021-03-04 12:00:00", 3, Kind::Local, 2021, 3, 4, 12, 0, 0},
        {"2021-03-04 12:30", 3, Kind::Local, 2021, 3, 4, 12, 30, 0},
        {"14:30", 4, Kind::OfDay, 0, 0, 0, 14, 30, 0},
        {"14:30:15", 4, Kind::OfDay, 0, 0, 0, 14, 30, 15},
        {"0:00", 4, Kind::OfDay, 0, 0, 0, 0, 0, 0},
        {"3/4/2021 2:15 PM", 5, Kind::Local, 2021, 3, 4, 14, 15, 0},
        {"3/4/2021 2:15 pm", 5, Kind::Local, 2021, 3, 4, 14, 15, 0},
        {"3/4/2021 2:15PM", 5, Kind::Local, 2021, 3, 4, 14, 15, 0},
        {"3/4/2021 2:15 AM", 5, Kind::Local, 2021, 3, 4, 2, 15, 0},
        {"3/4/2021 2:15 am", 5, Kind::Local, 2021, 3, 4, 2, 15, 0},
        {"3/4/2021 12:15 AM", 5, Kind::Local, 2021, 3, 4, 0, 15, 0},
        {"3/4/2021 12:15 PM", 5, Kind::Local, 2021, 3, 4, 12, 15, 0},
        {"3/4/2021 2:15:30", 5, Kind::Local, 2021, 3, 4, 2, 15, 30},
        {"3/4/2021 14:15", 5, Kind::Local, 2021, 3, 4, 14, 15, 0},
        {"3/4/2021", 5, Kind::Local, 2021, 3, 4, 0, 0, 0},
        {"4.3.2021", 6, Kind::Local, 2021, 3, 4, 0, 0, 0},
        {"4.3.2021 10:20", 6, Kind::Local, 2021, 3, 4, 10, 20, 0},
        {"4.3.2021 10:20:30", 6, Kind::Local, 2021, 3, 4, 10, 20, 30},
        {"12/25/1969", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"2021-02-30", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"24:00", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"30.2.2021", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"today", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        // Blanks around a form are read with it.
        {"  14:30 \t", 4, Kind::OfDay, 0, 0, 0, 14, 30, 0},
        {" 2021-03-04 12:00:00 Z \n", 3, Kind::Utc, 2021, 3, 4, 12, 0, 0},
        {"2021-03-04 ", 3, Kind::Local, 2021, 3, 4, 0, 0, 0},
        {"3/4/2021 2:15 PM  ", 5, Kind::Local, 2021, 3, 4, 14, 15, 0},
        {"4.3.2021 10:20\n", 6, Kind::Local, 2021, 3, 4, 10, 20, 0},
        // A form matches only when it reads the whole text: an unread rest is an error, and a
        // form whose fields are refused is passed over for none that reads only part of it.
        {"2:15:30 PM", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"14:30 later", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"2021-03-04 12:00:00 +0100", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"2021-03-04 12:00:00 EST", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"2021-03-04 12:00:00 later", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"2021-03-04 12:00:00 Z x", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"2021-03-04 12:00:00 +01:00x", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"2021-03-04T12:00:00", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"2021-03-04 25:00", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"2021-03-04 12", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"3/4/2021 2:15 XM", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"3/4/2021 2:15 PMx", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"3/4/2021 14:15:00 PM", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"3/4/2021,", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"4.3.2021 10:20:30.5", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
        {"4.3.2021 10h", 0, Kind::Local, 0, 0, 0, 0, 0, 0},
    };
    for (const Zone& zone : ZONES) {
        TzGuard tz(zone.name);
        for (const ParseCase& c : cases) {
            time_t t = 12345;
            EXPECT_EQ(timeParse(c.text, &t), c.kind) << zone.name << " " << c.text;
            if (c.kind == 0) {
                EXPECT_EQ(t, 12345) << zone.name << " " << c.text;
                continue;
            }
            time_t expected = 0;
            switch (c.how) {
            // Seconds since midnight, the same under every zone.
            case Kind::OfDay:
                expected = c.hour * 3600 + c.minute * 60 + c.second;
                break;
            case Kind::Utc:
                expected = utc(c.year, c.month, c.day, c.hour, c.minute, c.second);
                break;
            case Kind::Local:
                // Uses the July offset for months April to September and the March offset
                // otherwise; for these dates, all in March, this is the zone's offset on that day.
                expected = utc(c.year, c.month, c.day, c.hour, c.minute, c.second) -
                           (c.month >= 4 && c.month <= 9 ? zone.july : zone.march);
                break;
            }
            EXPECT_EQ(t, expected) << zone.name << " " << c.text;
        }
    }
    time_t t = 0;
    // A null text is refused like an empty one.
    EXPECT_EQ(timeParse(nullptr, &t), 0);
}

TEST(TimeParse, DayMonthYearIsTheSameDayAsTheIsoForm) {
    for (const Zone& zone : ZONES) {
        TzGuard tz(zone.name);
        time_t iso = 0, dotted = 0;
        ASSERT_EQ(timeParse("2021-03-04", &iso), 3);
        ASSERT_EQ(timeParse("4.3.2021", &dotted), 6);
        EXPECT_EQ(iso, dotted) << zone.name;
    }
}

// The timer's checks run in a child: SIGALRM and the interval timer are the process's own.

#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);                     \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

// Set from the signal handler, so it is volatile sig_atomic_t; the scenarios reset it before each
// firing they wait for.
volatile sig_atomic_t seen = 0;
volatile sig_atomic_t oldHandlerCalls = 0;

// Passes the signal on to timerOnAlarm so the library still records the firing, then marks it for
// waitSeen.
void noticeAlarm(int sig) {
    timerOnAlarm(sig);
    seen = 1;
}

// Counts calls to the process's own handler; the scenarios end by requiring that no timer firing
// reached it.
void oldHandler(int) {
    oldHandlerCalls = oldHandlerCalls + 1;
}

bool waitSeen() {
    // Generous: the child may be slow to be scheduled on a loaded machine.
    for (int i = 0; i < 30000 && !seen; i++)
        usleep(1000);
    return seen != 0;
}

// Reads the current SIGALRM handler without changing it, because the new action is null.
void (*alarmHandler())(int) {
    struct sigaction action {};
    sigaction(SIGALRM, nullptr, &action);
    return action.sa_handler;
}

// Only whole seconds left on the real interval timer; the long timer set at the start is checked
// through this.
long remainingSeconds() {
    itimerval timer{};
    getitimer(ITIMER_REAL, &timer);
    return timer.it_value.tv_sec;
}

// Returns 0 when every check passes; CHILD_CHECK returns 1 at the first failure and names its line
// on stderr.
int timerScenarios() {
    // A handler and a long timer of the process's own, which the timer must give back.
    struct sigaction old {};
    old.sa_handler = oldHandler;
    sigemptyset(&old.sa_mask);
    CHILD_CHECK(sigaction(SIGALRM, &old, nullptr) == 0);
    itimerval longTimer{};
    longTimer.it_value.tv_sec = 1000;
    CHILD_CHECK(setitimer(ITIMER_REAL, &longTimer, nullptr) == 0);

    // A timer that fires.
    timerStart(20, noticeAlarm);
    CHILD_CHECK(alarmHandler() == noticeAlarm);
    CHILD_CHECK(waitSeen());
    // timerStop returns 1 when the alarm fired and 0 otherwise. It puts back the earlier handler
    // and the 1000-second timer less the elapsed time, hence the check for more than 900 seconds.
    CHILD_CHECK(timerStop() == 1);
    CHILD_CHECK(timerStop() == 0); // cleared, and an extra stop changes nothing
    CHILD_CHECK(alarmHandler() == oldHandler);
    CHILD_CHECK(remainingSeconds() > 900);

    // One that does not.
    timerStart(60000, timerOnAlarm);
    CHILD_CHECK(remainingSeconds() <= 60);
    CHILD_CHECK(timerStop() == 0);
    CHILD_CHECK(alarmHandler() == oldHandler);
    CHILD_CHECK(remainingSeconds() > 900);

    // Only the outermost start arms, only the outermost stop restores.
    timerStart(60000, timerOnAlarm);
    // A nested start neither replaces the handler nor shortens the timer: the outer 60-second
    // timer stays armed, and the 10 ms never applies.
    timerStart(10, noticeAlarm);
    CHILD_CHECK(alarmHandler() == timerOnAlarm);
    CHILD_CHECK(remainingSeconds() > 30 && remainingSeconds() <= 60);
    CHILD_CHECK(timerStop() == 0);
    CHILD_CHECK(alarmHandler() == timerOnAlarm);
    CHILD_CHECK(remainingSeconds() > 30);
    CHILD_CHECK(timerStop() == 0);
    CHILD_CHECK(alarmHandler() == oldHandler);
    CHILD_CHECK(remainingSeconds() > 900);

    // A firing seen by an inner stop is reported once.
    seen = 0;
    // The outer 20 ms timer fires while the inner start is in effect. The inner stop reports that
    // firing, and the outer stop reports 0.
    timerStart(20, noticeAlarm);
    timerStart(60000, timerOnAlarm);
    CHILD_CHECK(waitSeen());
    CHILD_CHECK(timerStop() == 1);
    CHILD_CHECK(timerStop() == 0);
    CHILD_CHECK(alarmHandler() == oldHandler);

    // A zero length expires at once instead of never.
    seen = 0;
    // A length of 0 would disarm a POSIX interval timer, so timerStart must arm it to fire at once
    // instead.
    timerStart(0, noticeAlarm);
    CHILD_CHECK(waitSeen());
    CHILD_CHECK(timerStop() == 1);
    CHILD_CHECK(oldHandlerCalls == 0);
    return 0;
}

TEST(Timer, NestingFiringAndRestoring) {
    // Flushing before fork keeps buffered output from being written by both processes.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(timerScenarios());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A signal death, such as an alarm reaching no handler, fails here rather than as a non-zero
    // status.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Clock, NowAndProbes) {
    // The real-time clock itself on both sides: time() reads a coarser copy of it, which may
    // still show the second before.
    auto realMs = [] {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<uint64_t>(now.tv_sec) * 1000 +
               static_cast<uint64_t>(now.tv_nsec) / 1000000;
    };
    const uint64_t before = realMs();
    const uint64_t now = timeNowMs();
    const uint64_t after = realMs();
    // timeNowMs must fall between two readings of CLOCK_REALTIME at millisecond precision.
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    const uint64_t resolution = clockResolutionNs();
    // The resolution, in nanoseconds, must lie between 8 ns and 4 s.
    EXPECT_GT(resolution, 7u);
    EXPECT_LE(resolution, 4000000000u);
    EXPECT_GE(sleepOverheadNs(), 1000u); // each gap holds a sleep of one microsecond
}

} // namespace
