// Unit strings (items, the compact form, sums, differences and comparisons) and string vectors,
// with their behaviour when memory runs out.
#include "runtime/strunits.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <malloc.h>
#include <string>
#include <vector>

#include "runtime/logging.h"

namespace {

// Checks the unit-string calls (reading one item, the compact form, sums and differences, the
// any-unit comparisons, prefix stripping) and the string-vector calls against tables of inputs
// with their expected output or exact error text. Vectors live in a small owner type, so each test
// releases them through strvFree, and one test hands the library arrays it allocated itself to
// check they are grown before being written. The out-of-memory cases run in a forked child whose
// address space is capped a little above its use, so that one 64 MiB copy fails while small
// allocations succeed. A log hook keeps the last problem message, and the parent judges the child
// only by its exit status.
struct ParseCase {
    const char* text;
    ErrorText error; // null: read
    int value;
    const char* unit;
    const char* rest;
};

TEST(UnitParseItem, ItemsAndRefusals) {
    const ParseCase cases[] = {
        {"12kg", nullptr, 12, "kg", ""},
        {"-3 x", nullptr, -3, "x", ""},
        {"  +7\t apple_red more", nullptr, 7, "apple_red", " more"},
        {"5 _x-1\nnext", nullptr, 5, "_x-1", "\nnext"},
        {"2147483647 a", nullptr, 2147483647, "a", ""},
        {"-2147483648 a", nullptr, -2147483647 - 1, "a", ""},
        {"kg 12", "Invalid unit string near 'kg 12'", 0, "", ""},
        {"5 9x", "Invalid unit string near '9x'", 0, "", ""},
        {"5 kg!", "Invalid unit string near '!'", 0, "", ""},
        {"5", "Invalid unit string near ''", 0, "", ""},
        {"", "Invalid unit string near ''", 0, "", ""},
        {"  ", "Invalid unit string near ''", 0, "", ""},
        {"- 3 x", "Invalid unit string near '- 3 x'", 0, "", ""},
        // Too large for the value: refused, never wrapped.
        {"2147483648 a", "Invalid unit string near '2147483648 a'", 0, "", ""},
        {"-2147483649 a", "Invalid unit string near '-2147483649 a'", 0, "", ""},
    };
    for (const ParseCase& c : cases) {
        // Sentinels set before each call; the error rows skip the output checks, so what the
        // parser leaves in value, unit and rest after a refusal is not tested.
        int value = 99;
        char unit[UNIT_NAME_MAX + 1] = "untouched";
        const char* rest = nullptr;
        ErrorText error = unitParseItem(c.text, &value, unit, &rest);
        // An expected error is compared by its text, which quotes the input from where reading
        // stopped: for "5 9x" that is '9x', for "kg 12" the whole string.
        if (c.error != nullptr) {
            EXPECT_STREQ(error.get(), c.error.get()) << c.text;
            continue;
        }
        // ASSERT returns from the whole test, so the first row read wrongly hides the rows after
        // it.
        ASSERT_EQ(error, nullptr) << c.text << ": " << error;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_STREQ(unit, c.unit) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
    }
}

TEST(UnitParseItem, UnitNamesUpTo511Characters) {
    int value = 0;
    // The buffer holds UNIT_NAME_MAX characters plus the terminator; a 511-character name is read
    // whole, and 512 characters get their own error instead of a cut name.
    char unit[UNIT_NAME_MAX + 1];
    const char* rest = nullptr;
    const std::string longest = "1 " + std::string(511, 'u');
    ASSERT_EQ(unitParseItem(longest.c_str(), &value, unit, &rest), nullptr);
    EXPECT_EQ(strlen(unit), 511u);
    const std::string tooLong = "1 " + std::string(512, 'u');
    EXPECT_STREQ(unitParseItem(tooLong.c_str(), &value, unit, &rest).get(),
                 "Unit name exceeds 511 characters");
}

// Items of n units, each named by a long prefix and its number, so the 4,096-byte limit is near.
std::string longItems(int n, const char* prefix = "u") {
    // Only the first character of prefix is used. Each item is "1 ", 200 letters, the index and a
    // space: 204 bytes for indexes 0 to 9 and 205 for 10 to 99. So 15 items take 3,065 bytes and
    // 30 items take 6,140.
    std::string text;
    for (int i = 0; i < n; i++)
        text += "1 " + std::string(200, *prefix) + std::to_string(i) + " ";
    return text;
}

struct TextCase {
    const char* in;
    const char* out; // the output, or the error text
    bool ok;
};

TEST(UnitStringNormalize, CompactForm) {
    // Following the rows: equal values written in a row are joined by ", ", and a unit sharing a
    // prefix with the one before writes only the rest, so "3 apple_red 3 apple_green" becomes "3
    // apple red, green". A newline right after an item is kept in place of the separator.
    const TextCase cases[] = {
        {"3 apple_red 3 apple_green 4 pear", "3 apple red, green, 4 pear", true},
        {"", "", true},
        {"1 x 2 y", "1 x, 2 y", true},
        {"2 ab 2 ab", "2 ab, ", true}, // nothing follows the shared prefix
        {"1 a\n2 b 2 bc\n", "1 a\n2 b, c\n", true},
        {"1 a \n2 b", "1 a, 2 b", true}, // the newline must follow the item directly
        {"1 a b", "Invalid unit string near 'b'", false},
    };
    for (const TextCase& c : cases) {
        // out is only read on success rows; on error rows only the message is checked.
        char out[UNIT_STRING_SIZE];
        ErrorText error = unitStringNormalize(c.in, out);
        if (c.ok) {
            EXPECT_EQ(error, nullptr) << c.in << ": " << error;
            EXPECT_STREQ(out, c.out) << c.in;
        } else {
            EXPECT_STREQ(error.get(), c.out) << c.in;
        }
    }
}

TEST(UnitStringNormalize, RefusesOutputBeyondTheLimit) {
    char out[UNIT_STRING_SIZE];
    // Items of different letters share no prefix, so each writes its whole name.
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "1 " + std::string(120, static_cast<char>('a' + i % 26)) + std::to_string(i) + " ";
    EXPECT_STREQ(unitStringNormalize(text.c_str(), out).get(),
                 "Unit string exceed 4096 characters");
    // Even after the refusal, out must hold a terminated string inside the buffer.
    EXPECT_LT(strlen(out), UNIT_STRING_SIZE);
}

struct CombineCase {
    const char* a;
    const char* b;
    const char* sum; // or the error text of both
    const char* difference;
    bool ok;
};

TEST(UnitStringAdd, SumsAndDifferences) {
    // Following the rows: a's items keep their order and spelling, each adding the first item of b
    // with the same unit (case ignored), and b's unmatched units follow, negated for the
    // difference. With "1 a 1 a" and "2 a", both of a's items take the 2, giving "3 a 3 a".
    // Results clamp at the int bounds: 0 - (-2147483648) gives 2147483647.
    const CombineCase cases[] = {
        {"1 a 2 b", "5 b 7 c", "1 a 7 b 7 c", "1 a -3 b -7 c", true},
        {"", "", "", "", true},
        {"", "2 x", "2 x", "-2 x", true},
        {"2 x", "", "2 x", "2 x", true},
        {"1 A", "2 a", "3 A", "-1 A", true}, // units compare without case
        {"1 a\n2 b", "1 b", "1 a\n3 b", "1 a\n1 b", true},
        {"1 a 1 a", "2 a", "3 a 3 a", "-1 a -1 a", true},
        {"1 a", "2 a 5 a", "3 a", "-1 a", true}, // the first item of b counts
        {"1 a", "2 b 3 b", "1 a 2 b 3 b", "1 a -2 b -3 b", true},
        // Beyond the int range, values are held at its bounds, as far as the parser reads.
        {"2147483647 a", "1 a", "2147483647 a", "2147483646 a", true},
        {"2147483647 a", "-1 a", "2147483646 a", "2147483647 a", true},
        {"-2147483648 a", "1 a", "-2147483647 a", "-2147483648 a", true},
        {"-2147483648 a", "-1 a", "-2147483648 a", "-2147483647 a", true},
        {"2147483647 a", "2147483647 a", "2147483647 a", "0 a", true},
        {"-2147483648 a", "-2147483648 a", "-2147483648 a", "0 a", true},
        {"", "-2147483648 a", "-2147483648 a", "2147483647 a", true},
        {"1 a", "-2147483648 a", "-2147483647 a", "2147483647 a", true},
        {"x", "1 a", "Invalid unit string near 'x'", "Invalid unit string near 'x'", false},
        {"1 a", "x", "Invalid unit string near 'x'", "Invalid unit string near 'x'", false},
        {"1 a", "5 a !", "Invalid unit string near '!'", "Invalid unit string near '!'", false},
    };
    for (const CombineCase& c : cases) {
        // normal only receives the re-read output, so the check is that the normalizer accepts
        // what add and subtract write.
        char out[UNIT_STRING_SIZE], normal[UNIT_STRING_SIZE];
        ErrorText error = unitStringAdd(c.a, c.b, out);
        if (c.ok) {
            EXPECT_EQ(error, nullptr) << c.a << " + " << c.b << ": " << error;
            EXPECT_STREQ(out, c.sum) << c.a << " + " << c.b;
            // What the library writes, it reads back.
            EXPECT_EQ(unitStringNormalize(out, normal), nullptr) << out;
        } else {
            EXPECT_STREQ(error.get(), c.sum) << c.a << " + " << c.b;
        }
        // The same row drives the subtraction, so an unreadable input must give the same message
        // from both calls.
        error = unitStringSubtract(c.a, c.b, out);
        if (c.ok) {
            EXPECT_EQ(error, nullptr) << c.a << " - " << c.b << ": " << error;
            EXPECT_STREQ(out, c.difference) << c.a << " - " << c.b;
            EXPECT_EQ(unitStringNormalize(out, normal), nullptr) << out;
        } else {
            EXPECT_STREQ(error.get(), c.difference) << c.a << " - " << c.b;
        }
    }
}

TEST(UnitStringAdd, RefusesOutputBeyondTheLimit) {
    char out[UNIT_STRING_SIZE];
    // 30 long items come to 6,140 bytes. They overflow both as a sum and, negated, as a difference
    // from an empty string.
    const std::string many = longItems(30);
    EXPECT_STREQ(unitStringAdd(many.c_str(), "", out).get(),
                 "Unit string bigger than 4095 characters");
    EXPECT_STREQ(unitStringSubtract("", many.c_str(), out).get(),
                 "Unit string bigger than 4095 characters");
    EXPECT_LT(strlen(out), UNIT_STRING_SIZE);
    // Up to the limit the output is whole.
    const std::string fits = longItems(15);
    ASSERT_EQ(unitStringAdd(fits.c_str(), fits.c_str(), out), nullptr);
    EXPECT_EQ(std::string(out).rfind("2 " + std::string(200, 'u') + "0 2 ", 0), 0u);
}

TEST(UnitStringAdd, LongStringsOnTheOtherSide) {
    // Every item of a long b names a unit of a: each of a's items takes the first match, and b's
    // items add nothing of their own.
    std::string a, b, sum;
    // For u_k the first matching item of b is at i = k, with value k % 7, so the expected sum is 1
    // + k % 7: u8 gives 1 + 1 = 2.
    for (int k = 0; k < 10; k++) {
        a += "1 u" + std::to_string(k) + " ";
        sum += std::to_string(1 + k % 7) + " u" + std::to_string(k) + (k < 9 ? " " : "");
    }
    // b is several hundred kilobytes long, far beyond the output limit. The call must still
    // succeed, because the limit applies to what is written and b's items all match units of a.
    for (int i = 0; i < 100000; i++)
        b += std::to_string(i % 7) + " U" + std::to_string(i % 10) + " ";
    char out[UNIT_STRING_SIZE];
    ASSERT_EQ(unitStringAdd(a.c_str(), b.c_str(), out), nullptr);
    EXPECT_EQ(out, sum);
}

struct CompareCase {
    const char* a;
    const char* b;
    int equal, less, lessOrEqual;
};

TEST(UnitStringAny, Comparisons) {
    // Following the rows: the result is 1 when some unit of a, read before any unreadable item of
    // a, stands in the relation to the same unit of b (case ignored, 0 when b lacks it). An empty
    // a never matches, and b unreadable before the unit is found gives 0.
    const CompareCase cases[] = {
        {"1 a", "", 0, 0, 0}, // a missing unit counts 0
        {"-1 a", "", 0, 1, 1},
        {"0 a", "", 1, 0, 1},
        {"", "1 a", 0, 0, 0},
        {"1 a 5 b", "2 a 5 b", 1, 1, 1},
        {"3 a", "2 A", 0, 0, 0},
        {"2 a", "2 A", 1, 0, 1},
        {"3 a 1 b", "2 a 1 c", 0, 0, 0},
        {"x", "1 a", 0, 0, 0},
        {"1 a x", "5 a", 0, 1, 1},  // found before the unreadable item
        {"9 a x", "5 a", 0, 0, 0},  // then the unreadable item ends the walk
        {"1 a", "!! 5 a", 0, 0, 0}, // b unreadable before the unit is found
        {"1 a", "5 a !!", 0, 1, 1}, // ... or only after it
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(unitStringAnyEqual(c.a, c.b), c.equal) << c.a << " = " << c.b;
        EXPECT_EQ(unitStringAnyLess(c.a, c.b), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(unitStringAnyLessOrEqual(c.a, c.b), c.lessOrEqual) << c.a << " <= " << c.b;
    }
}

TEST(UnitStripPrefix, RestAfterTheSharedPrefix) {
    // The result is the part of the first string past the characters it shares at the start with
    // the second, so a first string that is itself a prefix of the second leaves "".
    EXPECT_STREQ(unitStripPrefix("apple_red", "apple_green"), "red");
    EXPECT_STREQ(unitStripPrefix("abc", "abc"), "");
    EXPECT_STREQ(unitStripPrefix("abc", ""), "abc");
    EXPECT_STREQ(unitStripPrefix("", "abc"), "");
    EXPECT_STREQ(unitStripPrefix("ab", "abc"), "");
}

TEST(MemDup, CopiesBytes) {
    // The embedded null shows that memDup copies a byte count, not a string. A zero size must
    // still give a pointer that free accepts.
    const char bytes[] = {'a', '\0', 'b'};
    void* copy = memDup(bytes, sizeof bytes);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, static_cast<const void*>(bytes));
    EXPECT_EQ(memcmp(copy, bytes, sizeof bytes), 0);
    free(copy);
    copy = memDup(bytes, 0);
    EXPECT_NE(copy, nullptr);
    free(copy);
}

// A string vector freed at the end of the test.
struct Vector {
    // count and array are passed by address to the strv calls, which can change both when they
    // grow, shrink or empty the vector.
    int count = 0;
    char** array = nullptr;

