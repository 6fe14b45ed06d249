// Display names: check, split, canonical form, equality, derived names and the look-up program.
#include "framework/displayname.h"

#include "framework/install.h"
#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/signals.h"
#include "runtime/strutil.h"
#include "runtime/sysinfo.h"
#include "runtime/textdomain.h"
#include "runtime/tmptext.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// DISPLAY, else ":0.0": what a null name stands for in comparisons.
const char* defaultDisplayName() {
    const char* name = getenv("DISPLAY");
    return name != nullptr ? name : ":0.0";
}

// A new copy of text, null for an empty one; false when out of memory.
bool copyPart(std::string_view text, char** out) {
    *out = nullptr;
    if (text.empty())
        return true;
    *out = strndup(text.data(), text.size());
    return *out != nullptr;
}

// The longest line of the look-up program's answer that is read.
constexpr size_t LOOKUP_LINE_MAX = 255;

// The names this unit's functions lend, each until the next call of its function.
struct LentNames {
    char host[NI_MAXHOST];              // displayNameHost's
    char withScreen[256];               // displayNameWithScreen's
    char hostAndNumber[1024];           // displayNameHostAndNumber's
    char resolved[LOOKUP_LINE_MAX + 1]; // displayNameResolve's
};
LentNames lentNames;

} // namespace

DisplayNameParts::~DisplayNameParts() {
    free(protocol);
    free(host);
}

const char* displayNameCheck(const char* name) {
    return displayNameCheck(parseDisplayName(name));
}

const char* displayNameCheck(const ParsedDisplayName& name) {
    switch (name.syntax) {
    case DISPLAY_NAME_VALID:
        return nullptr;
    case DISPLAY_NAME_NO_COLON:
        return tr("No colon in display name");
    case DISPLAY_NAME_INVALID_HOST:
        return tr("Invalid host name in display name");
    case DISPLAY_NAME_NO_DISPLAY_NUMBER:
        return tr("No display number in display name");
    case DISPLAY_NAME_INVALID_DISPLAY_NUMBER:
        return tr("Invalid display number in display name");
    case DISPLAY_NAME_NO_SCREEN_NUMBER:
        return tr("No screen number in display name");
    case DISPLAY_NAME_INVALID_SCREEN_NUMBER:
        return tr("Invalid screen number in display name");
    }
    return tr("Invalid display number in display name");
}

int displayNameSplit(const char* name, char** fullName, char** protocol, char** host, int* display,
                     int* screen, char** authName, int* authNameLength, char** authData,
                     int* authDataLength, int parseOnly) {
    if (fullName != nullptr)
        *fullName = nullptr;
    if (protocol != nullptr)
        *protocol = nullptr;
    if (host != nullptr)
        *host = nullptr;
    if (authName != nullptr)
        *authName = nullptr;
    if (authNameLength != nullptr)
        *authNameLength = 0;
    if (authData != nullptr)
        *authData = nullptr;
    if (authDataLength != nullptr)
        *authDataLength = 0;
    // Connecting is left to the X library itself; the program only ever parses.
    if (!parseOnly || name == nullptr)
        return 0;
    const ParsedDisplayName parsed = parseDisplayName(name);
    if (!parsed.split)
        return 0;
    char* protocolCopy = nullptr;
    char* hostCopy = nullptr;
    if ((protocol != nullptr && !copyPart(parsed.protocol, &protocolCopy)) ||
        (host != nullptr && !copyPart(parsed.host, &hostCopy))) {
        free(protocolCopy);
        return 0;
    }
    if (protocol != nullptr)
        *protocol = protocolCopy;
    if (host != nullptr)
        *host = hostCopy;
    if (display != nullptr)
        *display = parsed.display;
    if (screen != nullptr)
        *screen = parsed.screen;
    return 1;
}

