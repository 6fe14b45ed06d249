// Files, directories and descriptors. Directory walks work relative to open directory
// descriptors and never follow links, so a link planted in a tree cannot redirect a removal or a
// copy to somewhere outside it.
#include "runtime/fileops.h"

#include "runtime/errortext.h"
#include "runtime/durations.h"
#include "runtime/logging.h"
#include "runtime/strunits.h"
#include "runtime/strutil.h"
#include "runtime/tmptext.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// streamWriteAll hands STREAM_WAIT.ms() to fdWaitWritable as the wait for each stall, so this
// value is in milliseconds.
TimeBound STREAM_WAIT(15000);

namespace {

// Room for the longest accepted path plus its terminating zero: 4096 bytes.
constexpr size_t PATH_BUFFER = FILE_PATH_MAX + 1;
// fdWriteAll gives every stall of the descriptor a fresh wait of this length.
constexpr unsigned FD_WAIT_MS = 120000;
// 5 × 1024³ bytes, so the ghost file's last byte lies at offset 5368709119, which is beyond what
// 32 bits can hold.
constexpr uint64_t SELF_TEST_SIZE = 5368709120ull;

// True only for "." and ".."; ".x" and "..x" are ordinary names. name[2] is read only when name[1]
// is '.', so a one-letter name is never read past its end.
bool isDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// dir and name with one "/" between them into out (PATH_BUFFER bytes); false when too long.
bool joinPath(char* out, const char* dir, const char* name) {
    const size_t dirLength = strlen(dir);
    // A trailing slash on dir is reused, so "a/" and "a" joined with "b" both give "a/b". An empty
    // dir gives "/b".
    const bool slash = dirLength > 0 && dir[dirLength - 1] == '/';
    const int n = snprintf(out, PATH_BUFFER, "%s%s%s", dir, slash ? "" : "/", name);
    // snprintf returns the length it would have written, so n equal to PATH_BUFFER or more means
    // the text was cut short.
    return n >= 0 && static_cast<size_t>(n) < PATH_BUFFER;
}

// Paths longer than FILE_PATH_MAX are refused before any system call sees them.
bool tooLong(const char* path) {
    return strlen(path) > FILE_PATH_MAX;
}

// 0, or -1 with errno set. Linux releases the descriptor even when close reports EINTR, so it is
// never retried, and the interruption loses nothing.
int closeChecked(int fd) {
    return (close(fd) == 0 || errno == EINTR) ? 0 : -1;
}

// Writes all bytes, retrying interrupted and partial writes; false with errno set on failure.
bool writeFully(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that takes no bytes for a nonzero length would make the loop spin forever, so it
        // is reported as EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// One poll of fd for events, waiting up to waitMs (-1: no limit). 1 when ready, also for an
// error or a hang-up, which a read or write reports at once; 0 otherwise, and for a descriptor
// that is not open.
int pollOnce(int fd, short events, int waitMs) {
    // A negative descriptor is never passed to poll.
    if (fd < 0)
        return 0;
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, waitMs);
        // POLLNVAL means the descriptor is not open, so it counts as not ready, as the header
        // promises.
        if (n > 0)
            return (p.revents & POLLNVAL) != 0 ? 0 : 1;
        if (n == 0)
            return 0;
        // Any other poll failure reads as "not ready" rather than as an error.
        if (errno != EINTR && errno != EAGAIN)
            return 0;
        // With waitMs 0 there is no time to recompute, so an interrupted poll is simply repeated.
        if (waitMs != 0)
            return -1; // interrupted: the caller works out the time left
    }
}

int waitFor(int fd, short events, unsigned timeoutMs) {
    // The deadline is fixed once, so an interruption shortens the remaining wait instead of
    // restarting it. For example, with timeoutMs 1000 and an interruption at 400 ms, the next poll
    // waits 600.
    const uint64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
        // -1 asks poll to wait without limit; that is the meaning of timeoutMs 0.
        int waitMs = -1;
        if (timeoutMs != 0) {
            const uint64_t now = monotonicMs();
            // Once the deadline has passed, one last non-waiting poll decides the answer.
            if (now >= deadline)
                return pollOnce(fd, events, 0);
            waitMs = static_cast<int>(deadline - now);
        }
        const int ready = pollOnce(fd, events, waitMs);
        // Only -1, an interrupted wait, goes round the loop again.
        if (ready >= 0)
            return ready;
    }
}