    Vector() = default;
    // Each text goes through strvAppend, so initial contents take the same path as the tests' own
    // appends. A failed append marks the test but keeps the vector built so far.
    Vector(std::initializer_list<const char*> texts) {
        for (const char* text : texts)
            EXPECT_EQ(strvAppend(&count, &array, text), 1);
    }
    // Copying is removed because two owners would release the same array twice.
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    // Tests that call strvFree themselves rely on it leaving count 0 and a null array, so this
    // second call does nothing.
    ~Vector() { strvFree(&count, &array); }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (int i = 0; i < count; i++)
            out.emplace_back(array[i]);
        return out;
    }
};

using Texts = std::vector<std::string>;

TEST(Strv, AppendCopiesAndGrows) {
    Vector v;
    char text[] = "first";
    ASSERT_EQ(strvAppend(&v.count, &v.array, text), 1);
    // Changing the source after the append must not show in the vector, so append stores a copy.
    text[0] = 'F';
    EXPECT_EQ(v.texts(), Texts({"first"}));
    ASSERT_EQ(strvAppend(&v.count, &v.array, ""), 1);
    EXPECT_EQ(v.texts(), Texts({"first", ""}));

    Vector many;
    // 200,000 appends force the array to grow many times. Sampling every 9,973rd element and the
    // last checks that nothing was lost while it moved.
    for (int i = 0; i < 200000; i++)
        ASSERT_EQ(strvAppend(&many.count, &many.array, std::to_string(i).c_str()), 1);
    ASSERT_EQ(many.count, 200000);
    for (int i = 0; i < many.count; i += 9973)
        EXPECT_EQ(many.array[i], std::to_string(i));
    EXPECT_EQ(many.array[199999], std::string("199999"));
}

