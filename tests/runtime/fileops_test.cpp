// Files, directories and descriptors: tested on a temporary directory with regular files, a FIFO,
// links, a sparse file beyond 4 GiB, pipes drained by child processes, and /dev/full.
#include "runtime/errortext.h"
#include "runtime/fileops.h"

#include "runtime/durations.h"
#include "runtime/strunits.h"
#include "runtime/tmptext.h"

#include "logrecorder.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using logrecord::LogRecorder;
using testsupport::TempDir;

// Sizes built from this constant, such as 4 * GiB + 1 and 5 * GiB, are above what a 32-bit offset
// can hold.
constexpr uint64_t GiB = 1ull << 30;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// O_TRUNC replaces any old content. The mode takes effect only when the file is created, and then
// only after the umask. An ASSERT failure here leaves this helper but not the calling test.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// lstat does not follow a link, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The mask drops the file-type bits and keeps the permission, setuid, setgid and sticky bits, so
// the result compares directly with values such as 0600.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string err(int e) {
    return errnoText(e);
}

// A null result prints as "(null)", so an unexpected success shows up as readable text when the
// string comparison fails.
std::string text(const char* t) {
    return t ? t : "(null)";
}

std::string text(const ErrorText& t) {
    return text(t.get());
}

// REG_NOSUB asks only whether the text matches. A pattern that does not compile counts as no
// match, so the check fails instead of crashing.
bool matches(const std::string& s, const char* pattern) {
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0)
        return false;
    const bool found = regexec(&re, s.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return found;
}

// Bytes that show a shifted or repeated block: each position holds its own small hash.
std::string pattern(size_t n) {
    // The index is multiplied in size_t, so large sizes do not wrap at 32 bits. Only the low 8
    // bits left after the shift by 13 are kept.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
}

// Ends the test program when a wait that must end does not (a hang is a failure, not a stall).
class Watchdog {
  public:
    // After 120 seconds SIGALRM ends the process under its default action. The destructor cancels
    // the alarm with alarm(0). A process has a single alarm, so a second Watchdog would reset it.
    Watchdog() { alarm(120); }
    ~Watchdog() { alarm(0); }
};

// The current umask, put back on destruction; set to value meanwhile.
class UmaskGuard {
  public:
    // umask returns the previous mask, which is saved here and put back by the destructor. With a
    // value of 0, modes passed to open and mkdir reach the disk unmasked.
    explicit UmaskGuard(mode_t value) : saved_(umask(value)) {}
    ~UmaskGuard() { umask(saved_); }

  private:
    mode_t saved_;
};

// One of the standard descriptors pointed at a file for a while.
class Redirect {
  public:
    // dup keeps the original descriptor before dup2 replaces it. fflush(nullptr) first writes out
    // any pending stdio output to the old target, so that output does not land in the file.
    Redirect(int fd, const std::string& path, int flags) : fd_(fd), saved_(dup(fd)) {
        fflush(nullptr);
        const int file = open(path.c_str(), flags | O_CLOEXEC, 0644);
        EXPECT_GE(file, 0) << path;
        // After dup2 the file is reached through fd alone, so its own descriptor is closed right
        // away.
        dup2(file, fd);
        close(file);
    }
    ~Redirect() {
        // Flushing before restoring sends whatever was printed during the redirect into the file
        // rather than to the original target.
        fflush(nullptr);
        dup2(saved_, fd_);
        close(saved_);
    }

  private:
    int fd_;
    int saved_;
};

