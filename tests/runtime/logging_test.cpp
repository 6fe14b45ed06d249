// Tests of log start-up, entries and their templates, the exit summary, categories and the
// message buffers.
#include "runtime/logging.h"

#include "logtest_support.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace logtest;

namespace {

// A time stamp, or the blanks of an entry in the same second as the one before.
const std::string STAMP = "([0-9][0-9]:[0-9][0-9]:[0-9][0-9] | {9})";

struct InitCase {
    std::vector<const char*> args;
    int expected;
    bool toStdout;
};

TEST(LogInit, InfoArgumentAloneSelectsStandardOutput) {
    const InitCase cases[] = {
        {{"varnobeam", "--INFO"}, 1, true},
        {{"varnobeam", "-info"}, 1, true},
        {{"varnobeam", "-Version"}, 1, true},
        {{"varnobeam", "--version"}, 1, true},
        {{"varnobeam", "-info", "x"}, 0, false},
        {{"varnobeam", "info"}, 0, false},
        {{"varnobeam"}, 0, false},
    };
    TempDir dir;
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.args.back());
        Child child = runChild(dir.path(), [&] {
            std::vector<char*> argv;
            for (const char* a : c.args)
                argv.push_back(const_cast<char*>(a));
            argv.push_back(nullptr);
            int rc = logInit(static_cast<int>(c.args.size()), argv.data(), "1.0", "r");
            LOG_INFO("marker");
            return rc;
        });
        EXPECT_EQ(child.status, c.expected) << describe(child);
        EXPECT_EQ(countOf(child.out, "\nmarker\n"), c.toStdout ? 1u : 0u) << describe(child);
        EXPECT_EQ(countOf(child.err, "\nmarker\n"), c.toStdout ? 0u : 1u) << describe(child);
    }
}

// The expected name is the part after the last slash with leading blanks dropped, so "./ __tool"
// gives "__tool" while underscores stay; a path ending in a slash gives an empty name.
TEST(LogInit, ProgramNameAndCommandLine) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        // The name as started, without directories: an "_" is part of it.
        {"/opt/bin/_varnobeam", "_varnobeam"},
        {"varnobeam", "varnobeam"},
        {"./ __tool", "__tool"},
        {"/usr/bin/", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Child child = runChild(dir.path(), [&] {
            char* argv[] = {const_cast<char*>(c.path), const_cast<char*>("-x"), nullptr};
            logInit(2, argv, "1.0", "r");
            CHILD_EXPECT(strcmp(logProgramName(), c.name) == 0);
            // The command line is each argument followed by one space, so the arguments
            // "varnobeam" and "-x" give "varnobeam -x ".
            CHILD_EXPECT(logCommandLine() == std::string(c.path) + " -x ");
            return 0;
        });
        EXPECT_EQ(child.status, 0) << describe(child);
    }

    // A 10,000-character argument overflows the command line, which is expected to be cut to 8191
    // characters while keeping its start; the 93-character revision is expected back cut to 87
    // characters.
    Child child = runChild(dir.path(), [] {
        std::string huge(10000, 'a');
        char* argv[] = {const_cast<char*>("varnobeam"), huge.data(), nullptr};
        logInit(2, argv, "1.0",
                "0123456789012345678901234567890123456789012345678901234567890123456789"
                "01234567890123456789xyz");
        CHILD_EXPECT(strlen(logCommandLine()) == 8191);
        CHILD_EXPECT(strncmp(logCommandLine(), "varnobeam aaaa", 14) == 0);
        CHILD_EXPECT(strlen(logRevision()) == 87);
        return 0;
    });
    EXPECT_EQ(child.status, 0) << describe(child);
}

// The category is held by the address of its logCat field, so it is read inside the child after
// initLog has run, not when the table is built; a null pattern means the category writes nothing.
struct LayoutCase {
    LogCategory** category;
    const char* pattern; // the expected line; a leading "%T" stands for STAMP
};