TEST(Strv, AppendAll) {
    Vector v{"a"};
    Vector source{"b", "c"};
    ASSERT_EQ(strvAppendAll(&v.count, &v.array, source.count, source.array), 1);
    EXPECT_EQ(v.texts(), Texts({"a", "b", "c"}));
    EXPECT_NE(v.array[1], source.array[0]); // copies
    // A count of zero with a null source is a no-op that still reports success.
    ASSERT_EQ(strvAppendAll(&v.count, &v.array, 0, nullptr), 1);
    EXPECT_EQ(v.count, 3);
    // A vector appended to itself, whole and in part, while its array grows.
    ASSERT_EQ(strvAppendAll(&v.count, &v.array, v.count, v.array), 1);
    EXPECT_EQ(v.texts(), Texts({"a", "b", "c", "a", "b", "c"}));
    // The source starts inside the target array, three elements in.
    ASSERT_EQ(strvAppendAll(&v.count, &v.array, 3, v.array + 3), 1);
    EXPECT_EQ(v.texts(), Texts({"a", "b", "c", "a", "b", "c", "a", "b", "c"}));
}

TEST(Strv, AppendMissing) {
    Vector v{"a", "b"};
    Vector source{"b", "c", "A", "c", "d"};
    // "A" is new because the comparison keeps case. The second "c" in the source is skipped
    // because the first one was just appended.
    ASSERT_EQ(strvAppendMissing(&v.count, &v.array, source.count, source.array), 1);
    // Case counts; a text the call itself appended is not appended again.
    EXPECT_EQ(v.texts(), Texts({"a", "b", "c", "A", "d"}));
    // A vector checked against itself, or against a slice of itself, adds nothing.
    ASSERT_EQ(strvAppendMissing(&v.count, &v.array, v.count, v.array), 1);
    EXPECT_EQ(v.count, 5);
    ASSERT_EQ(strvAppendMissing(&v.count, &v.array, 2, v.array + 1), 1);
    EXPECT_EQ(v.count, 5);

    Vector empty;
    ASSERT_EQ(strvAppendMissing(&empty.count, &empty.array, source.count, source.array), 1);
    EXPECT_EQ(empty.texts(), Texts({"b", "c", "A", "d"}));

    // Large vectors on both sides: half of the source is new.
    Vector big, more;
    // big holds the even numbers 0 to 99,998 and more holds 0 to 49,999. Its 25,000 odd numbers
    // are new, so the count goes 50,000 to 75,000, from "1" at index 50,000 to "49999" at the end.
    for (int i = 0; i < 50000; i++) {
        ASSERT_EQ(strvAppend(&big.count, &big.array, std::to_string(2 * i).c_str()), 1);
        ASSERT_EQ(strvAppend(&more.count, &more.array, std::to_string(i).c_str()), 1);
    }
    ASSERT_EQ(strvAppendMissing(&big.count, &big.array, more.count, more.array), 1);
    EXPECT_EQ(big.count, 75000);
    EXPECT_EQ(big.array[50000], std::string("1"));
    EXPECT_EQ(big.array[74999], std::string("49999"));
}

