// Server and screen blocks of the configuration reader: texts and the records they give, bad
// texts and their errors with source and line, neighbour links with their twins, names mapped
// by the look-up program, the screen-name helpers, and the round trip through the writer.
#include "controller/config.h"
#include "controller/parser.h"
#include "controller/parserblocks.h"
#include "controller/writer.h"
#include "framework/install.h"
#include "runtime/sysinfo.h"
#include "support/casename.h"
#include "support/child.h"
#include "support/xtestsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef DISPLAY_LOOKUP_PROGRAM
#error "DISPLAY_LOOKUP_PROGRAM names the built stand-in look-up program"
#endif
#ifndef PROBE_PRELOAD_LIBRARY
#error "PROBE_PRELOAD_LIBRARY names the built probe library"
#endif

using testsupport::tempDir;

namespace {

// An installation in the temporary directory, with no look-up program unless a test puts one
// there: names without a colon then pass unchanged. The helpers are fixed from it as start-up
// fixes them.
class Installation : public ::testing::Environment {
  public:
    // Builds home/bin, etc and var/logs under the temporary directory and points VARNOBEAM_HOME,
    // VARNOBEAM_ETC and VARNOBEAM_VAR at them before installFixHelpers runs, so the helpers are
    // fixed from this tree. home/bin stays empty here, which is why names without a colon pass
    // unchanged until a test links a look-up program into it. SetServesTheWordsButNotTheProgram
    // later relies on a changed VARNOBEAM_HOME no longer moving what was fixed here.
    void SetUp() override {
        root = tempDir + "/install";
        std::filesystem::create_directories(root + "/home/bin");
        std::filesystem::create_directories(root + "/etc");
        std::filesystem::create_directories(root + "/var/logs");
        setenv("VARNOBEAM_HOME", (root + "/home").c_str(), 1);
        setenv("VARNOBEAM_ETC", (root + "/etc").c_str(), 1);
        setenv("VARNOBEAM_VAR", (root + "/var").c_str(), 1);
        // DISPLAY is removed so no display inherited from the shell that started the tests is in
        // the environment during readings; every server a case needs is named in its own text.
        unsetenv("DISPLAY");
        // installFixHelpers returns null on success and an error text otherwise, which the
        // assertion shows.
        ASSERT_EQ(installFixHelpers(), nullptr);
    }
    // The whole tree goes, including programs, maps and logs that tests linked or wrote into it;
    // the error_code overload of remove_all reports a failure there instead of throwing, and the
    // code ignores it.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // Set by SetUp. LookUp, LookUpOnce and SetServesTheWordsButNotTheProgram build their program,
    // map and log paths from it, so it is only meaningful once the environments have been set up.
    std::string root;
};

// Registered before the Installation, so gtest sets it up first and tears it down last;
// AddGlobalTestEnvironment takes ownership of the object.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_blocks"));
// AddGlobalTestEnvironment returns the pointer it was given, so the cast recovers the
// Installation, and tests reach its root through this pointer.
auto* const installation =
    static_cast<Installation*>(::testing::AddGlobalTestEnvironment(new Installation));

// What reading a text gave: the records, or the error as the program shows it.
struct Reading {
    // Zeroed until finish copies parserConfiguration into it; after a failed reading it stays
    // zeroed.
    Configuration config{};
    // Decides whether the destructor frees config: only a successful reading owns records here,
    // since finish has already freed those of a failed one.
    bool ok = false;
    // Empty after a successful reading; otherwise the full message, with the source name and the
    // line the parser stopped at, that the bad-case tables and the look-up tests compare against.
    std::string error; // "%s in %s, line %d"

    Reading() = default;
    ~Reading() {
        if (ok)
            configFree(&config);
    }
    // Copying is refused because two Readings holding the same record pointers would both call
    // configFree on them.
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
};

// Moves parserConfiguration into the reading after parse, or frees it and keeps the error.
void finish(Reading* r, int ok, const char* error, char* sourceName, int line) {
    // The parser's int result becomes a flag first, since both branches below and the destructor
    // depend on it.
    r->ok = ok != 0;
    if (r->ok) {
        // A plain struct copy: the Reading takes over every pointer parserConfiguration held
        // rather than duplicating the records.
        r->config = parserConfiguration;
    } else {
        r->error = std::string(error != nullptr ? error : "(null)") + " in " +
                   (sourceName != nullptr ? sourceName : "(null)") + ", line " +
                   std::to_string(line);
        // The partial records of a failed reading are freed at once, so no Reading ever owns them.
        configFree(&parserConfiguration);
    }
    // Runs on both paths, so the global no longer points at records the Reading now owns or that
    // were just freed; freeing or reusing the global afterwards cannot reach them.
    memset(static_cast<void*>(&parserConfiguration), 0, sizeof parserConfiguration);
    // finish owns the source name for both callers: readText's strdup copy, or whatever the parser
    // left in a pointer it received by address and may have changed. free does nothing on null,
    // which covers readFile's start value.
    free(sourceName);
}

// Reads text as the file source (depth 1).
void readText(const std::string& text, Reading* r, const char* source = "blocks.conf") {
    // Each reading starts from fresh records in the global the parser fills; a failed configInit
    // ends readText before parsing, leaving r->ok false and r->error empty.
    ASSERT_EQ(configInit(&parserConfiguration), nullptr);
    // parserParse takes a writable char*, so the text is copied into a buffer of its own with a
    // closing NUL rather than handing over the string's storage.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    // Duplicated because finish frees it; the parser gets it by address and puts it in errors, as
    // blocks.conf appears in every BadCase text.
    char* sourceName = strdup(source);
    int line = 1;
    const char* error = nullptr;
    // The depth 1 is the one readFile passes too, so text read here is handled as a file's
    // contents; an error inside a file it reads names that file and its line instead, as
    // ErrorsFromCommandLineWordsAndFilesNameTheirSource shows.
    const int ok = parserParse(buffer.data(), 1, &sourceName, &line, &error);
    finish(r, ok, error, sourceName, line);
}

void readFile(const std::string& path, Reading* r) {
    ASSERT_EQ(configInit(&parserConfiguration), nullptr);
    // Starts null; the parser receives it by address, and the errors of the round-trip readings
    // name the written file through it.
    char* sourceName = nullptr;
    int line = 1;
    const char* error = nullptr;
    // parserReadFile opens the path itself, so the round trip reads exactly what parserWriteFile
    // left on disk.
    const int ok = parserReadFile(path.c_str(), 1, &sourceName, &line, &error);
    finish(r, ok, error, sourceName, line);
}

// A position as "source:line", or "none" where no statement set it.
std::string where(SourcePosition position) {
    return position.source == nullptr
               ? std::string("none")
               : std::string(position.source) + ":" + std::to_string(position.line);
}

// '@' stands for this host's name.
std::string withHost(const char* text) {
    // Each '@' becomes sysHostName() and every other character is copied as it is; with a host
    // named h, "server :0 screen @:0.1" becomes "server :0 screen h:0.1".
    std::string out;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p == '@')
            out += sysHostName();
        else
            out += *p;
    }
    return out;
}

// A text and the dump (changed fields only) of the records it gives.
struct GoodCase {
    // Also names the generated tests through caseNames.
    const char* name;
    // Read with readText under the source blocks.conf, so it may span lines and use any statement
    // the reader knows.
    const char* text;
    // Compared as one string with configDump of the reading: servers in the order first named,
    // each followed by its screens. In every dump here a server's refs is one more than its
    // screens, e.g. screens 4 refs 5.
    const char* dump;
};

