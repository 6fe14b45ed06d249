// Bounded strings, variable expansion in configuration words, word wrap and paths.
#include "runtime/strutil.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/errortext.h"
#include "runtime/tmptext.h"

namespace {

constexpr size_t PATH_BUFFER = 4096;

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Appends src to the terminated text in dst (capacity size), cutting it; returns the new length.
size_t appendBounded(char* dst, size_t length, const char* src, size_t size) {
    return length + strCopyBounded(dst + length, src, size - length);
}

} // namespace

// With n 0 nothing is written, not even a terminator, and 0 is returned.
size_t strCopyBounded(char* dst, const char* src, size_t n) {
    if (n == 0)
        return 0;
    size_t i = 0;
    // Stopping at n - 1 keeps the last byte for the terminator: n 4 and "hello" copy "hel" and
    // return 3.
    while (src[i] != '\0' && i < n - 1) {
        dst[i] = src[i];
        i++;
    }
    dst[i] = '\0';
    return i;
}

size_t utf8SequenceLength(const unsigned char* s, size_t n, unsigned& cp) {
    unsigned c = s[0];
    size_t len;
    unsigned lo = 0x80, hi = 0xbf;
    // ASCII, continuation bytes and the lead bytes C0, C1 and F5 to FF all fall to the else branch
    // and give 0.
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        cp = c & 0x0f;
        if (c == 0xe0)
            lo = 0xa0; // overlong
        // lo and hi narrow only the second byte; the loop resets them to 80..BF after it. For E2
        // 82 AC, cp goes 2, then 130, then 0x20AC, and 3 is returned.
        if (c == 0xed)
            hi = 0x9f; // surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xf0)
            lo = 0x90; // overlong
        if (c == 0xf4)
            hi = 0x8f; // beyond U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut short by n gives 0 without reading past the n bytes.
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; i++) {
        unsigned b = s[i];
        if (b < lo || b > hi)
            return 0;
        lo = 0x80;
        hi = 0xbf;
        cp = cp << 6 | (b & 0x3f);
    }
    return len;
}

ErrorText strExpandVariables(const char* src, char* dst, size_t size) {
    static const char TOO_LARGE[] = "Configuration statement too large";
    // A source of size - 1 characters or more is rejected before any variable is looked up.
    if (strlen(src) + 1 >= size)
        return TOO_LARGE;
    size_t out = 0;
    // Room for one more character and the terminator.
    auto fits = [&](size_t more) { return out + more + 1 <= size; };
    size_t i = 0;
    while (src[i] != '\0') {
        const char c = src[i];
        if (c == '$') {
            i++;
            const bool brace = src[i] == '{';
            if (brace)
                i++;
            const size_t nameStart = i;
            while (isNameChar(src[i]))
                i++;
            const size_t nameLength = i - nameStart;
            char small[256];
            char* name = small;
            // Names of 256 characters or more get a heap copy; running out of memory there ends
            // the call before anything is written.
            if (nameLength >= sizeof small) {
                name = static_cast<char*>(malloc(nameLength + 1));
                if (name == nullptr)
                    return OUT_OF_MEMORY();
            }
            memcpy(name, src + nameStart, nameLength);
            name[nameLength] = '\0';
            const char* value = getenv(name);
            const char* error = nullptr;
            if (value == nullptr) {
                // The message is built before name is freed below, since it quotes the name.
                error = tmpPrintf("Undefined variable '%s'", name);
            } else {
                const size_t valueLength = strlen(value);
                if (!fits(valueLength)) {
                    error = TOO_LARGE;
                } else {
                    memcpy(dst + out, value, valueLength);
                    out += valueLength;
                }
            }
            if (name != small)
                free(name);
            if (error != nullptr)
                return error;
            // The brace form skips one character after the name, whatever it is.
            if (brace && src[i] != '\0')
                i++;
            continue;
        }
        // The character after a backslash is copied literally, so "\$" gives '$' and "\\" gives
        // one backslash.
        if (c == '\\') {
            i++;
            if (src[i] == '\0')
                break; // a trailing backslash is dropped
        }
        // fits(1) keeps a byte free for the terminator written after the loop.
        if (!fits(1))
            return TOO_LARGE;
        dst[out++] = src[i++];
    }
    dst[out] = '\0';
    return nullptr;
}

