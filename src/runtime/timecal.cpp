// Time, calendar and timers.
#include "runtime/timecal.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include "runtime/logging.h"
#include "runtime/tmptext.h"

namespace {

// The alarm timer belongs to the main thread; only its flag is written by the handler.
struct AlarmTimer {
    int depth = 0;
    struct sigaction savedAction {};
    itimerval savedTimer{};
    volatile sig_atomic_t fired = 0;
};
AlarmTimer alarmTimer;

int64_t nowNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

void timerStart(unsigned long ms, void (*handler)(int)) {
    if (alarmTimer.depth++ > 0)
        return;
    alarmTimer.fired = 0;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &alarmTimer.savedAction);
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
    if (ms == 0)
        timer.it_value.tv_usec = 1; // a zero value would disarm instead of expiring
    setitimer(ITIMER_REAL, &timer, &alarmTimer.savedTimer);
}

void timerOnAlarm(int) {
    alarmTimer.fired = 1;
}

int timerStop() {
    if (alarmTimer.depth > 0 && --alarmTimer.depth == 0) {
        // Disarmed before the old handler returns, so that ours cannot reach it; the old timer
        // runs again only once its handler is back.
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &alarmTimer.savedAction, nullptr);
        setitimer(ITIMER_REAL, &alarmTimer.savedTimer, nullptr);
    }
    const int fired = alarmTimer.fired != 0;
    alarmTimer.fired = 0;
    return fired;
}

uint64_t timeNowMs() {
    return static_cast<uint64_t>(nowNs(CLOCK_REALTIME) / 1000000);
}

uint64_t clockResolutionNs() {
    uint64_t smallest = 4000000000u;
    int64_t previous = nowNs(CLOCK_REALTIME);
    for (int i = 1; i < 5000; i++) {
        const int64_t now = nowNs(CLOCK_REALTIME);
        const int64_t step = now - previous;
        if (step > 7 && static_cast<uint64_t>(step) < smallest)
            smallest = static_cast<uint64_t>(step);
        previous = now;
    }
    return smallest;
}

uint64_t sleepOverheadNs() {
    uint64_t largest = 0;
    int64_t previous = nowNs(CLOCK_REALTIME);
    for (int i = 1; i < 100; i++) {
        const timespec pause{0, 1000};
        nanosleep(&pause, nullptr);
        const int64_t now = nowNs(CLOCK_REALTIME);
        if (now - previous > 0 && static_cast<uint64_t>(now - previous) > largest)
            largest = static_cast<uint64_t>(now - previous);
        previous = now;
    }
    return largest;
}

int daysInMonth(int month, int year) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        logProblem("UNE", "timeval", 79);
        return 0;
    }
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))
        return 29;
    return DAYS[month - 1];
}

namespace {

// mktime with the system deciding on daylight saving; false when the time does not fit.
bool localFieldsTime(tm fields, time_t* out) {
    fields.tm_isdst = -1;
    errno = 0;
    const time_t t = mktime(&fields);
    if (t == static_cast<time_t>(-1) && errno != 0)
        return false;
    *out = t;
    return true;
}

tm localFields(time_t t) {
    tm fields{};
    localtime_r(&t, &fields);
    return fields;
}

long offsetAt(time_t t) {
    return localFields(t).tm_gmtoff;
}

int64_t floorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// The first instant after t at which the local clock shows a multiple of period seconds since
// local midnight (period divides a day). The local clock runs at the offset in force at t or, when
// daylight saving changes before the next boundary, at the offset after the change; a candidate
// counts only when that offset is in force at it.
time_t nextLocalBoundary(time_t t, int64_t period) {
    const long before = offsetAt(t);
    const int64_t first = t - floorMod(t + before, period) + period;
    if (offsetAt(static_cast<time_t>(first)) == before)
        return static_cast<time_t>(first);
    const long after = offsetAt(static_cast<time_t>(first));
    int64_t best = -1;
    for (const long offset : {before, after}) {
        const int64_t candidate = t - floorMod(t + offset, period) + period;
        if (offsetAt(static_cast<time_t>(candidate)) == offset && (best < 0 || candidate < best))
            best = candidate;
    }
    // Zones whose change skips the boundary itself: one period on.
    return static_cast<time_t>(best >= 0 ? best : first);
}

} // namespace

time_t timeFromTmValid(const struct tm* fields) {
    if (fields->tm_year < 0 || fields->tm_year > INT_MAX - 1900 || fields->tm_mon < 0 ||
        fields->tm_mon > 11 || fields->tm_mday < 1 ||
        fields->tm_mday > daysInMonth(fields->tm_mon + 1, fields->tm_year + 1900) ||
        fields->tm_hour < 0 || fields->tm_hour > 23 || fields->tm_min < 0 || fields->tm_min >= 60 ||
        fields->tm_sec < 0 || fields->tm_sec >= 60)
        return -1;
    time_t t = -1;
    return localFieldsTime(*fields, &t) ? t : -1;
}

time_t timeDayStartAt(time_t t, long offset) {
    return static_cast<time_t>(t - floorMod(static_cast<int64_t>(t) + offset, 86400));
}

