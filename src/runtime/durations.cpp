// Durations in milliseconds and numbers as text: the texts the configuration reads and writes,
// the run times of the log, and small decimal and hexadecimal conversions.
#include "runtime/durations.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <strings.h>
#include <sys/select.h>
#include <unistd.h>

#include "runtime/tmptext.h"

namespace {

// A unit word that millisParse accepts after a number, with the milliseconds one unit stands for.
struct DurationUnit {
    const char* word;
    uint64_t factor; // milliseconds per unit; 1 means the number is taken as it stands
};

// Each word is compared whole and without regard to case, so "sec." needs its point and "SEC"
// matches "sec". "m" is minutes, not months, and "ms" takes the number as milliseconds as it
// stands.
constexpr DurationUnit DURATION_UNITS[] = {
    {"ms", 1},
    {"seconds", 1000},
    {"second", 1000},
    {"sec.", 1000},
    {"sec", 1000},
    {"s", 1000},
    {"minutes", 60000},
    {"minute", 60000},
    {"min.", 60000},
    {"min", 60000},
    {"m", 60000},
    {"hours", 3600000},
    {"hour", 3600000},
    {"h", 3600000},
    {"days", 86400000},
    {"day", 86400000},
    {"d", 86400000},
    {"weeks", 604800000},
    {"week", 604800000},
    // A month is 30 days, and so is a year.
    {"months", 2592000000u},
    {"month", 2592000000u},
    {"years", 2592000000u},
    {"year", 2592000000u},
};

// 2^64 as a double: the first value a uint64_t cannot hold.
constexpr double MILLIS_LIMIT = 18446744073709551616.0;

// Returns the first entry whose word equals word, ignoring case, or null when none does. A null
// makes millisParse reject the whole text.
const DurationUnit* findUnit(const char* word) {
    for (const DurationUnit& unit : DURATION_UNITS) {
        if (strcasecmp(unit.word, word) == 0)
            return &unit;
    }
    return nullptr;
}

// (value + offset) / unit without the sum overflowing; offset is below unit.
uint64_t roundedUnits(uint64_t value, uint64_t offset, uint64_t unit) {
    // Rounds to the nearest unit, with exact halves going down. For example, 150000 with offset
    // 29999 and unit 60000 gives 2 + (30000 + 29999) / 60000, which is 2, while 150001 gives 3.
    // value % unit + offset stays below twice unit, so nothing overflows.
    return value / unit + (value % unit + offset) / unit;
}

// A non-negative finite value that fits in 64 bits, or false.
bool millisFromDouble(double value, uint64_t* ms) {
    // Written as negated comparisons so that NaN, which fails both, is refused. The cast that
    // follows truncates toward zero.
    if (!(value >= 0.0) || !(value < MILLIS_LIMIT))
        return false; // also refuses NaN
    *ms = static_cast<uint64_t>(value);
    return true;
}

} // namespace

const char* millisText(uint64_t ms) {
    char* text = tmpAlloc(20);
    if (ms < 2000) {
        snprintf(text, 20, "%" PRIu64 " ms", ms);
    } else if (ms < 120000) {
        if (ms % 1000 == 0) {
            snprintf(text, 20, "%" PRIu64 " sec", ms / 1000);
        } else {
            snprintf(text, 20, "%" PRIu64 ".%03" PRIu64 " sec", ms / 1000, ms % 1000);
        }
    } else if (ms < 7200000) {
        snprintf(text, 20, "%" PRIu64 " min", roundedUnits(ms, 29999, 60000));
    } else if (ms < 259200000) {
        snprintf(text, 20, "%" PRIu64 " h", roundedUnits(ms, 1799999, 3600000));
    } else if (ms < 1814400000) {
        snprintf(text, 20, "%" PRIu64 " days", roundedUnits(ms, 43199999, 86400000));
    } else if (ms < 7776000000) {
        snprintf(text, 20, "%" PRIu64 " weeks", roundedUnits(ms, 302399999, 604800000));
    } else if (ms <= 94607999999) {
        snprintf(text, 20, "%" PRIu64 " months", roundedUnits(ms, 1295999999, 2592000000));
    } else {
        snprintf(text, 20, "%" PRIu64 " years", roundedUnits(ms, 15767999999, 31536000000));
    }
    return text;
}

