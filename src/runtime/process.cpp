// Process control. Everything a child needs (argument and environment vectors, the shell text,
// descriptors) is prepared before the fork, so that the child only makes system calls until it
// executes the program: another thread may hold the heap's or the log's locks at the fork.
#include "runtime/process.h"

#include "runtime/errortext.h"
#include "runtime/logging.h"
#include "runtime/signals.h"
#include "runtime/strunits.h"
#include "runtime/tmptext.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Mixed into BNX_CPA; the value only has to stay the same between builds.
constexpr uint32_t CPA_MULTIPLIER = 0x9E3779B1u;
constexpr size_t CPA_SIZE = 80;
constexpr size_t EXIT_OUTPUT_MAX = 1024;

// The streams of processPopen with their commands' ids, ended by an entry with id 0; null while
// there is none.
struct PipeEntry {
    FILE* stream;
    pid_t pid;
};
PipeEntry* pipes = nullptr;

size_t pipeCount() {
    size_t n = 0;
    while (pipes != nullptr && pipes[n].pid != 0)
        n++;
    return n;
}

long findPipe(FILE* stream) {
    for (size_t i = 0; stream != nullptr && pipes != nullptr && pipes[i].pid != 0; i++) {
        if (pipes[i].stream == stream)
            return static_cast<long>(i);
    }
    return -1;
}

bool addPipe(FILE* stream, pid_t pid) {
    const size_t n = pipeCount();
    auto* grown = static_cast<PipeEntry*>(realloc(pipes, (n + 2) * sizeof(PipeEntry)));
    if (grown == nullptr)
        return false;
    pipes = grown;
    pipes[n] = PipeEntry{stream, pid};
    pipes[n + 1] = PipeEntry{nullptr, 0};
    return true;
}

void removePipe(size_t at) {
    const size_t n = pipeCount();
    memmove(pipes + at, pipes + at + 1, (n - at) * sizeof(PipeEntry)); // the end entry too
    if (n == 1) {
        free(pipes);
        pipes = nullptr;
    }
}

// The status a child ends with when its program could not be executed, as shells report it.
int execFailureStatus(int e) {
    return e == EACCES || e == ENOEXEC ? 126 : 127;
}

void resetSignals() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int sig = 1; sig <= SIGNAL_MAX; sig++) {
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &standard, nullptr);
    }
}

// "BNX_CPA=<value>" into out (CPA_SIZE bytes) without the C library's formatting.
void formatCpa(char* out, int32_t value) {
    static const char name[] = "BNX_CPA=";
    memcpy(out, name, sizeof name - 1);
    char* p = out + sizeof name - 1;
    int64_t v = value;
    if (v < 0) {
        *p++ = '-';
        v = -v;
    }
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n > 0)
        *p++ = digits[--n];
    *p = '\0';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Whether the first word of a command, up to end, keeps exec from running it: a reserved word
// or "!" (no program), or an assignment (exec would take it for the program).
bool firstWordNeedsShell(const char* word, const char* end) {
    static constexpr const char* RESERVED[] = {"if",    "then", "else", "elif", "fi",
                                               "do",    "done", "case", "esac", "while",
                                               "until", "for",  "{",    "}",    "!"};
    const size_t length = static_cast<size_t>(end - word);
    for (const char* reserved : RESERVED) {
        if (strlen(reserved) == length && memcmp(word, reserved, length) == 0)
            return true;
    }
    if (length == 0 || !(isalpha(static_cast<unsigned char>(*word)) || *word == '_'))
        return false;
    const char* p = word;
    while (p < end && (isalnum(static_cast<unsigned char>(*p)) || *p == '_'))
        p++;
    return p < end && *p == '=';
}