const char* wordWrap(const char* text) {
    constexpr size_t SLICE = 1024;
    constexpr size_t LINE = 66;
    constexpr size_t INDENT = 13;
    char* out = tmpAlloc(SLICE);
    size_t o = 0;
    size_t column = 0;
    // The blank a line was just broken at: a word too long even for a fresh line is copied
    // whole instead of being broken before again.
    const char* brokenAt = nullptr;
    const char* p = text;
    // Output is capped at the slice, so longer text is cut.
    while (*p != '\0' && o < SLICE - 1) {
        // Breaks happen only at a blank or tab, and width counts that blank plus the word after
        // it.
        if ((*p == ' ' || *p == '\t') && p != brokenAt) {
            size_t width = 1;
            while (p[width] != '\0' && p[width] != ' ' && p[width] != '\t')
                width++;
            // At column 60, a blank before "example" gives width 8, and 68 > 66 breaks the line.
            // The continue then meets the same blank, which is now brokenAt, so the blank is
            // copied after the indent. Column restarts at 0, so the 13 indent blanks do not count
            // toward the 66.
            if (column + width > LINE) {
                out[o++] = '\n';
                for (size_t k = 0; k < INDENT && o < SLICE - 1; k++)
                    out[o++] = ' ';
                column = 0;
                brokenAt = p;
                continue;
            }
        }
        out[o++] = *p++;
        column++;
    }
    out[o] = '\0';
    return out;
}

const char* dirCurrent() {
    static char dir[PATH_BUFFER];
    // Passing one byte less leaves room for the '/' appended below.
    if (getcwd(dir, sizeof dir - 1) == nullptr) {
        // When the current directory cannot be read, "/" is returned.
        strcpy(dir, "/");
        return dir;
    }
    const size_t length = strlen(dir);
    if (length == 0 || dir[length - 1] != '/') {
        dir[length] = '/';
        dir[length + 1] = '\0';
    }
    return dir;
}

const char* pathExpand(const char* path) {
    static char expanded[PATH_BUFFER];
    size_t length = 0;
    if (path[0] == '/') {
        strCopyBounded(expanded, path, sizeof expanded);
        return expanded;
    }
    // Only a leading "~/" is expanded: "~/x" becomes HOME followed by "/x", while "~user" is
    // treated as relative.
    if (path[0] == '~' && path[1] == '/') {
        const char* home = getenv("HOME");
        length = strCopyBounded(expanded, home != nullptr ? home : "/", sizeof expanded);
        appendBounded(expanded, length, path + 1, sizeof expanded);
        return expanded;
    }
    // dirCurrent's static buffer is copied, not returned. "./x" loses its "./", but "../x" is kept
    // as it is after the directory.
    length = strCopyBounded(expanded, dirCurrent(), sizeof expanded);
    appendBounded(expanded, length, (path[0] == '.' && path[1] == '/') ? path + 2 : path,
                  sizeof expanded);
    return expanded;
}

int fileExistsNotDir(const char* path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts. A failing stat, for a
    // missing or unreadable path, gives 0.
    return (stat(path, &st) == 0 && !S_ISDIR(st.st_mode)) ? 1 : 0;
}

char* strAppendRealloc(char* heap, const char* text) {
    const size_t textLength = strlen(text);
    const size_t heapLength = heap != nullptr ? strlen(heap) : 0;
    // realloc of a null pointer allocates a new block, so a null heap starts a fresh text.
    auto* grown = static_cast<char*>(realloc(heap, heapLength + textLength + 1));
    if (grown == nullptr)
        return nullptr;
    // The terminator of text is copied too.
    memcpy(grown + heapLength, text, textLength + 1);
    return grown;
}

