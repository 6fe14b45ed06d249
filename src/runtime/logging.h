// The categorised log: categories with templates and counts, entries, the exit summary,
// and the destinations entries go to (streams, plain or XHTML files, syslog, none).
#pragma once

#include "runtime/logcategory.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Handles of the categories logInit creates, in table order; null until then.
struct LogCategories {
    LogCategory* intro = nullptr;
    LogCategory* time = nullptr;
    LogCategory* fatal = nullptr;
    LogCategory* error = nullptr;
    LogCategory* warning = nullptr;
    LogCategory* problem = nullptr;
    LogCategory* xerror = nullptr;
    LogCategory* note = nullptr;
    LogCategory* info = nullptr;
    LogCategory* verbose = nullptr;
    LogCategory* xclient = nullptr;
    LogCategory* xhint = nullptr;
    LogCategory* step = nullptr;
    LogCategory* trace = nullptr;
    LogCategory* hint = nullptr;
    LogCategory* api = nullptr;
    LogCategory* assertion = nullptr;
    LogCategory* breakpoint = nullptr;
};
extern LogCategories logCat;

// Starts the log; returns 1 when the only argument asks for the information report
// (the log then goes to standard output), else 0 (standard error).
int logInit(int argc, char** argv, const char* version, const char* revision);
// Writes message (from logFormat) when the category is enabled, then frees it and counts the entry.
int logEntry(LogCategory* category, const char* unit, int line, char* message);
// A message of up to 16,383 characters, owned by the logEntry or logExit that receives it; null
// when out of memory.
char* logFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* logVFormat(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// A step entry (the step category stays disabled, so this normally writes nothing).
void logStep(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A potential-problem entry; text is not freed.
void logProblem(const char* text, const char* unit, int line);
// The program's last entry, a fatal one carrying the exit summary; does not exit.
void logExit(const char* unit, int line, char* message);
// The exit summary into buf of size bytes (callers give 16 KiB).
void logSummary(char* buf, size_t size);

// The first argument after its last "/", leading white space skipped (an "_" is kept).
const char* logProgramName();
const char* logRevision();
const char* logVersion();
unsigned long logUptime();
uint64_t logUptimeMs();
const char* logCommandLine();
const char* logDestinationText();
int logIsFile();

LogCategory* logCategoryCreate(const char* singular, const char* plural, LogCategory* parent,
                               int level, const char* plainTemplate);
// Sets the active template for the current destination.
void logCategoryRender(LogCategory* category);
LogCategory* logCategoryFind(const char* plural);
void logCategoriesDisable();
// A heap copy of the whole table (null when out of memory); restore copies it back and frees it.
LogCategory* logCategoriesSave();
void logCategoriesRestore(LogCategory* saved);
// Passes the log file to callback in blocks of up to 16,384 bytes, with logging disabled meanwhile.
void logDumpFile(void (*callback)(const char* block, size_t length));
// Names of the loaded shared objects, joined by ", "; static buffer.
const char* logLibraries();

// The one static message slot is lent while free and large enough; otherwise the heap.
char* logMessageAlloc(size_t size);
void logMessageFree(char* message);
char* logMessageDup(const char* bytes, size_t length);
char* logMessageRealloc(char* message, size_t size);

using LogWriter = void (*)(LogCategory* category, const char* unit, int line, const char* message);
extern LogWriter logWriterHook;

// Destinations: "none"/"null", "stderr", "stdout", "syslog", or a file path (XHTML for .htm, .html,
// .xhtml). A log file takes over the standard-error stream.
void logSetDestination(const char* destination);
// Renders and writes one entry; reached through logWriterHook.
void logWriteEntry(LogCategory* category, const char* unit, int line, const char* message);
// Writes the day header (when intro is enabled) and schedules the next one.
void logDayHeader(time_t now);
// When the next day header is due (seconds since the epoch; the largest time_t for none and
// syslog, which get none).
time_t logNextDayHeader();

// Reopens stream onto path with mode after a test open; null when either fails.
FILE* fileReopenStream(FILE* stream, const char* path, const char* mode);
// Whole-file advisory write lock (waiting) and its release; 1 on success, 0 on failure.
int fileLockWrite(FILE* stream);
int fileUnlock(FILE* stream);

#define LOG_AT(category, ...) logEntry((category), __FILE__, __LINE__, logFormat(__VA_ARGS__))
#define LOG_ERROR(...) LOG_AT(logCat.error, __VA_ARGS__)
#define LOG_WARNING(...) LOG_AT(logCat.warning, __VA_ARGS__)
#define LOG_INFO(...) LOG_AT(logCat.info, __VA_ARGS__)
#define LOG_XERROR(...) LOG_AT(logCat.xerror, __VA_ARGS__)
#define LOG_PROBLEM(text) logProblem((text), __FILE__, __LINE__)
