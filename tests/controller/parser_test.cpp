// The configuration reader: texts -> the records they give (as a dump of what differs from the
// defaults), bad texts -> the exact error with source name and line, files and nested files,
// standard input, command-line words, the recursion limit, the ASCII test, files that are no
// regular files, exceed the bound or hold a zero byte, and `set`.
#include "controller/config.h"
#include "controller/parser.h"
#include "runtime/signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/xtestsupport.h"
#include "support/tempdir.h"

namespace {

// The log's categories, for the warnings a reading gives.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_parser"));

// What one reading gave: the error as the caller shows it, or the dump of the records.
struct Outcome {
    bool ok = false;
    std::string error; // "%s in %s, line %d"
    std::string dump;  // configDump of what differs from the defaults
};

std::string position(const char* error, const char* source, int line) {
    return std::string(error) + " in " + (source != nullptr ? source : "(null)") + ", line " +
           std::to_string(line);
}

// Reads text as the contents of a file named "test.cfg" into a fresh configuration. The
// records are dumped also after a failure, to show what the lines before the error gave.
Outcome parseText(const std::string& text) {
    Outcome outcome;
    EXPECT_EQ(configInit(&parserConfiguration), nullptr);
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    char* source = strdup("test.cfg");
    int line = 1;
    const char* error = nullptr;
    outcome.ok = parserParse(buffer.data(), 1, &source, &line, &error) != 0;
    if (!outcome.ok)
        outcome.error = position(error, source, line);
    outcome.dump = configDump(&parserConfiguration);
    free(source);
    configFree(&parserConfiguration);
    memset(&parserConfiguration, 0, sizeof parserConfiguration);
    return outcome;
}

// Reads command-line words as main hands them over.
Outcome parseWords(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    Outcome outcome;
    Configuration cfg{};
    char* source = nullptr;
    int line = 0;
    const char* error = nullptr;
    outcome.ok = parserParseArguments(static_cast<int>(argv.size()), argv.data(), &error, &source,
                                      &line, &cfg) != 0;
    if (outcome.ok) {
        outcome.dump = configDump(&cfg);
        configFree(&cfg);
    } else {
        outcome.error = position(error, source, line);
    }
    free(source);
    return outcome;
}

// Each test sees its own installation directories, so the default log destination and any
// file the reader opens lie in a temporary directory.
class ParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tmp_.path();
        ASSERT_FALSE(dir_.empty());
        setenv("VARNOBEAM_HOME", dir_.c_str(), 1);
        setenv("VARNOBEAM_ETC", dir_.c_str(), 1);
        setenv("VARNOBEAM_VAR", dir_.c_str(), 1);
    }
    // Writes a file into the temporary directory; returns its path.
    std::string write(const std::string& name, const std::string& contents) {
        const std::string path = dir_ + "/" + name;
        FILE* file = fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr) << path;
        if (file != nullptr) {
            fwrite(contents.data(), 1, contents.size(), file);
            fclose(file);
        }
        return path;
    }
    testsupport::TempDir tmp_{"parser_test"};
    std::string dir_;
};

struct TextCase {
    const char* text;
    const char* dump;
};