time_t timeDayEnd(time_t t) {
    tm fields = localFields(t);
    fields.tm_hour = 23;
    fields.tm_min = 59;
    fields.tm_sec = 59;
    time_t end = t;
    return localFieldsTime(fields, &end) ? end : t;
}

time_t timeMonthStart(time_t t) {
    tm fields = localFields(t);
    fields.tm_mday = 1;
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    time_t start = t;
    return localFieldsTime(fields, &start) ? start : t;
}

time_t timeMonthEnd(time_t t) {
    tm fields = localFields(t);
    fields.tm_mday = 1;
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    if (++fields.tm_mon > 11) {
        fields.tm_mon = 0;
        fields.tm_year++;
    }
    time_t next = t;
    return localFieldsTime(fields, &next) ? next - 1 : t;
}

time_t timeNextQuarterHour(time_t t) {
    return nextLocalBoundary(t, 15 * 60);
}

time_t timeNextHour(time_t t) {
    return nextLocalBoundary(t, 3600);
}

time_t timeNextDay(time_t t) {
    return nextLocalBoundary(t, 86400);
}

long timeUtcOffset() {
    // The zone's own offset: summer offsets east of +12:00 stay what they are.
    return offsetAt(time(nullptr));
}

const char* localTimeText(time_t t) {
    constexpr size_t SIZE = 60;
    char* text = tmpAlloc(SIZE);
    const tm fields = localFields(t);
    size_t n = strftime(text, SIZE, "%Y-%m-%d %H:%M:%S", &fields);
    // The offset of t itself, so that a winter time read in summer names the right instant.
    const long offset = fields.tm_gmtoff;
    const unsigned long magnitude = static_cast<unsigned long>(offset < 0 ? -offset : offset);
    snprintf(text + n, SIZE - n, " %c%02lu:%02lu", offset < 0 ? '-' : '+', magnitude / 3600,
             magnitude / 60 % 60);
    return text;
}

namespace {

struct TimeZone {
    const char* city;
    // The zone database's name, and the rule of today's offsets for systems without it.
    const char* zone;
    const char* rule;
};

constexpr TimeZone TIME_ZONES[] = {
    {"Hawaii", "Pacific/Honolulu", "HST10"},
    {"Los Angeles", "America/Los_Angeles", "PST8PDT,M3.2.0,M11.1.0"},
    {"Denver", "America/Denver", "MST7MDT,M3.2.0,M11.1.0"},
    {"Chicago", "America/Chicago", "CST6CDT,M3.2.0,M11.1.0"},
    {"New York", "America/New_York", "EST5EDT,M3.2.0,M11.1.0"},
    {"Rio de Janeiro", "America/Sao_Paulo", "<-03>3"},
    {"London", "Europe/London", "GMT0BST,M3.5.0/1,M10.5.0"},
    {"Paris", "Europe/Paris", "CET-1CEST,M3.5.0,M10.5.0/3"},
    {"Johannesburg", "Africa/Johannesburg", "SAST-2"},
    {"Istanbul", "Europe/Istanbul", "<+03>-3"},
    {"Teheran", "Asia/Tehran", "<+0330>-3:30"},
    {"Bombay", "Asia/Kolkata", "IST-5:30"},
    {"Hong Kong", "Asia/Hong_Kong", "HKT-8"},
    {"Tokyo", "Asia/Tokyo", "JST-9"},
    {"Sydney", "Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
    {"Wellington", "Pacific/Auckland", "NZST-12NZDT,M9.5.0,M4.1.0/3"},
};

const TimeZone* findZone(const char* city) {
    if (city == nullptr)
        return nullptr;
    for (const TimeZone& zone : TIME_ZONES)
        if (strcasecmp(zone.city, city) == 0)
            return &zone;
    return nullptr;
}

// Whether the C library finds the zone in its database: TZDIR when set, as it reads it, else the
// system's directory.
bool zoneInDatabase(const char* zone) {
    const char* dir = getenv("TZDIR");
    if (dir == nullptr || dir[0] == '\0')
        dir = "/usr/share/zoneinfo";
    char path[4096];
    const int n = snprintf(path, sizeof path, "%s/%s", dir, zone);
    return n > 0 && static_cast<size_t>(n) < sizeof path && access(path, R_OK) == 0;
}

} // namespace

int timeZoneSet(const char* city) {
    const TimeZone* zone = findZone(city);
    if (zone == nullptr)
        return 1;
    // setenv copies the value: the table stays read-only.
    setenv("TZ", zoneInDatabase(zone->zone) ? zone->zone : zone->rule, 1);
    tzset();
    return 0;
}

const char* timeZoneNext(const char* city) {
    if (city == nullptr)
        return TIME_ZONES[0].city;
    const TimeZone* zone = findZone(city);
    if (zone == nullptr || zone + 1 == std::end(TIME_ZONES))
        return nullptr;
    return zone[1].city;
}

int timeFromFields(int year, int month, int day, int hour, int minute, int second, long offset,
                   time_t* out) {
    // A day past the month's end is refused, not carried into the next month.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(month, year) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    if (offset == -1)
        return localFieldsTime(fields, out) ? 1 : 0;
    // A clock at a given offset needs no local zone: the fields as UTC, less the offset.
    errno = 0;
    const time_t utc = timegm(&fields);
    if (utc == static_cast<time_t>(-1) && errno != 0)
        return 0;
    *out = utc - offset;
    return 1;
}

namespace {

// The UTC offset of a zone word: "Z", "+HH:MM" or "-HH:MM"; false for anything else.
bool zoneOffset(const char* word, long* offset) {
    if (strcmp(word, "Z") == 0) {
        *offset = 0;
        return true;
    }
    unsigned hours = 0, minutes = 0;
    int end = 0;
    if ((word[0] != '+' && word[0] != '-') ||
        sscanf(word + 1, "%u:%u%n", &hours, &minutes, &end) != 2 || word[1 + end] != '\0' ||
        hours > 23 || minutes > 59)
        return false;
    const long seconds = static_cast<long>(hours) * 3600 + static_cast<long>(minutes) * 60;
    *offset = word[0] == '-' ? -seconds : seconds;
    return true;
}

bool timeOfDay(int hour, int minute, int second, time_t* out) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    *out = static_cast<time_t>(hour) * 3600 + minute * 60 + second;
    return true;
}

} // namespace