void strScramble(char* text, uint32_t key) {
    for (auto* p = reinterpret_cast<unsigned char*>(text); *p != '\0'; p++) {
        // Bytes outside 32..126 are left as they are and do not advance the key, so tabs, newlines
        // and UTF-8 bytes pass through.
        if (*p < 32 || *p > 126)
            continue;
        // With key 100, 'A' (offset 33) becomes (33 + 5) % 95 = 38, which is 'F', and the key
        // becomes 133.
        const uint32_t offset = *p - 32u;
        *p = static_cast<unsigned char>(32 + (offset + key % 95) % 95);
        // The key grows by the plain offset. strUnscramble adds the offset it recovers, so both
        // keys stay in step, and uint32_t wraps the same way in both.
        key += offset;
    }
}

void strUnscramble(char* text, uint32_t key) {
    for (auto* p = reinterpret_cast<unsigned char*>(text); *p != '\0'; p++) {
        if (*p < 32 || *p > 126)
            continue;
        // Adding 95 keeps the unsigned sum from going below zero: 'F' with key 100 gives (38 + 95
        // - 5) % 95 = 33, which is 'A'.
        const uint32_t offset = (*p - 32u + 95 - key % 95) % 95;
        *p = static_cast<unsigned char>(32 + offset);
        key += offset;
    }
}

const char* pathWithExtension(const char* path, const char* extension) {
    static char result[PATH_BUFFER];
    size_t length = strCopyBounded(result, path, sizeof result);
    char* dot = strrchr(result, '.');
    const char* slash = strrchr(result, '/');
    // Only a dot after the last slash counts: "a.txt" becomes "a.ext", and "a.b/c" becomes
    // "a.b/c.ext".
    if (dot != nullptr && (slash == nullptr || dot > slash)) {
        // Length is set just past the dot, so the new extension overwrites the old one.
        length = static_cast<size_t>(dot + 1 - result);
    } else {
        length = appendBounded(result, length, ".", sizeof result);
    }
    appendBounded(result, length, extension, sizeof result);
    return result;
}

const char* strQuoteIfBlank(const char* text) {
    static char quoted[PATH_BUFFER];
    // Only spaces trigger quoting; tabs do not.
    if (strchr(text, ' ') == nullptr)
        return text;
    size_t length = strCopyBounded(quoted, "\"", sizeof quoted);
    // One byte less is given so that the closing quote still fits when the text is cut.
    length = appendBounded(quoted, length, text, sizeof quoted - 1);
    appendBounded(quoted, length, "\"", sizeof quoted);
    return quoted;
}

const char* fileNameSanitize(const char* text) {
    static char name[PATH_BUFFER];
    size_t i = 0;
    // The check is per byte, so each byte of a multibyte character becomes '_'.
    for (; text[i] != '\0' && i < sizeof name - 1; i++) {
        const char c = text[i];
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) ||
                          c == '+' || c == '-' || c == '.' || c == '_';
        name[i] = keep ? c : '_';
    }
    name[i] = '\0';
    return name;
}

