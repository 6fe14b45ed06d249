// Installation paths from the wrapper's variables, the text domain, the version text and the
// information report (run in forked children, since it ends the process).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <libintl.h>
#include <locale.h>
#include <optional>
#include <pwd.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "framework/install.h"
#include "runtime/logging.h"
#include "runtime/strutil.h"
#include "support/catalogue.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "support/xtestsupport.h"

using testsupport::ChildOutput;
using testsupport::finishChild;
using testsupport::logged;
using testsupport::LogRecorder;
using testsupport::writeCatalogue;

// The C library's tempnam, replaced in this program to show that no temporary path uses it.
int tempnamCalls = 0;
// Calls to tempnam in this program reach this definition, which only counts the call and returns
// null. The temporary-file test then checks that the count is still zero.
extern "C" char* tempnam(const char*, const char*) noexcept {
    tempnamCalls++;
    return nullptr;
}

namespace {

// The name the log is started with: the default log file and the report show it as started,
// without its directories, "_xc".
constexpr const char* PROGRAM = "/opt/bin/_xc";
// Passed to logInit as the revision, and expected verbatim on the Revision line of every report
// built by report().
constexpr const char* REVISION = "rev-test";

// Set by the global environment before any test runs. runChild writes its capture files here, and
// several tests build their own directories beneath it.
std::string tempDir;

// Global environment that gtest sets up before the tests and tears down after them. It gives
// tempDir a fresh temporary directory and starts the log.
class InstallEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // If SetUp runs again, emplace destroys the earlier TempDir before making the new one.
        dir_.emplace("test_install");
        tempDir = dir_->path();
        ASSERT_FALSE(tempDir.empty());
        // Static, so the log is started only once per process even when SetUp runs again. The
        // single argv entry is the path whose last component, "_xc", the log name and report show.
        static bool logStarted = false;
        if (!logStarted) {
            char* argv[] = {const_cast<char*>(PROGRAM), nullptr};
            logInit(1, argv, "test", REVISION);
            logStarted = true;
        }
    }
    // Destroying the TempDir happens after every test has run, so child capture files stay in
    // place for the whole run.
    void TearDown() override { dir_.reset(); }

  private:
    std::optional<testsupport::TempDir> dir_;
};

// Registered during static initialization, before main hands control to gtest, which takes
// ownership of the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new InstallEnvironment);

// Every variable a Variables object saves and restores. TMPDIR is never set by the constructor,
// but it is saved, so a test may change it with set and still get it back.
const char* const VARIABLES[] = {"VARNOBEAM_HOME", "VARNOBEAM_ETC", "VARNOBEAM_VAR", "TMPDIR"};

// Sets the installation variables for the lifetime of the object (null unsets) and restores
// them afterwards.
class Variables {
  public:
    // Saves every variable before changing any of them. The value is copied into a string because
    // a later setenv may invalidate the pointer getenv returned.
    Variables(const char* home, const char* etc, const char* var) {
        for (const char* name : VARIABLES) {
            const char* value = getenv(name);
            saved_.push_back({name, value != nullptr, value ? value : ""});
        }
        set("VARNOBEAM_HOME", home);
        set("VARNOBEAM_ETC", etc);
        set("VARNOBEAM_VAR", var);
    }
    // A variable that was absent when saved is unset again, not left set to an empty value.
    ~Variables() {
        for (const Saved& s : saved_)
            set(s.name, s.set ? s.value.c_str() : nullptr);
    }
    // Copying is deleted because two copies would each restore the environment when destroyed.
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;
    // A null value unsets the variable. Otherwise setenv overwrites any existing value.
    static void set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

