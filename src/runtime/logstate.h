// Internal state and rendering helpers shared by the log's entry side (logging.cpp) and its
// destination side (logdest.cpp). Not for use outside the log.
#pragma once

#include "runtime/logcategory.h"

#include <sys/time.h>

#include <cstddef>
#include <ctime>
#include <initializer_list>
#include <limits>

enum class LogOutput { None, Stderr, Stdout, Syslog };

// A day-header time no entry reaches: none and the system log never get day headers.
constexpr time_t LOG_NEVER = std::numeric_limits<time_t>::max();
// The last-time-stamp second before any stamp was printed.
constexpr time_t LOG_NO_STAMP = -1;

struct LogState {
    LogCategory categories[LOG_CATEGORY_MAX];
    struct timeval start;
    unsigned pid;
    const char* version;
    char revision[88];
    char programPath[4096];
    char commandLine[8192];

    char destination[4096]; // the text last given to logSetDestination
    const char* actual;     // where entries really go, named by the exit summary
    LogOutput output;
    bool isFile;
    bool isXhtml;
    bool timeOffForGood; // once the log went to the system log
    int xhtmlFd;         // an XHTML log's own descriptor for positioned writes, else -1
    time_t nextDayHeader;
    time_t lastStamp; // shared by all categories
    // The standard error as it was before a log file took it over: -2 not saved yet, -1 there
    // was none at start.
    int savedStderr;
};

extern LogState logState;

// An output buffer that never overflows: bytes beyond cap are counted but dropped, so a caller
// can measure first and render again into a buffer of len bytes.
struct LogSink {
    char* buf;
    size_t cap;
    size_t len;

    void put(const char* s, size_t n);
    void put(char c) { put(&c, 1); }
    void puts(const char* s);
    bool complete() const { return len <= cap; }
};

// Per-entry rendering inputs that must stay the same when an entry is rendered twice.
struct LogRenderState {
    time_t now;
    time_t lastStamp;
    bool haveSummary;
    char summary[16384];
};

// Text into an XHTML document: markup characters escaped, invalid UTF-8 and control bytes other
// than tab and newline shown as "?". Plain destinations take the bytes as they are.
void logPutText(LogSink& sink, const char* text, size_t length, bool xhtml);
// Text from outside in an entry, on every destination: a byte that is no printing character is
// written as "\xHH" (two lower-case hex digits): control bytes other than tab and newline, DEL,
// and every byte of invalid UTF-8 or of a C1 control; a backslash stays as it is. So no control
// sequence reaches a terminal or the system log, and the text is valid UTF-8. On XHTML the
// markup characters are escaped then, and with details "(" opens a details span that ")" closes;
// spans still open at the end are closed. At most budget bytes are produced (a cut keeps
// escapes, characters and markup whole). Linear in the length.
void logPutEscaped(LogSink& sink, const char* text, size_t length, bool xhtml, bool details,
                   size_t budget);
// The entry message: logPutEscaped with details.
void logPutMessage(LogSink& sink, const char* message, size_t length, bool xhtml, size_t budget);

// One value of logPutFormat; escape asks for logPutText on XHTML destinations.
struct LogValue {
    const char* text;
    bool escape = true;
};
// A printf-like format in which "%s" and "%u" each take the next value as text and "%%" is "%".
void logPutFormat(LogSink& sink, bool xhtml, const char* format,
                  std::initializer_list<LogValue> values);

// Expands a template into sink (see the template characters in logging.cpp).
void logRenderTemplate(LogSink& sink, const char* tmpl, const char* unit, int line,
                       const char* message, size_t length, size_t budget, LogRenderState& state);

// The XHTML template of a category formatted for this process (the fatal one carries the summary).
void logFormatXhtmlTemplate(const char* singular, bool withSummary, char* out, size_t size);