int setNonBlockingFlag(int fd, bool on, int line) {
    // Only O_NONBLOCK is changed; every other status flag is written back as read. When the flag
    // is already as wanted, F_SETFL is skipped.
    const int flags = fcntl(fd, F_GETFL);
    // When F_GETFL failed, wanted is never used, because the condition below short-circuits on
    // flags < 0.
    const int wanted = flags < 0 ? 0 : (on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    if (flags < 0 || (wanted != flags && fcntl(fd, F_SETFL, wanted) < 0)) {
        logEntry(logCat.error, "fd", line,
                 logFormat("fcntl(O_NONBLOCK) failed: %s", errnoText(errno)));
        return 0;
    }
    return 1;
}

// These builders return temporary texts. Callers hand them back as ErrorText, whose constructor
// copies them before a later tmpPrintf can reuse the space.
const char* readError(const char* path, int e) {
    return tmpPrintf("Can't read file '%s': %s", path, errnoText(e));
}

const char* writeError(const char* path, int e) {
    return tmpPrintf("Can't write file '%s': %s", path, errnoText(e));
}

const char* openDirError(const char* path, int e) {
    return tmpPrintf("Can't open directory '%s': %s", path, errnoText(e));
}

const char* seekError(uint64_t offset, const char* path, int e) {
    return tmpPrintf("Can't seek to %" PRIu64 " in file '%s': %s", offset, path, errnoText(e));
}

// The directory open for reading, or null with errno set. Takes dirFd over.
DIR* openDir(int dirFd) {
    // A failed open upstream passes its -1 straight in; errno from that open is left untouched for
    // the caller's message.
    if (dirFd < 0)
        return nullptr;
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        // errno is saved because close may overwrite the fdopendir failure reason.
        const int e = errno;
        close(dirFd);
        errno = e;
    }
    return dir;
}

int openDirAt(int at, const char* name) {
    // O_NOFOLLOW makes the open fail on a link instead of entering the directory it points to, and
    // O_DIRECTORY makes it fail on anything that is not a directory.
    return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Copies from to to; the descriptors are closed by the caller's wrapper.
ErrorText copyData(int in, const char* from, int out, const char* to) {
    // One 16384-byte buffer serves every call, so a large block never sits on the stack.
    static char block[FILE_COPY_BLOCK];
    for (;;) {
        const ssize_t n = read(in, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return readError(from, errno);
        }
        // A read of 0 bytes is the end of the input and counts as success.
        if (n == 0)
            return nullptr;
        if (!writeFully(out, block, static_cast<size_t>(n)))
            return writeError(to, errno);
    }
}

// Removes everything below the open directory dirFd (named path); takes dirFd over.
ErrorText removeContents(int dirFd, const char* path) {
    // Works depth first. A subdirectory is emptied by recursion and then removed with
    // AT_REMOVEDIR, and the walk stops at the first failure. closedir releases dirFd on every path
    // after a successful openDir.
    DIR* dir = openDir(dirFd);
    if (dir == nullptr)
        return openDirError(path, errno);
    ErrorText failure;
    char child[PATH_BUFFER];
    while (failure == nullptr) {
        // Cleared so that a null from readdir can be told apart as either the end of the directory
        // or an error.
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                failure = openDirError(path, errno);
            break;
        }
        if (isDotEntry(entry->d_name))
            continue;
        if (!joinPath(child, path, entry->d_name)) {
            failure = tmpPrintf("Can't remove file '%s%s': %s", path, entry->d_name,
                                errnoText(ENAMETOOLONG));
            break;
        }
        struct stat st {};
        // Every step works relative to the open directory, so a path component renamed meanwhile
        // cannot redirect the removal.
        const int at = dirfd(dir);
        // A link to a directory is examined as a link, so it goes to plain unlinkat and only the
        // link disappears. If fstatat fails, the entry is still tried as a file.
        if (fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            // If the entry was swapped for a link after fstatat, openDirAt fails because of
            // O_NOFOLLOW. openDir then returns null, and the walk reports an error instead of
            // following the link.
            failure = removeContents(openDirAt(at, entry->d_name), child);
            if (failure == nullptr && unlinkat(at, entry->d_name, AT_REMOVEDIR) != 0)
                failure = tmpPrintf("Can't remove directory '%s': %s", child, errnoText(errno));
        } else if (unlinkat(at, entry->d_name, 0) != 0) {
            failure = tmpPrintf("Can't remove file '%s': %s", child, errnoText(errno));
        }
    }
    closedir(dir);
    return failure;
}