// Top-level statements and the lexer's word forms.
const TextCase STATEMENTS[] = {
    {"", ""},
    {"  \n\t\n  ", ""},
    {"gui off", "gui 0\n"},
    {"GUI OFF", "gui 0\n"},
    {"gui: off", "gui 0\n"},
    {"\"gui\" \"off\"", "gui 0\n"},
    {"gui off gui on", ""},
    {"feedback on", "feedback 1\n"},
    {"feedback on feedback: off", ""},
    {"log /tmp/x.log", "logDestination \"/tmp/x.log\"\n"},
    // A quoted text keeps its blanks; blanks a variable brings into a word go.
    {"logDestination \"/tmp/my logs/v.log\"", "logDestination \"/tmp/my logs/v.log\"\n"},
    {"logDestination \"  std err \t\"", "logDestination \"std err\"\n"},
    {"set VB_PARSER_BLANKS \"my logs\" log /tmp/$VB_PARSER_BLANKS",
     "logDestination \"/tmp/mylogs\"\n"},
    {"LOG: \"syslog\"", "logDestination \"syslog\"\n"},
    {"log gui", "logDestination \"gui\"\n"},
    // Hotkeys: modifiers as written, one key word, none empties, a keyword ends a definition.
    {"hotkey gui control shift F12 exit control Escape",
     "guiHotkey \"control shift F12\"\nexitHotkey \"control Escape\"\n"},
    {"hotkey exit none", "exitHotkey \"\"\n"},
    {"hotkey gui control none shift F1", "guiHotkey \"shift F1\"\n"},
    {"hotkey gui mod1 mod5 exit F2", "guiHotkey \"mod1 mod5\"\nexitHotkey \"F2\"\n"},
    {"hotkey gui F1 feedback on", "guiHotkey \"F1\"\nfeedback 1\n"},
    {"hotkey exit F1 gui F2", "guiHotkey \"F2\"\nexitHotkey \"F1\"\n"},
    // The top-level telepointer block.
    {"telepointer foregroundColor \"#12 34\" backgroundColor \"# a b c\" height 30",
     "foregroundColor \"#1234\"\nbackgroundColor \"#abc\"\nheight 30\n"},
    // Control characters (C1 ones too), DEL and bytes of no UTF-8 character go as blanks do;
    // the other UTF-8 characters stay.
    {"telepointer foregroundColor \"r\x01"
     "e\x7f\" label \"a\tb\xc3\xa9\xc2\x85\" log \"/x\x1b\x80y\xc3\"",
     "logDestination \"/xy\"\nforegroundColor \"re\"\nlabelText \"ab\\xc3\\xa9\"\n"
     "labelMode text\n"},
    {"telepointer label \"\xc3\x86r\xc3\xb8 B\xc3\xbcro\" log /tmp/\xe2\x82\xac\xf0\x9f\x99\x82",
     "logDestination \"/tmp/\\xe2\\x82\\xac\\xf0\\x9f\\x99\\x82\"\n"
     "labelText \"\\xc3\\x86r\\xc3\\xb8 B\\xc3\\xbcro\"\nlabelMode text\n"},
    // Overlong forms and surrogates are no characters.
    {"log /\xc0\xaf\xed\xa0\x80x", "logDestination \"/x\"\n"},
    {"telepointer height 0x20", "height 32\n"},
    {"telepointer height 010", "height 8\n"},
    {"telepointer height (4*8)", "height 32\n"},
    {"telepointer label user", "labelMode user\n"},
    {"telepointer label server", "labelMode server\n"},
    {"telepointer label user@server", ""},
    {"telepointer label \"my label\"", "labelText \"my label\"\nlabelMode text\n"},
    {"telepointer label gui", "labelText \"gui\"\nlabelMode text\n"},
    {"telepointer height 30 gui off", "gui 0\nheight 30\n"},
    {"telepointer: label: user height: 9", "height 9\nlabelMode user\n"},
    // Colours are cut to 79 characters.
    {"telepointer foregroundColor "
     "\"#0123456789012345678901234567890123456789012345678901234567890123456789012345678901\"",
     "foregroundColor "
     "\"#012345678901234567890123456789012345678901234567890123456789012345678901234567\"\n"},
    // Cross delay: every word a duration, rejected ones ignored; a unit must be in the word.
    {"crossDelay 500ms", "crossDelay 500\n"},
    {"crossDelay \"500 ms\"", "crossDelay 500\n"},
    {"crossDelay 500 ms", "crossDelay 500000\n"},
    {"crossDelay 1.5", "crossDelay 1005\n"},
    {"crossDelay 2 mode betweenServers", "crossDelay 2000\ncrossDelayMode betweenServers\n"},
    {"crossDelay mode betweenServers mode betweenScreens 3", "crossDelay 3000\n"},
    {"crossDelay 2 gui off", "gui 0\ncrossDelay 2000\n"},
    // Knocking: on is 1000 ms; after mode any other word ends the block without an error.
    {"crossKnocking on", "crossKnocking 1000\n"},
    {"crossKnocking on off", ""},
    {"crossKnocking on mode betweenServers",
     "crossKnocking 1000\ncrossKnockingMode betweenServers\n"},
    {"crossKnocking on mode gui off", "gui 0\ncrossKnocking 1000\n"},
    // Variables, set before they are used.
    {"set VB_PARSER_X 5\nlog /l/$VB_PARSER_X.log", "logDestination \"/l/5.log\"\n"},
    {"set VB_PARSER_Y 6 log /l/${VB_PARSER_Y}x", "logDestination \"/l/6x\"\n"},
    {"set \"VB_PARSER _Z\" 7 log $VB_PARSER_Z", "logDestination \"7\"\n"},
    {"log \\$HOME", "logDestination \"$HOME\"\n"},
    {"log \"\\\\$HOME\"", "logDestination \"$HOME\"\n"},
    {"log a\\\\b", "logDestination \"a\\\\b\"\n"},
    // Expressions: in any word; a quoted word with an escape stays text.
    {"log (2*(3+4))", "logDestination \"14\"\n"},
    {"log \"(1+2)\"", "logDestination \"3\"\n"},
    {"log \"\\(1+2)\"", "logDestination \"(1+2)\"\n"},
    {"log (1 +\n 2)", "logDestination \"3\"\n"},
    {"log (1+2)x feedback on", "logDestination \"3\"\nfeedback 1\n"},
    {"set VB_PARSER_E (1+1) log $VB_PARSER_E", "logDestination \"2\"\n"},
    // Only the refused names themselves and their prefixes with the underscore are refused.
    {"set VB_PARSER_LD_ 1 set LD 2 set GTK2_X 3 set VARNOBEAM_HOMES 4 log "
     "$VB_PARSER_LD_$LD$GTK2_X$VARNOBEAM_HOMES",
     "logDestination \"1234\"\n"},
    // Quoted words: escapes, an empty word, a word straight after the closing quote.
    {"log \"a\\\"b\\\\c\"", "logDestination \"a\\\"bc\"\n"},
    {"log \"\" feedback on", "logDestination \"\"\nfeedback 1\n"},
    {"log \"a\"feedback on", "logDestination \"a\"\nfeedback 1\n"},
    // Comments: kept at a line start only.
    {"# header\ngui off # not kept\n  # indented\n",
     "gui 0\ncomment \"# header\\n# indented\\n\"\n"},
    {"#\n#", "comment \"#\\n#\\n\"\n"},
    {"log a#b", "logDestination \"a#b\"\n"},
    // stop ends the text.
    {"gui off stop gui on", "gui 0\n"},
    {"gui off \"stop\" feedback on", "gui 0\n"},
    {"feedback on STOP", "feedback 1\n"},
    // A text that ends inside a comment.
    {"gui off # comment at the end", "gui 0\n"},
};

TEST_F(ParserTest, StatementsGiveRecords) {
    for (const TextCase& c : STATEMENTS) {
        const Outcome outcome = parseText(c.text);
        EXPECT_TRUE(outcome.ok) << c.text << "\n" << outcome.error;
        EXPECT_EQ(outcome.dump, c.dump) << c.text;
    }
}

