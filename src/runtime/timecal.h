// Time, calendar and timers: a nesting one-shot alarm timer, calendar steps in local time, the
// local UTC offset, a parser of several date notations, time zones by city, clock probes.
// Times are seconds since the epoch; local time follows TZ.
#pragma once

#include <cstdint>
#include <ctime>

// Starts the alarm timer; only the outermost start installs handler for SIGALRM and arms a
// one-shot real-time timer of ms milliseconds (0 expires at once), saving what was in force.
void timerStart(unsigned long ms, void (*handler)(int));
// The handler to give timerStart: records that the timer fired.
void timerOnAlarm(int sig);
// Ends a timerStart; the outermost one restores the saved timer and handler. Returns 1 when the
// timer had fired (clearing that), else 0.
int timerStop();

// The current time in milliseconds since the epoch.
uint64_t timeNowMs();
// The smallest step above 7 ns between 5,000 successive clock readings (4,000,000,000 for none).
uint64_t clockResolutionNs();
// The largest gap between 100 clock readings with a 1 microsecond sleep between them.
uint64_t sleepOverheadNs();

// Days of month 1 to 12 in year; another month logs the problem "UNE" and gives 0.
int daysInMonth(int month, int year);
// The time of a broken-down local time (years since 1900, months 0 to 11), the system deciding
// on daylight saving; -1 when a field is out of range (a day past the month's end included).
time_t timeFromTmValid(const struct tm* fields);
// The start of the day of t in the zone offset seconds east of UTC.
time_t timeDayStartAt(time_t t, long offset);
// 23:59:59 of t's local day; the first and the last second of its local month.
time_t timeDayEnd(time_t t);
time_t timeMonthStart(time_t t);
time_t timeMonthEnd(time_t t);
// The first local quarter hour, full hour or midnight after t; across a change of daylight saving
// the first such instant, as the local clock shows it.
time_t timeNextQuarterHour(time_t t);
time_t timeNextHour(time_t t);
time_t timeNextDay(time_t t);
// Local time minus UTC now, in seconds (positive east of Greenwich).
long timeUtcOffset();
// "%Y-%m-%d %H:%M:%S +HH:MM" with the UTC offset in force at t; 60-byte temporary slice.
const char* localTimeText(time_t t);
// Sets TZ to the zone of a city of the table (name in any case) and returns 0: the zone
// database's name where the C library finds it (under TZDIR or the system's directory), else a rule
// of today's offsets. Another name returns 1 and changes nothing.
int timeZoneSet(const char* city);
// The city after the one given (a name this returned), the first for null; null after the last.
const char* timeZoneNext(const char* city);
// The instant of calendar fields (full year from 1970, month 1 to 12, day, hour, minute, second)
// read as local time, or as a clock offset seconds east of UTC unless offset is -1. 1 and *out on
// success; 0 for a field out of range or a failed conversion.
int timeFromFields(int year, int month, int day, int hour, int minute, int second, long offset,
                   time_t* out);
// Reads a date and time ("2021-03-04 12:00:00 +01:00", "14:30", "3/4/2021 2:15 PM",
// "4.3.2021", ...); the whole text, blanks aside, must be one form. Returns the class of the form
// read (3 year-month-day, 4 time of day in seconds since midnight, 5 month/day/year, 6
// day.month.year) and sets *out, or returns 0.
int timeParse(const char* text, time_t* out);