int timeParse(const char* text, time_t* out) {
    if (text == nullptr)
        return 0;
    int a = 0, b = 0, c = 0, h = 0, m = 0, s = 0, end = -1;
    char word[64];
    time_t t = 0;
    const auto done = [&](int kind) {
        *out = t;
        return kind;
    };
    // A form matches only when it reads the whole text, blanks aside: each format ends in %n,
    // which is reached only when every conversion and literal before it matched.
    const auto whole = [&]() {
        if (end < 0)
            return false;
        const char* rest = text + end;
        while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r' || *rest == '\f' ||
               *rest == '\v')
            rest++;
        return *rest == '\0';
    };
    const auto scan = [&](const char* format, auto*... fields) {
        end = -1;
        return sscanf(text, format, fields..., &end) == static_cast<int>(sizeof...(fields)) &&
               whole();
    };

    long offset = 0;
    if (scan("%d-%d-%d %d:%d:%d%63s%n", &a, &b, &c, &h, &m, &s, word) &&
        zoneOffset(word, &offset) && timeFromFields(a, b, c, h, m, s, offset, &t))
        return done(3);
    if (scan("%d-%d-%d %d:%d:%d%n", &a, &b, &c, &h, &m, &s) &&
        timeFromFields(a, b, c, h, m, s, -1, &t))
        return done(3);
    if (scan("%d-%d-%d %d:%d%n", &a, &b, &c, &h, &m) && timeFromFields(a, b, c, h, m, 0, -1, &t))
        return done(3);
    if (scan("%d-%d-%d%n", &a, &b, &c) && timeFromFields(a, b, c, 0, 0, 0, -1, &t))
        return done(3);

    if (scan("%d:%d:%d%n", &h, &m, &s) && timeOfDay(h, m, s, &t))
        return done(4);
    if (scan("%d:%d%n", &h, &m) && timeOfDay(h, m, 0, &t))
        return done(4);

    if (scan("%d/%d/%d %d:%d:%d%n", &a, &b, &c, &h, &m, &s) &&
        timeFromFields(c, a, b, h, m, s, -1, &t))
        return done(5);
    static constexpr struct {
        const char* format;
        bool afternoon;
    } MARKERS[] = {
        {"%d/%d/%d %d:%d AM%n", false},
        {"%d/%d/%d %d:%d am%n", false},
        {"%d/%d/%d %d:%d PM%n", true},
        {"%d/%d/%d %d:%d pm%n", true},
    };
    for (const auto& marker : MARKERS) {
        if (!scan(marker.format, &a, &b, &c, &h, &m))
            continue;
        int hour = h;
        if (marker.afternoon && hour >= 1 && hour <= 11)
            hour += 12;
        else if (!marker.afternoon && hour == 12)
            hour = 0; // 12:xx AM is just after midnight
        if (timeFromFields(c, a, b, hour, m, 0, -1, &t))
            return done(5);
    }
    if (scan("%d/%d/%d %d:%d%n", &a, &b, &c, &h, &m) && timeFromFields(c, a, b, h, m, 0, -1, &t))
        return done(5);
    if (scan("%d/%d/%d%n", &a, &b, &c) && timeFromFields(c, a, b, 0, 0, 0, -1, &t))
        return done(5);

    if (scan("%d.%d.%d %d:%d:%d%n", &a, &b, &c, &h, &m, &s) &&
        timeFromFields(c, b, a, h, m, s, -1, &t))
        return done(6);
    if (scan("%d.%d.%d %d:%d%n", &a, &b, &c, &h, &m) && timeFromFields(c, b, a, h, m, 0, -1, &t))
        return done(6);
    if (scan("%d.%d.%d%n", &a, &b, &c) && timeFromFields(c, b, a, 0, 0, 0, -1, &t))
        return done(6);
    return 0;
}
