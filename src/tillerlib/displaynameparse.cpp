// Display names parsed once, compared and keyed by their parts; the resolver's canonical hosts.
#include "tillerlib/displaynameparse.h"

#include "runtime/strutil.h"
#include "runtime/sysinfo.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <unordered_map>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isThisHostAlias(const char* host) {
    return host == nullptr || host[0] == '\0' || strcasecmp(host, "unix") == 0;
}

bool equalIgnoringCase(std::string_view text, const char* other) {
    return strlen(other) == text.size() && strncasecmp(text.data(), other, text.size()) == 0;
}

// The decimal number of the digit run [*text, ...) into *value, *text moved behind it; false when
// it does not fit an int.
bool parseDigits(const char** text, int* value) {
    long long number = 0;
    const char* p = *text;
    for (; isDigit(*p); p++) {
        number = number * 10 + (*p - '0');
        if (number > INT_MAX)
            return false;
    }
    *text = p;
    *value = static_cast<int>(number);
    return true;
}

// Whether the digit run at text reads as a number no higher than max.
bool digitsAtMost(const char* text, long long max) {
    long long number = 0;
    for (; isDigit(*text); text++) {
        number = number * 10 + (*text - '0');
        if (number > max)
            return false;
    }
    return true;
}

// The check of a name as a user or a file gives it: it looks at the first ':' only.
DisplayNameSyntax syntaxOf(const char* name) {
    const char* colon = strchr(name, ':');
    if (colon == nullptr)
        return DISPLAY_NAME_NO_COLON;
    if (colon > name && isspace(static_cast<unsigned char>(colon[-1])))
        return DISPLAY_NAME_INVALID_HOST;
    const char* number = colon + 1;
    if (*number == '\0' || *number == '.')
        return DISPLAY_NAME_NO_DISPLAY_NUMBER;
    const char* p = number;
    for (; *p != '\0' && *p != '.'; p++)
        if (!isDigit(*p))
            return DISPLAY_NAME_INVALID_DISPLAY_NUMBER;
    if (number[0] == '0' && p - number > 1)
        return DISPLAY_NAME_INVALID_DISPLAY_NUMBER;
    // Refused here at once: a connection would be tried for its whole time-out.
    if (!digitsAtMost(number, DISPLAY_NUMBER_MAX))
        return DISPLAY_NAME_INVALID_DISPLAY_NUMBER;
    if (*p == '\0')
        return DISPLAY_NAME_VALID;
    const char* screen = p + 1;
    if (*screen == '\0')
        return DISPLAY_NAME_NO_SCREEN_NUMBER;
    if (screen[0] == '0' && screen[1] != '\0')
        return DISPLAY_NAME_INVALID_SCREEN_NUMBER;
    for (p = screen; *p != '\0'; p++)
        if (!isDigit(*p))
            return DISPLAY_NAME_INVALID_SCREEN_NUMBER;
    if (!digitsAtMost(screen, DISPLAY_SCREEN_MAX))
        return DISPLAY_NAME_INVALID_SCREEN_NUMBER;
    return DISPLAY_NAME_VALID;
}

// The split of the X library's connection routine: an optional protocol before the first '/',
// the host up to the last ':', the display number and an optional screen number. False when the
// name does not split (*parsed then untouched).
bool splitInto(const char* name, ParsedDisplayName* parsed) {
    const char* first = name;
    while (*first != '\0' && *first != ':' && *first != '/')
        first++;
    if (*first == '\0')
        return false;
    std::string_view protocol;
    const char* rest = name;
    if (*first == '/' && first > name) {
        protocol = std::string_view(name, static_cast<size_t>(first - name));
        rest = first + 1;
    }

    // The DECnet form with its double colon is not taken.
    const char* colon = strrchr(rest, ':');
    if (colon == nullptr || (colon > rest && colon[-1] == ':'))
        return false;

    const char* p = colon + 1;
    int display = 0;
    if (!isDigit(*p) || !parseDigits(&p, &display) || (*p != '\0' && *p != '.'))
        return false;
    int screen = 0;
    bool screenGiven = false;
    if (*p == '.') {
        p++;
        // ":0." and ":0.x" give screen 0; more after the screen's digits does not split.
        if (isDigit(*p)) {
            if (!parseDigits(&p, &screen) || *p != '\0')
                return false;
            screenGiven = true;
        }
    }
    parsed->split = true;
    parsed->protocol = protocol;
    parsed->host = std::string_view(rest, static_cast<size_t>(colon - rest));
    parsed->display = display;
    parsed->screen = screen;
    parsed->screenGiven = screenGiven;
    return true;
}

// The canonical host of a split name's host into buffer (cut to fit): hostCanonicalName's, else
// the host as written.
void canonicalHostInto(std::string_view host, char* buffer, size_t size) {
    char written[NI_MAXHOST] = "";
    if (!host.empty())
        strCopyBounded(written, host.data(), std::min(sizeof written, host.size() + 1));
    const char* canonical = hostCanonicalName(written);
    strCopyBounded(buffer, canonical != nullptr ? canonical : written, size);
}

