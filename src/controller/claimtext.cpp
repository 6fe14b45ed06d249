// Claim texts: the writer's format and the reader of other instances' texts.
#include "controller/claimtext.h"

#include "controller/config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// Blanks are what isspace accepts; the char is widened through unsigned char so that bytes above
// 0x7f do not reach isspace as negative values.
bool isBlank(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

void skipBlanks(const char*& cursor) {
    while (isBlank(*cursor))
        cursor++;
}

// Decimal digits at cursor within 0..max; cursor moves past them.
bool readNumber(const char*& cursor, long max, int* value) {
    // A digit is required first because strtol alone would also skip leading blanks and accept a
    // sign, so " 5" or "-1" would pass as numbers.
    if (!isdigit(static_cast<unsigned char>(*cursor)))
        return false;
    // errno is cleared so that an ERANGE seen below can only come from this strtol call.
    errno = 0;
    char* end = nullptr;
    long number = strtol(cursor, &end, 10);
    // A number above max fails without moving the cursor. For example, a priority above
    // CONFIG_PRIORITY_MAX leaves the whole text MALFORMED.
    if (errno == ERANGE || number > max)
        return false;
    *value = static_cast<int>(number);
    cursor = end;
    return true;
}

bool atWordEnd(const char* cursor) {
    return *cursor == '\0' || isBlank(*cursor);
}

} // namespace

ClaimText claimTextParse(const char* text, bool telepointer) {
    ClaimText result;
    const char* cursor = text;
    skipBlanks(cursor);
    int major = 0, minor = 0;
    // The major part must be followed directly by '.', so "1 .0" or "1" alone is MALFORMED.
    if (!readNumber(cursor, INT_MAX, &major) || *cursor != '.')
        return result;
    cursor++;
    // The minor part must end the word, so "1.0x 5" is MALFORMED while "1.0 5" goes on.
    if (!readNumber(cursor, INT_MAX, &minor) || !atWordEnd(cursor))
        return result;
    // The major is judged before the priority is read, so "2.0 garbage" is INCOMPATIBLE rather
    // than MALFORMED.
    if (major != CLAIM_VERSION_MAJOR) {
        result.verdict = ClaimText::INCOMPATIBLE;
        result.multi = 0;
        return result;
    }
    skipBlanks(cursor);
    if (!readNumber(cursor, CONFIG_PRIORITY_MAX, &result.priority) || !atWordEnd(cursor))
        return result;
    if (telepointer) {
        skipBlanks(cursor);
        const char* word = cursor;
        // The word runs to the next blank or the end. For example, "1.0 5 on later" reads "on" and
        // leaves " later" unread.
        while (*cursor != '\0' && !isBlank(*cursor))
            cursor++;
        size_t length = static_cast<size_t>(cursor - word);
        if (length == 2 && word[0] == 'o' && word[1] == 'n')
            result.multi = 1;
        else if (length == 3 && word[0] == 'o' && word[1] == 'f' && word[2] == 'f')
            result.multi = 0;
        else
            return result;
    }
    result.verdict = ClaimText::VALID;
    return result;
}

void claimTextWrite(int priority, bool telepointer, int multi, char (&text)[CLAIM_TEXT_SIZE]) {
    // snprintf is bounded by the 64-byte array, so the text always ends with a zero even if it
    // would be longer.
    if (!telepointer)
        snprintf(text, sizeof text, "%d.%d %d", CLAIM_VERSION_MAJOR, CLAIM_VERSION_MINOR, priority);
    else
        snprintf(text, sizeof text, "%d.%d %d %s", CLAIM_VERSION_MAJOR, CLAIM_VERSION_MINOR,
                 priority, multi ? "on" : "off");
}
