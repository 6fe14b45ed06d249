// Machine, user and build facts.
#include "runtime/sysinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// sysHostName keeps at most 79 characters of what gethostname reports, and a second call returns
// the same pointer, so every caller shares one buffer that the first call fills.
TEST(SysInfo, HostNameIsReadOnceIntoOneBuffer) {
    char expected[256] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    const char* name = sysHostName();
    EXPECT_EQ(std::string(name), std::string(expected).substr(0, 79));
    EXPECT_EQ(sysHostName(), name);
}

TEST(SysInfo, PlatformAndSystem) {
    EXPECT_STREQ(sysPlatformText(), "Linux (x86_64)");
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    // Only x86_64 and ia64 machines get the 64-bit system name; any other machine string gets the
    // 32-bit text, while the platform text stays fixed.
    bool wide = strcmp(u.machine, "x86_64") == 0 || strcmp(u.machine, "ia64") == 0;
    EXPECT_STREQ(sysOsName(), wide ? "Linux (x86_64)" : "Linux (x86_32)");
    EXPECT_STREQ(sysOsRelease(), u.release);
}

TEST(SysInfo, UserNamesComeFromThePasswordEntry) {
    struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(sysUserName(), entry->pw_name);
    // The expected full name is the GECOS field up to its first comma, or the whole field when it
    // has none; a null field counts as empty.
    std::string gecos = entry->pw_gecos ? entry->pw_gecos : "";
    EXPECT_EQ(std::string(sysUserFullName()), gecos.substr(0, gecos.find(',')));
}

TEST(SysInfo, BuildDateNumber) {
    struct Case {
        const char* date;
        long number;
    } cases[] = {
        {"Oct 12 2021", 20211012}, {"Jan  5 2021", 20210105}, {"jan 5 2021", 20210105},
        {"Dec 31 1999", 19991231}, {"Foo 12 2021", 20211312},
    };
    // Month names match in any case, and a padded day such as "Jan  5" reads as 5. An unknown
    // month name yields month 13, so "Foo 12 2021" gives 20211312 rather than an error.
    for (const auto& c : cases)
        EXPECT_EQ(buildDateNumber(c.date), c.number) << c.date;
    EXPECT_GT(buildDateNumber(__DATE__), 20200000);
}

TEST(SysInfo, CopyrightFitsOneLine) {
    std::string line = copyrightLine();
    EXPECT_LE(line.size(), 79u);
    EXPECT_NE(line.find("2021"), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(SysInfo, GreetingFollowsTheLocalHour) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        int hour, minute;
        const char* text;
    } cases[] = {
        {4, 59, "Welcome Ann"},        {5, 0, "Good Morning Ann"},  {11, 59, "Good Morning Ann"},
        {12, 0, "Good Afternoon Ann"}, {18, 0, "Good Evening Ann"}, {22, 59, "Good Evening Ann"},
        {23, 0, "Welcome Ann"},
    };
    for (const auto& c : cases) {
        // With TZ set to UTC, ten whole days after the epoch plus the hour and minute makes the
        // local hour equal c.hour. The cases sit on the edges at 05:00, 12:00, 18:00 and 23:00.
        time_t when = 86400 * 10 + c.hour * 3600 + c.minute * 60;
        EXPECT_STREQ(greetingText("Ann", when), c.text) << c.hour << ":" << c.minute;
    }
    EXPECT_STREQ(greetingText("Ann", 0), "Welcome Ann");
    EXPECT_STREQ(farewellText("Ann"), "Good bye Ann");
}

TEST(SysInfo, LanguageNames) {
    struct Case {
        const char *code, *name;
    } cases[] = {{"en", "English"}, {"de", "German"},   {"fr", "French"},
                 {"es", "Spanish"}, {"eng", "Unknown"}, {"EN", "Unknown"}};
    for (const auto& c : cases)
        EXPECT_STREQ(languageName(c.code), c.name) << c.code;
}

} // namespace