// Device and inode number identify the target directory; {0, 0} means it is not known yet.
struct Inode {
    dev_t dev;
    ino_t ino;
};

// Declared ahead because copyEntry and copyTree call each other.
ErrorText copyTree(const char* from, const char* to, const Inode& top);

ErrorText copyEntry(int srcDir, const char* name, const char* from, const char* to,
                    const Inode& top) {
    char src[PATH_BUFFER];
    char dst[PATH_BUFFER];
    if (!joinPath(src, from, name))
        return tmpPrintf("Can't read file '%s/%s': %s", from, name, errnoText(ENAMETOOLONG));
    if (!joinPath(dst, to, name))
        return tmpPrintf("Can't write file '%s/%s': %s", to, name, errnoText(ENAMETOOLONG));
    struct stat st {};
    // The source entry is examined relative to srcDir without following links, so a link is copied
    // as a link.
    if (fstatat(srcDir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return readError(src, errno);
    // A link already at the target's place is replaced, never written or copied through.
    struct stat there {};
    // Only a link found at dst is removed; an existing file or directory there is kept and filled.
    if (lstat(dst, &there) == 0 && S_ISLNK(there.st_mode) && unlink(dst) != 0)
        return writeError(dst, errno);
    if (S_ISDIR(st.st_mode)) {
        // The target itself, when it lies inside the source: copying it would never end.
        if (st.st_dev == top.dev && st.st_ino == top.ino)
            return nullptr;
        return copyTree(src, dst, top);
    }
    if (S_ISREG(st.st_mode))
        return fileCopy(src, dst);
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_BUFFER];
        // One byte is held back because readlinkat does not add a terminating zero.
        const ssize_t n = readlinkat(srcDir, name, target, sizeof target - 1);
        if (n < 0)
            return readError(src, errno);
        target[n] = '\0';
        if (symlink(target, dst) != 0)
            return writeError(dst, errno);
        return nullptr;
    }
    return nullptr; // FIFOs, sockets and devices have no content to copy
}

ErrorText copyTree(const char* from, const char* to, const Inode& top) {
    // The source root is opened by path; only the entries below it are read relative to the open
    // descriptor.
    DIR* dir = openDir(open(from, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr)
        return openDirError(from, errno);
    ErrorText failure;
    struct stat src {};
    if (fstat(dirfd(dir), &src) != 0)
        failure = openDirError(from, errno);
    // Others get no more than they had on the source; the owner keeps the right to fill it.
    else if (!fileIsDir(to) && mkdir(to, (src.st_mode & 0777) | S_IRWXU) != 0)
        failure =
            tmpPrintf("Can't copy directory from '%s' to '%s': %s", from, to, errnoText(errno));
    // Only the outermost call, which receives {0, 0}, records the target's identity; deeper calls
    // receive it already filled in.
    Inode target = top;
    struct stat dst {};
    if (failure == nullptr && top.ino == 0 && stat(to, &dst) == 0)
        target = Inode{dst.st_dev, dst.st_ino};
    while (failure == nullptr) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0)
                failure = openDirError(from, errno);
            break;
        }
        // The first failing entry ends the loop through the while condition.
        if (!isDotEntry(entry->d_name))
            failure = copyEntry(dirfd(dir), entry->d_name, from, to, target);
    }
    closedir(dir);
    return failure;
}

} // namespace