// A pipe whose read end a child drains; finish() reports what the child read.
class DrainedPipe {
  public:
    // Pipe p carries the test's bytes to the child, and pipe r carries them back. The child reads
    // everything until end of file before it writes anything back, so the parent can write far
    // more than a pipe holds without either side waiting on the other.
    DrainedPipe() {
        int p[2];
        int r[2];
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(r, O_CLOEXEC), 0);
        child_ = fork();
        if (child_ == 0) {
            // The child must close its copy of the write end. Otherwise its read loop would never
            // see end of file, because a write end would still be open.
            close(p[1]);
            close(r[0]);
            std::string got;
            char block[4096];
            for (;;) {
                // The loop retries on EINTR and stops at end of file or on any other error.
                const ssize_t n = read(p[0], block, sizeof block);
                if (n > 0)
                    got.append(block, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    break;
            }
            size_t off = 0;
            // The loop handles short writes. A failed write exits with status 1, which finish()
            // reports as a failure.
            while (off < got.size()) {
                const ssize_t n = write(r[1], got.data() + off, got.size() - off);
                if (n <= 0)
                    _exit(1);
                off += static_cast<size_t>(n);
            }
            // _exit leaves at once, without running the test framework's exit handlers or flushing
            // stdio buffers copied from the parent at fork.
            _exit(0);
        }
        // The parent closes the child's ends. Closing r[1] is what lets a read of result_ reach
        // end of file once the child exits.
        close(p[0]);
        close(r[1]);
        writeEnd = p[1];
        result_ = r[0];
    }
    // The destructor also covers a test that stops early. Closing the write end lets the child see
    // end of file and exit, and waitpid then reaps it.
    ~DrainedPipe() {
        if (writeEnd >= 0)
            close(writeEnd);
        if (result_ >= 0)
            close(result_);
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
    }
    // Closes the write end and returns everything the child read.
    std::string finish() {
        // Closing the write end ends the child's read loop. Every other copy of it, such as a dup
        // given to fdopen, must already be closed.
        close(writeEnd);
        writeEnd = -1;
        std::string got;
        char block[4096];
        for (;;) {
            const ssize_t n = read(result_, block, sizeof block);
            if (n > 0)
                got.append(block, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        int status = 0;
        // The child is reaped only after its output has been read in full. Exit status 0 shows it
        // wrote back every byte.
        EXPECT_EQ(waitpid(child_, &status, 0), child_);
        child_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return got;
    }

    // This field is public so tests can make the write end non-blocking and write to it. It is -1
    // once closed.
    int writeEnd = -1;

  private:
    pid_t child_ = -1;
    int result_ = -1;
};

// Fills the pipe behind the non-blocking fd until a write would block.
void fillPipe(int fd) {
    // The descriptor must be non-blocking, otherwise this loop blocks forever. When the pipe is
    // full, write returns -1 with EAGAIN, and any other errno fails the assertion.
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
}

class FileOps : public ::testing::Test {
  protected:
    // An empty path means the temporary directory could not be made. The ASSERT then skips the
    // test body.
    void SetUp() override { ASSERT_FALSE(tmp.path().empty()); }
    std::string path(const std::string& name) const { return tmp / name; }

    TempDir tmp{"fileops-test"};
};

// --- Tests on paths ---

TEST_F(FileOps, PathTestsTellKindsAndSizes) {
    // fileIsRegular and fileIsDir follow links: "link" behaves like "file" and "dirlink" like
    // "dir". A FIFO, a missing name and a path through a regular file all give 0 for both checks.
    writeFile(path("file"), "12345");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("file", path("link").c_str()), 0);
    ASSERT_EQ(symlink("dir", path("dirlink").c_str()), 0);
    struct Case {
        const char* name;
        int regular, dir;
        off_t size;
    } cases[] = {
        {"file", 1, 0, 5},     {"dir", 0, 1, -1},    {"fifo", 0, 0, 0},       {"link", 1, 0, 5},
        {"dirlink", 0, 1, -1}, {"missing", 0, 0, 0}, {"file/below", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileIsRegular(path(c.name).c_str()), c.regular);
        EXPECT_EQ(fileIsDir(path(c.name).c_str()), c.dir);
        // A size of -1 marks directories, whose size is not checked. The FIFO and the missing
        // paths expect 0.
        if (c.size >= 0) {
            EXPECT_EQ(fileSize(path(c.name).c_str()), c.size);
        }
    }
}

TEST_F(FileOps, SizeOfASparseFileBeyondFourGiB) {
    // This is 5 GiB plus 3 bytes. ftruncate extends the file without writing any data, so the size
    // needs more than 32 bits while taking almost no space.
    const off_t size = static_cast<off_t>(5 * GiB + 3);
    const int fd = open(path("sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    EXPECT_EQ(fileSize(path("sparse").c_str()), size);
    EXPECT_EQ(fileIsRegular(path("sparse").c_str()), 1);
}

// --- fileCopy ---

TEST_F(FileOps, CopyKeepsEveryByteAcrossBlocksAndTheSourceMode) {
    // With a zero umask, the mode the copy ends up with is the one fileCopy chose, not one the
    // mask reduced.
    UmaskGuard mask(0);
    // Three full blocks plus 5 bytes make the last read a short, partial block.
    const std::string bytes = pattern(3 * FILE_COPY_BLOCK + 5);
    writeFile(path("src"), bytes, 0600);
    ASSERT_EQ(chmod(path("src").c_str(), 0600), 0);
    EXPECT_EQ(fileCopy(path("src").c_str(), path("new").c_str()), nullptr);
    EXPECT_EQ(readFile(path("new")), bytes);
    // A new copy of a private file stays private.
    EXPECT_EQ(modeOf(path("new")), 0600u);

    // An existing target that is longer than the source is cut to the source's length. It keeps
    // its own mode, 0644, rather than taking the source's 0600.
    writeFile(path("longer"), std::string(5 * FILE_COPY_BLOCK, 'z'), 0644);
    EXPECT_EQ(fileCopy(path("src").c_str(), path("longer").c_str()), nullptr);
    EXPECT_EQ(readFile(path("longer")), bytes);
    EXPECT_EQ(modeOf(path("longer")), 0644u);

    writeFile(path("empty"), "");
    // An empty source truncates the existing target to nothing.
    EXPECT_EQ(fileCopy(path("empty").c_str(), path("longer").c_str()), nullptr);
    EXPECT_EQ(readFile(path("longer")), "");
}

TEST_F(FileOps, CopyReportsPathsThatCannotBeOpenedReadOrWritten) {
    writeFile(path("src"), "content");
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    // A name of FILE_PATH_MAX + 1 characters is expected to fail with ENAMETOOLONG, both as a
    // source and as a target.
    const std::string longName = "/" + std::string(FILE_PATH_MAX, 'a');
    struct Case {
        std::string from, to, want;
    } cases[] = {
        {path("missing"), path("t1"), "Can't read file '" + path("missing") + "': " + err(ENOENT)},
        {path("src"), path("nodir/t2"),
         "Can't write file '" + path("nodir/t2") + "': " + err(ENOENT)},
        {path("dir"), path("t3"), "Can't read file '" + path("dir") + "': " + err(EISDIR)},
        {path("src"), path("dir"), "Can't write file '" + path("dir") + "': " + err(EISDIR)},
        // Every write is checked: a full device is no success.
        {path("src"), "/dev/full", "Can't write file '/dev/full': " + err(ENOSPC)},
        {longName, path("t4"),
         text(tmpPrintf("Can't read file '%s': %s", longName.c_str(), errnoText(ENAMETOOLONG)))},
        {path("src"), longName,
         text(tmpPrintf("Can't write file '%s': %s", longName.c_str(), errnoText(ENAMETOOLONG)))},
    };
    // Each case compares the whole error text, including the quoted path and the errno text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        EXPECT_EQ(text(fileCopy(c.from.c_str(), c.to.c_str())), c.want);
    }
    // None of the failures, including /dev/full running out of space, changes the source.
    EXPECT_EQ(readFile(path("src")), "content");
}

TEST_F(FileOps, CopyOntoTheSourceItselfIsRefusedAndLeavesItWhole) {
    const std::string bytes = pattern(FILE_COPY_BLOCK + 100);
    writeFile(path("src"), bytes);
    // A hard link, a symbolic link and "./src" name the same file through paths that differ from
    // "src". A check that compared only path strings would miss them.
    ASSERT_EQ(link(path("src").c_str(), path("hard").c_str()), 0);
    ASSERT_EQ(symlink("src", path("soft").c_str()), 0);
    for (const char* to : {"src", "hard", "soft", "./src"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(text(fileCopy(path("src").c_str(), path(to).c_str())),
                  "Can't write file '" + path(to) + "': same file as the source");
        // The source keeps every byte after each refusal, so it was never opened for truncation.
        EXPECT_EQ(readFile(path("src")), bytes);
    }
}

TEST_F(FileOps, CopyReadsAFifoToItsEnd) {
    Watchdog watchdog;
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const std::string bytes = pattern(2 * FILE_COPY_BLOCK + 17);
    // The child's open for writing blocks until fileCopy opens the FIFO for reading. When the
    // child exits, its write end closes, and that end of file is what ends the copy. The Watchdog
    // ends a run in which either side hangs.
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(path("fifo").c_str(), O_WRONLY);
        size_t off = 0;
        while (fd >= 0 && off < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
            if (n <= 0)
                _exit(1);
            off += static_cast<size_t>(n);
        }
        _exit(fd >= 0 ? 0 : 1);
    }
    EXPECT_EQ(fileCopy(path("fifo").c_str(), path("copy").c_str()), nullptr);
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, 0), writer);
    // A status of 0 means the writer exited normally with code 0, after writing every byte.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path("copy")), bytes);
}