int displayNameSplit(const char* name, DisplayNameParts* parts) {
    free(parts->protocol);
    free(parts->host);
    parts->protocol = parts->host = nullptr;
    parts->display = parts->screen = parts->local = 0;
    const ParsedDisplayName parsed = parseDisplayName(name);
    if (!parsed.split || !copyPart(parsed.protocol, &parts->protocol) ||
        !copyPart(parsed.host, &parts->host)) {
        free(parts->protocol);
        parts->protocol = nullptr;
        return 0;
    }
    parts->display = parsed.display;
    parts->screen = parsed.screen;
    parts->local = parsed.local;
    return 1;
}

int displayNameParse(const char* name, char** host, int* display, int* screen, int* local) {
    if (host != nullptr)
        *host = nullptr;
    const ParsedDisplayName parsed = parseDisplayName(name);
    if (!parsed.split)
        return 0;
    if (host != nullptr) {
        const std::string_view standsFor = parsedDisplayNameHost(parsed);
        *host = strndup(standsFor.data(), standsFor.size());
        if (*host == nullptr)
            return 0;
    }
    if (display != nullptr)
        *display = parsed.display;
    if (screen != nullptr)
        *screen = parsed.screen;
    if (local != nullptr)
        *local = parsed.local;
    return 1;
}

char* displayNameCanonical(const char* name) {
    if (name == nullptr)
        return nullptr;
    return displayNameCanonical(parseDisplayName(name));
}

char* displayNameCanonical(const ParsedDisplayName& name) {
    if (name.text == nullptr)
        return nullptr;
    if (!name.split)
        return strdup(name.text); // null again when out of memory
    const std::string_view host = parsedDisplayNameHost(name);
    const int hostLength = static_cast<int>(host.size());
    const int length =
        snprintf(nullptr, 0, "%.*s:%d.%d", hostLength, host.data(), name.display, name.screen);
    auto* canonical = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (canonical != nullptr)
        snprintf(canonical, static_cast<size_t>(length) + 1, "%.*s:%d.%d", hostLength, host.data(),
                 name.display, name.screen);
    return canonical;
}

ParsedDisplayName displayNameParsed(const char* name) {
    return parseDisplayName(name != nullptr ? name : defaultDisplayName());
}

namespace {

// displayNameEqual, and with withScreen displayNameEqualWithScreen.
int namesEqual(const char* a, const char* b, bool withScreen) {
    if (a == nullptr)
        a = defaultDisplayName();
    if (b == nullptr)
        b = defaultDisplayName();
    // The same text needs no parse.
    if (a == b || strcasecmp(a, b) == 0)
        return 1;
    return displayNamesEqual(parseDisplayName(a), parseDisplayName(b), withScreen);
}

} // namespace

int displayNameEqual(const char* a, const char* b) {
    return namesEqual(a, b, false);
}

int displayNameEqualWithScreen(const char* a, const char* b) {
    return namesEqual(a, b, true);
}

int displaySame(Display* a, Display* b) {
    if (a == b)
        return 1;
    return displayNameEqual(DisplayString(a), DisplayString(b));
}

const char* displayNameHost(const char* name) {
    char copy[256];
    auto& result = lentNames.host;
    if (name == nullptr)
        return "";
    strCopyBounded(copy, name, sizeof copy);
    char* colon = strrchr(copy, ':');
    if (colon == nullptr)
        return "";
    *colon = '\0';
    char* host = strchr(copy, '/');
    host = host != nullptr ? host + 1 : copy;
    const char* canonical = hostCanonicalName(host);
    strCopyBounded(result, canonical != nullptr ? canonical : host, sizeof result);
    return result;
}

int displayNameScreenNumber(const char* name, int defaultScreen) {
    const char* colon = name != nullptr ? strrchr(name, ':') : nullptr;
    const char* dot = colon != nullptr ? strrchr(colon, '.') : nullptr;
    if (dot == nullptr || !isDigit(dot[1]))
        return defaultScreen;
    int number = 0;
    for (const char* digit = dot + 1; isDigit(*digit) && number <= 65535; digit++)
        number = number * 10 + (*digit - '0');
    return number;
}

const char* displayNameLocalPart(const char* name) {
    if (name == nullptr)
        return nullptr;
    const char* host = sysHostName();
    const size_t length = strlen(host);
    return strncasecmp(name, host, length) == 0 && name[length] == ':' ? name + length : nullptr;
}