  private:
    // name points at one of the VARIABLES literals, so it stays valid for the whole program.
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// Builds the expected error text. For example, pattern "*_HOME" gives "Environment variable *_HOME
// not set - Be sure to start the wrapper script".
std::string missing(const char* pattern) {
    return std::string("Environment variable ") + pattern +
           " not set - Be sure to start the wrapper script";
}

// Runs body in a forked child with its standard output and error captured; the child ends with
// status 0 when body returns. A child still running after 20 seconds is killed.
ChildOutput runChild(const std::function<void()>& body) {
    // Both capture files are truncated by each child when it opens them, so every call reads only
    // the output of its own child.
    const std::string outPath = tempDir + "/child.out", errPath = tempDir + "/child.err";
    // Flushing before fork keeps text that is still buffered from being written twice, once by
    // each process.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit status 120 marks a child that could not open its capture files, as distinct from
        // the 0 a finished body gives.
        if (out < 0 || err < 0)
            _exit(120);
        // After dup2, the child's stdout and stderr streams write into the capture files.
        dup2(out, 1);
        dup2(err, 2);
        body();
        fflush(stdout);
        fflush(stderr);
        // _exit skips the atexit handlers and static destructors, which belong to the parent's
        // gtest state. That is why both streams were flushed by hand first.
        _exit(0);
    }
    // A failed fork returns -1. The failure is recorded and an empty ChildOutput is returned.
    EXPECT_GT(pid, 0);
    if (pid <= 0)
        return {};
    return finishChild(pid, 20, "child", outPath, errPath);
}

// Name of the real user from the password database, or "?" when there is no entry. Tests use it to
// build the expected log file name "_xc-<login>.log".
std::string loginName() {
    const passwd* entry = getpwuid(getuid());
    return entry ? entry->pw_name : "?";
}

// Builds the expected Platform line. A machine of "x86_64" or "ia64" counts as 64-bit, so machine
// "x86_64" with release R gives "    Platform: Linux (x86_64) R\n".
std::string platformLine() {
    utsname u{};
    EXPECT_EQ(uname(&u), 0);
    const bool wide = strcmp(u.machine, "x86_64") == 0 || strcmp(u.machine, "ia64") == 0;
    return std::string("    Platform: ") + (wide ? "Linux (x86_64)" : "Linux (x86_32)") + " " +
           u.release + "\n";
}

// The report for the given manual and log lines' values.
std::string report(const std::string& manual, const std::string& log) {
    // The seven lines: a blank line, then Version, Revision, Manual, Log dest. and Platform, then
    // another blank line. The Version line always names x86_64, whatever the machine.
    return std::string(" \n") + "     Version: _xc " + versionString() + " for Linux (x86_64)\n" +
           "    Revision: " + REVISION + "\n" + "      Manual: " + manual + "\n" +
           "   Log dest.: " + log + "\n" + platformLine() + " \n";
}

// Errors are ignored. A directory that could not be made shows up later as a failed lstat or a
// missing catalogue.
void makeDirectories(const std::string& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
}

