// Duration texts, number parsing, the hex helpers, the divisor and the sleep.
#include "runtime/durations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// A millisecond count and the exact text millisText must give for it.
struct MillisTextCase {
    uint64_t ms;
    const char* text;
};

// The rows come in pairs at each unit's edge, and the units follow from them: 2000 ms opens
// seconds, 120000 opens minutes, and 3 weeks is 1814400000, so a week is 604800000 ms (7 days). 3
// months is 7776000000, so a month is 30 days, and 3 years is 94608000000, so a year is 365 days.
// From minutes up the count is whole: 150000 is 2.5 min and prints 2, while 150001 prints 3.
TEST(MillisText, EveryRowAndItsEdges) {
    const MillisTextCase cases[] = {
        {0, "0 ms"},
        {1999, "1999 ms"},
        {2000, "2 sec"},
        {2001, "2.001 sec"},
        {2500, "2.500 sec"},
        {119000, "119 sec"},
        {119999, "119.999 sec"},
        {120000, "2 min"},
        {150000, "2 min"}, // an exact half goes to the lower number
        {150001, "3 min"},
        {7199999, "120 min"},
        {7200000, "2 h"},
        {259199999, "72 h"},
        {259200000, "3 days"},
        {1814399999, "21 days"},
        {1814400000, "3 weeks"},
        {7775999999, "13 weeks"},
        {7776000000, "3 months"},
        {94607999999, "36 months"},
        {94608000000, "3 years"},
        {UINT64_MAX, "584942417 years"}, // the rounding offset must not wrap
    };
    // Streaming c.ms names the failing row.
    for (const MillisTextCase& c : cases) {
        EXPECT_STREQ(millisText(c.ms), c.text) << c.ms;
    }
}

// One text for millisParse: whether it returns 1, and the milliseconds it must store when it does.
struct ParseCase {
    const char* text;
    bool accepted;
    uint64_t ms;
};

