// Files, directories and descriptors: path tests, copies, placeholder files, directory trees,
// complete writes and the non-blocking mode; failures are error texts the caller owns.
#pragma once

#include "runtime/errortext.h"
#include "runtime/bound.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Longest path the operations take; a longer one counts as not openable.
constexpr size_t FILE_PATH_MAX = 4095;
// Block size of fileCopy.
constexpr size_t FILE_COPY_BLOCK = 16384;

// 1 when the path names a regular file (links followed), else 0.
int fileIsRegular(const char* path);
// 1 when the path names a directory (links followed), else 0.
int fileIsDir(const char* path);
// The size in bytes, 0 when the path cannot be examined.
off_t fileSize(const char* path);
// Copies from to to ("-": standard input or output). A new target gets the source's permission
// bits; a target that is the source itself is refused.
ErrorText fileCopy(const char* from, const char* to);
// Creates or empties path and gives it size bytes of which only the last ("X") is written; a
// positive when becomes its access and modification time.
ErrorText fileCreateGhost(const char* path, uint64_t size, time_t when);
// Makes a 5 GiB ghost file in the temporary directory and reads its last byte back through a
// stream and through a descriptor; the file is removed afterwards.
ErrorText fileLargeFileSelfTest();
// Appends "[Mon.dd HH:MM] text\n" to path under an exclusive lock ("-": standard output); a path
// that cannot be opened is ignored.
void logAppendLine(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Adds the existing paths matching the pattern (after pathExpand), or the pattern itself when none
// matches or it is empty or "-", to the string vector; 1, or 0 when memory ran out.
int pathGlob(const char* pattern, int* count, char*** array);

// How long streamWriteAll waits for a stream that takes nothing: 15 s.
extern TimeBound STREAM_WAIT;
// Writes all bytes to the stream, waiting up to STREAM_WAIT whenever it is not writable.
ErrorText streamWriteAll(const void* bytes, size_t length, FILE* stream);
// Writes the bytes at offset and puts the stream back where it was.
ErrorText streamUpdateAt(const void* bytes, size_t length, FILE* stream, off_t offset);
// "\n@text\n" on standard output, flushed.
void stdoutAtLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Set or clear O_NONBLOCK, keeping the other status flags; a failure is logged. 1 on success.
int fdSetNonBlocking(int fd);
int fdSetBlocking(int fd);
// 1 when a read (write) would not block now: data, end of file, an error or a hang-up; 0 when
// it would, and for a descriptor that is not open.
int fdReadable(int fd);
int fdWritable(int fd);
// The same, waiting up to timeoutMs (0: without limit); 0 after the time-out or at once for a
// descriptor that is not open.
int fdWaitReadable(int fd, unsigned timeoutMs);
int fdWaitWritable(int fd, unsigned timeoutMs);
// Writes all bytes, waiting up to 120 s for the descriptor whenever it would block.
ErrorText fdWriteAll(int fd, const void* bytes, size_t length);

// 1 when the directory holds no entry but "." and "..", 0 otherwise or when it cannot be opened.
int dirIsEmpty(const char* path);
// The first entry's name (static buffer), null when there is none or no directory.
const char* dirFirstEntry(const char* path);
// Creates parent/<prefix><8 random letters and digits>, private to the user; *name gets its path
// (static buffer). Null on success, else the errno text.
ErrorText dirMakeTemp(const char* parent, const char* prefix, const char** name);
// Removes every entry that is not a directory.
ErrorText dirRemoveFiles(const char* path);
// Removes a file, or a directory with everything below it; links are removed, not followed.
ErrorText dirRemoveTree(const char* path);
// Copies the tree below from into to (created when missing): directories, regular files and
// links as links; other special files are skipped.
ErrorText dirCopyTree(const char* from, const char* to);
// Over the entries of dir (ending in "/") not starting with ".": the sum of their modification
// and status-change times and the latest access time; both 0 when dir cannot be opened.
void dirTimesSum(const char* dir, time_t* sum, time_t* latest);