TEST(FilesPath, PathsFromTheInstallationVariables) {
    // 99 is not one of the kinds. It appears only with an absolute name, which is returned
    // unchanged whatever the kind.
    constexpr int UNKNOWN = 99;
    struct Case {
        const char *home, *etc, *var;
        const char* name;
        int kind;
        const char* path;    // expected path, when no error
        const char* missing; // the variable named by the error, or null
    } cases[] = {
        {"/opt/x", nullptr, nullptr, "displayLookup", FILES_BIN, "/opt/x/bin/displayLookup",
         nullptr},
        {"/opt/x/", nullptr, nullptr, "displayLookup", FILES_BIN, "/opt/x/bin/displayLookup",
         nullptr},
        {"/opt/x", nullptr, nullptr, "de/LC_MESSAGES", FILES_LOCALE,
         "/opt/x/share/locale/de/LC_MESSAGES", nullptr},
        {"/opt/x", nullptr, nullptr, "index.html", FILES_MANUAL, "/opt/x/share/manual/index.html",
         nullptr},
        {nullptr, "/etc/x", "/var/x", "displayLookup", FILES_BIN, nullptr, "*_HOME"},
        {nullptr, "/etc/x", "/var/x", "", FILES_LOCALE, nullptr, "*_HOME"},
        {nullptr, "/etc/x", "/var/x", "index.html", FILES_MANUAL, nullptr, "*_HOME"},
        {nullptr, "/etc/x", nullptr, "a.conf", FILES_ETC, "/etc/x/a.conf", nullptr},
        {nullptr, "/etc/x/", nullptr, "a.conf", FILES_ETC, "/etc/x/a.conf", nullptr},
        {"/opt/x", nullptr, "/var/x", "a.conf", FILES_ETC, nullptr, "*_ETC"},
        {nullptr, "/etc/x", "/var/x", "a.log", FILES_LOGS, "/var/x/logs/a.log", nullptr},
        {nullptr, "/etc/x", "/var/x/", "state", FILES_VAR, "/var/x/state", nullptr},
        // Without the variable-data directory, logs and state go to the configuration directory.
        {"/opt/x", "/etc/x", nullptr, "a.log", FILES_LOGS, "/etc/x/a.log", nullptr},
        {"/opt/x", "/etc/x", nullptr, "state", FILES_VAR, "/etc/x/state", nullptr},
        {"/opt/x", nullptr, nullptr, "a.log", FILES_LOGS, nullptr, "*_VAR"},
        {"/opt/x", nullptr, nullptr, "state", FILES_VAR, nullptr, "*_VAR"},
        // An absolute name is taken as it stands, whatever the kind and the environment.
        {nullptr, nullptr, nullptr, "/tmp/a", FILES_BIN, "/tmp/a", nullptr},
        {nullptr, nullptr, nullptr, "/tmp/a", FILES_ETC, "/tmp/a", nullptr},
        {nullptr, nullptr, nullptr, "/tmp/a", FILES_TEMP, "/tmp/a", nullptr},
        {nullptr, nullptr, nullptr, "/tmp/a", FILES_LOGS, "/tmp/a", nullptr},
        {nullptr, nullptr, nullptr, "/tmp/a", UNKNOWN, "/tmp/a", nullptr},
    };
    // A separate Variables per case restores the environment before the next case sets its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
        Variables variables(c.home, c.etc, c.var);
        char out[FILES_PATH_SIZE];
        // filesPath returns null on success and error text otherwise. The path is written into
        // out.
        const char* error = filesPath(c.name, static_cast<FilesPathKind>(c.kind), out);
        if (c.missing) {
            ASSERT_NE(error, nullptr);
            // Comparing the returned pointer with a std::string compares the text, not the
            // addresses.
            EXPECT_EQ(error, missing(c.missing));
        } else {
            EXPECT_EQ(error, nullptr) << error;
            EXPECT_STREQ(out, c.path);
        }
    }
}

// A relative name with an unknown kind, 7, still returns no error, but exactly one record is
// logged with category "problem" and message "UNE".
TEST(FilesPath, UnknownKindIsReportedAsProblem) {
    LogRecorder recorder;
    char out[FILES_PATH_SIZE];
    EXPECT_EQ(filesPath("plain", static_cast<FilesPathKind>(7), out), nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].category, "problem");
    EXPECT_EQ(logged[0].message, "UNE");
}

// A 5000-character home cannot fit, so out holds its first FILES_PATH_SIZE-1 characters and a
// terminator. out[FILES_PATH_SIZE] keeping its 'x' shows nothing is written past the buffer size.
TEST(FilesPath, LongPathsAreCut) {
    const std::string home(5000, 'h');
    Variables variables(home.c_str(), nullptr, nullptr);
    char out[FILES_PATH_SIZE + 16];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(filesPath("name", FILES_BIN, out), nullptr);
    EXPECT_EQ(std::string(out), home.substr(0, FILES_PATH_SIZE - 1));
    EXPECT_EQ(out[FILES_PATH_SIZE], 'x');

    // An absolute name that is too long is cut to the same length.
    const std::string name = "/" + std::string(5000, 'n');
    EXPECT_EQ(filesPath(name.c_str(), FILES_ETC, out), nullptr);
    EXPECT_EQ(std::string(out), name.substr(0, FILES_PATH_SIZE - 1));

    // The directory fits but the name does not.
    const std::string shortHome = "/opt/x";
    // Changes only the home inside the scope of the earlier Variables object, whose destructor
    // restores it.
    Variables::set("VARNOBEAM_HOME", shortHome.c_str());
    EXPECT_EQ(filesPath(std::string(5000, 'n').c_str(), FILES_MANUAL, out), nullptr);
    // The 20-character directory prefix is kept whole, and the name fills the rest up to
    // FILES_PATH_SIZE-1 characters.
    EXPECT_EQ(strlen(out), FILES_PATH_SIZE - 1);
    EXPECT_EQ(std::string(out).substr(0, 20), "/opt/x/share/manual/");
}