TEST_F(FileOps, CopyDashIsStandardInputAndOutput) {
    const std::string bytes = pattern(FILE_COPY_BLOCK + 9);
    writeFile(path("src"), bytes);
    {
        // "-" as the source reads standard input, which the Redirect points at src for this block
        // only.
        Redirect in(STDIN_FILENO, path("src"), O_RDONLY);
        EXPECT_EQ(fileCopy("-", path("fromStdin").c_str()), nullptr);
    }
    EXPECT_EQ(readFile(path("fromStdin")), bytes);
    {
        Redirect out(STDOUT_FILENO, path("toStdout"), O_WRONLY | O_CREAT | O_TRUNC);
        EXPECT_EQ(fileCopy(path("src").c_str(), "-"), nullptr);
    }
    EXPECT_EQ(readFile(path("toStdout")), bytes);
    {
        // Standard output going to the source is the source as target.
        Redirect out(STDOUT_FILENO, path("src"), O_WRONLY | O_APPEND);
        EXPECT_EQ(text(fileCopy(path("src").c_str(), "-")),
                  "Can't write file '-': same file as the source");
    }
    EXPECT_EQ(readFile(path("src")), bytes);
}

// --- Ghost files ---

TEST_F(FileOps, GhostFilesHaveTheirSizeWithOnlyTheLastByteWritten) {
    // A when of 0 means no time is given, and the test then checks only that the mtime is after
    // 1000000000 seconds. The sizes cover empty, one byte, two bytes and offsets beyond 4 GiB.
    struct Case {
        uint64_t size;
        time_t when;
    } cases[] = {{0, 0}, {1, 0}, {2, 1000000000}, {4 * GiB + 1, 0}, {5 * GiB, 1234567890}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string p = path("ghost");
        // The old content must not survive: the size check below fails unless the ghost replaced
        // it.
        writeFile(p, "old content that must go");
        EXPECT_EQ(fileCreateGhost(p.c_str(), c.size, c.when), nullptr);
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.size);
        if (c.size > 0) {
            const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
            char last = 0;
            EXPECT_EQ(pread(fd, &last, 1, static_cast<off_t>(c.size - 1)), 1);
            EXPECT_EQ(last, 'X');
            if (c.size > 1) {
                char first = 1;
                EXPECT_EQ(pread(fd, &first, 1, 0), 1);
                EXPECT_EQ(first, '\0');
            }
            close(fd);
        }
        // Sparse: far fewer blocks than the size would need.
        EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1024 * 1024u);
        // A given time sets both the modification and the access time exactly.
        if (c.when > 0) {
            EXPECT_EQ(st.st_mtime, c.when);
            EXPECT_EQ(st.st_atime, c.when);
        } else {
            EXPECT_GT(st.st_mtime, 1000000000);
        }
        // A one-byte ghost consists of nothing but the 'X'.
        if (c.size == 1) {
            EXPECT_EQ(readFile(p), "X");
        }
    }
}

TEST_F(FileOps, GhostFileFailuresNameTheirCause) {
    const std::string missing = path("nodir/ghost");
    EXPECT_EQ(text(fileCreateGhost(missing.c_str(), 10, 0)),
              "Can't write file '" + missing + "': " + err(ENOENT));
    // An offset beyond what a file can hold is named in full, and the file is not left behind.
    const std::string huge = path("huge");
    EXPECT_EQ(text(fileCreateGhost(huge.c_str(), UINT64_MAX, 0)),
              "Can't seek to 18446744073709551614 in file '" + huge + "': " + err(EOVERFLOW));
    EXPECT_FALSE(exists(huge));
    // A pipe reached by path cannot seek: the offset beyond 32 bits is named in full.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    // Opening /proc/self/fd/N reaches the pipe's write end by path. The seek to 4 * GiB + 1 - 1 =
    // 4294967296 fails with ESPIPE, and the message shows all of that number, not a value cut to
    // 32 bits.
    const std::string pipePath = "/proc/self/fd/" + std::to_string(p[1]);
    EXPECT_EQ(text(fileCreateGhost(pipePath.c_str(), 4 * GiB + 1, 0)),
              "Can't seek to 4294967296 in file '" + pipePath + "': " + err(ESPIPE));
    close(p[0]);
    close(p[1]);
    const std::string longName = "/" + std::string(FILE_PATH_MAX, 'g');
    EXPECT_EQ(
        text(fileCreateGhost(longName.c_str(), 1, 0)),
        text(tmpPrintf("Can't write file '%s': %s", longName.c_str(), errnoText(ENAMETOOLONG))));
    // On /dev/full the failure comes from writing the byte and is reported as ENOSPC.
    EXPECT_EQ(text(fileCreateGhost("/dev/full", 1, 0)),
              "Can't write file '/dev/full': " + err(ENOSPC));
}

TEST_F(FileOps, LargeFileSelfTestPassesAndLeavesNothing) {
    const char* old = getenv("TMPDIR");
    const std::string saved = old ? old : "";
    // TMPDIR points the self-test at the test's directory. It is restored, or unset if it was
    // unset before, before any check runs.
    setenv("TMPDIR", tmp.path().c_str(), 1);
    ErrorText result = fileLargeFileSelfTest();
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_EQ(result, nullptr) << result;
    // An empty directory afterwards shows the self-test removed what it created.
    EXPECT_EQ(dirIsEmpty(tmp.path().c_str()), 1);
}

TEST_F(FileOps, LargeFileSelfTestReportsAnUnwritableDirectory) {
    const char* old = getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", path("missing").c_str(), 1);
    const std::string result = text(fileLargeFileSelfTest());
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // The name under "missing" ends in six random letters or digits, so the regex accepts any of
    // them.
    EXPECT_TRUE(matches(result, "^Can't write file '.*/missing/test\\.[A-Za-z0-9]{6}': No such "
                                "file or directory \\(errno 2\\)$"))
        << result;
}

// --- Line appends ---

