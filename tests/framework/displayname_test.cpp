// Display names: syntax, parts, canonical form, equality and derived names by tables, and the
// resolving of names without a colon through the stand-in look-up program and through helpers
// that fail, hang up, talk too much or never end.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "framework/displayname.h"
#include "runtime/durations.h"
#include "runtime/signals.h"
#include "framework/install.h"
#include "runtime/sysinfo.h"
#include "support/child.h"
#include "support/tempdir.h"
#include "support/testresolver.h"
#include "support/xtestsupport.h"

#ifndef DISPLAY_LOOKUP_PROGRAM
#error "DISPLAY_LOOKUP_PROGRAM names the built stand-in look-up program"
#endif
#ifndef PROBE_PRELOAD_LIBRARY
#error "PROBE_PRELOAD_LIBRARY names the built probe library"
#endif

using testsupport::loggedMessages;
using testsupport::LogRecorder;
using testsupport::NamedDisplay;

namespace {

// Registering at namespace scope puts the environment in place during static initialisation,
// before any test of the file runs; gtest takes ownership of the object.
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::Environment("test_displayname"));

// '@' stands for this host's name, '^' for it in capitals.
std::string expand(const char* text) {
    // Builds a name for the tables from a pattern: with a host named "box", "^:1" becomes "BOX:1"
    // and "@x:0" becomes "boxx:0"; every other character is copied as it is.
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p == '@') {
            out += sysHostName();
        } else if (*p == '^') {
            // Each byte is cast to unsigned char before toupper, since passing a negative char
            // value to toupper is undefined.
            for (const char* h = sysHostName(); *h; h++)
                out += static_cast<char>(toupper(static_cast<unsigned char>(*h)));
        } else {
            out += *p;
        }
    }
    return out;
}

// What the tests' resolver must say for a case to hold; asked directly, not through the code
// under test.
enum class Needs {
    // Always holds; used by cases that make no demand on the resolver.
    Nothing,
    ThisHostNamesItself,    // this host's official name is its name
    LocalhostIsNotThisHost, // "localhost" is not this host's official name
    LoopbackIsLocalhost,    // 127.0.0.1 and "localhost" both have the official name "localhost"
};

// A host the tests' resolver cannot answer gives the empty string, which fails ThisHostNamesItself
// and LoopbackIsLocalhost but satisfies LocalhostIsNotThisHost.
std::string officialName(const char* host) {
    return testsupport::testResolveHost(host).value_or("");
}

// Host names are compared without regard to case, except for the loopback condition, which needs
// the exact text "localhost" for both questions.
bool holds(Needs needs) {
    switch (needs) {
    case Needs::Nothing:
        return true;
    case Needs::ThisHostNamesItself:
        return strcasecmp(officialName(sysHostName()).c_str(), sysHostName()) == 0;
    case Needs::LocalhostIsNotThisHost:
        return strcasecmp(officialName("localhost").c_str(), sysHostName()) != 0;
    case Needs::LoopbackIsLocalhost:
        return officialName("localhost") == "localhost" && officialName("127.0.0.1") == "localhost";
    }
    // Reached only for a value outside the enumerators, since each enumerator returns inside the
    // switch.
    return false;
}

// A case the tests' resolver cannot show is left out, and said so.
void skipped(Needs needs) {
    // Indexed by the enumerator's value, so the order must follow the enum; Nothing maps to the
    // empty text because holds never fails for it.
    static const char* const names[] = {"", "this host's official name is its name",
                                        "\"localhost\" is not this host",
                                        "127.0.0.1 and \"localhost\" are named \"localhost\""};
    // Only the one case is reported and left out; the calling loop goes on with the next case, and
    // the test still passes.
    printf("[ SKIPPED  ] a case that needs: %s\n", names[static_cast<int>(needs)]);
}

// Sets or removes an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    // The previous value is copied into a std::string before anything is changed, because a later
    // setenv may overwrite the text that getenv returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        // A null value means the variable is removed for the object's lifetime rather than set to
        // empty.
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back exactly the state found, set or absent; objects for the same name restore
    // correctly when destroyed in reverse order of construction.
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    // Copying is refused so that only one object ever restores the variable.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::string old_;
    // Tells a variable that was absent apart from one that was set to the empty string.
    bool had_ = false;
};

// Turns null into printable text, so a null result can be compared with EXPECT_EQ and shown in
// failure messages; a real "(null)" text would look the same.
std::string orNull(const char* text) {
    return text != nullptr ? text : "(null)";
}

} // namespace

// Each rule has its own message, and the table shows the order of the checks: colon, host,
// presence of a display number, its form, then the screen. Leading zeros are refused ("00", "01",
// "0.00") while "0" and "10" pass, and any character after the digits other than a '.' makes the
// display number invalid, as in "host:0:1".
TEST(DisplayNameCheck, MessagesByRule) {
    struct Case {
        const char* name;
        const char* error; // null: valid
    } cases[] = {
        {":0", nullptr},
        {"host:0.1", nullptr},
        {"tcp/host:10.12", nullptr},
        {"a b:0", nullptr}, // white space inside the host is no fault
        {"", "No colon in display name"},
        {"host", "No colon in display name"},
        {"host :0", "Invalid host name in display name"},
        {"host\t:0", "Invalid host name in display name"},
        {":", "No display number in display name"},
        {"host:", "No display number in display name"},
        {"host:.1", "No display number in display name"},
        {"host:00", "Invalid display number in display name"},
        {"host:01", "Invalid display number in display name"},
        {"host:0a", "Invalid display number in display name"},
        {"host:0:1", "Invalid display number in display name"},
        {"host::0", "Invalid display number in display name"},
        {"host:0.", "No screen number in display name"},
        {"host:0.01", "Invalid screen number in display name"},
        {"host:0.00", "Invalid screen number in display name"},
        {"host:0.a", "Invalid screen number in display name"},
        {"host:0.1.2", "Invalid screen number in display name"},
        {"host:0.10", nullptr},
        {"host:10.0", nullptr},
    };
    // Streaming the name labels each failing row.
    for (const Case& c : cases)
        EXPECT_EQ(orNull(displayNameCheck(c.name)), orNull(c.error)) << c.name;
}

// Numbers that no display or screen can have are refused by the check, so that no connection
// is tried for them; every number a server may listen on passes.
TEST(DisplayNameCheck, NumbersBeyondEveryDisplayAreRefused) {
    // The table bounds the display number at 2147483647 (INT_MAX) and the screen number at 255;
    // anything larger, including values beyond 64 bits, gets the "Invalid" message rather than
    // wrapping around.
    struct Case {
        const char* name;
        const char* error; // null: valid
    } cases[] = {
        {":0", nullptr},
        {"host:12.3", nullptr},
        {":70000", nullptr}, // beyond the TCP ports a local socket still serves it
        {":2147483647.255", nullptr},
        {":2147483648", "Invalid display number in display name"},
        {":99999999999999999999", "Invalid display number in display name"},
        {"host:18446744073709551616", "Invalid display number in display name"},
        {":1.256", "Invalid screen number in display name"},
        {":1.99999999999", "Invalid screen number in display name"},
        {":abc", "Invalid display number in display name"},
        {"host:", "No display number in display name"},
        {"[::1]:0", "Invalid display number in display name"}, // IPv6 forms are not taken
    };
    // The same comparison as the rule table: null and a message are both turned into text first.
    for (const Case& c : cases)
        EXPECT_EQ(orNull(displayNameCheck(c.name)), orNull(c.error)) << c.name;
}

