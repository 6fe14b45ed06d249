// Temporary texts: short-lived strings cut from one process-wide ring, never freed by callers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>

// Size of the ring; a slice ends at the latest at byte TMP_RING_SIZE - 2 (the last byte is never
// used).
constexpr size_t TMP_RING_SIZE = 65528;
// Largest slice the ring hands out.
constexpr size_t TMP_ALLOC_MAX = TMP_RING_SIZE - 1;

// A slice of n bytes of the ring, not cleared; never null. n above TMP_ALLOC_MAX aborts.
char* tmpAlloc(size_t n);

// printf into a 1,024-byte slice, cut at 1,023 characters.
const char* tmpPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* tmpPrintf2(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* tmpVPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// "%s (errno %d)" with the system's text for e ("unknown error" when it has none).
const char* errnoText(int e);

// "Out of memory (%s:%d)" for the given source unit (named by its base name) and line.
const char* outOfMemoryText(const char* unit, int line);
#define OUT_OF_MEMORY() outOfMemoryText(__FILE__, __LINE__)

// Copies cut at 1,023 characters; the sanitized form turns bytes >= 128 into '?' and newlines into
// blanks.
const char* tmpCopy(const char* text);
const char* tmpCopySanitized(const char* text);
// The first min(length, 16,383) bytes, terminated; the empty text for a null pointer.
const char* tmpCopyBytes(const void* bytes, size_t length);
// The text itself when it has at most width characters, else its start and "..." in width
// characters.
const char* tmpEllipsis(const char* text, int width);

// Local time formatted into a 60-byte slice.
const char* tmpStrftime(time_t when, const char* format);
const char* tmpStrftime2(time_t when, const char* format);

// Decimal texts in two alternating static buffers each (main thread only).
const char* ulongText(unsigned long value);
const char* intText(int value);
