// Facts about the machine, the user and the build.
#pragma once

#include <ctime>

// The host name (at most 79 characters), read once; "UNSET" when unreadable.
const char* sysHostName();
// "Linux (x86_64)": the platform the program was built for.
const char* sysPlatformText();
// "Linux (x86_64)" or "Linux (x86_32)" from the running machine's type.
const char* sysOsName();
// The kernel release, "?" when unknown.
const char* sysOsRelease();
// The real user's login name, else the terminal's login name, else "?".
const char* sysUserName();
// The real user's full name (password comment up to its first comma), or "".
const char* sysUserFullName();
// "Oct 12 2021" -> 20211012; an unknown month counts as 13.
long buildDateNumber(const char* date);
// One-line copyright notice.
const char* copyrightLine();
// Greeting by the local hour of when (0 = no time).
const char* greetingText(const char* name, time_t when);
const char* farewellText(const char* name);
// English name of a two-letter language code.
const char* languageName(const char* code);
