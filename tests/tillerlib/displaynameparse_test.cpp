// Display names parsed once: the syntax verdict beside the parts, the comparison of parsed names
// and their keys by a table of pairs (with the pairs on which the former scans of the number
// and the host went wrong), a record's form that carries its screen's number, and comparisons
// that parse nothing and ask the resolver once per host.
#include <gtest/gtest.h>

#include "tillerlib/displaynameparse.h"

#include "runtime/sysinfo.h"

#include <cstring>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The hosts the table resolver knows: "alias" and the numeric 10.0.0.1 are other names of
// "real.example", and this host names itself; every other host is unknown. It notes each question.
std::vector<std::string> asked;

std::optional<std::string> tableResolver(const char* host) {
    asked.emplace_back(host);
    if (strcasecmp(host, "alias") == 0 || strcasecmp(host, "real.example") == 0 ||
        strcmp(host, "10.0.0.1") == 0)
        return std::string("real.example");
    if (strcasecmp(host, sysHostName()) == 0)
        return std::string(sysHostName());
    return std::nullopt;
}

// The table resolver installed for each test, with none of the answers before.
class ParsedNames : public ::testing::Test {
  protected:
    void SetUp() override {
        asked.clear();
        previous_ = setHostResolver(tableResolver);
    }
    void TearDown() override { setHostResolver(previous_); }

  private:
    HostResolver previous_ = nullptr;
};

} // namespace