const char* displayNameWithScreen(const char* name, int screen) {
    auto& buffer = lentNames.withScreen;
    if (name == nullptr)
        return nullptr;
    strCopyBounded(buffer, name, sizeof buffer);
    char* colon = strrchr(buffer, ':');
    if (colon == nullptr)
        return buffer;
    char* end = strchr(colon, '.');
    if (end == nullptr)
        end = colon + strlen(colon);
    *end = '\0';
    if (screen >= 0)
        snprintf(end, sizeof buffer - static_cast<size_t>(end - buffer), ".%d", screen);
    return buffer;
}

const char* displayNameHostAndNumber(const char* name) {
    auto& buffer = lentNames.hostAndNumber;
    if (name == nullptr) {
        snprintf(buffer, sizeof buffer, "%s:0", sysHostName());
        return buffer;
    }
    const char* colon = strchr(name, ':');
    const char* slash = strchr(name, '/');
    const char* start = slash != nullptr && (colon == nullptr || slash < colon) ? slash + 1 : name;
    colon = strchr(start, ':');
    if (colon == nullptr)
        return nullptr;
    char host[sizeof buffer];
    strCopyBounded(host, start, std::min(sizeof host, static_cast<size_t>(colon - start) + 1));
    const char* number = colon[1] == ':' ? colon + 2 : colon + 1;
    const char* end = number;
    while (*end != '\0' && *end != '.') {
        if (!isDigit(*end))
            return nullptr;
        end++;
    }
    if (end == number)
        return nullptr;
    const char* canonical = hostCanonicalName(host);
    snprintf(buffer, sizeof buffer, "%s:%.*s", canonical != nullptr ? canonical : host,
             static_cast<int>(end - number), number);
    return buffer;
}

TimeBound DISPLAY_LOOKUP_TIMEOUT(20000);