// The clock forms are tried from the longest down, each needing all of its fields to convert.
// "1:30" gives 2 fields for the first form, so it falls through until "%u:%u" reads it as 90000.
// The digits after a clock's point count milliseconds as they stand, so "0:01.5" is 1005.
int millisParse(const char* text, uint64_t* ms) {
    if (text == nullptr)
        return 0;
    unsigned h = 0, m = 0, s = 0, frac = 0;
    if (sscanf(text, "%u:%u:%u.%u", &h, &m, &s, &frac) == 4) {
        *ms = h * UINT64_C(3600000) + m * UINT64_C(60000) + s * UINT64_C(1000) + frac;
        return 1;
    }
    if (sscanf(text, "%u:%u:%u", &h, &m, &s) == 3) {
        *ms = h * UINT64_C(3600000) + m * UINT64_C(60000) + s * UINT64_C(1000);
        return 1;
    }
    if (sscanf(text, "%u:%u.%u", &m, &s, &frac) == 3) {
        *ms = m * UINT64_C(60000) + s * UINT64_C(1000) + frac;
        return 1;
    }
    if (sscanf(text, "%u:%u", &m, &s) == 2) {
        *ms = m * UINT64_C(60000) + s * UINT64_C(1000);
        return 1;
    }

    // Single precision is used to read the number, and the optional unit word is at most 99
    // characters.
    float number = 0;
    char word[100];
    const int n = sscanf(text, "%f %99s", &number, word);
    // No leading number means the text is not a duration.
    if (n < 1)
        return 0;
    // Negative, NaN, infinite and too large numbers are no duration.
    if (!(number >= 0.0f) || std::isinf(number))
        return 0;
    uint64_t value = 0;
    // Two fields means a unit word followed the number.
    if (n == 2) {
        const DurationUnit* unit = findUnit(word);
        if (unit == nullptr)
            return 0;
        // With "ms", the fraction is dropped rather than rounded.
        if (unit->factor == 1) {
            if (!millisFromDouble(number, &value))
                return 0;
        } else {
            // Rounded, not truncated, so that every text millisText prints reads back as its value
            // ("2.001 sec" is 2000.9999... in single precision).
            const double product = static_cast<double>(number) * static_cast<double>(unit->factor);
            if (!millisFromDouble(std::floor(product + 0.5), &value))
                return 0;
        }
    } else if (sscanf(text, "%u.%u", &s, &frac) == 2) {
        // "1.5" is one second and five milliseconds: the part after the point counts milliseconds.
        value = s * UINT64_C(1000) + frac;
    } else {
        // A plain number counts whole seconds.
        if (!millisFromDouble(std::trunc(static_cast<double>(number)) * 1000.0, &value))
            return 0;
    }
    *ms = value;
    return 1;
}

// The buffer is static, so each call overwrites the text the last one returned. For example, 180
// gives (180 + 29) / 60, which is "3 min.". Negative values print as "0 sec.", and days run up to
// 31 of them.
const char* durationText(int seconds) {
    static char text[50];
    // 64-bit so the rounding offsets cannot overflow near INT_MAX.
    const int64_t s = seconds;
    if (s <= 179) {
        snprintf(text, sizeof text, "%" PRId64 " sec.", s < 0 ? 0 : s);
    } else if (s <= 7199) {
        snprintf(text, sizeof text, "%" PRId64 " min.", (s + 29) / 60);
    } else if (s <= 259199) {
        snprintf(text, sizeof text, "%" PRId64 " hours", (s + 1799) / 3600);
    } else if (s <= 2678400) {
        snprintf(text, sizeof text, "%" PRId64 " days", (s + 43199) / 86400);
    } else if (s <= 5183999) {
        snprintf(text, sizeof text, "%" PRId64 " weeks", (s + 302399) / 604800);
    } else if (s <= 63071999) {
        snprintf(text, sizeof text, "%" PRId64 " months", (s + 1295999) / 2592000);
    } else {
        snprintf(text, sizeof text, "%" PRId64 " years", (s + 15767999) / 31536000);
    }
    return text;
}

// %.2u pads minutes and seconds to two digits. For example, 3725 gives "1:02:05".
const char* secondsClockText(int seconds) {
    char* text = tmpAlloc(40);
    const unsigned s = static_cast<unsigned>(seconds);
    if (seconds < 60) {
        snprintf(text, 40, "%u", s);
    } else if (seconds < 3600) {
        snprintf(text, 40, "%u:%.2u", s / 60, s % 60);
    } else {
        snprintf(text, 40, "%u:%.2u:%.2u", s / 3600, s / 60 % 60, s % 60);
    }
    return text;
}

const char* nanosecondsText(int64_t ns) {
    char* text = tmpAlloc(64);
    const double value = static_cast<double>(ns);
    if (ns < 1000) {
        snprintf(text, 64, "%" PRId64 " nanoseconds", ns);
    } else if (ns <= 999999) {
        snprintf(text, 64, "%.3f microseconds", value / 1e3);
    } else if (ns <= 999999999) {
        snprintf(text, 64, "%.3f milliseconds", value / 1e6);
    } else if (ns <= INT64_C(59999999999)) {
        snprintf(text, 64, "%.3f seconds", value / 1e9);
    } else if (ns <= INT64_C(3599999999999)) {
        snprintf(text, 64, "%.3f minutes", value / 6e10);
    } else {
        snprintf(text, 64, "%.3f hours", value / 3.6e12);
    }
    return text;
}