// Each case is checked twice: against its dump, and by a round trip through the writer. The dumps
// show how values are read: seconds become milliseconds unless a unit is given (connectTimeout 7
// gives 7000, 1:30 gives 90000, "250 ms" gives 250), numbers keep C radix prefixes (0x10 is 16,
// 010 is 8), a link word stores the opposite direction on the naming screen with a twin on the
// neighbour, and unset screen overrides copy the top level's values.
const GoodCase goodCases[] = {
    {"every top-level setting, read back through the writer",
     "gui off feedback on log /tmp/vb.log hotkey gui control F12 exit mod1 Escape\n"
     "crossDelay \"250 ms\" mode betweenServers crossKnocking off mode betweenServers\n"
     "telepointer label server height 30 foregroundColor red backgroundColor \"#001122\"\n"
     "server h:0",
     "gui 0\n"
     "guiHotkey \"control F12\"\n"
     "exitHotkey \"mod1 Escape\"\n"
     "logDestination \"/tmp/vb.log\"\n"
     "feedback 1\n"
     "foregroundColor \"red\"\n"
     "backgroundColor \"#001122\"\n"
     "height 30\n"
     "labelMode server\n"
     "crossDelay 250\n"
     "crossDelayMode betweenServers\n"
     "crossKnockingMode betweenServers\n"
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    foregroundColor \"red\"\n"
     "    backgroundColor \"#001122\"\n"
     "    height 30\n"
     "    labelMode server\n"
     "    crossDelay 250\n"},
    {"texts with blanks and characters beyond ASCII, read back through the writer",
     "log \"/tmp/my logs/v.log\" telepointer label \"\xc3\x86r\xc3\xb8 B\xc3\xbcro\"\n"
     "server h:0 screen 0 telepointer label \"\xc5\x81\xc3\xb3"
     "d\xc5\xba 2\"",
     "logDestination \"/tmp/my logs/v.log\"\n"
     "labelText \"\\xc3\\x86r\\xc3\\xb8 B\\xc3\\xbcro\"\n"
     "labelMode text\n"
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    labelSet 1\n"
     "    labelText \"\\xc5\\x81\\xc3\\xb3d\\xc5\\xba 2\"\n"
     "    labelMode text\n"},
    {"a server alone gets screen 0", "server h:0",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"},
    {"the screen part of the server's name is dropped", "server h:3.1",
     "server h:3 name \"h:3\" screens 1 refs 2\n"
     "  screen 0 h:3.0 name \"h:3.0\"\n"},
    {"every server option", R"(server h:1
  commonKeyboardFocus on
  commonSelection off
  motionCompression on
  motionSync on
  screensaverSync on
  activateScreensaver on
  connectTimeout 30)",
     "server h:1 name \"h:1\" screens 1 refs 2\n"
     "  commonSelection 0\n"
     "  commonKeyboardFocus 1\n"
     "  motionCompression 1\n"
     "  motionSync 1\n"
     "  connectTimeout 30000\n"
     "  screensaverSync 1\n"
     "  activateScreensaver 1\n"
     "  screen 0 h:1.0 name \"h:1.0\"\n"},
    {"keywords in any case and with a colon, values in any case",
     "SERVER: h:0 commonSelection: OFF MotionSync On commonselection ON",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  motionSync 1\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"},
    {"connectTimeout as a clock", "server h:0 connectTimeout 1:30",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  connectTimeout 90000\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"},
    {"connectTimeout with its unit in one quoted word", "server h:0 connectTimeout \"500 ms\"",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  connectTimeout 500\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"},
    {"a rejected connectTimeout is consumed and changes nothing",
     "server h:0 connectTimeout 7 connectTimeout bogus connectTimeout on",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  connectTimeout 7000\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"},
    {"control block with every input and telepointer setting", R"(server h:0
  control
    input mode onEnter priority 7 reserve on
    telepointer mode onEnter priority 0x10 reserve on multi off)",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  inputMode onEnter\n"
     "  inputPriority 7\n"
     "  inputReserve 1\n"
     "  telepointerMode onEnter\n"
     "  telepointerPriority 16\n"
     "  telepointerReserve 1\n"
     "  multi 0\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"},
    {"mode never on both sides", "server h:0 control input mode never telepointer mode never",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  inputMode never\n"
     "  telepointerMode never\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"},
    {"telepointer before input; octal priority; the defaults said aloud",
     "server h:0 control telepointer mode onInputLost input mode onTelepointerClicked "
     "priority 010 control telepointer multi on reserve off",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  inputPriority 8\n"
     "  telepointerMode onInputLost\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"},
    {"words the control block does not know go back to the server block",
     "server h:0 control input reserve on commonSelection off control telepointer multi off "
     "screen 1",
     "server h:0 name \"h:0\" screens 2 refs 3\n"
     "  commonSelection 0\n"
     "  inputReserve 1\n"
     "  multi 0\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"},
    {"a bare telepointer closes the server block and opens the top-level one",
     "server h:0 telepointer height 30",
     "height 30\n"
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    height 30\n"},
    {"screens by number and by full name; the gap is filled",
     "server host:0\nscreen 1\nscreen host:0.3",
     "server host:0 name \"host:0\" screens 4 refs 5\n"
     "  screen 0 host:0.0 name \"host:0.0\"\n"
     "  screen 1 host:0.1 name \"host:0.1\"\n"
     "  screen 2 host:0.2 name \"host:0.2\"\n"
     "  screen 3 host:0.3 name \"host:0.3\"\n"},
    {"screen names with a dot and without a host", "server host:0 screen .1 screen 0.2",
     "server host:0 name \"host:0\" screens 3 refs 4\n"
     "  screen 0 host:0.0 name \"host:0.0\"\n"
     "  screen 1 host:0.1 name \"host:0.1\"\n"
     "  screen 2 host:0.2 name \"host:0.2\"\n"},
    {"the host of a screen name is compared without regard to case",
     "server Host:0 screen hOST:0.1",
     "server Host:0 name \"Host:0\" screens 2 refs 3\n"
     "  screen 0 Host:0.0 name \"Host:0.0\"\n"
     "  screen 1 Host:0.1 name \"Host:0.1\"\n"},
    {"a screen and a server named again are the same records",
     "server h:0 screen 1 hotkey F1 server H:0.5 screen 1 useOnStartup",
     "server h:0 name \"h:0\" screens 2 refs 3\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    hotkey \"F1\"\n"
     "    useOnStartup 1\n"},
    {"servers keep the order in which they were first named",
     "server b:1 server a:0 server b:1 screen 1",
     "server b:1 name \"b:1\" screens 2 refs 3\n"
     "  screen 0 b:1.0 name \"b:1.0\"\n"
     "  screen 1 b:1.1 name \"b:1.1\"\n"
     "server a:0 name \"a:0\" screens 1 refs 2\n"
     "  screen 0 a:0.0 name \"a:0.0\"\n"},
    {"eastOf 1 2: both on the west side in that order, each with a twin",
     "server h:0 screen 0 eastOf 1 2",
     "server h:0 name \"h:0\" screens 3 refs 4\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    link W h:0.1\n"
     "    link W h:0.2\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    link E h:0.0\n"
     "  screen 2 h:0.2 name \"h:0.2\"\n"
     "    link E h:0.0\n"},
    {"every link word and its alias stores the opposite direction",
     "server h:0 screen 0 northOf 1 southOf 2 westOf 3 eastOf 4 "
     "screen 5 aboveOf 6 belowOf 7 leftOf 8 rightOf 9",
     "server h:0 name \"h:0\" screens 10 refs 11\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    link S h:0.1\n"
     "    link N h:0.2\n"
     "    link E h:0.3\n"
     "    link W h:0.4\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    link N h:0.0\n"
     "  screen 2 h:0.2 name \"h:0.2\"\n"
     "    link S h:0.0\n"
     "  screen 3 h:0.3 name \"h:0.3\"\n"
     "    link W h:0.0\n"
     "  screen 4 h:0.4 name \"h:0.4\"\n"
     "    link E h:0.0\n"
     "  screen 5 h:0.5 name \"h:0.5\"\n"
     "    link S h:0.6\n"
     "    link N h:0.7\n"
     "    link E h:0.8\n"
     "    link W h:0.9\n"
     "  screen 6 h:0.6 name \"h:0.6\"\n"
     "    link N h:0.5\n"
     "  screen 7 h:0.7 name \"h:0.7\"\n"
     "    link S h:0.5\n"
     "  screen 8 h:0.8 name \"h:0.8\"\n"
     "    link W h:0.5\n"
     "  screen 9 h:0.9 name \"h:0.9\"\n"
     "    link E h:0.5\n"},
    {"a neighbour named again adds nothing; later statements append",
     "server h:0 screen 0 eastOf 2 1 2 eastOf 1 eastOf: h:0.3",
     "server h:0 name \"h:0\" screens 4 refs 5\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    link W h:0.2\n"
     "    link W h:0.1\n"
     "    link W h:0.3\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    link E h:0.0\n"
     "  screen 2 h:0.2 name \"h:0.2\"\n"
     "    link E h:0.0\n"
     "  screen 3 h:0.3 name \"h:0.3\"\n"
     "    link E h:0.0\n"},
    {"none removes the links of that direction and their twins, and only those",
     "server h:0 screen 0 eastOf 1 2 northOf 3 eastOf none 4",
     "server h:0 name \"h:0\" screens 5 refs 6\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    link S h:0.3\n"
     "    link W h:0.4\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "  screen 2 h:0.2 name \"h:0.2\"\n"
     "  screen 3 h:0.3 name \"h:0.3\"\n"
     "    link N h:0.0\n"
     "  screen 4 h:0.4 name \"h:0.4\"\n"
     "    link E h:0.0\n"},
    {"a neighbour on another server creates that server and its screen",
     "server a:0 screen 0 eastOf otherhost:4 westOf b:1.1",
     "server a:0 name \"a:0\" screens 1 refs 2\n"
     "  screen 0 a:0.0 name \"a:0.0\"\n"
     "    link W otherhost:4.0\n"
     "    link E b:1.1\n"
     "server otherhost:4 name \"otherhost:4\" screens 1 refs 2\n"
     "  screen 0 otherhost:4.0 name \"otherhost:4.0\"\n"
     "    link E a:0.0\n"
     "server b:1 name \"b:1\" screens 2 refs 3\n"
     "  screen 0 b:1.0 name \"b:1.0\"\n"
     "  screen 1 b:1.1 name \"b:1.1\"\n"
     "    link W a:0.0\n"},
    {"neighbour names in other forms find the same screens",
     "server localhost:0 screen 0 eastOf .1 LOCALHOST:0.1 localhost:0 screen 1 westOf 0 .2",
     "server localhost:0 name \"localhost:0\" screens 3 refs 4\n"
     "  screen 0 localhost:0.0 name \"localhost:0.0\"\n"
     "    link W localhost:0.1\n"
     "    link W localhost:0.0\n"
     "    link E localhost:0.0\n"
     "  screen 1 localhost:0.1 name \"localhost:0.1\"\n"
     "    link E localhost:0.0\n"
     "    link E localhost:0.2\n"
     "  screen 2 localhost:0.2 name \"localhost:0.2\"\n"
     "    link W localhost:0.1\n"},
    {"a link statement ends at the first word that names no screen",
     "server h:0 screen 0 eastOf 1 hotkey F2 screen 1 northOf 0 commonSelection off",
     "server h:0 name \"h:0\" screens 2 refs 3\n"
     "  commonSelection 0\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    link W h:0.1\n"
     "    link N h:0.1\n"
     "    hotkey \"F2\"\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    link E h:0.0\n"
     "    link S h:0.0\n"},
    {"hotkey with modifier words and a position",
     "server h:0 screen 0 hotkey control F1 to 100 200",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    hotkey \"control F1\"\n"
     "    hotkeyX 100\n"
     "    hotkeyY 200\n"
     "    hotkeyCenter 0\n"},
    {"hotkey none to center: an empty text, centred", "server h:0 screen 0 hotkey none to center",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    hotkey \"\"\n"},
    {"hexadecimal and octal positions", "server h:0 screen 0 hotkey F1 to 0x10 010",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    hotkey \"F1\"\n"
     "    hotkeyX 16\n"
     "    hotkeyY 8\n"
     "    hotkeyCenter 0\n"},
    {"every modifier word; none in the keys is skipped, none in the modifiers empties",
     "server h:0 screen 0 hotkey control none shift mod1 mod2 mod3 mod4 mod5 a none b\n"
     "screen 1 hotkey Control: F3 hotkey SHIFT F4",
     "server h:0 name \"h:0\" screens 2 refs 3\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    hotkey \"shift mod1 mod2 mod3 mod4 mod5 a b\"\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    hotkey \"SHIFT F4\"\n"},
    {"center after x sets the centre again and keeps x",
     "server h:0 screen 0 hotkey F1 to 5 CENTER",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    hotkey \"F1\"\n"
     "    hotkeyX 5\n"},
    {"a centred target and start keep a position set before",
     "server h:0 screen 0 hotkey F1 to 5 7 hotkey F1 to center "
     "useOnStartup to 3 4 useOnStartup to center",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    hotkey \"F1\"\n"
     "    hotkeyX 5\n"
     "    hotkeyY 7\n"
     "    useOnStartup 1\n"
     "    useOnStartupX 3\n"
     "    useOnStartupY 4\n"},
    {"label texts that spell a mode or stop, and a colour and log destination spelling stop",
     "logDestination \"stop \" telepointer label \"User \" foregroundColor \"stop \"\n"
     "server h:0 screen 0 telepointer label \"server: \" screen 1 telepointer label \" stop\" "
     "screen 2 telepointer label \"user@server \" backgroundColor \"STOP \"",
     "logDestination \"stop\"\n"
     "foregroundColor \"stop\"\n"
     "labelText \"User\"\n"
     "labelMode text\n"
     "server h:0 name \"h:0\" screens 3 refs 4\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    foregroundColor \"stop\"\n"
     "    labelSet 1\n"
     "    labelText \"server:\"\n"
     "    labelMode text\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    foregroundColor \"stop\"\n"
     "    labelSet 1\n"
     "    labelText \"stop\"\n"
     "    labelMode text\n"
     "  screen 2 h:0.2 name \"h:0.2\"\n"
     "    foregroundColor \"stop\"\n"
     "    backgroundSet 1\n"
     "    backgroundColor \"STOP\"\n"
     "    labelSet 1\n"
     "    labelText \"user@server\"\n"
     "    labelMode text\n"},
    {"a position that stops after x keeps x; the word goes back to the screen block",
     "server h:0 screen 0 hotkey F1 to 7 useOnStartup",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    hotkey \"F1\"\n"
     "    hotkeyX 7\n"
     "    hotkeyCenter 0\n"
     "    useOnStartup 1\n"},
    {"a hotkey statement ends at a word of the screen block",
     "server h:0 screen 0 hotkey F1 telepointer height 9",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    hotkey \"F1\"\n"
     "    heightSet 1\n"
     "    height 9\n"},
    {"useOnStartup alone marks the screen and keeps a centred start",
     "server h:0 screen 1 useOnStartup",
     "server h:0 name \"h:0\" screens 2 refs 3\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    useOnStartup 1\n"},
    {"useOnStartup with a position or the centre",
     "server h:0 screen 0 useOnStartup to 100 200 screen 1 useOnStartup to center",
     "server h:0 name \"h:0\" screens 2 refs 3\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    useOnStartup 1\n"
     "    useOnStartupCenter 0\n"
     "    useOnStartupX 100\n"
     "    useOnStartupY 200\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    useOnStartup 1\n"},
    {"screen telepointer overrides: blanks removed from colours, kept inside a quoted label",
     "server h:0 screen 0 telepointer foregroundColor \"#ff 00 00\" backgroundColor blue "
     "height 0x20 label \"my label\"",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    foregroundSet 1\n"
     "    foregroundColor \"#ff0000\"\n"
     "    backgroundSet 1\n"
     "    backgroundColor \"blue\"\n"
     "    heightSet 1\n"
     "    height 32\n"
     "    labelSet 1\n"
     "    labelText \"my label\"\n"
     "    labelMode text\n"},
    {"label words, and a keyword taken as the label text",
     "server h:0 screen 0 telepointer label user screen 1 telepointer label SERVER "
     "screen 2 telepointer label user@server screen 3 telepointer label gui",
     "server h:0 name \"h:0\" screens 4 refs 5\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    labelSet 1\n"
     "    labelMode user\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    labelSet 1\n"
     "    labelMode server\n"
     "  screen 2 h:0.2 name \"h:0.2\"\n"
     "    labelSet 1\n"
     "  screen 3 h:0.3 name \"h:0.3\"\n"
     "    labelSet 1\n"
     "    labelText \"gui\"\n"
     "    labelMode text\n"},
    {"a colour is cut to 79 characters",
     "server h:0 screen 0 telepointer backgroundColor "
     "0123456789012345678901234567890123456789012345678901234567890123456789012345678999",
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    backgroundSet 1\n"
     "    backgroundColor "
     "\"0123456789012345678901234567890123456789012345678901234567890123456789012345678\"\n"},
    {"unset overrides take the top level's values, set ones keep their own",
     "telepointer height 40 label server foregroundColor red crossDelay 2 crossKnocking on\n"
     "server h:0 screen 0 telepointer foregroundColor green label user screen 1",
     "foregroundColor \"red\"\n"
     "height 40\n"
     "labelMode server\n"
     "crossDelay 2000\n"
     "crossKnocking 1000\n"
     "server h:0 name \"h:0\" screens 2 refs 3\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    foregroundSet 1\n"
     "    foregroundColor \"green\"\n"
     "    height 40\n"
     "    labelSet 1\n"
     "    labelMode user\n"
     "    crossDelay 2000\n"
     "    crossKnocking 1000\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"
     "    foregroundColor \"red\"\n"
     "    height 40\n"
     "    labelMode server\n"
     "    crossDelay 2000\n"
     "    crossKnocking 1000\n"},
    {"comments go to the block that is open", R"(# head
server h:0
# server 1
  control input priority 3
# server 2
  screen 0
# screen 0
    telepointer height 30
# screen 0 again
  commonSelection off
# server 3
gui off
# top again)",
     "gui 0\n"
     "comment \"# head\\n# top again\\n\"\n"
     "server h:0 name \"h:0\" screens 1 refs 2\n"
     "  comment \"# server 1\\n# server 2\\n# server 3\\n\"\n"
     "  commonSelection 0\n"
     "  inputPriority 3\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "    comment \"# screen 0\\n# screen 0 again\\n\"\n"
     "    heightSet 1\n"
     "    height 30\n"},
    {"variables and expressions in server and screen names",
     "set N 3 server h:$N screen (1+1) eastOf ${N}",
     "server h:3 name \"h:3\" screens 4 refs 5\n"
     "  screen 0 h:3.0 name \"h:3.0\"\n"
     "  screen 1 h:3.1 name \"h:3.1\"\n"
     "  screen 2 h:3.2 name \"h:3.2\"\n"
     "    link W h:3.3\n"
     "  screen 3 h:3.3 name \"h:3.3\"\n"
     "    link E h:3.2\n"},
    {"stop ends the text inside a block", "server h:0 screen 1 stop screen 5",
     "server h:0 name \"h:0\" screens 2 refs 3\n"
     "  screen 0 h:0.0 name \"h:0.0\"\n"
     "  screen 1 h:0.1 name \"h:0.1\"\n"},
};

// Parameterised over goodCases, so each case runs both GiveTheRecords and ReadBackFromTheWriter.
class GoodTexts : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodTexts, GiveTheRecords) {
    const GoodCase& c = GetParam();
    Reading r;
    // Read fresh under the default source, so a failing case's error names blocks.conf.
    readText(c.text, &r);
    ASSERT_TRUE(r.ok) << r.error;
    // The whole dump is compared at once, so an extra or missing field fails the case as surely as
    // a wrong value.
    EXPECT_EQ(configDump(&r.config), c.dump);
}

// One server "h:0" with screens 0 to 3 in cfg, in s.
void fourScreens(Configuration* cfg, ScreenConfig* s[4]) {
    // Starts null and is set by serverCreate, which returns null on success and links the new
    // server into cfg->servers.
    ServerConfig* server = nullptr;
    ASSERT_EQ(serverCreate("h:0", &cfg->servers, &server), nullptr);
    // Screens 0 to 3 go into cfg->screens and onto the one server, each pointer stored in s. An
    // assertion failure returns from the helper with later slots untouched, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(screenCreate(i, server, &cfg->screens, &s[i]), nullptr);
}

// read -> write -> read gives equal records; write -> read -> write the same text.
void expectReadsBack(Configuration* firstConfig) {
    // Three files because the records are compared once, first against second, while the written
    // text is compared twice, first against second against third.
    const std::string path1 = tempDir + "/first.conf";
    const std::string path2 = tempDir + "/second.conf";
    const std::string path3 = tempDir + "/third.conf";
    const char* error = nullptr;
    // parserWriteFile returns 1 on success and otherwise sets error, which goes into the failure
    // message.
    ASSERT_EQ(parserWriteFile(path1.c_str(), firstConfig, &error), 1) << error;
    Reading second;
    readFile(path1, &second);
    // On a failed reading the written text is shown too, since the fault may lie in what the
    // writer produced.
    ASSERT_TRUE(second.ok) << second.error << "\n" << testsupport::readFile(path1);
    ASSERT_EQ(parserWriteFile(path2.c_str(), &second.config, &error), 1) << error;
    Reading third;
    readFile(path2, &third);
    ASSERT_TRUE(third.ok) << third.error;
    ASSERT_EQ(parserWriteFile(path3.c_str(), &third.config, &error), 1) << error;

    // Not const: the header's empty line is removed from it below before the texts are compared.
    std::string written1 = testsupport::readFile(path1);
    const std::string written2 = testsupport::readFile(path2);
    // Without a comment of its own a configuration gets the writer's header and an empty line;
    // read back, the header is the comment, written again without the empty line.
    const bool header = firstConfig->comment == nullptr || firstConfig->comment[0] == '\0';
    // Only for a configuration with no comment of its own; the first text must then start with the
    // header line followed by an empty line.
    if (header) {
        // rfind with start position 0 can only match at the very start, so this is a starts-with
        // test.
        ASSERT_EQ(written1.rfind("# Varnobeam configuration\n\n", 0), 0u) << written1;
        // Erases the single character right after the header line, the newline that forms the
        // empty line, so written1 matches what the second write produces.
        written1.erase(strlen("# Varnobeam configuration\n"), 1);
        // The second reading takes the header line, with its newline, as the configuration's
        // comment.
        EXPECT_STREQ(second.config.comment, "# Varnobeam configuration\n");
        // The header comment is swapped for an empty one, so configEqual does not count the line
        // the writer added against the first records, which had none.
        free(second.config.comment);
        second.config.comment = strdup("");
    }
    // On a difference both sides are dumped with links grouped by direction, followed by the
    // written text, which is what shows where a link's order was lost.
    EXPECT_TRUE(configEqual(firstConfig, &second.config))
        << configDump(firstConfig, CONFIG_DUMP_LINKS_BY_DIRECTION) << "---\n"
        << configDump(&second.config, CONFIG_DUMP_LINKS_BY_DIRECTION) << "--- written:\n"
        << written1;
    // With the header adjusted, the first two texts must match exactly, so the writer's output
    // does not depend on whether the records came from a text or from a written file.
    EXPECT_EQ(written2, written1);
    // A third write equal to the second shows the text is stable once it has been read back.
    EXPECT_EQ(testsupport::readFile(path3), written2);
    // Reached only when no assertion returned earlier, so a failing case leaves its files in the
    // temporary directory.
    for (const std::string& path : {path1, path2, path3})
        unlink(path.c_str());
}

TEST_P(GoodTexts, ReadBackFromTheWriter) {
    const GoodCase& c = GetParam();
    Reading first;
    readText(c.text, &first);
    // The first reading's records are the reference the round trip must reproduce; a text that
    // fails to read stops before any file is written.
    ASSERT_TRUE(first.ok) << first.error;
    expectReadsBack(&first.config);
}

// Each generated test is named from the case's name field through caseNames.
INSTANTIATE_TEST_SUITE_P(Blocks, GoodTexts, ::testing::ValuesIn(goodCases),
                         testsupport::caseNames(goodCases,
                                                [](const GoodCase& c) { return c.name; }));

// A text and the error the program shows for it; '%' in the text stands for a hotkey of
// 40 words of 5 characters.
struct BadCase {
    // May contain '%', which FailWithTheTextAndPosition replaces before reading.
    const char* text;
    // The whole message finish composes, compared exactly, so both the text and the source and
    // line of the failing statement must match.
    const char* error;
};

const BadCase badCases[] = {
    {"server gui", "Invalid value 'gui' for statement server in blocks.conf, line 1"},
    {"server screen 1", "Invalid value 'screen' for statement server in blocks.conf, line 1"},
    {"server nohost", "No colon in display name in blocks.conf, line 1"},
    {"server \"\"", "No colon in display name in blocks.conf, line 1"},
    {"server h:x", "Invalid display number in display name in blocks.conf, line 1"},
    {"server h:0\n  commonKeyboardFocus yes",
     "Invalid value 'yes' for statement commonKeyboardFocus in blocks.conf, line 2"},
    {"server h:0\n\n  commonSelection 1",
     "Invalid value '1' for statement commonSelection in blocks.conf, line 3"},
    {"server h:0 motionCompression on:",
     "Invalid value 'on:' for statement motionCompression in blocks.conf, line 1"},
    {"server h:0 motionSync screen",
     "Invalid value 'screen' for statement motionSync in blocks.conf, line 1"},
    {"server h:0 screensaverSync none",
     "Invalid value 'none' for statement screensaverSync in blocks.conf, line 1"},
    {"server h:0 activateScreensaver true",
     "Invalid value 'true' for statement activateScreensaverOnLeave in blocks.conf, line 1"},
    {"server h:0 control input mode sometimes",
     "Invalid value 'sometimes' for statement control in blocks.conf, line 1"},
    {"server h:0 control input mode onInputLost",
     "Invalid value 'onInputLost' for statement control in blocks.conf, line 1"},
    {"server h:0 control input reserve maybe",
     "Invalid value 'maybe' for statement reserve in blocks.conf, line 1"},
    {"server h:0 control telepointer mode onTelepointerClicked",
     "Invalid value 'onTelepointerClicked' for statement telepointer in blocks.conf, line 1"},
    {"server h:0 control telepointer reserve yes",
     "Invalid value 'yes' for statement reserve in blocks.conf, line 1"},
    {"server h:0 control telepointer multi 2",
     "Invalid value '2' for statement multi in blocks.conf, line 1"},
    {"server h:0 control telepointer height 30",
     "'telepointer height' belongs before the first server block in blocks.conf, line 1"},
    {"server h:0\nscreen gui", "Invalid value 'gui' for statement screen in blocks.conf, line 2"},
    {"server host:0\nscreen 1\nscreen otherhost:0.1",
     "Invalid host in screen name 'otherhost:0.1' in blocks.conf, line 3"},
    {"server host:0 screen host:3.1",
     "Invalid display number in screen name 'host:3.1' in blocks.conf, line 1"},
    {"server host:0 screen host:0", "Invalid screen name 'host:0' in blocks.conf, line 1"},
    {"server host:0 screen 2.2", // a dot after digits: display 2
     "Invalid display number in screen name '2.2' in blocks.conf, line 1"},
    {"server host:0 screen abc", "Invalid screen name 'abc' in blocks.conf, line 1"},
    {"server host:0 screen a.b.1", "Invalid screen name 'a.b.1' in blocks.conf, line 1"},
    {"server host:0 screen ab1", "No colon in display name in blocks.conf, line 1"},
    {"server host:0 screen x:.1", "No display number in display name in blocks.conf, line 1"},
    {"server host:0 screen host:0.01",
     "Invalid screen number in display name in blocks.conf, line 1"},
    {"server h:0 screen 256\n",
     "X Window server 'h:0' has more than 256 screens in blocks.conf, line 1"},
    {"server h:0 screen 0 eastOf abc", "Invalid screen name 'abc' in blocks.conf, line 1"},
    {"server h:0 screen 0 eastOf ab1", "No colon in display name in blocks.conf, line 1"},
    {"server h:0 screen 0\n eastOf 1\n eastOf h:x.1",
     "Invalid display number in display name in blocks.conf, line 3"},
    {"server h:0 screen 0 hotkey control F1 shift",
     "'shift' is not a configuration statement in blocks.conf, line 1"},
    {"server h:0 screen 0\nhotkey %", "Configuration statement too large in blocks.conf, line 2"},
    {"server h:0 screen 0 hotkey F1 to -1 0",
     "Screen hot key x of screen 'h:0.0' falls short of minimum value 0 in blocks.conf, line 1"},
    {"server h:0 screen 1 hotkey F1 to 0 65536\n\n",
     "Screen hotkey y of screen 'h:0.1' exceeds maximum values of 65535 in blocks.conf, line 1"},
    {"server h:0 screen 0 hotkey F1 to 99999999999 0",
     "Screen hotkey x of screen 'h:0.0' exceeds maximum values of 65535 in blocks.conf, line 1"},
    {"server h:0 screen 0 useOnStartup to -0x1 0",
     "Screen use on startup x position of screen 'h:0.0' falls short of minimum value 0 in "
     "blocks.conf, line 1"},
    {"server h:0 screen 0 useOnStartup to 0 65536",
     "Screen use on startup y position of screen 'h:0.0' exceeds maximum values of 65535 in "
     "blocks.conf, line 1"},
    {"server h:0 screen 0 telepointer height 7",
     "Telepointer height of screen 'h:0.0' falls short of minimum value of 8 in blocks.conf, "
     "line 1"},
    {"server h:0 screen 0 telepointer height -1",
     "Telepointer height of screen 'h:0.0' exceeds maximum values of 65535 in blocks.conf, "
     "line 1"},
    {"server h:0 control input priority -3",
     "Input priority of X Window server 'h:0' falls short of minimum value 0 in blocks.conf, "
     "line 1"},
    {"server h:0 control telepointer priority 65536",
     "Telepointer priority of X Window server 'h:0' exceeds maximum value of 65535 in "
     "blocks.conf, line 1"},
    {"server h:0 connectTimeout 121",
     "Connect timeout of X Window server 'h:0' exceeds maximum value of 120000 in blocks.conf, "
     "line 1"},
    {"server h:0 screen 0 hotkey F1 to 5 F2",
     "Syntax error or no configuration file 'F2' in blocks.conf, line 1"},
    {"server h:0\nscreen 0\ncommonSelection off\neastOf 1",
     "'eastOf' is not a configuration statement in blocks.conf, line 4"},
};

// Parameterised over badCases; the generated tests are named from the case text.
class BadTexts : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadTexts, FailWithTheTextAndPosition) {
    const BadCase& c = GetParam();
    std::string text = c.text;
    // Only the case with '%' changes: the 40 words k1000 to k1039, each followed by a blank, add
    // 240 characters, well past the 199 that AHotkeyOfExactly199CharactersFits shows a hotkey can
    // hold.
    if (const size_t at = text.find('%'); at != std::string::npos) {
        std::string words;
        for (int i = 0; i < 40; i++) {
            words += 'k';
            words += std::to_string(1000 + i);
            words += ' ';
        }
        text.replace(at, 1, words);
    }
    Reading r;
    readText(text, &r);
    // A text that wrongly reads shows its records in the message, since on success r.config holds
    // them.
    ASSERT_FALSE(r.ok) << configDump(&r.config);
    // Compared as the whole message, so both the text and the position must match.
    EXPECT_EQ(r.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BadTexts, ::testing::ValuesIn(badCases),
                         testsupport::caseNames(badCases, [](const BadCase& c) { return c.text; }));

TEST(Blocks, AHotkeyOfExactly199CharactersFits) {
    std::string keys;
    // Each pass adds "abcde", with a blank before every word but the first, 6 characters once the
    // first is in. The condition stops at 197 characters (5 + 6 × 32), since one more word would
    // make 203.
    while (keys.size() + 6 <= 199) {
        if (!keys.empty())
            keys += ' ';
        keys += "abcde";
    }
    // A blank makes 198, and one 'x' brings the total to exactly 199, so the last word is a single
    // x.
    keys += ' ';
    keys.append(199 - keys.size(), 'x');
    // Guards the arithmetic above: the case only means something when the keys are exactly 199
    // characters.
    ASSERT_EQ(keys.size(), 199u);
    Reading r;
    readText("server h:0 screen 0 hotkey " + keys, &r);
    ASSERT_TRUE(r.ok) << r.error;
    // The stored hotkey keeps every word and blank as written.
    EXPECT_EQ(r.config.screens->hotkey, keys);
    Reading over;
    // Appending y makes the last word xy and the keys 200 characters, one over the limit, which
    // fails the whole statement.
    readText("server h:0 screen 0 hotkey " + keys + "y", &over);
    EXPECT_EQ(over.error, "Configuration statement too large in blocks.conf, line 1");
}

TEST(Blocks, ScreensOfThisHostAcceptItsNameForAnEmptyHost) {
    Reading r;
    // '@' becomes this host's name, so the screen and its neighbour carry a host that the server's
    // name leaves empty.
    readText(withHost("server :0 screen @:0.1 eastOf @:0"), &r);
    ASSERT_TRUE(r.ok) << r.error;
    // The server and screens show the host in front of their canonical names but keep name ":0" as
    // written, and the neighbour given as @:0 resolves to screen 0 of the same server.
    EXPECT_EQ(configDump(&r.config), withHost("server @:0 name \":0\" screens 2 refs 3\n"
                                              "  screen 0 @:0.0 name \":0.0\"\n"
                                              "    link E @:0.1\n"
                                              "  screen 1 @:0.1 name \":0.1\"\n"
                                              "    link W @:0.0\n"));
    Reading unix;
    // Unlike this host's own name, unix is not accepted for the empty host, so the screen name is
    // refused.
    readText("server :0 screen unix:0.1", &unix);
    EXPECT_EQ(unix.error, "Invalid host in screen name 'unix:0.1' in blocks.conf, line 1");
}

// Servers and screens keep where the reading first named them, in the file that named them;
// what the reading adds itself has no position, and a copy keeps the positions.
TEST(Blocks, RecordsKeepWhereTheReadingNamedThem) {
    const std::string path = tempDir + "/named.conf";
    std::ofstream(path) << "\nserver b:1\n  screen 2\n";
    Reading r;
    // outer.conf lines: 1 server a:0, 2 screen 1, 3 eastOf b:1.1, 4 the source statement, 5 a:0
    // and its screen 1 named again.
    readText("server a:0\n  screen 1\n    eastOf b:1.1\nsource " + path + "\nserver a:0 screen 1\n",
             &r, "outer.conf");
    // Removed straight after reading, before any assertion can return, so the file never outlives
    // the test.
    unlink(path.c_str());
    ASSERT_TRUE(r.ok) << r.error;
    // Lists each server with its position, then each screen with its own position and the one
    // screenPosition gives.
    auto positions = [&](const Configuration* cfg) {
        std::string all;
        for (const ServerConfig* server = cfg->servers; server != nullptr; server = server->next)
            all += std::string(server->canonicalName) + " " + where(server->position) + "\n";
        for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next)
            all += std::string(screen->canonicalName) + " " + where(screen->position) + " " +
                   where(screenPosition(screen)) + "\n";
        return all;
    };
    const std::string expected = "a:0 outer.conf:1\n"
                                 "b:1 outer.conf:3\n"
                                 "a:0.0 none outer.conf:1\n"
                                 "a:0.1 outer.conf:2 outer.conf:2\n"
                                 "b:1.0 none outer.conf:3\n"
                                 "b:1.1 outer.conf:3 outer.conf:3\n"
                                 "b:1.2 " +
                                 path + ":3 " + path + ":3\n";
    EXPECT_EQ(positions(&r.config), expected);
    Configuration copy{};
    // configCopy returns null on success; the copy is a separate set of records, freed by this
    // test.
    ASSERT_EQ(configCopy(&r.config, &copy), nullptr);
    // The copy must carry the same positions, the missing ones included.
    EXPECT_EQ(positions(&copy), expected);
    configFree(&copy);
}

// The hotkeys and the telepointer colours keep the statement that set them, which a server's
// refusal names once the configuration runs: a screen's own, else the top level's it takes, in
// the file that set it; a copy keeps them.
TEST(Blocks, HotkeysAndColoursKeepTheStatementThatSetThem) {
    const std::string path = tempDir + "/colours.conf";
    std::ofstream(path) << "\n\ntelepointer backgroundColor blue\n";
    Reading r;
    // outer.conf lines: 1 gui hotkey, 2 exit hotkey, 3 telepointer, 4 foregroundColor red, 5
    // source, 6 server, 7 screen 0, 8 screen 1, 9 and 10 the screen hotkey split over two lines,
    // 11 the screen's own foreground colour.
    readText("hotkey gui control F12\n"
             "  exit shift Escape\n"
             "telepointer\n"
             "  foregroundColor red\n"
             "source " +
                 path +
                 "\n"
                 "server a:0\n"
                 "  screen 0\n"
                 "  screen 1\n"
                 "    hotkey control\n"
                 "      F1 to center\n"
                 "    telepointer foregroundColor green\n",
             &r, "outer.conf");
    // Removed before any assertion can return, as in the test above.
    unlink(path.c_str());
    ASSERT_TRUE(r.ok) << r.error;
    // Top-level positions first, then for each screen its hotkey and both colours.
    auto positions = [&](const Configuration* cfg) {
        std::string all = "gui " + where(cfg->guiHotkeyAt) + " exit " + where(cfg->exitHotkeyAt) +
                          " fg " + where(cfg->foregroundColorAt) + " bg " +
                          where(cfg->backgroundColorAt) + "\n";
        for (const ScreenConfig* screen = cfg->screens; screen != nullptr; screen = screen->next)
            all += std::string(screen->canonicalName) + " hotkey " + where(screen->hotkeyAt) +
                   " fg " + where(screen->foregroundColorAt) + " bg " +
                   where(screen->backgroundColorAt) + "\n";
        return all;
    };
    const std::string expected = "gui outer.conf:1 exit outer.conf:2 fg outer.conf:4 bg " + path +
                                 ":3\n"
                                 "a:0.0 hotkey none fg outer.conf:4 bg " +
                                 path +
                                 ":3\n"
                                 "a:0.1 hotkey outer.conf:9 fg outer.conf:11 bg " +
                                 path + ":3\n";
    EXPECT_EQ(positions(&r.config), expected);
    Configuration copy{};
    ASSERT_EQ(configCopy(&r.config, &copy), nullptr);
    // The copy must keep every one of these positions.
    EXPECT_EQ(positions(&copy), expected);
    configFree(&copy);
}

TEST(Blocks, LinksAreSharedRecordsOnBothSides) {
    Reading r;
    // westOf b:1 on a:0's screen 0 means b lies east: a stores E b and b gets a W twin. b:1 is
    // named without a screen and so gets screen 0, which the second block opens and declares north
    // of a:0.0, storing S a with an N twin on a.
    readText("server a:0 screen 0 westOf b:1 server b:1 screen 0 northOf a:0.0", &r);
    ASSERT_TRUE(r.ok) << r.error;
    // a comes first in the screen list because its server was named first.
    const ScreenConfig* a = r.config.screens;
    const ScreenConfig* b = a->next;
    ASSERT_NE(b, nullptr);
    ASSERT_STREQ(b->canonicalName, "b:1.0");
    // a: E b (own), N b (twin of b's northOf); b: W a (twin), S a (own).
    ASSERT_NE(a->links, nullptr);
    // Compared by pointer: a link refers to the neighbour's screen record itself, not to a name or
    // a copy.
    EXPECT_EQ(a->links->neighbour, b);
    EXPECT_EQ(a->links->direction, DIRECTION_EAST);
    ASSERT_NE(a->links->next, nullptr);
    EXPECT_EQ(a->links->next->neighbour, b);
    EXPECT_EQ(a->links->next->direction, DIRECTION_NORTH);
    ASSERT_NE(b->links, nullptr);
    EXPECT_EQ(b->links->neighbour, a);
    EXPECT_EQ(b->links->direction, DIRECTION_WEST);
    ASSERT_NE(b->links->next, nullptr);
    EXPECT_EQ(b->links->next->direction, DIRECTION_SOUTH);
    // Exactly two links on b, so each statement added one link per side and nothing twice.
    EXPECT_EQ(b->links->next->next, nullptr);
    // Two references for a server with a single screen, on both sides.
    EXPECT_EQ(a->server->refCount, 2);
    EXPECT_EQ(b->server->refCount, 2);
}

// A link is made on both sides when its first side names it, so the order along an edge comes
// from the order in which the links were first named, whichever screen's block named them.
TEST(LinkOrders, ReadBackFromTheWriterInEveryDirection) {
    // Each text goes through expectReadsBack, so the order of links along every edge must come
    // back from the writer. Trace of the first: screen 1 westOf 2 gives screen 2 a W twin to 1,
    // then screen 0 westOf 2 adds a W twin to 0, so 2's west edge lists 1 before 0 although screen
    // 0's block comes first in the text.
    const char* texts[] = {
        // Twins made by screens written earlier: screen 2's links come as 1, 0.
        "server h:0 screen 0 screen 1 westOf 2 screen 0 westOf 2",
        "server h:0 screen 0 screen 1 eastOf 2 screen 0 eastOf 2",
        "server h:0 screen 0 screen 1 northOf 2 screen 0 northOf 2",
        "server h:0 screen 0 screen 1 southOf 2 screen 0 southOf 2",
        "server h:0 screen 1 leftOf 3 2 screen 0 leftOf 3 2",
        // The same across servers, the later server's block naming the neighbour first.
        "server a:0 server b:0 server c:0 screen 0 eastOf b:0.0 server a:0 screen 0 eastOf b:0.0",
        // No block order fits: 3's west edge has 2 before 0, 0's east edge 3 before 1.
        "server h:0 screen 3 screen 2 westOf 3 screen 0 westOf 3 1",
        // Unlinked and linked again: now after the other one.
        "server h:0 screen 0 westOf 1 screen 2 westOf 1 screen 0 westOf none 1",
        "server a:0 screen 1 northOf b:0.1 server b:0 screen 0 southOf a:0.1 screen 2 "
        "southOf a:0.1 server a:0 screen 0 northOf b:0.2 b:0.0",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Reading first;
        // A fresh Reading per text, freed at the end of each pass.
        readText(text, &first);
        ASSERT_TRUE(first.ok) << first.error;
        expectReadsBack(&first.config);
    }
}

// Orders made by the window: a link inserted after another and links moved on one side only.
TEST(LinkOrders, WindowEditsReadBackFromTheWriter) {
    // A named edit applied to four fresh screens of one server.
    struct Edit {
        const char* name;
        // A plain function pointer; the captureless lambdas below convert to it.
        void (*apply)(ScreenConfig* s[4]);
    };
    // Each edit builds an order the text reader does not make by itself, with links added by
    // screenLink, placed by screenLinkInsert or moved along one side by screenLinkMove.
    const Edit edits[] = {
        {"moved up on the later screen",
         [](ScreenConfig* s[4]) {
             // Two east links to s2, from s0 and then s1; the move then reorders s2's west side
             // only, so the two ends of these links disagree about their order and the writer has
             // to keep both.
             screenLink(s[0], DIRECTION_EAST, s[2]);
             screenLink(s[1], DIRECTION_EAST, s[2]);
             screenLinkMove(s[2], DIRECTION_WEST, s[1], 1);
         }},
        {"inserted first on the earlier screen",
         [](ScreenConfig* s[4]) {
             // s3 and then s2 link south to s0; s1's link is inserted with no link to follow,
             // first on its side, and then moved twice on s0's north side only, so that side's
             // order differs from the order the links were made in.
             screenLink(s[3], DIRECTION_SOUTH, s[0]);
             screenLink(s[2], DIRECTION_SOUTH, s[0]);
             screenLinkInsert(s[1], DIRECTION_SOUTH, nullptr, s[0]);
             screenLinkMove(s[0], DIRECTION_NORTH, s[1], 1);
             screenLinkMove(s[0], DIRECTION_NORTH, s[1], 1);
         }},
        {"inserted after a link of the same direction",
         [](ScreenConfig* s[4]) {
             // s3's west side gets s0 and s1, then s2 inserted after s0, between the two; s2's
             // north link to s1 is then moved on s1's south side only.
             screenLink(s[3], DIRECTION_WEST, s[0]);
             screenLink(s[3], DIRECTION_WEST, s[1]);
             screenLinkInsert(s[3], DIRECTION_WEST, s[0], s[2]);
             screenLink(s[2], DIRECTION_NORTH, s[1]);
             screenLinkMove(s[1], DIRECTION_SOUTH, s[2], 1);
         }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        Configuration cfg{};
        // configInit must succeed before fourScreens creates records in cfg.
        ASSERT_EQ(configInit(&cfg), nullptr);
        ScreenConfig* s[4] = {};
        ASSERT_NO_FATAL_FAILURE(fourScreens(&cfg, s));
        edit.apply(s);
        expectReadsBack(&cfg);
        // Skipped if an assertion above returns, as the file removal in expectReadsBack is.
        configFree(&cfg);
    }
}

// Orders that contradict each other around a cycle (each moved on one side) cannot be written so
// that every edge keeps its order; every link still reads back.
TEST(LinkOrders, ContradictoryOrdersKeepEveryLink) {
    Configuration cfg{};
    ASSERT_EQ(configInit(&cfg), nullptr);
    ScreenConfig* s[4] = {};
    ASSERT_NO_FATAL_FAILURE(fourScreens(&cfg, s));
    // 0 east: 2, 3; 3 west: 0, 1; 1 east: 3, 2; 2 west: 1, 0.
    screenLink(s[0], DIRECTION_EAST, s[2]);
    screenLink(s[0], DIRECTION_EAST, s[3]);
    screenLink(s[1], DIRECTION_EAST, s[3]);
    screenLink(s[1], DIRECTION_EAST, s[2]);
    // The move must report 1; it leaves 2's west edge as 1, 0, closing the cycle of orders in the
    // comment above.
    ASSERT_EQ(screenLinkMove(s[2], DIRECTION_WEST, s[1], 1), 1);

    // Sorted, so only the set of links is compared, not their order, which the cycle forbids
    // keeping on every edge.
    auto links = [](const Configuration* c) {
        std::vector<std::string> all;
        for (const ScreenConfig* screen = c->screens; screen != nullptr; screen = screen->next)
            for (const NeighbourLink* link = screen->links; link != nullptr; link = link->next)
                all.push_back(std::string(screen->canonicalName) + " " +
                              std::to_string(link->direction) + " " +
                              link->neighbour->canonicalName);
        std::sort(all.begin(), all.end());
        return all;
    };
    const std::string path = tempDir + "/cycle.conf";
    const char* error = nullptr;
    ASSERT_EQ(parserWriteFile(path.c_str(), &cfg, &error), 1) << error;
    Reading back;
    readFile(path, &back);
    ASSERT_TRUE(back.ok) << back.error;
    // On a difference the written text is shown.
    EXPECT_EQ(links(&back.config), links(&cfg)) << testsupport::readFile(path);
    unlink(path.c_str());
    configFree(&cfg);
}

// Random texts of link statements in blocks of any order, `none` among them.
TEST(LinkOrders, RandomTextsReadBackFromTheWriter) {
    // Direction words are picked by rand() % 4.
    const char* words[] = {"northOf", "southOf", "westOf", "eastOf"};
    // Seeding with each of 1 to 150 makes the 150 texts repeat from run to run with the same C
    // library, so a failing text can be read again from its trace.
    for (unsigned seed = 1; seed <= 150; seed++) {
        std::srand(seed);
        // Both servers exist with screen 0 before any random block, so full names into the other
        // server always find a server already named.
        std::string text = "server a:0 screen 0 server b:0 screen 0";
        for (int block = 0; block < 12; block++) {
            // About one block in three opens b:0 and the rest a:0, each on a screen from 0 to 3.
            const bool other = std::rand() % 3 == 0;
            text += std::string(" server ") + (other ? "b:0" : "a:0") + " screen " +
                    std::to_string(std::rand() % 4);
            // rand() % 3 gives 0 to 2, and counting down to 0 inclusive makes one to three
            // statements per block.
            for (int statement = std::rand() % 3; statement >= 0; statement--) {
                text += std::string(" ") + words[std::rand() % 4];
                // One statement in eight is none, which clears that direction and takes no names,
                // hence the continue.
                if (std::rand() % 8 == 0) {
                    text += " none";
                    continue;
                }
                // One to three names per statement; one in four is a full name on the server the
                // block is not in, the rest bare screen numbers of the open server.
                for (int name = std::rand() % 3; name >= 0; name--) {
                    text += std::rand() % 4 == 0 ? (other ? " a:0." : " b:0.") : " ";
                    text += std::to_string(std::rand() % 4);
                }
            }
        }
        // Puts the text into every failure message of the pass.
        SCOPED_TRACE(text);
        Reading first;
        readText(text, &first);
        ASSERT_TRUE(first.ok) << first.error;
        expectReadsBack(&first.config);
        // Stops at the first failing seed, so a fault shows one text instead of repeating through
        // the rest.
        if (HasFailure())
            return;
    }
}

// Statements given as command-line words, and a file named by a bare word.
TEST(Blocks, ErrorsFromCommandLineWordsAndFilesNameTheirSource) {
    {
        // Six words as a command line splits them; screen 1 eastOf 0 links the two screens in both
        // directions.
        const char* words[] = {"server", "h:0", "screen", "1", "eastOf", "0"};
        // Only zeroed; unlike readText, this path calls no configInit first.
        Configuration cfg{};
        char* source = nullptr;
        int line = 0;
        const char* error = nullptr;
        // Arguments in order: word count, words, error, source, line, records; 1 means success,
        // and the error is streamed otherwise.
        ASSERT_EQ(parserParseArguments(6, const_cast<char**>(words), &error, &source, &line, &cfg),
                  1)
            << error;
        EXPECT_EQ(configDump(&cfg), "server h:0 name \"h:0\" screens 2 refs 3\n"
                                    "  screen 0 h:0.0 name \"h:0.0\"\n"
                                    "    link E h:0.1\n"
                                    "  screen 1 h:0.1 name \"h:0.1\"\n"
                                    "    link W h:0.0\n");
        // The caller frees both the records and the source text the parser set.
        configFree(&cfg);
        free(source);
    }
    {
        const char* words[] = {"server", "h:0", "screen", "x1"};
        Configuration cfg{};
        char* source = nullptr;
        int line = 0;
        const char* error = nullptr;
        // x1 has no dot and is no number, so it is read as a display name and fails for its
        // missing colon.
        ASSERT_EQ(parserParseArguments(4, const_cast<char**>(words), &error, &source, &line, &cfg),
                  0);
        EXPECT_STREQ(error, "No colon in display name");
        EXPECT_STREQ(source, "command-line parameter");
        EXPECT_EQ(line, 1);
        free(source);
    }
    const std::string path = tempDir + "/screens.conf";
    std::ofstream(path) << "server h:0\n  screen 0\n    eastOf 1\n  screen h:1.0\n";
    Reading r;
    readText("# outer\n" + path + "\n", &r, "outer.conf");
    EXPECT_EQ(r.error, "Invalid display number in screen name 'h:1.0' in " + path + ", line 4");
    unlink(path.c_str());
}

TEST(ScreenNames, CheckBySyntax) {
    struct Case {
        const char* name;
        const char* error; // null: accepted
    } cases[] = {
        {"0", nullptr},
        {"12", nullptr},
        {".3", nullptr},
        {"x.3", nullptr},  // begins one character before the dot
        {"12.3", nullptr}, // begins with the digit group before the dot
        {":1.3", nullptr}, // a colon before that group: a display name
        {"h:1.3", nullptr},
        {"h:1", nullptr}, // no dot: a display name
        {"", "Invalid screen name ''"},
        {"h:1.", "Invalid screen name 'h:1.'"},
        {"abc", "Invalid screen name 'abc'"},
        {"ab.3", "Invalid screen name 'ab.3'"},
        {"a1.3", "Invalid screen name 'a1.3'"},
        {"ab3", "No colon in display name"},
        {"h:01.3", "Invalid display number in display name"},
        {"h :1.3", "Invalid host name in display name"},
        {"h:1.03", "Invalid screen number in display name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // parserCheckScreenName returns null for an accepted name and its error text otherwise;
        // EXPECT_STREQ treats two null pointers as equal, so accepted cases compare without a
        // special branch.
        const char* error = parserCheckScreenName(c.name);
        EXPECT_STREQ(error, c.error);
    }
}

TEST(ScreenNames, SplitFromTheRight) {
    struct Case {
        const char* name;
        const char* host; // null: none
        int display;
        int screen;
    } cases[] = {
        {"3", nullptr, -1, 3},
        {"010", nullptr, -1, 8}, // numbers read with their radix
        {".2", nullptr, -1, 2},
        {"5.2", nullptr, 5, 2},
        {"x.2", nullptr, -1, 2},
        {":4", nullptr, 4, -1},
        {":4.1", nullptr, 4, 1},
        {"host:4", "host", 4, -1},
        {"host:4.1", "host", 4, 1},
        {"h.example:4", "h.example", 4, -1}, // a dot behind a letter is no screen part
        {"10.0.0.1:2.7", "10.0.0.1", 2, 7},
        {"4294967296", nullptr, -1, 2147483647}, // beyond an int
    };
    // For 4294967296, one more than the largest 32-bit unsigned value, the screen comes back held
    // at 2147483647, and the display stays -1 since no colon was given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start values no case expects: a case wanting no host or -1 then proves the function
        // wrote them rather than leaving them untouched.
        char* host = reinterpret_cast<char*>(1);
        int display = 99;
        int screen = 99;
        ASSERT_EQ(parserSplitDisplayName(c.name, &host, &display, &screen), 1);
        if (c.host == nullptr)
            EXPECT_EQ(host, nullptr);
        else
            EXPECT_STREQ(host, c.host);
        EXPECT_EQ(display, c.display);
        EXPECT_EQ(screen, c.screen);
        free(host);
    }
}

// The stand-in look-up program installed, mapping names from the installation's map file.
class LookUp : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program and the map go into the installation's home/bin and etc, where
        // Installation's comment says the look-up program is found.
        program_ = installation->root + "/home/bin/displayLookup";
        map_ = installation->root + "/etc/displays.map";
        // A symbolic link to the built look-up program; strerror explains a failure, such as a
        // link left from an earlier test.
        ASSERT_EQ(symlink(DISPLAY_LOOKUP_PROGRAM, program_.c_str()), 0) << strerror(errno);
        // Each line maps a name to a display or screen name; plain maps to a word that names no
        // screen, for TheReaderJudgesItsAnswer.
        std::ofstream(map_) << "myterm lab:5\n"
                               "farterm far:2.1\n"
                               "second lab:5.2\n"
                               "dotted .3\n"
                               "plain notaname\n";
    }
    // Both are removed after every LookUp test, so tests outside this fixture find no look-up
    // program again.
    void TearDown() override {
        unlink(program_.c_str());
        unlink(map_.c_str());
    }
    std::string program_, map_;
};

TEST_F(LookUp, NamesWithoutAColonAreMapped) {
    Reading r;
    // Traced: myterm maps to lab:5; farterm maps to far:2.1, creating far:2 with screens 0 and 1;
    // second maps to lab:5.2; dotted maps to .3, a screen of the open server lab:5, so lab:5 ends
    // with four screens.
    readText("server myterm screen 1 eastOf farterm second westOf dotted", &r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(configDump(&r.config), "server lab:5 name \"lab:5\" screens 4 refs 5\n"
                                     "  screen 0 lab:5.0 name \"lab:5.0\"\n"
                                     "  screen 1 lab:5.1 name \"lab:5.1\"\n"
                                     "    link W far:2.1\n"
                                     "    link W lab:5.2\n"
                                     "    link E lab:5.3\n"
                                     "  screen 2 lab:5.2 name \"lab:5.2\"\n"
                                     "    link E lab:5.1\n"
                                     "  screen 3 lab:5.3 name \"lab:5.3\"\n"
                                     "    link W lab:5.1\n"
                                     "server far:2 name \"far:2\" screens 2 refs 3\n"
                                     "  screen 0 far:2.0 name \"far:2.0\"\n"
                                     "  screen 1 far:2.1 name \"far:2.1\"\n"
                                     "    link E lab:5.1\n");
}

// One reading asks the program once per name; the next reading asks again.
TEST(LookUpOnce, EachNameOncePerReading) {
    // A shell script written in the program's place logs every name it is asked for, maps desk to
    // lab:5 and answers any other name unchanged.
    const std::string program = installation->root + "/home/bin/displayLookup";
    const std::string log = installation->root + "/asked.log";
    // Removes program and log in its destructor, even when an assertion returns early; it holds
    // references to the two strings declared before it, which outlive it.
    struct Remove {
        const std::string& program;
        const std::string& log;
        ~Remove() {
            unlink(program.c_str());
            unlink(log.c_str());
        }
    } remove{program, log};
    std::ofstream(program) << "#!/bin/sh\n"
                              "echo \"$2\" >> '"
                           << log
                           << "'\n"
                              "case \"$2\" in desk) echo lab:5 ;; *) echo \"$2\" ;; esac\n";
    // The script must be executable for the reader to run it.
    ASSERT_EQ(chmod(program.c_str(), 0755), 0) << strerror(errno);
    for (int reading = 1; reading <= 2; reading++) {
        Reading r;
        // Names asked per reading: desk once although written twice, and 0 and 1 from the link
        // statements; the screen statements ask nothing.
        readText("server desk screen 0 screen 1 eastOf 0 server desk screen 2 westOf 0 1", &r);
        ASSERT_TRUE(r.ok) << r.error;
        // Both server desk statements resolve to one server record.
        EXPECT_EQ(r.config.servers->next, nullptr) << "desk names one server";
        std::string expected;
        // The log accumulates across readings, so after the second reading the three names appear
        // twice.
        for (int i = 0; i < reading; i++)
            expected += "desk\n0\n1\n";
        EXPECT_EQ(testsupport::readFile(log), expected);
    }
}

// set serves the reader's own words; it can neither name another look-up program nor put the
// loader's variables into it, and what is written into the environment behind the reader's back
// reaches the program no more.
TEST_F(LookUp, SetServesTheWordsButNotTheProgram) {
    const std::string root = installation->root;
    // A copy of the probe library and a mark path beside it, plus a second installation under
    // other whose displayLookup creates other-ran when run.
    const std::string probe = root + "/probe.so";
    const std::string mark = probe + ".mark";
    const std::string other = root + "/other";
    // Removes all four paths on leaving the test, whichever assertion returns.
    struct Remove {
        std::vector<std::string> paths;
        ~Remove() {
            std::error_code ignored;
            for (const std::string& path : paths)
                std::filesystem::remove_all(path, ignored);
        }
    } remove{{probe, mark, other, root + "/other-ran"}};
    std::filesystem::copy_file(PROBE_PRELOAD_LIBRARY, probe);
    std::filesystem::create_directories(other + "/bin");
    // The other installation's program would answer :9 and leave other-ran behind, so a reading
    // that reached it would show in both.
    std::ofstream(other + "/bin/displayLookup")
        << "#!/bin/sh\ntouch '" << root << "/other-ran'\necho :9\n";
    ASSERT_EQ(chmod((other + "/bin/displayLookup").c_str(), 0755), 0);
    // The fixture's map is replaced so that desk maps to :5.
    std::ofstream(map_) << "desk :5\n";

    Reading plain;
    // The reference records, server :5 written out, against which each case that reads is
    // compared.
    readText("server :5", &plain);
    ASSERT_TRUE(plain.ok) << plain.error;
    const std::string five = configDump(&plain.config);
    struct Case {
        std::string text;
        std::string error; // empty: reads as server :5
    } cases[] = {
        {"set VB_BLOCKS_DISPLAY 5\nserver :$VB_BLOCKS_DISPLAY", ""},
        {"set VB_BLOCKS_OTHER 5 server desk", ""},
        {"set LD_PRELOAD " + probe + "\nserver desk",
         "Variable 'LD_PRELOAD' can't be set in blocks.conf, line 1"},
        {"set VARNOBEAM_HOME " + other + " server desk",
         "Variable 'VARNOBEAM_HOME' can't be set in blocks.conf, line 1"},
    };
    // Cases with an empty error must read as server :5; the others must fail with exactly their
    // text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reading r;
        readText(c.text, &r);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(configDump(&r.config), five);
        } else {
            EXPECT_EQ(r.error, c.error);
        }
    }

    // The loader's variable and the home are now changed in the process environment itself,
    // outside the reader.
    setenv("LD_PRELOAD", probe.c_str(), 1);
    setenv("VARNOBEAM_HOME", other.c_str(), 1);
    Reading behind;
    readText("server desk", &behind);
    // Restored before any assertion, so a failing check cannot leave later tests with the other
    // home or the probe preloaded.
    setenv("VARNOBEAM_HOME", (root + "/home").c_str(), 1);
    unsetenv("LD_PRELOAD");
    ASSERT_TRUE(behind.ok) << behind.error;
    // Still :5, with neither other-ran nor a mark beside the probe, so the reading used the
    // installation's own program.
    EXPECT_EQ(configDump(&behind.config), five);
    EXPECT_FALSE(std::filesystem::exists(root + "/other-ran"));
    EXPECT_FALSE(std::filesystem::exists(mark)) << testsupport::readFile(mark);
}

