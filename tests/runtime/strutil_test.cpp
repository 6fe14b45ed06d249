// Bounded copies, variable expansion, word wrap, paths and the small text helpers.
#include "runtime/strutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/tempdir.h"

namespace {

// Sets or unsets environment variables for one test and restores them afterwards.
class EnvGuard {
  public:
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->wasSet)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }
    void set(const char* name, const char* value) {
        save(name);
        setenv(name, value, 1);
    }
    void unset(const char* name) {
        save(name);
        unsetenv(name);
    }

  private:
    struct Saved {
        std::string name;
        bool wasSet;
        std::string value;
    };
    void save(const char* name) {
        const char* v = getenv(name);
        saved_.push_back({name, v != nullptr, v != nullptr ? v : ""});
    }
    std::vector<Saved> saved_;
};

// A fresh temporary directory that is the current directory for the test.
class InTempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
        dir_ = tmp_.path();
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(oldCwd_), 0); }
    std::string makeFile(const char* name) {
        std::string path = dir_ + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            close(fd);
        return path;
    }

    testsupport::TempDir tmp_{"strutil_test"}; // removed after TearDown left it
    std::string dir_;

  private:
    char oldCwd_[PATH_MAX];
};

// The return value is the number of characters copied, not the source length. With size 5, only 4
// of the 8 characters fit and 4 is returned. With size 1 only the terminator fits, so 0 is
// returned.
TEST(StrCopyBounded, CopiesAtMostSizeMinusOne) {
    char buf[16];
    // Filling the buffer with 'x' first shows exactly which bytes a copy touched.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(strCopyBounded(buf, "abcdefgh", 1), 0u);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'x') << "nothing written after the terminator";

    EXPECT_EQ(strCopyBounded(buf, "abcdefgh", 5), 4u);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(strCopyBounded(buf, "abcdefgh", 9), 8u);
    EXPECT_STREQ(buf, "abcdefgh");
    EXPECT_EQ(strCopyBounded(buf, "", sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
}

struct ExpandCase {
    const char* src;
    const char* result; // null when it fails
    const char* error;  // null when it succeeds
};

TEST(StrExpandVariables, VariablesEscapesAndErrors) {
    EnvGuard env;
    env.set("HOME", "/home/u");
    env.set("1", "one");
    env.set("VB_EMPTY", "");
    env.unset("VB_UNDEFINED");
    // A "${" without its closing brace still expands. A backslash copies the next character
    // literally, and a lone trailing backslash is dropped. A set but empty variable expands to
    // nothing, while an undefined or empty name fails with that name quoted in the message.
    const ExpandCase cases[] = {
        {"$HOME/x", "/home/u/x", nullptr},
        {"${HOME}/x", "/home/u/x", nullptr},
        {"${HOME", "/home/u", nullptr},
        {"${HOME}", "/home/u", nullptr},
        {"${HOME:-x}", "/home/u-x}", nullptr}, // one character after the name is skipped
        {"$HOME$HOME", "/home/u/home/u", nullptr},
        {"a${VB_EMPTY}b", "ab", nullptr},
        {"$1", "one", nullptr},
        {"$1x", nullptr, "Undefined variable '1x'"}, // the name is the whole run
        {"\\$HOME", "$HOME", nullptr},
        {"a\\\\b", "a\\b", nullptr},
        {"\\${HOME}", "${HOME}", nullptr},
        {"abc\\", "abc", nullptr},
        {"plain text", "plain text", nullptr},
        {"", "", nullptr},
        {"$VB_UNDEFINED/x", nullptr, "Undefined variable 'VB_UNDEFINED'"},
        {"${VB_UNDEFINED}", nullptr, "Undefined variable 'VB_UNDEFINED'"},
        {"$", nullptr, "Undefined variable ''"},
        {"a$/b", nullptr, "Undefined variable ''"},
        {"${}", nullptr, "Undefined variable ''"},
    };
    // The output buffer is only checked when the case expects success, because nothing is asserted
    // about its contents after an error.
    for (const ExpandCase& c : cases) {
        char out[4096];
        ErrorText error = strExpandVariables(c.src, out, sizeof out);
        if (c.error == nullptr) {
            EXPECT_EQ(error, nullptr) << c.src << ": " << error;
            EXPECT_STREQ(out, c.result) << c.src;
        } else {
            ASSERT_NE(error, nullptr) << c.src;
            EXPECT_STREQ(error.get(), c.error) << c.src;
        }
    }
}

// With a 4096-byte buffer, a 4094-character source is accepted. A 4095-character source is
// refused, even though it plus the terminator would fill the buffer exactly.
TEST(StrExpandVariables, SourceSizeLimit) {
    char out[4096];
    const std::string fits(4094, 'a');
    EXPECT_EQ(strExpandVariables(fits.c_str(), out, sizeof out), nullptr);
    EXPECT_EQ(std::string(out), fits);
    const std::string tooLong(4095, 'a');
    EXPECT_STREQ(strExpandVariables(tooLong.c_str(), out, sizeof out).get(),
                 "Configuration statement too large");
}

TEST(StrExpandVariables, ExpansionMustFitTheBuffer) {
    EnvGuard env;
    env.set("HOME", "/home/u");
    // Heap buffers of the exact size, so that a write past the end is caught by the sanitizer.
    const size_t size = 16;
    std::vector<char> out(size);
    // 8 + 7 characters and the terminator fill the buffer exactly.
    EXPECT_EQ(strExpandVariables("12345678$HOME", out.data(), size), nullptr);
    EXPECT_STREQ(out.data(), "12345678/home/u");
    EXPECT_EQ(strExpandVariables("$HOME-1234567", out.data(), size), nullptr);
    EXPECT_STREQ(out.data(), "/home/u-1234567");
    // One more character, from the value or from the text after it.
    EXPECT_STREQ(strExpandVariables("123456789$HOME", out.data(), size).get(),
                 "Configuration statement too large");
    EXPECT_STREQ(strExpandVariables("$HOME-12345678", out.data(), size).get(),
                 "Configuration statement too large");

    // The source "$VB_BIG" is short, but its 5000-character value cannot fit in 4096 bytes. The
    // size check therefore also covers the expanded output, not only the source text.
    env.set("VB_BIG", std::string(5000, 'v').c_str());
    std::vector<char> big(4096);
    EXPECT_STREQ(strExpandVariables("$VB_BIG", big.data(), big.size()).get(),
                 "Configuration statement too large");
}

// Each word is 'w' plus four digits, so n words take 6n-1 columns. Eleven words take 65 columns,
// and a twelfth would reach 71, past column 66.
std::string words(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        if (!text.empty())
            text += ' ';
        text += 'w';
        text += std::to_string(1000 + i); // five letters
    }
    return text;
}

// In the expected text, continuation lines begin with these 13 spaces followed by the blank that
// stood before the word, 14 blanks in all.
const std::string INDENT(13, ' ');

TEST(WordWrap, BreaksBeforeTheWordThatPassesColumn66) {
    const std::string text = words(1, 20);
    const std::string expected = words(1, 11) + "\n" + INDENT + " " + words(12, 20);
    EXPECT_EQ(std::string(wordWrap(text.c_str())), expected);

    // A continuation line holds eleven more words: the blank it starts with is counted.
    const std::string longer = words(1, 23);
    const std::string twoBreaks =
        words(1, 11) + "\n" + INDENT + " " + words(12, 22) + "\n" + INDENT + " " + words(23, 23);
    EXPECT_EQ(std::string(wordWrap(longer.c_str())), twoBreaks);
}

TEST(WordWrap, TextWithoutBlanksIsUnchangedUpTo1023Characters) {
    const std::string text(1023, 'a');
    EXPECT_EQ(std::string(wordWrap(text.c_str())), text);
    EXPECT_STREQ(wordWrap(""), "");
    const std::string longer(3000, 'b');
    // A 3000-character input comes back cut to its first 1023 characters; no error is signalled.
    EXPECT_EQ(std::string(wordWrap(longer.c_str())), std::string(1023, 'b'));
}

// The 70-character word cannot fit on any line. It gets a break before it and another after it,
// and it is never split.
TEST(WordWrap, WordLongerThanALineIsCopiedWholeAfterOneBreak) {
    const std::string word(70, 'x');
    const std::string text = "abc " + word + " end";
    const std::string expected = "abc\n" + INDENT + " " + word + "\n" + INDENT + " end";
    EXPECT_EQ(std::string(wordWrap(text.c_str())), expected);
}

// Four hundred words take 2399 characters, so the wrapped text stops at exactly 1023 characters.
// The test checks only that the result keeps the same first break as the shorter inputs.
TEST(WordWrap, LongInputIsCutAtTheSlice) {
    const std::string text = words(1, 400);
    const std::string wrapped = wordWrap(text.c_str());
    EXPECT_EQ(wrapped.size(), 1023u);
    EXPECT_EQ(wrapped.rfind(words(1, 11) + "\n" + INDENT + " w1012", 0), 0u);
}

TEST(PathExpand, HomeForms) {
    EnvGuard env;
    env.unset("HOME");
    EXPECT_STREQ(pathExpand("~/x"), "//x");
    env.set("HOME", "/home/u");
    EXPECT_STREQ(pathExpand("~/x"), "/home/u/x");
    EXPECT_STREQ(pathExpand("/abs/p"), "/abs/p");
    const std::string longPath = "/" + std::string(5000, 'p');
    // The expanded absolute path is cut to 4095 characters.
    EXPECT_EQ(strlen(pathExpand(longPath.c_str())), 4095u);
}

// dirCurrent ends in a slash, and relative forms are joined to it. "./" is removed, but "../"
// stays unresolved. "~user" is not expanded and is treated as an ordinary relative name.
TEST_F(InTempDir, PathExpandRelativeForms) {
    EXPECT_EQ(std::string(dirCurrent()), dir_ + "/");
    EXPECT_EQ(std::string(pathExpand("x/y")), dir_ + "/x/y");
    EXPECT_EQ(std::string(pathExpand("./y")), dir_ + "/y");
    EXPECT_EQ(std::string(pathExpand("../z")), dir_ + "/../z");
    EXPECT_EQ(std::string(pathExpand("~user/x")), dir_ + "/~user/x");

    char buf[4096];
    // pathExpandDir adds a trailing slash to a relative directory. It leaves an absolute path that
    // already ends in a slash unchanged.
    EXPECT_EQ(std::string(pathExpandDir("sub", buf, sizeof buf)), dir_ + "/sub/");
    EXPECT_STREQ(pathExpandDir("/a/", buf, sizeof buf), "/a/");
}

TEST_F(InTempDir, RootDirectoryHasOneSlash) {
    // This test leaves the temporary directory for "/". TearDown still returns to the directory
    // saved in SetUp.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_STREQ(dirCurrent(), "/");
    EXPECT_STREQ(pathExpand("x"), "/x");
}

// A missing path and a directory both give 0. A regular file and the device /dev/null both give 1,
// so any existing non-directory counts, not only regular files.
TEST_F(InTempDir, FileExistsNotDir) {
    const std::string file = makeFile("regular");
    EXPECT_EQ(fileExistsNotDir((dir_ + "/missing").c_str()), 0);
    EXPECT_EQ(fileExistsNotDir(dir_.c_str()), 0);
    EXPECT_EQ(fileExistsNotDir("/dev/null"), 1);
    EXPECT_EQ(fileExistsNotDir(file.c_str()), 1);
}

// Components compare as numbers, so 2 is below 10 and 1.10 is above 1.9. Trailing ".0" components,
// letter case and a trailing blank make no difference. A letter suffix sorts after the bare
// number. A 23-digit component still compares above 1.
TEST(StrCompareVersion, Ordering) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"1.2.0", "1.2", 0}, {"1.2", "1.2.0", 0},
        {"2", "10", -1},     {"1.10", "1.9", 1},
        {"1.0", "1", 0},     {"ABC", "abc", 0},
        {"1.2a", "1.2", 1},  {"1.2", "1.2b", -1},
        {"1.2 ", "1.2", 0},  {"", "", 0},
        {"a", "b", -1},      {"1.2.3", "1.2.10", -1},
        {"v2.0", "V2", 0},   {"99999999999999999999999", "1", 1},
    };
    for (const auto& c : cases) {
        const int r = strCompareVersion(c.a, c.b);
        // Only the sign of the result is compared, because the magnitude is not part of the rule
        // being tested.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

// Only a dot in the last path component counts, so "a.b/c" gains an extension. Only the text after
// the last dot is replaced. A trailing dot is reused rather than doubled. A leading dot also
// counts, so ".hidden" becomes ".x".
TEST(PathWithExtension, ReplacesOrAppends) {
    const struct {
        const char* path;
        const char* ext;
        const char* result;
    } cases[] = {
        {"a/b.txt", "log", "a/b.log"},    {"a.b/c", "log", "a.b/c.log"},
        {"file", "log", "file.log"},      {"file.", "log", "file.log"},
        {"x.tar.gz", "zip", "x.tar.zip"}, {".hidden", "x", ".x"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(pathWithExtension(c.path, c.ext), c.result) << c.path;
    }
    const std::string longPath(5000, 'p');
    // A 5000-character path yields at most 4095 characters.
    EXPECT_LE(strlen(pathWithExtension(longPath.c_str(), "log")), 4095u);
}

TEST(StrEllipsisStart, KeepsTheEnd) {
    const char* text = "abcdef";
    // When the text fits, the same pointer is returned, which is why EXPECT_EQ compares pointers
    // here.
    EXPECT_EQ(strEllipsisStart(text, 6), text) << "fits: the text itself";
    // When the text does not fit, the result is "..." followed by the last width minus 3
    // characters: 6 keeps "fgh", and 3 keeps none.
    EXPECT_STREQ(strEllipsisStart("abcdefgh", 6), "...fgh");
    EXPECT_STREQ(strEllipsisStart("abcdefgh", 3), "...");
    const std::string longText(5000, 'z');
    EXPECT_EQ(std::string(strEllipsisStart(longText.c_str(), 4095)),
              "..." + std::string(4092, 'z'));
}

TEST(StrQuoteIfBlank, QuotesOnlyTextsWithBlanks) {
    const char* text = "ab";
    // A text without blanks comes back as the same pointer; only text with a blank is copied into
    // quotes.
    EXPECT_EQ(strQuoteIfBlank(text), text);
    EXPECT_STREQ(strQuoteIfBlank("a b"), "\"a b\"");
}

TEST(FileNameSanitize, ReplacesOtherCharacters) {
    // Letters, digits and the characters plus, minus, dot and underscore are kept. Every other
    // byte becomes one underscore, so the two-byte input below yields two underscores, and the
    // result is cut at 4095 characters.
    EXPECT_STREQ(fileNameSanitize("a b/c:d+e-f.g_H9"), "a_b_c_d+e-f.g_H9");
    EXPECT_STREQ(fileNameSanitize("\xc3\xa9"), "__");
    EXPECT_EQ(strlen(fileNameSanitize(std::string(5000, 'q').c_str())), 4095u);
}

// Only %n and %N are converted, using the printf flags, width and precision written between the
// percent sign and the letter. "%%", a trailing "%" and other conversions such as %Y, %d and %s
// are copied unchanged for a later strftime step. In "%%%n", the first pair is kept and the final
// %n becomes 9.
TEST(StrFormatCounter, CounterConversionsAndOthersKept) {
    const struct {
        const char* tmpl;
        long number;
        const char* result;
    } cases[] = {
        {"img%04n.png", 7, "img0007.png"},
        {"%n", 42, "42"},
        {"%N", 42, "42"},
        {"%5n|", -3, "   -3|"},
        {"%-4n|", 7, "7   |"},
        {"%.3n", 7, "007"},
        {"%-06.2n|", 5, "05    |"},
        {"%%n %Y %d", 5, "%%n %Y %d"},
        {"100%", 1, "100%"},
        {"%%%n", 9, "%%9"},
        {"%1-2n", 3, "%1-2n"}, // no printf conversion: left for strftime
        {"%s", 3, "%s"},
    };
    for (const auto& c : cases) {
        char out[4096];
        const size_t length = strFormatCounter(c.tmpl, c.number, out);
        EXPECT_STREQ(out, c.result) << c.tmpl;
        // The returned length must equal the length of the written text in every case.
        EXPECT_EQ(length, strlen(c.result)) << c.tmpl;
    }
}

TEST(StrFormatCounter, OutputStopsAt4095Characters) {
    std::vector<char> out(4096);
    const std::string longTmpl(5000, 't');
    EXPECT_EQ(strFormatCounter(longTmpl.c_str(), 1, out.data()), 4095u);
    EXPECT_EQ(strlen(out.data()), 4095u);
    // A width of 99999 and one of 4200 are both cut at 4095 characters rather than failing.
    EXPECT_EQ(strFormatCounter("%99999n", 1, out.data()), 4095u);
    EXPECT_EQ(strFormatCounter("x%4200n", 1, out.data()), 4095u);
    // After 4090 letters, only 5 of the 10 digits fit. The output keeps the start of the formatted
    // number, so "00000" remains and the trailing 1 is lost.
    const std::string nearEnd = std::string(4090, 'a') + "%010n";
    EXPECT_EQ(strFormatCounter(nearEnd.c_str(), 1, out.data()), 4095u);
    EXPECT_EQ(std::string(out.data() + 4090), "00000");
}

TEST(TextFromTemplate, CounterThenStrftime) {
    // The expected year comes from localtime_r, so the test holds in any time zone.
    const time_t when = 1700000000;
    struct tm local {};
    ASSERT_NE(localtime_r(&when, &local), nullptr);
    const std::string year = std::to_string(local.tm_year + 1900);

    char out[4096];
    size_t length = textFromTemplate("log-%03n-%Y.txt", 5, when, out);
    EXPECT_EQ(std::string(out), "log-005-" + year + ".txt");
    EXPECT_EQ(length, strlen(out));
    // The counter step leaves "%%" alone and strftime then reduces it to one "%", which gives
    // "100% of 3".
    textFromTemplate("100%% of %n", 3, when, out);
    EXPECT_STREQ(out, "100% of 3");

    length = pathFromTemplate("/var/x%n-%Y", 3, when, out);
    EXPECT_EQ(std::string(out), "/var/x3-" + year);
    EXPECT_EQ(length, strlen(out));
    EnvGuard env;
    env.set("HOME", "/home/u");
    // pathFromTemplate also expands "~" from HOME after filling in the counter.
    pathFromTemplate("~/l%02n", 4, when, out);
    EXPECT_STREQ(out, "/home/u/l04");
}

TEST(EnvPathJoin, ValueAndRest) {
    EnvGuard env;
    env.set("VB_DIR", "/opt/");
    // One slash is kept where the value ends in a slash and the rest starts with one. An unset
    // variable leaves "$VB_DIR" literally in front of the rest. A 2000-character value cuts the
    // result to 1023 characters.
    EXPECT_STREQ(envPathJoin("VB_DIR", "/bin"), "/opt/bin");
    EXPECT_STREQ(envPathJoin("VB_DIR", ""), "/opt/");
    env.set("VB_DIR", "/opt");
    EXPECT_STREQ(envPathJoin("VB_DIR", "/bin"), "/opt/bin");
    env.unset("VB_DIR");
    EXPECT_STREQ(envPathJoin("VB_DIR", "/bin"), "$VB_DIR/bin");
    env.set("VB_DIR", std::string(2000, 'd').c_str());
    EXPECT_EQ(strlen(envPathJoin("VB_DIR", "/bin")), 1023u);
}

TEST(DirName, TmpKeepsTheSlashStaticDropsIt) {
    const struct {
        const char* path;
        const char* withSlash;
        const char* withoutSlash;
    } cases[] = {
        {"/a/b/c", "/a/b/", "/a/b"}, {"/x", "/", ""}, {"file", "file", "file"},
        {"dir/", "dir/", "dir"},     {"", "", ""},
    };
    // dirNameTmp keeps the trailing slash and dirNameStatic drops it, so "/x" gives "/" and ""
    // respectively. A path without a slash comes back whole from both.
    for (const auto& c : cases) {
        EXPECT_STREQ(dirNameTmp(c.path), c.withSlash) << c.path;
        EXPECT_STREQ(dirNameStatic(c.path), c.withoutSlash) << c.path;
    }
}

TEST(StrScramble, UnscrambleRestores) {
    const char* texts[] = {"", "a", "Hello, World! ~{}", "tab\there\x7f\x80 stay", "    "};
    const uint32_t keys[] = {0, 1, 94, 95, 12345, UINT32_MAX};
    for (const char* original : texts) {
        for (uint32_t key : keys) {
            std::string text = original;
            // Only bytes from 32 to 126 are changed, and they stay in that range. Tabs, 127, 128
            // and other bytes pass through unchanged, and the length never changes. This is
            // checked for keys including 0 and UINT32_MAX.
            strScramble(text.data(), key);
            ASSERT_EQ(text.size(), strlen(original));
            for (size_t i = 0; i < text.size(); ++i) {
                const auto o = static_cast<unsigned char>(original[i]);
                const auto s = static_cast<unsigned char>(text[i]);
                if (o < 32 || o > 126)
                    EXPECT_EQ(s, o) << "other characters stay";
                else
                    EXPECT_TRUE(s >= 32 && s <= 126);
            }
            strUnscramble(text.data(), key);
            EXPECT_EQ(text, original) << "key " << key;
        }
    }
    std::string text = "aaaa";
    strScramble(text.data(), 1);
    // Offsets 65 each: 65+1, 65+66, 65+131, 65+196 (mod 95).
    EXPECT_EQ(text, std::string({char(32 + 66), char(32 + 36), char(32 + 6), char(32 + 71)}));
}

TEST(StrAppendRealloc, GrowsAHeapText) {
    // A null pointer starts a new heap text. The test always uses the returned pointer and
    // releases it with free.
    char* text = strAppendRealloc(nullptr, "ab");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ab");
    text = strAppendRealloc(text, "cd");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abcd");
    free(text);
}

} // namespace
