// Display names parsed once (syntax, protocol, host, display and screen numbers, the local flag),
// the one comparison of two parsed names with the resolver's canonical host names it asks, and
// their look-up keys. Main thread only: the resolver's answers live in statics.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The local flag of a name whose display is on this host.
constexpr int DISPLAY_NAME_LOCAL = 256;

// The highest display number a name may give: the X library and the server read the number
// into an int, so a higher one cannot exist (and the library would wrap it onto another display).
constexpr int DISPLAY_NUMBER_MAX = 2147483647;
// The highest screen number a name may give: the connection set-up counts a server's screens in
// one byte.
constexpr int DISPLAY_SCREEN_MAX = 255;

// What the syntax check finds in a name, looking at its first ':' (the framework words it).
enum DisplayNameSyntax : int {
    DISPLAY_NAME_VALID = 0,
    DISPLAY_NAME_NO_COLON,
    DISPLAY_NAME_INVALID_HOST,           // white space just before the ':'
    DISPLAY_NAME_NO_DISPLAY_NUMBER,      // nothing, or '.', right after the ':'
    DISPLAY_NAME_INVALID_DISPLAY_NUMBER, // a non-digit, a leading zero, or beyond the maximum
    DISPLAY_NAME_NO_SCREEN_NUMBER,       // nothing after the '.'
    DISPLAY_NAME_INVALID_SCREEN_NUMBER,  // a non-digit, a leading zero, or beyond the maximum
};

// A display name parsed once: the syntax check's verdict, and the parts as the X library's
// connection routine splits the name (at its last ':'). The parts are views into the text it was
// parsed from, which must outlive it unchanged: a record keeps it beside the name it owns.
struct ParsedDisplayName {
    const char* text = nullptr; // the name; null for none
    DisplayNameSyntax syntax = DISPLAY_NAME_NO_COLON;
    bool split = false;        // the routine splits it; else the parts below are empty
    std::string_view protocol; // the text before the first '/'; empty when none
    std::string_view host;     // as written; empty when none
    int display = 0;
    int screen = 0;           // 0 when absent
    bool screenGiven = false; // digits follow the '.'
    int local = 0;            // DISPLAY_NAME_LOCAL when the display is on this host, else 0
};

// name parsed; a null name gives the form of no name (not split, no colon).
ParsedDisplayName parseDisplayName(const char* name);
// How many names parseDisplayName has parsed so far: the tests count what an operation parses.
unsigned long displayNameParseCount();

// The host a split name stands for without asking the resolver: this host's name for an empty
// host or "unix" (any case), else the host as written.
std::string_view parsedDisplayNameHost(const ParsedDisplayName& name);

// 1 when a and b denote the same display, and with withScreen the same screen as well: the same
// text (ignoring case) is the same display; otherwise both must split, with equal display
// numbers, then equal canonical hosts (hostCanonicalName, the host as written when the resolver
// knows none) ignoring case, at most 79 characters of a's taking part. A name that does not split
// compares as text only. A null text is equal to a null text only. May block in the resolver, at
// most once per host.
int displayNamesEqual(const ParsedDisplayName& a, const ParsedDisplayName& b, bool withScreen);
// The key of name for looking names up by display, and by screen when screen is not negative:
// names that displayNamesEqual holds for have the same key (the one with the screen when their
// screens are equal); names with the same key may still differ, so a look-up compares what it
// finds. Throws std::bad_alloc.
std::string displayNameKeyOf(const ParsedDisplayName& name, int screen);

// The resolver's canonical name of host ("" and "unix" give this host's name); null when the
// resolver knows no such host. Static buffer, valid until the next call. The resolver is asked
// once per host name (without regard to case) for as long as it stays installed.
const char* hostCanonicalName(const char* host);

// What hostCanonicalName asks: the canonical name of host (never "" or "unix"), nullopt when there
// is no such host.
using HostResolver = std::optional<std::string> (*)(const char* host);
// The installed resolver until one is set: the C library's official name of host (getaddrinfo),
// a numeric one replaced by the name of its address when there is one (getnameinfo).
std::optional<std::string> resolveHost(const char* host);
// Installs resolver (not null) and forgets the answers of the one before; returns that one.
HostResolver setHostResolver(HostResolver resolver);
