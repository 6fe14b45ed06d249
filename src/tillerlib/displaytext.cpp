// Display names and numbers as text.
#include "tillerlib/displaytext.h"

#include "runtime/sysinfo.h"
#include "runtime/tmptext.h"
#include "tillerlib/displaynameparse.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The text after a leading "localhost" or "unix" host, else the whole name.
const char* withoutLocalHost(const char* name) {
    // Both cases keep the colon: "localhost:1.0" gives ":1.0" and "unix:0" gives ":0", so the rest
    // still reads as a display name without a host.
    if (strncmp(name, "localhost:", 10) == 0)
        return name + 9;
    if (strncmp(name, "unix:", 5) == 0)
        return name + 4;
    return name;
}

} // namespace

const char* displayNameWithHost(Display* display) {
    static char buffer[256];
    const char* name = DisplayString(display);
    const char* host = "";
    const char* rest = name;
    // A name without a host, or with a local one, gets this host's name in front: ":0" and
    // "unix:0" both become the host name and ":0". snprintf cuts the result to 255 characters.
    if (name[0] == ':' || withoutLocalHost(name) != name) {
        host = sysHostName();
        rest = withoutLocalHost(name);
    }
    snprintf(buffer, sizeof buffer, "%s%s", host, rest);
    return buffer;
}

unsigned displayNumberOfConnection(Display* display) {
    const char* name = displayNameWithHost(display);
    const char* colon = strrchr(name, ':');
    // strrchr takes the last colon and strtoul stops at the screen's dot, so "myhost:1.0" gives 1.
    return colon ? static_cast<unsigned>(strtoul(colon + 1, nullptr, 10)) : 0;
}

const char* displayNameShort(Display* display) {
    return withoutLocalHost(DisplayString(display));
}

int displayNumber(const char* name) {
    return parseDisplayName(name).display;
}

const char* errorNumberText(unsigned long n) {
    constexpr size_t SIZE = 20;
    char* text = tmpAlloc(SIZE);
    // For example, 42 gives "42" and 4096 gives "0x1000".
    snprintf(text, SIZE, n < 1000 ? "%lu" : "0x%lx", n);
    return text;
}