// One parse gives the check's verdict (the first ':') and the parts as the connection routine
// splits them (the last ':'), which may judge one name differently.
TEST_F(ParsedNames, SyntaxBesideTheParts) {
    const std::string thisHost = std::string(sysHostName()) + ":2";
    struct Case {
        const char* name;
        DisplayNameSyntax syntax;
        bool split;
        const char* protocol;
        const char* host;
        int display, screen;
        bool screenGiven;
        int local;
    } cases[] = {
        {"other:12.3", DISPLAY_NAME_VALID, true, "", "other", 12, 3, true, 0},
        {"tcp/other:1", DISPLAY_NAME_VALID, true, "tcp", "other", 1, 0, false, 0},
        {"local/other:1", DISPLAY_NAME_VALID, true, "local", "other", 1, 0, false,
         DISPLAY_NAME_LOCAL},
        {":0", DISPLAY_NAME_VALID, true, "", "", 0, 0, false, DISPLAY_NAME_LOCAL},
        {"UNIX:4", DISPLAY_NAME_VALID, true, "", "UNIX", 4, 0, false, DISPLAY_NAME_LOCAL},
        {thisHost.c_str(), DISPLAY_NAME_VALID, true, "", sysHostName(), 2, 0, false,
         DISPLAY_NAME_LOCAL},
        {"host:0:1", DISPLAY_NAME_INVALID_DISPLAY_NUMBER, true, "", "host:0", 1, 0, false, 0},
        {"host :0", DISPLAY_NAME_INVALID_HOST, true, "", "host ", 0, 0, false, 0},
        {":007.03", DISPLAY_NAME_INVALID_DISPLAY_NUMBER, true, "", "", 7, 3, true,
         DISPLAY_NAME_LOCAL},
        {":0.", DISPLAY_NAME_NO_SCREEN_NUMBER, true, "", "", 0, 0, false, DISPLAY_NAME_LOCAL},
        {":1.256", DISPLAY_NAME_INVALID_SCREEN_NUMBER, true, "", "", 1, 256, true,
         DISPLAY_NAME_LOCAL},
        {"host::0", DISPLAY_NAME_INVALID_DISPLAY_NUMBER, false, "", "", 0, 0, false, 0},
        {":0.1x", DISPLAY_NAME_INVALID_SCREEN_NUMBER, false, "", "", 0, 0, false, 0},
        {":2147483648", DISPLAY_NAME_INVALID_DISPLAY_NUMBER, false, "", "", 0, 0, false, 0},
        {"host", DISPLAY_NAME_NO_COLON, false, "", "", 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedDisplayName parsed = parseDisplayName(c.name);
        EXPECT_EQ(parsed.text, c.name);
        EXPECT_EQ(parsed.syntax, c.syntax);
        EXPECT_EQ(parsed.split, c.split);
        EXPECT_EQ(parsed.protocol, c.protocol);
        EXPECT_EQ(parsed.host, c.host);
        EXPECT_EQ(parsed.display, c.display);
        EXPECT_EQ(parsed.screen, c.screen);
        EXPECT_EQ(parsed.screenGiven, c.screenGiven);
        EXPECT_EQ(parsed.local, c.local);
    }
    const ParsedDisplayName none = parseDisplayName(nullptr);
    EXPECT_EQ(none.text, nullptr);
    EXPECT_EQ(none.syntax, DISPLAY_NAME_NO_COLON);
    EXPECT_FALSE(none.split);

    EXPECT_EQ(parsedDisplayNameHost(parseDisplayName(":0")), sysHostName());
    EXPECT_EQ(parsedDisplayNameHost(parseDisplayName("Unix:0")), sysHostName());
    EXPECT_EQ(parsedDisplayNameHost(parseDisplayName("tcp/other:1")), "other");
}

// Equal names have equal keys; the names here that differ have different ones.
TEST_F(ParsedNames, EqualityAndKeysByParts) {
    const std::string longA = "a" + std::string(299, 'x') + ":0";
    const std::string longB = "b" + std::string(299, 'x') + ":0";
    struct Case {
        std::string a;
        std::string b;
        int equal;
        int equalWithScreen;
    } cases[] = {
        {":0", "unix:0.0", 1, 1},
        {":0.1", "UNIX:0.1", 1, 1},
        {"alias:0", "real.example:0.1", 1, 0},
        {"alias:0", "tcp/10.0.0.1:0", 1, 1},
        {"alias:0", "alias:1", 0, 0},
        {"unknown..a:0", "UNKNOWN..A:0.0", 1, 1}, // unknown to the resolver: as written
        {"unknown..a:0", "unknown..b:0", 0, 0},
        {"abc", "ABC", 1, 1}, // no display names: as text
        {"abc", "abd", 0, 0},
        {"unknown..a::0", "unknown..a:0", 0, 0},
        // Every digit of the number counts, beyond 65535 too.
        {":100000", ":1000000", 0, 0},
        {":123456", ":1234567.0", 0, 0},
        // A name that does not split is no display, whatever its digits.
        {"unknown..a:5x", "unknown..a:5", 0, 0},
        {":0.1x", ":0.1", 0, 0},
        // A leading '/' belongs to the host; after a protocol it does not.
        {"/unknown..a:1", "tcp/unknown..a:1", 0, 0},
        // Hosts longer than a copy of 256 bytes of the name are still compared.
        {longA, longB, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.substr(0, 40) + " vs " + c.b.substr(0, 40));
        const ParsedDisplayName a = parseDisplayName(c.a.c_str());
        const ParsedDisplayName b = parseDisplayName(c.b.c_str());
        EXPECT_EQ(displayNamesEqual(a, b, false), c.equal);
        EXPECT_EQ(displayNamesEqual(b, a, false), c.equal);
        EXPECT_EQ(displayNamesEqual(a, b, true), c.equalWithScreen);
        EXPECT_EQ(displayNamesEqual(b, a, true), c.equalWithScreen);
        EXPECT_EQ(displayNameKeyOf(a, -1) == displayNameKeyOf(b, -1), c.equal != 0);
        EXPECT_EQ(displayNameKeyOf(a, a.screen) == displayNameKeyOf(b, b.screen),
                  c.equalWithScreen != 0);
    }
}

// A record keeps its server's name parsed and gives it its own screen number: the text (without
// a screen part) does not decide the screen.
TEST_F(ParsedNames, AFormWithTheScreenOfARecord) {
    ParsedDisplayName screen = parseDisplayName("alias:0");
    screen.screen = 2;
    screen.screenGiven = true;
    const ParsedDisplayName sameScreen = parseDisplayName("real.example:0.2");
    const ParsedDisplayName serverText = parseDisplayName("alias:0");
    EXPECT_EQ(displayNamesEqual(screen, sameScreen, true), 1);
    EXPECT_EQ(displayNamesEqual(screen, serverText, true), 0);
    EXPECT_EQ(displayNamesEqual(serverText, screen, true), 0);
    EXPECT_EQ(displayNamesEqual(screen, serverText, false), 1);
    EXPECT_EQ(displayNameKeyOf(screen, screen.screen), displayNameKeyOf(sameScreen, 2));
}

// Parsed once, names are compared and keyed any number of times without a parse, and the
// resolver hears of each host once.
TEST_F(ParsedNames, ComparisonsParseNothingAndAskEachHostOnce) {
    const unsigned long before = displayNameParseCount();
    const ParsedDisplayName alias = parseDisplayName("alias:0");
    const ParsedDisplayName real = parseDisplayName("Real.Example:0.1");
    const ParsedDisplayName unknown = parseDisplayName("nothing:0");
    EXPECT_EQ(displayNameParseCount(), before + 3);
    for (int round = 0; round < 50; round++) {
        EXPECT_EQ(displayNamesEqual(alias, real, false), 1);
        EXPECT_EQ(displayNamesEqual(unknown, alias, false), 0);
        EXPECT_NE(displayNameKeyOf(unknown, -1), displayNameKeyOf(real, -1));
    }
    EXPECT_EQ(displayNameParseCount(), before + 3);
    EXPECT_EQ(asked, (std::vector<std::string>{"alias", "Real.Example", "nothing"}));
}