// The table shows the split's rules. The protocol is the text before the first '/', unless the
// name starts with '/'. An empty host is returned as null. The local flag is set for an empty
// host, for "unix" in any case, for this host's name in any case, and for the protocols "local"
// and "unix" only when spelled in lower case. Leading zeros pass here, unlike in the check, and a
// screen part that is empty or without digits counts as screen 0.
TEST(DisplayNameSplit, PartsAndLocalFlag) {
    // The host field is expanded like the name before comparing, so '^' rows expect this host's
    // name in capitals.
    struct Case {
        const char* name;
        int ok;
        const char* protocol;
        const char* host; // '@' and '^' expanded
        int display, screen, local;
    } cases[] = {
        {":0", 1, nullptr, nullptr, 0, 0, DISPLAY_NAME_LOCAL},
        {"other:0.1", 1, nullptr, "other", 0, 1, 0},
        {"tcp/other:12.3", 1, "tcp", "other", 12, 3, 0},
        {"local/other:1", 1, "local", "other", 1, 0, DISPLAY_NAME_LOCAL},
        {"unix/other:1", 1, "unix", "other", 1, 0, DISPLAY_NAME_LOCAL},
        {"LOCAL/other:1", 1, "LOCAL", "other", 1, 0, 0}, // the protocol must match exactly
        {"unix:4", 1, nullptr, "unix", 4, 0, DISPLAY_NAME_LOCAL},
        {"UNIX:4", 1, nullptr, "UNIX", 4, 0, DISPLAY_NAME_LOCAL},
        {"^:2", 1, nullptr, "^", 2, 0, DISPLAY_NAME_LOCAL},
        {"tcp/:3", 1, "tcp", nullptr, 3, 0, DISPLAY_NAME_LOCAL},
        {"/tmp/x:1", 1, nullptr, "/tmp/x", 1, 0, 0}, // a leading '/' is no protocol
        {"a/b/c:1", 1, "a", "b/c", 1, 0, 0},
        {":007.03", 1, nullptr, nullptr, 7, 3, DISPLAY_NAME_LOCAL},
        {":0.", 1, nullptr, nullptr, 0, 0, DISPLAY_NAME_LOCAL},
        {":0.x", 1, nullptr, nullptr, 0, 0, DISPLAY_NAME_LOCAL}, // an empty screen run passes
        {":2147483647", 1, nullptr, nullptr, 2147483647, 0, DISPLAY_NAME_LOCAL},
        {":0.1x", 0, nullptr, nullptr, 0, 0, 0},
        {"host::0", 0, nullptr, nullptr, 0, 0, 0},
        {"host", 0, nullptr, nullptr, 0, 0, 0},
        {"", 0, nullptr, nullptr, 0, 0, 0},
        {"tcp/host", 0, nullptr, nullptr, 0, 0, 0},
        {":", 0, nullptr, nullptr, 0, 0, 0},
        {":a", 0, nullptr, nullptr, 0, 0, 0},
        {":0a", 0, nullptr, nullptr, 0, 0, 0},
        {":2147483648", 0, nullptr, nullptr, 0, 0, 0},
    };
    // On failure the split returns 0 and every part is expected to be null or 0, as the rows with
    // ok 0 show.
    for (const Case& c : cases) {
        const std::string name = expand(c.name);
        SCOPED_TRACE(name);
        DisplayNameParts parts;
        // Starting with a leftover host shows that the split resets the parts even when the name
        // is refused.
        parts.host = strdup("stale"); // emptied by the split
        // ASSERT ends the whole test at the first wrong return, so the field checks never run
        // against a misparsed name.
        ASSERT_EQ(displayNameSplit(name.c_str(), &parts), c.ok);
        EXPECT_EQ(orNull(parts.protocol), orNull(c.protocol));
        EXPECT_EQ(orNull(parts.host), c.host ? expand(c.host) : orNull(nullptr));
        EXPECT_EQ(parts.display, c.display);
        EXPECT_EQ(parts.screen, c.screen);
        EXPECT_EQ(parts.local, c.local);
    }
}

// With a final argument of 1, the split parses and also sets the full name and both authentication
// outputs to null and their lengths to 0. The test frees the original buffers itself through the
// saved pointers, which relies on the split only overwriting these pointers.
TEST(DisplayNameSplit, ConnectingModeAndEmptyOutputs) {
    char* fullName = strdup("x");
    char* authName = strdup("x");
    char* authData = strdup("x");
    char* protocol = nullptr;
    char* host = nullptr;
    int display = -1, screen = -1, authNameLength = -1, authDataLength = -1;
    char* const staleFull = fullName;
    char* const staleName = authName;
    char* const staleData = authData;
    EXPECT_EQ(displayNameSplit("tcp/h:1.2", &fullName, &protocol, &host, &display, &screen,
                               &authName, &authNameLength, &authData, &authDataLength, 1),
              1);
    EXPECT_STREQ(protocol, "tcp");
    EXPECT_STREQ(host, "h");
    EXPECT_EQ(display, 1);
    EXPECT_EQ(screen, 2);
    EXPECT_EQ(fullName, nullptr);
    EXPECT_EQ(authName, nullptr);
    EXPECT_EQ(authData, nullptr);
    EXPECT_EQ(authNameLength, 0);
    EXPECT_EQ(authDataLength, 0);
    free(protocol);
    free(host);
    // Nothing is ever connected.
    EXPECT_EQ(displayNameSplit(":0", nullptr, &protocol, &host, &display, &screen, nullptr, nullptr,
                               nullptr, nullptr, 0),
              0);
    EXPECT_EQ(host, nullptr);
    free(staleFull);
    free(staleName);
    free(staleData);
}