TEST_F(FileOps, AppendedLinesCarryTheTimeAndGoToTheEnd) {
    const std::string p = path("lines");
    writeFile(p, "first\n");
    logAppendLine(p.c_str(), "hello %d %s", 1, "there");
    // "100% sure" goes in as an argument to "%s", so its percent sign is not read as a format.
    logAppendLine(p.c_str(), "%s", "100% sure");
    std::istringstream in(readFile(p));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "first");
    std::getline(in, line);
    // The line must start with a bracketed time in the form of three letters with a leading
    // capital, a dot, a two-digit day, then hours and minutes.
    EXPECT_TRUE(matches(line, "^\\[[A-Z][a-z]{2}\\.[0-3][0-9] [0-2][0-9]:[0-5][0-9]\\] hello 1 "
                              "there$"))
        << line;
    std::getline(in, line);
    EXPECT_TRUE(matches(line, "^\\[[^]]*\\] 100% sure$")) << line;
    // Exactly two lines were added after "first".
    EXPECT_FALSE(std::getline(in, line));

    // A path in a missing directory, or one that is too long, reports nothing, and no directory is
    // created for it.
    logAppendLine(path("nodir/lines").c_str(), "lost");
    EXPECT_FALSE(exists(path("nodir")));
    logAppendLine(("/" + std::string(FILE_PATH_MAX, 'l')).c_str(), "lost");

    {
        Redirect out(STDOUT_FILENO, path("stdout"), O_WRONLY | O_CREAT | O_TRUNC);
        printf("before ");
        logAppendLine("-", "to %s", "stdout");
    }
    // The time-stamped line comes after the "before " that printf had already buffered, on the
    // same line.
    EXPECT_TRUE(matches(readFile(path("stdout")), "^before \\[[^]]*\\] to stdout\n$"))
        << readFile(path("stdout"));
}