// The completion at the end of a text: servers without gaps in their screens, and the screens
// take every top-level setting they do not set themselves.
TEST_F(ParserTest, CompletionFillsScreens) {
    const TextCase cases[] = {
        {"server alpha:0", "server alpha:0 name \"alpha:0\" screens 1 refs 2\n"
                           "  screen 0 alpha:0.0 name \"alpha:0.0\"\n"},
        {"server alpha:0 screen 2", "server alpha:0 name \"alpha:0\" screens 3 refs 4\n"
                                    "  screen 0 alpha:0.0 name \"alpha:0.0\"\n"
                                    "  screen 1 alpha:0.1 name \"alpha:0.1\"\n"
                                    "  screen 2 alpha:0.2 name \"alpha:0.2\"\n"},
        {"telepointer height 30 label server foregroundColor red backgroundColor blue\n"
         "crossDelay 2 crossKnocking on\n"
         "server alpha:0 screen 1\n",
         "foregroundColor \"red\"\nbackgroundColor \"blue\"\n"
         "height 30\nlabelMode server\n"
         "crossDelay 2000\ncrossKnocking 1000\n"
         "server alpha:0 name \"alpha:0\" screens 2 refs 3\n"
         "  screen 0 alpha:0.0 name \"alpha:0.0\"\n"
         "    foregroundColor \"red\"\n    backgroundColor \"blue\"\n    height 30\n"
         "    labelMode server\n    crossDelay 2000\n    crossKnocking 1000\n"
         "  screen 1 alpha:0.1 name \"alpha:0.1\"\n"
         "    foregroundColor \"red\"\n    backgroundColor \"blue\"\n    height 30\n"
         "    labelMode server\n    crossDelay 2000\n    crossKnocking 1000\n"},
        {"telepointer label \"top\" height 40\n"
         "server alpha:0 screen 0 telepointer height 50 label user\n",
         "height 40\nlabelText \"top\"\nlabelMode text\n"
         "server alpha:0 name \"alpha:0\" screens 1 refs 2\n"
         "  screen 0 alpha:0.0 name \"alpha:0.0\"\n"
         "    heightSet 1\n    height 50\n    labelSet 1\n    labelMode user\n"},
    };
    for (const TextCase& c : cases) {
        const Outcome outcome = parseText(c.text);
        EXPECT_TRUE(outcome.ok) << c.text << "\n" << outcome.error;
        EXPECT_EQ(outcome.dump, c.dump) << c.text;
    }
}

struct ErrorCase {
    const char* text;
    const char* error; // with the source name test.cfg and the line
};

const ErrorCase ERRORS[] = {
    {"gui yes", "Invalid value 'yes' for statement gui in test.cfg, line 1"},
    {"\n\nfeedback maybe\n", "Invalid value 'maybe' for statement feedback in test.cfg, line 3"},
    {"gui server", "Invalid value 'server' for statement gui in test.cfg, line 1"},
    {"gui On:", "Invalid value 'On:' for statement gui in test.cfg, line 1"},
    {"crossDelay mode sometimes",
     "Invalid value 'sometimes' for statement mode in test.cfg, line 1"},
    {"gui off\nnosuchfile",
     "Syntax error or no configuration file 'nosuchfile' in test.cfg, line 2"},
    {"hotkey gui F1 F2", "Syntax error or no configuration file 'F2' in test.cfg, line 1"},
    {"crossKnocking maybe", "Syntax error or no configuration file 'maybe' in test.cfg, line 1"},
    {"on", "'on' is not a configuration statement in test.cfg, line 1"},
    // A definition without a key ends at the value word, which the top level rejects.
    {"hotkey gui control on", "'on' is not a configuration statement in test.cfg, line 1"},
    {"\n exit", "'exit' is not a configuration statement in test.cfg, line 2"},
    {"source gui", "'gui' is not a configuration statement in test.cfg, line 1"},
    {"log $VB_PARSER_UNSET", "Undefined variable 'VB_PARSER_UNSET' in test.cfg, line 1"},
    {"log ${VB_PARSER_UNSET}", "Undefined variable 'VB_PARSER_UNSET' in test.cfg, line 1"},
    {"log (1+)", "syntax error in arithmetic expression in test.cfg, line 1"},
    {"log (1/0)", "syntax error in arithmetic expression in test.cfg, line 1"},
    {"log ((-2147483647-1)/-1)", "syntax error in arithmetic expression in test.cfg, line 1"},
    {"log (1+2", "syntax error in arithmetic expression in test.cfg, line 1"},
    // The character after ')' ends the word, also a newline, which counts.
    {"log (1)\ngui maybe", "Invalid value 'maybe' for statement gui in test.cfg, line 2"},
    {"log (1)\n\ngui maybe", "Invalid value 'maybe' for statement gui in test.cfg, line 3"},
    // Keywords that no statement takes are no file names either.
    {"inputLock", "'inputLock' is not a configuration statement in test.cfg, line 1"},
    {"offlineTimeout: 5", "'offlineTimeout:' is not a configuration statement in test.cfg, line 1"},
    {"DELAY", "'DELAY' is not a configuration statement in test.cfg, line 1"},
    {"timeout", "'timeout' is not a configuration statement in test.cfg, line 1"},
    {"always", "'always' is not a configuration statement in test.cfg, line 1"},
    {"onTelepointer", "'onTelepointer' is not a configuration statement in test.cfg, line 1"},
    {"onInput", "'onInput' is not a configuration statement in test.cfg, line 1"},
    {"alwaysOnMaster", "'alwaysOnMaster' is not a configuration statement in test.cfg, line 1"},
    {"followsControlInput",
     "'followsControlInput' is not a configuration statement in test.cfg, line 1"},
    {"log \"(1\n+\n)\"", "syntax error in arithmetic expression in test.cfg, line 3"},
    {"gui off\ngui\n\"a\nb\"", "Invalid value 'a\nb' for statement gui in test.cfg, line 4"},
    {"\"unclosed gui off", "Missing closing quote in test.cfg, line 1"},
    // Validation at the end of the text, at the line of the value out of range.
    {"telepointer height 7", "Default Telepointer height falls short of minimum value of 8 in "
                             "test.cfg, line 1"},
    {"telepointer height 7\n\n", "Default Telepointer height falls short of minimum value of 8 in "
                                 "test.cfg, line 1"},
    {"telepointer height -1 stop", "Default Telepointer height exceeds maximum value of 65535 in "
                                   "test.cfg, line 1"},
    // Names no environment can hold.
    {"set \"\" 5", "Invalid value '' for statement set in test.cfg, line 1"},
    {"set \" \" 5", "Invalid value '' for statement set in test.cfg, line 1"},
    {"\nset A=B 5", "Invalid value 'A=B' for statement set in test.cfg, line 2"},
    // Names through which the program or its helpers would load what the text chooses.
    {"set LD_PRELOAD /tmp/x.so", "Variable 'LD_PRELOAD' can't be set in test.cfg, line 1"},
    {"set \"LD_ LIBRARY_PATH\" /tmp",
     "Variable 'LD_LIBRARY_PATH' can't be set in test.cfg, line 1"},
    {"set GTK_MODULES x", "Variable 'GTK_MODULES' can't be set in test.cfg, line 1"},
    {"set GTK2_RC_FILES x", "Variable 'GTK2_RC_FILES' can't be set in test.cfg, line 1"},
    {"set GIO_EXTRA_MODULES x", "Variable 'GIO_EXTRA_MODULES' can't be set in test.cfg, line 1"},
    {"set HOME /tmp", "Variable 'HOME' can't be set in test.cfg, line 1"},
    {"set LANGUAGE x", "Variable 'LANGUAGE' can't be set in test.cfg, line 1"},
    {"set FONTCONFIG_FONTDIR x", "Variable 'FONTCONFIG_FONTDIR' can't be set in test.cfg, line 1"},
    {"gui off\nset VARNOBEAM_HOME x", "Variable 'VARNOBEAM_HOME' can't be set in test.cfg, line 2"},
    {"set VARNOBEAM_ETC x", "Variable 'VARNOBEAM_ETC' can't be set in test.cfg, line 1"},
    {"set VARNOBEAM_VAR x", "Variable 'VARNOBEAM_VAR' can't be set in test.cfg, line 1"},
    // Bounded buffers.
    {"hotkey gui control shift mod1 mod2 mod3 mod4 mod5 control shift mod1 mod2 mod3 mod4 mod5 "
     "control shift mod1 mod2 mod3",
     "Configuration statement too large in test.cfg, line 1"},
};

