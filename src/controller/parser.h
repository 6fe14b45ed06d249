// The configuration reader: the lexer that cuts a configuration text into words, the statement
// machine with its top-level statements, `set` and `source`, reading files and standard input,
// joining the command-line words into one text, and the completion and validation at the end of
// every text.
//
// The machine has blocks but no brackets: a block lasts until a word arrives that it does not
// accept, and that word is read again by the level around it, up to the top level. The server
// block and everything inside it (control, input, telepointer control, screen blocks) live in
// parserblocks.cpp and plug in through parserBlockWord below.
//
// Errors are texts (temporary ring); the caller shows them as "%s in %s, line %d" with the source
// name and line that the reading leaves behind.
#pragma once

#include "controller/config.h"
#include "controller/parsertoken.h"
#include "runtime/tmptext.h"

#include <cstddef>

struct TelepointerOption;  // options.h
class TelepointerSettings; // options.h

// The record the reader fills; nested `source` reads fill the same one.
extern Configuration parserConfiguration;

// Size of the buffer that takes a word after variable expansion.
constexpr size_t PARSER_WORD_SIZE = 4096;
// Files nest at most this deep (the command-line text is depth 0).
constexpr int PARSER_DEPTH_MAX = 100;
// The source name of statements from the command line.
constexpr const char* PARSER_COMMAND_LINE = "command-line parameter";
// Only this many characters of one command-line word are taken.
constexpr size_t PARSER_ARGUMENT_MAX = 16380;
// A configuration file (or standard input) holds at most this many bytes: an endless or huge
// stream fails instead of filling the memory.
constexpr size_t PARSER_FILE_MAX_BYTES = 4 * 1024 * 1024;

// "Out of memory (varnobeamparser:LINE)".
#define PARSER_OUT_OF_MEMORY() outOfMemoryText("varnobeamparser", __LINE__)

// The modifier words a hotkey definition may start with, at the top level and in screen blocks;
// `control` is also the block keyword.
constexpr ParserToken PARSER_HOTKEY_MODIFIERS[] = {
    TOKEN_CONTROL, TOKEN_SHIFT, TOKEN_MOD1, TOKEN_MOD2, TOKEN_MOD3, TOKEN_MOD4, TOKEN_MOD5,
};

// Whether token is one of PARSER_HOTKEY_MODIFIERS.
constexpr bool parserIsHotkeyModifier(ParserToken token) {
    for (ParserToken modifier : PARSER_HOTKEY_MODIFIERS)
        if (modifier == token)
            return true;
    return false;
}

// What the level that read a word did with it.
enum ParserStep : int {
    PARSER_NEXT = 0,   // consumed: read the next word
    PARSER_AGAIN = 1,  // the mode changed: hand the same word to the new level
    PARSER_FAILED = 2, // the reading ends with ParserState::error
};

// Which level reads the next word. The values below PARSER_MODE_BLOCKS belong to the reader.
enum ParserMode : int {
    PARSER_MODE_TOP = 0,
    PARSER_MODE_GENERAL_VALUE,     // the value of gui, feedback, log (modeKeyword: the token)
    PARSER_MODE_HOTKEY,            // hotkey: where a definition (gui / exit) starts
    PARSER_MODE_HOTKEY_KEYS,       // hotkey: modifiers and the key of a definition
    PARSER_MODE_TELEPOINTER,       // the top-level telepointer block
    PARSER_MODE_TELEPOINTER_VALUE, // its value after foregroundColor, backgroundColor, height,
                                   // label
    PARSER_MODE_CROSS_DELAY,       // the crossDelay block
    PARSER_MODE_CROSS_DELAY_MODE,  // its mode word
    PARSER_MODE_CROSS_KNOCKING,    // the crossKnocking block
    PARSER_MODE_CROSS_KNOCKING_MODE,
    PARSER_MODE_SET_NAME,  // set: the name
    PARSER_MODE_SET_VALUE, // set: the value
    PARSER_MODE_SOURCE,    // source: the file

    // The server block and everything inside it: parserBlockWord reads every word, keeping its
    // own state in blockState and blockScratch.
    PARSER_MODE_BLOCKS = 100,
};

// The state of one parserParse call (a nested `source` gets its own).
struct ParserState {
    Configuration* config; // &parserConfiguration
    int depth;
    char** sourceName; // the reader position, owned by the caller
    int* line;

    // The current word (not COMMENT, ERROR or END when a level sees it).
    ParserToken token;
    char word[PARSER_WORD_SIZE]; // after expansion; a level may change it in place
    int quoted;                  // written in double quotes

    // The machine.
    int mode;             // ParserMode
    int modeKeyword;      // the keyword whose value a reader mode waits for (a ParserToken)
    char* setName;        // set: the name until the value arrives
    ServerConfig* server; // the open server block, or null
    ScreenConfig* screen; // the open screen block, or null
    char** commentTarget; // where COMMENT lines go (a malloc'd text, each line ending '\n')
    const char* error;    // with PARSER_FAILED