// Unlike the split, the parse writes this host's name in place of an empty host or "unix" in any
// case, while still reporting the local flag. On failure it sets the host output to null without
// freeing the old text, and every output pointer may be null.
TEST(DisplayNameParse, HostStandsInForThisHost) {
    struct Case {
        const char* name;
        const char* host;
        int local;
    } cases[] = {
        {":0", "@", DISPLAY_NAME_LOCAL},     {"unix:1", "@", DISPLAY_NAME_LOCAL},
        {"Unix:1", "@", DISPLAY_NAME_LOCAL}, {"tcp/:1", "@", DISPLAY_NAME_LOCAL},
        {"other:1.2", "other", 0},           {"local/other:1", "other", DISPLAY_NAME_LOCAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* host = nullptr;
        int local = -1;
        ASSERT_EQ(displayNameParse(c.name, &host, nullptr, nullptr, &local), 1);
        EXPECT_EQ(orNull(host), expand(c.host));
        EXPECT_EQ(local, c.local);
        free(host);
    }
    char* host = strdup("stale");
    char* const stale = host;
    EXPECT_EQ(displayNameParse("host::0", &host, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host, nullptr);
    free(stale);
    EXPECT_EQ(displayNameParse(":3.1", nullptr, nullptr, nullptr, nullptr), 1);
}

// The canonical form drops the protocol, puts this host's name in place of an empty or "unix"
// host, strips leading zeros, and adds ".0" when the screen is missing. For example ":007.03"
// gives "@:7.3". Hosts are never resolved here, so "localhost" stays as written. A name that
// cannot be split comes back as a copy, and the caller frees every result.
TEST(DisplayNameCanonical, ThisHostInPlaceOfEmptyOrUnixNothingResolved) {
    struct Case {
        const char* name;
        const char* canonical;
    } cases[] = {
        {":0", "@:0.0"},
        {"unix:0", "@:0.0"},
        {"UNIX:2.1", "@:2.1"},
        {"tcp/other:1.2", "other:1.2"},
        {"local/other:1", "other:1.0"},
        {"localhost:0", "localhost:0.0"}, // no resolver
        {"127.0.0.1:5", "127.0.0.1:5.0"},
        {"^:1", "^:1.0"},
        {":007.03", "@:7.3"},
        {":0.", "@:0.0"},
        {":0.x", "@:0.0"},
        {"/tmp/x:1", "/tmp/x:1.0"},
        {"a/b/c:1", "b/c:1.0"},
        // Names that cannot be split come back as they are.
        {"host::0", "host::0"},
        {":0.1x", ":0.1x"},
        {"host", "host"},
        {"", ""},
        {":99999999999", ":99999999999"},
    };
    for (const Case& c : cases) {
        const std::string name = expand(c.name);
        char* canonical = displayNameCanonical(name.c_str());
        EXPECT_EQ(orNull(canonical), expand(c.canonical)) << name;
        free(canonical);
    }
}

// Hosts the resolver cannot know are written with an empty label ("unknown..a"), which it refuses
// without asking a name server.

TEST(DisplayNameEqual, DisplaysThenCanonicalHosts) {
    // displayNameEqual compares display numbers and then canonical hosts, ignoring screens; the
    // WithScreen form also compares screens, taking a missing screen as 0. Hosts the resolver
    // cannot answer are compared as written, without regard to case. Strings that are not display
    // names are compared as text, also without regard to case.
    struct Case {
        const char* a;
        const char* b;
        int equal;
        int equalWithScreen;
        Needs needs;
    } cases[] = {
        {":0.0", ":0.1", 1, 0, Needs::Nothing},
        {":0", ":0.0", 1, 1, Needs::Nothing},
        {":0", ":1", 0, 0, Needs::Nothing},
        {":0", "unix:0.0", 1, 1, Needs::Nothing},
        {"UNIX:3.1", ":3.1", 1, 1, Needs::Nothing},
        {"Host.INVALID:3", "host.invalid:3", 1, 1, Needs::Nothing}, // same text
        {"unknown..a:0", "UNKNOWN..A:0.2", 1, 0, Needs::Nothing},   // unknown: as written
        {"unknown..a:0", "unknown..b:0", 0, 0, Needs::Nothing},
        {"unknown..a:0", "unknown..a:1", 0, 0, Needs::Nothing},
        {"tcp/unknown..a:4", "unknown..a:4.0", 1, 1, Needs::Nothing},
        {"unknown..a::0", "unknown..a:0", 0, 0, Needs::Nothing},
        {"abc", "ABC", 1, 1, Needs::Nothing},
        {"abc", "abd", 0, 0, Needs::Nothing}, // no display names: text only
        {"abc", ":0", 0, 0, Needs::Nothing},
        {":0", "@:0", 1, 1, Needs::ThisHostNamesItself},
        {":1.1", "^:1.1", 1, 1, Needs::ThisHostNamesItself},
        {":2", "^:2.1", 1, 0, Needs::ThisHostNamesItself},
        {":0", "localhost:0", 0, 0, Needs::LocalhostIsNotThisHost},
        {"localhost:0", "127.0.0.1:0.1", 1, 0, Needs::LoopbackIsLocalhost},
        {"LOCALHOST:7", "tcp/127.0.0.1:7", 1, 1, Needs::LoopbackIsLocalhost},
        {"localhost:0", "127.0.0.1:1", 0, 0, Needs::Nothing},
        // Names the number's and the host's own scans took for one display.
        {":100000", ":1000000", 0, 0, Needs::Nothing},
        {"unknown..a:5x", "unknown..a:5", 0, 0, Needs::Nothing},
        {":0.1x", ":0.1", 0, 0, Needs::Nothing},
        {"/unknown..a:1", "x/unknown..a:1", 0, 0, Needs::Nothing},
    };
    for (const Case& c : cases) {
        const std::string a = expand(c.a);
        const std::string b = expand(c.b);
        SCOPED_TRACE(a + " vs " + b);
        // Rows whose resolver condition the host cannot show are reported and skipped rather than
        // failed.
        if (!holds(c.needs)) {
            skipped(c.needs);
            continue;
        }
        // Each pair is also tried in reverse order, since both comparisons must be symmetric.
        EXPECT_EQ(displayNameEqual(a.c_str(), b.c_str()), c.equal);
        EXPECT_EQ(displayNameEqual(b.c_str(), a.c_str()), c.equal);
        EXPECT_EQ(displayNameEqualWithScreen(a.c_str(), b.c_str()), c.equalWithScreen);
        EXPECT_EQ(displayNameEqualWithScreen(b.c_str(), a.c_str()), c.equalWithScreen);
    }
}

// A null argument is read from DISPLAY, and an unset DISPLAY counts as ":0", as the first rows
// show; with both arguments null the comparison is equal.
TEST(DisplayNameEqual, NullStandsForDisplayVariable) {
    struct Case {
        const char* display; // DISPLAY, null: unset
        const char* a;
        const char* b;
        int equal;
    } cases[] = {
        {nullptr, nullptr, ":0.0", 1},
        {nullptr, nullptr, ":0.3", 1},
        {nullptr, nullptr, ":1", 0},
        {nullptr, nullptr, nullptr, 1},
        {":5", nullptr, ":5.0", 1},
        {":5", ":0.0", nullptr, 0},
        {"unknown..a:2", nullptr, "UNKNOWN..A:2.1", 1},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so DISPLAY is restored before the next row sets it.
        ScopedEnv display("DISPLAY", c.display);
        EXPECT_EQ(displayNameEqual(c.a, c.b), c.equal)
            << orNull(c.display) << ": " << orNull(c.a) << " vs " << orNull(c.b);
    }
}

// Connections are compared through their names by the same rule as displayNameEqual, so two
// screens of one display count as the same.
TEST(DisplaySame, ConnectionsCompareByName) {
    NamedDisplay a(":0.0");
    NamedDisplay b(":0.1");
    NamedDisplay c(":1");
    EXPECT_EQ(displaySame(a.get(), a.get()), 1);
    EXPECT_EQ(displaySame(a.get(), b.get()), 1);
    EXPECT_EQ(displaySame(a.get(), c.get()), 0);
}

// displayNameHost returns text the test never frees, and gives the empty string rather than null
// for a name without a colon. hostCanonicalName returns null for a host the resolver cannot
// answer, and this host's name for "" or "unix" in any case.
TEST(DisplayNameHost, CanonicalHostPart) {
    struct Case {
        const char* name;
        const char* host;
        Needs needs;
    } cases[] = {
        {":0", "@", Needs::Nothing},
        {"unix:0.1", "@", Needs::Nothing},
        {"unknown..a:0", "unknown..a", Needs::Nothing},
        {"tcp/unknown..a:0", "unknown..a", Needs::Nothing},
        {"nocolon", "", Needs::Nothing},
        {"127.0.0.1:0", "localhost", Needs::LoopbackIsLocalhost},
        {"^:0", "@", Needs::ThisHostNamesItself},
    };
    for (const Case& c : cases) {
        const std::string name = expand(c.name);
        SCOPED_TRACE(name);
        if (!holds(c.needs)) {
            skipped(c.needs);
            continue;
        }
        const char* host = displayNameHost(name.c_str());
        ASSERT_NE(host, nullptr);
        // Compared without regard to case, since the resolver may answer in a different case than
        // the one written.
        EXPECT_EQ(strcasecmp(host, expand(c.host).c_str()), 0) << host;
    }
    EXPECT_EQ(hostCanonicalName("no..such"), nullptr);
    EXPECT_STREQ(hostCanonicalName(""), sysHostName());
    EXPECT_STREQ(hostCanonicalName("uNiX"), sysHostName());
}

namespace {

// Resolvers of the seam's cases: each counts the questions it is asked.
std::vector<std::string> asked;

// Knows two names, both answering "real.example"; any other host has no answer.
std::optional<std::string> aliasResolver(const char* host) {
    asked.emplace_back(host);
    if (strcasecmp(host, "alias") == 0 || strcasecmp(host, "real.example") == 0)
        return std::string("real.example");
    return std::nullopt;
}

// Gives the same answer to any host, so a cached answer from another resolver is easy to spot.
std::optional<std::string> otherResolver(const char* host) {
    asked.emplace_back(host);
    return std::string("other.example");
}

// Installs a resolver for the lifetime of the object, then the one before again.
class ScopedResolver {
  public:
    // setHostResolver returns the resolver it replaces, which is kept here and put back by the
    // destructor.
    explicit ScopedResolver(HostResolver resolver) : previous_(setHostResolver(resolver)) {}
    ~ScopedResolver() { setHostResolver(previous_); }
    ScopedResolver(const ScopedResolver&) = delete;
    ScopedResolver& operator=(const ScopedResolver&) = delete;

  private:
    HostResolver previous_;
};

} // namespace

// The asked log shows the cache. "alias" is asked once, even though "ALIAS" and "Alias" come
// later. Hosts without an answer are cached too: "nothing" is asked once, yet it is used by
// displayNameHost, hostCanonicalName and displayNameEqual. An empty host or "unix" is never asked.
// A host with no answer stays as written inside a display name, but a bare host gives null.
TEST(HostResolver, NamesGoThroughTheInstalledResolverOncePerHost) {
    asked.clear();
    ScopedResolver scoped(aliasResolver);
    struct Case {
        const char* name; // a display name, or a bare host for hostCanonicalName
        const char* host; // displayNameHost, or hostCanonicalName ("(null)": no such host)
    } cases[] = {
        {"alias:0", "real.example"},
        {"tcp/ALIAS:1.2", "real.example"},
        {"real.example:0", "real.example"},
        {"nothing:0", "nothing"}, // as written
        {"unix:0", "@"},
        {":0", "@"}, // this host's name, nothing asked
        {"alias", "real.example"},
        {"Alias", "real.example"},
        {"nothing", "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* answer =
            strchr(c.name, ':') != nullptr ? displayNameHost(c.name) : hostCanonicalName(c.name);
        EXPECT_EQ(orNull(answer), expand(c.host));
    }
    EXPECT_STREQ(displayNameHostAndNumber("alias:3.1"), "real.example:3");
    EXPECT_EQ(displayNameEqual("alias:0", "REAL.example:0.1"), 1);
    EXPECT_EQ(displayNameEqual("alias:0", "nothing:0"), 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"alias", "real.example", "nothing"}))
        << "one question per host, whatever its case";
}

// Installing any resolver empties the cache, so "alias" is asked again after each change, and a
// cached failure does not survive a change either. Leaving the scope restores the tests' resolver,
// which knows only "localhost" of these names and keeps none of the earlier answers.
TEST(HostResolver, ChangingTheResolverForgetsItsAnswers) {
    asked.clear();
    {
        ScopedResolver scoped(aliasResolver);
        EXPECT_STREQ(hostCanonicalName("alias"), "real.example");
        EXPECT_EQ(setHostResolver(otherResolver), &aliasResolver);
        EXPECT_STREQ(hostCanonicalName("alias"), "other.example");
        EXPECT_STREQ(hostCanonicalName("nothing"), "other.example");
        EXPECT_EQ(setHostResolver(aliasResolver), &otherResolver);
        EXPECT_STREQ(hostCanonicalName("alias"), "real.example");
        EXPECT_EQ(hostCanonicalName("nothing"), nullptr);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"alias", "alias", "nothing", "alias", "nothing"}));
    // The tests' resolver again, with none of the answers above.
    EXPECT_EQ(hostCanonicalName("alias"), nullptr);
    EXPECT_STREQ(hostCanonicalName("localhost"), "localhost");
}

