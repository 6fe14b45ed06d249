// The error text holder: what it owns survives the ring going round, and a temporary cannot leak
// a pointer.
#include "runtime/errortext.h"
#include "runtime/tmptext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace {

// A holder is as cheap as the pointer it replaces, and nothing turns one into a bare pointer
// that could outlive it.
static_assert(sizeof(ErrorText) == sizeof(char*));
// There is no implicit conversion to a pointer or to bool, so a holder cannot slip into a const
// char* parameter. The explicit bool conversion still works, and that is what `if (error)` and
// EXPECT_FALSE use.
static_assert(!std::is_convertible_v<ErrorText, const char*>);
static_assert(!std::is_convertible_v<ErrorText, bool>);
static_assert(std::is_constructible_v<bool, ErrorText>);
// Because the holder cannot be copied, returning it from a function moves the owned text, and that
// move cannot throw.
static_assert(!std::is_copy_constructible_v<ErrorText>);
static_assert(std::is_nothrow_move_constructible_v<ErrorText>);

// Fills the whole ring several times over.
void goRoundTheRing() {
    // TMP_RING_SIZE / 1000 texts of just over 1000 bytes fill the ring once, and the loop writes
    // four times that many. Any text still living in the ring is therefore overwritten before a
    // case checks its holder.
    const std::string filler(1000, 'x');
    for (int i = 0; i < 4 * static_cast<int>(TMP_RING_SIZE / 1000); ++i)
        tmpPrintf("%d %s", i, filler.c_str());
}

// The text that tmpPrintf returns lives in the ring. It must be taken out of the ring when it
// becomes an ErrorText, because the case calls goRoundTheRing before it reads the text.
ErrorText fromRing(int code) {
    return tmpPrintf("Cannot open display ':%d'", code);
}
ErrorText fromString() {
    // The temporary string dies when the function returns, so the holder must keep its own copy.
    return std::string("Bad value 'x'");
}
ErrorText fromLiteral() {
    return "Invalid direction";
}
ErrorText empty() {
    // Empty text that is not null still counts as an error, unlike nullptr.
    return ErrorText("");
}
ErrorText noError() {
    return nullptr;
}
ErrorText passedOn(int code) {
    // The holder declared in the if-condition is returned from inside the branch, which moves it
    // out to the caller.
    if (ErrorText error = fromRing(code))
        return error;
    return nullptr;
}

TEST(ErrorText, SurvivesTheRingGoingRound) {
    struct Case {
        const char* name;
        ErrorText (*make)();
        const char* expected; // null: no error
    };
    const Case cases[] = {
        {"ring text", [] { return fromRing(7); }, "Cannot open display ':7'"},
        {"passed on by a caller", [] { return passedOn(3); }, "Cannot open display ':3'"},
        {"std::string", fromString, "Bad value 'x'"},
        {"literal", fromLiteral, "Invalid direction"},
        {"empty text is still an error", empty, ""},
        {"no error", noError, nullptr},
        {"null pointer", [] { return ErrorText(static_cast<const char*>(nullptr)); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ErrorText error = c.make();
        // The ring is overwritten after each holder is made and before it is read, so a holder
        // that still pointed into the ring would show filler text.
        goRoundTheRing();
        if (c.expected == nullptr) {
            EXPECT_FALSE(error);
            EXPECT_EQ(error, nullptr);
            EXPECT_EQ(error.get(), nullptr);
            // c_str() gives "" rather than null when there is no error, so it can always be
            // printed.
            EXPECT_STREQ(error.c_str(), "");
        } else {
            ASSERT_TRUE(error);
            EXPECT_NE(error, nullptr);
            EXPECT_STREQ(error.get(), c.expected);
            EXPECT_EQ(error.c_str(), error.get());
        }
    }
}

TEST(ErrorText, MovesHandTheTextOverAndLeaveNoError) {
    ErrorText first = fromRing(1);
    const char* text = first.get();
    ErrorText second = std::move(first);
    EXPECT_FALSE(first); // NOLINT(bugprone-use-after-move): a moved-from holder is empty
    EXPECT_EQ(second.get(), text) << "a move copies nothing";

    ErrorText third = fromString();
    // Move-assigning over a holder that already owns text replaces that text with the moved one.
    third = std::move(second);
    goRoundTheRing();
    EXPECT_STREQ(third.get(), "Cannot open display ':1'");
    third = nullptr;
    EXPECT_FALSE(third);
}

TEST(ErrorText, CopiesTheTextAtOnceNotThePointer) {
    char buffer[] = "Connection refused";
    // Making a holder from a writable buffer copies the text at once. The pointer therefore
    // differs from the buffer, and overwriting every byte except the terminator leaves the
    // holder's text unchanged.
    const ErrorText error = buffer;
    EXPECT_NE(error.get(), buffer);
    memset(buffer, 'z', sizeof buffer - 1);
    EXPECT_STREQ(error.get(), "Connection refused");
}

TEST(ErrorText, PrintsAsItsText) {
    std::ostringstream out;
    // A holder with no error is printed as "(no error)".
    out << fromLiteral() << "; " << noError();
    EXPECT_EQ(out.str(), "Invalid direction; (no error)");
}

} // namespace