TEST_F(ParserTest, BadTextsGiveTheErrorWithItsPosition) {
    for (const ErrorCase& c : ERRORS) {
        const Outcome outcome = parseText(c.text);
        EXPECT_FALSE(outcome.ok) << c.text;
        EXPECT_EQ(outcome.error, c.error) << c.text;
    }
}

// Each error names the line of the mistake itself: where a statement lacks its word, where a
// quote opened that never closes, where a value out of range was given, where a top-level
// statement stands inside a block.
TEST_F(ParserTest, ErrorsPointAtTheMistake) {
    struct Case {
        const char* text; // read as test.cfg; null: the words
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        // `server` must be followed by a word, also where the words end.
        {nullptr,
         {"gui", "off", "server"},
         "Invalid value '' for statement server in command-line parameter, line 1"},
        {"gui off\nserver\n\n", {}, "Invalid value '' for statement server in test.cfg, line 2"},
        {"server h:0\nserver", {}, "Invalid value '' for statement server in test.cfg, line 2"},
        {"server stop gui on", {}, "Invalid value '' for statement server in test.cfg, line 1"},
        // A quote that never closes, at the line where it opened.
        {"gui off\nlog \"unclosed\nfeedback on\n\n",
         {},
         "Missing closing quote in test.cfg, line 2"},
        {"log \"unclosed", {}, "Missing closing quote in test.cfg, line 1"},
        {"log \"a\nb\"\nlog \"escaped\\\"", {}, "Missing closing quote in test.cfg, line 3"},
        // Values out of range at the line of the value, the last one given counting.
        {"telepointer height 7\ngui off\n\n",
         {},
         "Default Telepointer height falls short of minimum value of 8 in test.cfg, line 1"},
        {"telepointer height 30\n\ntelepointer\nheight 7\nserver h:0\n",
         {},
         "Default Telepointer height falls short of minimum value of 8 in test.cfg, line 4"},
        {"telepointer height 7\ntelepointer height 30\nserver h:0 screen 0 telepointer\n"
         "height 70000\n\n",
         {},
         "Telepointer height of screen 'h:0.0' exceeds maximum values of 65535 in test.cfg, line "
         "4"},
        {"server h:0\n  control input\n    priority 70000\n  screen 0\n",
         {},
         "Input priority of X Window server 'h:0' exceeds maximum value of 65535 in test.cfg, "
         "line 3"},
        {"server h:0\n  connectTimeout 121\n\n",
         {},
         "Connect timeout of X Window server 'h:0' exceeds maximum value of 120000 in test.cfg, "
         "line 2"},
        {"server h:0 screen 0\nhotkey F1 to 1\n-1\n",
         {},
         "Screen hot key y of screen 'h:0.0' falls short of minimum value 0 in test.cfg, line 3"},
        {"server h:0\nscreen 0 useOnStartup to 70000 0\n\n",
         {},
         "Screen use on startup x position of screen 'h:0.0' exceeds maximum values of 65535 in "
         "test.cfg, line 2"},
        // A screen number beyond the screens a server may have, where it was named.
        {"server h:0\nscreen 256\n\n",
         {},
         "X Window server 'h:0' has more than 256 screens in test.cfg, line 2"},
        {"server h:0\nscreen 0\n  eastOf 1 300\nscreen 2\n",
         {},
         "X Window server 'h:0' has more than 256 screens in test.cfg, line 3"},
        // Top-level statements inside a block whose own statement has the same word.
        {"server h:0\n  screen 0\n    eastOf 1\nhotkey gui control F5\n",
         {},
         "'hotkey gui' belongs before the first server block in test.cfg, line 4"},
        {"server h:0 screen 0 hotkey EXIT: control Escape",
         {},
         "'hotkey EXIT:' belongs before the first server block in test.cfg, line 1"},
        {"server h:0\n  control input mode onEnter\ntelepointer height 30\n",
         {},
         "'telepointer height' belongs before the first server block in test.cfg, line 3"},
        {nullptr,
         {"server", "h:0", "control", "telepointer", "mode", "never", "telepointer", "label",
          "user"},
         "'telepointer label' belongs before the first server block in command-line parameter, "
         "line 1"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = c.text != nullptr ? parseText(c.text) : parseWords(c.words);
        SCOPED_TRACE(c.text != nullptr ? c.text : c.words.back());
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.error);
    }
}

