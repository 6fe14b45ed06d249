// The integer and rounding operations and the further value texts.
#include "runtime/valuetext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tzguard.h"

namespace {

// Two fractions a/b and c/d, and their mean as a reduced numerator and denominator.
struct MeanCase {
    int a, b, c, d;
    int64_t numerator, denominator;
};

TEST(FractionMean, ReducedMeans) {
    // 1/2 and 1/3 sum to 5/6, which halved is 5/12; a zero mean is 0/1, and the sign stands in the
    // numerator, so 1/INT_MIN taken twice gives -1/2147483648.
    const MeanCase cases[] = {
        {1, 2, 1, 3, 5, 12},
        {1, 2, 1, 2, 1, 2},
        {1, 4, 3, 4, 1, 2},
        {0, 1, 0, 1, 0, 1},
        {-1, 2, 1, 2, 0, 1},
        {2, 3, -1, 3, 1, 6},
        // Products beyond 64 bits before the reduction.
        {1, INT_MIN, 1, INT_MIN, -1, INT64_C(2147483648)},
        {INT_MAX, 1, INT_MAX, 1, INT_MAX, 1},
    };
    for (const MeanCase& c : cases) {
        int64_t n = 0, m = 0;
        fractionMean(c.a, c.b, c.c, c.d, &n, &m);
        EXPECT_EQ(n, c.numerator) << c.a << "/" << c.b << " " << c.c << "/" << c.d;
        EXPECT_EQ(m, c.denominator) << c.a << "/" << c.b << " " << c.c << "/" << c.d;
    }
}

struct RoundCase {
    int n;
    double x;
    int product, quotient;
};

TEST(RoundProduct, HalvesAwayFromZeroAndClamped) {
    // Halves go away from zero (5/2 = 2.5 gives 3, -2.5 gives -3), results beyond int are clamped
    // (INT_MAX·2 gives INT_MAX, 1/0.0 gives INT_MAX), and a NaN result gives 0.
    const RoundCase cases[] = {
        {3, 0.5, 2, 6},
        {-3, 0.5, -2, -6},
        {1, 2.5, 3, 0},
        {1, -2.5, -3, 0},
        {5, 2.0, 10, 3}, // 2.5 rounds up
        {-5, 2.0, -10, -3},
        {7, 2.0, 14, 4},
        {2, 1.24, 2, 2},
        {INT_MAX, 2.0, INT_MAX, 1073741824},
        {INT_MIN, 2.0, INT_MIN, -1073741824},
        {1, 0.0, 0, INT_MAX},
        {0, 0.0, 0, 0}, // 0/0 is not a number
        {1, NAN, 0, 0},
    };
    for (const RoundCase& c : cases) {
        EXPECT_EQ(roundProduct(c.n, c.x), c.product) << c.n << " * " << c.x;
        EXPECT_EQ(roundQuotient(c.n, c.x), c.quotient) << c.n << " / " << c.x;
    }
}

TEST(RampFill, BothDirectionsWithTheLimit) {
    std::vector<int> ramp(5, -1);
    // Element i holds 10 plus i/2 with halves rounded up: 10, then 10.5 to 11, 11, 11.5 to 12, 12;
    // the call returns the first element.
    EXPECT_EQ(rampFill(ramp.data(), 5, 1, 2, 10, 100), 10);
    EXPECT_EQ(ramp, std::vector<int>({10, 11, 11, 12, 12}));
    // The reverse fill writes the same values from the array's end and returns the array's first
    // element, 12.
    EXPECT_EQ(rampFillReverse(ramp.data(), 5, 1, 2, 10, 100), 12);
    EXPECT_EQ(ramp, std::vector<int>({12, 12, 11, 11, 10}));
    EXPECT_EQ(rampFill(ramp.data(), 5, 3, 1, 0, 7), 0);
    EXPECT_EQ(ramp, std::vector<int>({0, 3, 6, 7, 7}));
    // Falling values of -3 per element stay below the limit and are kept as they are, so 7 bounds
    // them only from above.
    EXPECT_EQ(rampFillReverse(ramp.data(), 5, -3, 1, 0, 7), -12);
    EXPECT_EQ(ramp, std::vector<int>({-12, -9, -6, -3, 0}));
    std::vector<int> none(1, 42);
    // A count of zero writes nothing, leaving the 42 in place, and returns 0.
    EXPECT_EQ(rampFill(none.data(), 0, 1, 1, 5, 5), 0);
    EXPECT_EQ(none[0], 42);
}

TEST(IntegerOperations, MultiplesQuotientsAndLogarithms) {
    // Rounds away from zero to a multiple of step: -5 gives -8, 5 gives 8, and a multiple stays as
    // it is; a step of 0 or below gives 0, and INT_MAX rounds to 2147483648, which is past int,
    // hence the 64-bit result.
    const struct {
        int a, step;
        int64_t result;
    } multiples[] = {
        {-5, 4, -8},
        {5, 4, 8},
        {8, 4, 8},
        {-8, 4, -8},
        {0, 4, 0},
        {1, 1, 1},
        {5, 0, 0},
        {5, -4, 0},
        {INT_MAX, 2, INT64_C(2147483648)},
        {INT_MIN, 3, INT64_C(-2147483649)},
    };
    for (const auto& c : multiples)
        EXPECT_EQ(roundAwayToMultiple(c.a, c.step), c.result) << c.a << " step " << c.step;

    const struct {
        // Quotients are rounded up (7/2 gives 4), a divisor of 0 gives 0, and ULONG_MAX/1 checks
        // that rounding up does not wrap.
        unsigned long a, b, result;
    } quotients[] = {{7, 2, 4}, {8, 2, 4}, {0, 3, 0},
                     {1, 3, 1}, {5, 0, 0}, {ULONG_MAX, 1, ULONG_MAX}};
    for (const auto& c : quotients)
        EXPECT_EQ(divideRoundUp(c.a, c.b), c.result) << c.a << " / " << c.b;

    const struct {
        // 0 gives 0, as 1 does; the last row expects an unsigned long of 64 bits.
        unsigned long a;
        int result;
    } logs[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {7, 2}, {8, 3}, {15, 3}, {16, 4}, {ULONG_MAX, 63}};
    for (const auto& c : logs)
        EXPECT_EQ(log2Floor(c.a), c.result) << c.a;
}

TEST(PercentChange, SignedChange) {
    // Percentages are rounded to the nearest whole: 3 to 4 is 33.3 and gives 33, 3 to 1 is -66.7
    // and gives -67; from 0 the change is 0, and a change past int64_t clamps to INT64_MAX.
    const struct {
        unsigned long a, b;
        int64_t result;
    } cases[] = {
        {100, 150, 50},
        {100, 100, 0},
        {3, 4, 33},
        // A shrink is a negative change, not a wrapped huge one.
        {200, 100, -50},
        {100, 0, -100},
        {3, 1, -67},
        {0, 5, 0},
        {1, ULONG_MAX, INT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentChange(c.a, c.b), c.result) << c.a << " -> " << c.b;
}

TEST(BoolParse, OnAndTrueInAnyCase) {
    for (const char* yes : {"on", "ON", "On", "true", "TRUE", "True"})
        EXPECT_EQ(boolParse(yes), 1) << yes;
    // Only whole words match: no blanks are trimmed, no prefix counts, and "yes" and "1" are
    // refused.
    for (const char* no : {"off", "yes", "1", "", "on ", " true", "tru"})
        EXPECT_EQ(boolParse(no), 0) << no;
    EXPECT_EQ(boolParse(nullptr), 0);
}

TEST(FlagNames, SetBitsInOrder) {
    EXPECT_STREQ(flagNames(5, "a", "b", "c", nullptr), "a c");
    // "none" stands only for the value 0; set bits without a name are skipped, so 8 gives an empty
    // text and bit 63 beside bit 0 gives just "low".
    EXPECT_STREQ(flagNames(0, "a", "b", "c", nullptr), "none");
    EXPECT_STREQ(flagNames(2, "a", "b", "c", nullptr), "b");
    EXPECT_STREQ(flagNames(7, "a", "b", "c", nullptr), "a b c");
    EXPECT_STREQ(flagNames(8, "a", "b", "c", nullptr), ""); // no name for bit 3
    EXPECT_STREQ(flagNames(1, nullptr), "");
    EXPECT_STREQ(flagNames(1UL << 63 | 1, "low", nullptr), "low");
    // Long names are cut at 255 characters.
    const std::string name(200, 'n');
    // Two names of 200 characters and the blank between them make 401 characters, cut to 255: the
    // whole first name, the blank, and 54 characters of the second.
    const char* text = flagNames(3, name.c_str(), name.c_str(), nullptr);
    EXPECT_EQ(strlen(text), 255u);
    EXPECT_EQ(std::string(text, 202), name + " n");
}

// A text, the result byteSizeParse should return for it, and the bytes it should yield.
struct SizeCase {
    const char* text;
    int ok;
    uint64_t bytes;
};

TEST(ByteSizeParse, UnitsAndRefusals) {
    // Units ignore case and count in 1024s (K, kb and KiB alike); bits are divided by 8 and
    // rounded down (9 bit gives 1), fractions of a byte are dropped (12.7 B gives 12), a bare
    // number counts as bytes, and 16777216 TiB is 2^64 bytes, which is too large, while 16777215
    // TiB still fits.
    const SizeCase cases[] = {
        {"1.5 KiB", 1, 1536},
        {"1.5KiB", 1, 1536},
        {"1.5 TB", 1, UINT64_C(1099511627776)}, // the fraction goes before the shift
        {"2 kb", 1, 2048},
        {"3 K", 1, 3072},
        {"1 MiB", 1, 1048576},
        {"2 mb", 1, 2097152},
        {"1 M", 1, 1048576},
        {"1 GiB", 1, 1073741824},
        {"1 gb", 1, 1073741824},
        {"2 G", 1, 2147483648},
        {"1 TiB", 1, UINT64_C(1) << 40},
        {"2 t", 1, UINT64_C(2) << 40},
        {"16777215 TiB", 1, UINT64_C(16777215) << 40},
        {"16 Bits", 1, 2},
        {"9 bit", 1, 1},
        {"1 Byte", 1, 1},
        {"7 bytes", 1, 7},
        {"12.7 B", 1, 12},
        {"100", 1, 100},
        {"1 KiB and more", 1, 1024},
        {"3 parsecs", 0, 0},
        {"", 0, 0},
        {"KiB", 0, 0},
        // Sizes that are negative, not a number or too large are refused.
        {"-1 KiB", 0, 0},
        {"nan", 0, 0},
        {"inf B", 0, 0},
        {"1e30 B", 0, 0},
        {"16777216 TiB", 0, 0},
    };
    for (const SizeCase& c : cases) {
        // A refusal must leave the 4242 in bytes as it was.
        uint64_t bytes = 4242;
        EXPECT_EQ(byteSizeParse(c.text, &bytes), c.ok) << c.text;
        EXPECT_EQ(bytes, c.ok ? c.bytes : 4242u) << c.text;
    }
    uint64_t bytes = 0;
    EXPECT_EQ(byteSizeParse(nullptr, &bytes), 0);
}

TEST(LengthText, MetricAndImperialUnits) {
    // Each row gives the length in one metric and one imperial unit: 303 mm is 0.994 foot and
    // stays in inches, 304 mm is 0.997 foot and prints as 1.00 ft, and 999.9 mm still counts in
    // centimetres.
    const struct {
        double mm;
        const char* text;
    } cases[] = {
        {2500, "2.50 m (2.73 yd)"},        {1, "1.00 mm (0.04 in)"},
        {10, "1.00 cm (0.39 in)"},         {303, "30.30 cm (11.93 in)"},
        {304, "30.40 cm (1.00 ft)"}, // from 0.996 foot on
        {914.4, "91.44 cm (1.00 yd)"},     {999.9, "99.99 cm (1.09 yd)"},
        {1000000, "1.00 km (1093.61 yd)"}, {1609344, "1.61 km (1.00 mi)"},
        {1602907, "1.60 km (1.00 mi)"}, // from 0.996 mile on
        {0, "0.00 mm (0.00 in)"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(lengthText(c.mm), c.text) << c.mm;
}

TEST(CurrencyCode, CanonicalCodesElseTheText) {
    EXPECT_STREQ(currencyCode("eur"), "EUR");
    EXPECT_STREQ(currencyCode("Zar"), "ZAR");
    EXPECT_STREQ(currencyCode("usd"), "USD");
    const char* unknown = "XYZ";
    // EXPECT_EQ compares pointers here: an unknown, empty or longer text comes back as the very
    // same pointer.
    EXPECT_EQ(currencyCode(unknown), unknown);
    const char* empty = "";
    EXPECT_EQ(currencyCode(empty), empty);
    const char* longer = "EURO";
    EXPECT_EQ(currencyCode(longer), longer);
}

TEST(FloatTextTrimmed, TrailingZerosDownToTheMinimum) {
    // At most 15 decimals are printed (an m of 20 still gives 15), and trailing zeros are dropped
    // until m remain; where 15 decimals would pass 30 bytes, exactly m are printed, so 1e20 gets
    // none and 123456789012345678 gets two, in the digits the double holds.
    const struct {
        int m;
        double x;
        const char* text;
    } cases[] = {
        {2, 1.5, "1.50"},
        {0, 2.0, "2"},
        {0, 1.25, "1.25"},
        {3, 0.1, "0.100"},
        {0, -3.0, "-3"},
        {1, -3.0, "-3.0"},
        {20, 1.5, "1.500000000000000"},
        {0, 1e-15, "0.000000000000001"},
        {0, 0.0, "0"},
        // More than 30 bytes with 15 decimals: the number stays whole.
        {0, 1e20, "100000000000000000000"},
        {2, 123456789012345678.0, "123456789012345680.00"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(floatTextTrimmed(c.m, c.x), c.text) << c.m << " " << c.x;
}

TEST(DateRangeText, LocalDatesAndPlaceholders) {
    // 2021-03-04 12:00 UTC: still the 4th in Berlin, already the 5th in Auckland.
    const time_t start = 1614859200;
    const time_t end = start + 86400;
    const struct {
        const char* zone;
        const char* range;
    } zones[] = {
        {"UTC", "04Mar2021-05Mar2021"},
        {"Europe/Berlin", "04Mar2021-05Mar2021"},
        {"Pacific/Auckland", "05Mar2021-06Mar2021"},
    };
    for (const auto& z : zones) {
        // The guard puts TZ back at the end of each round, before the next zone is set.
        tztest::TzGuard tz(z.zone);
        EXPECT_STREQ(dateRangeText(start, end), z.range) << z.zone;
    }
    tztest::TzGuard tz("UTC");
    // An end of 1 prints a placeholder in place of the date, and an end of 0 leaves nothing after
    // the dash.
    EXPECT_STREQ(dateRangeText(start, 1), "04Mar2021-DDMMMYYYY");
    EXPECT_STREQ(dateRangeText(start, 0), "04Mar2021-");
}

TEST(HexDump, LineLayout) {
    EXPECT_STREQ(hexDump("", 0), "");
    EXPECT_STREQ(hexDump("ABCDEFGHIJKLMNOP", 16),
                 "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n");
    const unsigned char bytes[] = {'A', 'B',  'C',  'D',  'E',  'F', 'G', 'H',  'I',
                                   'J', 'K',  'L',  'M',  'N',  'O', 'P', 0x1f, ' ',
                                   '~', 0x7f, 0x80, 0xff, 0x00, 'z', 'y'};
    // 0x1f, 0x7f, 0x80, 0xff and 0x00 show as '.', while the blank and '~' show as themselves; the
    // 7 missing bytes leave 21 blanks, and the middle blank stays.
    const std::string second =
        "00000010  1f 20 7e 7f 80 ff 00 7a  79 " + std::string(7 * 3, ' ') + " . ~....zy\n";
    EXPECT_EQ(std::string(hexDump(bytes, sizeof bytes)),
              "00000000  41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n" +
                  second);
    // A short last line: three blanks for each missing byte, and the middle blank when the eighth
    // is missing.
    EXPECT_EQ(std::string(hexDump("abc", 3)),
              "00000000  61 62 63 " + std::string(13 * 3 + 1, ' ') + " abc\n");
    // The characters of every line, whatever its length, start in the same column.
    const std::string text = "0123456789abcdefghijklmnopqrstuv";
    // The characters start in column 60: 8 offset digits, 2 blanks, 16 fields of 3, the middle
    // blank and one more blank, so columns 58 and 59 are always blank.
    for (size_t length = 1; length <= text.size(); length++) {
        SCOPED_TRACE(length);
        std::string lines = hexDump(text.data(), length);
        for (size_t at = 0; at < length; at += 16) {
            const size_t end = lines.find('\n');
            ASSERT_NE(end, std::string::npos);
            const std::string line = lines.substr(0, end);
            lines.erase(0, end + 1);
            EXPECT_EQ(line.size(), 60 + std::min<size_t>(16, length - at)) << line;
            EXPECT_EQ(line.substr(60), text.substr(at, std::min<size_t>(16, length - at))) << line;
            EXPECT_EQ(line.substr(58, 2), "  ") << line;
        }
        EXPECT_EQ(lines, "");
    }
    // Each dump replaces the previous one.
    std::vector<unsigned char> large(4096, 'q');
    const std::string dump = hexDump(large.data(), large.size());
    // 4096 bytes make 256 full lines, each of 60 + 16 characters and a newline; the last line
    // starts at offset 0xff0, which is byte 4080.
    EXPECT_EQ(dump.size(), 256u * 77);
    EXPECT_EQ(dump.substr(255 * 77, 10), "00000ff0  ");
}

} // namespace
