// Fuzz target of the configuration reader. An input without a zero byte is a configuration text
// read in memory; an input with zero bytes is a list of command-line words (split at every zero
// byte, so empty words come from neighbouring zeros) read through parserParseArguments. Every
// record is freed after each input, so leak detection stays on.
//
// The reader reaches outside itself through `set` (the environment), `source` and bare file words
// (files and standard input) and display names (the look-up helper, host names). The fuzzer keeps
// all of it in a scratch directory of its own:
// - HOME and VARNOBEAM_HOME/ETC/VAR point into the scratch directory; the home has no
//   bin/displayLookup, and while an input is read posix_spawn fails, so no helper runs even when
//   the input sets VARNOBEAM_HOME elsewhere;
// - while an input is read, files open read-only and only inside the scratch directory (relative
//   names are taken relative to it, ".." is refused); it holds a few small configurations that
//   inputs may source (see scratchFiles);
// - standard input is a scratch file rewound before every input;
// - the host-name resolver answers only names in numeric form, so nothing asks a name server;
// - the environment is put back after every input.
#include "controller/config.h"
#include "controller/parser.h"
#include "runtime/logging.h"
#include "tillerlib/displaynameparse.h"

#include "fuzzinput.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Set while an input is read.
bool confined = false;
std::string scratch; // the scratch directory, no trailing '/'
std::vector<std::string> savedEnvironment;

struct ScratchFile {
    const char* name;
    const char* text;
};
// Files an input may source by name, relative to the scratch directory.
constexpr ScratchFile scratchFiles[] = {
    {"a.conf", "server :3\n\tscreen 1\n\t\twestOf :4.0\n"},
    {"b.conf", "# nested\nsource a.conf\ncrossDelay 250ms\n"},
    {"loop.conf", "source loop.conf\n"},
    {"bad.conf", "gui maybe\n"},
    {"binary.conf", "\xc3\xa4 gui off\n"},
    {"empty.conf", ""},
    {"stdin.conf", "telepointer height 30\nserver :5\n"},
};

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "fuzz_config_reader: %s: %s\n", what, strerror(errno));
    abort();
}

void writeFile(const std::string& path, const char* text) {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr || fputs(text, file) < 0 || fclose(file) != 0)
        die(path.c_str());
}

void removeScratch() {
    for (const ScratchFile& file : scratchFiles)
        unlink((scratch + "/" + file.name).c_str());
    for (const char* dir : {"/var/logs", "/var", "/etc", "/home"})
        rmdir((scratch + dir).c_str());
    rmdir(scratch.c_str());
}

void restoreEnvironment() {
    size_t count = 0;
    bool same = true;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; entry++, count++)
        same = same && count < savedEnvironment.size() && savedEnvironment[count] == *entry;
    if (same && count == savedEnvironment.size())
        return;
    clearenv();
    for (const std::string& entry : savedEnvironment) {
        const size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

// The path to open instead of path while confined, or "" when it must not be opened.
std::string confinedPath(const char* path) {
    if (path == nullptr || path[0] == '\0')
        return "";
    std::string result = path[0] == '/' ? path : scratch + "/" + path;
    if (result.compare(0, scratch.size() + 1, scratch + "/") != 0)
        return "";
    for (size_t start = 0; start <= result.size();) {
        size_t end = result.find('/', start);
        if (end == std::string::npos)
            end = result.size();
        if (result.compare(start, end - start, "..") == 0)
            return "";
        start = end + 1;
    }
    return result;
}

template <typename Function> Function realFunction(const char* name) {
    void* function = dlsym(RTLD_NEXT, name);
    if (function == nullptr)
        abort();
    return reinterpret_cast<Function>(function);
}

bool writes(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

int openWith(int (*real)(const char*, int, ...), const char* path, int flags, va_list args) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
    if (!confined)
        return real(path, flags, mode);
    const std::string allowed = confinedPath(path);
    if (allowed.empty() || writes(flags)) {
        errno = EACCES;
        return -1;
    }
    return real(allowed.c_str(), flags, mode);
}

FILE* fopenWith(FILE* (*real)(const char*, const char*), const char* path, const char* mode) {
    if (!confined)
        return real(path, mode);
    const std::string allowed = confinedPath(path);
    if (allowed.empty() || mode == nullptr || strpbrk(mode, "wa+") != nullptr) {
        errno = EACCES;
        return nullptr;
    }
    return real(allowed.c_str(), mode);
}

// The resolver while fuzzing: a host name in numeric form is its own canonical name, any other is
// unknown, so nothing asks a name server.
std::optional<std::string> numericHostsOnly(const char* host) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host, &v4) == 1 || inet_pton(AF_INET6, host, &v6) == 1)
        return std::string(host);
    return std::nullopt;
}

} // namespace