int fileIsRegular(const char* path) {
    struct stat st {};
    // stat follows links, so a link to a regular file counts as one.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int fileIsDir(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

off_t fileSize(const char* path) {
    struct stat st {};
    // An empty file and a path that cannot be examined both give 0.
    return stat(path, &st) == 0 ? st.st_size : 0;
}

ErrorText fileCopy(const char* from, const char* to) {
    // "-" stands for the standard stream, which is neither opened nor closed here.
    const bool fromStdin = strcmp(from, "-") == 0;
    const bool toStdout = strcmp(to, "-") == 0;
    if (tooLong(from))
        return readError(from, ENAMETOOLONG);
    if (tooLong(to))
        return writeError(to, ENAMETOOLONG);
    const int in = fromStdin ? STDIN_FILENO : open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return readError(from, errno);
    struct stat source {};
    if (fstat(in, &source) != 0) {
        const int e = errno;
        if (!fromStdin)
            close(in);
        return readError(from, e);
    }
    // A regular source passes on its permission bits; a pipe or terminal source gives 0666. Either
    // way the mode applies only when open creates the file, and the umask still applies.
    const mode_t mode = S_ISREG(source.st_mode) ? (source.st_mode & 0777) : 0666;
    // Opened without truncation: the target may turn out to be the source.
    const int out = toStdout ? STDOUT_FILENO : open(to, O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    ErrorText failure;
    struct stat target {};
    if (out < 0)
        failure = writeError(to, errno);
    else if (fstat(out, &target) != 0)
        failure = writeError(to, errno);
    else if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
        failure = tmpPrintf("Can't write file '%s': %s", to, "same file as the source");
    else if (!toStdout && S_ISREG(target.st_mode) && ftruncate(out, 0) != 0)
        failure = writeError(to, errno);
    if (failure == nullptr)
        failure = copyData(in, from, out, to);
    // The standard streams stay open. A close failure is reported only when nothing failed
    // earlier, so the first error wins.
    if (!fromStdin && closeChecked(in) != 0 && failure == nullptr)
        failure = readError(from, errno);
    if (out >= 0 && !toStdout && closeChecked(out) != 0 && failure == nullptr)
        failure = writeError(to, errno);
    return failure;
}

ErrorText fileCreateGhost(const char* path, uint64_t size, time_t when) {
    if (tooLong(path))
        return writeError(path, ENAMETOOLONG);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return writeError(path, errno);
    if (size > 0) {
        // For example, size 5368709120 seeks to 5368709119 and writes one byte, so the file length
        // equals size while every earlier byte is a hole that reads as zero.
        const uint64_t last = size - 1;
        // off_t is signed, so a last offset above INT64_MAX cannot be reached and is reported as
        // EOVERFLOW without calling lseek.
        const bool fits = last <= static_cast<uint64_t>(INT64_MAX);
        if (!fits || lseek(fd, static_cast<off_t>(last), SEEK_SET) < 0) {
            const int e = fits ? errno : EOVERFLOW;
            close(fd);
            unlink(path);
            return seekError(last, path, e);
        }
        if (!writeFully(fd, "X", 1)) {
            const int e = errno;
            close(fd);
            return writeError(path, e);
        }
    }
    if (when > 0) {
        // Access and modification times are both set to when with zero nanoseconds; a when of 0 or
        // less leaves the times as the write left them.
        const timespec times[2] = {{when, 0}, {when, 0}};
        if (futimens(fd, times) != 0) {
            const int e = errno;
            close(fd);
            return tmpPrintf("Can't set timestamp for ghost file '%s': %s", path, errnoText(e));
        }
    }
    if (closeChecked(fd) != 0)
        return writeError(path, errno);
    return nullptr;
}

ErrorText fileLargeFileSelfTest() {
    // A fresh name of our own instead of a fixed one that anybody could have planted a link at.
    const char* base = getenv("TMPDIR");
    char path[PATH_BUFFER];
    if (!joinPath(path, base != nullptr && *base != '\0' ? base : "/tmp", "test.XXXXXX"))
        return writeError(path, ENAMETOOLONG);
    // mkstemp replaces XXXXXX with a unique suffix and creates the file exclusively. The
    // descriptor is closed because fileCreateGhost reopens the file by name with O_TRUNC.
    const int made = mkstemp(path);
    if (made < 0)
        return writeError(path, errno);
    close(made);
    ErrorText failure = fileCreateGhost(path, SELF_TEST_SIZE, 0);
    if (failure != nullptr) {
        unlink(path);
        return failure;
    }
    const uint64_t last = SELF_TEST_SIZE - 1;
    // "e" is the glibc mode letter for close-on-exec. The stream path checks that stdio seeks past
    // 4 GiB, and the descriptor path below checks lseek.
    FILE* stream = fopen(path, "re");
    if (stream == nullptr)
        failure = tmpPrintf("Can't open file '%s': %s", path, errnoText(errno));
    else {
        int c = EOF;
        if (fseeko(stream, static_cast<off_t>(last), SEEK_SET) != 0)
            failure = seekError(last, path, errno);
        else if ((c = fgetc(stream)) == EOF)
            failure = readError(path, ferror(stream) ? errno : EIO);
        else if (c != 'X')
            failure = "No X";
        fclose(stream);
    }
    if (failure == nullptr) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        char c = 0;
        ssize_t n = 0;
        if (fd < 0)
            failure = tmpPrintf("Can't open file '%s': %s", path, errnoText(errno));
        else if (lseek(fd, static_cast<off_t>(last), SEEK_SET) < 0)
            failure = seekError(last, path, errno);
        else if ((n = read(fd, &c, 1)) != 1)
            failure = readError(path, n < 0 ? errno : EIO);
        else if (c != 'X')
            failure = "No X";
        if (fd >= 0)
            close(fd);
    }
    // Reached on every path once the ghost file exists, so the 5 GiB file never outlives the test.
    unlink(path);
    return failure;
}

void logAppendLine(const char* path, const char* format, ...) {
    const bool toStdout = strcmp(path, "-") == 0;
    // A path that is too long is dropped silently, like one that cannot be opened.
    if (!toStdout && tooLong(path))
        return;
    const int fd =
        toStdout ? STDOUT_FILENO : open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    // vasprintf allocates the text; on -1 nothing is allocated and no line is written.
    const int length = vasprintf(&text, format, args);
    va_end(args);
    if (length >= 0) {
        const char* stamp = tmpStrftime(time(nullptr), "[%b.%d %H:%M]");
        char* line = nullptr;
        const int lineLength = asprintf(&line, "%s %s\n", stamp, text);
        if (lineLength >= 0) {
            if (toStdout) {
                // Flushing first lets earlier buffered stdio output appear before this raw write.
                fflush(stdout);
                writeFully(fd, line, static_cast<size_t>(lineLength));
            } else {
                // From offset 0 to the end of any length: the whole file.
                while (lockf(fd, F_LOCK, 0) != 0 && errno == EINTR) {
                }
                writeFully(fd, line, static_cast<size_t>(lineLength));
                lockf(fd, F_ULOCK, 0);
            }
            free(line);
        }
        free(text);
    }
    if (!toStdout)
        close(fd);
}

int pathGlob(const char* pattern, int* count, char*** array) {
    // An empty pattern and "-" are kept verbatim and never handed to glob.
    if (pattern[0] == '\0' || strcmp(pattern, "-") == 0)
        return strvAppend(count, array, pattern);
    glob_t found{};
    // glob(3) alone: no shell, so a pattern cannot run anything.
    const int rc = glob(pathExpand(pattern), 0, nullptr, &found);
    // Only running out of memory counts as failure. No match or an unreadable directory falls back
    // to the unexpanded pattern, so "*.log" with no matches is added as "*.log".
    int ok = rc != GLOB_NOSPACE ? 1 : 0;
    if (rc == 0 && found.gl_pathc > 0) {
        // Appending stops at the first failed allocation, and ok reports it.
        for (size_t i = 0; i < found.gl_pathc && ok; i++)
            ok = strvAppend(count, array, found.gl_pathv[i]);
    } else if (ok) {
        ok = strvAppend(count, array, pattern);
    }
    // found was zero-initialised, so globfree is harmless even when glob matched nothing.
    globfree(&found);
    return ok;
}

ErrorText streamWriteAll(const void* bytes, size_t length, FILE* stream) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const size_t n = fwrite(p, 1, length, stream);
        p += n;
        length -= n;
        if (length == 0)
            break;
        // A short count without the error flag set is simply tried again.
        if (!ferror(stream))
            continue;
        const int e = errno;
        // The error flag is sticky, so it is cleared before the next fwrite.
        clearerr(stream);
        if (e != EAGAIN && e != EINTR)
            return tmpPrintf("Can't write %zu bytes: %s", length, errnoText(e));
        // A zero from fdWaitWritable means the wait ran out, and the write gives up.
        if (!fdWaitWritable(fileno(stream), static_cast<unsigned>(STREAM_WAIT.ms())))
            return "Can't write for 15 seconds";
    }
    return nullptr;
}