// Every category's plain entry from dir/main.c line 402 with the message M.
TEST(LogEntries, PlainLayoutPerCategory) {
    const LayoutCase cases[] = {
        {&logCat.error, "%TERROR main402: M"},
        {&logCat.warning, "%TWARNING: M"},
        {&logCat.problem, "%TPOTENTIAL PROBLEM: M \\(main402\\)"},
        {&logCat.xerror, "%TM"},
        {&logCat.note, "%TM"},
        {&logCat.info, "M"},
        {&logCat.verbose, nullptr},
        {&logCat.xclient, nullptr},
        {&logCat.xhint, nullptr},
        {&logCat.step, nullptr},
        {&logCat.trace, "%TM"},
        {&logCat.hint, "%TM at main402"},
        {&logCat.api, "%TM"},
        {&logCat.assertion, "%TASSERTION FAILED M"},
        {&logCat.breakpoint, "%TBREAKPOINT M"},
    };
    TempDir dir;
    Child child = runChild(dir.path(), [&] {
        // Each category gets one entry from the same unit and line, then a step and a fatal exit
        // follow, so the output order matches the table.
        initLog();
        for (const LayoutCase& c : cases)
            logEntry(*c.category, "dir/main.c", 402, logFormat("M"));
        logStep("step %d", 1);
        logExit("dir/main.c", 402, logFormat("M"));
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);

    std::vector<std::string> lines = splitLines(child.err);
    ASSERT_GE(lines.size(), 2u) << child.err;
    // The first entry after the switch to standard error comes after a day header.
    EXPECT_EQ(lines[0], "");
    EXPECT_TRUE(
        regexMatch(lines[1], "[0-9][0-9]-[0-9][0-9]-[0-9][0-9] varnobeam 1.0 at .+ \\(pid " +
                                 std::to_string(child.pid) + ", .+ .+, .+ up, rev1\\)"))
        << lines[1];
    // Index 0 is the blank line and index 1 the day header, so entries start at 2.
    size_t at = 2;
    for (const LayoutCase& c : cases) {
        if (!c.pattern)
            continue;
        std::string pattern = c.pattern;
        // rfind at position 0 is a starts-with test; the two characters "%T" are swapped for the
        // STAMP expression.
        if (pattern.rfind("%T", 0) == 0)
            pattern.replace(0, 2, STAMP);
        ASSERT_LT(at, lines.size()) << child.err;
        EXPECT_TRUE(regexMatch(lines[at], pattern)) << lines[at] << " !~ " << pattern;
        at++;
    }
    // Exactly one line must remain after the enabled categories: the exit line, since the step and
    // the null-pattern categories wrote nothing.
    ASSERT_EQ(at + 1, lines.size()) << child.err;
    // Disabled categories are neither written nor counted; the fatal entry does not count itself.
    EXPECT_TRUE(
        regexMatch(lines[at], STAMP +
                                  "EXITED: M \\(1 error, 1 warning, 1 problem, 1 Xerror, 1 note, "
                                  "1 info, 1 trace, 1 hint, 1 API, 1 assert, 1 breakpoint "
                                  "logged to stderr, pid " +
                                  std::to_string(child.pid) + ", [^,]+ up\\)"))
        << lines[at];
}

// The unit is shown as its base name up to its first dot, then the line: "a/b.c.d" gives "b7",
// dots in directories are ignored as in "/x.y/z" giving "z1", and an empty unit gives just "5".
TEST(LogEntries, UnitRendersAsBaseNameWithLine) {
    const struct {
        const char* unit;
        int line;
        const char* shown;
    } cases[] = {
        {"dir/gui.c", 3111, "gui3111"}, {"dir/gui", 3111, "gui3111"}, {"main.c", 402, "main402"},
        {"a/b.c.d", 7, "b7"},           {"/x.y/z", 1, "z1"},          {"", 5, "5"},
    };
    TempDir dir;
    Child child = runChild(dir.path(), [&] {
        initLog();
        for (const auto& c : cases)
            logEntry(logCat.hint, c.unit, c.line, logFormat("M"));
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    std::vector<std::string> lines = splitLines(child.err);
    // Two header lines, then one hint line per case.
    ASSERT_EQ(lines.size(), 2 + std::size(cases)) << child.err;
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_TRUE(regexMatch(lines[2 + i], STAMP + "M at " + cases[i].shown)) << lines[2 + i];
    }
}

// Entries in the same second as the previous stamped entry get nine blanks in place of the
// eight-character stamp and its space; info lines have no stamp and do not reset this, so "four"
// is still blank.
TEST(LogEntries, SecondEntryInTheSameSecondHasBlankStamp) {
    TempDir dir;
    Child child = runChild(dir.path(), [] {
        initLog();
        // Starting at a fresh second keeps all four entries within one second, so the blank stamps
        // are predictable.
        waitForFreshSecond();
        LOG_WARNING("one");
        LOG_WARNING("two");
        LOG_INFO("three");
        LOG_WARNING("four");
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    std::vector<std::string> lines = splitLines(child.err);
    ASSERT_EQ(lines.size(), 6u) << child.err;
    EXPECT_TRUE(regexMatch(lines[2], "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] WARNING: one")) << lines[2];
    EXPECT_EQ(lines[3], "         WARNING: two");
    EXPECT_EQ(lines[4], "three");
    EXPECT_EQ(lines[5], "         WARNING: four");
}

// The summary lists each counted category with its count, plural past one ("2 warnings", "3
// infos"), then the destination, pid and uptime.
TEST(LogSummary, CountsNamesAndDestination) {
    TempDir dir;
    Child child = runChild(dir.path(), [] {
        char buf[16384];
        initLog();
        logSummary(buf, sizeof buf);
        // Nothing counted: no " logged to " part.
        std::string pid = std::to_string(getpid());
        CHILD_EXPECT(regexMatch(buf, "pid " + pid + ", [^,]+ up"));

        LOG_ERROR("e");
        LOG_WARNING("w1");
        LOG_WARNING("w2");
        for (int i = 0; i < 3; i++)
            LOG_INFO("i");
        // Verbose and step are disabled by initLog, so these two entries leave no count in the
        // next summary.
        logEntry(logCat.verbose, __FILE__, __LINE__, logFormat("dropped"));
        logStep("dropped");
        logSummary(buf, sizeof buf);
        CHILD_EXPECT(regexMatch(buf, "1 error, 2 warnings, 3 infos logged to stderr, pid " + pid +
                                         ", [^,]+ up"));

        // Dropped entries still count; the summary names where entries went.
        logSetDestination("none");
        LOG_WARNING("w3");
        logSummary(buf, sizeof buf);
        CHILD_EXPECT(regexMatch(buf, "1 error, 3 warnings, 3 infos logged to none, pid " + pid +
                                         ", [^,]+ up"));

        // A short buffer is cut and terminated.
        char small[12];
        logSummary(small, sizeof small);
        // A 12-byte buffer holds 11 characters plus the terminator, and "1 error, 3 " is exactly
        // 11 characters.
        CHILD_EXPECT(strcmp(small, "1 error, 3 ") == 0);
        return 0;
    });
    EXPECT_EQ(child.status, 0) << describe(child);
}

// The EXITED line carries a summary made before the fatal entry is counted; a summary taken
// afterwards lists "1 fatal" first.
TEST(LogExit, FatalEntryCarriesSummaryWithoutCountingItself) {
    TempDir dir;
    Child child = runChild(dir.path(), [] {
        initLog();
        LOG_WARNING("w");
        logExit(__FILE__, __LINE__, logFormat("Stopped by signal %d", 15));
        char buf[16384];
        logSummary(buf, sizeof buf);
        // 41 is the length of the expected prefix up to and including "pid ".
        CHILD_EXPECT(strncmp(buf, "1 fatal, 1 warning logged to stderr, pid ", 41) == 0);
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    std::vector<std::string> lines = splitLines(child.err);
    // Blank line, day header, the warning, then the exit line.
    ASSERT_EQ(lines.size(), 4u) << child.err;
    EXPECT_TRUE(regexMatch(lines[3], STAMP + "EXITED: Stopped by signal 15 \\(1 warning "
                                             "logged to stderr, pid [0-9]+, [^,]+ up\\)"))
        << lines[3];
    EXPECT_EQ(child.out, "") << "only the system log gets the exit line on standard output";
}

// With the system log as destination, nothing goes to standard error and the exit line on standard
// output is lower-case "exited" with program name, pid and uptime; no counts appear because
// nothing was counted before it.
TEST(LogExit, SystemLogGetsExitLineOnStandardOutput) {
    TempDir dir;
    Child child = runChild(dir.path(), [] {
        initLog();
        logSetDestination("syslog");
        logExit(__FILE__, __LINE__, logFormat("bye"));
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    EXPECT_TRUE(regexMatch(child.out, "varnobeam exited: bye \\(pid " + std::to_string(child.pid) +
                                          ", [^,]+ up\\)\n"))
        << child.out;
    EXPECT_EQ(child.err, "");
}

TEST(LogCategories, FindCreateSaveRestore) {
    TempDir dir;
    Child child = runChild(dir.path(), [] {
        initLog();
        // Lookup is by the plural name, ignoring case, so the singular "warning" finds nothing.
        CHILD_EXPECT(logCategoryFind("WARNINGS") == logCat.warning);
        CHILD_EXPECT(logCategoryFind("apis") == logCat.api);
        CHILD_EXPECT(logCategoryFind("warning") == nullptr);
        CHILD_EXPECT(logCat.error->parent == logCat.fatal && logCat.info->parent == logCat.note);
        CHILD_EXPECT(logCat.warning->level == 4 && logCat.trace->level == 7);

        // A created category stays disabled until rendered, then writes with its template.
        LogCategory* custom = logCategoryCreate("custom", "customs", logCat.info, 6, "C ~$|*\n");
        CHILD_EXPECT(custom && !custom->activeTemplate);
        logEntry(custom, __FILE__, __LINE__, logFormat("dropped"));
        logCategoryRender(custom);
        logEntry(custom, __FILE__, __LINE__, logFormat("kept"));
        // The entry made before logCategoryRender was neither written nor counted.
        CHILD_EXPECT(custom->count == 1);
        CHILD_EXPECT(logCategoryFind("Customs") == custom);

        // The saved copy lets logCategoriesRestore bring back every template and count after
        // logCategoriesDisable stopped all writing and counting.
        LogCategory* saved = logCategoriesSave();
        CHILD_EXPECT(saved);
        logCategoriesDisable();
        LOG_WARNING("dropped while disabled");
        CHILD_EXPECT(logCat.warning->count == 0);
        logCategoriesRestore(saved);
        LOG_WARNING("after restore");
        CHILD_EXPECT(logCat.warning->count == 1);
        // Restoring does not enable categories that were disabled before the save.
        CHILD_EXPECT(logCat.step->activeTemplate == nullptr);

        // The table holds 30 records.
        int created = 0;
        // logCategoryCreate returns null once the table is full, so the count is the free records
        // left beside the 19 already in use.
        while (logCategoryCreate("more", "mores", nullptr, 7, "*\n"))
            created++;
        CHILD_EXPECT(created == LOG_CATEGORY_MAX - 19);
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    EXPECT_EQ(countOf(child.err, "dropped"), 0u) << child.err;
    EXPECT_EQ(
        countOf(child.err, "\nC varnobeam " + std::to_string(child.pid) + "main threadkept\n"), 1u)
        << child.err;
    EXPECT_EQ(countOf(child.err, "WARNING: after restore\n"), 1u) << child.err;
}

// One slot of 65536 bytes is lent to one message at a time: a request while it is lent, or one
// larger than 65536, is served from the heap.
TEST(LogMessages, SlotIsLentToOneMessageAtATime) {
    char* first = logMessageAlloc(100);
    ASSERT_NE(first, nullptr);
    char* second = logMessageAlloc(100); // the slot is lent: heap
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    logMessageFree(second);
    logMessageFree(first);
    EXPECT_EQ(logMessageAlloc(65536), first) << "a given-back slot is lent again";
    logMessageFree(first);
    char* big = logMessageAlloc(65537);
    EXPECT_NE(big, first);
    logMessageFree(big);

    // Growing the slot beyond its size moves the text to the heap and frees the slot.
    char* m = logMessageAlloc(16);
    ASSERT_EQ(m, first);
    strcpy(m, "kept text");
    // Growing within the slot's size keeps the same pointer.
    EXPECT_EQ(logMessageRealloc(m, 65536), m);
    // Growing past 65536 copies the text to the heap and gives the slot back, so the next small
    // request gets the slot again.
    char* moved = logMessageRealloc(m, 70000);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, first);
    EXPECT_STREQ(moved, "kept text");
    EXPECT_EQ(logMessageAlloc(8), first);
    logMessageFree(first);
    logMessageFree(moved);

    // The given length is copied as is, including the embedded null, and a terminator is added
    // after it.
    char* dup = logMessageDup("abc\0def", 7);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(memcmp(dup, "abc\0def\0", 8), 0);
    logMessageFree(dup);

    // A formatted message is cut at 16,383 characters.
    std::string huge(20000, 'x');
    char* formatted = logFormat("%s", huge.c_str());
    ASSERT_NE(formatted, nullptr);
    // 16,383 characters plus the terminator fill a 16,384-byte buffer.
    EXPECT_EQ(strlen(formatted), 16383u);
    logMessageFree(formatted);
}

// These globals live in the child's memory, so the child writes the collected text to a file for
// the parent to compare.
std::string dumped;
size_t largestBlock = 0;
void collectBlock(const char* block, size_t length) {
    largestBlock = std::max(largestBlock, length);
    dumped.append(block, length);
    // Categories are disabled during the dump, so this warning must appear neither in the file nor
    // in the count.
    LOG_WARNING("logged while dumping"); // categories are disabled meanwhile
}

TEST(LogDump, PassesTheLogFileInBlocks) {
    TempDir dir;
    std::string path = dir / "dump.log";
    Child child = runChild(dir.path(), [&] {
        initLog();
        // The destination is still standard error, so no block is passed and dumped stays empty.
        logDumpFile(collectBlock); // not a file: nothing
        CHILD_EXPECT(dumped.empty());
        logSetDestination(path.c_str());
        // 400 entries of more than 80 characters make the file far longer than 32768 bytes,
        // forcing several 16384-byte blocks.
        for (int i = 0; i < 400; i++)
            LOG_WARNING("entry %03d %s", i, std::string(80, 'y').c_str());
        logDumpFile(collectBlock);
        CHILD_EXPECT(largestBlock == 16384);
        // Still 400: the warnings logged from the callback were not counted.
        CHILD_EXPECT(logCat.warning->count == 400);
        LOG_WARNING("after the dump");
        // Logging resumes after the dump, so this warning is written and counted.
        CHILD_EXPECT(logCat.warning->count == 401);
        writeFile(path + ".dumped", dumped);
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    std::string file = readFile(path);
    std::string copy = readFile(path + ".dumped");
    EXPECT_GT(copy.size(), 32768u);
    // The file must begin with the dumped copy; it may be longer because of the entry written
    // after the dump.
    EXPECT_EQ(file.compare(0, copy.size(), copy), 0);
    EXPECT_EQ(countOf(file, "logged while dumping"), 0u);
    EXPECT_EQ(countOf(file, "after the dump"), 1u);
}

// Runs in the test process itself; the result names the loaded shared objects separated by ", "
// and stays under 2048 characters.
TEST(LogLibraries, NamesLoadedSharedObjects) {
    std::string names = logLibraries();
    EXPECT_NE(names.find("libc.so"), std::string::npos) << names;
    EXPECT_NE(names.find(", "), std::string::npos) << names;
    EXPECT_LT(names.size(), 2048u);
}

} // namespace