// Whether the kernel's lock table shows pid waiting for a POSIX lock ("N: -> POSIX ADVISORY
// WRITE pid ...").
bool blockedOnLock(pid_t pid) {
    // In a line such as "1: -> POSIX ADVISORY WRITE 1234 ...", the split fields give f[1] == "->"
    // for a waiting request and f[5] == "1234" for the pid.
    std::istringstream table(readFile("/proc/locks"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        if (f.size() > 5 && f[1] == "->" && f[2] == "POSIX" && f[5] == std::to_string(pid))
            return true;
    }
    return false;
}

// The append waits while another process holds a lock on the file.
TEST_F(FileOps, AppendWaitsForTheFileLock) {
    // The holder takes a lockf lock and reports it on fromHolder. It then waits for a byte on
    // toHolder, writes its line and exits, which releases the lock. The appender is forked only
    // after the lock is known to be held.
    Watchdog watchdog;
    const std::string p = path("locked");
    writeFile(p, "");
    int toHolder[2];
    int fromHolder[2];
    ASSERT_EQ(pipe2(toHolder, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(fromHolder, O_CLOEXEC), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(p.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || lockf(fd, F_LOCK, 0) != 0)
            _exit(1);
        char c = 'l';
        if (write(fromHolder[1], &c, 1) != 1 || read(toHolder[0], &c, 1) != 1)
            _exit(1);
        if (write(fd, "holder\n", 7) != 7)
            _exit(1);
        _exit(0); // the lock goes with the process
    }
    char c = 0;
    ASSERT_EQ(read(fromHolder[0], &c, 1), 1);
    const pid_t appender = fork();
    if (appender == 0) {
        logAppendLine(p.c_str(), "appender");
        _exit(0);
    }
    // The appender's request shows as a blocked lock in the kernel's table.
    bool waiting = false;
    // The loop polls up to 6000 times, 10 ms apart, so up to 60 seconds, which is within the
    // Watchdog's 120.
    for (int i = 0; i < 6000 && !waiting; i++) {
        waiting = blockedOnLock(appender);
        if (!waiting)
            usleep(10000);
    }
    EXPECT_TRUE(waiting) << readFile("/proc/locks");
    // While the appender waits on the lock, the file stays empty.
    EXPECT_EQ(readFile(p), "");
    // This byte lets the holder write its line and exit, which releases the lock to the appender.
    ASSERT_EQ(write(toHolder[1], "g", 1), 1);
    int status = 0;
    EXPECT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(waitpid(appender, &status, 0), appender);
    EXPECT_EQ(status, 0);
    for (int fd : {toHolder[0], toHolder[1], fromHolder[0], fromHolder[1]})
        close(fd);
    // The holder's line comes first, and the appender's time-stamped line follows at the end.
    EXPECT_TRUE(matches(readFile(p), "^holder\n\\[[^]]*\\] appender\n$")) << readFile(p);
}

// --- Patterns ---

TEST_F(FileOps, GlobAddsMatchesOrThePatternItself) {
    // ".hidden.txt" is not among the expected matches for "*.txt", so a leading wildcard skips
    // names that begin with a dot.
    for (const char* name : {"a.txt", "b.txt", "c.log", ".hidden.txt"})
        writeFile(path(name), "");
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    writeFile(path("sub/d.txt"), "");
    char oldCwd[4096];
    ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
    // Relative patterns such as "*.log" are resolved in the temporary directory. Matches come back
    // as full paths, while a relative pattern with no match is added exactly as written.
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", path("sub").c_str(), 1);
    const std::string missing = path("none*");
    struct Case {
        std::string pattern;
        std::vector<std::string> added;
    } cases[] = {
        {path("*.txt"), {path("a.txt"), path("b.txt")}},
        {path("[ac].*"), {path("a.txt"), path("c.log")}},
        {path("*/*.txt"), {path("sub/d.txt")}},
        {"*.log", {path("c.log")}},
        {"./b.*", {path("b.txt")}},
        {"~/*", {path("sub/d.txt")}},
        {path("c.log"), {path("c.log")}},
        {missing, {missing}},
        {"missing.txt", {"missing.txt"}},
        {"$(touch pwned)*", {"$(touch pwned)*"}},
        {"", {""}},
        {"-", {"-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        int count = 0;
        char** array = nullptr;
        // Each case starts from a one-entry array, so the checks show that pathGlob appends after
        // existing entries and leaves them as they were.
        ASSERT_EQ(strvAppend(&count, &array, "first"), 1);
        EXPECT_EQ(pathGlob(c.pattern.c_str(), &count, &array), 1);
        // Element 0 is the preset "first", so only the entries pathGlob added are compared.
        std::vector<std::string> got(array + 1, array + count);
        EXPECT_EQ(got, c.added);
        EXPECT_STREQ(array[0], "first");
        strvFree(&count, &array);
    }
    // The "$(touch pwned)*" pattern was added as plain text, and the command in it was never run.
    EXPECT_FALSE(exists(path("pwned")));
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
    ASSERT_EQ(chdir(oldCwd), 0);
}

// --- Streams ---

TEST_F(FileOps, StreamWriteAllGetsEverythingThroughANonBlockingPipe) {
    Watchdog watchdog;
    DrainedPipe pipe;
    // The stream writes to a dup of the non-blocking write end, so fclose closes only the dup and
    // finish() can still close writeEnd. One MiB exceeds what the pipe holds, so writes meet
    // EAGAIN until the child drains the pipe.
    ASSERT_EQ(fdSetNonBlocking(pipe.writeEnd), 1);
    FILE* stream = fdopen(dup(pipe.writeEnd), "w");
    ASSERT_NE(stream, nullptr);
    const std::string bytes = pattern(1 << 20);
    EXPECT_EQ(streamWriteAll(bytes.data(), bytes.size(), stream), nullptr);
    EXPECT_EQ(fflush(stream), 0);
    fclose(stream);
    EXPECT_EQ(pipe.finish(), bytes);
}

TEST_F(FileOps, StreamWriteAllReportsWhatIsLeft) {
    FILE* full = fopen("/dev/full", "we");
    ASSERT_NE(full, nullptr);
    // With no buffering, the write reaches /dev/full inside streamWriteAll, where the failure is
    // reported with the 10 bytes still unwritten.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(text(streamWriteAll("0123456789", 10, full)), "Can't write 10 bytes: " + err(ENOSPC));
    fclose(full);
}

TEST_F(FileOps, StreamWriteAllGivesUpAfterFifteenSecondsWithoutProgress) {
    // The program's bound is 15000 ms, and for the rest of the test the shortened bound is 300 ms.
    EXPECT_EQ(STREAM_WAIT.defaultMs(), 15000u);
    // The text names the bound the program keeps; the test waits a shorter one out.
    BoundShortened shorter(STREAM_WAIT, 300);
    Watchdog watchdog;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    FILE* stream = fdopen(p[1], "w");
    ASSERT_NE(stream, nullptr);
    setvbuf(stream, nullptr, _IONBF, 0);
    // Nobody reads the pipe, so once it is full no write makes progress until the bound runs out.
    const std::string bytes(256 * 1024, 'w'); // more than the pipe holds, and nobody reads
    const uint64_t start = monotonicMs();
    EXPECT_EQ(text(streamWriteAll(bytes.data(), bytes.size(), stream)),
              "Can't write for 15 seconds");
    // At least 290 ms must pass, which shows the call waited instead of failing at once.
    EXPECT_GE(monotonicMs() - start, 290u) << "it waited for the bound";
    fclose(stream);
    close(p[0]);
}

TEST_F(FileOps, StreamUpdateAtWritesInPlaceAndRestoresThePosition) {
    const std::string p = path("update");
    writeFile(p, "hello world, again");
    FILE* stream = fopen(p.c_str(), "r+e");
    ASSERT_NE(stream, nullptr);
    // Reading 3 bytes moves the stream position to 3. After the update at offset 6 replaces
    // "world", the position is 3 again, and the next character is the 'l' at index 3 of "hello".
    char head[4] = {};
    ASSERT_EQ(fread(head, 1, 3, stream), 3u);
    EXPECT_EQ(streamUpdateAt("WORLD", 5, stream, 6), nullptr);
    EXPECT_EQ(ftello(stream), 3);
    EXPECT_EQ(fgetc(stream), 'l');
    // Beyond 4 GiB in a sparse file.
    const off_t far = static_cast<off_t>(4 * GiB + 7);
    // The write at 4 GiB + 7 leaves a hole. The position is 4, because fgetc advanced it from 3.
    EXPECT_EQ(streamUpdateAt("FAR", 3, stream, far), nullptr);
    EXPECT_EQ(ftello(stream), 4);
    fclose(stream);
    const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    char head18[19] = {};
    EXPECT_EQ(pread(fd, head18, 18, 0), 18);
    // Only bytes 6 to 10 changed: "world" became "WORLD".
    EXPECT_STREQ(head18, "hello WORLD, again");
    char got[4] = {};
    EXPECT_EQ(pread(fd, got, 3, far), 3);
    close(fd);
    EXPECT_STREQ(got, "FAR");
    // The file now ends just after "FAR" at far + 3.
    EXPECT_EQ(fileSize(p.c_str()), far + 3);
}

TEST_F(FileOps, StreamUpdateAtFailsOnAStreamWithoutPositions) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    FILE* stream = fdopen(p[1], "w");
    ASSERT_NE(stream, nullptr);
    // A pipe has no position, so the update fails with ESPIPE.
    EXPECT_EQ(text(streamUpdateAt("x", 1, stream, 0)), "Can't update file content: " + err(ESPIPE));
    fclose(stream);
    close(p[0]);
}

TEST_F(FileOps, StdoutAtLineMarksALineOfItsOwn) {
    {
        Redirect out(STDOUT_FILENO, path("stdout"), O_WRONLY | O_CREAT | O_TRUNC);
        printf("partial");
        // Output pending without a newline ("partial") is ended first. The text then follows on
        // its own line, marked with '@' and ended with a newline.
        stdoutAtLine("step %d of %s", 3, "5");
    }
    EXPECT_EQ(readFile(path("stdout")), "partial\n@step 3 of 5\n");
}

// --- Descriptors ---

TEST_F(FileOps, NonBlockingModeKeepsTheOtherFlags) {
    const int fd = open(path("flags").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Non-blocking mode keeps O_APPEND and the access mode. Setting it twice still returns 1, and
    // fdSetBlocking clears only O_NONBLOCK.
    EXPECT_EQ(fdSetNonBlocking(fd), 1);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND | O_ACCMODE),
              O_NONBLOCK | O_APPEND | O_WRONLY);
    EXPECT_EQ(fdSetNonBlocking(fd), 1);
    EXPECT_EQ(fdSetBlocking(fd), 1);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND | O_ACCMODE), O_APPEND | O_WRONLY);
    close(fd);
}

TEST_F(FileOps, NonBlockingModeFailuresAreLogged) {
    LogRecorder log;
    // The number is closed right after it is opened, so fcntl on it fails with EBADF.
    const int closed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(closed);
    EXPECT_EQ(fdSetNonBlocking(closed), 0);
    EXPECT_TRUE(log.only(logCat.error, "fd", 27, "fcntl(O_NONBLOCK) failed: " + err(EBADF)));
    // Clearing the recorder makes each only() check see just the record from its own call.
    log.clear();
    EXPECT_EQ(fdSetBlocking(closed), 0);
    EXPECT_TRUE(log.only(logCat.error, "fd", 53, "fcntl(O_NONBLOCK) failed: " + err(EBADF)));
}