TEST(Strv, CopyAndAssign) {
    Vector source{"x", "y"};
    Vector copy;
    // strvCopy treats its outputs as empty on entry and writes them without reading them; the
    // garbage pointer below is never freed or read.
    copy.count = 7; // outputs are overwritten
    ASSERT_EQ(strvCopy(&copy.count, &copy.array, source.count, source.array), 1);
    EXPECT_EQ(copy.texts(), Texts({"x", "y"}));
    // strvSet replaces one element. The source stays as it was, so the copy holds its own texts.
    ASSERT_EQ(strvSet(copy.array, 0, "changed"), 1);
    EXPECT_EQ(source.texts(), Texts({"x", "y"})); // deep
    EXPECT_EQ(copy.texts(), Texts({"changed", "y"}));

    Vector none;
    none.count = 3;
    none.array = reinterpret_cast<char**>(&none); // garbage that must be overwritten
    ASSERT_EQ(strvCopy(&none.count, &none.array, 0, nullptr), 1);
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.array, nullptr);

    Vector v{"old", "older", "oldest"};
    ASSERT_EQ(strvAssign(&v.count, &v.array, source.count, source.array), 1);
    EXPECT_EQ(v.texts(), Texts({"x", "y"}));
    // Assigning a vector from its own array must not release the texts before copying them.
    ASSERT_EQ(strvAssign(&v.count, &v.array, v.count, v.array), 1); // from itself
    EXPECT_EQ(v.texts(), Texts({"x", "y"}));
    ASSERT_EQ(strvAssign(&v.count, &v.array, 0, nullptr), 1);
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.array, nullptr);
}