TEST_F(ParserTest, WordsBeyondTheBufferFail) {
    const std::string word(PARSER_WORD_SIZE, 'x');
    for (const std::string& text : {"log " + word, "log \"" + word + "\"", "gui off\n" + word}) {
        const Outcome outcome = parseText(text);
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(outcome.error.find("Configuration statement too large in test.cfg, line "),
                  std::string::npos);
    }
    // The largest word that fits.
    const Outcome fits = parseText("log " + std::string(PARSER_WORD_SIZE - 2, 'y'));
    EXPECT_TRUE(fits.ok) << fits.error;
    // A hotkey text of 99 characters fits, one of 100 does not.
    EXPECT_TRUE(parseText("hotkey gui " + std::string(99, 'k')).ok);
    EXPECT_EQ(parseText("hotkey gui " + std::string(100, 'k')).error,
              "Configuration statement too large in test.cfg, line 1");
}

// One bad statement ends the reading but leaves what the lines before it gave.
TEST_F(ParserTest, ErrorKeepsTheEarlierStatements) {
    const Outcome outcome = parseText("gui off\nfeedback on\ngui maybe\nfeedback off\n");
    EXPECT_EQ(outcome.error, "Invalid value 'maybe' for statement gui in test.cfg, line 3");
    EXPECT_EQ(outcome.dump, "gui 0\nfeedback 1\n");
}

TEST_F(ParserTest, FilesBySourceAndByBareWord) {
    const std::string inner = write("inner.cfg", "# inner\nfeedback on\n");
    const std::string outer = write("outer.cfg", "gui off\nsource " + inner + "\n" + inner + "\n");
    Outcome outcome = parseWords({outer});
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.dump, "gui 0\ncomment \"# inner\\n# inner\\n\"\nfeedback 1\n");

    outcome = parseWords({"source", inner, "log", "x"});
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.dump, "logDestination \"x\"\ncomment \"# inner\\n\"\nfeedback 1\n");

    // An empty file and a file of blanks leave the defaults.
    EXPECT_EQ(parseWords({write("empty.cfg", "")}).dump, "");
    EXPECT_EQ(parseWords({write("blank.cfg", " \n\t\n")}).dump, "");
}

