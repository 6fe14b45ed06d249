// The server block of the configuration reader and everything inside it: the server's options,
// the control block with its input and telepointer blocks, and the screen block with neighbour
// links, the Warp hotkey, telepointer overrides and the start position; how the names of servers
// and screens are found or created.
//
// The statement machine of parser.h hands every word to parserBlockWord while its mode is
// PARSER_MODE_BLOCKS, starting with the `server` keyword itself. The level inside the server
// block is kept in ParserState::blockState (a BlockLevel of parserblocks.cpp) and the statement
// being read in blockScratch; a word that no level of the server block accepts goes back to the
// top level through parserReturnToTop.
//
// Errors are texts (temporary ring) or null on success.
#pragma once

#include "controller/config.h"

// The word of a position (a Warp hotkey's `to`, `useOnStartup to`) that stands for the screen's
// centre, without regard to case.
constexpr const char* PARSER_POSITION_CENTER = "center";

// The server named by a display name among the reader's servers (parserConfiguration), created
// when missing. A name without a colon goes through displayNameResolve first (the installed
// look-up program may map it); its text, or that of serverCreate, is returned on failure.
const char* parserFindOrAddServer(const char* displayName, ServerConfig** out);

// The screen a neighbour word names, seen from the open server block: a number (or ".N") is a
// screen of that server, a name with a display number is taken as written (it may lie on another
// server). Missing servers and screens are created.
const char* parserResolveScreenName(const char* name, ServerConfig* server, ScreenConfig** out);

// The syntax test of a screen name: it must end in a digit; digits alone are a screen number;
// names with a colon are checked as display names. Null when acceptable, else the text.
const char* parserCheckScreenName(const char* name);

// Splits name from the right into host (a new string, null when absent), display and screen
// number (-1 when absent). 1, or 0 when out of memory.
int parserSplitDisplayName(const char* name, char** host, int* display, int* screen);