// The program's resolver is the C library's; localhost it answers from /etc/hosts.
TEST(HostResolver, DefaultIsTheCLibrary) {
    // The recorded start-up resolver must be resolveHost. The look-up of localhost runs only when
    // the hosts file names it "localhost", since otherwise the answer depends on the system.
    EXPECT_EQ(testsupport::resolverBeforeTests(), &resolveHost);
    if (testsupport::hostsFileName("localhost") != "localhost")
        GTEST_SKIP() << "/etc/hosts does not name localhost \"localhost\"";
    ScopedResolver scoped(resolveHost);
    EXPECT_STREQ(hostCanonicalName("localhost"), "localhost");
}

// The default is used whenever there is no screen. The screen is read from the last '.' after the
// colon: "h:0.4.5" gives 5, a '.' before the colon as in "a.b:0" is ignored, and only the leading
// digits count, so ":0.1x" gives 1. A null name also gives the default.
TEST(DisplayNameDerived, ScreenNumbers) {
    struct Case {
        const char* name;
        int screen;
    } cases[] = {
        {nullptr, 7}, {":0", 7},    {":0.3", 3}, {"a.b:0", 7},   {"a.b:0.2", 2},
        {":0.", 7},   {":0.1x", 1}, {"x", 7},    {"h:0.4.5", 5}, {"h.1:0", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayNameScreenNumber(c.name, 7), c.screen) << orNull(c.name);
}

// Everything after the first '.' following the colon is replaced, so "h:0.1.2" with 5 gives
// "h:0.5". A negative screen removes the screen part, and a name without a colon comes back
// unchanged. The result is text the test does not free.
TEST(DisplayNameDerived, WithScreen) {
    struct Case {
        const char* name;
        int screen;
        const char* result;
    } cases[] = {
        {"host:0.0", 2, "host:0.2"}, {"host:0", 1, "host:0.1"}, {"host:0.3", -1, "host:0"},
        {"host:0", -1, "host:0"},    {"host", 3, "host"},       {"a.b:1", 2, "a.b:1.2"},
        {"h:0.1.2", 5, "h:0.5"},     {":0.3", 10, ":0.10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orNull(displayNameWithScreen(c.name, c.screen)), c.result) << c.name;
    EXPECT_EQ(displayNameWithScreen(nullptr, 1), nullptr);
    // Too long for the buffer: cut at 255 characters.
    const std::string longName = std::string(250, 'h') + ":0.1";
    const std::string result = displayNameWithScreen(longName.c_str(), 12345);
    EXPECT_EQ(result, std::string(250, 'h') + ":0.12");
}

// Returns a pointer into the argument, at its colon, when the name starts with this host's name in
// any case followed directly by ':'. It returns null when another character follows, as in "@x:0",
// when there is no colon, when the host is empty, and for null.
TEST(DisplayNameDerived, LocalPart) {
    const std::string mine = expand("@:0.1");
    const std::string capitals = expand("^:2");
    const std::string longer = expand("@x:0");
    // Pointer equality, not text equality, shows that the result points into the caller's string.
    EXPECT_EQ(displayNameLocalPart(mine.c_str()), mine.c_str() + strlen(sysHostName()));
    EXPECT_STREQ(displayNameLocalPart(capitals.c_str()), ":2");
    EXPECT_EQ(displayNameLocalPart(longer.c_str()), nullptr);
    EXPECT_EQ(displayNameLocalPart(sysHostName()), nullptr);
    EXPECT_EQ(displayNameLocalPart(":0"), nullptr);
    EXPECT_EQ(displayNameLocalPart(nullptr), nullptr);
}

// The result is the canonical host, a colon, and the display digits as written, so "07" stays and
// the screen is dropped. A double colon before the number is accepted here. A name with no digits
// after the colon, or with other characters between the digits and the '.', gives null.
TEST(DisplayNameDerived, HostAndNumber) {
    struct Case {
        const char* name;
        const char* result; // null: no result
        Needs needs;
    } cases[] = {
        {nullptr, "@:0", Needs::Nothing},
        {":0.1", "@:0", Needs::Nothing},
        {"unix:3", "@:3", Needs::Nothing},
        {"tcp/unknown..a:12.3", "unknown..a:12", Needs::Nothing},
        {"unknown..a::5", "unknown..a:5", Needs::Nothing},
        {"unknown..a:07", "unknown..a:07", Needs::Nothing},
        {"unknown..a", nullptr, Needs::Nothing},
        {"unknown..a:", nullptr, Needs::Nothing},
        {"unknown..a:.1", nullptr, Needs::Nothing},
        {"unknown..a:x", nullptr, Needs::Nothing},
        {"unknown..a:1x.2", nullptr, Needs::Nothing},
        {"127.0.0.1:2", "localhost:2", Needs::LoopbackIsLocalhost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(orNull(c.name));
        if (!holds(c.needs)) {
            skipped(c.needs);
            continue;
        }
        const char* result = displayNameHostAndNumber(c.name);
        EXPECT_EQ(orNull(result), c.result ? expand(c.result) : orNull(nullptr));
    }
}

namespace {

// An installation in a temporary directory: VARNOBEAM_HOME with bin/, VARNOBEAM_ETC, and a
// look-up program put there by each test; the helpers are fixed from that environment, as
// start-up fixes them (a test that changes the environment fixes them again).
class DisplayLookup : public ::testing::Test {
  public:
    // Each test gets a fresh directory and environment. DISPLAY is removed so that null names are
    // not resolved from the caller's DISPLAY. installFixHelpers runs last, so it reads this
    // installation; a null return means success.
    void SetUp() override {
        dir_.emplace("displaylookup");
        root_ = dir_->path();
        ASSERT_FALSE(root_.empty());
        home_ = root_ + "/home";
        etc_ = root_ + "/etc";
        std::filesystem::create_directories(home_ + "/bin");
        std::filesystem::create_directories(etc_);
        program_ = home_ + "/bin/displayLookup";
        // Each Env holds its ScopedEnv through a unique_ptr, because ScopedEnv can be neither
        // copied nor moved; growing the vector moves only the pointers.
        homeEnv_.emplace_back("VARNOBEAM_HOME", home_.c_str());
        homeEnv_.emplace_back("VARNOBEAM_ETC", etc_.c_str());
        homeEnv_.emplace_back("DISPLAY", nullptr);
        ASSERT_EQ(installFixHelpers(), nullptr);
    }
    // The variables are restored before the directory is removed. Helpers fixed from this
    // installation keep naming it until the next SetUp fixes them again.
    void TearDown() override {
        homeEnv_.clear();
        dir_.reset();
    }

    // The built stand-in as the installed program.
    void installStandIn() {
        // symlink fails when the program path already exists, so this can be called only once per
        // installation.
        ASSERT_EQ(symlink(DISPLAY_LOOKUP_PROGRAM, program_.c_str()), 0) << strerror(errno);
    }
    // A shell script as the installed program; $ROOT names the temporary directory.
    void installScript(const std::string& body, mode_t mode = 0755) {
        // The temporary ofstream is closed at the end of this statement, so the script is complete
        // before chmod. ROOT is set in single quotes, so the temporary path must not contain one.
        // A later call replaces the earlier script.
        std::ofstream(program_) << "#!/bin/sh\nROOT='" << root_ << "'\n" << body << "\n";
        ASSERT_EQ(chmod(program_.c_str(), mode), 0);
    }
    void writeMap(const std::string& text) { std::ofstream(etc_ + "/displays.map") << text; }
    std::string readFile(const std::string& name) {
        return testsupport::readFile(root_ + "/" + name);
    }

    struct Env {
        Env(const char* name, const char* value) : scoped(new ScopedEnv(name, value)) {}
        std::unique_ptr<ScopedEnv> scoped;
    };
    std::vector<Env> homeEnv_;
    // Destroying the TempDir in TearDown removes everything the test put there.
    std::optional<testsupport::TempDir> dir_; // made anew by each SetUp
    std::string root_, home_, etc_, program_;
};

} // namespace

// Names with a colon, the empty name and null never start the program: resolved is set to the very
// pointer passed in. Null is read from DISPLAY, giving null when it is unset. The absence of "ran"
// shows that the script never ran.
TEST_F(DisplayLookup, NamesWithColonEmptyOrAbsentPassWithoutTheProgram) {
    installScript("touch \"$ROOT/ran\"; echo other:9");
    for (const char* name : {":0", "host:1.2", "weird:", ""}) {
        const char* resolved = "unset";
        EXPECT_EQ(displayNameResolve(name, &resolved), nullptr);
        EXPECT_EQ(resolved, name);
    }
    const char* resolved = "unset";
    EXPECT_EQ(displayNameResolve(nullptr, &resolved), nullptr);
    EXPECT_EQ(resolved, nullptr) << "DISPLAY unset";
    {
        ScopedEnv display("DISPLAY", "x:3");
        EXPECT_EQ(displayNameResolve(nullptr, &resolved), nullptr);
        EXPECT_STREQ(resolved, "x:3");
    }
    EXPECT_FALSE(std::filesystem::exists(root_ + "/ran"));
}

// A name the map knows gives its display; any other comes back as it is, for the caller's own
// checks to judge.
TEST_F(DisplayLookup, StandInMapsNamesFromTheMapFile) {
    // The map rows show the format. Lines starting with '#', even after blanks, are comments, and
    // empty lines are skipped. The first word is the name and the second the display, with spaces
    // or tabs between and further words ignored. The first entry wins for a repeated name, a name
    // without a display is unknown, and names must match in case.
    installStandIn();
    writeMap("# terminals of the lab\n"
             "myterminal host:12\n"
             "  # hidden host:99\n"
             "\n"
             "spaced\t  other:3.1   trailing words\n"
             "myterminal second:1\n"
             "lonely\n");
    // 255 characters fit one output line; the 256-character name in the table does not, and it
    // comes back unchanged all the same.
    const std::string longest(255, 'n');
    struct Case {
        std::string name;
        std::string resolved;
    } cases[] = {
        {"myterminal", "host:12"},
        {"spaced", "other:3.1"},
        {"hidden", "hidden"},
        {"lonely", "lonely"},
        {"MyTerminal", "MyTerminal"},
        {"#", "#"},
        {"1", "1"},
        {"crosDelay", "crosDelay"},
        {longest, longest},
        // What one output line cannot carry whole is left as it is all the same.
        {longest + "n", longest + "n"},
        {"two\nlines", "two\nlines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* resolved = "unset";
        EXPECT_EQ(orNull(displayNameResolve(c.name.c_str(), &resolved)), orNull(nullptr));
        EXPECT_EQ(orNull(resolved), c.resolved);
    }
    // A DISPLAY value without a colon goes through the program like an explicit name.
    ScopedEnv display("DISPLAY", "myterminal");
    const char* resolved = nullptr;
    EXPECT_EQ(displayNameResolve(nullptr, &resolved), nullptr);
    EXPECT_STREQ(resolved, "host:12");
}

// Without a map the stand-in knows no names; a map it cannot read, or no configuration
// directory, is an error with the reason.
TEST_F(DisplayLookup, StandInWithoutAMapKnowsNoNames) {
    installStandIn();
    const char* resolved = nullptr;
    EXPECT_EQ(displayNameResolve("myterminal", &resolved), nullptr);
    EXPECT_STREQ(resolved, "myterminal");

    const std::string map = etc_ + "/displays.map";
    // A link to itself makes opening the map fail with ELOOP, whose text ends the expected error
    // message.
    ASSERT_EQ(symlink(map.c_str(), map.c_str()), 0) << strerror(errno);
    resolved = "unset";
    EXPECT_EQ(orNull(displayNameResolve("myterminal", &resolved)),
              "Cannot read " + map + ": " + strerror(ELOOP));
    EXPECT_STREQ(resolved, "unset") << "the out stays untouched on an error";

    ScopedEnv noEtc("VARNOBEAM_ETC", nullptr);
    // The helpers are fixed again because they read the environment only when fixed; without this
    // the removed variable would not be seen.
    ASSERT_EQ(installFixHelpers(), nullptr);
    EXPECT_EQ(orNull(displayNameResolve("myterminal", &resolved)),
              "Environment variable VARNOBEAM_ETC not set - Be sure to start the wrapper script");
}

TEST_F(DisplayLookup, StandInRefusesOtherArguments) {
    // Setting STANDIN before fixing the helpers puts it in the environment the script runs with.
    ScopedEnv standIn("STANDIN", DISPLAY_LOOKUP_PROGRAM);
    ASSERT_EQ(installFixHelpers(), nullptr);
    writeMap("x host:1\n");
    // The look-up always passes "-d NAME": a script in between runs the stand-in with other
    // arguments and keeps what it did.
    const std::vector<std::vector<std::string>> argumentLists = {
        {}, {"-d"}, {"-x", "x"}, {"-d", "x", "y"}, {"x"}};
    for (const auto& arguments : argumentLists) {
        std::string script = "shift 2\n\"$STANDIN\"";
        for (const std::string& a : arguments)
            script += " '" + a + "'";
        script += " >\"$ROOT/out\" 2>\"$ROOT/err\"\necho $? >\"$ROOT/status\"";
        installScript(script);
        const char* resolved = nullptr;
        EXPECT_EQ(displayNameResolve("name", &resolved), nullptr);
        EXPECT_EQ(readFile("status"), "2\n");
        EXPECT_EQ(readFile("out"), "");
        EXPECT_EQ(readFile("err"), "Usage: displayLookup -d NAME\n");
    }
}

TEST_F(DisplayLookup, NameReachesTheProgramAsOneArgumentWithStdinFromDevNull) {
    // The script writes each argument it received followed by a NUL and records where its standard
    // input points; readlink on /proc is Linux-specific.
    installScript("for a in \"$@\"; do printf '%s\\0' \"$a\"; done >\"$ROOT/argv\"\n"
                  "readlink /proc/$$/fd/0 >\"$ROOT/stdin\"\n"
                  "echo answer:1");
    // Quotes, command substitution and other shell characters in the name must reach the program
    // byte for byte as one argument; a file named "pwned" would appear only if the name were run
    // by a shell.
    const std::string name = "it's \"a\" $(touch \"$ROOT/pwned\"); `id` | & < > * ~ \\ end";
    const char* resolved = nullptr;
    EXPECT_EQ(displayNameResolve(name.c_str(), &resolved), nullptr);
    EXPECT_STREQ(resolved, "answer:1");
    EXPECT_EQ(readFile("argv"), std::string("-d") + '\0' + name + '\0');
    EXPECT_EQ(readFile("stdin"), "/dev/null\n");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/pwned"));
}

// The program and its environment are what installFixHelpers found: a home and variables
// written afterwards (as the reader's set writes them) reach neither, and the loader's variables
// of the start-up are left out.
TEST_F(DisplayLookup, ProgramAndEnvironmentAreThoseFixedAtStartUp) {
    const std::string probe = root_ + "/probe.so";
    const std::string mark = probe + ".mark";
    // The probe is copied into the temporary directory, so its mark file lands there and is
    // removed with it.
    std::filesystem::copy_file(PROBE_PRELOAD_LIBRARY, probe);
    {
        // The probe marks a program it is preloaded into.
        const std::string preload = "LD_PRELOAD=" + probe;
        // First shows that the probe really marks a program it is preloaded into, so a missing
        // mark later means the loader variables did not reach the helper.
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(":"),
                        nullptr};
        char* envp[] = {const_cast<char*>(preload.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(std::filesystem::exists(mark)) << "the probe marks nothing";
        std::filesystem::remove(mark);
    }

    // Loader variables and VB_LOOKUP_KEPT are set before the helpers are fixed; the home,
    // VB_LOOKUP_KEPT and VB_LOOKUP_ADDED are changed only afterwards.
    ScopedEnv preload("LD_PRELOAD", probe.c_str());
    ScopedEnv libraryPath("LD_LIBRARY_PATH", root_.c_str());
    ScopedEnv kept("VB_LOOKUP_KEPT", "start");
    ASSERT_EQ(installFixHelpers(), nullptr);
    installScript("env >\"$ROOT/env\"; echo host:7");

    const std::string otherHome = root_ + "/other";
    std::filesystem::create_directories(otherHome + "/bin");
    std::ofstream(otherHome + "/bin/displayLookup")
        << "#!/bin/sh\ntouch '" << root_ << "/other-ran'\necho other:1\n";
    ASSERT_EQ(chmod((otherHome + "/bin/displayLookup").c_str(), 0755), 0);
    ScopedEnv home("VARNOBEAM_HOME", otherHome.c_str());
    ScopedEnv changed("VB_LOOKUP_KEPT", "changed");
    ScopedEnv added("VB_LOOKUP_ADDED", "added");

    const char* resolved = nullptr;
    EXPECT_EQ(displayNameResolve("terminal", &resolved), nullptr);
    EXPECT_STREQ(resolved, "host:7");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/other-ran"));
    EXPECT_FALSE(std::filesystem::exists(mark)) << readFile(probe + ".mark");
    // The leading newline lets each find match a variable on the first line as well as later ones.
    const std::string env = "\n" + readFile("env");
    EXPECT_NE(env.find("\nVB_LOOKUP_KEPT=start\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nVARNOBEAM_HOME=" + home_ + "\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("\nVB_LOOKUP_ADDED="), std::string::npos) << env;
    EXPECT_EQ(env.find("\nLD_"), std::string::npos) << env;
}

TEST_F(DisplayLookup, FirstLineAndExitStatusDecide) {
    // The long-line rows expect the first 255 characters of the 300 zeros printed.
    const std::string zeros(255, '0');
    struct Case {
        const char* what;
        const char* script;
        const char* resolved; // when no error: the out; "=" for the name itself
        const char* error;    // null: success
    } cases[] = {
        {"answer", "echo host:12", "host:12", nullptr},
        {"answer without newline", "printf host:13", "host:13", nullptr},
        {"only the first line counts", "echo host:12; echo other:1", "host:12", nullptr},
        {"failure with message", "echo 'no such terminal'; exit 1", nullptr, "no such terminal"},
        {"failure status 3", "echo 'broken map'; exit 3", nullptr, "broken map"},
        {"bytes above 0x7f", "printf 'bad \\303\\251 byte\\n'; exit 1", nullptr, "bad ?? byte"},
        {"failure without output", "exit 1", "=", nullptr},
        {"empty line", "echo; exit 1", "=", nullptr},
        {"empty line, status 0", "echo; echo host:1", "=", nullptr},
        {"hangs up early", "exec >&-; exit 0", "=", nullptr},
        {"hangs up, keeps running a moment", "exec >&-; sleep 0.3; exit 0", "=", nullptr},
        {"killed before a line", "kill -9 $$", "=", nullptr},
        {"killed after a line", "echo half; kill -9 $$", nullptr, "half"},
        {"long line, status 0", "printf '%0300d\\n' 0", zeros.c_str(), nullptr},
        {"long line, status 1", "printf '%0300d' 0; exit 1", nullptr, zeros.c_str()},
        // A megabyte after the answer: the pipe must be read empty before the wait.
        {"chatty", "echo host:14; head -c 1000000 /dev/zero | tr '\\0' x; echo; exit 0", "host:14",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::Watchdog watchdog(60);
        installScript(c.script);
        const char* name = "terminal";
        const char* resolved = "unset";
        const char* error = displayNameResolve(name, &resolved);
        EXPECT_EQ(orNull(error), orNull(c.error));
        // On an error the out parameter must keep the value it had.
        if (c.error != nullptr)
            EXPECT_STREQ(resolved, "unset");
        else if (strcmp(c.resolved, "=") == 0)
            EXPECT_EQ(resolved, name);
        else
            EXPECT_STREQ(resolved, c.resolved);
    }
}

// The background sleep inherits the helper's standard output, so the pipe never reaches end of
// file; the answer must be taken once the helper itself has ended, well inside 5 seconds rather
// than 600.
TEST_F(DisplayLookup, AnswerCountsWhenSomethingItStartedKeepsThePipe) {
    // The helper ends at once; a process it leaves behind holds its standard output.
    installScript("echo host:15; sleep 600 & echo $! >\"$ROOT/left\"; exit 0");
    const auto start = std::chrono::steady_clock::now();
    const char* resolved = nullptr;
    EXPECT_EQ(displayNameResolve("terminal", &resolved), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_STREQ(resolved, "host:15");
    EXPECT_LT(took, std::chrono::seconds(5));
    const pid_t left = static_cast<pid_t>(std::stol(readFile("left")));
    ASSERT_GT(left, 1);
    // The leftover process is killed here so it does not outlive the test.
    kill(left, SIGKILL);
}

// A stop asked for by a signal while the look-up waits: the program is not waited for. In a child
// of its own, since the stop once recorded stays.
TEST_F(DisplayLookup, AStopSignalEndsTheWaitForTheProgram) {
    installScript("echo $$ >\"$ROOT/pid\"; exec sleep 600");
    // The statement runs in a child process and reports through its exit code: 0 only if the
    // look-up returned within 10 seconds with the name unchanged. _exit skips atexit handlers and
    // stdio flushing in that child.
    EXPECT_EXIT(
        {
            std::thread stopper([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                // The stop is recorded 300 ms in, while the look-up is waiting on the helper.
                signalRecordStop(SIGTERM);
            });
            const auto start = std::chrono::steady_clock::now();
            const char* resolved = nullptr;
            displayNameResolve("terminal", &resolved);
            stopper.join();
            const bool early = std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
            _exit(early && resolved != nullptr && strcmp(resolved, "terminal") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Killed and reaped by the look-up before it returned.
    const pid_t helper = static_cast<pid_t>(std::stol(readFile("pid")));
    // The helper's pid comes from the file its script wrote before sleeping.
    EXPECT_EQ(kill(helper, 0), -1) << "the program was left running";
}

TEST_F(DisplayLookup, ProgramThatNeverEndsIsStoppedAtTheBound) {
    // The default bound is 20000 ms, which millisText writes as "20 sec".
    EXPECT_EQ(DISPLAY_LOOKUP_TIMEOUT.defaultMs(), 20000u);
    EXPECT_STREQ(millisText(DISPLAY_LOOKUP_TIMEOUT.defaultMs()), "20 sec");
    // The warning names the bound in force; the test waits a shorter one out.
    BoundShortened quick(DISPLAY_LOOKUP_TIMEOUT, 1000);
    installScript("echo $$ >\"$ROOT/pid\"; exec sleep 600");
    LogRecorder recorder;
    const auto start = std::chrono::steady_clock::now();
    const char* resolved = nullptr;
    EXPECT_EQ(displayNameResolve("terminal", &resolved), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_STREQ(resolved, "terminal");
    // The wait counts whole milliseconds from before the child starts: a few may read short here.
    EXPECT_GE(took, std::chrono::milliseconds(DISPLAY_LOOKUP_TIMEOUT.ms() - 50));
    EXPECT_LT(took, std::chrono::milliseconds(DISPLAY_LOOKUP_TIMEOUT.ms() + 10000));
    const pid_t pid = static_cast<pid_t>(std::stol(readFile("pid")));
    // errno is cleared so that the ESRCH check below reads this kill call's result.
    errno = 0;
    EXPECT_EQ(kill(pid, 0), -1) << "the program was killed and reaped";
    EXPECT_EQ(errno, ESRCH);
    // Exactly one record is expected: a warning naming the program's path and the bound in force.
    ASSERT_EQ(testsupport::logged.size(), 1u);
    EXPECT_EQ(testsupport::logged[0].category, "warning");
    EXPECT_EQ(testsupport::logged[0].message, program_ + " did not end within " +
                                                  millisText(DISPLAY_LOOKUP_TIMEOUT.ms()) +
                                                  " and was stopped");
}

// Whether the process runs: it exists and has not ended (an ended child of the look-up program
// waits for its new parent).
bool running(pid_t pid) {
    // kill with signal 0 only checks that the process exists. A zombie still exists, so the state
    // letter in /proc is read after the last ')', since the command name in parentheses may itself
    // hold ')' or spaces. For "12 (sleep) S ..." the ')' is at index 9 and the state 'S' at index
    // 11. A stat text that cannot be read this way counts as running.
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] != 'Z';
}

// A look-up whose wait is put in place, as the window puts its own: the root of the test's
// installation, what the waits were told, and (once given) the file whose appearance makes the
// next wait give the look-up up.
struct LookupWaits {
    // Static members let a plain function pointer reach this state; an empty path means the wait
    // never gives up.
    static inline std::string giveUpOnceThere;
    static inline std::vector<std::string> names;
    static inline int firsts = 0;
    // Returns -1 to give up once the file exists, 1 when the pipe is readable, and 0 when poll
    // times out or fails; each call records the name and whether it was flagged as the first.
    static int wait(int fd, int timeoutMs, const char* name, bool first) {
        names.push_back(name);
        firsts += first ? 1 : 0;
        if (!giveUpOnceThere.empty() && std::filesystem::exists(giveUpOnceThere))
            return -1;
        pollfd watch{fd, POLLIN, 0};
        return poll(&watch, 1, timeoutMs) > 0 ? 1 : 0;
    }
};

// A look-up that ends early ends the program with what it started (its process group): given up
// by the user through the look-up's wait, with the text that says so; or at its bound. The wait
// is told the name, once as the first of the look-up.
TEST_F(DisplayLookup, ALookUpEndedEarlyEndsWhatTheProgramStarted) {
    struct Case {
        const char* what;
        bool givenUp;
    };
    // Each case runs the same script: it records its own pid and the pid of a sleep it starts,
    // then waits for it.
    for (const Case c : {Case{"given up", true}, Case{"at the bound", false}}) {
        SCOPED_TRACE(c.what);
        // Stale pid files from the previous case are removed so they cannot be read for this one.
        std::filesystem::remove(root_ + "/pid");
        std::filesystem::remove(root_ + "/child");
        installScript("echo $$ >\"$ROOT/pid\"; sleep 600 & echo $! >\"$ROOT/child\"; wait");
        LookupWaits::names.clear();
        LookupWaits::firsts = 0;
        // In the given-up case the child file appears once the script has started its sleep, so
        // the next wait returns -1.
        LookupWaits::giveUpOnceThere = c.givenUp ? root_ + "/child" : "";
        const DisplayLookupWait before = displayNameSetLookupWait(LookupWaits::wait);
        // With a 60-second bound, only giving up can end the given-up case quickly; the other case
        // ends at a 1-second bound with the name unchanged and no error.
        BoundShortened quick(DISPLAY_LOOKUP_TIMEOUT, c.givenUp ? 60000 : 1000);
        LogRecorder recorder;
        const auto start = std::chrono::steady_clock::now();
        const char* resolved = "untouched";
        const char* error = displayNameResolve("terminal", &resolved);
        const auto took = std::chrono::steady_clock::now() - start;
        // Setting the wait returns the one it replaces, so restoring the old one must hand back
        // this test's wait.
        EXPECT_EQ(displayNameSetLookupWait(before), LookupWaits::wait);
        if (c.givenUp) {
            EXPECT_STREQ(error, "Look-up of 'terminal' cancelled");
            EXPECT_STREQ(resolved, "untouched");
            EXPECT_LT(took, std::chrono::seconds(30)) << "it waited for the bound";
        } else {
            EXPECT_EQ(error, nullptr);
            EXPECT_STREQ(resolved, "terminal");
        }
        ASSERT_FALSE(LookupWaits::names.empty());
        EXPECT_EQ(LookupWaits::firsts, 1);
        EXPECT_EQ(LookupWaits::names.front(), "terminal");
        const pid_t pid = static_cast<pid_t>(std::stol(readFile("pid")));
        EXPECT_FALSE(running(pid)) << "the program was left running";
        const pid_t child = static_cast<pid_t>(std::stol(readFile("child")));
        bool ended = false;
        // The sleep is polled for up to 500 times 10 ms, since the process that ends it may need a
        // moment to end and be reaped.
        for (int tries = 0; tries < 500 && !ended; tries++) {
            ended = !running(child);
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ended) << "what the program started was left running";
        // Killed here so that a failing case does not leave a 600-second sleep behind.
        if (!ended)
            kill(child, SIGKILL);
    }
}

TEST_F(DisplayLookup, MissingOrUnstartableProgramLeavesTheName) {
    struct Case {
        const char* what;
        void (*prepare)(DisplayLookup*);
        // Log records expected from the look-up; an empty list means nothing was logged.
        std::vector<std::string> log;
    } cases[] = {
        {"no program", [](DisplayLookup*) {}, {}},
        {"a directory", [](DisplayLookup* t) { mkdir(t->program_.c_str(), 0755); }, {}},
        {"no home", [](DisplayLookup*) { unsetenv("VARNOBEAM_HOME"); }, {}},
        {"not executable",
         [](DisplayLookup* t) { t->installScript("echo host:1", 0644); },
         {"UNE"}},
        {"no interpreter",
         [](DisplayLookup* t) {
             std::ofstream(t->program_) << "#!/no/such/interpreter\n";
             chmod(t->program_.c_str(), 0755);
         },
         {"UNE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds the installation, since the previous one may have left a program, a
        // directory or a changed variable behind; the variable unset by "no home" is restored when
        // TearDown clears the fixture's variables.
        TearDown();
        SetUp();
        c.prepare(this);
        // The helpers are fixed after the case's change, so a missing home or program is what they
        // find.
        ASSERT_EQ(installFixHelpers(), nullptr);
        LogRecorder recorder;
        const char* name = "terminal";
        const char* resolved = nullptr;
        // In every case the name comes back as the same pointer with no error; only the log tells
        // the unstartable cases apart.
        EXPECT_EQ(displayNameResolve(name, &resolved), nullptr);
        EXPECT_EQ(resolved, name);
        EXPECT_EQ(loggedMessages(), c.log);
    }
}
