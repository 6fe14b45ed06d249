// Integer expressions: values, precedence and associativity, number forms, wrap-around, the one
// error text, and the cases that would trap in plain C arithmetic.
#include "controller/expr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* ERROR_TEXT = "syntax error in arithmetic expression";

struct Good {
    const char* text;
    int value;
};

const Good GOOD[] = {
    {"", 0},
    {"0", 0},
    {"7", 7},
    {"1+2*3", 7},
    {"(1+2)*3", 9},
    {"-2+3", 1},
    {"((3))", 3},
    {"10-3-2", 5},
    {"100/10/5", 2},
    {"8%3*2", 4},
    {"2*3+4*5", 26},
    {"2+3*4-6/2", 11},
    {"-2*3", -6},
    {"-(2+3)*2", -10},
    {"2*-3", -6},
    {"--3", 3},
    {"-+-3", 3},
    {"1--1", 2},
    {"+5", 5},
    {"- 3 - - 3", 0},
    // Number forms.
    {"0xAbC", 2748},
    {"0X1f", 31},
    {"-0x10", -16},
    {"017+1", 16},
    {"010", 8},
    {"0777", 511},
    {"00", 0},
    {"08", 8},
    {"09", 9},
    {"0899", 899},
    // Blanks vanish, also inside numbers.
    {" 1 2 ", 12},
    {"0 x 1 0", 16},
    {"\t( 1 +\n2 )", 3},
    // 32-bit arithmetic wraps around.
    {"2147483647+1", -2147483647 - 1},
    {"0xffffffff", -1},
    {"99999999999", 1215752191},
    {"65536*65536", 0},
    {"-2147483648", -2147483647 - 1},
    {"-(-2147483648)", -2147483647 - 1},
    // Division truncates toward zero, the remainder keeps the dividend's sign.
    {"-7/2", -3},
    {"7/-2", -3},
    {"-7%2", -1},
    {"7%-2", 1},
    {"(0-2147483647-1)%-1", 0},
    {"(0-2147483647-1)/1", -2147483647 - 1},
};

TEST(ExprTest, Values) {
    for (const Good& c : GOOD) {
        const char* error = "unset";
        const int value = exprEvaluate(c.text, &error);
        EXPECT_EQ(error, nullptr) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

const char* const BAD[] = {
    " ",
    "\t\n",
    "1(2)",
    "(1)(2)",
    "3)",
    "(3",
    "1+",
    "1.5",
    "*2",
    "()",
    "(",
    ")",
    "1 +",
    "2**3",
    "0x",
    "0X",
    "0xg",
    "0x1g",
    "0779",
    "0189",
    "x",
    "12a",
    "0a",
    "1 x",
    "a",
    "1,2",
    "+",
    "-",
    // Division and remainder that would trap.
    "1/0",
    "0/0",
    "1%0",
    "5/(3-3)",
    "(0-2147483647-1)/-1",
    "-2147483648/-1",
    "1+(7%(2-2))",
};

TEST(ExprTest, ErrorsGiveTheOneText) {
    for (const char* text : BAD) {
        const char* error = nullptr;
        exprEvaluate(text, &error);
        ASSERT_NE(error, nullptr) << '"' << text << '"';
        EXPECT_STREQ(error, ERROR_TEXT) << '"' << text << '"';
    }
}

TEST(ExprTest, ErrorIsClearedByTheNextCall) {
    const char* error = nullptr;
    exprEvaluate("1/0", &error);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(exprEvaluate("6/3", &error), 2);
    EXPECT_EQ(error, nullptr);
}

// The parser's stacks grow to at most 10,000 entries: deep nesting works up to that bound and
// fails beyond it with the error text, never with a crash.
TEST(ExprTest, NestingDepthIsBounded) {
    struct Case {
        int depth;
        bool fits;
    };
    const Case cases[] = {{250, true}, {5000, true}, {9900, true}, {10000, false}, {50000, false}};
    for (const Case& c : cases) {
        std::string parens = std::string(c.depth, '(') + "1" + std::string(c.depth, ')');
        std::string signs = std::string(c.depth, '-') + "1";
        std::string chained; // 1+(1+(1+(...)))
        for (int i = 0; i < c.depth / 3; i++)
            chained += "1+(";
        chained += '1';
        chained.append(c.depth / 3, ')');
        const struct {
            const std::string& text;
            int value;
        } forms[] = {{parens, 1}, {signs, c.depth % 2 == 0 ? 1 : -1}, {chained, c.depth / 3 + 1}};
        for (const auto& form : forms) {
            const char* error = nullptr;
            const int value = exprEvaluate(form.text.c_str(), &error);
            if (c.fits) {
                EXPECT_EQ(error, nullptr) << c.depth;
                EXPECT_EQ(value, form.value) << c.depth;
            } else {
                ASSERT_NE(error, nullptr) << c.depth;
                EXPECT_STREQ(error, ERROR_TEXT);
            }
        }
    }
}

// A long flat expression reduces as it goes and needs no deep stack.
TEST(ExprTest, LongFlatExpression) {
    std::string text = "0";
    for (int i = 0; i < 100000; i++)
        text += "+1";
    const char* error = nullptr;
    EXPECT_EQ(exprEvaluate(text.c_str(), &error), 100000);
    EXPECT_EQ(error, nullptr);
}

} // namespace
