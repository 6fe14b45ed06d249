// The texts of the input and telepointer claims between instances: what an owner writes under the
// claim's name and what a reader makes of another instance's text. Needs no X.
#pragma once

#include <cstddef>

inline constexpr int CLAIM_VERSION_MAJOR = 1;
inline constexpr int CLAIM_VERSION_MINOR = 0;
// The buffer a claim text is written into, the terminating zero included.
inline constexpr size_t CLAIM_TEXT_SIZE = 64;

// A claim text as read: a version, a priority and, for the telepointer, its multi word.
struct ClaimText {
    enum Verdict { MALFORMED, INCOMPATIBLE, VALID } verdict = MALFORMED;
    int priority = 0;
    int multi = 1; // the telepointer word: "on" 1, "off" 0
};

// Reads "MAJOR.MINOR PRIORITY" and for the telepointer " WORD" ("on" or "off"); more may follow
// (later minor versions). Another major version is INCOMPATIBLE (multi 0) whatever follows; a
// priority outside 0..CONFIG_PRIORITY_MAX is MALFORMED.
ClaimText claimTextParse(const char* text, bool telepointer);

// The text this instance writes: "1.0 PRIORITY", for the telepointer "1.0 PRIORITY on" (multi
// non-zero) or "... off".
void claimTextWrite(int priority, bool telepointer, int multi, char (&text)[CLAIM_TEXT_SIZE]);
