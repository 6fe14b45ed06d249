// Value words of the configuration language: look-up and the writer's spellings.
#include "controller/modes.h"

#include <strings.h>

// Scans the table in its order and stops at the first match, so a word listed twice takes its
// first value. For example, "ONENTER" against INPUT_MODE_WORDS matches the first row, and *value
// becomes 1.
int modeWordValue(const ModeWord* table, size_t count, const char* word, int* value) {
    for (size_t i = 0; i < count; i++) {
        if (strcasecmp(table[i].word, word) == 0) {
            *value = table[i].value;
            return 1;
        }
    }
    return 0;
}

const char* serverInputModeName(int mode) {
    switch (mode) {
    case INPUT_MODE_ON_ENTER:
        return "onEnter";
    case INPUT_MODE_ON_TELEPOINTER_CLICKED:
        return "onTelepointerClicked";
    default:
        // INPUT_MODE_NEVER and any value outside the enum print as "never", a word
        // INPUT_MODE_WORDS accepts back.
        return "never";
    }
}

const char* serverTelepointerModeName(int mode) {
    switch (mode) {
    case TELEPOINTER_MODE_ON_ENTER:
        return "onEnter";
    case TELEPOINTER_MODE_ON_INPUT_LOST:
        return "onInputLost";
    case TELEPOINTER_MODE_ON_ENTER_OR_INPUT_LOST:
        return "onEnterOrInputLost";
    default:
        // TELEPOINTER_MODE_NEVER (1) lands here too, as does 0 or any bit combination not listed.
        return "never";
    }
}

const char* crossingModeName(int mode) {
    return mode == CROSSING_BETWEEN_SERVERS ? "betweenServers" : "betweenScreens";
}

const char* labelModeName(int mode) {
    // LABEL_MODE_WORDS has no row for LABEL_TEXT (0), so that value always falls through to null.
    for (const ModeWord& entry : LABEL_MODE_WORDS) {
        if (entry.value == mode)
            return entry.word;
    }
    return nullptr;
}

const char* onOffName(int value) {
    return value ? "on" : "off";
}

const char* linkStatementName(int direction) {
    for (const LinkWord& entry : LINK_WORDS) {
        if (entry.direction == direction)
            return entry.word;
    }
    return nullptr;
}

// The returned direction is the inverse of the word: "belowOf" gives DIRECTION_NORTH (1). A miss
// gives 0, the value of DIRECTION_ANY.
int linkStatementDirection(const char* word) {
    for (const LinkWord& entry : LINK_WORDS) {
        if (strcasecmp(entry.word, word) == 0 || strcasecmp(entry.alias, word) == 0)
            return entry.direction;
    }
    return 0;
}