// Errors inside a nested file carry that file's name and line; after a nested file the outer
// file's position is back.
TEST_F(ParserTest, NestedFilesReportTheirOwnPosition) {
    const std::string bad = write("bad.cfg", "gui off\n\n  feedback perhaps\n");
    const std::string good = write("good.cfg", "gui off\n");
    const std::string outer = write("outer.cfg", "feedback on\nsource " + good + "\n\ngui nope\n");
    const std::string outerBad = write("outer-bad.cfg", "feedback on\n\nsource " + bad + "\n");
    const std::string missing = write("missing.cfg", "\n\nsource " + dir_ + "/none.cfg\n");
    const std::string keyword = write("keyword.cfg", "\nsource on\n");
    const std::string late = write("late.cfg", "gui off\n" + good + "\ntelepointer height 7\n");
    const std::string inner = write("tiny.cfg", "telepointer height 7");
    const std::string early = write("early.cfg", "gui off\n" + inner + "\nfeedback on\n");
    // The value out of range stands in the outer file; the nested file's end finds it.
    const std::string before = write("before.cfg", "telepointer height 7\nsource " + good + "\n\n");

    struct Case {
        std::vector<std::string> words;
        std::string error;
    };
    const Case cases[] = {
        {{outerBad}, "Invalid value 'perhaps' for statement feedback in " + bad + ", line 3"},
        {{outer}, "Invalid value 'nope' for statement gui in " + outer + ", line 4"},
        {{missing},
         "Syntax error or no configuration file '" + dir_ + "/none.cfg' in " + missing +
             ", line 3"},
        {{keyword}, "'on' is not a configuration statement in " + keyword + ", line 2"},
        {{"gui", "off", dir_ + "/none.cfg"},
         "Syntax error or no configuration file '" + dir_ +
             "/none.cfg' in command-line parameter, line 1"},
        // Validation runs at the end of every text: the outer file's, and the nested file's.
        {{late},
         "Default Telepointer height falls short of minimum value of 8 in " + late + ", line 3"},
        {{early},
         "Default Telepointer height falls short of minimum value of 8 in " + inner + ", line 1"},
        {{before},
         "Default Telepointer height falls short of minimum value of 8 in " + before + ", line 1"},
        {{dir_}, "'" + dir_ + "' is not a regular file in " + dir_ + ", line 1"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = parseWords(c.words);
        EXPECT_FALSE(outcome.ok) << c.words[0];
        EXPECT_EQ(outcome.error, c.error) << c.words[0];
    }
}

TEST_F(ParserTest, LongPathsAreCut) {
    // Through a word (at most 4,095 characters) and directly beyond that.
    const std::string path = "/" + std::string(4000, 'p');
    const Outcome outcome = parseWords({"source", path});
    EXPECT_EQ(outcome.error, "Syntax error or no configuration file '" + path.substr(0, 200) +
                                 "' in command-line parameter, line 1");

    const std::string longest = dir_ + "/" + std::string(4095 - dir_.size() - 1, 'q');
    for (const std::string& name : {longest, longest + "q"}) {
        char* source = nullptr;
        int line = 7;
        const char* error = nullptr;
        EXPECT_EQ(parserReadFile(name.c_str(), 1, &source, &line, &error), 0);
        EXPECT_STREQ(
            error, ("Syntax error or no configuration file '" + name.substr(0, 200) + "'").c_str());
        EXPECT_EQ(source, nullptr); // not opened: the position stays the caller's
        EXPECT_EQ(line, 7);
    }
}

// The recursion limit: a file may be nested 100 deep below the command line, not 101.
TEST_F(ParserTest, RecursionLimit) {
    const std::string self = dir_ + "/self.cfg";
    write("self.cfg", "gui off\nsource " + self + "\n");
    Outcome outcome = parseWords({self});
    EXPECT_EQ(outcome.error,
              "Maximum recursion level reached (possible cyclic source command) in " + self +
                  ", line 1");

    // A chain of files, each naming the next.
    for (int depth : {100, 101}) {
        std::vector<std::string> chain;
        for (int i = 1; i <= depth; i++)
            chain.push_back(dir_ + "/chain" + std::to_string(i) + ".cfg");
        for (int i = 0; i < depth; i++)
            write("chain" + std::to_string(i + 1) + ".cfg",
                  i + 1 < depth ? chain[i + 1] + "\n" : std::string("feedback on\n"));
        outcome = parseWords({chain[0]});
        if (depth == 100) {
            EXPECT_TRUE(outcome.ok) << outcome.error;
            EXPECT_EQ(outcome.dump, "feedback 1\n");
        } else {
            EXPECT_EQ(outcome.error,
                      "Maximum recursion level reached (possible cyclic source command) in " +
                          chain.back() + ", line 1");
        }
    }
}

// Only the first byte decides whether a file is text.
TEST_F(ParserTest, AsciiTest) {
    struct Case {
        std::string contents;
        bool ascii;
    };
    const Case cases[] = {
        {std::string("\0gui off", 8), false},
        {"\xc3\xa9 gui off", false},
        {"\x01gui off", false},
        {"\x7fgui off", false},
        {"\x80", false},
        {"\tgui off", true},
        {"\r\ngui off", true},
        {"# caf\xc3\xa9\ngui off", true},
        {"gui off\n" + std::string(20000, ' ') + "\xff", true}, // stripped by nothing: a file word
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = write("ascii" + std::to_string(n++) + ".cfg", c.contents);
        const Outcome outcome = parseWords({path});
        if (c.ascii) {
            if (c.contents.back() == '\xff')
                EXPECT_EQ(outcome.error,
                          "Syntax error or no configuration file '\xff' in " + path + ", line 2");
            else
                EXPECT_TRUE(outcome.ok) << outcome.error;
        } else {
            EXPECT_EQ(outcome.error,
                      "Configuration file not in ASCII format in " + path + ", line 1");
        }
    }
}

// "-" reads standard input, here a pipe put in its place.
TEST_F(ParserTest, StandardInput) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const std::string text = "# from stdin\ngui off\nfeedback on\n";
    ASSERT_EQ(::write(pipeFds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(pipeFds[1]);
    const int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    dup2(pipeFds[0], 0);
    close(pipeFds[0]);
    const Outcome outcome = parseWords({"-", "log", "x"});
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.dump,
              "gui 0\nlogDestination \"x\"\ncomment \"# from stdin\\n\"\nfeedback 1\n");

    // An error inside standard input names "-".
    ASSERT_EQ(pipe(pipeFds), 0);
    const std::string bad = "\ngui maybe\n";
    ASSERT_EQ(::write(pipeFds[1], bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
    close(pipeFds[1]);
    const int saved = dup(0);
    dup2(pipeFds[0], 0);
    close(pipeFds[0]);
    const Outcome failed = parseWords({"source", "-"});
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(failed.error, "Invalid value 'maybe' for statement gui in -, line 2");
}

// parseWords in a forked child with input as its standard input (when not negative): its error,
// or "" when the reading succeeded. A reading that blocks or never ends is killed after the bound
// and fails the test instead of holding the suite.
std::string readInChild(const std::vector<std::string>& words, const std::string& dir,
                        int input = -1) {
    const std::string out = dir + "/reading.out";
    const std::string err = dir + "/reading.err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (input >= 0)
            dup2(input, 0);
        const Outcome outcome = parseWords(words);
        const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string text = outcome.ok ? "" : outcome.error;
        const bool written = file >= 0 && ::write(file, text.data(), text.size()) ==
                                              static_cast<ssize_t>(text.size());
        _exit(written ? 0 : 2);
    }
    const testsupport::ChildOutput ended =
        testsupport::finishChild(pid, 30, "the reading", out, err);
    EXPECT_EQ(ended.status, 0);
    return ended.out;
}

// A writer child: count bytes of "gui off\n" lines into fd, then it ends with status 0 when a
// write failed first (the reader went away before the end), 1 when all of it was written. It
// holds no read end of its own: readEnd is closed in it.
pid_t startWriter(int fd, int readEnd, size_t count) {
    const pid_t pid = fork();
    if (pid == 0) {
        close(readEnd);
        signal(SIGPIPE, SIG_IGN);
        std::string piece;
        while (piece.size() < 8192)
            piece += "gui off\n";
        for (size_t written = 0; written < count;) {
            const ssize_t n = ::write(fd, piece.data(), std::min(piece.size(), count - written));
            if (n <= 0)
                _exit(0);
            written += static_cast<size_t>(n);
        }
        _exit(1);
    }
    return pid;
}

// Only regular files are read, and only up to the bound; a zero byte is an error at its line.
// Whatever the file is, the reading ends at once.
TEST_F(ParserTest, FilesThatNeverEndOrHoldZeroBytesFail) {
    const std::string lonely = dir_ + "/lonely.fifo";
    const std::string busy = dir_ + "/busy.fifo";
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(busy.c_str(), 0600), 0);
    // The busy FIFO has an endless writer (64 MiB, far beyond the bound) with data waiting.
    const int keep = open(busy.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    const int writeEnd = open(busy.c_str(), O_WRONLY);
    ASSERT_GE(writeEnd, 0);
    const pid_t writer = startWriter(writeEnd, keep, 16 * PARSER_FILE_MAX_BYTES);
    close(writeEnd);
    pollfd waiting{keep, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 30000), 1);

    auto filled = [](size_t size) {
        std::string text = "gui off\n";
        text.resize(size, ' ');
        return text;
    };
    const std::string atBound = write("bound.cfg", filled(PARSER_FILE_MAX_BYTES));
    const std::string beyond = write("beyond.cfg", filled(PARSER_FILE_MAX_BYTES + 1));
    const std::string zero = write("zero.cfg", std::string("gui off\n\0server evil:0\n", 24));
    const std::string late =
        write("late.cfg", std::string("# x\n\nfeedback on # a\0b\ngui off\n", 30));
    auto notRegular = [](const std::string& path) {
        return "'" + path + "' is not a regular file in " + path + ", line 1";
    };
    const std::string bound = std::to_string(PARSER_FILE_MAX_BYTES);
    struct Case {
        std::string path;
        std::string error; // "" for success
    } cases[] = {
        {lonely, notRegular(lonely)},
        {busy, notRegular(busy)},
        {"/dev/zero", notRegular("/dev/zero")},
        {"/dev/urandom", notRegular("/dev/urandom")},
        {dir_, notRegular(dir_)},
        {atBound, ""},
        {beyond, "Configuration file '" + beyond + "' exceeds " + bound + " bytes in " + beyond +
                     ", line 1"},
        {zero, "Configuration file '" + zero + "' holds a zero byte in " + zero + ", line 2"},
        {late, "Configuration file '" + late + "' holds a zero byte in " + late + ", line 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readInChild({c.path}, dir_), c.error) << c.path;

    // With no reader left the writer ends.
    close(keep);
    EXPECT_EQ(testsupport::finishChild(writer, 30, "the writer", "", "").status, 0);
}

// Standard input is read whatever it is, with the same bound: an endless pipe fails there.
TEST_F(ParserTest, StandardInputEndsAtTheBound) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t writer = startWriter(pipeFds[1], pipeFds[0], 16 * PARSER_FILE_MAX_BYTES);
    close(pipeFds[1]);
    EXPECT_EQ(readInChild({"-"}, dir_, pipeFds[0]), "Configuration file '-' exceeds " +
                                                        std::to_string(PARSER_FILE_MAX_BYTES) +
                                                        " bytes in -, line 1");
    close(pipeFds[0]);
    EXPECT_EQ(testsupport::finishChild(writer, 30, "the writer", "", "").status, 0)
        << "the reading took all the writer had";
}

// Standard input that never delivers: a stop signal ends the reading (the program then stops
// with the signal's text). In a child, since the stop once recorded stays.
TEST_F(ParserTest, StandardInputThatWaitsEndsAtAStopSignal) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0); // the write end stays open and silent
    const std::string out = dir_ + "/stopped.out";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[0], 0);
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            signalRecordStop(SIGTERM);
        });
        const Outcome outcome = parseWords({"-"});
        stopper.join();
        const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string text = outcome.ok ? "" : outcome.error;
        const bool written = file >= 0 && ::write(file, text.data(), text.size()) ==
                                              static_cast<ssize_t>(text.size());
        _exit(written ? 0 : 2);
    }
    const testsupport::ChildOutput ended =
        testsupport::finishChild(pid, 30, "the reading", out, dir_ + "/stopped.err");
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "Stopped by signal 15 in -, line 1");
}

