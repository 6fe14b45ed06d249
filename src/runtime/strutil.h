// Bounded strings, variable expansion and paths.
#pragma once

#include "runtime/errortext.h"
#include <cstddef>
#include <cstdint>
#include <ctime>

// The part of a path after its last '/', the whole path without one: __FILE__ without the build's
// directories, for texts that name where they were written.
constexpr const char* pathBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/')
            base = p + 1;
    return base;
}

// Copies at most n-1 characters (n >= 1), always terminates; returns the count copied.
size_t strCopyBounded(char* dst, const char* src, size_t n);
// Length of the well-formed UTF-8 sequence of two to four bytes at s, of the n there (no overlong
// form, no surrogate, nothing beyond U+10FFFF), with its code point in cp; 0 for anything else.
size_t utf8SequenceLength(const unsigned char* s, size_t n, unsigned& cp);
// Expands $NAME and ${NAME} from the environment, backslash escapes the next character.
// Null on success, else "Configuration statement too large" or "Undefined variable '%s'".
ErrorText strExpandVariables(const char* src, char* dst, size_t size);
// Wrapped to 66-character lines, continuation lines indented by 13 blanks; 1,024-byte slice.
const char* wordWrap(const char* text);
// Absolute form of a path ("/", "~/", "./", else relative to the current directory); static buffer.
const char* pathExpand(const char* path);
// The current directory with a trailing "/" ("/" when unknown); static buffer.
const char* dirCurrent();
// 1 when the path can be examined and is not a directory.
int fileExistsNotDir(const char* path);

// The heap text grown by text (a new copy when heap is null); null when out of memory,
// the old heap text then staying valid.
char* strAppendRealloc(char* heap, const char* text);
// Reversible shift of printable ASCII in place with a running key.
void strScramble(char* text, uint32_t key);
void strUnscramble(char* text, uint32_t key);
// The path with its extension replaced (or appended); static buffer.
const char* pathWithExtension(const char* path, const char* extension);
// The text in double quotes when it holds a blank, else the text itself.
const char* strQuoteIfBlank(const char* text);
// A copy with every character but letters, digits, "+-._" made "_"; static buffer.
const char* fileNameSanitize(const char* text);
// Replaces "%<flags>n" / "%<flags>N" by the number; other conversions stay for strftime.
// out holds 4,096 bytes; returns the length written.
size_t strFormatCounter(const char* tmpl, long number, char* out);
// pathExpand, the counter and strftime of the time into out (4,096 bytes); returns the length.
size_t pathFromTemplate(const char* tmpl, long number, time_t when, char* out);
size_t textFromTemplate(const char* tmpl, long number, time_t when, char* out);
// The environment variable's value joined with rest, or "$NAME" and rest when unset; static buffer.
const char* envPathJoin(const char* name, const char* rest);
// The text itself when it fits width (3 to 4,095), else "..." and its end in width characters.
const char* strEllipsisStart(const char* text, int width);
// Compares version texts: numbers by value, other characters without case.
int strCompareVersion(const char* a, const char* b);
// pathExpand into buf with a trailing "/"; returns buf.
char* pathExpandDir(const char* path, char* buf, size_t size);
// The directory part with its trailing "/" (temporary slice), or without it (static buffer).
const char* dirNameTmp(const char* path);
const char* dirNameStatic(const char* path);
