// Installation paths from the wrapper script's variables, the text domain, the product name, the
// version text and the information report.
#include "framework/install.h"

#include "runtime/logging.h"
#include "runtime/strutil.h"
#include "runtime/sysinfo.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

// The build passes the project's major and minor version numbers to this unit.
#if !defined(VARNOBEAM_VERSION_MAJOR) || !defined(VARNOBEAM_VERSION_MINOR)
#error "VARNOBEAM_VERSION_MAJOR and VARNOBEAM_VERSION_MINOR must be defined by the build"
#endif

namespace {

// Where the manual is read when no installation is known.
constexpr const char* ONLINE_MANUAL = "https://varnobeam.example/manual/index.html";

const char* missingVariable(const char* pattern) {
    return tmpPrintf(tr("Environment variable %s not set - Be sure to start the wrapper script"),
                     pattern);
}

// Appends part to the path of length used in out, with a '/' between them unless the path
// already ends in one; returns the new length.
size_t appendPart(char* out, size_t used, const char* part) {
    if (used < FILES_PATH_SIZE - 1 && (used == 0 || out[used - 1] != '/')) {
        out[used++] = '/';
        out[used] = '\0';
    }
    return used + strCopyBounded(out + used, part, FILES_PATH_SIZE - used);
}

// dir, then sub (when given) and name joined by '/'.
void joinPath(char* out, const char* dir, const char* sub, const char* name) {
    size_t used = strCopyBounded(out, dir, FILES_PATH_SIZE);
    if (sub)
        used = appendPart(out, used, sub);
    appendPart(out, used, name);
}

const char* systemTempDirectory() {
    const char* dir = getenv("TMPDIR");
    return dir && *dir ? dir : P_tmpdir;
}

// A new empty file (mode 0600) in dir whose name starts with prefix, its path in out. The file
// is made here, not only named, so that nobody can take the name before the caller uses it.
const char* temporaryFile(const char* dir, const char* prefix, char* out) {
    static const char unique[] = "XXXXXX";
    char path[FILES_PATH_SIZE];
    joinPath(path, dir, nullptr, prefix);
    const size_t length = strlen(path);
    if (length + sizeof unique > sizeof path)
        return tr("tempnam() failed");
    memcpy(path + length, unique, sizeof unique);
    const int fd = mkostemp(path, O_CLOEXEC);
    if (fd < 0)
        return tr("tempnam() failed");
    close(fd);
    strCopyBounded(out, path, FILES_PATH_SIZE);
    return nullptr;
}

// What installFixHelpers fixed; the vector of pointers points into the texts.
struct Helpers {
    bool fixed = false;
    bool hasLookup = false;
    std::string lookupProgram;
    std::vector<std::string> environment;
    std::vector<char*> envp;
};
Helpers helpers;

// The texts the installation's functions lend, each until the next call of its function.
struct InstallTexts {
    char home[FILES_PATH_SIZE];
    char localeDirectory[FILES_PATH_SIZE];
    char manual[FILES_PATH_SIZE];
    char logFile[FILES_PATH_SIZE];
    char version[60];
};
InstallTexts installTexts;

} // namespace

const char* installFixHelpers() {
    helpers.fixed = false;
    try {
        char program[FILES_PATH_SIZE];
        helpers.hasLookup = filesPath("displayLookup", FILES_BIN, program) == nullptr;
        helpers.lookupProgram = helpers.hasLookup ? program : "";
        helpers.environment.clear();
        helpers.envp.clear();
        for (char** entry = environ; entry != nullptr && *entry != nullptr; entry++) {
            // The loader's variables would put libraries of somebody's choosing into a helper.
            if (strncmp(*entry, "LD_", 3) != 0)
                helpers.environment.emplace_back(*entry);
        }
        for (std::string& entry : helpers.environment)
            helpers.envp.push_back(entry.data());
        helpers.envp.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        return OUT_OF_MEMORY();
    }
    helpers.fixed = true;
    return nullptr;
}

const char* installLookupProgram() {
    return helpers.fixed && helpers.hasLookup ? helpers.lookupProgram.c_str() : nullptr;
}

