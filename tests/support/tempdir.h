// A private temporary directory for tests, header-only and without X, so that every test
// program (also those of tests/runtime and tests/xconn) can use it: target testtempdir.
#pragma once

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

namespace tempdir_detail {

struct Made {
    std::string path;
    pid_t owner;
};

// The directories alive now, with the process that made each.
inline std::vector<Made>& alive() {
    static std::vector<Made> made;
    return made;
}

// A process that ends with exit() (a death test's child that ran the test anew) destroys no
// TempDir: what it made itself goes when it ends.
inline void removeAtExit() {
    for (const Made& each : alive()) {
        if (each.owner != getpid())
            continue;
        std::error_code error;
        std::filesystem::remove_all(each.path, error);
    }
    alive().clear();
}

inline void keep(const std::string& path) {
    std::vector<Made>& made = alive();
    // Registered after the list is made, so that it runs before the list goes.
    static const bool registered = atexit(removeAtExit) == 0;
    (void)registered;
    made.push_back({path, getpid()});
}

inline void forget(const std::string& path) {
    std::vector<Made>& made = alive();
    for (size_t i = 0; i < made.size(); ++i) {
        if (made[i].path == path && made[i].owner == getpid()) {
            made.erase(made.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

} // namespace tempdir_detail

// A fresh directory under $TMPDIR (else /tmp) named after prefix, removed with everything in it
// when the object goes. Its path has symbolic links resolved, so that it compares equal with the
// paths the code under test derives from the current directory. A directory that could not be
// made is a test failure, and path() is then empty. Only the process that made the directory
// removes it: a forked child that ends with exit() leaves it to its parent, and a process that
// ends with exit() while the directory it made is still there removes it on its way out.
class TempDir {
  public:
    explicit TempDir(const char* prefix = "varnobeam-test") {
        const char* base = getenv("TMPDIR");
        const std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix;
        std::vector<char> name(pattern.begin(), pattern.end());
        for (const char c : ".XXXXXX")
            name.push_back(c); // with the terminating NUL
        if (mkdtemp(name.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp " << name.data() << ": " << strerror(errno);
            return;
        }
        char resolved[PATH_MAX];
        path_ = realpath(name.data(), resolved) != nullptr ? resolved : name.data();
        owner_ = getpid();
        tempdir_detail::keep(path_);
    }
    ~TempDir() {
        if (path_.empty() || getpid() != owner_)
            return;
        tempdir_detail::forget(path_);
        std::error_code error;
        std::filesystem::remove_all(path_, error);
        EXPECT_FALSE(error) << "removing " << path_ << ": " << error.message();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of name inside the directory.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    pid_t owner_ = -1;
};

} // namespace testsupport
