// Claim texts without a server: the shapes of another instance's text that the lock tests do not
// put on a display (blanks of every kind, range boundaries, signs, broken versions, the
// telepointer word's neighbours), and the writer's texts read back.
#include "controller/claimtext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* text;
    bool telepointer;
    ClaimText::Verdict verdict;
    int priority; // VALID only
    int multi;    // VALID and INCOMPATIBLE only
};

constexpr auto MALFORMED = ClaimText::MALFORMED;
constexpr auto INCOMPATIBLE = ClaimText::INCOMPATIBLE;
constexpr auto VALID = ClaimText::VALID;

const Case CASES[] = {
    // Any blanks separate the words, before the first and after the last too.
    {"\t 1.0\n\v7\r", false, VALID, 7, 1},
    {"1.0 3\ton\f", true, VALID, 3, 1},
    {"1.0 3 off further words", true, VALID, 3, 0},
    // The priority's range and number forms.
    {"1.0 0", false, VALID, 0, 1},
    {"1.0 65535", false, VALID, 65535, 1},
    {"1.0 65536", false, MALFORMED, 0, 0},
    {"01.000 007", false, VALID, 7, 1},
    {"1.0 +7", false, MALFORMED, 0, 0},
    {"1.0 -7", false, MALFORMED, 0, 0},
    {"1.0 0x10", false, MALFORMED, 0, 0},
    {"1.0", false, MALFORMED, 0, 0},
    {"1.0 ", true, MALFORMED, 0, 0},
    // A broken version, whatever follows.
    {"+1.0 7", false, MALFORMED, 0, 0},
    {"1. 7", false, MALFORMED, 0, 0},
    {"1 7", false, MALFORMED, 0, 0},
    {"1.0x 7", false, MALFORMED, 0, 0},
    {"1.0.2 7", false, MALFORMED, 0, 0},
    {".0 7", false, MALFORMED, 0, 0},
    {"99999999999.0 7", false, MALFORMED, 0, 0},
    // Another major version needs nothing after it, for either claim.
    {"2.0", false, INCOMPATIBLE, 0, 0},
    {"0.9 junk", true, INCOMPATIBLE, 0, 0},
    {"2.99999999999 7", false, MALFORMED, 0, 0},
    // The telepointer word is exactly "on" or "off".
    {"1.0 3 ON", true, MALFORMED, 0, 0},
    {"1.0 3 of", true, MALFORMED, 0, 0},
    {"1.0 3 offf", true, MALFORMED, 0, 0},
    {"1.0 3on", true, MALFORMED, 0, 0},
};

TEST(ClaimTextParse, ReadsOtherInstancesTexts) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" " << (c.telepointer ? "tp" : "in"));
        const ClaimText text = claimTextParse(c.text, c.telepointer);
        EXPECT_EQ(text.verdict, c.verdict);
        if (c.verdict == VALID) {
            EXPECT_EQ(text.priority, c.priority);
        }
        if (c.verdict != MALFORMED) {
            EXPECT_EQ(text.multi, c.multi);
        }
    }
}

TEST(ClaimTextWrite, WritesTheVersionAndReadsBackAsWritten) {
    struct Written {
        int priority;
        bool telepointer;
        int multi;
        const char* text;
    };
    const Written written[] = {
        {0, false, 1, "1.0 0"},           {65535, false, 0, "1.0 65535"}, {0, true, 0, "1.0 0 off"},
        {65535, true, 1, "1.0 65535 on"}, {12, true, 7, "1.0 12 on"},
    };
    for (const Written& w : written) {
        SCOPED_TRACE(w.text);
        char text[CLAIM_TEXT_SIZE];
        claimTextWrite(w.priority, w.telepointer, w.multi, text);
        EXPECT_EQ(std::string(text), w.text);
        const ClaimText back = claimTextParse(text, w.telepointer);
        EXPECT_EQ(back.verdict, VALID);
        EXPECT_EQ(back.priority, w.priority);
        EXPECT_EQ(back.multi, w.telepointer ? (w.multi ? 1 : 0) : 1);
    }
}

} // namespace
