// The answer to a forwarded conversion as the source display's owner left it on our sync window:
// read whole up to a size, in one read or, when it is larger, in a second read of all of it, or
// refused; and a piece of an incremental answer read in chunks, each as large as the requestor
// takes at once. The reads themselves come from the caller (XGetWindowProperty there), so this
// needs no server.
#pragma once

#include <X11/X.h>

// Units (four bytes each) of the first read; a larger answer is read again whole, asking for its
// remaining bytes plus this many units more.
inline constexpr long SELECTION_ANSWER_FIRST_UNITS = 8192;
inline constexpr long SELECTION_ANSWER_SECOND_EXTRA_UNITS = 8193;

// How the property is read: as XGetWindowProperty reads it from offset (in four-byte units),
// deleting it when the read reaches its end, of any type (the status, then its outputs), and how
// data it handed out is given back (XFree).
struct SelectionAnswerReads {
    int (*read)(void* context, long offset, long units, Atom* type, int* format,
                unsigned long* items, unsigned long* after, unsigned char** data);
    void (*release)(unsigned char* data);
    void* context;
};

// The bytes a property of count items in format takes on the wire.
inline unsigned long selectionWireBytes(int format, unsigned long count) {
    return count * static_cast<unsigned long>(format / 8);
}

// Reads the answer: the data of the read that got all of it, with its type, format and items
// (given back by the caller through release); null when the answer is to be refused (a failed
// read, no property, format 0, no data, a second read that finds no items or still not all, or
// more than maxBytes on the wire, which also sets *tooLarge; a property that large is left in
// place, at most one read of it made).
unsigned char* selectionAnswerRead(const SelectionAnswerReads& reads, unsigned long maxBytes,
                                   Atom* type, int* format, unsigned long* items, bool* tooLarge);

// A piece read chunk by chunk from its start; the read of the last chunk deletes it.
struct SelectionChunks {
    unsigned long offset = 0; // bytes read so far, a multiple of four
    Atom type = None;         // of the first chunk; every later one has the same
    int format = 0;
};

// Reads the next chunk of at most maxBytes (a multiple of four, at least four) on the wire:
// the data (given back through release) with its items, *last set when the read reached the
// property's end and so deleted it. Null, with nothing to give back, on a failed read, no
// property, format 0, no data, a type or format other than the earlier chunks', or a chunk
// short of maxBytes that is not the last.
unsigned char* selectionChunkRead(const SelectionAnswerReads& reads, SelectionChunks* chunks,
                                  unsigned long maxBytes, unsigned long* items, bool* last);
