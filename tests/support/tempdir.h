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

// A fresh directory under $TMPDIR (else /tmp) named after prefix, removed with everything in it
// when the object goes. Its path has symbolic links resolved, so that it compares equal with the
// paths the code under test derives from the current directory. A directory that could not be
// made is a test failure, and path() is then empty. Only the process that made the directory
// removes it: a forked child that ends with exit() leaves it to its parent.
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
    }
    ~TempDir() {
        if (path_.empty() || getpid() != owner_)
            return;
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
