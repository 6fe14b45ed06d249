// Host, system, user and build facts for the log, the information report and display names.
#include "runtime/sysinfo.h"

#include "runtime/tmptext.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pwd.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

// A password entry of the real user, copied into caller storage; false when there is none.
bool realUserEntry(struct passwd* entry, std::vector<char>& storage) {
    // sysconf gives -1 when the system sets no limit, so 4096 bytes are the starting size then.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    storage.resize(hint > 0 ? static_cast<size_t>(hint) : 4096);
    for (;;) {
        struct passwd* found = nullptr;
        int rc = getpwuid_r(getuid(), entry, storage.data(), storage.size(), &found);
        // ERANGE means the strings did not fit: the buffer doubles and the lookup repeats up to 1
        // MiB, past which a false return follows.
        if (rc == ERANGE && storage.size() < (1u << 20)) {
            storage.resize(storage.size() * 2);
            continue;
        }
        // A zero result with a null found means the real user ID has no entry.
        return rc == 0 && found != nullptr;
    }
}

} // namespace

const char* sysHostName() {
    // Cached across calls; a failed or empty lookup leaves known false, so the next call tries
    // again and meanwhile the name reads UNSET.
    static struct {
        char name[80];
        bool known = false;
    } host;
    if (!host.known) {
        char buf[sizeof host.name];
        if (gethostname(buf, sizeof buf) == 0) {
            buf[sizeof buf - 1] = '\0'; // a cut name need not be terminated
            host.known = buf[0] != '\0';
        }
        strcpy(host.name, host.known ? buf : "UNSET");
    }
    return host.name;
}

const char* sysPlatformText() {
    return "Linux (x86_64)";
}

const char* sysOsName() {
    struct utsname u;
    // Only the machine types x86_64 and ia64 give the 64-bit text; a failed uname gives the 32-bit
    // one.
    if (uname(&u) == 0 && (strcmp(u.machine, "x86_64") == 0 || strcmp(u.machine, "ia64") == 0))
        return "Linux (x86_64)";
    return "Linux (x86_32)";
}

const char* sysOsRelease() {
    // Shared by all callers and overwritten by each successful call; a failed uname returns a
    // literal instead.
    static char release[sizeof(((struct utsname*)nullptr)->release)];
    struct utsname u;
    if (uname(&u) != 0)
        return "?";
    memcpy(release, u.release, sizeof release);
    release[sizeof release - 1] = '\0';
    return release;
}

const char* sysUserName() {
    static char name[256];
    struct passwd entry;
    std::vector<char> storage;
    if (realUserEntry(&entry, storage) && entry.pw_name != nullptr && entry.pw_name[0] != '\0') {
        // Copied out because entry's strings live in storage, which is freed at return; longer
        // names are cut at 255 characters.
        snprintf(name, sizeof name, "%s", entry.pw_name);
        return name;
    }
    if (getlogin_r(name, sizeof name) == 0 && name[0] != '\0')
        return name;
    return "?";
}

const char* sysUserFullName() {
    static char name[256];
    // Cleared on each call, so a missing entry or comment yields the empty text, not the previous
    // result.
    name[0] = '\0';
    struct passwd entry;
    std::vector<char> storage;
    if (realUserEntry(&entry, storage) && entry.pw_gecos != nullptr) {
        size_t n = strcspn(entry.pw_gecos, ",");
        if (n > sizeof name - 1)
            n = sizeof name - 1;
        memcpy(name, entry.pw_gecos, n);
        name[n] = '\0';
    }
    return name;
}

long buildDateNumber(const char* date) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Month 13 stands when none of the twelve names matches the first three characters, compared
    // without case.
    long month = 13;
    for (int i = 0; i < 12; ++i) {
        if (strncasecmp(date, months[i], 3) == 0) {
            month = i + 1;
            break;
        }
    }
    const char* p = date;
    for (int i = 0; i < 3 && *p != '\0'; ++i)
        ++p;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    long day = 0;
    // Only two digits count toward the day; any more are skipped unread below.
    for (int i = 0; i < 2 && isdigit(static_cast<unsigned char>(*p)); ++i, ++p)
        day = day * 10 + (*p - '0');
    while (isdigit(static_cast<unsigned char>(*p)))
        ++p;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    long year = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p)
        year = year * 10 + (*p - '0');
    // For example a text with an unknown month, day 5 and year 7 traces to 7 * 10000 + 13 * 100 +
    // 5 = 71305.
    return year * 10000 + month * 100 + day;
}

const char* copyrightLine() {
    static char line[80];
    snprintf(line, sizeof line, "Copyright (C) %d-%d The Varnobeam developers", 2019, 2021);
    return line;
}

const char* greetingText(const char* name, time_t when) {
    char* out = tmpAlloc(256);
    // -1 stays when when is 0 or localtime_r fails, matching no range, so the form is Welcome, as
    // for hours 23 and 0 to 4.
    int hour = -1;
    struct tm local;
    if (when != 0 && localtime_r(&when, &local) != nullptr)
        hour = local.tm_hour;
    const char* form = "Welcome %s";
    if (hour >= 5 && hour <= 11)
        form = "Good Morning %s";
    else if (hour >= 12 && hour <= 17)
        form = "Good Afternoon %s";
    else if (hour >= 18 && hour <= 22)
        form = "Good Evening %s";
    // The name is an argument, not the format, so its percent signs print as they are; results are
    // cut at 255 characters.
    snprintf(out, 256, form, name);
    return out;
}

const char* farewellText(const char* name) {
    char* out = tmpAlloc(256);
    snprintf(out, 256, "Good bye %s", name);
    return out;
}

const char* languageName(const char* code) {
    static const struct {
        const char* code;
        const char* name;
    } languages[] = {{"en", "English"}, {"de", "German"}, {"fr", "French"}, {"es", "Spanish"}};
    for (const auto& l : languages) {
        if (strcmp(code, l.code) == 0)
            return l.name;
    }
    return "Unknown";
}