// Whether the command is a simple command, which exec can put in the shell's place: no list,
// pipeline, subshell or group outside quotes and substitutions, and a program first. Redirections
// ("2>&1", ">|") are part of a simple command.
bool isSimpleCommand(const char* command) {
    const char* p = command;
    while (isBlank(*p))
        p++;
    const char* word = p;
    while (*p != '\0' && !isBlank(*p) && strchr(";&|()\n", *p) == nullptr)
        p++;
    if (firstWordNeedsShell(word, p))
        return false;
    int depth = 0; // open "$(" substitutions
    bool wordStart = true;
    for (p = command; *p != '\0'; p++) {
        const char c = *p;
        const bool atWordStart = wordStart;
        wordStart = isBlank(c);
        if (c == '\\') {
            if (p[1] == '\0')
                break;
            p++;
        } else if (c == '\'') {
            const char* close = strchr(p + 1, '\'');
            if (close == nullptr)
                return false;
            p = close;
        } else if (c == '"' || c == '`') {
            // Up to the unescaped closing quote; a substitution inside keeps its operators.
            for (p++; *p != '\0' && *p != c; p++) {
                if (*p == '\\' && p[1] != '\0')
                    p++;
            }
            if (*p == '\0')
                return false;
        } else if (c == '$' && p[1] == '(') {
            depth++;
            p++;
        } else if (depth > 0) {
            if (c == '(')
                depth++;
            else if (c == ')')
                depth--;
        } else if (c == '#' && atWordStart) {
            while (p[1] != '\0' && p[1] != '\n')
                p++;
        } else if ((c == '&' || c == '|') && p > command && (p[-1] == '>' || p[-1] == '<')) {
            // a redirection
        } else if (strchr(";&|()\n", c) != nullptr) {
            return false;
        }
    }
    return depth == 0;
}

// The shell's text of a command into out (PROCESS_COMMAND_MAX + 6 bytes): "exec command" for a
// simple command, so that the shell's process becomes the command's; a compound one as it is,
// since exec would end the shell after its first part. False when the command is too long to run
// whole.
bool shellText(char* out, const char* command) {
    const size_t length = strlen(command);
    if (length > PROCESS_COMMAND_MAX)
        return false;
    const size_t prefix = isSimpleCommand(command) ? 5 : 0;
    memcpy(out, "exec ", prefix);
    memcpy(out + prefix, command, length + 1);
    return true;
}

// A close-on-exec duplicate of fd numbered 3 or above, so that placing the standard descriptors
// in a child never lands on it; fd itself is closed. -1 when that fails.
int aboveStandard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

// A number when text starts with a digit (then all of it must be digits); false for none.
template <typename Id> bool numericId(const char* text, Id* id) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    // (Id)-1 means "leave unchanged" to the system calls: never a real id.
    if (errno != 0 || *end != '\0' || value >= static_cast<unsigned long long>(Id(-1)))
        return false;
    *id = static_cast<Id>(value);
    return true;
}

// Runs lookup(buffer, size, &rc) with a buffer that grows while the entry does not fit; whether
// it found an entry.
template <typename Lookup> bool withBuffer(Lookup lookup) {
    size_t size = 16384;
    for (;;) {
        char* buffer = static_cast<char*>(malloc(size));
        if (buffer == nullptr)
            return false;
        int rc = 0;
        const bool found = lookup(buffer, size, &rc);
        free(buffer);
        if (found)
            return true;
        if (rc != ERANGE || size > (1u << 24))
            return false;
        size *= 2;
    }
}

bool isNumber(const char* text) {
    return isdigit(static_cast<unsigned char>(text[0])) != 0;
}

bool resolveGroup(const char* text, gid_t* gid) {
    if (text[0] == '\0')
        return false;
    if (isNumber(text))
        return numericId(text, gid);
    return withBuffer([&](char* buffer, size_t size, int* rc) {
        struct group entry {};
        struct group* result = nullptr;
        *rc = getgrnam_r(text, &entry, buffer, size, &result);
        if (result != nullptr)
            *gid = result->gr_gid;
        return result != nullptr;
    });
}

// A user of the password database: its id, primary group and name.
struct UserEntry {
    uid_t uid = 0;
    gid_t gid = 0;
    char name[256] = "";
    bool listed = false; // false for a number without an entry
};

bool resolveUser(const char* text, UserEntry* user) {
    if (text[0] == '\0')
        return false;
    const bool number = isNumber(text);
    if (number && !numericId(text, &user->uid))
        return false;
    user->listed = withBuffer([&](char* buffer, size_t size, int* rc) {
        struct passwd entry {};
        struct passwd* result = nullptr;
        *rc = number ? getpwuid_r(user->uid, &entry, buffer, size, &result)
                     : getpwnam_r(text, &entry, buffer, size, &result);
        if (result == nullptr || strlen(result->pw_name) >= sizeof user->name)
            return false;
        user->uid = result->pw_uid;
        user->gid = result->pw_gid;
        strcpy(user->name, result->pw_name);
        return true;
    });
    return number || user->listed;
}

void warning(int line, char* message) {
    logEntry(logCat.warning, "process", line, message);
}

} // namespace