ErrorText streamUpdateAt(const void* bytes, size_t length, FILE* stream, off_t offset) {
    // Flushing first lets buffered data land at the old position before the seek moves away from
    // it.
    if (fflush(stream) != 0)
        return tmpPrintf("Can't update file content: %s", errnoText(errno));
    const off_t position = ftello(stream);
    if (position < 0 || fseeko(stream, offset, SEEK_SET) != 0)
        return tmpPrintf("Can't update file content: %s", errnoText(errno));
    ErrorText failure = streamWriteAll(bytes, length, stream);
    if (failure == nullptr && fflush(stream) != 0)
        failure = errnoText(errno);
    // The position comes back also after a failed write.
    if (fseeko(stream, position, SEEK_SET) != 0 && failure == nullptr)
        failure = errnoText(errno);
    // failure.get() is the inner reason, so the message reads, for example, "Can't update file
    // content: <reason>".
    return failure != nullptr ? tmpPrintf("Can't update file content: %s", failure.get()) : nullptr;
}

void stdoutAtLine(const char* format, ...) {
    // The leading newline puts the "@" line on a fresh line even after partial output.
    fputs("\n@", stdout);
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fputc('\n', stdout);
    fflush(stdout);
}

int fdSetNonBlocking(int fd) {
    return setNonBlockingFlag(fd, true, 27);
}