struct WordsCase {
    std::vector<std::string> words;
    const char* dump;
};

// Command-line words stand for themselves: no variable expansion, backslashes kept, empty words
// kept, blanks and quotes inside a word kept in it.
TEST_F(ParserTest, CommandLineWords) {
    setenv("VB_PARSER_HOME", "/home/someone", 1);
    const WordsCase cases[] = {
        {{}, ""},
        {{"gui", "off"}, "gui 0\n"},
        {{"log", "$VB_PARSER_HOME"}, "logDestination \"$VB_PARSER_HOME\"\n"},
        {{"log", "${VB_PARSER_HOME}"}, "logDestination \"${VB_PARSER_HOME}\"\n"},
        {{"log", "\\$VB_PARSER_HOME"}, "logDestination \"\\\\$VB_PARSER_HOME\"\n"},
        {{"log", "a\\b"}, "logDestination \"a\\\\b\"\n"},
        {{"log", "a\\"}, "logDestination \"a\\\\\"\n"},
        {{"log", "(1+2)"}, "logDestination \"3\"\n"},
        {{"log", "#x", "feedback", "on"}, "logDestination \"#x\"\nfeedback 1\n"},
        {{"hotkey", "gui", "control", "F1 x", "feedback", "on"},
         "guiHotkey \"control F1 x\"\nfeedback 1\n"},
        {{"telepointer", "label", "", "feedback", "on"}, "feedback 1\nlabelMode text\n"},
    };
    for (const WordsCase& c : cases) {
        const Outcome outcome = parseWords(c.words);
        EXPECT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.dump, c.dump);
    }
    // A word with blanks is one word: not a statement, so a file name.
    EXPECT_EQ(parseWords({"gui off"}).error,
              "Syntax error or no configuration file 'gui off' in command-line parameter, line 1");
}

// The words name the window's configuration file only when they are one word that the reader
// takes as a file's name.
TEST(ParserCommandLineFile, OnlyAWordReadAsAFileNamesIt) {
    struct Case {
        std::vector<std::string> words;
        const char* file; // null: none
    };
    const Case cases[] = {
        {{"my.cfg"}, "my.cfg"},
        {{"/tmp/my configs/a.cfg"}, "/tmp/my configs/a.cfg"},
        {{}, nullptr},
        {{""}, nullptr},
        {{"a.cfg", "b.cfg"}, nullptr},
        {{"gui", "on"}, nullptr},
        {{"source", "a.cfg"}, nullptr},
        {{"GUI:"}, nullptr},
        {{"-"}, nullptr},
        {{"(1+2)"}, nullptr},
        {{std::string(PARSER_ARGUMENT_MAX + 1, 'x')}, nullptr},
    };
    for (const Case& c : cases) {
        std::vector<char*> words;
        std::vector<std::string> copies = c.words;
        for (std::string& word : copies)
            words.push_back(word.data());
        const char* file = parserCommandLineFile(static_cast<int>(words.size()), words.data());
        EXPECT_STREQ(file, c.file) << (c.words.empty() ? "(none)" : c.words[0]);
    }
}