// Readiness now, for the states a descriptor can be in; errors and hang-ups count as ready
// (a read or write would not block), a descriptor that is not open as not ready.
TEST_F(FileOps, ReadinessNowForEachStateOfADescriptor) {
    Watchdog watchdog;
    // hungUp has no writer, so reading gives end of file. full cannot take another write. noReader
    // has no reader, so a write fails with EPIPE. Each of these calls returns without blocking.
    // closed is a number that was open a moment ago.
    int empty[2], data[2], hungUp[2], full[2], noReader[2];
    for (int* p : {empty, data, hungUp, full, noReader})
        ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(write(data[1], "d", 1), 1);
    close(hungUp[1]);
    fillPipe(full[1]);
    close(noReader[0]);
    const int closed = dup(empty[0]);
    close(closed);
    // -1: not asked (a read end is never written, a write end never read).
    struct Case {
        const char* what;
        int fd;
        int readable, writable;
    } cases[] = {
        {"empty pipe", empty[0], 0, -1},     {"pipe with data", data[0], 1, -1},
        {"hung-up pipe", hungUp[0], 1, -1},  {"empty pipe's write end", empty[1], -1, 1},
        {"full pipe", full[1], -1, 0},       {"pipe without reader", noReader[1], -1, 1},
        {"closed descriptor", closed, 0, 0}, {"negative descriptor", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.readable >= 0) {
            EXPECT_EQ(fdReadable(c.fd), c.readable);
            // A 50 ms wait must agree with the immediate check. In the not-ready cases the wait
            // times out and returns 0.
            EXPECT_EQ(fdWaitReadable(c.fd, 50), c.readable);
        }
        if (c.writable >= 0) {
            EXPECT_EQ(fdWritable(c.fd), c.writable);
            EXPECT_EQ(fdWaitWritable(c.fd, 50), c.writable);
        }
    }
    // hungUp[1] and noReader[0] were closed during setup and are left out here.
    for (int fd : {empty[0], empty[1], data[0], data[1], hungUp[0], full[0], full[1], noReader[1]})
        close(fd);
}

TEST_F(FileOps, WaitsEndForInvalidDescriptorsAndHangUpsEvenWithoutLimit) {
    Watchdog watchdog;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const int closed = dup(p[0]);
    close(closed);
    // A limit of 0 means no limit. An invalid descriptor must still return 0 at once, and the
    // Watchdog catches a hang.
    EXPECT_EQ(fdWaitReadable(closed, 0), 0);
    EXPECT_EQ(fdWaitWritable(closed, 0), 0);
    close(p[1]);
    // With its writer closed, the read end reports ready even though no data ever arrived.
    EXPECT_EQ(fdWaitReadable(p[0], 0), 1);
    close(p[0]);
}

TEST_F(FileOps, FifoTurnsReadableWithDataAndWithItsWriterGone) {
    Watchdog watchdog;
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    // O_NONBLOCK lets the FIFO open for reading with no writer present. Before any writer has
    // opened it, it is not readable.
    const int r = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(r, 0);
    EXPECT_EQ(fdReadable(r), 0);
    // This blocking open succeeds at once because the FIFO is already open for reading.
    const int w = open(path("fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    EXPECT_EQ(fdReadable(r), 0);
    EXPECT_EQ(fdWritable(w), 1);
    ASSERT_EQ(write(w, "x", 1), 1);
    EXPECT_EQ(fdWaitReadable(r, 0), 1);
    char c = 0;
    ASSERT_EQ(read(r, &c, 1), 1);
    EXPECT_EQ(fdReadable(r), 0);
    // With the byte consumed and the writer still open, a 30 ms wait times out with 0.
    EXPECT_EQ(fdWaitReadable(r, 30), 0);
    close(w);
    // Once the writer is gone, the FIFO reports ready, so an unlimited wait returns at once.
    EXPECT_EQ(fdWaitReadable(r, 0), 1);
    close(r);
}

TEST_F(FileOps, WaitWithoutLimitLastsUntilTheDescriptorIsReady) {
    Watchdog watchdog;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    // The pipe is filled, then a child frees space after 300 ms. fdWaitWritable with no limit must
    // block until then and return 1.
    fillPipe(p[1]);
    const pid_t reader = fork();
    if (reader == 0) {
        usleep(300000);
        char block[65536];
        _exit(read(p[0], block, sizeof block) > 0 ? 0 : 1);
    }
    EXPECT_EQ(fdWaitWritable(p[1], 0), 1);
    int status = 0;
    EXPECT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_EQ(status, 0);
    close(p[0]);
    close(p[1]);
}

TEST_F(FileOps, FdWriteAllWaitsOutAFullPipe) {
    Watchdog watchdog;
    DrainedPipe pipe;
    ASSERT_EQ(fdSetNonBlocking(pipe.writeEnd), 1);
    const std::string bytes = pattern(1 << 20);
    // The write end is non-blocking and 1 MiB exceeds the pipe, so fdWriteAll must wait out EAGAIN
    // until the child drains it.
    EXPECT_EQ(fdWriteAll(pipe.writeEnd, bytes.data(), bytes.size()), nullptr);
    EXPECT_EQ(pipe.finish(), bytes);
}

TEST_F(FileOps, FdWriteAllReportsOtherErrors) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // The error text names the byte count and the descriptor number.
    EXPECT_EQ(text(fdWriteAll(full, "12345", 5)),
              "Can't write 5 bytes to fd " + std::to_string(full) + ": " + err(ENOSPC));
    close(full);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    close(p[0]);
    // Ignoring SIGPIPE makes a write to a pipe with no reader fail with EPIPE instead of ending
    // the process. The earlier handler is restored afterwards.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    EXPECT_EQ(text(fdWriteAll(p[1], "abc", 3)),
              "Can't write 3 bytes to fd " + std::to_string(p[1]) + ": " + err(EPIPE));
    sigaction(SIGPIPE, &saved, nullptr);
    close(p[1]);
    // Writing zero bytes succeeds even on -1.
    EXPECT_EQ(fdWriteAll(-1, "", 0), nullptr);
}

// --- Directories ---