TEST(Strv, TerminateAddsAnUncountedNull) {
    Vector v{"a", "b", "c"};
    // The terminating null sits past count, so the array holds count + 1 pointers while count
    // stays 3.
    ASSERT_EQ(strvTerminate(v.count, &v.array), 1);
    EXPECT_EQ(v.count, 3);
    EXPECT_EQ(v.array[3], nullptr);
    // Removing keeps the vector terminated.
    strvRemoveRange(&v.count, &v.array, 0, 1);
    EXPECT_EQ(v.texts(), Texts({"b", "c"}));
    EXPECT_EQ(v.array[2], nullptr);

    // On an empty vector, terminate allocates an array holding just the null, and later appends
    // grow from it.
    Vector empty;
    ASSERT_EQ(strvTerminate(empty.count, &empty.array), 1);
    ASSERT_NE(empty.array, nullptr);
    EXPECT_EQ(empty.array[0], nullptr);
    ASSERT_EQ(strvAppend(&empty.count, &empty.array, "later"), 1);
    EXPECT_EQ(empty.texts(), Texts({"later"}));
}

// Operations that write into an array a caller made, each on a vector of a given size.
enum class Write { Append, AppendAll, AppendMissing, Terminate };

TEST(Strv, ArraysOfCallersGrowBeforeTheyAreWritten) {
    struct Case {
        Write write;
        const char* name;
        int added;       // elements the operation adds
        bool terminated; // a null follows the counted ones
    } writes[] = {
        {Write::Append, "append", 1, false},
        {Write::AppendAll, "append all", 2, false},
        {Write::AppendMissing, "append missing", 1, false},
        {Write::Terminate, "terminate", 0, true},
    };
    Vector source{"new", "newer"};
    for (const Case& c : writes) {
        // The sizes sit around powers of two, where an allocator that grows by doubling would
        // assume room that a caller's exact-size array does not have.
        for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 16, 31}) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(n));
            // Exactly n elements, as a caller that grows its array by one element makes it.
            Vector v;
            // Exactly n pointers; the library must enlarge the array before writing slot n.
            v.array = static_cast<char**>(malloc(static_cast<size_t>(n) * sizeof(char*)));
            ASSERT_NE(v.array, nullptr);
            Texts expected;
            for (; v.count < n; v.count++) {
                expected.push_back("e" + std::to_string(v.count));
                v.array[v.count] = strdup(expected.back().c_str());
            }
            switch (c.write) {
            case Write::Append:
                ASSERT_EQ(strvAppend(&v.count, &v.array, "new"), 1);
                break;
            case Write::AppendAll:
                ASSERT_EQ(strvAppendAll(&v.count, &v.array, source.count, source.array), 1);
                break;
            case Write::AppendMissing:
                ASSERT_EQ(strvAppendMissing(&v.count, &v.array, 1, source.array), 1);
                break;
            case Write::Terminate:
                ASSERT_EQ(strvTerminate(v.count, &v.array), 1);
                break;
            }
            // Append adds "new" and append-missing gets a source of one element, so both add the
            // first text of source, matching the expected list.
            for (int i = 0; i < c.added; i++)
                expected.push_back(source.array[i]);
            EXPECT_EQ(v.texts(), expected);
            // For terminate the null needs a slot of its own: after 4 elements the block must hold
            // 5 pointers, which malloc_usable_size checks against the real allocation.
            const size_t written = static_cast<size_t>(v.count) + (c.terminated ? 1 : 0);
            EXPECT_GE(malloc_usable_size(v.array), written * sizeof(char*));
            if (c.terminated) {
                EXPECT_EQ(v.array[v.count], nullptr);
            }
            // From here on the library knows the array.
            for (int i = 0; i < 40; i++)
                ASSERT_EQ(strvAppend(&v.count, &v.array, "more"), 1);
            ASSERT_EQ(strvTerminate(v.count, &v.array), 1);
            // For n = 8 with append-all: 8 + 2 + 40 = 50 counted elements, then the null at index
            // 50.
            EXPECT_EQ(v.count, n + c.added + 40);
            EXPECT_EQ(v.array[v.count], nullptr);
        }
    }
}

