// Writes a Configuration as a configuration file that reads back into the same settings: block
// headers only when their block has something to say, tab indentation, quoting where needed and
// every default left out.
#pragma once

#include "controller/config.h"

#include <cstdio>

// Writes cfg to path ("-" is standard output, which stays open). 1 on success; 0 with *error
// when the file cannot be opened ("Can't write file '%s': %s") or out of memory.
int parserWriteFile(const char* path, const Configuration* cfg, const char** error);

// The pieces parserWriteFile is made of; one stack of open blocks for the process, empty
// between two files.
// Opens a block: a header with a value is printed at once together with every pending header
// around it; one without a value waits for the first statement inside.
const char* writerOpenBlock(FILE* file, const char* keyword, const char* value);
// Drops the innermost block, printed or not.
void writerCloseBlock(FILE* file);
// The pending headers, one tab per open block, keyword, a blank, the value (quoted when needed)
// and a newline.
void writerStatement(FILE* file, const char* keyword, const char* value);
// Each line of comment at the line start, led by '#'; white space before a line (and so empty
// lines) is skipped.
void writerComment(FILE* file, const char* comment);
// Whether value must be written in double quotes: empty, or holding white space, '#', '"' or
// '\', or starting with '(' (which the reader would evaluate).
int writerNeedsQuoting(const char* value);
// The text of a duration that reads back as ms: millisText's when it does, else "h:mm:ss.mmm".
// Temporary slice.
const char* writerDurationText(uint64_t ms);