char* const* installHelperEnvironment() {
    return helpers.fixed ? helpers.envp.data() : nullptr;
}

const char* filesPath(const char* name, FilesPathKind kind, char* out) {
    out[0] = '\0';
    if (name[0] == '/') {
        strCopyBounded(out, name, FILES_PATH_SIZE);
        return nullptr;
    }
    const char* home = getenv("VARNOBEAM_HOME");
    const char* etc = getenv("VARNOBEAM_ETC");
    const char* var = getenv("VARNOBEAM_VAR");
    switch (kind) {
    case FILES_BIN:
    case FILES_LOCALE:
    case FILES_MANUAL:
        if (!home)
            return missingVariable("*_HOME");
        joinPath(out, home,
                 kind == FILES_BIN      ? "bin"
                 : kind == FILES_LOCALE ? "share/locale"
                                        : "share/manual",
                 name);
        return nullptr;
    case FILES_ETC:
        if (!etc)
            return missingVariable("*_ETC");
        joinPath(out, etc, nullptr, name);
        return nullptr;
    case FILES_TEMP:
        return temporaryFile(var ? var : etc ? etc : systemTempDirectory(), name, out);
    case FILES_LOGS:
    case FILES_VAR:
        if (var)
            joinPath(out, var, kind == FILES_LOGS ? "logs" : nullptr, name);
        else if (etc)
            joinPath(out, etc, nullptr, name);
        else
            return missingVariable("*_VAR");
        return nullptr;
    }
    LOG_PROBLEM("UNE");
    strCopyBounded(out, name, FILES_PATH_SIZE);
    return nullptr;
}

const char* homeDirectory() {
    const char* value = getenv("VARNOBEAM_HOME");
    if (!value)
        return nullptr;
    strCopyBounded(installTexts.home, value, sizeof installTexts.home);
    return installTexts.home;
}

const char* etcDirectory() {
    return getenv("VARNOBEAM_ETC");
}

const char* localeDirectory() {
    char* directory = installTexts.localeDirectory;
    return filesPath("", FILES_LOCALE, directory) ? nullptr : directory;
}

const char* localeInit(const char* domain, const char* locale) {
    const char* directory = localeDirectory();
    if (!directory)
        return tr("Environment variable not set - Be sure to start the wrapper script");
    // A locale the system lacks leaves the messages in English; that is no reason to stop.
    setlocale(LC_MESSAGES, locale);
    if (!bindtextdomain(domain, directory) || !textdomain(domain) ||
        !bind_textdomain_codeset(domain, "UTF-8"))
        return errnoText(errno);
    return nullptr;
}

const char* manualPath() {
    char* path = installTexts.manual;
    return filesPath("index.html", FILES_MANUAL, path) ? ONLINE_MANUAL : path;
}

const char* logFileDefault() {
    char* path = installTexts.logFile;
    const char* name = tmpPrintf("%s-%s.log", logProgramName(), sysUserName());
    return filesPath(name, FILES_LOGS, path) ? "stderr" : path;
}

const char* productName() {
    return "Varnobeam";
}

const char* versionString() {
    static const bool built = [] {
        snprintf(installTexts.version, sizeof installTexts.version, "%u.%u.%u",
                 static_cast<unsigned>(VARNOBEAM_VERSION_MAJOR),
                 static_cast<unsigned>(VARNOBEAM_VERSION_MINOR),
                 static_cast<unsigned>(buildDateNumber(__DATE__)));
        return true;
    }();
    (void)built;
    return installTexts.version;
}

void printInfoAndExit() {
    fputs(tr(" \n"), stdout);
    printf(tr("     Version: %s %s for %s\n"), logProgramName(), versionString(),
           sysPlatformText());
    printf(tr("    Revision: %s\n"), logRevision());
    const char* manual = manualPath();
    if (*manual)
        printf(tr("      Manual: %s\n"), wordWrap(manual));
    const char* log = logFileDefault();
    if (*log)
        printf(tr("   Log dest.: %s\n"), wordWrap(log));
    printf(tr("    Platform: %s %s\n"), sysOsName(), sysOsRelease());
    fputs(tr(" \n"), stdout);
    fflush(stdout);
    exit(0);
}