namespace {

// The flags, width and precision of a counter conversion, as printf reads them.
struct CounterFormat {
    bool left = false;
    bool zero = false;
    int width = 0;
    // Stays -1 when no '.' is given; a '.' with no digits gives 0, as in printf.
    int precision = -1;
};

// Reads digits into a value capped at the buffer size (longer output is cut anyway).
int cappedNumber(const char*& p) {
    int value = 0;
    while (isDigit(*p)) {
        // The cap also keeps the int from overflowing. For "99999" the value goes 9, 99, 999,
        // 9999, stops growing, and 4096 is returned.
        if (value < static_cast<int>(PATH_BUFFER))
            value = value * 10 + (*p - '0');
        p++;
    }
    return value < static_cast<int>(PATH_BUFFER) ? value : static_cast<int>(PATH_BUFFER);
}

// Parses "[-0]*[digits][.[digits]]" followed by 'n' or 'N' after a '%'; sets end after the letter.
bool parseCounter(const char* p, CounterFormat* format, const char** end) {
    // Flags may come in any order and may repeat.
    for (; *p == '-' || *p == '0'; p++) {
        if (*p == '-')
            format->left = true;
        else
            format->zero = true;
    }
    format->width = cappedNumber(p);
    if (*p == '.') {
        p++;
        format->precision = cappedNumber(p);
    }
    // On failure end is left untouched, and the caller copies the '%' as plain text.
    if (*p != 'n' && *p != 'N')
        return false;
    *end = p + 1;
    return true;
}

// The number formatted as "%<flags>d" would, from fixed formats only.
int formatCounter(char* out, size_t size, const CounterFormat& f, long number) {
    // The zero flag is ignored when there is a precision or a left flag, the same rule printf
    // applies.
    if (f.precision >= 0) {
        return f.left ? snprintf(out, size, "%-*.*ld", f.width, f.precision, number)
                      : snprintf(out, size, "%*.*ld", f.width, f.precision, number);
    }
    if (f.left)
        return snprintf(out, size, "%-*ld", f.width, number);
    if (f.zero)
        return snprintf(out, size, "%0*ld", f.width, number);
    return snprintf(out, size, "%*ld", f.width, number);
}

} // namespace

size_t strFormatCounter(const char* tmpl, long number, char* out) {
    constexpr size_t LIMIT = PATH_BUFFER - 1;
    size_t o = 0;
    const char* p = tmpl;
    // Keeping o below LIMIT leaves the last byte for the terminator.
    while (*p != '\0' && o < LIMIT) {
        if (p[0] == '%' && p[1] == '%') {
            // Kept for strftime, and the second '%' must not start a conversion.
            out[o++] = *p++;
            if (o < LIMIT)
                out[o++] = *p++;
            continue;
        }
        CounterFormat format;
        const char* end = nullptr;
        // Any other '%' is copied and left for strftime. For example, "log-%03n-%Y" with 7 gives
        // "log-007-%Y".
        if (p[0] == '%' && parseCounter(p + 1, &format, &end)) {
            // LIMIT + 1 - o is the room left, terminator included. snprintf returns the length
            // before truncation, hence the clip below; a negative result leaves o unchanged.
            const int written = formatCounter(out + o, LIMIT + 1 - o, format, number);
            if (written > 0)
                o += static_cast<size_t>(written);
            if (o > LIMIT)
                o = LIMIT;
            p = end;
            continue;
        }
        out[o++] = *p++;
    }
    out[o] = '\0';
    return o;
}

namespace {

size_t formatTime(const char* format, time_t when, char* out) {
    struct tm local {};
    if (localtime_r(&when, &local) == nullptr) {
        out[0] = '\0';
        return 0;
    }
    const size_t length = strftime(out, PATH_BUFFER, format, &local);
    // strftime returns 0 both when the result does not fit and when it is empty.
    if (length == 0)
        out[0] = '\0'; // too long or empty: the content is undefined otherwise
    return length;
}

} // namespace

size_t pathFromTemplate(const char* tmpl, long number, time_t when, char* out) {
    char format[PATH_BUFFER];
    // The path is expanded before the counter is substituted, and pathExpand's static buffer is
    // read before anything can overwrite it.
    strFormatCounter(pathExpand(tmpl), number, format);
    return formatTime(format, when, out);
}

size_t textFromTemplate(const char* tmpl, long number, time_t when, char* out) {
    char format[PATH_BUFFER];
    strFormatCounter(tmpl, number, format);
    return formatTime(format, when, out);
}

const char* envPathJoin(const char* name, const char* rest) {
    static char joined[1024];
    const char* value = getenv(name);
    if (value == nullptr) {
        // For an unset variable, "$NAME" is kept literally, followed by rest; snprintf cuts the
        // result to the buffer.
        snprintf(joined, sizeof joined, "$%s%s", name, rest);
        return joined;
    }
    const size_t length = strCopyBounded(joined, value, sizeof joined);
    // The first character of rest is skipped, whatever it is, when the value ends in '/'. So a
    // value "/opt/" with rest "/x" gives "/opt/x".
    if (length > 0 && joined[length - 1] == '/' && rest[0] != '\0')
        rest++;
    appendBounded(joined, length, rest, sizeof joined);
    return joined;
}