pid_t processSpawn(int argc, char* const* argv) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr)
        return 0;
    int count = 0;
    char** args = nullptr;
    if (!strvCopy(&count, &args, argc, argv)) {
        logProblem(outOfMemoryText("process", 199), "process", 199);
        return 0;
    }
    size_t envCount = 0;
    while (environ != nullptr && environ[envCount] != nullptr)
        envCount++;
    auto* env = static_cast<char**>(malloc((envCount + 2) * sizeof(char*)));
    if (!strvTerminate(count, &args) || env == nullptr) {
        logProblem(outOfMemoryText("process", 203), "process", 203);
        strvFree(&count, &args);
        free(env);
        return 0;
    }
    // The child fills in its own value; an inherited one is dropped.
    char cpa[CPA_SIZE];
    size_t used = 0;
    for (size_t i = 0; i < envCount; i++) {
        if (strncmp(environ[i], "BNX_CPA=", 8) != 0)
            env[used++] = environ[i];
    }
    env[used++] = cpa;
    env[used] = nullptr;

    // Closed by a successful exec; a failed one sends its errno through it.
    int report[2] = {-1, -1};
    const bool reporting = pipe2(report, O_CLOEXEC) == 0;
    const auto parent = static_cast<uint32_t>(getpid());
    const pid_t pid = fork();
    if (pid == 0) {
        resetSignals();
        if (reporting)
            close(report[0]);
        formatCpa(cpa,
                  static_cast<int32_t>(parent * static_cast<uint32_t>(getpid()) * CPA_MULTIPLIER));
        execvpe(args[0], args, env);
        const int e = errno;
        if (reporting && write(report[1], &e, sizeof e) < 0) {
            // the parent then sees only the exit status
        }
        _exit(execFailureStatus(e));
    }
    if (reporting)
        close(report[1]);
    if (pid < 0) {
        logProblem("Out of processes", "process", 224);
    } else if (reporting) {
        int e = 0;
        ssize_t n = 0;
        while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof e))
            warning(212, logFormat("Can't execute '%s': %s", argv[0], errnoText(e)));
    }
    if (reporting)
        close(report[0]);
    strvFree(&count, &args);
    free(env);
    return pid > 0 ? pid : 0;
}

int processPoll(pid_t pid, int* code) {
    int status = 0;
    // waitpid reads 0 and negative ids as groups of children: none of them is the child asked for.
    pid_t r = pid > 0 ? -1 : 0;
    while (pid > 0 && (r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (pid <= 0 || (r < 0 && errno == ECHILD)) {
        *code = 1;
        return 1;
    }
    if (r == pid && WIFEXITED(status)) {
        *code = WEXITSTATUS(status);
        return 1;
    }
    return 0;
}

ErrorText processReap(pid_t pid) {
    if (pid <= 0)
        return nullptr;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, 0);
        if (r == pid)
            return nullptr;
        if (r < 0 && errno == ECHILD)
            return nullptr;
        if (r < 0 && errno != EINTR)
            return tmpPrintf("waitpid(%d) failed: %s", static_cast<int>(pid), errnoText(errno));
    }
}

ErrorText processTerminate(pid_t pid) {
    // kill() reads 0 and negative ids as process groups.
    if (pid > 0)
        processKill(SIGTERM, pid);
    return processReap(pid);
}

int processSetPriority(pid_t pid, int priority) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(pid), priority) == 0)
        return 1;
    const int e = errno;
    warning(pid == 0 || pid == getpid() ? 318 : 328,
            logFormat("setpriority() failed: %s", errnoText(e)));
    return 0;
}

int processSetUser(const char* spec) {
    if (spec == nullptr)
        return 0;
    char user[1024];
    const char* colon = strchr(spec, ':');
    const size_t userLength = colon != nullptr ? static_cast<size_t>(colon - spec) : strlen(spec);
    if (userLength >= sizeof user)
        return 0;
    memcpy(user, spec, userLength);
    user[userLength] = '\0';
    // Both ids are known before anything changes, so an unknown name changes nothing.
    UserEntry entry;
    gid_t gid = 0;
    if (colon != nullptr && !resolveGroup(colon + 1, &gid))
        return 0;
    if (!resolveUser(user, &entry))
        return 0;
    const bool privileged = geteuid() == 0;
    if (colon != nullptr) {
        // Supplementary groups would keep the old group's rights after the change.
        if (privileged && setgroups(1, &gid) != 0)
            return 0;
    } else if (privileged) {
        // Root's group and supplementary groups would stay with the user: the user's own are
        // taken, so a user number without an entry has none to take.
        if (!entry.listed)
            return 0;
        gid = entry.gid;
        if (initgroups(entry.name, gid) != 0)
            return 0;
    }
    const bool changeGroup = colon != nullptr || privileged;
    if (changeGroup && (setgid(gid) != 0 || getgid() != gid || getegid() != gid))
        return 0;
    if (setuid(entry.uid) != 0 || getuid() != entry.uid || geteuid() != entry.uid)
        return 0;
    if (changeGroup && (getgid() != gid || getegid() != gid))
        return 0;
    return 1;
}