    // Free for the blocks unit while mode is PARSER_MODE_BLOCKS; zero when a text starts and
    // when the top level hands over the `server` keyword.
    int blockState;
    int blockScratch[4];

    // The source name as positions hold it (configSourceName), for *sourceName as it was last.
    const char* positionSource;

    // The lexer.
    char* text;
    size_t position;
    int atLineStart;    // only white space since the last newline
    int newlinePending; // the last word ended with a newline, counted at the next word
};

// Implemented by the blocks unit (parserblocks.cpp). Called for every word while mode is
// PARSER_MODE_BLOCKS; the first call of a server block gets the top-level `server` keyword itself
// with blockState 0. A word that ends the server block goes back with parserReturnToTop and
// PARSER_AGAIN. Never called with TOKEN_COMMENT, TOKEN_ERROR or TOKEN_END.
ParserStep parserBlockWord(ParserState* state);

// Implemented by the blocks unit: the end of the text while mode is PARSER_MODE_BLOCKS. Null, or
// the error of a statement that the end leaves without the word it needs (*line then its line).
const char* parserBlockEnd(ParserState* state);

// Closes every open block: the top level reads next, the comment target is the configuration's.
void parserReturnToTop(ParserState* state);

// "Invalid value '%s' for statement %s" (text domain).
const char* parserInvalidValue(const char* word, const char* statement);
// The value of a `label` statement: user, server and user@server set *mode; any other word,
// as parserTextValue leaves it, replaces *text (malloc'd) and sets LABEL_TEXT. Null, or the
// out-of-memory text (*mode and *text then unchanged).
const char* parserLabelValue(ParserState* state, LabelMode* mode, char** text);
// The word as the value of a telepointer setting (a row of TELEPOINTER_OPTIONS, options.h) into
// settings, a screen's with its flag set. Null, or the out-of-memory text of a label.
const char* parserTelepointerValue(ParserState* state, const TelepointerOption& option,
                                   TelepointerSettings settings);
// The word as a duration (millisParse) into *value. A word it rejects leaves *value as it was
// and is warned with its position and the value kept.
void parserDurationValue(const char* word, const char* statement, uint64_t* value);
// Appends word to text (size bytes, terminator included), with one blank before it unless the
// text is empty. Null, or "Configuration statement too large" (text untouched) when it would not
// fit.
const char* parserAppendWord(char* text, size_t size, const char* word);
// displayNameResolve, asked once per name while a reading runs (a name without a colon may start
// the look-up program): the same name gets the same answer until the outermost reading ends.
// *resolved stays valid until then.
const char* parserResolveName(const char* name, const char** resolved);
// Where the innermost reading stands: its source name and the line of the word being read;
// no source outside a reading.
SourcePosition parserPosition();
// The line of the word being read is where field got its value: a value that validation finds
// out of range at the end of the text is reported there.
void parserNoteValue(const void* field);
// Removes every white-space and control character in place, and every byte that is no part of
// a well-formed UTF-8 character; the other characters stay, also beyond ASCII. Returns text.
char* parserStripBlanks(char* text);
// The current word as the text of a log destination or a label, in place: as parserStripBlanks
// leaves it, but a quoted word keeps the blanks between its characters, as the writer writes
// them (those at either end go).
char* parserTextValue(ParserState* state);
// The class the reader gives an expanded word: its keyword, TOKEN_END for `stop`, else TOKEN_WORD.
ParserToken parserKeyword(const char* word);
// The lexer's own words (the keywords that are no statement of the option tables), in the order
// of its table; null from the count of them on.
const char* parserLexerWord(size_t index);

// Reads text (modified: terminators are written into it) into parserConfiguration. 1 on success;
// 0 with *error. *sourceName and *line are the reader position: on failure they tell where.
int parserParse(char* text, int depth, char** sourceName, int* line, const char** error);
// Reads the file at path ("-" is standard input) and parses it at depth. Only a regular file is
// read (standard input may be anything), at most PARSER_FILE_MAX_BYTES of it, and it must hold no
// zero byte. Once the file is open, *sourceName is a malloc'd copy of path (the previous text
// freed; the caller frees this one) and *line 1 (a zero byte's line for that failure), so a
// failure from then on names the file; a file that cannot be opened leaves both as they were.
int parserReadFile(const char* path, int depth, char** sourceName, int* line, const char** error);
// Joins the command-line words into one text (each taken for itself: no variable expansion, a
// backslash stays a backslash, an empty word an empty value), reads it into a fresh
// parserConfiguration and moves the record into *configuration on success (freed on failure).
// *sourceName (malloc'd, freed by the caller; pass it null) and *line say where a failure lies.
int parserParseArguments(int count, char** words, const char** error, char** sourceName, int* line,
                         Configuration* configuration);
// The configuration file that the command-line words name when they are nothing else (one word
// the reader takes as a file's name, not standard input): a window's configuration file. Null
// for any other words.
const char* parserCommandLineFile(int count, char* const* words);
