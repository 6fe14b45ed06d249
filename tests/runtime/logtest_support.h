// Helpers for the log tests: the log is process-wide state, so each scenario runs in a forked
// child with its standard streams captured in files of a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace logtest {

// Where a child reports failed checks (the parent shows the report).
inline int reportFd = -1;

#define CHILD_EXPECT(cond)                                                                         \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            dprintf(logtest::reportFd, "check failed at line %d: %s\n", __LINE__, #cond);          \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// POSIX extended regular expressions (the C++ <regex> of this compiler does not build cleanly
// with the sanitizer flags). regexSearch finds the pattern anywhere; regexMatch needs the whole
// text, so its pattern must not alternate at the top level. groups get the sub-matches.
inline bool regexSearch(const std::string& text, const std::string& pattern,
                        std::vector<std::string>* groups = nullptr) {
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return false;
    }
    regmatch_t m[10];
    bool found = regexec(&re, text.c_str(), 10, m, 0) == 0;
    if (found && groups) {
        groups->clear();
        for (const regmatch_t& g : m)
            groups->push_back(g.rm_so < 0 ? "" : text.substr(g.rm_so, g.rm_eo - g.rm_so));
    }
    regfree(&re);
    return found;
}

inline bool regexMatch(const std::string& text, const std::string& pattern,
                       std::vector<std::string>* groups = nullptr) {
    return regexSearch(text, "^" + pattern + "$", groups);
}

// The text as a pattern that matches it literally.
inline std::string regexQuote(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (strchr(".[]{}()\\*+?^$|", c))
            out += '\\';
        out += c;
    }
    return out;
}

struct Child {
    pid_t pid = -1;
    int status = -1; // exit status, or 128 + signal
    std::string out, err, report;
    std::string outPath, errPath, reportPath;
};

inline int openTruncated(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Forks a child that runs body with standard output and error going to files; its result is the
// child's exit status.
inline Child startChild(const std::string& dir, const std::string& tag,
                        const std::function<int()>& body) {
    Child c;
    c.outPath = dir + "/" + tag + ".out";
    c.errPath = dir + "/" + tag + ".err";
    c.reportPath = dir + "/" + tag + ".report";
    fflush(stdout);
    fflush(stderr);
    c.pid = fork();
    if (c.pid == 0) {
        int out = openTruncated(c.outPath);
        int err = openTruncated(c.errPath);
        reportFd = openTruncated(c.reportPath);
        if (out < 0 || err < 0 || reportFd < 0)
            _exit(120);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
        int rc = body();
        fflush(stdout);
        fflush(stderr);
        _exit(rc);
    }
    return c;
}

inline void finishChild(Child& c) {
    if (c.pid <= 0)
        return;
    int status = 0;
    while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    c.out = readFile(c.outPath);
    c.err = readFile(c.errPath);
    c.report = readFile(c.reportPath);
}

inline Child runChild(const std::string& dir, const std::function<int()>& body,
                      const std::string& tag = "child") {
    Child c = startChild(dir, tag, body);
    finishChild(c);
    return c;
}

inline std::string describe(const Child& c) {
    return "status " + std::to_string(c.status) + "\nreport:\n" + c.report + "stdout:\n" + c.out +
           "stderr:\n" + c.err;
}

// Starts the log as the installed program would be started.
inline int initLog(const char* version = "1.0", const char* revision = "rev1") {
    static char program[] = "/opt/bin/varnobeam";
    static char* argv[] = {program, nullptr};
    return logInit(1, argv, version, revision);
}

// Returns at the start of a new second, so that the next few entries share one second.
inline void waitForFreshSecond() {
    time_t start = time(nullptr);
    while (time(nullptr) == start)
        usleep(1000);
}

using testsupport::TempDir;

inline bool haveXmllint() {
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((dir + "/xmllint").c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Empty when the XML parser accepts the file, else its complaints. The parser does not read the
// XHTML document type (no network), so it only mentions the undeclared &nbsp; entity, which is
// no error of the document.
inline std::string xmlProblems(const std::string& file) {
    std::string log = file + ".xmllint";
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = openTruncated(log);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execlp("xmllint", "xmllint", "--noout", "--nonet", file.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string problems;
    for (const std::string& line : splitLines(readFile(log))) {
        if (line.find("error") != std::string::npos &&
            line.find("Entity 'nbsp' not defined") == std::string::npos)
            problems += line + "\n";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        problems += "xmllint failed with status " + std::to_string(status) + "\n";
    return problems;
}

} // namespace logtest