int fdSetBlocking(int fd) {
    return setNonBlockingFlag(fd, false, 53);
}

int fdReadable(int fd) {
    // A wait of 0 makes this a non-blocking check.
    return pollOnce(fd, POLLIN, 0);
}

int fdWritable(int fd) {
    return pollOnce(fd, POLLOUT, 0);
}

int fdWaitReadable(int fd, unsigned timeoutMs) {
    return waitFor(fd, POLLIN, timeoutMs);
}

int fdWaitWritable(int fd, unsigned timeoutMs) {
    return waitFor(fd, POLLOUT, timeoutMs);
}

ErrorText fdWriteAll(int fd, const void* bytes, size_t length) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t n = write(fd, p, length);
        if (n > 0) {
            p += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        // A write that takes nothing is treated like one that would block, so it waits for
        // writability instead of spinning.
        const int e = n < 0 ? errno : EAGAIN;
        // The 120 s limit applies to each stall separately, not to the whole write.
        if ((e != EAGAIN && e != EINTR) || !fdWaitWritable(fd, FD_WAIT_MS))
            return tmpPrintf("Can't write %zu bytes to fd %d: %s", length, fd, errnoText(e));
    }
    return nullptr;
}

int dirIsEmpty(const char* path) {
    // opendir follows links, and a path that cannot be opened reports "not empty".
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return 0;
    int empty = 1;
    while (const dirent* entry = readdir(dir)) {
        if (!isDotEntry(entry->d_name)) {
            empty = 0;
            break;
        }
    }
    closedir(dir);
    return empty;
}

