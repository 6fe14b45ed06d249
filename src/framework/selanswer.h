// The answer to a forwarded conversion as the source display's owner left it on our sync window:
// read whole, in one read or, when it is larger, in a second read of all of it, or refused. The
// reads themselves come from the caller (XGetWindowProperty there), so this needs no server.
#pragma once

#include <X11/X.h>

// Units (four bytes each) of the first read; a larger answer is read again whole, asking for its
// remaining bytes plus this many units more.
inline constexpr long SELECTION_ANSWER_FIRST_UNITS = 8192;
inline constexpr long SELECTION_ANSWER_SECOND_EXTRA_UNITS = 8193;

// How the property is read: as XGetWindowProperty reads it from offset 0, deleting it, of any
// type (the status, then its outputs), and how data it handed out is given back (XFree).
struct SelectionAnswerReads {
    int (*read)(void* context, long units, Atom* type, int* format, unsigned long* items,
                unsigned long* after, unsigned char** data);
    void (*release)(unsigned char* data);
    void* context;
};

// Reads the answer: the data of the read that got all of it, with its type, format and items
// (given back by the caller through release); null when the answer is to be refused (a failed
// read, no property, format 0, no data, or a second read that finds no items or still not all).
unsigned char* selectionAnswerRead(const SelectionAnswerReads& reads, Atom* type, int* format,
                                   unsigned long* items);