// Equality takes at most this many characters of the first name's canonical host.
constexpr size_t COMPARED_HOST_SIZE = 80;

unsigned long parses = 0;

} // namespace

ParsedDisplayName parseDisplayName(const char* name) {
    parses++;
    ParsedDisplayName parsed;
    parsed.text = name;
    if (name == nullptr)
        return parsed;
    parsed.syntax = syntaxOf(name);
    if (!splitInto(name, &parsed))
        return parsed;
    const std::string_view protocol = parsed.protocol;
    const std::string_view host = parsed.host;
    if (protocol == "local" || protocol == "unix" || host.empty() ||
        equalIgnoringCase(host, "unix") || equalIgnoringCase(host, sysHostName()))
        parsed.local = DISPLAY_NAME_LOCAL;
    return parsed;
}

unsigned long displayNameParseCount() {
    return parses;
}

std::string_view parsedDisplayNameHost(const ParsedDisplayName& name) {
    if (name.host.empty() || equalIgnoringCase(name.host, "unix"))
        return sysHostName();
    return name.host;
}

int displayNamesEqual(const ParsedDisplayName& a, const ParsedDisplayName& b, bool withScreen) {
    if (a.text == nullptr || b.text == nullptr)
        return a.text == b.text ? 1 : 0;
    // First: a record's form may carry another screen than its text.
    if (withScreen && a.screen != b.screen)
        return 0;
    if (a.text == b.text || strcasecmp(a.text, b.text) == 0)
        return 1;
    // Texts that are no display names compare as text only.
    if (!a.split || !b.split || a.display != b.display)
        return 0;
    char first[COMPARED_HOST_SIZE];
    char second[NI_MAXHOST];
    canonicalHostInto(a.host, first, sizeof first);
    canonicalHostInto(b.host, second, sizeof second);
    return strcasecmp(first, second) == 0 ? 1 : 0;
}

std::string displayNameKeyOf(const ParsedDisplayName& name, int screen) {
    std::string key;
    if (name.text == nullptr)
        return key;
    if (!name.split) {
        // Compared as text only; '/' keeps these apart from display keys.
        key.assign(name.text);
        key.insert(key.begin(), '/');
    } else {
        char host[COMPARED_HOST_SIZE];
        canonicalHostInto(name.host, host, sizeof host);
        char text[COMPARED_HOST_SIZE + 32];
        if (screen >= 0)
            snprintf(text, sizeof text, "%s:%d.%d", host, name.display, screen);
        else
            snprintf(text, sizeof text, "%s:%d", host, name.display);
        key.assign(text);
    }
    for (char& c : key)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return key;
}

// The resolver ----------------------------------------------------------------------------------

namespace {

// Answers of the resolver by host name in lower case (null: no such host). Equality asks for the
// same few hosts over and over, once for every server and screen a look-up compares.
std::unordered_map<std::string, std::optional<std::string>>& resolverAnswers() {
    static std::unordered_map<std::string, std::optional<std::string>> answers;
    return answers;
}
// More hosts than any configuration names: beyond it the answers start afresh.
constexpr size_t RESOLVER_ANSWERS_MAX = 4096;

// Set before any constructor runs: the tests install theirs from one.
constinit HostResolver installedResolver = resolveHost;

char canonicalHost[NI_MAXHOST]; // hostCanonicalName's

} // namespace

std::optional<std::string> resolveHost(const char* host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    const char* official = found->ai_canonname != nullptr ? found->ai_canonname : host;
    // A numeric official name says nothing about the host; its address's name does.
    char reverse[NI_MAXHOST];
    if (isDigit(official[0]) && getnameinfo(found->ai_addr, found->ai_addrlen, reverse,
                                            sizeof reverse, nullptr, 0, NI_NAMEREQD) == 0)
        official = reverse;
    std::string answer(official);
    freeaddrinfo(found);
    return answer;
}

HostResolver setHostResolver(HostResolver resolver) {
    HostResolver previous = installedResolver;
    installedResolver = resolver;
    resolverAnswers().clear();
    return previous;
}

const char* hostCanonicalName(const char* host) {
    if (isThisHostAlias(host))
        return sysHostName();
    std::string key(host);
    for (char& c : key)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    auto& answers = resolverAnswers();
    auto found = answers.find(key);
    if (found == answers.end()) {
        if (answers.size() >= RESOLVER_ANSWERS_MAX)
            answers.clear();
        found = answers.emplace(std::move(key), installedResolver(host)).first;
    }
    if (!found->second)
        return nullptr;
    strCopyBounded(canonicalHost, found->second->c_str(), sizeof canonicalHost);
    return canonicalHost;
}