// Names the map lacks come back as they are: a screen number names a screen of the open server,
// with or without a map.
TEST_F(LookUp, NamesTheMapLacksAreScreensOfTheOpenServer) {
    // Both neighbours are bare numbers; with or without a map they come back as they are and name
    // screens 1 and 2 of lab:5.
    const std::string dump = "server lab:5 name \"lab:5\" screens 3 refs 4\n"
                             "  screen 0 lab:5.0 name \"lab:5.0\"\n"
                             "    link W lab:5.1\n"
                             "    link W lab:5.2\n"
                             "  screen 1 lab:5.1 name \"lab:5.1\"\n"
                             "    link E lab:5.0\n"
                             "  screen 2 lab:5.2 name \"lab:5.2\"\n"
                             "    link E lab:5.0\n";
    for (const bool withMap : {true, false}) {
        SCOPED_TRACE(withMap ? "with a map" : "without a map");
        // Only on the second pass; TearDown's unlink of the missing map then fails without effect.
        if (!withMap)
            unlink(map_.c_str());
        Reading r;
        readText("server lab:5 screen 0 eastOf 1 2", &r);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(configDump(&r.config), dump);
    }
}

// The reader judges what the look-up gives: a word that is no screen is named in its error; a
// failing look-up fails the reading with its text.
TEST_F(LookUp, TheReaderJudgesItsAnswer) {
    struct Case {
        const char* text;
        const char* error; // '%' stands for the map file
        // Only the last case sets it, so the earlier cases still read the fixture's map.
        bool mapUnreadable = false;
    } cases[] = {
        {"server nosuch", "No colon in display name in blocks.conf, line 1"},
        {"server lab:5\nscreen 0\neastOf 1\ncrosDelay 500",
         "Invalid screen name 'crosDelay' in blocks.conf, line 4"},
        {"server lab:5 screen 0 eastOf plain",
         "Invalid screen name 'notaname' in blocks.conf, line 1"},
        // The screen statement itself resolves nothing.
        {"server lab:5 screen myterm", "Invalid screen name 'myterm' in blocks.conf, line 1"},
        {"server lab:5\nscreen 0\neastOf 1",
         "Cannot read %: Too many levels of symbolic links in blocks.conf, line 3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.mapUnreadable) {
            unlink(map_.c_str());
            ASSERT_EQ(symlink(map_.c_str(), map_.c_str()), 0) << strerror(errno);
        }
        Reading r;
        readText(c.text, &r);
        std::string expected = c.error;
        // '%' becomes the map's path, which is how the failure text names the unreadable file.
        if (const size_t at = expected.find('%'); at != std::string::npos)
            expected.replace(at, 1, map_);
        EXPECT_EQ(r.error, expected);
    }
}

} // namespace