// In clock forms, and in a bare number, the digits after the point are whole milliseconds, so
// "1:02:03.5" is 3723000 + 5. With a unit word the fraction scales instead, so "2.5 sec" is 2500.
TEST(MillisParse, EveryFormAndRefusal) {
    const ParseCase cases[] = {
        // Clock forms.
        {"1:02:03", true, 3723000},
        {"1:02:03.5", true, 3723005},
        {"1:30", true, 90000},
        {"1:30.5", true, 90005},
        {"0:00", true, 0},
        // A number and a unit word, in any case.
        {"2.5 sec", true, 2500},
        {"2.001 sec", true, 2001},
        {"1.5 ms", true, 1}, // ms taken unchanged, truncated
        {"250 ms", true, 250},
        {"3 s", true, 3000},
        {"1 second", true, 1000},
        {"2 seconds", true, 2000},
        {"4 sec.", true, 4000},
        {"5min", true, 300000},
        {"5 min", true, 300000},
        {"1 min.", true, 60000},
        {"1 m", true, 60000},
        {"2 minutes", true, 120000},
        {"2 HOURS", true, 7200000},
        {"1 h", true, 3600000},
        {"1 d", true, 86400000},
        {"2 days", true, 172800000},
        {"2 weeks", true, 1209600000},
        {"1 month", true, 2592000000},
        {"1 year", true, 2592000000},
        {"2 Years", true, 5184000000},
        {"20 seconds later", true, 20000}, // words after the unit are ignored
        // A plain number counts seconds; a point makes the rest whole milliseconds.
        {"20", true, 20000},
        {"2.5", true, 2005},
        {"1.500", true, 1500},
        {"0.25", true, 25},
        {"0", true, 0},
        // Refused.
        {"3 fortnights", false, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-1 sec", false, 0},
        {"-0.5 ms", false, 0},
        {"-2", false, 0},
        {"-2.5", false, 0},
        {"nan", false, 0},
        {"nan sec", false, 0},
        {"inf", false, 0},
        {"inf ms", false, 0},
        {"1e39 sec", false, 0}, // beyond single precision
        {"1e30 years", false, 0},
        {"1e20", false, 0},
    };
    for (const ParseCase& c : cases) {
        // A sentinel that shows a refused text leaves the output untouched.
        const uint64_t untouched = 0xdeadbeef;
        uint64_t ms = untouched;
        EXPECT_EQ(millisParse(c.text, &ms), c.accepted ? 1 : 0) << '"' << c.text << '"';
        EXPECT_EQ(ms, c.accepted ? c.ms : untouched) << '"' << c.text << '"';
    }
    // A null text is refused the same way: 0 returned and ms kept at 7.
    uint64_t ms = 7;
    EXPECT_EQ(millisParse(nullptr, &ms), 0);
    EXPECT_EQ(ms, 7u);
}

// Up to two minutes millisText keeps every millisecond, as in "2.001 sec", so each printed value
// must parse back to itself. From 120000 on, minutes round and the round trip can no longer hold.
TEST(MillisParse, ReadsBackEveryPrintedValueUpToTwoMinutes) {
    std::vector<uint64_t> changed;
    for (uint64_t value = 0; value <= 120000; ++value) {
        // Starting at UINT64_MAX, a parse that writes nothing cannot match any value in the range.
        uint64_t back = UINT64_MAX;
        const char* text = millisText(value);
        if (millisParse(text, &back) != 1 || back != value)
            changed.push_back(value);
    }
    // Only the count and the first value are reported, so a broken parser yields one message
    // rather than thousands.
    EXPECT_TRUE(changed.empty()) << changed.size() << " values change, the first is "
                                 << (changed.empty() ? 0 : changed.front());
}

// durationText takes seconds, and any value below 0 prints "0 sec.". 210 s is 3.5 min and goes
// down to 3. 2678400 s (31 days) is the last day count; one second more is 4.43 weeks, printed 4.
// 5184000 s is 60 days, 2 months of 30 days.
TEST(DurationText, EveryRowAndItsEdges) {
    const struct {
        int seconds;
        const char* text;
    } cases[] = {
        {INT_MIN, "0 sec."},   {-5, "0 sec."},
        {0, "0 sec."},         {179, "179 sec."},
        {180, "3 min."},       {210, "3 min."}, // an exact half goes to the lower number
        {211, "4 min."},       {7199, "120 min."},
        {7200, "2 hours"},     {259199, "72 hours"},
        {259200, "3 days"},    {2678400, "31 days"},
        {2678401, "4 weeks"},  {5183999, "9 weeks"},
        {5184000, "2 months"}, {63071999, "24 months"},
        {63072000, "2 years"}, {INT_MAX, "68 years"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(durationText(c.seconds), c.text) << c.seconds;
    }
}

// Both calls return the same pointer, so first now holds the second result: 500 s is 8.33 min,
// printed "8 min.".
TEST(DurationText, UsesOneStaticBuffer) {
    const char* first = durationText(5);
    EXPECT_EQ(durationText(500), first);
    EXPECT_STREQ(first, "8 min.");
}

// Under a minute there is only the seconds figure. Hours do not wrap at a day, so 360000 s gives
// "100:00:00".
TEST(SecondsClockText, Forms) {
    const struct {
        int seconds;
        const char* text;
    } cases[] = {
        {0, "0"},          {59, "59"},          {60, "1:00"},
        {61, "1:01"},      {3599, "59:59"},     {3600, "1:00:00"},
        {3661, "1:01:01"}, {86399, "23:59:59"}, {360000, "100:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(secondsClockText(c.seconds), c.text) << c.seconds;
    }
}

// From microseconds up there are three decimals. The unit follows the unrounded value, so
// 999999999 ns stays in milliseconds and prints "1000.000". Negative counts stay in nanoseconds.
TEST(NanosecondsText, UnitThresholds) {
    const struct {
        int64_t ns;
        const char* text;
    } cases[] = {
        {-5, "-5 nanoseconds"},
        {999, "999 nanoseconds"},
        {1000, "1.000 microseconds"},
        {1500, "1.500 microseconds"},
        {999999, "999.999 microseconds"},
        {1000000, "1.000 milliseconds"},
        {999999999, "1000.000 milliseconds"},
        {1000000000, "1.000 seconds"},
        {59999999999, "60.000 seconds"},
        {60000000000, "1.000 minutes"},
        {3599999999999, "60.000 minutes"},
        {3600000000000, "1.000 hours"},
        {INT64_C(36000000000000), "10.000 hours"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(nanosecondsText(c.ns), c.text) << c.ns;
    }
}

// The rows follow scanf's %i: a 0x prefix is hex, a leading 0 is octal, and a sign and leading
// blanks are taken. Parsing stops at the first non-digit, and a text with no digits, or a null
// one, gives 0.
TEST(IntParse, ScanfIntegerForms) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"0x10", 16}, {"010", 8},      {"x", 0},       {"", 0},  {"-12", -12},
        {"+7", 7},    {"  42abc", 42}, {"-0x10", -16}, {"0", 0}, {"2147483647", 2147483647},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intParse(c.text), c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(intParse(nullptr), 0);
}

// Only a lowercase x makes the hex prefix, so "0X1F" gives 0, as does "0x" with no digits. The
// largest 32-bit unsigned value fits.
TEST(UintParseRadix, PrefixesStandAtTheStart) {
    const struct {
        const char* text;
        unsigned value;
    } cases[] = {
        {"0x1f", 31}, {"0x1F", 31}, {"010", 8}, {"08", 8},
        {"0X1F", 0},  {" 12", 12},  {"12", 12}, {"0", 0},
        {"0x", 0},    {"abc", 0},   {"", 0},    {"4294967295", 4294967295u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uintParseRadix(c.text), c.value) << '"' << c.text << '"';
    }
}

// decimalParse skips spaces only and takes no sign, so "-5" and "\t5" give 0. decimalParseSpace
// skips any white space and stops at the first non-digit.
TEST(DecimalParse, BlanksOrWhiteSpaceThenDigits) {
    EXPECT_EQ(decimalParse("  123x"), 123u);
    EXPECT_EQ(decimalParse("007"), 7u);
    EXPECT_EQ(decimalParse(""), 0u);
    EXPECT_EQ(decimalParse("-5"), 0u);
    EXPECT_EQ(decimalParse("\t5"), 0u) << "only blanks are skipped";
    EXPECT_EQ(decimalParseSpace("\t\n 5"), 5u);
    EXPECT_EQ(decimalParseSpace(" \r\v\f42 7"), 42u);
}

// ULONG_MAX's twenty digits show that the buffers hold a 64-bit long. tmpHexInt(-1) prints eight
// digits, so the int is shown as its 32-bit unsigned pattern, in lowercase hex with 0x.
TEST(DecimalTexts, DigitsAndHex) {
    EXPECT_STREQ(uintDigits(0), "0");
    EXPECT_STREQ(uintDigits(12345), "12345");
    EXPECT_STREQ(uintDigits(ULONG_MAX), "18446744073709551615");
    EXPECT_STREQ(tmpDecimal(0), "0");
    EXPECT_STREQ(tmpDecimal(ULONG_MAX), "18446744073709551615");
    EXPECT_STREQ(tmpHexInt(255), "0xff");
    EXPECT_STREQ(tmpHexInt(0), "0x0");
    EXPECT_STREQ(tmpHexInt(-1), "0xffffffff");
}

// Each byte becomes two lowercase digits, 512 in all. Offset 496 is byte 248, so the last 16
// digits are bytes 248 through 255.
TEST(HexBytes, RoundTripOfEveryByteValue) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    const char* hex = tmpHexBytes(bytes, sizeof bytes);
    ASSERT_EQ(strlen(hex), 512u);
    EXPECT_EQ(std::string(hex, 8), "00010203");
    EXPECT_EQ(std::string(hex + 496), "f8f9fafbfcfdfeff");

    size_t count = 0;
    // hexDecode returns its own buffer and reports the byte count through count.
    const unsigned char* back = hexDecode(hex, &count);
    ASSERT_EQ(count, sizeof bytes);
    EXPECT_EQ(memcmp(back, bytes, sizeof bytes), 0);
}

// Encoding stops at 1023 bytes, so 2000 bytes give 2046 digits, and a length of 0 gives the empty
// text.
TEST(HexBytes, EncodesAtMost1023Bytes) {
    std::vector<unsigned char> bytes(2000, 0xab);
    EXPECT_EQ(strlen(tmpHexBytes(bytes.data(), bytes.size())), 2046u);
    EXPECT_STREQ(tmpHexBytes(bytes.data(), 0), "");
}

TEST(HexDecode, OddDigitsBadDigitsAndLimits) {
    size_t count = 99;
    // With an odd number of digits the first digit pairs with none: "abc" is 0x0a, 0xbc.
    const unsigned char* bytes = hexDecode("abc", &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(bytes[0], 0x0a) << "a leading odd digit forms a byte alone";
    EXPECT_EQ(bytes[1], 0xbc);

    // Non-hex characters count as 0, so "zz" is 0x00 and "1G" is 0x10.
    bytes = hexDecode("zz1G", &count);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x10);

    hexDecode("", &count);
    EXPECT_EQ(count, 0u);

    // More than 2,048 digits: the buffer is full and holds the text's end.
    std::string longHex(2050, '0');
    // 2052 digits make 1026 bytes. The buffer keeps the last 1024, so the final "ff" lands at
    // index 1023.
    longHex += "ff";
    bytes = hexDecode(longHex.c_str(), &count);
    ASSERT_EQ(count, 1024u);
    EXPECT_EQ(bytes[1023], 0xff);
    EXPECT_EQ(bytes[0], 0x00);
}

// A zero operand yields the other operand, and both zero yields 0. 1920 and 1080 share 120, giving
// a 16:9 ratio.
TEST(MathGcd, Euclid) {
    const struct {
        uint32_t a, b, gcd;
    } cases[] = {
        {0, 12, 12},
        {12, 0, 12},
        {12, 18, 6},
        {18, 12, 6},
        {0, 0, 0},
        {17, 5, 1},
        {UINT32_MAX, UINT32_MAX, UINT32_MAX},
        {1920, 1080, 120},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mathGcd(c.a, c.b), c.gcd) << c.a << ", " << c.b;
    }
}