namespace {

// Null: the look-up program's answer is waited for by poll.
constinit DisplayLookupWait installedLookupWait = nullptr;

// One wait of at most timeoutMs for fd: 1 readable, 0 not yet, -1 given up.
int waitForAnswer(int fd, int timeoutMs, const char* name, bool first) {
    if (installedLookupWait != nullptr)
        return installedLookupWait(fd, timeoutMs, name, first);
    pollfd watch{fd, POLLIN, 0};
    const int ready = poll(&watch, 1, timeoutMs);
    if (ready < 0 && errno == EINTR)
        return 0;
    // An error of the pipe shows in the read that follows.
    return ready != 0 ? 1 : 0;
}

// Ends the program and everything it started.
void killLookup(pid_t pid) {
    if (kill(-pid, SIGKILL) != 0)
        kill(pid, SIGKILL);
}

// True when the child has ended (it is not reaped yet).
bool childEnded(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        if (errno != EINTR)
            return true; // not ours to wait for any more
    return info.si_pid == pid;
}

// Reaps the child; its exit status, or -1 when it did not exit normally.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts program with "-d" and name and the environment env, stdin from /dev/null and stdout
// into a pipe; the pipe's reading end in *out. False when it cannot be started.
bool startLookup(const char* program, const char* name, char* const* env, pid_t* pid, int* out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool started = false;
    if (posix_spawn_file_actions_init(&actions) == 0) {
        if (posix_spawnattr_init(&attributes) == 0) {
            // The helper gets a plain signal state: nothing blocked, a broken pipe ends it.
            sigset_t none;
            sigset_t defaults;
            sigemptyset(&none);
            sigemptyset(&defaults);
            sigaddset(&defaults, SIGPIPE);
            char* argv[] = {const_cast<char*>(program), const_cast<char*>("-d"),
                            const_cast<char*>(name), nullptr};
            started =
                posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                posix_spawn_file_actions_adddup2(&actions, fds[1], 1) == 0 &&
                posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
                posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
                posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK |
                                                          POSIX_SPAWN_SETSIGDEF |
                                                          POSIX_SPAWN_SETPGROUP) == 0 &&
                posix_spawn(pid, program, &actions, &attributes, argv, env) == 0;
            posix_spawnattr_destroy(&attributes);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return false;
    }
    *out = fds[0];
    return true;
}

// Reads the first line (at most LOOKUP_LINE_MAX characters, without its newline) into line and
// drains the rest until the pipe ends or the child has ended, within the look-up time-out; a
// child still running then is killed with its process group, as it is when the user gives the
// look-up up (*givenUp then set). Closes out; returns the child's exit status (-1: not a normal
// exit).
int readLookup(const char* program, const char* name, pid_t pid, int out, char* line,
               bool* givenUp) {
    size_t length = 0;
    bool lineDone = false;
    bool open = true;
    bool first = true;
    const uint64_t bound = DISPLAY_LOOKUP_TIMEOUT.ms();
    const uint64_t deadline = monotonicMs() + bound;
    for (;;) {
        const uint64_t now = monotonicMs();
        if (now >= deadline) {
            LOG_WARNING(tr("%s did not end within %s and was stopped"), program, millisText(bound));
            killLookup(pid);
            break;
        }
        // The program is asked to stop: the look-up is not waited for.
        if (signalStopRecorded() != 0) {
            killLookup(pid);
            break;
        }
        if (!open) {
            if (childEnded(pid))
                break;
            sleepMs(2);
            continue;
        }
        // Short slices: the helper may end while something it started keeps the pipe open.
        const int ready = waitForAnswer(
            out, static_cast<int>(std::min<uint64_t>(deadline - now, 50)), name, first);
        first = false;
        if (ready < 0) {
            LOG_INFO(tr("The look-up of '%s' was cancelled"), name);
            killLookup(pid);
            *givenUp = true;
            break;
        }
        if (ready == 0) {
            // A helper that ended since the poll may have left its line in the pipe.
            pollfd left{out, POLLIN, 0};
            if (childEnded(pid) && poll(&left, 1, 0) != 1)
                break;
            continue;
        }
        char chunk[4096];
        const ssize_t got = read(out, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            open = false;
            continue;
        }
        for (ssize_t i = 0; i < got && !lineDone; i++) {
            if (chunk[i] == '\n' || length == LOOKUP_LINE_MAX)
                lineDone = true;
            else
                line[length++] = chunk[i];
        }
        // Once the helper has ended nothing can block it any more: what else comes is dropped.
        if (lineDone && childEnded(pid))
            break;
    }
    line[length] = '\0';
    close(out);
    return reap(pid);
}

} // namespace

const char* displayNameResolve(const char* name, const char** resolved) {
    auto& answer = lentNames.resolved;
    if (name == nullptr)
        name = getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0' || strchr(name, ':') != nullptr) {
        *resolved = name;
        return nullptr;
    }

    // The program and its environment are those of the start-up: nothing a configuration has
    // set since chooses what runs or what it loads.
    const char* program = installLookupProgram();
    pid_t pid = 0;
    int out = -1;
    if (program == nullptr || !fileExistsNotDir(program)) {
        *resolved = name;
        return nullptr;
    }
    if (!startLookup(program, name, installHelperEnvironment(), &pid, &out)) {
        LOG_PROBLEM("UNE");
        *resolved = name;
        return nullptr;
    }
    char line[LOOKUP_LINE_MAX + 1];
    bool givenUp = false;
    const int status = readLookup(program, name, pid, out, line, &givenUp);
    if (givenUp)
        return tmpPrintf(tr("Look-up of '%s' cancelled"), name);
    if (line[0] == '\0') {
        *resolved = name;
        return nullptr;
    }
    if (status != 0)
        return tmpCopySanitized(line);
    strCopyBounded(answer, line, sizeof answer);
    *resolved = answer;
    return nullptr;
}

DisplayLookupWait displayNameSetLookupWait(DisplayLookupWait wait) {
    const DisplayLookupWait previous = installedLookupWait;
    installedLookupWait = wait;
    return previous;
}
