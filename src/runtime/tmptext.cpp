// Temporary texts cut from one process-wide ring; no heap, so texts can be built even when
// memory is exhausted.
#include "runtime/tmptext.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

// The shared ring: cursor is the offset where the next slice begins, guarded by lock so threads
// can cut slices concurrently.
struct TmpRing {
    char bytes[TMP_RING_SIZE];
    size_t cursor = 0;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};
TmpRing tmpRing;

constexpr size_t TEXT_SLICE = 1024;
constexpr size_t STRFTIME_SLICE = 60;
constexpr size_t COPY_BYTES_MAX = 16383;

const char* strftimeInto(time_t when, const char* format) {
    char* out = tmpAlloc(STRFTIME_SLICE);
    struct tm local;
    if (localtime_r(&when, &local) == nullptr || strftime(out, STRFTIME_SLICE, format, &local) == 0)
        out[0] = '\0';
    return out;
}

} // namespace

char* tmpAlloc(size_t n) {
    if (n > TMP_ALLOC_MAX) {
        // No caller asks for this much; serving it would hand out memory beyond the ring.
        fprintf(stderr, "tmpAlloc: request of %zu bytes exceeds the ring\n", n);
        abort();
    }
    pthread_mutex_lock(&tmpRing.lock);
    // A slice that would run past TMP_ALLOC_MAX starts over at 0, so no slice is split: with
    // cursor 65000 and n 1024, 66024 exceeds 65527, the slice starts at 0 and cursor becomes 1024.
    // Older slices there are overwritten, so a returned text lasts only until the ring comes
    // round.
    size_t start = tmpRing.cursor + n > TMP_ALLOC_MAX ? 0 : tmpRing.cursor;
    tmpRing.cursor = start + n;
    pthread_mutex_unlock(&tmpRing.lock);
    return tmpRing.bytes + start;
}

const char* tmpVPrintf(const char* format, va_list args) {
    char* out = tmpAlloc(TEXT_SLICE);
    // Output longer than 1023 characters is cut by vsnprintf; only an encoding error, a negative
    // return, empties the text.
    if (vsnprintf(out, TEXT_SLICE, format, args) < 0)
        out[0] = '\0';
    return out;
}

const char* tmpPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* out = tmpVPrintf(format, args);
    va_end(args);
    return out;
}

const char* tmpPrintf2(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* out = tmpVPrintf(format, args);
    va_end(args);
    return out;
}

const char* errnoText(int e) {
    char buf[1024];
    // GNU strerror_r may return a static text instead of filling buf.
    const char* text = strerror_r(e, buf, sizeof buf);
    // A null or empty system text falls back to a fixed phrase; tmpPrintf puts the result in the
    // ring before buf goes out of scope.
    if (text == nullptr || text[0] == '\0')
        text = "unknown error";
    return tmpPrintf("%s (errno %d)", text, e);
}

const char* outOfMemoryText(const char* unit, int line) {
    // The unit is usually __FILE__, which holds the build's absolute path: only the part after
    // its last '/' is shown. The ring stands below the path helpers, so it finds that itself.
    const char* name = unit ? unit : "";
    // A null unit shows as an empty name; a unit without '/' shows whole.
    const char* slash = strrchr(name, '/');
    return tmpPrintf("Out of memory (%s:%d)", slash ? slash + 1 : name, line);
}

const char* tmpCopy(const char* text) {
    char* out = tmpAlloc(TEXT_SLICE);
    size_t i = 0;
    for (; text[i] != '\0' && i < TEXT_SLICE - 1; ++i)
        out[i] = text[i];
    out[i] = '\0';
    return out;
}

const char* tmpCopySanitized(const char* text) {
    // tmpCopy returns writable ring memory behind a const pointer, so it is edited in place.
    char* out = const_cast<char*>(tmpCopy(text));
    for (char* p = out; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) >= 128)
            *p = '?';
        else if (*p == '\n')
            *p = ' ';
    }
    return out;
}

const char* tmpCopyBytes(const void* bytes, size_t length) {
    if (bytes == nullptr)
        return "";
    // Longer inputs are cut at 16383 bytes, so the slice of n + 1 stays below TMP_ALLOC_MAX;
    // embedded zero bytes are copied but end the text early for readers.
    size_t n = length < COPY_BYTES_MAX ? length : COPY_BYTES_MAX;
    char* out = tmpAlloc(n + 1);
    memcpy(out, bytes, n);
    out[n] = '\0';
    return out;
}

const char* tmpEllipsis(const char* text, int width) {
    if (width < 3)
        width = 3;
    if (width > static_cast<int>(TEXT_SLICE) - 1)
        width = static_cast<int>(TEXT_SLICE) - 1;
    size_t n = static_cast<size_t>(width);
    // strnlen reads at most n + 1 bytes, enough to tell whether text is longer than width; a short
    // text is returned itself, not copied.
    if (strnlen(text, n + 1) <= n)
        return text;
    char* out = tmpAlloc(TEXT_SLICE);
    // For width 10 and a 20-character text: 7 characters, then the three dots and terminator,
    // giving 10 characters.
    memcpy(out, text, n - 3);
    memcpy(out + n - 3, "...", 4);
    return out;
}

const char* tmpStrftime(time_t when, const char* format) {
    return strftimeInto(when, format);
}

const char* tmpStrftime2(time_t when, const char* format) {
    return strftimeInto(when, format);
}

const char* ulongText(unsigned long value) {
    static struct {
        char buffers[2][30];
        int next = 0;
    } texts;
    // Two buffers alternate so two results can stand in one expression; a third call overwrites
    // the first.
    char* out = texts.buffers[texts.next];
    texts.next ^= 1;
    snprintf(out, sizeof texts.buffers[0], "%lu", value);
    return out;
}

const char* intText(int value) {
    static struct {
        char buffers[2][30];
        int next = 0;
    } texts;
    char* out = texts.buffers[texts.next];
    texts.next ^= 1;
    snprintf(out, sizeof texts.buffers[0], "%d", value);
    return out;
}