// set copies name and value into the environment: later words and child processes see them.
TEST_F(ParserTest, SetReachesLaterWordsAndChildren) {
    struct Case {
        std::vector<std::string> words;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {{"set", "VB_PARSER_A", "a b $HOME \\x \"q\" #"}, "VB_PARSER_A", "a b $HOME \\x \"q\" #"},
        {{"set", "VB_PARSER_B", "", "gui", "off"}, "VB_PARSER_B", ""},
        {{"set", "VB_PARSER_C", "(2*3)"}, "VB_PARSER_C", "6"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = parseWords(c.words);
        EXPECT_TRUE(outcome.ok) << outcome.error;
        const char* value = getenv(c.name);
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_STREQ(value, c.value);
    }
    EXPECT_EQ(parseWords({"set", "VB_PARSER_B", "", "gui", "off"}).dump, "gui 0\n");

    // A file sets a variable that its later lines and a program started afterwards see.
    const std::string file =
        write("set.cfg", "set VB_PARSER_CHILD \"hello there\"\nlog /l/${VB_PARSER_CHILD}\n");
    const Outcome outcome = parseWords({file});
    EXPECT_EQ(outcome.dump, "logDestination \"/l/hellothere\"\n");

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", "printf %s \"$VB_PARSER_CHILD\"", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        seen.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(seen, "hello there");
}

TEST_F(ParserTest, CommandLineErrors) {
    struct Case {
        std::vector<std::string> words;
        const char* error;
    };
    const Case cases[] = {
        {{"gui", "maybe"},
         "Invalid value 'maybe' for statement gui in command-line parameter, line 1"},
        {{"telepointer", "height", "7"},
         "Default Telepointer height falls short of minimum value of 8 in command-line parameter, "
         "line 1"},
        {{"log", std::string(20000, 'w')},
         "Configuration statement too large in command-line parameter, line 1"},
        {{"on"}, "'on' is not a configuration statement in command-line parameter, line 1"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = parseWords(c.words);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error, c.error);
    }
}

// A duration word the reader cannot read keeps the value as it was, and says so: the word, the
// statement, its source and line and the value kept, once per word; a duration it reads says
// nothing.
TEST_F(ParserTest, RejectedDurationsAreWarnedAndKeepTheValue) {
    const std::string nested = write("nested.cfg", "\n\ncrossDelay 3 fortnight\n");
    struct Case {
        const char* what;
        std::string text; // read as test.cfg; empty: the words
        std::vector<std::string> words;
        const char* dump;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"a unit the reader lacks",
         "crossDelay 500msec",
         {},
         "",
         {"Invalid duration '500msec' for statement crossDelay in test.cfg, line 1: crossDelay "
          "stays 0 ms"}},
        {"the value before it stays",
         "crossDelay 2\n\ncrossDelay 10secs",
         {},
         "crossDelay 2000\n",
         {"Invalid duration '10secs' for statement crossDelay in test.cfg, line 3: crossDelay "
          "stays 2 sec"}},
        {"a unit as a word of its own",
         "crossDelay 500 ms",
         {},
         "crossDelay 500000\n",
         {"Invalid duration 'ms' for statement crossDelay in test.cfg, line 1: crossDelay stays "
          "8 min"}},
        {"the server's connect time-out",
         "server h:0\n  connectTimeout 10secs\n  connectTimeout 5\n  connectTimeout x",
         {},
         "server h:0 name \"h:0\" screens 1 refs 2\n"
         "  connectTimeout 5000\n"
         "  screen 0 h:0.0 name \"h:0.0\"\n",
         {"Invalid duration '10secs' for statement connectTimeout in test.cfg, line 2: "
          "connectTimeout stays 20 sec",
          "Invalid duration 'x' for statement connectTimeout in test.cfg, line 4: "
          "connectTimeout stays 5 sec"}},
        {"in a nested file, at its own line",
         "source " + nested,
         {},
         "crossDelay 3000\n",
         {"Invalid duration 'fortnight' for statement crossDelay in " + nested +
          ", line 3: crossDelay stays 3 sec"}},
        {"on the command line",
         "",
         {"crossDelay", "1", "1x"},
         "crossDelay 1000\n",
         {"Invalid duration '1x' for statement crossDelay in command-line parameter, line 1: "
          "crossDelay stays 1000 ms"}},
        {"durations it reads",
         "crossDelay \"500 ms\" 1:30 server h:0 connectTimeout 2.5sec",
         {},
         "crossDelay 90000\n"
         "server h:0 name \"h:0\" screens 1 refs 2\n"
         "  connectTimeout 2500\n"
         "  screen 0 h:0.0 name \"h:0.0\"\n"
         "    crossDelay 90000\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::LogRecorder recorder;
        const Outcome outcome = c.text.empty() ? parseWords(c.words) : parseText(c.text);
        EXPECT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.dump, c.dump);
        EXPECT_EQ(testsupport::loggedMessages(), c.warnings);
    }
}

// The keyword table: every statement keyword with a colon, value words only as spelled.
TEST_F(ParserTest, KeywordsAndColons) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"CrossKnocking: ON", true},        {"crossknocking on:", false},  {"Feedback: oN", true},
        {"telepointer: label: USER", true}, {"set: VB_PARSER_D 1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseText(c.text).ok, c.ok) << c.text;
}

} // namespace