const char* strEllipsisStart(const char* text, int width) {
    static char shortened[PATH_BUFFER];
    // Clamping keeps room for "..." and keeps the result inside the buffer.
    if (width < 3)
        width = 3;
    if (width > static_cast<int>(PATH_BUFFER) - 1)
        width = static_cast<int>(PATH_BUFFER) - 1;
    const size_t n = static_cast<size_t>(width);
    const size_t length = strlen(text);
    if (length <= n)
        return text;
    memcpy(shortened, "...", 3);
    // For width 6 and "abcdefghij", the last 3 characters are copied after the dots, giving
    // "...hij".
    memcpy(shortened + 3, text + length - n + 3, n - 3);
    shortened[n] = '\0';
    return shortened;
}

int strCompareVersion(const char* a, const char* b) {
    while (*a != '\0' && *b != '\0') {
        if (isDigit(*a) && isDigit(*b)) {
            unsigned long long na = 0, nb = 0;
            // Saturating, so that long digit runs still compare in the right direction.
            for (; isDigit(*a); a++)
                na = na > (ULLONG_MAX - 9) / 10 ? ULLONG_MAX : na * 10 + (*a - '0');
            for (; isDigit(*b); b++)
                nb = nb > (ULLONG_MAX - 9) / 10 ? ULLONG_MAX : nb * 10 + (*b - '0');
            // The difference is clamped to the int range, with -INT_MAX on the other side for
            // symmetry. "1.10" against "1.9" gives 10 - 9 = 1.
            if (na > nb)
                return na - nb > INT_MAX ? INT_MAX : static_cast<int>(na - nb);
            if (na < nb)
                return nb - na > INT_MAX ? -INT_MAX : -static_cast<int>(nb - na);
            continue;
        }
        // A digit met by a non-digit is compared as a raw character, so "1a" against "12" compares
        // 'a' with '2' and is positive.
        const int ca = static_cast<unsigned char>(asciiLower(*a));
        const int cb = static_cast<unsigned char>(asciiLower(*b));
        if (ca != cb)
            return ca - cb;
        a++;
        b++;
    }
    // Trailing zeros, points and white space make no difference ("1.0" equals "1").
    const int sign = *a != '\0' ? 1 : -1;
    for (const char* rest = *a != '\0' ? a : b; *rest != '\0'; rest++) {
        if (*rest != '0' && *rest != '.' && !isSpace(*rest))
            return sign;
    }
    return 0;
}

char* pathExpandDir(const char* path, char* buf, size_t size) {
    // With size 0 nothing is written to buf.
    if (size == 0)
        return buf;
    const size_t length = strCopyBounded(buf, pathExpand(path), size);
    // A slash is added only when it and the terminator fit; otherwise the path is returned without
    // it.
    if ((length == 0 || buf[length - 1] != '/') && length + 1 < size) {
        buf[length] = '/';
        buf[length + 1] = '\0';
    }
    return buf;
}

const char* dirNameTmp(const char* path) {
    const size_t length = strlen(path);
    // The whole path is copied into a temporary slice, so the caller's text is not changed.
    char* dir = tmpAlloc(length + 1);
    memcpy(dir, path, length + 1);
    char* slash = strrchr(dir, '/');
    // The slash is kept, so "a/b" gives "a/"; a path without a slash is returned whole.
    if (slash != nullptr)
        slash[1] = '\0';
    return dir;
}

const char* dirNameStatic(const char* path) {
    static char dir[PATH_BUFFER];
    strCopyBounded(dir, path, sizeof dir);
    char* slash = strrchr(dir, '/');
    // The slash is dropped, so "a/b/c" gives "a/b"; a path without a slash is returned whole.
    if (slash != nullptr)
        *slash = '\0';
    return dir;
}