// The C library's entry points, replaced for the reader's sake (see the top of the file).
extern "C" {

int open(const char* path, int flags, ...) {
    static auto real = realFunction<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const int fd = openWith(real, path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...) {
    static auto real = realFunction<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const int fd = openWith(real, path, flags, args);
    va_end(args);
    return fd;
}

int openat(int dir, const char* path, int flags, ...) {
    static auto real = realFunction<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
    va_end(args);
    if (!confined)
        return real(dir, path, flags, mode);
    const std::string allowed = confinedPath(path);
    if (allowed.empty() || writes(flags)) {
        errno = EACCES;
        return -1;
    }
    return real(AT_FDCWD, allowed.c_str(), flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
    static auto real = realFunction<FILE* (*)(const char*, const char*)>("fopen");
    return fopenWith(real, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static auto real = realFunction<FILE* (*)(const char*, const char*)>("fopen64");
    return fopenWith(real, path, mode);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    static auto real =
        realFunction<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                             const posix_spawnattr_t*, char* const[], char* const[])>(
            "posix_spawn");
    return confined ? EPERM : real(pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    static auto real =
        realFunction<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                             const posix_spawnattr_t*, char* const[], char* const[])>(
            "posix_spawnp");
    return confined ? EPERM : real(pid, file, actions, attributes, argv, envp);
}

int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static char programName[] = "fuzz_config_reader";
    char* logArguments[] = {programName, nullptr};
    logInit(1, logArguments, "fuzz", "fuzz");
    logSetDestination("none");
    setHostResolver(numericHostsOnly);
    (void)argc;
    (void)argv;

    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/varnobeam-fuzz-reader.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        die("mkdtemp");
    scratch = pattern;
    for (const char* dir : {"/home", "/etc", "/var", "/var/logs"})
        if (mkdir((scratch + dir).c_str(), 0700) != 0)
            die("mkdir");
    for (const ScratchFile& file : scratchFiles)
        writeFile(scratch + "/" + file.name, file.text);
    atexit(removeScratch);

    const int in = open((scratch + "/stdin.conf").c_str(), O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0)
        die("stdin");
    close(in);

    setenv("HOME", scratch.c_str(), 1);
    setenv("VARNOBEAM_HOME", (scratch + "/home").c_str(), 1);
    setenv("VARNOBEAM_ETC", (scratch + "/etc").c_str(), 1);
    setenv("VARNOBEAM_VAR", (scratch + "/var").c_str(), 1);
    unsetenv("DISPLAY");
    for (char** entry = environ; entry != nullptr && *entry != nullptr; entry++)
        savedEnvironment.emplace_back(*entry);
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lseek(STDIN_FILENO, 0, SEEK_SET);
    fseek(stdin, 0, SEEK_SET);
    clearerr(stdin);
    char* sourceName = nullptr;
    int line = 1;
    const char* error = nullptr;
    confined = true;
    if (size == 0 || memchr(data, '\0', size) == nullptr) {
        // A configuration text, as a file at the top of the nesting would give it.
        const std::unique_ptr<char[]> text = fuzzText(data, size);
        sourceName = strdup("fuzz input");
        if (configInit(&parserConfiguration) != nullptr)
            abort();
        parserParse(text.get(), 1, &sourceName, &line, &error);
        configFree(&parserConfiguration);
    } else {
        // Command-line words.
        std::vector<std::string> words(1);
        for (size_t i = 0; i < size; i++) {
            if (data[i] == '\0')
                words.emplace_back();
            else
                words.back() += static_cast<char>(data[i]);
        }
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        Configuration configuration{};
        if (parserParseArguments(static_cast<int>(words.size()), argv.data(), &error, &sourceName,
                                 &line, &configuration))
            configFree(&configuration);
    }
    confined = false;
    free(sourceName);
    restoreEnvironment();
    return 0;
}

} // extern "C"
