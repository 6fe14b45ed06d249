// The build a test or benchmark program belongs to, installed with `cmake --install` into a
// prefix of the caller's, as a user installs it. Header-only and without GoogleTest, so that the
// benchmarks use it too.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// The build directory holding the running program: the nearest directory above it with a
// CMakeCache.txt; empty when there is none.
inline std::filesystem::path buildDirectory() {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path dir = fs::read_symlink("/proc/self/exe", error).parent_path();
    while (!dir.empty() && dir != dir.root_path() && !fs::exists(dir / "CMakeCache.txt"))
        dir = dir.parent_path();
    if (dir == dir.root_path())
        return {};
    return dir;
}

// A value of the build's CMakeCache.txt ("" when missing).
inline std::string cacheValue(const std::filesystem::path& build, const std::string& key) {
    std::ifstream in(build / "CMakeCache.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                return line.substr(equals + 1);
        }
    }
    return "";
}

// Installs the running program's build into prefix; true when cmake ended with status 0. What
// cmake wrote (or why it could not run) goes to *log.
inline bool installBuild(const std::string& prefix, std::string* log) {
    const std::filesystem::path build = buildDirectory();
    const std::string cmake = build.empty() ? "" : cacheValue(build, "CMAKE_COMMAND");
    if (cmake.empty()) {
        *log = "no build directory with a CMakeCache.txt above the running program";
        return false;
    }
    const std::string logPath = prefix + ".install-log";
    std::vector<std::string> args{cmake, "--install", build.string(), "--prefix", prefix};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, cmake.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *log = cmake + ": cannot be started";
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream in(logPath, std::ios::binary);
    *log = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(logPath.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace testsupport
