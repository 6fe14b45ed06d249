// Display names: syntax check, splitting, the canonical form, equality of displays and screens,
// derived names, and the resolving of names without a colon through the installed look-up
// program. Main thread only: several results live in static buffers.
#pragma once

#include "runtime/bound.h"
#include "tillerlib/displaynameparse.h"

#include <X11/Xlib.h>

// How long displayNameResolve waits for the look-up program before it stops it (the default
// connect time-out of a server): 20 s.
extern TimeBound DISPLAY_LOOKUP_TIMEOUT;

// A name split into its parts; owns its strings.
struct DisplayNameParts {
    char* protocol = nullptr; // the text before the first '/', null when none
    char* host = nullptr;     // as written, null when empty
    int display = 0;
    int screen = 0; // 0 when absent
    int local = 0;  // DISPLAY_NAME_LOCAL or 0, as displayNameParse decides it

    DisplayNameParts() = default;
    ~DisplayNameParts();
    DisplayNameParts(const DisplayNameParts&) = delete;
    DisplayNameParts& operator=(const DisplayNameParts&) = delete;
};

// Null when name is a valid display name, else the (translated) reason. Display and screen
// numbers above DISPLAY_NUMBER_MAX and DISPLAY_SCREEN_MAX are invalid: nothing could be reached.
const char* displayNameCheck(const char* name);
// The same for a name parsed already.
const char* displayNameCheck(const ParsedDisplayName& name);

// Splits name in the manner of the X library's connection routine. Only the parse-only mode
// exists: with parseOnly 0 nothing is connected and the split fails. Outputs may be null; the
// strings are new (free them). The full name and the authorisation outputs come back empty.
// Non-zero on success; 0 when the name cannot be split or a copy fails.
int displayNameSplit(const char* name, char** fullName, char** protocol, char** host, int* display,
                     int* screen, char** authName, int* authNameLength, char** authData,
                     int* authDataLength, int parseOnly);
// The parse-only split into parts (emptied first), with the local flag; 1 on success, else 0.
int displayNameSplit(const char* name, DisplayNameParts* parts);

// Splits name; the host (a new string) is this host's name for an empty or "unix" host. Any out
// may be null. 1 when the name could be split, else 0.
int displayNameParse(const char* name, char** host, int* display, int* screen, int* local);

// "host:D.S" as a new string, nothing resolved; a copy of name when it cannot be split; null
// when out of memory.
char* displayNameCanonical(const char* name);
// The same for a name parsed already.
char* displayNameCanonical(const ParsedDisplayName& name);

// name parsed for the comparisons and keys of displayNamesEqual and displayNameKeyOf, a null name
// standing for DISPLAY, or ":0.0" when that is unset, as in displayNameEqual.
ParsedDisplayName displayNameParsed(const char* name);

// 1 when both names denote the same display, whatever the screens. A null name stands for
// DISPLAY, or ":0.0" when that is unset. May block in the resolver.
int displayNameEqual(const char* a, const char* b);
// displayNameEqual with equal screen numbers (default 0).
int displayNameEqualWithScreen(const char* a, const char* b);
// 1 for the same connection or connections to the same display.
int displaySame(Display* a, Display* b);

// The name's host made canonical by hostCanonicalName, else as written; "" without a ':'.
// Static buffer, valid until the next call.
const char* displayNameHost(const char* name);

// The number after the last '.' behind the last ':', else defaultScreen.
int displayNameScreenNumber(const char* name, int defaultScreen);
// The ':' of name when name starts with this host's name, else null.
const char* displayNameLocalPart(const char* name);
// name with ".S" set to screen (removed for a negative screen), cut at 255 characters; unchanged
// without a ':'; null for a null name. Static 256-byte buffer.
const char* displayNameWithScreen(const char* name, int screen);
// The canonical host, ':' and the display number; null when the name has no ':' or no valid
// number; this host's name and ":0" for a null name. Static 1,024-byte buffer.
const char* displayNameHostAndNumber(const char* name);

// Resolves name into *resolved: a null name becomes DISPLAY (null when unset); a name that is
// empty or holds a ':' passes; any other name is handed to the look-up program fixed at start-up
// by installFixHelpers, run with the environment fixed there, whose first output line is the
// display name (static 256-byte buffer) when it exits with 0 and the error text otherwise
// (*resolved then untouched). Before installFixHelpers, or while that program does not exist, the
// name passes. Null on success, else the error text.
// The look-up program runs in a process group of its own; a wait for it that ends early (the
// bound, a stop signal, the user giving up) kills the whole group. A look-up the user gave up
// gives "Look-up of '%s' cancelled".
const char* displayNameResolve(const char* name, const char** resolved);
// What displayNameResolve does while it waits for the look-up program's answer about name: one
// wait of at most timeoutMs for fd to become readable, first for the first wait of a look-up;
// 1 readable, 0 not yet, -1 the user gave the look-up up. Null, as at first: the look-up only
// waits. Returns the wait it replaces.
using DisplayLookupWait = int (*)(int fd, int timeoutMs, const char* name, bool first);
DisplayLookupWait displayNameSetLookupWait(DisplayLookupWait wait);
