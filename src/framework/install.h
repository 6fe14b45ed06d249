// Where the installation lies (from the variables the wrapper script sets), the text domain,
// the product name, the version text and the information report.
#pragma once

#include <cstddef>

// What filesPath builds a path for.
enum FilesPathKind : int {
    FILES_BIN = 0,    // VARNOBEAM_HOME/bin/NAME
    FILES_LOCALE = 1, // VARNOBEAM_HOME/share/locale/NAME
    FILES_MANUAL = 2, // VARNOBEAM_HOME/share/manual/NAME
    FILES_ETC = 3,    // VARNOBEAM_ETC/NAME
    FILES_TEMP = 4,   // a new empty file (0600) named NAME and six unique characters in
                      // VARNOBEAM_VAR, else VARNOBEAM_ETC, else TMPDIR or /tmp
    FILES_LOGS = 5,   // VARNOBEAM_VAR/logs/NAME, else VARNOBEAM_ETC/NAME
    FILES_VAR = 6,    // VARNOBEAM_VAR/NAME, else VARNOBEAM_ETC/NAME
};

// Size of the buffers that take a path.
constexpr size_t FILES_PATH_SIZE = 4096;

// The path of name for kind into out (FILES_PATH_SIZE bytes, cut at 4,095 characters); null on
// success, else the wrapper-script text naming the missing variable ("*_HOME", "*_ETC" or
// "*_VAR") or "tempnam() failed" (no temporary file could be made). A name beginning with '/' is
// copied unchanged.
const char* filesPath(const char* name, FilesPathKind kind, char* out);

// Fixes, from the environment as it is now, what the installation's helper programs are started
// with: the look-up program's path (FILES_BIN "displayLookup", whether or not it exists yet) and
// a copy of the environment without the loader's variables (every LD_* name). main calls it once
// the installation is known and before any configuration is read, so that no variable written
// later (the reader's `set`) reaches the helpers; called again, it fixes both anew. Null on
// success, else the out-of-memory text.
const char* installFixHelpers();
// The look-up program fixed by installFixHelpers; null before it or when no path could be built
// (no home).
const char* installLookupProgram();
// The environment fixed by installFixHelpers ("NAME=VALUE" texts, null-terminated); null before it.
char* const* installHelperEnvironment();

// VARNOBEAM_HOME copied into a static buffer, or null when unset.
const char* homeDirectory();
// VARNOBEAM_ETC, or null when unset.
const char* etcDirectory();
// The home's share/locale directory with a trailing '/' (static buffer), or null without a home.
const char* localeDirectory();

// Sets the messages locale from locale ("" takes the user's environment), binds domain to the
// locale directory with the UTF-8 codeset and makes it the current domain; null on success.
const char* localeInit(const char* domain, const char* locale);

// The installed manual share/manual/index.html (static buffer; the file need not exist), or the
// on-line manual's address without a home.
const char* manualPath();
// The default log destination: "PROGRAM-LOGIN.log" in the logs directory (static buffer), or
// "stderr" when that directory is not known.
const char* logFileDefault();

// "Varnobeam".
const char* productName();
// "MAJOR.MINOR.YYYYMMDD", the last number being the build date.
const char* versionString();

// Prints the information report on standard output and exits with status 0.
[[noreturn]] void printInfoAndExit();