int processRaiseLimit(int resource) {
    struct rlimit limit {};
    if (getrlimit(resource, &limit) != 0) {
        warning(370, logFormat("getrlimit(%d) failed", resource));
        return 0;
    }
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(resource, &limit) != 0) {
        warning(383, logFormat("Can't raise process limit %d", resource));
        return 0;
    }
    return 1;
}

void processRaiseLimits() {
    logStep("Raising process limits...");
    processRaiseLimit(RLIMIT_FSIZE);
    processRaiseLimit(RLIMIT_DATA);
    processRaiseLimit(RLIMIT_NOFILE);
}

ErrorText processExecShell(const char* command) {
    char text[PROCESS_COMMAND_MAX + 6];
    // A cut command would be another command.
    if (!shellText(text, command))
        return tmpPrintf("execl(%s) failed: %s", command, errnoText(E2BIG));
    execl("/bin/sh", "shell", "-c", text, static_cast<char*>(nullptr));
    return tmpPrintf("execl(%s) failed: %s", command, errnoText(errno));
}

FILE* processPopen(const char* command, const char* mode, ProcessSetup setup, void* data) {
    if (command == nullptr || mode == nullptr || (strcmp(mode, "r") != 0 && strcmp(mode, "w") != 0))
        return nullptr;
    const bool reading = mode[0] == 'r';
    char text[PROCESS_COMMAND_MAX + 6];
    if (!shellText(text, command))
        return nullptr;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    ends[0] = aboveStandard(ends[0]);
    ends[1] = aboveStandard(ends[1]);
    const int devNull = aboveStandard(open("/dev/null", O_RDWR | O_CLOEXEC));
    const int mine = reading ? ends[0] : ends[1];
    const int theirs = reading ? ends[1] : ends[0];
    pid_t pid = -1;
    if (mine >= 0 && theirs >= 0 && devNull >= 0)
        pid = fork();
    if (pid == 0) {
        const int placed = reading ? STDOUT_FILENO : STDIN_FILENO;
        dup2(theirs, placed);
        // The command's other standard descriptors stay open, on nothing: closed ones would be
        // taken by the next file it opens.
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
            if (fd != placed)
                dup2(devNull, fd);
        }
        close(ends[0]);
        close(ends[1]);
        close(devNull);
        if (setup != nullptr)
            setup(data);
        execl("/bin/sh", "shell", "-c", text, static_cast<char*>(nullptr));
        _exit(execFailureStatus(errno));
    }
    for (int fd : {theirs, devNull}) {
        if (fd >= 0)
            close(fd);
    }
    if (pid < 0) {
        if (mine >= 0)
            close(mine);
        return nullptr;
    }
    FILE* stream = fdopen(mine, mode);
    if (stream == nullptr)
        close(mine);
    if (stream == nullptr || !addPipe(stream, pid)) {
        if (stream != nullptr)
            fclose(stream);
        processKill(SIGKILL, pid);
        processReap(pid);
        return nullptr;
    }
    return stream;
}

int processPclose(FILE* stream) {
    const long at = findPipe(stream);
    if (at < 0)
        return -1;
    const pid_t pid = pipes[at].pid;
    removePipe(static_cast<size_t>(at));
    fclose(stream);
    processReap(pid);
    return 1;
}

void processPopenKill(FILE* stream) {
    const long at = findPipe(stream);
    if (at >= 0)
        processKill(SIGKILL, pipes[at].pid);
}

const char* processExitText(const char* command, int code, FILE* stream) {
    char output[EXIT_OUTPUT_MAX + 1];
    size_t used = 0;
    while (stream != nullptr && used < EXIT_OUTPUT_MAX &&
           fgets(output + used, static_cast<int>(sizeof output - used), stream) != nullptr) {
        const size_t n = strlen(output + used);
        if (n == 0)
            break;
        output[used + n - 1] = ' ';
        used += n;
    }
    output[used] = '\0';
    const char* hint = code == 127   ? " - make sure the external program is installed"
                       : code == 126 ? " - command invoked is not executable"
                       : code == 130 ? " - terminated by Control-C"
                                     : "";
    return tmpPrintf("%s exited with code %d: %s%s", command, code, output, hint);
}

void noopCallback(void*) {}
