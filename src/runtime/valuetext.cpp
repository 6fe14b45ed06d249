// Further value texts and small integer and rounding operations.
#include "runtime/valuetext.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "runtime/tmptext.h"

namespace {

// Euclid as in mathGcd, on the 64-bit magnitudes the products need.
uint64_t gcd64(uint64_t a, uint64_t b) {
    while (a != 0) {
        const uint64_t r = b % a;
        b = a;
        a = r;
    }
    return b;
}

uint64_t magnitude(__int128 v) {
    return static_cast<uint64_t>(v < 0 ? -v : v);
}

int roundedInt(double value) {
    if (std::isnan(value))
        return 0;
    const double r = std::round(value);
    if (r >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (r <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(r);
}

int rampValue(int i, double slope, int offset, int limit) {
    const int64_t value = static_cast<int64_t>(offset) + roundProduct(i, slope);
    if (value >= limit)
        return limit;
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

} // namespace

void fractionMean(int a, int b, int c, int d, int64_t* numerator, int64_t* denominator) {
    // The products of two ints and their sum can reach 2^63 in magnitude; the reduced fraction
    // fits 64 bits.
    __int128 n = static_cast<__int128>(a) * d + static_cast<__int128>(b) * c;
    __int128 m = static_cast<__int128>(2) * b * d;
    const uint64_t divisor = gcd64(magnitude(n), magnitude(m));
    if (divisor != 0) {
        n /= divisor;
        m /= divisor;
    }
    *numerator = static_cast<int64_t>(n);
    *denominator = static_cast<int64_t>(m);
}

int roundProduct(int n, double x) {
    return roundedInt(n * x);
}

int roundQuotient(int n, double x) {
    return roundedInt(n / x);
}

int rampFill(int* array, int n, int b, int c, int offset, int limit) {
    const double slope = static_cast<double>(b) / c;
    int last = 0;
    for (int i = n - 1; i >= 0; i--)
        last = array[i] = rampValue(i, slope, offset, limit);
    return last;
}

int rampFillReverse(int* array, int n, int b, int c, int offset, int limit) {
    const double slope = static_cast<double>(b) / c;
    int last = 0;
    for (int i = n - 1; i >= 0; i--)
        last = array[i] = rampValue(n - 1 - i, slope, offset, limit);
    return last;
}

int64_t roundAwayToMultiple(int a, int step) {
    if (step <= 0)
        return 0;
    const int64_t rest = a % step;
    if (rest == 0)
        return a;
    return rest > 0 ? static_cast<int64_t>(a) - rest + step : static_cast<int64_t>(a) - rest - step;
}

unsigned long divideRoundUp(unsigned long a, unsigned long b) {
    if (b == 0)
        return 0;
    return a / b + (a % b != 0 ? 1 : 0);
}

int log2Floor(unsigned long a) {
    int n = 0;
    while (a > 1) {
        a >>= 1;
        n++;
    }
    return n;
}

int64_t percentChange(unsigned long a, unsigned long b) {
    if (a == 0)
        return 0;
    // Signed, so that a shrink reads as a negative change instead of wrapping.
    const __int128 change = static_cast<__int128>(b) * 100 / a - 100;
    return change > INT64_MAX ? INT64_MAX : static_cast<int64_t>(change);
}

int boolParse(const char* text) {
    return text != nullptr && (strcasecmp(text, "on") == 0 || strcasecmp(text, "true") == 0);
}

const char* flagNames(unsigned long mask, ...) {
    constexpr size_t SIZE = 256;
    char* text = tmpAlloc(SIZE);
    if (mask == 0) {
        snprintf(text, SIZE, "none");
        return text;
    }
    text[0] = '\0';
    size_t length = 0;
    va_list names;
    va_start(names, mask);
    for (unsigned bit = 0; bit < sizeof mask * CHAR_BIT && (mask >> bit) != 0; bit++) {
        const char* name = va_arg(names, const char*);
        if (name == nullptr)
            break;
        if ((mask >> bit & 1) == 0 || length >= SIZE - 1)
            continue;
        const int n = snprintf(text + length, SIZE - length, "%s%s", length ? " " : "", name);
        length = n < 0 ? length : std::min(SIZE - 1, length + static_cast<size_t>(n));
    }
    va_end(names);
    return text;
}

namespace {

struct SizeUnit {
    const char* word;
    double factor; // 0: the truncated number shifted left by 40 bits
};

constexpr SizeUnit SIZE_UNITS[] = {
    {"Bytes", 1},       {"Byte", 1},       {"B", 1},        {"KiB", 1024},  {"KB", 1024},
    {"K", 1024},        {"MiB", 1048576},  {"MB", 1048576}, {"M", 1048576}, {"GiB", 1073741824},
    {"GB", 1073741824}, {"G", 1073741824}, {"TiB", 0},      {"TB", 0},      {"T", 0},
    {"Bit", 0.125},     {"Bits", 0.125},
};

// 2^64 as a double: the first value a uint64_t cannot hold.
constexpr double BYTES_LIMIT = 18446744073709551616.0;

} // namespace

int byteSizeParse(const char* text, uint64_t* bytes) {
    if (text == nullptr)
        return 0;
    float number = 0;
    char word[100];
    const int n = sscanf(text, "%f %99s", &number, word);
    if (n < 1)
        return 0;
    double factor = 1;
    if (n == 2) {
        const SizeUnit* unit = nullptr;
        for (const SizeUnit& u : SIZE_UNITS)
            if (strcasecmp(u.word, word) == 0)
                unit = &u;
        if (unit == nullptr)
            return 0;
        factor = unit->factor;
    }
    // Negative, NaN and too large sizes are refused rather than converted out of range.
    if (!(number >= 0.0f) || std::isinf(number))
        return 0;
    if (factor == 0) {
        const double whole = std::trunc(static_cast<double>(number));
        if (whole >= 16777216.0) // 2^24 << 40 no longer fits
            return 0;
        *bytes = static_cast<uint64_t>(whole) << 40;
        return 1;
    }
    const double value = std::trunc(static_cast<double>(number) * factor);
    if (!(value < BYTES_LIMIT))
        return 0;
    *bytes = static_cast<uint64_t>(value);
    return 1;
}

const char* lengthText(double mm) {
    static char text[64];
    int n;
    if (mm >= 1000000)
        n = snprintf(text, sizeof text, "%.2f km", mm / 1000000);
    else if (mm >= 1000)
        n = snprintf(text, sizeof text, "%.2f m", mm / 1000);
    else if (mm >= 10)
        n = snprintf(text, sizeof text, "%.2f cm", mm / 10);
    else
        n = snprintf(text, sizeof text, "%.2f mm", mm);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return text;
    constexpr double MILE = 1609344, YARD = 914.4, FOOT = 304.8, INCH = 25.4;
    char* rest = text + n;
    const size_t room = sizeof text - static_cast<size_t>(n);
    if (mm >= 0.996 * MILE)
        snprintf(rest, room, " (%.2f mi)", mm / MILE);
    else if (mm >= 0.996 * YARD)
        snprintf(rest, room, " (%.2f yd)", mm / YARD);
    else if (mm >= 0.996 * FOOT)
        snprintf(rest, room, " (%.2f ft)", mm / FOOT);
    else
        snprintf(rest, room, " (%.2f in)", mm / INCH);
    return text;
}

const char* currencyCode(const char* text) {
    static constexpr const char* CODES[] = {
        "USD", "EUR", "CAD", "CHF", "GBP", "JPY", "RUB", "DKK", "SEK", "ISK",
        "NOK", "BGN", "CYP", "EEK", "HUF", "LTL", "LVL", "MTL", "PLN", "ROL",
        "SIT", "SKK", "TRL", "AUD", "HKD", "NZD", "SGD", "KRW", "ZAR",
    };
    if (text == nullptr)
        return text;
    for (const char* code : CODES)
        if (strcasecmp(code, text) == 0)
            return code;
    return text;
}

const char* floatTextTrimmed(int minDecimals, double x) {
    constexpr int DECIMALS = 15;
    // Large numbers need more than 30 bytes with 15 decimals; they get them rather than being cut.
    const int needed = snprintf(nullptr, 0, "%.*f", DECIMALS, x);
    const size_t size = needed < 30 ? 30 : static_cast<size_t>(needed) + 1;
    char* text = tmpAlloc(size);
    snprintf(text, size, "%.*f", DECIMALS, x);
    char* point = strchr(text, '.');
    if (point == nullptr)
        return text; // inf and nan
    char* end = text + strlen(text);
    while (end[-1] == '0' && end - point - 1 > minDecimals)
        *--end = '\0';
    if (end - 1 == point)
        *point = '\0';
    return text;
}

const char* dateRangeText(time_t start, time_t end) {
    static char text[64];
    tm local{};
    size_t n = 0;
    if (localtime_r(&start, &local) != nullptr)
        n = strftime(text, sizeof text, "%d%b%Y-", &local);
    text[n] = '\0';
    if (end == 1) {
        snprintf(text + n, sizeof text - n, "DDMMMYYYY");
    } else if (end != 0 && localtime_r(&end, &local) != nullptr) {
        const size_t m = strftime(text + n, sizeof text - n, "%d%b%Y", &local);
        text[n + m] = '\0';
    }
    return text;
}

const char* hexDump(const void* bytes, size_t length) {
    static char* previous = nullptr;
    free(previous);
    previous = nullptr;
    const size_t lines = length / 16 + (length % 16 != 0 ? 1 : 0);
    // Offsets take 8 digits, more only in dumps beyond 4 GiB.
    int width = 8;
    for (size_t last = lines > 0 ? (lines - 1) * 16 : 0; width < 16 && last >> (4 * width) != 0;)
        width++;
    const size_t lineSize = static_cast<size_t>(width) + 2 + 16 * 3 + 1 + 1 + 16 + 1;
    if (lines > (SIZE_MAX - 1) / lineSize)
        return "NO MEM";
    auto* text = static_cast<char*>(malloc(lines * lineSize + 1));
    if (text == nullptr)
        return "NO MEM";
    static constexpr char HEX[] = "0123456789abcdef";
    const auto* b = static_cast<const unsigned char*>(bytes);
    char* p = text;
    for (size_t line = 0; line < lines; line++) {
        const size_t at = line * 16;
        const size_t count = length - at < 16 ? length - at : 16;
        p += snprintf(p, static_cast<size_t>(width) + 3, "%0*zx  ", width, at);
        for (size_t i = 0; i < count; i++) {
            *p++ = HEX[b[at + i] >> 4];
            *p++ = HEX[b[at + i] & 0x0f];
            *p++ = ' ';
            if (i == 7)
                *p++ = ' ';
        }
        // Missing bytes take their columns, the blank after the eighth included, so that the
        // characters line up with the full lines'.
        for (size_t i = count; i < 16; i++) {
            memcpy(p, "   ", 3);
            p += 3;
            if (i == 7)
                *p++ = ' ';
        }
        *p++ = ' ';
        for (size_t i = 0; i < count; i++) {
            const unsigned char c = b[at + i];
            *p++ = c < 32 || c > 126 ? '.' : static_cast<char>(c);
        }
        *p++ = '\n';
    }
    *p = '\0';
    previous = text;
    return text;
}