TEST(Strv, ContainsContainsAllAndEqual) {
    Vector v{"alpha", "beta", "gamma"};
    // Matches are whole and case-sensitive: "Beta" and "bet" are not found.
    EXPECT_EQ(strvContains(v.count, v.array, "beta"), 1);
    EXPECT_EQ(strvContains(v.count, v.array, "Beta"), 0);
    EXPECT_EQ(strvContains(v.count, v.array, "bet"), 0);
    EXPECT_EQ(strvContains(0, nullptr, "beta"), 0);

    Vector some{"gamma", "alpha", "alpha"};
    Vector other{"gamma", "delta"};
    // Every element of the first vector must be in the second, duplicates allowed. An empty first
    // vector is contained in anything, and a non-empty one is not contained in an empty vector.
    EXPECT_EQ(strvContainsAll(some.count, some.array, v.count, v.array), 1);
    EXPECT_EQ(strvContainsAll(other.count, other.array, v.count, v.array), 0);
    EXPECT_EQ(strvContainsAll(0, nullptr, v.count, v.array), 1);
    EXPECT_EQ(strvContainsAll(some.count, some.array, 0, nullptr), 0);

    Vector same{"alpha", "beta", "gamma"};
    Vector shuffled{"beta", "alpha", "gamma"};
    Vector shorter{"alpha", "beta"};
    // Equality needs the same length and the same texts in the same order.
    EXPECT_EQ(strvEqual(v.count, v.array, same.count, same.array), 1);
    EXPECT_EQ(strvEqual(v.count, v.array, shuffled.count, shuffled.array), 0);
    EXPECT_EQ(strvEqual(v.count, v.array, shorter.count, shorter.array), 0);
    EXPECT_EQ(strvEqual(0, nullptr, 0, nullptr), 1);
}