// Times sleepMs on the steady clock, truncated to whole milliseconds so the result compares
// directly with the requested time.
long long elapsedMsOf(uint64_t ms) {
    const auto start = std::chrono::steady_clock::now();
    sleepMs(ms);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

TEST(MonotonicMs, FollowsTheMonotonicClock) {
    timespec before{}, after{};
    // monotonicMs is read between two CLOCK_MONOTONIC readings converted to milliseconds the same
    // way, so it must fall between them if it uses that clock.
    clock_gettime(CLOCK_MONOTONIC, &before);
    const uint64_t first = monotonicMs();
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(first, static_cast<uint64_t>(before.tv_sec) * 1000 + before.tv_nsec / 1000000);
    EXPECT_LE(first, static_cast<uint64_t>(after.tv_sec) * 1000 + after.tv_nsec / 1000000);
    // After a 20 ms sleep the counter must have moved by at least that much.
    sleepMs(20);
    EXPECT_GE(monotonicMs() - first, 20u);
}

TEST(SleepMs, SleepsAtLeastTheTime) {
    sleepMs(0); // returns
    // 30 ms stays below a second, while 1100 crosses one.
    EXPECT_GE(elapsedMsOf(30), 30);
    EXPECT_GE(elapsedMsOf(1100), 1100) << "the whole-seconds path";
}

} // namespace
