// The configuration writer: exact texts for configurations built in code (tabs, order, quoting,
// omitted defaults, lazy headers), escaping of '$' and '\', durations that read back, the open
// failures and standard output; and a round-trip check reusable with any reader.
#include "controller/config.h"
#include "controller/writer.h"
#include "framework/install.h"
#include "runtime/durations.h"
#include "runtime/tmptext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "support/child.h"
#include "support/tempdir.h"
#include "support/xtestsupport.h"
#include "testconfig.h"

using testconfig::Config;
using testsupport::readFile;

namespace {

// Standard output is captured through the temporary directory.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_writer"));

// Swaps a heap text field for a fresh strdup copy of text; the old one is freed first (free of a
// null pointer does nothing), so a field can be set any number of times without leaking.
void setText(char** field, const char* text) {
    free(*field);
    *field = strdup(text);
}

using TempDir = testsupport::TempDir;

// What parserWriteFile writes for cfg, through a real file.
std::string written(const Configuration* cfg) {
    // Each call gets its own temporary directory, so the output file never holds text from an
    // earlier call.
    TempDir dir("writer_test");
    const std::string path = dir / "out.cfg";
    const char* error = nullptr;
    // EXPECT rather than ASSERT, so a failed write still returns whatever the file holds; the
    // writer's error text is shown with the failure.
    EXPECT_EQ(parserWriteFile(path.c_str(), cfg, &error), 1) << error;
    return readFile(path);
}

// What one statement call writes, outside any block.
std::string statementText(const char* keyword, const char* value) {
    // open_memstream grows buffer as text is written; buffer and size are only final once the
    // stream is flushed or closed.
    char* buffer = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    // With no block open, the statement is written at the top level, without indentation.
    writerStatement(file, keyword, value);
    // Closing before the copy is needed: until fclose, size may not count the last bytes written.
    fclose(file);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// What the writer puts first when a configuration has no comment of its own: the fixed line and a
// blank line.
const char* const HEADER = "# Varnobeam configuration\n\n";

// ---- Round trip -------------------------------------------------------------------------
// Reads the configuration file at path into *out (left initialised and filled on success);
// returns "" or the error text with its position.
using ConfigReader = std::function<std::string(const char* path, Configuration* out)>;

// write -> read gives records equal to cfg, and write -> read -> write gives the first text
// again, but for the blank line after the fixed header (which reads back as the comment).
void expectRoundTrip(const Configuration* cfg, const ConfigReader& read) {
    // The first text goes through a real file, so the reader under test reads exactly what
    // parserWriteFile wrote.
    TempDir dir("writer_test");
    const std::string first = dir / "first.cfg";
    const char* error = nullptr;
    ASSERT_EQ(parserWriteFile(first.c_str(), cfg, &error), 1) << error;
    const std::string text = readFile(first);

    // Zero-initialised, so the reader starts from empty records.
    Configuration back{};
    const std::string failure = read(first.c_str(), &back);
    // An empty string means the read succeeded; on failure the written text is shown to locate the
    // position the error names.
    ASSERT_EQ(failure, "") << text;
    // Without a comment the writer puts its fixed header, which reads back as the comment.
    char* backComment = back.comment;
    char empty[] = "";
    // Only a non-null, empty comment makes the writer put its header, which reads back as a
    // comment, so only then is that difference excused.
    if (cfg->comment != nullptr && cfg->comment[0] == '\0') {
        EXPECT_STREQ(back.comment, "# Varnobeam configuration\n");
        // A stack "" makes both comments empty for configEqual; it must never reach configFree.
        back.comment = empty;
    }
    EXPECT_TRUE(configEqual(cfg, &back)) << text << "--- wrote ---\n"
                                         << configDump(cfg) << "--- read back ---\n"
                                         << configDump(&back);
    // Restored before the second write and before configFree, so the second text carries the
    // header as a comment and the heap string is the one freed.
    back.comment = backComment;
    const std::string second = dir / "second.cfg";
    EXPECT_EQ(parserWriteFile(second.c_str(), &back, &error), 1) << error;
    std::string expected = text;
    // rfind at position 0 is a starts-with test. Erasing at strlen(HEADER) - 1 drops the last
    // newline: "# Varnobeam configuration\n\nfeedback on\n" becomes "# Varnobeam
    // configuration\nfeedback on\n", which is what a configuration whose comment is that line
    // writes.
    if (expected.rfind(HEADER, 0) == 0)
        expected.erase(strlen(HEADER) - 1, 1);
    EXPECT_EQ(readFile(second), expected);
    configFree(&back);
}

// ---- Texts --------------------------------------------------------------------------------

TEST(WriterFile, FreshConfigurationIsTheHeaderAlone) {
    // First with the comment as the fixture leaves it, then with the comment set to the header's
    // own line.
    Config cfg;
    EXPECT_EQ(written(&cfg.c), HEADER);
    setText(&cfg.c.comment, "# Varnobeam configuration\n");
    EXPECT_EQ(written(&cfg.c), "# Varnobeam configuration\n")
        << "read back, the header is the comment, without the blank line";
}

// One setting in each top-level group, checking both the group order and each value's form.
TEST(WriterFile, EveryTopLevelSettingInItsOrder) {
    Config cfg;
    Configuration& c = cfg.c;
    // Leading blanks are stripped, the blank line is dropped, a missing '#' is added ("second"
    // becomes "#second"), and the last line gets its newline.
    setText(&c.comment, "  # first\n\nsecond\n#third");
    c.gui = false;
    setText(&c.logDestination, "/var/log/my log");
    c.feedback = 1;
    // The hotkeys go into a "hotkey" block; a value with a space is quoted, a single word is not.
    strcpy(c.guiHotkey, "control F12");
    strcpy(c.exitHotkey, "Escape");
    setText(&c.labelText, "hello world");
    c.labelMode = LABEL_TEXT;
    c.height = 30;
    strcpy(c.foregroundColor, "red");
    // "#123" is quoted, as an unquoted '#' would start a comment.
    strcpy(c.backgroundColor, "#123");
    // 250 ms is written as the duration "250 ms", quoted for its space, with the mode in a block
    // under it.
    c.crossDelay = 250;
    c.crossDelayMode = CROSSING_BETWEEN_SERVERS;
    // Knocking is written only as on or off, so its length of 1000 does not appear.
    c.crossKnocking = 1000;
    c.crossKnockingMode = CROSSING_BETWEEN_SERVERS;
    EXPECT_EQ(written(&c), "# first\n"
                           "#second\n"
                           "#third\n"
                           "gui off\n"
                           "logDestination \"/var/log/my log\"\n"
                           "feedback on\n"
                           "hotkey\n"
                           "\tGUI \"control F12\"\n"
                           "\texit Escape\n"
                           "telepointer\n"
                           "\tlabel \"hello world\"\n"
                           "\theight 30\n"
                           "\tforegroundColor red\n"
                           "\tbackgroundColor \"#123\"\n"
                           "crossDelay \"250 ms\"\n"
                           "\tmode betweenServers\n"
                           "crossKnocking on\n"
                           "\tmode betweenServers\n");
}

TEST(WriterFile, BlocksWithoutAnythingToSayAreLeftOut) {
    // what names the row in failure messages; set changes one thing on a fresh configuration.
    struct Row {
        const char* what;
        std::function<void(Configuration&)> set;
        const char* text; // after the header
    };
    // Each row shows whether a group appears at all and which of its statements are written when
    // only one setting differs.
    const Row rows[] = {
        {"log default", [](Configuration& c) { setText(&c.logDestination, logFileDefault()); }, ""},
        {"empty hotkeys",
         [](Configuration& c) {
             // Empty hotkeys are written as "none" in both statements, so reading back gives empty
             // hotkeys rather than the defaults.
             c.guiHotkey[0] = '\0';
             c.exitHotkey[0] = '\0';
         },
         "hotkey\n\tGUI none\n\texit none\n"},
        {"exit only", [](Configuration& c) { strcpy(c.exitHotkey, "mod4 q"); },
         "hotkey\n\texit \"mod4 q\"\n"},
        {"height only", [](Configuration& c) { c.height = 8; }, "telepointer\n\theight 8\n"},
        {"label user", [](Configuration& c) { c.labelMode = LABEL_USER; },
         "telepointer\n\tlabel user\n"},
        {"label server", [](Configuration& c) { c.labelMode = LABEL_SERVER; },
         "telepointer\n\tlabel server\n"},
        {"empty label text", [](Configuration& c) { c.labelMode = LABEL_TEXT; },
         "telepointer\n\tlabel \"\"\n"},
        {"text under user@server", [](Configuration& c) { setText(&c.labelText, "x"); },
         "telepointer\n\tlabel user@server\n"},
        {"label with a quote",
         [](Configuration& c) {
             // Inside quotes the quote character is escaped with a backslash.
             c.labelMode = LABEL_TEXT;
             setText(&c.labelText, "a\"b");
         },
         "telepointer\n\tlabel \"a\\\"b\"\n"},
        {"delay 0 with a mode",
         [](Configuration& c) { c.crossDelayMode = CROSSING_BETWEEN_SERVERS; },
         "crossDelay \"0 ms\"\n\tmode betweenServers\n"},
        {"delay without a mode", [](Configuration& c) { c.crossDelay = 2500; },
         "crossDelay \"2.500 sec\"\n"},
        {"knocking off with a mode",
         [](Configuration& c) { c.crossKnockingMode = CROSSING_BETWEEN_SERVERS; },
         "crossKnocking off\n\tmode betweenServers\n"},
        {"knocking of any length is on", [](Configuration& c) { c.crossKnocking = 77; },
         "crossKnocking on\n"},
    };
    // A fresh Config for each row, so no row's change carries into the next.
    for (const Row& row : rows) {
        Config cfg;
        row.set(cfg.c);
        EXPECT_EQ(written(&cfg.c), std::string(HEADER) + row.text) << row.what;
    }
}

// Servers are written in the order they were made; within a server the comment comes first, then
// options, then the control block, then screens.
TEST(WriterFile, ServersWithTheirOptionsAndControlBlocks) {
    Config cfg;
    ServerConfig* plain = cfg.server("plain:0");
    cfg.screen(plain, 0);
    cfg.screen(plain, 1);
    ServerConfig* full = cfg.server("full:2.0");
    cfg.screen(full, 0);
    // The server comment is cleaned like the top-level one: "  more" becomes "#more".
    setText(&full->comment, "# the big one\n  more\n");
    // 5000 ms is written as "5 sec".
    full->connectTimeout = 5000;
    full->commonKeyboardFocus = 1;
    full->commonSelection = 0;
    full->motionCompression = 1;
    full->motionSync = 1;
    full->screensaverSync = 1;
    full->activateScreensaver = 1;
    // offlineTimeout is set but appears nowhere in the expected text.
    full->offlineTimeout = 900; // never written
    // The control block holds an input and a telepointer sub-block; each appears only with
    // settings that differ, as the tp and in servers show.
    full->inputMode = INPUT_MODE_ON_ENTER;
    full->inputPriority = 7;
    full->inputReserve = 1;
    full->telepointerMode = TELEPOINTER_MODE_NEVER;
    full->telepointerPriority = 3;
    full->telepointerReserve = 1;
    full->multi = 0;
    ServerConfig* tp = cfg.server("tp:0");
    cfg.screen(tp, 0);
    tp->multi = 0;
    ServerConfig* in = cfg.server("in:0");
    cfg.screen(in, 0);
    in->inputMode = INPUT_MODE_NEVER;
    // For gap:0, with screens 0 and 2, the expected text lists screen 0 alone.
    ServerConfig* gap = cfg.server("gap:0");
    cfg.screen(gap, 0);
    cfg.screen(gap, 2);
    // "full:2.0" is written as "full:2", without the screen number.
    EXPECT_EQ(written(&cfg.c), std::string(HEADER) + "server plain:0\n"
                                                     "\tscreen 0\n"
                                                     "\tscreen 1\n"
                                                     "server full:2\n"
                                                     "# the big one\n"
                                                     "#more\n"
                                                     "\tconnectTimeout \"5 sec\"\n"
                                                     "\tcommonKeyboardFocus on\n"
                                                     "\tcommonSelection off\n"
                                                     "\tmotionCompression on\n"
                                                     "\tmotionSync on\n"
                                                     "\tscreensaverSync on\n"
                                                     "\tactivateScreensaver on\n"
                                                     "\tcontrol\n"
                                                     "\t\tinput\n"
                                                     "\t\t\tmode onEnter\n"
                                                     "\t\t\tpriority 7\n"
                                                     "\t\t\treserve on\n"
                                                     "\t\ttelepointer\n"
                                                     "\t\t\tmode never\n"
                                                     "\t\t\tpriority 3\n"
                                                     "\t\t\treserve on\n"
                                                     "\t\t\tmulti off\n"
                                                     "\tscreen 0\n"
                                                     "server tp:0\n"
                                                     "\tcontrol\n"
                                                     "\t\ttelepointer\n"
                                                     "\t\t\tmulti off\n"
                                                     "\tscreen 0\n"
                                                     "server in:0\n"
                                                     "\tcontrol\n"
                                                     "\t\tinput\n"
                                                     "\t\t\tmode never\n"
                                                     "\tscreen 0\n"
                                                     "server gap:0\n"
                                                     "\tscreen 0\n");
}

// Screens with links in all four directions, per-screen hotkeys and start positions, and
// telepointer overrides.
TEST(WriterFile, ScreensWithLinksHotkeysOverridesAndStartPositions) {
    Config cfg;
    ServerConfig* a = cfg.server("a:0");
    ScreenConfig* a0 = cfg.screen(a, 0);
    ScreenConfig* a1 = cfg.screen(a, 1);
    ScreenConfig* a2 = cfg.screen(a, 2);
    ServerConfig* b = cfg.server("b:0");
    ScreenConfig* b0 = cfg.screen(b, 0);
    // screenLink(a, DIRECTION_WEST, b) places b west of a, so a is written "eastOf" b; linking the
    // other way round is written "westOf".
    ASSERT_EQ(screenLink(a0, DIRECTION_WEST, a1), nullptr);
    ASSERT_EQ(screenLink(a0, DIRECTION_NORTH, b0), nullptr);
    ASSERT_EQ(screenLink(a0, DIRECTION_EAST, a2), nullptr);
    // a2 is linked both east and west of a0; each link is kept and written.
    ASSERT_EQ(screenLink(a0, DIRECTION_WEST, a2), nullptr);
    // Links are listed by direction, west, north, east, south, and within a direction in the order
    // they were made: a0 gets eastOf 1, eastOf 2, southOf b:0.0, westOf 2, northOf b:0.0. A screen
    // of the same server is named by number, one of another server by its full name.
    ASSERT_EQ(screenLink(a0, DIRECTION_SOUTH, b0), nullptr);

    // A screen hotkey is written unquoted before "to", here "hotkey control F1 to center".
    strcpy(a0->hotkey, "control F1");
    // The screen's telepointer overrides are written only where the matching Set flag is 1.
    a0->labelSet = 1;
    a0->labelMode = LABEL_TEXT;
    setText(&a0->labelText, "a b");
    a0->heightSet = 1;
    a0->height = 40;
    a0->usePhysicalHeads = 0; // never written
    // crossDelay on a screen is not written.
    a0->crossDelay = 300;     // derived, never written
    // A screen comment goes straight under its screen line, unindented.
    setText(&a1->comment, "note\n");
    a1->hotkeyCenter = 0;
    a1->hotkeyX = 5;
    a1->hotkeyY = 6;
    // hotkeyCenter 0 writes the hotkey's coordinates, "to 5 6".
    strcpy(a1->hotkey, "none");
    a1->useOnStartup = 1;
    // An empty hotkey is written "none"; with hotkeyCenter 0 and no coordinates set, the target is
    // written "0 0".
    a2->hotkey[0] = '\0';
    a2->hotkeyCenter = 0;
    a2->useOnStartupCenter = 0;
    a2->useOnStartupX = 100;
    a2->useOnStartupY = 200;
    b0->foregroundSet = 1;
    strcpy(b0->foregroundColor, "#fff");
    b0->labelSet = 1;
    // labelSet makes the label be written even in the user@server mode.
    b0->labelMode = LABEL_USER_AT_SERVER;
    b0->backgroundSet = 1;
    strcpy(b0->backgroundColor, "black");
    EXPECT_EQ(written(&cfg.c), std::string(HEADER) + "server a:0\n"
                                                     "\tscreen 0\n"
                                                     "\t\teastOf 1\n"
                                                     "\t\teastOf 2\n"
                                                     "\t\tsouthOf b:0.0\n"
                                                     "\t\twestOf 2\n"
                                                     "\t\tnorthOf b:0.0\n"
                                                     "\t\thotkey control F1 to center\n"
                                                     "\t\ttelepointer\n"
                                                     "\t\t\tlabel \"a b\"\n"
                                                     "\t\t\theight 40\n"
                                                     "\tscreen 1\n"
                                                     "#note\n"
                                                     "\t\twestOf 0\n"
                                                     "\t\thotkey none to 5 6\n"
                                                     "\t\tuseOnStartup to center\n"
                                                     "\tscreen 2\n"
                                                     "\t\teastOf 0\n"
                                                     "\t\twestOf 0\n"
                                                     "\t\thotkey none to 0 0\n"
                                                     "\t\tuseOnStartup to 100 200\n"
                                                     "server b:0\n"
                                                     "\tscreen 0\n"
                                                     "\t\tsouthOf a:0.0\n"
                                                     "\t\tnorthOf a:0.0\n"
                                                     "\t\ttelepointer\n"
                                                     "\t\t\tlabel user@server\n"
                                                     "\t\t\tforegroundColor \"#fff\"\n"
                                                     "\t\t\tbackgroundColor black\n");
}

// writerNeedsQuoting's answer and the exact statement text for each value.
TEST(WriterValues, QuotingAndEscapingSoThatTheyReadBack) {
    struct Row {
        const char* value;
        int quoted;
        const char* text; // the statement "label <text>\n"
    };
    const Row rows[] = {
        {"plain", 0, "plain"},
        {"", 1, "\"\""},
        {"a b", 1, "\"a b\""},
        {"a\tb", 1, "\"a\tb\""},
        {"a#b", 1, "\"a#b\""},
        {"a\"b", 1, "\"a\\\"b\""},
        // '\' must survive both the quote's escapes and the variable expansion.
        {"a\\b", 1, "\"a\\\\\\\\b\""},
        // '$' would name a variable: one backslash outside quotes, two inside.
        {"a$b", 0, "a\\$b"},
        {"$", 0, "\\$"},
        {"a b$c", 1, "\"a b\\\\$c\""},
        {"$\\", 1, "\"\\\\$\\\\\\\\\""},
        // A leading '(' would be evaluated; an escape inside quotes keeps it a text.
        {"(1+2)", 1, "\"\\(1+2)\""},
        {"x(1)", 0, "x(1)"},
    };
    // Both checks use the same value, so the flag and the written form cannot disagree.
    for (const Row& row : rows) {
        EXPECT_EQ(writerNeedsQuoting(row.value), row.quoted) << row.value;
        EXPECT_EQ(statementText("label", row.value), std::string("label ") + row.text + "\n")
            << row.value;
    }
}

// Blank lines and leading whitespace are dropped, trailing blanks kept, a '#' added where missing
// and a newline added to a last line without one; a comment of blank lines writes nothing.
TEST(WriterValues, CommentsLineByLine) {
    struct Row {
        const char* comment;
        const char* text;
    };
    const Row rows[] = {
        {"", ""},
        {"\n\n  \n", ""},
        {"# a\n", "# a\n"},
        {"  # a\n\n b\n#c", "# a\n#b\n#c\n"},
        {"\t#x  \n", "#x  \n"},
    };
    // Written to memory so that exactly what writerComment produces is compared, with no header or
    // block around it.
    for (const Row& row : rows) {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* file = open_memstream(&buffer, &size);
        writerComment(file, row.comment);
        fclose(file);
        EXPECT_EQ(std::string(buffer, size), row.text) << row.comment;
        free(buffer);
    }
}

// Each text must be exact and must parse back to the same count of milliseconds.
TEST(WriterValues, DurationsReadBackToTheSameMilliseconds) {
    struct Row {
        uint64_t ms;
        const char* text;
    };
    // Below two seconds the form is milliseconds; 2500 ms is "2.500 sec"; whole minutes, hours and
    // days take their unit. 100000000 ms is 27 h 46 min 40 s, so "27:46:40.000".
    const Row rows[] = {
        {0, "0 ms"},
        {1999, "1999 ms"},
        {2500, "2.500 sec"},
        {20000, "20 sec"},
        {119999, "119.999 sec"},
        {120000, "2 min"},
        // millisText rounds from two minutes on; such values take the exact clock form.
        {120001, "0:02:00.001"},
        {150000, "0:02:30.000"},
        {7200000, "2 h"},
        {100000000, "27:46:40.000"},
        {259200000, "3 days"},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(writerDurationText(row.ms), row.text) << row.ms;

    // A fixed arithmetic sequence gives 200 spread-out values; unsigned overflow wraps with
    // defined results, and the modulo keeps each below 10^12 ms.
    uint64_t value = 1;
    for (int i = 0; i < 200; i++) {
        value = value * 3 + static_cast<uint64_t>(i) * 7919;
        const uint64_t ms = value % 1000000000000ULL;
        uint64_t back = 0;
        const char* text = writerDurationText(ms);
        // millisParse returning 1 means the text parsed; the parsed value must equal the one
        // written.
        ASSERT_EQ(millisParse(text, &back), 1) << text;
        EXPECT_EQ(back, ms) << text;
    }
}

// The error text holds the path in quotes and the reason taken from errno.
TEST(WriterOpen, FailuresNameThePathAndTheReason) {
    Config cfg;
    TempDir dir("writer_test");
    const std::string missing = dir / "no/such/dir.cfg";
    const char* error = nullptr;
    EXPECT_EQ(parserWriteFile(missing.c_str(), &cfg.c, &error), 0);
    EXPECT_EQ(std::string(error), "Can't write file '" + missing + "': " + errnoText(ENOENT));

    // A 4096-character path component makes the open fail; only the start of the error text is
    // checked.
    const std::string longPath = dir.path() + "/" + std::string(4096, 'x');
    EXPECT_EQ(parserWriteFile(longPath.c_str(), &cfg.c, &error), 0);
    // The text is cut to the ring's slice; the path alone fills it.
    EXPECT_EQ(std::string(error).rfind("Can't write file '" + dir.path() + "/xxx", 0), 0u) << error;

    // An existing file is truncated.
    const std::string path = dir / "old.cfg";
    // The temporary stream writes 500 bytes and is closed at the end of this statement, before the
    // writer opens the file.
    std::ofstream(path) << std::string(500, 'z');
    EXPECT_EQ(parserWriteFile(path.c_str(), &cfg.c, &error), 1);
    // Only the header remains, so the old bytes were truncated, not overwritten in place.
    EXPECT_EQ(readFile(path), HEADER);
}

// "-" names standard output; the writer must write there without closing it.
TEST(WriterOpen, DashWritesToStandardOutputAndLeavesItOpen) {
    Config cfg;
    cfg.c.feedback = 1;
    const char* error = nullptr;
    int result = 0;
    const std::string out =
        testsupport::stdoutOf([&] { result = parserWriteFile("-", &cfg.c, &error); });
    EXPECT_EQ(result, 1) << error;
    EXPECT_EQ(out, std::string(HEADER) + "feedback on\n");
    // fcntl returns -1 for a closed descriptor; fputs then checks that the stdout stream still
    // works.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1) << "standard output stays open";
    EXPECT_NE(fputs("", stdout), EOF);
}

// A block's header is held back until something is written inside it; a block with a value prints
// at once.
TEST(WriterBlocks, PendingHeadersPrintWithTheFirstStatementOrAValue) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    // writerOpenBlock returns nullptr on success.
    ASSERT_EQ(writerOpenBlock(file, "outer", nullptr), nullptr);
    ASSERT_EQ(writerOpenBlock(file, "empty", nullptr), nullptr);
    // "empty" is closed with nothing inside, so its header never appears.
    writerCloseBlock(file);
    ASSERT_EQ(writerOpenBlock(file, "inner", nullptr), nullptr);
    // "valued" prints at once with its quoted value, and so prints "outer" and "inner" first.
    ASSERT_EQ(writerOpenBlock(file, "valued", "v w"), nullptr);
    writerStatement(file, "key", "value");
    writerCloseBlock(file);
    // After a close, statements return to the enclosing block's indentation, one tab per open
    // block.
    writerStatement(file, "second", "2");
    writerCloseBlock(file);
    writerCloseBlock(file);
    writerStatement(file, "top", "t");
    fclose(file);
    EXPECT_EQ(std::string(buffer, size), "outer\n"
                                         "\tinner\n"
                                         "\t\tvalued \"v w\"\n"
                                         "\t\t\tkey value\n"
                                         "\t\tsecond 2\n"
                                         "top t\n");
    free(buffer);
}

// The check itself, with a stand-in reader that hands back a copy of the records it was given as
// a file read from disk would come back (the fixed header as its comment).
TEST(WriterRoundTrip, TheCheckPassesForAFaithfulReader) {
    // With the fixture's comment the first text starts with the header, so the check takes its
    // header branch.
    Config cfg;
    ServerConfig* s = cfg.server("h:0");
    cfg.screen(s, 0);
    cfg.c.feedback = 1;
    const Configuration* original = &cfg.c;
    expectRoundTrip(&cfg.c, [&](const char*, Configuration* out) {
        // configCopy returns nullptr on success and an error text otherwise; the lambda maps
        // nullptr to "" as expectRoundTrip requires.
        const char* error = configCopy(original, out);
        // A file that was read starts its comment with the header it holds.
        setText(&out->comment, "# Varnobeam configuration\n");
        return std::string(error != nullptr ? error : "");
    });
}

} // namespace