TEST_F(FileOps, EmptinessAndFirstEntry) {
    ASSERT_EQ(mkdir(path("empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("dotted").c_str(), 0755), 0);
    writeFile(path("dotted/.hidden"), "");
    ASSERT_EQ(mkdir(path("one").c_str(), 0755), 0);
    writeFile(path("one/only"), "");
    writeFile(path("file"), "");
    struct Case {
        const char* name;
        int empty;
        const char* first;
    } cases[] = {
        {"empty", 1, nullptr}, {"dotted", 0, ".hidden"}, {"one", 0, "only"},
        {"file", 0, nullptr},  {"missing", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dirIsEmpty(path(c.name).c_str()), c.empty);
        const char* first = dirFirstEntry(path(c.name).c_str());
        if (c.first)
            EXPECT_STREQ(first, c.first);
        else
            EXPECT_EQ(first, nullptr);
    }
}

TEST_F(FileOps, TemporaryDirectoriesGetFreshPrivateNames) {
    struct Case {
        const char* parent;
        const char* prefix;
        const char* shape;
    } cases[] = {
        {"", "run-", "/run-[0-9A-Za-z]{8}$"},
        {"/", "run-", "/run-[0-9A-Za-z]{8}$"},
        {"", "", "/[0-9A-Za-z]{8}$"},
        {"", nullptr, "/[0-9A-Za-z]{8}$"},
    };
    // Over the 4 cases × 20 calls, every made name must be new, and each directory must be private
    // (0700).
    std::set<std::string> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        // A parent of "" or "/" appended to the temp path must still yield a single '/' before the
        // name.
        const std::string parent = tmp.path() + c.parent;
        for (int i = 0; i < 20; i++) {
            const char* name = nullptr;
            ASSERT_EQ(dirMakeTemp(parent.c_str(), c.prefix, &name), nullptr);
            ASSERT_NE(name, nullptr);
            const std::string made = name;
            EXPECT_EQ(made.substr(0, tmp.path().size() + 1), tmp.path() + "/") << made;
            EXPECT_EQ(made.find("//"), std::string::npos) << made;
            EXPECT_TRUE(matches(made, c.shape)) << made;
            EXPECT_EQ(fileIsDir(name), 1);
            EXPECT_EQ(modeOf(made), 0700u);
            EXPECT_TRUE(seen.insert(made).second) << "reused " << made;
        }
    }
    const char* name = nullptr;
    // The failure text here is the errno text alone, without a path.
    EXPECT_EQ(text(dirMakeTemp(path("missing").c_str(), "x", &name)), err(ENOENT));
    writeFile(path("file"), "");
    EXPECT_EQ(text(dirMakeTemp(path("file").c_str(), "x", &name)), err(ENOTDIR));
}

// A tree with nested directories, files, a FIFO and links to the outside; what lies outside must
// never be touched by a removal.
class TreeTest : public FileOps {
  protected:
    // The tree holds absolute links to "outside", a private subdirectory with a private file of
    // two blocks plus one byte, a FIFO and a hidden file.
    void SetUp() override {
        FileOps::SetUp();
        ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
        writeFile(path("outside/keep"), "outside");
        ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
        writeFile(path("tree/a"), "a");
        writeFile(path("tree/.dot"), "dot", 0600);
        ASSERT_EQ(mkfifo(path("tree/fifo").c_str(), 0600), 0);
        ASSERT_EQ(symlink(path("outside").c_str(), path("tree/dirlink").c_str()), 0);
        ASSERT_EQ(symlink(path("outside/keep").c_str(), path("tree/filelink").c_str()), 0);
        ASSERT_EQ(mkdir(path("tree/sub").c_str(), 0700), 0);
        writeFile(path("tree/sub/b"), pattern(FILE_COPY_BLOCK * 2 + 1), 0600);
        ASSERT_EQ(chmod(path("tree/sub/b").c_str(), 0600), 0);
        ASSERT_EQ(mkdir(path("tree/sub/deeper").c_str(), 0755), 0);
        writeFile(path("tree/sub/deeper/c"), "c");
    }
    void expectOutsideIntact() {
        EXPECT_EQ(readFile(path("outside/keep")), "outside");
        // The outside file keeps its text, and the outside directory still gives "keep" as its
        // first entry.
        EXPECT_EQ(dirFirstEntry(path("outside").c_str()), std::string("keep"));
    }
};

TEST_F(TreeTest, RemoveFilesLeavesSubdirectories) {
    // Only entries directly in the tree that are not directories go. This includes the FIFO and
    // both links, which are removed themselves, not their targets.
    EXPECT_EQ(dirRemoveFiles(path("tree").c_str()), nullptr);
    for (const char* gone : {"a", ".dot", "fifo", "dirlink", "filelink"})
        EXPECT_FALSE(exists(path("tree/") + gone)) << gone;
    EXPECT_EQ(readFile(path("tree/sub/deeper/c")), "c");
    EXPECT_TRUE(exists(path("tree/sub/b")));
    expectOutsideIntact();
    // A missing path and a regular file both fail as "Can't open directory", with the errno text.
    EXPECT_EQ(text(dirRemoveFiles(path("missing").c_str())),
              "Can't open directory '" + path("missing") + "': " + err(ENOENT));
    EXPECT_EQ(text(dirRemoveFiles(path("tree/sub/b").c_str())),
              "Can't open directory '" + path("tree/sub/b") + "': " + err(ENOTDIR));
}

TEST_F(TreeTest, RemoveTreeRemovesEverythingBelowButNothingALinkPointsAt) {
    EXPECT_EQ(dirRemoveTree(path("tree").c_str()), nullptr);
    EXPECT_FALSE(exists(path("tree")));
    expectOutsideIntact();
    // A link to a directory is removed as a link.
    ASSERT_EQ(symlink(path("outside").c_str(), path("toplink").c_str()), 0);
    // A link passed at the top is removed as a link, and its target directory stays.
    EXPECT_EQ(dirRemoveTree(path("toplink").c_str()), nullptr);
    EXPECT_FALSE(exists(path("toplink")));
    expectOutsideIntact();
    // A plain file passed directly is removed too.
    EXPECT_EQ(dirRemoveTree(path("outside/keep").c_str()), nullptr);
    EXPECT_FALSE(exists(path("outside/keep")));
    EXPECT_EQ(text(dirRemoveTree(path("missing").c_str())),
              "Can't remove file '" + path("missing") + "': " + err(ENOENT));
    // A path below a missing directory is reported as a file that cannot be removed.
    EXPECT_EQ(text(dirRemoveTree(path("outside/gone/below").c_str())),
              "Can't remove file '" + path("outside/gone/below") + "': " + err(ENOENT));
}

TEST_F(TreeTest, CopyTreeCopiesFilesDirectoriesAndLinksButNoSpecialFiles) {
    Watchdog watchdog; // a FIFO opened for copying would block
    // With umask 022, the new top directory gets 0755, while the copies of sub and sub/b keep
    // their source modes of 0700 and 0600.
    UmaskGuard mask(022);
    EXPECT_EQ(dirCopyTree(path("tree").c_str(), path("copy").c_str()), nullptr);
    EXPECT_EQ(readFile(path("copy/a")), "a");
    EXPECT_EQ(readFile(path("copy/.dot")), "dot");
    EXPECT_EQ(readFile(path("copy/sub/b")), pattern(FILE_COPY_BLOCK * 2 + 1));
    EXPECT_EQ(readFile(path("copy/sub/deeper/c")), "c");
    // The FIFO is skipped and nothing is made in its place.
    EXPECT_FALSE(exists(path("copy/fifo")));
    char target[4096] = {};
    ASSERT_GT(readlink(path("copy/dirlink").c_str(), target, sizeof target - 1), 0);
    // The link is copied as a link with the same target text, not followed.
    EXPECT_EQ(std::string(target), path("outside"));
    EXPECT_EQ(modeOf(path("copy/sub/b")), 0600u);
    EXPECT_EQ(modeOf(path("copy/sub")), 0700u);
    EXPECT_EQ(modeOf(path("copy")), 0755u);
    expectOutsideIntact();

    // Into an existing directory, over older copies.
    writeFile(path("copy/a"), "older and longer");
    // Trailing slashes are accepted. An existing longer file in the target is replaced by the
    // source's contents.
    EXPECT_EQ(dirCopyTree(path("tree/").c_str(), path("copy/").c_str()), nullptr);
    EXPECT_EQ(readFile(path("copy/a")), "a");
}

TEST_F(TreeTest, CopyTreeIntoItsOwnSubdirectoryEnds) {
    Watchdog watchdog;
    EXPECT_EQ(dirCopyTree(path("tree").c_str(), path("tree/sub/inner").c_str()), nullptr);
    EXPECT_EQ(readFile(path("tree/sub/inner/a")), "a");
    EXPECT_EQ(readFile(path("tree/sub/inner/sub/deeper/c")), "c");
    EXPECT_FALSE(exists(path("tree/sub/inner/sub/inner")));
}

TEST_F(TreeTest, CopyTreeFailures) {
    // When the source is missing, nothing is created at the target.
    EXPECT_EQ(text(dirCopyTree(path("missing").c_str(), path("copy").c_str())),
              "Can't open directory '" + path("missing") + "': " + err(ENOENT));
    EXPECT_FALSE(exists(path("copy")));
    // A target whose parent is missing fails for the directory as a whole.
    EXPECT_EQ(text(dirCopyTree(path("tree").c_str(), path("nodir/copy").c_str())),
              "Can't copy directory from '" + path("tree") + "' to '" + path("nodir/copy") +
                  "': " + err(ENOENT));
    // A directory in the way of a file is the first failure.
    ASSERT_EQ(mkdir(path("copy").c_str(), 0755), 0);
    // A directory standing where the file "a" would go gives EISDIR for that file.
    ASSERT_EQ(mkdir(path("copy/a").c_str(), 0755), 0);
    EXPECT_EQ(text(dirCopyTree(path("tree").c_str(), path("copy").c_str())),
              "Can't write file '" + path("copy/a") + "': " + err(EISDIR));
}

// Links planted in the target are replaced: the copy never writes through them.
TEST_F(TreeTest, CopyTreeReplacesLinksInTheTarget) {
    // The planted links are a file link to a victim, "sub" as a link to "outside", and "filelink"
    // to another target. After the copy the victim and "outside" are untouched, "sub" is a real
    // directory and "filelink" points where the source's link does.
    Watchdog watchdog;
    ASSERT_EQ(mkdir(path("copy").c_str(), 0755), 0);
    writeFile(path("outside/victim"), "victim");
    ASSERT_EQ(symlink(path("outside/victim").c_str(), path("copy/a").c_str()), 0);
    ASSERT_EQ(symlink(path("outside").c_str(), path("copy/sub").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", path("copy/filelink").c_str()), 0);
    EXPECT_EQ(dirCopyTree(path("tree").c_str(), path("copy").c_str()), nullptr);
    EXPECT_EQ(readFile(path("outside/victim")), "victim");
    EXPECT_FALSE(exists(path("outside/b")));
    EXPECT_EQ(readFile(path("copy/a")), "a");
    EXPECT_EQ(fileIsDir(path("copy/sub").c_str()), 1);
    EXPECT_EQ(readFile(path("copy/sub/deeper/c")), "c");
    char target[4096] = {};
    ASSERT_GT(readlink(path("copy/filelink").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), path("outside/keep"));
    // Copying again over a finished copy replaces its links as well.
    EXPECT_EQ(dirCopyTree(path("tree").c_str(), path("copy").c_str()), nullptr);
}

TEST_F(FileOps, TimesSumOverVisibleEntries) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
    struct Entry {
        const char* name;
        time_t atime, mtime;
    } entries[] = {{"one", 1000000100, 1000000000},
                   {"two", 1500000000, 1200000000},
                   {".hidden", 2000000000, 2000000000}};
    for (const Entry& e : entries) {
        writeFile(path("d/") + e.name, "x");
        // The first timespec is the access time and the second the modification time.
        const timespec times[2] = {{e.atime, 0}, {e.mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (path("d/") + e.name).c_str(), times, 0), 0);
    }
    ASSERT_EQ(mkdir(path("d/sub").c_str(), 0755), 0);
    const timespec subTimes[2] = {{1100000000, 0}, {1300000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("d/sub").c_str(), subTimes, 0), 0);
    time_t want = 0;
    // The expected sum is mtime plus ctime over the visible entries, including the directory
    // "sub". ctime cannot be set, so it is read back with stat.
    for (const char* name : {"one", "two", "sub"}) {
        struct stat st {};
        ASSERT_EQ(stat((path("d/") + name).c_str(), &st), 0);
        want += st.st_mtime + st.st_ctime;
    }
    // Both outputs start at -1 so the test sees that the call writes them. The path is given with
    // a trailing '/'.
    time_t sum = -1, latest = -1;
    dirTimesSum((path("d") + "/").c_str(), &sum, &latest);
    EXPECT_EQ(sum, want);
    // latest is the greatest access time among the visible entries: 1500000000 from "two", while
    // ".hidden" with 2000000000 is ignored.
    EXPECT_EQ(latest, 1500000000);
    dirTimesSum((path("missing") + "/").c_str(), &sum, &latest);
    // A missing directory gives 0 for both outputs.
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(latest, 0);
}

} // namespace