// A null text and a text with no number both give 0, the same as a text reading "0".
int intParse(const char* text) {
    int value = 0;
    if (text == nullptr || sscanf(text, "%i", &value) != 1)
        return 0;
    return value;
}

// Each prefix is a literal that must match. "0755" reads as octal 493. "09" fails "0%o" because 9
// is no octal digit, so it reads through "%u" as 9. "10" skips both prefixes and reads as 10.
unsigned uintParseRadix(const char* text) {
    if (text == nullptr)
        return 0;
    unsigned value = 0;
    // The prefixes are literals: they must stand at the very start ("0X1F" reads as 0).
    if (sscanf(text, "0x%x", &value) == 1)
        return value;
    if (sscanf(text, "0%o", &value) == 1)
        return value;
    if (sscanf(text, "%u", &value) == 1)
        return value;
    return 0;
}

namespace {

// Stops at the first non-digit and returns 0 when there is none. Unsigned arithmetic wraps past
// the type's range.
unsigned long decimalDigits(const char* p) {
    unsigned long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        p++;
    }
    return value;
}

// The six white-space characters of the C locale, checked without regard to the current locale.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Skips only the space character, so a tab before the digits yields 0. decimalParseSpace skips
// every white-space character.
unsigned long decimalParse(const char* text) {
    while (*text == ' ')
        text++;
    return decimalDigits(text);
}

unsigned long decimalParseSpace(const char* text) {
    while (isSpace(*text))
        text++;
    return decimalDigits(text);
}

// Written from the buffer's end. For example, 305 stores '5', '0' and '3' leftward, and the
// pointer to the '3' is returned. Twenty-four bytes hold the 20 digits of the largest 64-bit value
// plus the terminator. The next call overwrites the text.
const char* uintDigits(unsigned long value) {
    static char digits[24];
    char* p = digits + sizeof digits - 1;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}

const char* tmpDecimal(unsigned long value) {
    char* text = tmpAlloc(64);
    snprintf(text, 64, "%lu", value);
    return text;
}

const char* tmpHexInt(int value) {
    char* text = tmpAlloc(20);
    snprintf(text, 20, "0x%x", static_cast<unsigned>(value));
    return text;
}

// 1023 bytes make 2046 digits, and with the terminator they fill the 2048-byte slice. Any bytes
// past 1023 are left out.
const char* tmpHexBytes(const void* bytes, size_t count) {
    static constexpr char HEX[] = "0123456789abcdef";
    constexpr size_t MAX_BYTES = 1023;
    char* text = tmpAlloc(2048);
    if (count > MAX_BYTES)
        count = MAX_BYTES;
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; i++) {
        text[2 * i] = HEX[b[i] >> 4];
        text[2 * i + 1] = HEX[b[i] & 0x0f];
    }
    text[2 * count] = '\0';
    return text;
}

namespace {

// A character that is not a hex digit counts as 0.
unsigned hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

} // namespace

// Pairs are taken from the end, the last digit being the low nibble. With an odd count the first
// digit becomes a byte of its own, so "abc" decodes to 0x0a, 0xbc. A null or empty text stores 0.
// The result points into the static buffer, and the next call overwrites it.
const unsigned char* hexDecode(const char* hex, size_t* count) {
    static unsigned char bytes[1024];
    size_t left = 0;
    while (hex != nullptr && hex[left] != '\0')
        left++;
    // Filled from the end, so the buffer keeps the last 2,048 digits of a longer text.
    unsigned char* p = bytes + sizeof bytes;
    while (left > 0 && p > bytes) {
        unsigned value = hexDigitValue(hex[--left]);
        if (left > 0)
            value |= hexDigitValue(hex[--left]) << 4;
        *--p = static_cast<unsigned char>(value);
    }
    *count = static_cast<size_t>(bytes + sizeof bytes - p);
    return p;
}

// For example, (12, 18) steps to (6, 12) and then to (0, 6), giving 6. gcd(0, 0) is 0.
uint32_t mathGcd(uint32_t a, uint32_t b) {
    while (a != 0) {
        const uint32_t r = b % a;
        b = a;
        a = r;
    }
    return b;
}

// Truncated to whole milliseconds.
uint64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// usleep need not accept a count of a million microseconds or more, so sleeps of a second or
// longer use select with no descriptors as a timer.
void sleepMs(uint64_t ms) {
    if (ms >= 1000) {
        timeval timeout{};
        timeout.tv_sec = static_cast<time_t>(ms / 1000);
        timeout.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
        select(0, nullptr, nullptr, nullptr, &timeout);
    } else {
        usleep(static_cast<useconds_t>(ms * 1000));
    }
}