const char* dirFirstEntry(const char* path) {
    // The returned name is overwritten by the next call.
    static char name[PATH_BUFFER];
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return nullptr;
    const char* found = nullptr;
    while (const dirent* entry = readdir(dir)) {
        if (!isDotEntry(entry->d_name)) {
            strCopyBounded(name, entry->d_name, sizeof name);
            found = name;
            break;
        }
    }
    closedir(dir);
    return found;
}

ErrorText dirMakeTemp(const char* parent, const char* prefix, const char** name) {
    static char path[PATH_BUFFER];
    static const char letters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr size_t LETTERS = sizeof letters - 1;
    constexpr int ATTEMPTS = 1000;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        unsigned char random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return errnoText(errno);
        char entry[PATH_BUFFER];
        int length = snprintf(entry, sizeof entry, "%s", prefix != nullptr ? prefix : "");
        // The prefix, the 8 random characters and the terminating zero must all fit in
        // PATH_BUFFER.
        if (length < 0 || static_cast<size_t>(length) + sizeof random >= sizeof entry)
            return errnoText(ENAMETOOLONG);
        for (unsigned char r : random)
            entry[length++] = letters[r % LETTERS];
        entry[length] = '\0';
        if (!joinPath(path, parent, entry))
            return errnoText(ENAMETOOLONG);
        // Readable by the owner alone: others have no business in a working directory.
        if (mkdir(path, 0700) == 0) {
            if (name != nullptr)
                *name = path;
            return nullptr;
        }
        if (errno != EEXIST)
            return errnoText(errno);
    }
    return errnoText(EEXIST);
}

ErrorText dirRemoveFiles(const char* path) {
    DIR* dir = openDir(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir == nullptr)
        return openDirError(path, errno);
    // The temporary text is held only until the return converts it, and no other temporary text is
    // made before then.
    const char* failure = nullptr;
    while (failure == nullptr) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr)
            break;
        if (isDotEntry(entry->d_name))
            continue;
        struct stat st {};
        const int at = dirfd(dir);
        // Directories stay. Because links are examined without being followed, a link to a
        // directory is removed like a file.
        if (fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (unlinkat(at, entry->d_name, 0) != 0) {
            char child[PATH_BUFFER];
            failure = tmpPrintf("Can't remove file '%s': %s",
                                joinPath(child, path, entry->d_name) ? child : entry->d_name,
                                errnoText(errno));
        }
    }
    closedir(dir);
    return failure;
}

ErrorText dirRemoveTree(const char* path) {
    struct stat st {};
    // lstat makes a link, even one to a directory, count as a file, so it is unlinked instead of
    // being entered.
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (unlink(path) != 0)
            return tmpPrintf("Can't remove file '%s': %s", path, errnoText(errno));
        return nullptr;
    }
    // openDirAt refuses a link planted at path between the lstat and the open.
    ErrorText failure = removeContents(openDirAt(AT_FDCWD, path), path);
    if (failure != nullptr)
        return failure;
    if (rmdir(path) != 0)
        return tmpPrintf("Can't remove directory '%s': %s", path, errnoText(errno));
    return nullptr;
}

ErrorText dirCopyTree(const char* from, const char* to) {
    // {0, 0} tells copyTree to record the target's identity itself.
    return copyTree(from, to, Inode{0, 0});
}

void dirTimesSum(const char* dir, time_t* sum, time_t* latest) {
    *sum = 0;
    *latest = 0;
    DIR* d = opendir(dir);
    if (d == nullptr)
        return;
    while (const dirent* entry = readdir(d)) {
        // Every name beginning with '.' is skipped, not only "." and "..".
        if (entry->d_name[0] == '.')
            continue;
        struct stat st {};
        if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        *sum += st.st_mtime + st.st_ctime;
        if (st.st_atime > *latest)
            *latest = st.st_atime;
    }
    closedir(d);
}
