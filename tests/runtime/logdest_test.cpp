// Tests of log destinations against real streams and files: switching, plain and XHTML files,
// their headers and trailer, sharing a file between processes, day headers and the file lock.
#include "runtime/logging.h"

#include "logtest_support.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace logtest;

namespace {

// The real-time clock's seconds (time() reads a coarser copy, which may lag behind a stamp).
time_t realSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// The local date of when in format.
std::string localDate(const char* format, time_t when) {
    char date[32];
    struct tm local;
    strftime(date, sizeof date, format, localtime_r(&when, &local));
    return date;
}

const std::string BLANK_LINE = std::string(76, ' ') + "\n";
const std::string TRAILER =
    BLANK_LINE + BLANK_LINE + BLANK_LINE + BLANK_LINE +
    "</dl></td></tr></table></td><td style=\"background-color:#707070\">&nbsp;</td></tr><tr><td>"
    "&nbsp;</td><td style=\"background-color:#707070\">&nbsp;</td><td "
    "style=\"background-color:#707070\">&nbsp;</td></tr></table></body></html>\n";

const std::string STAMPED = "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] ";

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// One child writes a warning to standard error, then to a first file, then a second file, then
// back to standard error, then standard output; each output below must hold exactly its own
// entries.
TEST(LogDestination, SwitchesBetweenStreamsAndFiles) {
    TempDir dir;
    std::string first = dir / "first.log", second = dir / "second.log";
    Child child = runChild(dir.path(), [&] {
        initLog();
        // All five entries fall in one second, so the time stamps checked below can only come from
        // the switches, never from a new second.
        waitForFreshSecond();
        LOG_WARNING("one");
        logSetDestination(first.c_str());
        CHILD_EXPECT(logIsFile() && strcmp(logDestinationText(), first.c_str()) == 0);
        LOG_WARNING("two");
        // The test expects these bytes inside the first file, so opening a log file must also
        // redirect the process's standard error into it.
        fprintf(stderr, "stray one\n"); // the log file has taken over standard error
        logSetDestination(second.c_str());
        LOG_WARNING("three");
        // The word "stderr" switches back to standard error; output written after that point must
        // no longer reach either file.
        logSetDestination("stderr");
        CHILD_EXPECT(!logIsFile());
        LOG_WARNING("four");
        fprintf(stderr, "stray two\n");
        logSetDestination("stdout");
        LOG_WARNING("five");
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    std::string one = readFile(first), two = readFile(second);

    EXPECT_EQ(countOf(child.err, "WARNING: one\n"), 1u) << child.err;
    EXPECT_EQ(countOf(child.err, "WARNING: four\nstray two\n"), 1u) << child.err;
    // "two" may appear only once in standard error, inside "stray two"; the entry "WARNING: two"
    // must have gone to the first file.
    EXPECT_EQ(countOf(child.err, "two"), 1u) << "only 'stray two': " << child.err;
    EXPECT_EQ(countOf(child.err, "three"), 0u) << child.err;
    EXPECT_EQ(countOf(one, "WARNING: two\nstray one\n"), 1u) << one;
    EXPECT_EQ(countOf(one, "three"), 0u) << one;
    EXPECT_EQ(countOf(two, "WARNING: three\n"), 1u) << two;
    EXPECT_EQ(countOf(two, "stray"), 0u) << two;
    EXPECT_EQ(countOf(child.out, "WARNING: five\n"), 1u) << child.out;

    // All entries fall in one second, yet the first entry of every destination has its time.
    for (const std::string* text : {&child.err, &one, &two, &child.out}) {
        for (const char* word : {"one", "two", "three", "four", "five"}) {
            std::string entry = std::string("WARNING: ") + word + "\n";
            if (text->find(entry) == std::string::npos)
                continue;
            EXPECT_TRUE(regexSearch(*text, "\n" + STAMPED + entry)) << *text;
        }
    }
    // Every switch to a stream or file starts with a day header.
    for (const std::string* text : {&one, &two, &child.out})
        EXPECT_TRUE(regexSearch(*text, "^\n[0-9][0-9]-[0-9][0-9]-[0-9][0-9] varnobeam 1.0 at "))
            << *text;
    // Standard error is used as a destination twice, once at start-up and once after the switch
    // back, and each use brings one day header.
    EXPECT_EQ(countOf(child.err, " varnobeam 1.0 at "), 2u) << child.err;
}

// Only the text after the last dot decides the format, in any letter case: "run.html.txt" is
// plain, the dot in the directory "x.y" does not count, and "dot." has an empty extension.
TEST(LogDestination, PathsAreClassifiedByTheirLastExtension) {
    const struct {
        const char* path;
        bool xhtml;
    } cases[] = {
        {"Run.HTML", true}, {"a.htm", true}, {"b.XHTML", true}, {"run.html.txt", false},
        {"x.y/log", false}, {"NONE", false}, {"plain", false},  {"dot.", false},
    };
    TempDir dir;
    // The directory must exist, or "x.y/log" could not be opened and the file check in the child
    // would fail.
    mkdir((dir / "x.y").c_str(), 0700);
    Child child = runChild(dir.path(), [&] {
        initLog();
        // Changes into the temporary directory so that the relative paths in cases resolve inside
        // it.
        CHILD_EXPECT(chdir(dir.path().c_str()) == 0);
        for (const auto& c : cases) {
            logSetDestination(c.path);
            CHILD_EXPECT(logIsFile());
            LOG_WARNING("entry for %s", c.path);
        }
        // "none" and "null" are words that drop entries rather than names of files; the stat calls
        // at the end prove that no such files were created.
        logSetDestination("none");
        LOG_WARNING("to none");
        logSetDestination("null");
        LOG_WARNING("to null");
        char summary[16384];
        logSummary(summary, sizeof summary);
        // 8 file cases, plus "to none" and "to null", make 10 warnings; the summary names the last
        // destination, "null".
        CHILD_EXPECT(strstr(summary, "10 warnings logged to null, ") == summary);
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    EXPECT_EQ(child.err, "") << "none of the entries went to standard error";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = readFile(dir / c.path);
        // rfind with a position of 0 is a prefix test, so only a file that starts with the XML
        // declaration counts as XHTML.
        EXPECT_EQ(text.rfind("<?xml", 0) == 0, c.xhtml) << text;
        EXPECT_EQ(endsWith(text, TRAILER), c.xhtml);
        EXPECT_EQ(countOf(text, std::string("entry for ") + c.path), 1u) << text;
    }
    struct stat st;
    EXPECT_NE(stat((dir / "none").c_str(), &st), 0) << "'none' drops entries";
    EXPECT_NE(stat((dir / "null").c_str(), &st), 0);
}

// After switching to the system log, time stamps stay off, even after the saved categories are
// restored and the output moves to files again.
TEST(LogDestination, SystemLogTurnsTimeStampsOffForGood) {
    TempDir dir;
    std::string plain = dir / "after.log", xhtml = dir / "after.html";
    Child child = runChild(dir.path(), [&] {
        initLog();
        LogCategory* saved = logCategoriesSave();
        logSetDestination("syslog");
        CHILD_EXPECT(logCat.time->activeTemplate == nullptr);
        logCategoriesRestore(saved);
        CHILD_EXPECT(logCat.time->activeTemplate == nullptr);
        logSetDestination(plain.c_str());
        LOG_WARNING("no stamp");
        LOG_ERROR("none either");
        logSetDestination(xhtml.c_str());
        LOG_WARNING("no stamp");
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    std::vector<std::string> lines = splitLines(readFile(plain));
    // The four lines are the blank line, the day header, and the two entries, with no stamp in
    // front of either entry.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "WARNING: no stamp");
    // Error lines carry the process tag "logdest_test" followed by digits, while warnings have no
    // such tag.
    EXPECT_TRUE(regexMatch(lines[3], "ERROR logdest_test[0-9]+: none either")) << lines[3];
    // An empty dt element means the XHTML entry has no time stamp.
    EXPECT_EQ(countOf(readFile(xhtml), "<dt class=\"warning\"></dt>"), 1u);
}

TEST(LogDestination, RealSystemLog) {
    struct stat st;
    // The test runs only where the local system log socket exists as a socket.
    if (stat("/dev/log", &st) != 0 || !S_ISSOCK(st.st_mode))
        GTEST_SKIP() << "no system log socket /dev/log on this machine";
    TempDir dir;
    std::string after = dir / "after.log";
    Child child = runChild(dir.path(), [&] {
        initLog();
        logSetDestination("syslog");
        LOG_WARNING("varnobeam log test entry through the system log");
        logSetDestination(after.c_str());
        LOG_WARNING("after");
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    // Writing to the system log puts nothing on standard error, and neither does the switch back
    // to a file afterwards.
    EXPECT_EQ(child.err, "");
    EXPECT_EQ(countOf(readFile(after), "\nWARNING: after\n"), 1u);
}

// Four paths that must not become log files: one under a missing directory, a directory, a
// symbolic link and a named pipe.
TEST(LogDestination, UnopenableFileWarnsOnceAndStaysOnStandardError) {
    TempDir dir;
    writeFile(dir / "target", "precious\n");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link.log").c_str()), 0);
    mkdir((dir / "subdir.log").c_str(), 0700);
    mkfifo((dir / "fifo.log").c_str(), 0600);
    // Each path runs in its own child, so every child starts from a fresh log that still writes to
    // standard error.
    const std::string paths[] = {dir / "missing/x.log", dir / "subdir.log", dir / "link.log",
                                 dir / "fifo.log"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Child child = runChild(dir.path(), [&] {
            initLog();
            logSetDestination(path.c_str());
            CHILD_EXPECT(!logIsFile());
            // Even after a failed open, the destination text keeps the requested path rather than
            // "stderr".
            CHILD_EXPECT(logDestinationText() == path);
            logSetDestination(path.c_str()); // the same text again: no retry
            LOG_ERROR("still here");
            char summary[16384];
            logSummary(summary, sizeof summary);
            // The error is "still here" and the one warning is the failed open; the summary still
            // reports standard error as the destination.
            CHILD_EXPECT(strstr(summary, "1 error, 1 warning logged to stderr, ") == summary);
            return 0;
        });
        ASSERT_EQ(child.status, 0) << describe(child);
        EXPECT_TRUE(regexSearch(child.err, STAMPED + "WARNING: Can't open log file '" +
                                               regexQuote(path) + "': [^\n]+\n"))
            << child.err;
        // The second request for the same path must not produce a second warning.
        EXPECT_EQ(countOf(child.err, "Can't open"), 1u);
        EXPECT_EQ(countOf(child.err, "still here"), 1u);
    }
    // The link points at a real file, and that file's contents must be unchanged after the child
    // ends.
    EXPECT_EQ(readFile(dir / "target"), "precious\n") << "a link is never followed";
}

// Only the owner may read or write a new log, whatever the umask; an existing file keeps its
// mode.
TEST(LogFile, NewFilesGetMode0600AndExistingOnesKeepTheirs) {
    // A mask of 0000 would let group and others in and 0277 takes away even the owner's write bit,
    // yet a new log must come out as exactly 0600 in every case.
    for (mode_t mask : {0000, 0022, 0277}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        std::string oldPlain = dir / "old.log", oldXhtml = dir / "old.html";
        writeFile(oldPlain, "");
        writeFile(oldXhtml, "");
        chmod(oldPlain.c_str(), 0664);
        chmod(oldXhtml.c_str(), 0640);
        Child child = runChild(dir.path(), [&] {
            // The umask is changed only inside the child, so the test process keeps its own umask.
            const mode_t saved = umask(mask);
            initLog();
            for (const char* name : {"new.log", "new.html", "old.log", "old.html"}) {
                logSetDestination((dir / name).c_str());
                CHILD_EXPECT(logIsFile());
                LOG_WARNING("x");
            }
            umask(saved);
            return 0;
        });
        ASSERT_EQ(child.status, 0) << describe(child);
        for (const auto& [name, mode] : {std::pair{"new.log", 0600},
                                         {"new.html", 0600},
                                         {"old.log", 0664},
                                         {"old.html", 0640}}) {
            struct stat st;
            ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << name;
            // An XHTML entry ends its message with "</span>x</dd>", while a plain entry reads
            // "WARNING: x".
            const char* entry = endsWith(name, ".html") ? "</span>x</dd>\n" : "WARNING: x\n";
            EXPECT_EQ(countOf(readFile(dir / name), entry), 1u) << name;
        }
    }
}

TEST(LogFile, ExistingPlainFileIsAppendedTo) {
    TempDir dir;
    std::string path = dir / "run.log";
    writeFile(path, "line from before\n");
    Child child = runChild(dir.path(), [&] {
        initLog();
        logSetDestination(path.c_str());
        LOG_WARNING("first");
        // Someone else appends meanwhile; a stray write through standard error follows.
        int other = open(path.c_str(), O_WRONLY | O_APPEND);
        CHILD_EXPECT(other >= 0);
        CHILD_EXPECT(write(other, "other process\n", 14) == 14);
        close(other);
        fprintf(stderr, "stray\n");
        LOG_WARNING("second");
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    std::string text = readFile(path);
    // The old contents stay at the front, followed by the blank line that starts the day header.
    EXPECT_EQ(text.rfind("line from before\n\n", 0), 0u) << text;
    // Within one second, the second entry is indented by nine spaces, which is the width of a
    // "HH:MM:SS " stamp; otherwise it carries a stamp of its own.
    EXPECT_TRUE(regexSearch(text, "WARNING: first\nother process\nstray\n( {9}|" + STAMPED +
                                      ")WARNING: second\n$"))
        << text;
}

TEST(LogFile, ForeignHtmlFileKeepsItsBytes) {
    // A 40-byte page is shorter than the trailer and a 2000-byte one is longer, so both paths the
    // logger takes when reading a file's tail are covered.
    for (size_t size : {40u, 2000u}) {
        SCOPED_TRACE(size);
        TempDir dir;
        std::string path = dir / "page.html";
        std::string page = "<html><body><p>" + std::string(size, 'p') + "</p></body></html>\n";
        writeFile(path, page);
        Child child = runChild(dir.path(), [&] {
            initLog();
            logSetDestination(path.c_str());
            LOG_WARNING("first");
            LOG_WARNING("second");
            return 0;
        });
        ASSERT_EQ(child.status, 0) << describe(child);
        std::string text = readFile(path);
        // The foreign page must survive byte for byte as the prefix; the log then appends its
        // entries and one trailer after it.
        EXPECT_EQ(text.compare(0, page.size(), page), 0) << text;
        EXPECT_EQ(countOf(text, TRAILER), 1u);
        EXPECT_TRUE(endsWith(text, TRAILER));
        EXPECT_LT(text.find("first"), text.find("second"));
        EXPECT_EQ(countOf(text, "<?xml"), 0u) << "no document header in front of foreign bytes";
    }
}

TEST(LogFile, XhtmlLogIsWellFormedAfterEveryEntry) {
    if (!haveXmllint())
        GTEST_SKIP() << "xmllint (package libxml2-utils) is not installed";
    TempDir dir;
    // The directory name holds &, < and > and a byte that is not valid UTF-8 on its own, so the
    // exit line's path must be escaped.
    std::string sub = dir / "a&b<c>\xE4";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string path = sub + "/run.html";
    const char* messages[] = {
        "a < b (x & y)",
        "(open",
        "missing ) here",
        "bad \xE4 utf8 \xFF and \x01 control, \xC3\xA4 kept, tab\tkept",
        "nested ((a) b",
        "two\nlines",
        "> \"quoted\" & 'single' <",
    };
    Child child = runChild(dir.path(), [&] {
        char program[] = "/x/var<no>&";
        char arg1[] = "arg<&>";
        char arg2[] = "\xFF";
        char* argv[] = {program, arg1, arg2, nullptr};
        // This value shows up, escaped, in the libPath span of the day header.
        setenv("LD_LIBRARY_PATH", "<lib&\xE4>", 1);
        // Passes an argument count of 3 with a program name, arguments, version and revision that
        // all need escaping.
        logInit(3, argv, "1.0<&>", "r&<");
        logSetDestination(path.c_str());
        int snap = 0;
        // Copies the live file after each step, so each intermediate state can be checked for
        // well-formedness, not just the final one.
        auto snapshot = [&] {
            writeFile(dir / ("snap" + std::to_string(snap++) + ".html"), readFile(path));
        };
        snapshot();
        waitForFreshSecond();
        for (const char* m : messages) {
            LOG_WARNING("%s", m);
            snapshot();
        }
        LOG_ERROR("an error");
        snapshot();
        logDayHeader(time(nullptr));
        snapshot();
        logExit(__FILE__, __LINE__, logFormat("bye (now"));
        snapshot();
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    // One snapshot after opening, one per message, and three for the error, the day header and the
    // exit: 1 + 7 + 3 = 11.
    const int snapshots = 1 + static_cast<int>(std::size(messages)) + 3;
    for (int i = 0; i < snapshots; i++) {
        std::string snap = dir / ("snap" + std::to_string(i) + ".html");
        SCOPED_TRACE(snap);
        ASSERT_TRUE(endsWith(readFile(snap), TRAILER));
        EXPECT_EQ(xmlProblems(snap), "");
    }

    std::string fresh = readFile(dir / "snap0.html");
    EXPECT_EQ(fresh.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC "
                          "\"-//W3C//DTD XHTML 1.1//EN\"",
                          0),
              0u);
    // A new file holds only the document header, the opening "<dl>" and the trailer.
    EXPECT_TRUE(endsWith(fresh, "<dl>" + TRAILER)) << "a new file is the header and the trailer";
    EXPECT_NE(fresh.find("<title>Log file of var&lt;no&gt;&amp; at "), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("<meta name=\"DC.creator\" content=\"var&lt;no&gt;&amp;\" />\n"),
              std::string::npos);

    std::string text = readFile(path);
    // Bracketed text becomes a "details" span, even when unbalanced as in "(open", while a lone
    // ")" stays plain; invalid bytes become \xHH in messages but "?" in the command line and
    // library path.
    for (const char* expected : {
             "<dl>\n</dl><h4><span class=\"date\">",
             "<span class=\"program-version\">1.0&lt;&amp;&gt;</span>"
             "<span class=\"program-revision\">r&amp;&lt;</span>",
             "<span class=\"cmdLine\">/x/var&lt;no&gt;&amp; arg&lt;&amp;&gt; ? </span>"
             "<span class=\"libPath\">&lt;lib&amp;?&gt;</span></h4><dl>\n",
             "a &lt; b <span class=\"details\">(x &amp; y)</span></dd>\n",
             "<dt class=\"warning\"></dt><dd class=\"warning\"><span class=\"pid\">",
             "</span><span class=\"details\">(open</span></dd>\n",
             "</span>missing ) here</dd>\n",
             "</span>bad \\xe4 utf8 \\xff and \\x01 control, \xC3\xA4 kept, tab\tkept</dd>\n",
             "</span>nested <span class=\"details\">(<span class=\"details\">(a)</span> "
             "b</span></dd>\n",
             "</span>two\nlines</dd>\n",
             "</span>&gt; \"quoted\" &amp; 'single' &lt;</dd>\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    // The error's dt element may or may not hold a stamp, depending on whether a new second began.
    EXPECT_TRUE(regexSearch(text, "<dt class=\"error\">(" + STAMPED +
                                      ")?</dt><dd class=\"error\"><span class=\"pid\">" +
                                      std::to_string(child.pid) +
                                      "</span><span class=\"src\">logdest_test[0-9]+</span>an "
                                      "error</dd>\n"))
        << text;
    // The child wrote both dates just before; a midnight may have passed since.
    const std::string after = localDate("%Y-%m-%d", realSeconds());
    const std::string before = localDate("%Y-%m-%d", realSeconds() - 60);
    auto dated = [&](const std::string& date) {
        return countOf(text, "<span class=\"date\">" + date + "</span>");
    };
    EXPECT_EQ(dated(after) + (before != after ? dated(before) : 0), 2u);
    std::string fatal = "<dd class=\"fatal\"><span class=\"pid\">" + std::to_string(child.pid) +
                        "</span><span class=\"src\">logdest_test";
    ASSERT_NE(text.find(fatal), std::string::npos);
    // The exit line ends with the summary: 1 error and 7 warnings, and the destination path with
    // each of its special bytes escaped.
    EXPECT_NE(text.find("bye <span class=\"details\">(now</span> (1 error, 7 warnings logged to " +
                        xmlEscaped(dir.path()) + "/a&amp;b&lt;c&gt;\\xe4/run.html, pid "),
              std::string::npos)
        << text;
}

// The bytes of text below 0x20 other than newline and tab, and DEL.
std::string controlBytes(const std::string& text) {
    std::string found;
    for (char c : text) {
        // Newline and tab are allowed through, because valid log text keeps them.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == '\x7f')
            found += c;
    }
    return found;
}

// Texts from outside (display names, configuration words) reach no destination raw: a byte that
// is no printing character becomes \xHH on standard error, in plain and XHTML files, in the
// summary and in the exit line of the system log; valid UTF-8, newline and tab stay.
TEST(LogEscape, NonPrintingBytesOnEveryDestination) {
    // A null plain field means the message is expected unchanged; a null xhtml field means the
    // XHTML text equals the plain one.
    const struct {
        const char* message;
        const char* plain; // also the XHTML text unless xhtml says otherwise
        const char* xhtml;
    } cases[] = {
        {"Can't connect to display '\x1b[31mred\x1b[0m:1'",
         "Can't connect to display '\\x1b[31mred\\x1b[0m:1'", nullptr},
        {"rub\x7fout \x01\x02\x1f \r bell\a", "rub\\x7fout \\x01\\x02\\x1f \\x0d bell\\x07",
         nullptr},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80 host", nullptr, nullptr},
        {"bad \xff byte, lone \x80, cut \xe2\x82", "bad \\xff byte, lone \\x80, cut \\xe2\\x82",
         nullptr},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80, beyond \xf4\x90\x80\x80",
         "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80, beyond \\xf4\\x90\\x80\\x80", nullptr},
        {"C1 \xc2\x9b"
         "31m csi",
         "C1 \\xc2\\x9b31m csi", nullptr},
        {"two\nlines\tand a tab", nullptr, nullptr},
        {"back\\slash \\x41 stays", nullptr, nullptr},
        {"<\x1b> & \xff", "<\\x1b> & \\xff", "&lt;\\x1b&gt; &amp; \\xff"},
    };
    TempDir dir;
    // Control bytes in the file name itself must be escaped where the destination is named, in the
    // exit line.
    const std::string plain = dir / "run.log", xhtml = dir / "run.html",
                      odd = dir / "odd\x1b[2J.log";
    Child child = runChild(dir.path(), [&] {
        initLog();
        for (const std::string& destination : {std::string("stderr"), plain, xhtml}) {
            logSetDestination(destination.c_str());
            for (const auto& c : cases)
                LOG_WARNING("%s", c.message);
        }
        logSetDestination(odd.c_str());
        logExit(__FILE__, __LINE__, logFormat("bye \x1b]0;title\a"));
        logSetDestination("syslog");
        // An exit while logging to the system log also prints an exit line on standard output, and
        // the check on child.out expects it there.
        logExit(__FILE__, __LINE__, logFormat("gone \x1b[5m\xfe"));
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    const std::string plainText = readFile(plain), xhtmlText = readFile(xhtml),
                      oddText = readFile(odd);
    // Each case was logged to three destinations, so 3 × 9 = 27 warnings.
    const std::string warnings = std::to_string(3 * std::size(cases)) + " warnings";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string shown = c.plain ? c.plain : c.message;
        EXPECT_EQ(countOf(child.err, "WARNING: " + shown + "\n"), 1u) << child.err;
        EXPECT_EQ(countOf(plainText, "WARNING: " + shown + "\n"), 1u) << plainText;
        const std::string marked = c.xhtml ? c.xhtml : shown;
        EXPECT_EQ(countOf(xhtmlText, "</span>" + marked + "</dd>\n"), 1u);
    }
    // "\\\\x1b" in the source is the regular expression \\x1b, which matches the four literal
    // characters \x1b in the file.
    EXPECT_TRUE(regexSearch(oddText, "EXITED: bye \\\\x1b]0;title\\\\x07 \\(" + warnings +
                                         " logged to " + regexQuote(dir.path()) +
                                         "/odd\\\\x1b\\[2J\\.log, pid "))
        << oddText;
    EXPECT_TRUE(regexMatch(child.out, "varnobeam exited: gone \\\\x1b\\[5m\\\\xfe \\(1 fatal, " +
                                          warnings +
                                          " logged to syslog, pid [0-9]+, [^,]+ up\\)\n"))
        << child.out;
    // No destination may contain a raw control byte, whether it came from a message, a file name
    // or an exit text.
    for (const std::string* text : std::initializer_list<const std::string*>{
             &child.err, &plainText, &xhtmlText, &oddText, &child.out})
        EXPECT_EQ(controlBytes(*text), "") << *text;
    if (haveXmllint()) {
        EXPECT_EQ(xmlProblems(xhtml), "");
    }
}

// The XHTML log at path is one well-formed document whose note entry holds kept (the stray bytes
// escaped) between the entries before and after.
void expectNoteBetween(const std::string& path, const std::string& kept, const std::string& before,
                       const std::string& after) {
    std::string text = readFile(path);
    EXPECT_EQ(xmlProblems(path), "");
    EXPECT_EQ(countOf(text, TRAILER), 1u);
    EXPECT_TRUE(endsWith(text, TRAILER));
    size_t note = text.find("<dd class=\"note\">");
    ASSERT_NE(note, std::string::npos) << text.substr(0, 4096);
    // The search starts at the note, so the escaped stray bytes must lie inside or after it, never
    // before.
    const size_t at = text.find("</span>" + kept + "</dd>\n", note);
    EXPECT_NE(at, std::string::npos) << "the stray bytes, escaped, in the note";
    EXPECT_LT(text.find(before), note);
    EXPECT_LT(at, text.find(after));
}

TEST(LogFile, ForeignBytesBehindTheTrailerBecomeANote) {
    if (!haveXmllint())
        GTEST_SKIP() << "xmllint (package libxml2-utils) is not installed";
    TempDir dir;
    std::string path = dir / "run.xhtml";
    Child child = runChild(dir.path(), [&] {
        initLog();
        logSetDestination(path.c_str());
        LOG_WARNING("first");
        // The bytes written to standard error land behind the trailer; the logger must turn them
        // into a note before the next entry.
        fprintf(stderr, "<stray & bytes \xE4>\n"); // e.g. the X library complaining
        LOG_WARNING("second");
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    expectNoteBetween(path, "&lt;stray &amp; bytes \\xe4&gt;\n", "first", "second");
}

// Bytes this process has read so far, or -1 when the system does not count them.
long long bytesRead() {
    // The rchar line of /proc/self/io counts the bytes read through system calls; -1 results if
    // the file cannot be read or has no such line.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

// Stray output far beyond the trailer's length is found, kept as one note and followed by the
// next entries; afterwards an entry reads only the trailer again, not the grown file.
TEST(LogFile, MegabyteOfStrayOutputBecomesANote) {
    if (!haveXmllint())
        GTEST_SKIP() << "xmllint (package libxml2-utils) is not installed";
    TempDir dir;
    std::string path = dir / "run.html";
    std::string stray;
    // Grows the stray text until it is at least 1 MiB, far beyond the trailer's length.
    for (int i = 0; stray.size() < 1024 * 1024; i++)
        stray += "stray <" + std::to_string(i) + "> & more\n";
    Child child = runChild(dir.path(), [&] {
        initLog();
        logSetDestination(path.c_str());
        LOG_WARNING("first");
        CHILD_EXPECT(write(STDERR_FILENO, stray.data(), stray.size()) ==
                     static_cast<ssize_t>(stray.size()));
        LOG_WARNING("second");
        const long long before = bytesRead();
        for (int i = 0; i < 20; i++)
            LOG_WARNING("later %d", i);
        const long long after = bytesRead();
        // Twenty entries reading under 64 KiB shows that no entry re-reads the megabyte; if the
        // count is unavailable, this check is skipped.
        if (before >= 0 && after >= 0)
            CHILD_EXPECT(after - before < 64 * 1024);
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    expectNoteBetween(path, xmlEscaped(stray), "first", "second");
    std::string text = readFile(path);
    // Each < in the stray text must have been escaped, so the raw prefix "stray <" never appears.
    EXPECT_EQ(countOf(text, "stray <"), 0u) << "no stray byte left unescaped";
    EXPECT_LT(text.find("second"), text.find("later 0"));
    EXPECT_NE(text.find("later 19</dd>\n" + TRAILER), std::string::npos);
}

// Repeats "(&)" to a message of 16,383 characters, which grows 12-fold in XHTML.
std::string bracketedAmpersands() {
    std::string text;
    // 5461 × 3 = 16,383 characters; each "(&)" renders as a 36-character span, so the XHTML entry
    // runs to 5461 × 36 = 196,596 bytes.
    while (text.size() < 16383)
        text += "(&)";
    return text;
}
const std::string BRACKETED_AMPERSAND = "<span class=\"details\">(&amp;)</span>";

// Entries far beyond the working buffer are written whole.
TEST(LogFile, LongEntriesAreWrittenWhole) {
    if (!haveXmllint())
        GTEST_SKIP() << "xmllint (package libxml2-utils) is not installed";
    TempDir dir;
    std::string plain = dir / "long.log", xhtml = dir / "long.html";
    const std::string message = bracketedAmpersands();
    // 100,002 characters in all, passed straight to logEntry through logMessageDup, without going
    // through format handling.
    const std::string plainText = "<" + std::string(100000, 'z') + ">";
    Child child = runChild(dir.path(), [&] {
        initLog();
        logSetDestination(plain.c_str());
        logEntry(logCat.warning, __FILE__, __LINE__,
                 logMessageDup(plainText.data(), plainText.size()));
        logSetDestination(xhtml.c_str());
        LOG_WARNING("%s", message.c_str());
        LOG_WARNING("after");
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    EXPECT_EQ(countOf(readFile(plain), "WARNING: " + plainText + "\n"), 1u);
    std::string text = readFile(xhtml);
    std::string expected;
    // One span is expected per "(&)": 16,383 / 3 = 5461.
    for (size_t i = 0; i < message.size() / 3; i++)
        expected += BRACKETED_AMPERSAND;
    EXPECT_NE(text.find("</span>" + expected + "</dd>\n"), std::string::npos);
    EXPECT_TRUE(endsWith(text, TRAILER));
    EXPECT_EQ(xmlProblems(xhtml), "");
}

#if !defined(__SANITIZE_ADDRESS__)
// Without heap memory for a large entry the message is cut to the working buffer, and the XHTML
// document stays whole.
TEST(LogFile, LongEntryIsCutWhenNoMemoryIsLeft) {
    if (!haveXmllint())
        GTEST_SKIP() << "xmllint (package libxml2-utils) is not installed";
    TempDir dir;
    std::string xhtml = dir / "cut.html";
    const std::string parens = bracketedAmpersands();
    Child child = runChild(dir.path(), [&] {
        initLog();
        logSetDestination(xhtml.c_str());
        LOG_WARNING("first");
        // The message is formatted while memory is still free; only the rendering of the entry
        // then has to run short.
        char* message = logFormat("%s", parens.c_str());
        CHILD_EXPECT(message);
        // Grow the stack now; then leave no room for the 200 KB the rendered entry needs.
        volatile char reserve[512 * 1024];
        memset(const_cast<char*>(reserve), 0, sizeof reserve);
        long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        CHILD_EXPECT(statm && fscanf(statm, "%ld", &pages) == 1);
        fclose(statm);
        struct rlimit limit;
        // The first field of statm is the total program size in pages; the new limit leaves only
        // 64 KiB beyond the current size.
        limit.rlim_cur = limit.rlim_max =
            static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + 64 * 1024;
        CHILD_EXPECT(setrlimit(RLIMIT_AS, &limit) == 0);
        void* (*volatile allocate)(size_t) = malloc; // a call the compiler cannot drop
        // Takes 64 KiB blocks until malloc fails, so the heap has no free room left either.
        while (allocate(64 * 1024)) {
            // the free heap too is used up (the child ends soon)
        }
        // Confirms that a buffer for the roughly 200 KB rendered entry can no longer be obtained.
        CHILD_EXPECT(allocate(200 * 1024) == nullptr);
        logEntry(logCat.warning, __FILE__, __LINE__, message);
        LOG_WARNING("after");
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    std::string text = readFile(xhtml);
    size_t spans = countOf(text, "<span class=\"details\">(");
    // The cut entry must still be long, with more than 100 spans, yet below 16464 / 36 = 457
    // spans, far short of the full 5461.
    EXPECT_GT(spans, 100u);
    EXPECT_LT(spans, 16464u / BRACKETED_AMPERSAND.size());
    EXPECT_NE(text.find("after</dd>"), std::string::npos);
    EXPECT_TRUE(endsWith(text, TRAILER));
    EXPECT_EQ(xmlProblems(xhtml), "");
}
#endif

// The parameter selects the format: false runs a plain log, true an XHTML log.
class TwoProcesses : public ::testing::TestWithParam<bool> {};

TEST_P(TwoProcesses, AppendUnderTheLockWithoutLosingEntries) {
    const bool xhtml = GetParam();
    if (xhtml && !haveXmllint())
        GTEST_SKIP() << "xmllint (package libxml2-utils) is not installed";
    constexpr int ENTRIES = 500;
    TempDir dir;
    std::string path = dir / (xhtml ? "shared.html" : "shared.log");
    // Both children block on reading one byte from this pipe, so they start writing at nearly the
    // same moment.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    auto writer = [&](char tag) {
        return [&, tag] {
            initLog();
            char go;
            CHILD_EXPECT(read(gate[0], &go, 1) == 1);
            // Both children may try to create the file and write its document header; the counts
            // below allow only one header.
            logSetDestination(path.c_str()); // both may find the file missing
            const std::string pad(60, 'x');
            for (int i = 0; i < ENTRIES; i++) {
                LOG_WARNING("entry %c %03d %s", tag, i, pad.c_str());
                usleep(100); // lets the other process in, so that the two really contend
            }
            return 0;
        };
    };
    Child a = startChild(dir.path(), "a", writer('A'));
    Child b = startChild(dir.path(), "b", writer('B'));
    // The parent closes the read end, then writes exactly one byte per child, "gg", to release
    // them.
    close(gate[0]);
    ASSERT_EQ(write(gate[1], "gg", 2), 2);
    close(gate[1]);
    finishChild(a);
    finishChild(b);
    ASSERT_EQ(a.status, 0) << describe(a);
    ASSERT_EQ(b.status, 0) << describe(b);

    std::string text = readFile(path);
    std::map<std::string, int> seen;
    // Match groups: 1 is the stamp or its nine spaces, 2 the tag A or B, 3 the three-digit number;
    // keys look like "A042".
    const std::string plainEntry = "(" + STAMPED + "| {9})WARNING: entry ([AB]) ([0-9]{3}) x{60}";
    const std::string plainHeader = "[0-9][0-9]-[0-9][0-9]-[0-9][0-9] varnobeam 1.0 at .*";
    const std::string xhtmlEntry =
        "<dt class=\"warning\">(" + STAMPED +
        ")?</dt><dd class=\"warning\"><span class=\"pid\">[0-9]+</span><span "
        "class=\"src\">logdest_test[0-9]+</span>entry ([AB]) ([0-9]{3}) x{60}</dd>";
    int others = 0;
    for (const std::string& line : splitLines(text)) {
        std::vector<std::string> m;
        if (regexMatch(line, xhtml ? xhtmlEntry : plainEntry, &m))
            seen[m[2] + m[3]]++;
        else if (!xhtml && !line.empty() && !regexMatch(line, plainHeader))
            ADD_FAILURE() << "not a whole entry: " << line;
        else
            others++;
    }
    // 2 × 500 = 1000 distinct keys, each of which must be seen exactly once.
    EXPECT_EQ(seen.size(), 2u * ENTRIES);
    for (const auto& [key, count] : seen)
        EXPECT_EQ(count, 1) << key;
    if (xhtml) {
        EXPECT_EQ(countOf(text, "<?xml"), 1u);
        EXPECT_EQ(countOf(text, TRAILER), 1u);
        EXPECT_TRUE(endsWith(text, TRAILER));
        EXPECT_EQ(countOf(text, "<h4>"), 2u) << "one day header per process";
        EXPECT_EQ(xmlProblems(path), "");
    } else {
        // Each of the two processes adds one blank line and one day header, making 4 lines that
        // are not entries.
        EXPECT_EQ(others, 4) << "a blank line and a day header per process";
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndXhtml, TwoProcesses, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Xhtml" : "Plain"; });

TEST(LogDayHeader, NextHeaderIsDueAtTheNextLocalMidnight) {
    const struct {
        int year, month, day, hour, minute, second;
        int nextYear, nextMonth, nextDay;
    } cases[] = {
        {2024, 6, 10, 23, 59, 30, 2024, 6, 11}, {2024, 6, 10, 23, 59, 59, 2024, 6, 11},
        {2024, 6, 11, 0, 0, 0, 2024, 6, 12},    {2024, 3, 30, 23, 59, 50, 2024, 3, 31},
        {2024, 3, 31, 12, 0, 0, 2024, 4, 1},    {2024, 10, 27, 1, 30, 0, 2024, 10, 28},
        {2024, 12, 31, 23, 59, 59, 2025, 1, 1},
    };
    TempDir dir;
    std::string path = dir / "days.log";
    Child child = runChild(dir.path(), [&] {
        // The POSIX zone string makes the DST transition days of March and October 2024 one hour
        // shorter and longer, which mktime and localtime_r follow.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1); // days of 23 and 25 hours in 2024
        tzset();
        initLog();
        logSetDestination(path.c_str());
        // Switching to a file writes no header yet; 0 makes one due at the first entry, as the
        // line count below confirms.
        CHILD_EXPECT(logNextDayHeader() == 0);
        for (const auto& c : cases) {
            struct tm tm {};
            tm.tm_year = c.year - 1900;
            tm.tm_mon = c.month - 1;
            tm.tm_mday = c.day;
            tm.tm_hour = c.hour;
            tm.tm_min = c.minute;
            tm.tm_sec = c.second;
            // -1 lets mktime decide whether daylight saving time applies on that date.
            tm.tm_isdst = -1;
            time_t when = mktime(&tm);
            logDayHeader(when);
            time_t next = logNextDayHeader();
            struct tm due;
            localtime_r(&next, &due);
            // Whatever the length of the day, including the 23-hour March 31 and the 25-hour
            // October 27, the next header is due at local midnight.
            CHILD_EXPECT(next > when);
            CHILD_EXPECT(due.tm_hour == 0 && due.tm_min == 0 && due.tm_sec == 0);
            CHILD_EXPECT(due.tm_year == c.nextYear - 1900 && due.tm_mon == c.nextMonth - 1 &&
                         due.tm_mday == c.nextDay);
        }
        // The real time lies past the last schedule: the entry gets a header with today's date,
        // in the child's time zone, on either side of a midnight that falls in between (a second
        // early for a coarser clock the log may read).
        const std::string before = localDate("%y-%m-%d", realSeconds() - 1);
        LOG_WARNING("today");
        std::ofstream(dir / "today") << before << "\n"
                                     << localDate("%y-%m-%d", realSeconds()) << "\n";
        logSetDestination("none");
        // The destination "none" never needs a header, so the largest time_t is reported.
        CHILD_EXPECT(logNextDayHeader() == std::numeric_limits<time_t>::max());
        return 0;
    });
    ASSERT_EQ(child.status, 0) << describe(child);
    std::string text = readFile(path);
    std::vector<std::string> lines = splitLines(text);
    // Each case adds a blank line and a header (14 lines); the "today" entry adds a blank line, a
    // header and the entry itself: 17 lines in all.
    ASSERT_EQ(lines.size(), 2 * std::size(cases) + 3) << text;
    for (size_t i = 0; i < std::size(cases); i++) {
        char date[16];
        snprintf(date, sizeof date, "%02d-%02d-%02d", cases[i].year % 100, cases[i].month,
                 cases[i].day);
        EXPECT_EQ(lines[2 * i], "");
        // The header holds the two-digit date, the program name and version, the start time, pid,
        // host, uptime and the revision "rev1".
        EXPECT_TRUE(
            regexMatch(lines[2 * i + 1], std::string(date) + " varnobeam 1.0 at .+ \\(pid " +
                                             std::to_string(child.pid) + ", .+, .+ up, rev1\\)"))
            << lines[2 * i + 1];
    }
    const std::vector<std::string> today = splitLines(readFile(dir / "today"));
    ASSERT_EQ(today.size(), 2u);
    const std::string& header = lines[lines.size() - 2];
    EXPECT_TRUE(header.rfind(today[0], 0) == 0 || header.rfind(today[1], 0) == 0) << text;
    EXPECT_TRUE(regexMatch(lines.back(), STAMPED + "WARNING: today"));
}

TEST(FileLock, WaitsForTheHolderAndFailsOnReadOnlyStreams) {
    TempDir dir;
    std::string path = dir / "locked", done = dir / "done";
    FILE* held = fopen(path.c_str(), "w");
    ASSERT_NE(held, nullptr);
    // A return of 1 means the write lock was taken; the parent keeps holding it until its unlock
    // below.
    ASSERT_EQ(fileLockWrite(held), 1);
    Child waiter = startChild(dir.path(), "waiter", [&] {
        FILE* mine = fopen(path.c_str(), "a");
        CHILD_EXPECT(mine);
        CHILD_EXPECT(fileLockWrite(mine) == 1);
        writeFile(done, "locked");
        CHILD_EXPECT(fileUnlock(mine) == 1);
        return 0;
    });
    // After 300 ms, the missing "done" file shows the waiter is still blocked on the lock held by
    // the parent.
    usleep(300 * 1000);
    struct stat st;
    EXPECT_NE(stat(done.c_str(), &st), 0) << "the lock was taken while another process held it";
    EXPECT_EQ(fileUnlock(held), 1);
    finishChild(waiter);
    EXPECT_EQ(waiter.status, 0) << describe(waiter);
    EXPECT_EQ(readFile(done), "locked");
    fclose(held);

    FILE* readOnly = fopen(path.c_str(), "r");
    ASSERT_NE(readOnly, nullptr);
    // On a read-only stream the write lock must fail and return 0.
    EXPECT_EQ(fileLockWrite(readOnly), 0);
    fclose(readOnly);
}

TEST(FileReopenStream, MovesTheStreamOnlyWhenThePathOpens) {
    TempDir dir;
    std::string a = dir / "a", b = dir / "b";
    FILE* stream = fopen(a.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    int fd = fileno(stream);
    // On success the same FILE and the same descriptor number are kept, now pointing to b.
    EXPECT_EQ(fileReopenStream(stream, b.c_str(), "w"), stream);
    EXPECT_EQ(fileno(stream), fd);
    fputs("to b\n", stream);
    fflush(stream);
    // A failed reopen returns nullptr and leaves the stream on b: "r+" does not create "absent",
    // and "missing/c" has no directory.
    EXPECT_EQ(fileReopenStream(stream, (dir / "missing/c").c_str(), "w"), nullptr);
    EXPECT_EQ(fileReopenStream(stream, (dir / "absent").c_str(), "r+"), nullptr);
    fputs("still b\n", stream);
    fflush(stream);
    EXPECT_EQ(fileReopenStream(stream, a.c_str(), "a"), stream);
    fputs("appended\n", stream);
    fclose(stream);
    EXPECT_EQ(readFile(b), "to b\nstill b\n");
    EXPECT_EQ(readFile(a), "appended\n");
}

} // namespace