TEST(Strv, RemoveTheLastEqualElement) {
    Vector v{"a", "b", "a", "c"};
    // The last equal element goes: from {a, b, a, c} it is the "a" at index 2, leaving {a, b, c}.
    strvRemove(&v.count, &v.array, "a");
    EXPECT_EQ(v.texts(), Texts({"a", "b", "c"}));
    strvRemove(&v.count, &v.array, "x");
    EXPECT_EQ(v.texts(), Texts({"a", "b", "c"}));
    strvRemove(&v.count, &v.array, "a");
    strvRemove(&v.count, &v.array, "b");
    strvRemove(&v.count, &v.array, "c");
    EXPECT_EQ(v.count, 0);
    // Removing the last element releases the array and leaves it null.
    EXPECT_EQ(v.array, nullptr);
}

struct RangeCase {
    int start, n;
    Texts left;
};

TEST(Strv, RemoveRange) {
    // Ranges are clipped at both ends: start -1 with n 2 covers indexes -1 and 0, so only "a"
    // goes. A start at the end or a zero count removes nothing.
    const RangeCase cases[] = {
        {0, 1, {"b", "c", "d"}},      {1, 2, {"a", "d"}},
        {3, 1, {"a", "b", "c"}},      {2, 9, {"a", "b"}}, // clipped to the end
        {-1, 2, {"b", "c", "d"}},     {4, 1, {"a", "b", "c", "d"}},
        {1, 0, {"a", "b", "c", "d"}}, {0, 4, {}},
    };
    for (const RangeCase& c : cases) {
        Vector v{"a", "b", "c", "d"};
        strvRemoveRange(&v.count, &v.array, c.start, c.n);
        EXPECT_EQ(v.texts(), c.left) << c.start << " " << c.n;
        if (c.left.empty()) {
            EXPECT_EQ(v.array, nullptr);
        }
    }
}

TEST(Strv, FreeJoinAndJoinLength) {
    Vector v{"a", "b", "c"};
    // The length is the sum of the element lengths without separators: 1 + 1 + 1 = 3 here, while
    // the joined text "a b c" has 5 characters.
    EXPECT_EQ(strvJoinLength(v.count, v.array), 3u);
    char* joined = strvJoin(v.count, v.array);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "a b c");
    free(joined);

    // An empty vector joins to an allocated "", not to null.
    joined = strvJoin(0, nullptr);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, "");
    free(joined);

    Vector blanks{"", "", "xy"};
    EXPECT_EQ(strvJoinLength(blanks.count, blanks.array), 2u);
    // Empty elements still get a separator, so "", "" and "xy" join to two spaces and "xy".
    joined = strvJoin(blanks.count, blanks.array);
    EXPECT_STREQ(joined, "  xy");
    free(joined);

    strvFree(&v.count, &v.array);
    EXPECT_EQ(v.count, 0);
    EXPECT_EQ(v.array, nullptr);
    strvFree(&v.count, &v.array); // a null array does nothing
}

#if !defined(__SANITIZE_ADDRESS__)
// The runs out of memory happen in a child whose address space is capped just above its use, so
// that a 64 MiB copy cannot be made while small ones still can.

std::string lastProblem;

void recordEntry(LogCategory* category, const char*, int, const char* message) {
    // Only messages of the problem category are kept, so the child can check the exact text of the
    // out-of-memory report.
    if (category == logCat.problem)
        lastProblem = message;
}

