// The enumerated values of the records and their words in the configuration language: what the
// reader accepts and what the writer prints, in one place.
#pragma once

#include <cstddef>

// Where a neighbour lies, seen from the screen that holds the link.
enum Direction : int {
    DIRECTION_ANY = 0, // only as an argument of screenUnlink
    DIRECTION_NORTH = 1,
    DIRECTION_EAST = 3,
    DIRECTION_SOUTH = 5,
    DIRECTION_WEST = 7,
};

enum InputMode : int {
    INPUT_MODE_NEVER = 0,
    INPUT_MODE_ON_ENTER = 1,
    INPUT_MODE_ON_TELEPOINTER_CLICKED = 2,
};

// Bits: 2 shown when the pointer enters the server, 4 shown when input is lost.
enum TelepointerMode : int {
    TELEPOINTER_MODE_NEVER = 1,
    TELEPOINTER_MODE_ON_ENTER = 2,
    TELEPOINTER_MODE_ON_INPUT_LOST = 4,
    TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST = 6,
};

enum CrossingMode : int {
    CROSSING_BETWEEN_SCREENS = 1, // every crossing
    CROSSING_BETWEEN_SERVERS = 2, // only crossings to a screen of another server
};

enum LabelMode : int {
    LABEL_TEXT = 0, // the label text
    LABEL_USER = 1,
    LABEL_SERVER = 2,
    LABEL_USER_AT_SERVER = 3,
};

// One value word: its spelling and the value it stands for.
struct ModeWord {
    const char* word;
    int value;
};

// `mode` in an input control block.
inline constexpr ModeWord INPUT_MODE_WORDS[] = {
    {"onEnter", INPUT_MODE_ON_ENTER},
    {"never", INPUT_MODE_NEVER},
    {"onTelepointerClicked", INPUT_MODE_ON_TELEPOINTER_CLICKED},
};
// `mode` in a telepointer control block.
inline constexpr ModeWord TELEPOINTER_MODE_WORDS[] = {
    {"onEnter", TELEPOINTER_MODE_ON_ENTER},
    {"never", TELEPOINTER_MODE_NEVER},
    {"onEnterOrInputLost", TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST},
    {"onInputLost", TELEPOINTER_MODE_ON_INPUT_LOST},
};
// `mode` in the crossDelay and crossKnocking blocks.
inline constexpr ModeWord CROSSING_MODE_WORDS[] = {
    {"betweenServers", CROSSING_BETWEEN_SERVERS},
    {"betweenScreens", CROSSING_BETWEEN_SCREENS},
};
// `label`: any other word is a LABEL_TEXT.
inline constexpr ModeWord LABEL_MODE_WORDS[] = {
    {"user", LABEL_USER},
    {"server", LABEL_SERVER},
    {"user@server", LABEL_USER_AT_SERVER},
};
// Boolean values.
inline constexpr ModeWord ON_OFF_WORDS[] = {
    {"on", 1},
    {"off", 0},
};

// A link statement of a screen block and the direction it stores: `northOf X` says this screen
// lies north of X, so X is to the south.
struct LinkWord {
    const char* word;
    const char* alias;
    Direction direction;
};
inline constexpr LinkWord LINK_WORDS[] = {
    {"northOf", "aboveOf", DIRECTION_SOUTH},
    {"southOf", "belowOf", DIRECTION_NORTH},
    {"westOf", "leftOf", DIRECTION_EAST},
    {"eastOf", "rightOf", DIRECTION_WEST},
};
// The order in which the writer prints a screen's links: by direction W, N, E, S.
inline constexpr Direction WRITER_LINK_ORDER[] = {DIRECTION_WEST, DIRECTION_NORTH, DIRECTION_EAST,
                                                  DIRECTION_SOUTH};

// Looks word up in a table without regard to case; 1 and *value on a match, else 0 (and *value
// untouched).
template <size_t N> int modeWordValue(const ModeWord (&table)[N], const char* word, int* value);
int modeWordValue(const ModeWord* table, size_t count, const char* word, int* value);

template <size_t N> int modeWordValue(const ModeWord (&table)[N], const char* word, int* value) {
    return modeWordValue(table, N, word, value);
}

// The configuration words of the modes as the writer prints them.
// INPUT_MODE_ON_ENTER "onEnter", INPUT_MODE_ON_TELEPOINTER_CLICKED "onTelepointerClicked",
// anything else "never".
const char* serverInputModeName(int mode);
// 2 "onEnter", 4 "onInputLost", 6 "onEnterOrInputLost", anything else "never".
const char* serverTelepointerModeName(int mode);
// 2 "betweenServers", anything else "betweenScreens".
const char* crossingModeName(int mode);
// "user", "server", "user@server"; null for LABEL_TEXT and any other value.
const char* labelModeName(int mode);
// "on" for non-zero, "off" for 0.
const char* onOffName(int value);

// The statement word of a link in direction ("northOf" for DIRECTION_SOUTH, ...), or null.
const char* linkStatementName(int direction);
// The direction a link statement word (or its alias) stores, without regard to case; 0 when
// word is none.
int linkStatementDirection(const char* word);