TEST(FilesPath, TemporaryFilesAreNewInTheVariableThenConfigurationThenSystemDirectory) {
    // Three distinct directories, so the prefix check shows which one filesPath chose. Priority is
    // the variable-data directory, then configuration, then TMPDIR.
    const std::string var = tempDir + "/tvar", etc = tempDir + "/tetc", tmp = tempDir + "/ttmp";
    makeDirectories(var);
    makeDirectories(etc);
    makeDirectories(tmp);
    struct Case {
        const char *etc, *var;
        std::string directory;
    } cases[] = {
        {etc.c_str(), var.c_str(), var}, {etc.c_str(), nullptr, etc}, {nullptr, nullptr, tmp}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        Variables variables(nullptr, c.etc, c.var);
        // Set inside the case's scope. Variables saved TMPDIR, so the old value returns
        // afterwards.
        Variables::set("TMPDIR", tmp.c_str());
        // Each file gets its own contents, which no later call may touch.
        std::vector<std::string> made;
        for (int i = 0; i < 50; i++) {
            char path[FILES_PATH_SIZE];
            ASSERT_EQ(filesPath("vb", FILES_TEMP, path), nullptr);
            // rfind with start position 0 matches only at the beginning, so this checks that the
            // path starts with the directory followed by "/vb".
            EXPECT_EQ(std::string(path).rfind(c.directory + "/vb", 0), 0u) << path;
            struct stat st;
            // lstat does not follow links, so a symbolic link would fail the regular-file check.
            ASSERT_EQ(lstat(path, &st), 0) << path;
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_size, 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "private to its owner";
            // Each file gets distinct contents. Reading them all back after the 50 calls shows
            // that no later call truncated or reused an earlier file.
            std::ofstream(path) << "file " << i;
            made.push_back(path);
        }
        for (size_t i = 0; i < made.size(); i++) {
            std::ifstream in(made[i]);
            std::string contents((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(contents, "file " + std::to_string(i)) << made[i];
        }
        size_t files = 0;
        // The entry count must equal 50, so every call made exactly one file and left nothing else
        // behind.
        for (const auto& entry : std::filesystem::directory_iterator(c.directory)) {
            (void)entry;
            files++;
        }
        EXPECT_EQ(files, made.size()) << "one new file per call";
        for (const std::string& path : made)
            unlink(path.c_str());
    }
    // A directory that does not exist gives the error and no file.
    Variables variables(nullptr, nullptr, (tempDir + "/missing").c_str());
    char path[FILES_PATH_SIZE];
    EXPECT_STREQ(filesPath("vb", FILES_TEMP, path), "tempnam() failed");
    EXPECT_FALSE(std::filesystem::exists(tempDir + "/missing"));
    EXPECT_EQ(tempnamCalls, 0) << "the C library's tempnam only names a file";
}

TEST(InstallDirectories, HomeEtcAndLocale) {
    {
        Variables variables("/opt/x", "/etc/x", nullptr);
        // ASSERT stops the block here, so the string comparisons below never receive a null
        // pointer.
        ASSERT_NE(homeDirectory(), nullptr);
        EXPECT_STREQ(homeDirectory(), "/opt/x");
        EXPECT_STREQ(etcDirectory(), "/etc/x");
        EXPECT_STREQ(localeDirectory(), "/opt/x/share/locale/");
        EXPECT_STREQ(manualPath(), "/opt/x/share/manual/index.html");
        // The home is a copy: later changes of the variable do not reach a result already taken.
        const char* home = homeDirectory();
        setenv("VARNOBEAM_HOME", "/other/", 1);
        EXPECT_STREQ(home, "/opt/x");
        EXPECT_STREQ(localeDirectory(), "/other/share/locale/");
    }
    {
        Variables variables(nullptr, nullptr, nullptr);
        // With no variables set, the directory queries return null, and the manual falls back to
        // an http or https address.
        EXPECT_EQ(homeDirectory(), nullptr);
        EXPECT_EQ(etcDirectory(), nullptr);
        EXPECT_EQ(localeDirectory(), nullptr);
        EXPECT_TRUE(std::regex_match(manualPath(), std::regex("https?://[^ ]+"))) << manualPath();
    }
}

// The variable-data directory wins, with a "logs" subdirectory. Without it the file sits directly
// in the configuration directory, and with neither variable set the destination is "stderr".
TEST(InstallDirectories, DefaultLogDestination) {
    const std::string file = "_xc-" + loginName() + ".log";
    struct Case {
        const char *etc, *var;
        std::string expected;
    } cases[] = {
        {"/etc/x", nullptr, "/etc/x/" + file},
        {nullptr, "/var/x", "/var/x/logs/" + file},
        {"/etc/x", "/var/x", "/var/x/logs/" + file},
        {nullptr, nullptr, "stderr"},
    };
    for (const Case& c : cases) {
        Variables variables("/opt/x", c.etc, c.var);
        EXPECT_EQ(logFileDefault(), c.expected);
    }
}

TEST(Version, ProductAndVersionText) {
    EXPECT_STREQ(productName(), "Varnobeam");
    const char* version = versionString();
    // The same pointer on every call shows that the text is built once and kept.
    EXPECT_EQ(versionString(), version) << "built once";
    std::cmatch parts;
    // Groups 1 to 3 capture the year, month and day after "8.1.".
    ASSERT_TRUE(std::regex_match(version, parts, std::regex(R"(8\.1\.(\d{4})(\d\d)(\d\d))")))
        << version;
    const int month = std::stoi(parts[2]), day = std::stoi(parts[3]);
    EXPECT_TRUE(month >= 1 && month <= 12) << version;
    EXPECT_TRUE(day >= 1 && day <= 31) << version;
    // Built no later than now.
    const time_t now = time(nullptr);
    char today[16];
    strftime(today, sizeof today, "%Y%m%d", localtime(&now));
    // The date is compared as the number YYYYMMDD and may be at most one greater than the local
    // date of today.
    EXPECT_LE(std::stol(std::string(parts[1]) + std::string(parts[2]) + std::string(parts[3])),
              std::stol(today) + 1);
}

// Runs in a child because localeInit changes the process-wide locale and text domain.
TEST(LocaleInit, BindsTheDomainToTheInstallation) {
    const std::string home = tempDir + "/home";
    ChildOutput child = runChild([&] {
        setenv("VARNOBEAM_HOME", home.c_str(), 1);
        // LC_ALL is C.UTF-8 while the current locale is "C". Afterwards the messages category
        // reports C.UTF-8 but ctype stays C, so localeInit sets only LC_MESSAGES from the
        // environment.
        setenv("LC_ALL", "C.UTF-8", 1);
        setlocale(LC_ALL, "C");
        const char* error = localeInit("varnobeam", "");
        printf("error=%s\n", error ? error : "none");
        // A null argument queries the current binding without changing it.
        printf("directory=%s\n", bindtextdomain("varnobeam", nullptr));
        printf("domain=%s\n", textdomain(nullptr));
        printf("codeset=%s\n", bind_textdomain_codeset("varnobeam", nullptr));
        printf("messages=%s\n", setlocale(LC_MESSAGES, nullptr));
        printf("ctype=%s\n", setlocale(LC_CTYPE, nullptr));
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "error=none\n"
                         "directory=" +
                             home +
                             "/share/locale/\n"
                             "domain=varnobeam\n"
                             "codeset=UTF-8\n"
                             "messages=C.UTF-8\n"
                             "ctype=C\n");
}

// Without a home, localeInit returns an error naming no variable, and the text domain stays at
// gettext's default, "messages".
TEST(LocaleInit, WithoutHomeNothingIsBound) {
    ChildOutput child = runChild([] {
        unsetenv("VARNOBEAM_HOME");
        const char* error = localeInit("varnobeam", "");
        printf("error=%s\n", error ? error : "none");
        printf("domain=%s\n", textdomain(nullptr));
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, "error=Environment variable not set - Be sure to start the wrapper "
                         "script\ndomain=messages\n");
}

TEST(InformationReport, SevenLinesAndStatusZero) {
    const std::string file = "_xc-" + loginName() + ".log";
    const std::string longHome =
        "/opt/an installation home whose name is long enough to need a second line";
    struct Case {
        const char *home, *etc, *var;
        std::string manual, log;
    } cases[] = {
        {"/opt/x", "/etc/x", "/var/x", "/opt/x/share/manual/index.html", "/var/x/logs/" + file},
        {"/opt/x/", "/etc/x", nullptr, "/opt/x/share/manual/index.html", "/etc/x/" + file},
        {longHome.c_str(), nullptr, nullptr,
         wordWrap((longHome + "/share/manual/index.html").c_str()), "stderr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        // printInfoAndExit ends the process, so it runs in a child. The child's exit status and
        // captured output are checked instead.
        ChildOutput child = runChild([&] {
            Variables variables(c.home, c.etc, c.var);
            printInfoAndExit();
        });
        EXPECT_EQ(child.status, 0);
        EXPECT_EQ(child.out, report(c.manual, c.log));
        EXPECT_EQ(child.err, "");
    }
    // Wrapping puts a newline followed by thirteen spaces into the long manual path.
    EXPECT_NE(std::string(cases[2].manual).find("\n             "), std::string::npos)
        << "the long manual path is wrapped";

    // Without any installation the report still works.
    std::string online;
    {
        // The online manual address is computed in the parent under the same empty environment the
        // child will have.
        Variables variables(nullptr, nullptr, nullptr);
        online = manualPath();
    }
    ChildOutput child = runChild([] {
        Variables variables(nullptr, nullptr, nullptr);
        printInfoAndExit();
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, report(online, "stderr"));
}

TEST(InformationReport, EveryLineGoesThroughTheTextDomain) {
    const std::string home = tempDir + "/translated";
    // The catalogue sits under C.UTF-8 because the child sets LC_ALL to that locale.
    const std::string catalogue = home + "/share/locale/C.UTF-8/LC_MESSAGES";
    makeDirectories(catalogue);
    const char* formats[] = {" \n",
                             "     Version: %s %s for %s\n",
                             "    Revision: %s\n",
                             "      Manual: %s\n",
                             "   Log dest.: %s\n",
                             "    Platform: %s %s\n"};
    std::vector<std::pair<std::string, std::string>> entries;
    for (const char* format : formats)
        entries.push_back({format, std::string("\xc2\xbb") + format});
    writeCatalogue(catalogue + "/varnobeam.mo", entries);

    ChildOutput child = runChild([&] {
        Variables variables(home.c_str(), nullptr, "/var/x");
        setenv("LC_ALL", "C.UTF-8", 1);
        // With LANGUAGE unset, gettext takes the language from LC_ALL alone.
        unsetenv("LANGUAGE");
        // Any error text would be printed before the report and make the output differ from the
        // expected text.
        if (const char* error = localeInit("varnobeam", ""))
            printf("%s\n", error);
        printInfoAndExit();
    });
    EXPECT_EQ(child.status, 0);
    std::string expected;
    std::string plain =
        report(home + "/share/manual/index.html", "/var/x/logs/_xc-" + loginName() + ".log");
    // Puts the two bytes in front of each report line. Every line of plain ends in a newline, so
    // find always succeeds here.
    for (size_t start = 0; start < plain.size();) {
        const size_t end = plain.find('\n', start) + 1;
        expected += "\xc2\xbb" + plain.substr(start, end - start);
        start = end;
    }
    EXPECT_EQ(child.out, expected);
}

} // namespace