// The child cannot use gtest assertions, since the parent sees only its exit status. A failed
// check prints its line and returns 1, which becomes that status.
#define CHILD_CHECK(cond)                                                                          \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);                     \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

int outOfMemoryScenarios() {
    char name[] = "test_strunits";
    char* argv[] = {name, nullptr};
    // Logging is set up before the hook is installed, so the report from the failing join reaches
    // recordEntry.
    logInit(1, argv, "1.0", "r");
    logWriterHook = recordEntry;
    // A 64 MiB string plus its terminator. Any copy of it needs more than the 16 MiB of headroom
    // left under the cap.
    constexpr size_t BIG = 64u << 20;
    char* big = static_cast<char*>(malloc(BIG + 1));
    CHILD_CHECK(big != nullptr);
    memset(big, 'x', BIG);
    big[BIG] = '\0';

    // The first field of /proc/self/statm is the process's total size in pages. The cap is that
    // size in bytes plus 16 MiB.
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    CHILD_CHECK(statm != nullptr && fscanf(statm, "%ld", &pages) == 1);
    fclose(statm);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16u << 20);
    CHILD_CHECK(setrlimit(RLIMIT_AS, &limit) == 0);
    void* (*volatile allocate)(size_t) = malloc; // a call the compiler cannot drop
    // The call goes through a volatile pointer so it is really made. A null result confirms the
    // cap is in force before any library call is tested.
    void* probe = allocate(BIG);
    CHILD_CHECK(probe == nullptr);

    int count = 0;
    char** array = nullptr;
    CHILD_CHECK(strvAppend(&count, &array, "a") == 1);
    char** before = array;
    // The failed append returns 0 and leaves the count, the array pointer and the existing text
    // untouched.
    CHILD_CHECK(strvAppend(&count, &array, big) == 0);
    CHILD_CHECK(count == 1 && array == before && strcmp(array[0], "a") == 0);

    // The elements appended before the failure are taken back.
    char* source[] = {const_cast<char*>("new1"), const_cast<char*>("a"), const_cast<char*>("new2"),
                      big};
    // Here "new1" and "new2" would be appended and "a" skipped before the copy of big fails. Both
    // appended texts are taken back, so the vector returns to its single "a".
    CHILD_CHECK(strvAppendMissing(&count, &array, 4, source) == 0);
    CHILD_CHECK(count == 1 && strcmp(array[0], "a") == 0);
    int empty = 0;
    char** none = nullptr;
    CHILD_CHECK(strvAppendMissing(&empty, &none, 4, source) == 0);
    CHILD_CHECK(empty == 0 && none == nullptr);

    // strvAppendAll keeps what it appended before the failure.
    CHILD_CHECK(strvAppendAll(&count, &array, 4, source) == 0);
    CHILD_CHECK(count == 4 && strcmp(array[3], "new2") == 0);

    // copy aliases the live array. On failure strvCopy only resets its outputs to 0 and null, and
    // the array is still owned and used through array.
    int copied = 5;
    char** copy = array;
    CHILD_CHECK(strvCopy(&copied, &copy, 4, source) == 0);
    CHILD_CHECK(copied == 0 && copy == nullptr);

    CHILD_CHECK(strvAssign(&count, &array, 4, source) == 0);
    // Had the assignment partly happened, element 0 would read "new1". Seeing "a" shows the target
    // is left exactly as it was.
    CHILD_CHECK(count == 4 && strcmp(array[0], "a") == 0 && strcmp(array[3], "new2") == 0);

    // A failed set keeps the old text in place.
    CHILD_CHECK(strvSet(array, 0, big) == 0);
    CHILD_CHECK(strcmp(array[0], "a") == 0);

    // Joining two 64 MiB strings cannot be allocated under the cap. The join returns null and logs
    // the problem message checked next.
    char* twice[] = {big, big};
    CHILD_CHECK(strvJoin(2, twice) == nullptr);
    CHILD_CHECK(lastProblem == "Out of memory (strings:143)");
    strvFree(&count, &array);
    return 0;
}

TEST(Strv, NothingIsLostWhenMemoryRunsOut) {
    // Flushing first keeps buffered output from being written by both processes after the fork.
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(outOfMemoryScenarios());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal, for example on a fault while memory is short, fails here and
    // shows the raw status.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

} // namespace
