// The classes of words of the configuration language: what the lexer makes of each word, and
// what the tables of settings name a statement by.
#pragma once

// The class of a word. Keywords are matched without regard to case; the statement and block
// keywords (TOKEN_GUI .. TOKEN_TIMEOUT and the tables' statements) also with a ':' appended, the
// value words (TOKEN_ON .. TOKEN_FOLLOWS_CONTROL_INPUT) only as spelled. `stop` reads as
// TOKEN_END.
enum ParserToken : int {
    TOKEN_WORD = 0, // any other word
    TOKEN_COMMENT,  // '#' at a line start, up to the end of the line
    TOKEN_ERROR,    // a failed expansion or expression; the word holds nothing, error the text
    TOKEN_END,      // the end of the text, or `stop`

    // Statement and block keywords.
    TOKEN_GUI,
    TOKEN_HOTKEY,
    TOKEN_TELEPOINTER,
    TOKEN_CROSS_DELAY,
    TOKEN_CROSS_KNOCKING,
    TOKEN_SOURCE,
    TOKEN_SERVER,
    TOKEN_EXIT,
    TOKEN_MODE,
    TOKEN_CONTROL,
    TOKEN_SCREEN,
    TOKEN_INPUT,
    TOKEN_NORTH_OF,
    TOKEN_ABOVE_OF,
    TOKEN_SOUTH_OF,
    TOKEN_BELOW_OF,
    TOKEN_WEST_OF,
    TOKEN_LEFT_OF,
    TOKEN_EAST_OF,
    TOKEN_RIGHT_OF,
    TOKEN_USE_ON_STARTUP,
    TOKEN_TO,
    TOKEN_INPUT_LOCK, // recognised, accepted by no statement
    TOKEN_OFFLINE_TIMEOUT,
    TOKEN_DELAY,
    TOKEN_TIMEOUT,

    // Value words.
    TOKEN_ON,
    TOKEN_OFF,
    TOKEN_NONE,
    TOKEN_SHIFT,
    TOKEN_MOD1,
    TOKEN_MOD2,
    TOKEN_MOD3,
    TOKEN_MOD4,
    TOKEN_MOD5,
    TOKEN_BETWEEN_SERVERS,
    TOKEN_BETWEEN_SCREENS,
    TOKEN_ON_ENTER,
    TOKEN_ON_TELEPOINTER_CLICKED,
    TOKEN_NEVER,
    TOKEN_ON_INPUT_LOST,
    TOKEN_ON_ENTER_OR_INPUT_LOST,
    TOKEN_USER,
    TOKEN_USER_AT_SERVER,
    TOKEN_SET,
    TOKEN_ALWAYS, // recognised, accepted by no statement
    TOKEN_ON_TELEPOINTER,
    TOKEN_ON_INPUT,
    TOKEN_ALWAYS_ON_MASTER,
    TOKEN_FOLLOWS_CONTROL_INPUT,

    // The statement words of the option tables from here on, each row's by statementToken
    // (options.h); `gui` and `mode`, which the reader also reads elsewhere, keep theirs above.
    TOKEN_TABLE_STATEMENTS,
};
