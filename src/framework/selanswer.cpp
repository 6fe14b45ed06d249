// The answer to a forwarded conversion, read whole or refused, and pieces read chunk by chunk.
#include "framework/selanswer.h"

namespace {

bool validFormat(int format) {
    return format == 8 || format == 16 || format == 32;
}

} // namespace

unsigned char* selectionAnswerRead(const SelectionAnswerReads& reads, unsigned long maxBytes,
                                   Atom* type, int* format, unsigned long* items, bool* tooLarge) {
    *tooLarge = false;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (reads.read(reads.context, 0, SELECTION_ANSWER_FIRST_UNITS, type, format, items, &after,
                   &data) != Success)
        return nullptr;
    if (*type == None || !validFormat(*format) || !data) {
        if (data)
            reads.release(data);
        return nullptr;
    }
    const unsigned long firstBytes = selectionWireBytes(*format, *items);
    if (firstBytes > maxBytes || after > maxBytes - firstBytes) {
        // Left where it is: nothing of it is kept, and the caller decides what goes.
        reads.release(data);
        *tooLarge = true;
        return nullptr;
    }
    if (after == 0)
        return data;
    // A partial read leaves the property in place, so the second read gets all of it.
    reads.release(data);
    data = nullptr;
    const long units = static_cast<long>((firstBytes + after + 3) / 4);
    if (reads.read(reads.context, 0, units + SELECTION_ANSWER_SECOND_EXTRA_UNITS, type, format,
                   items, &after, &data) != Success)
        return nullptr;
    if (*type == None || !validFormat(*format) || *items == 0 || after != 0 || !data) {
        if (data)
            reads.release(data);
        return nullptr;
    }
    // It may have grown between the reads.
    if (selectionWireBytes(*format, *items) > maxBytes) {
        reads.release(data);
        *tooLarge = true;
        return nullptr;
    }
    return data;
}

unsigned char* selectionChunkRead(const SelectionAnswerReads& reads, SelectionChunks* chunks,
                                  unsigned long maxBytes, unsigned long* items, bool* last) {
    Atom type = None;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (reads.read(reads.context, static_cast<long>(chunks->offset / 4),
                   static_cast<long>(maxBytes / 4), &type, &format, items, &after,
                   &data) != Success)
        return nullptr;
    const bool same = chunks->offset == 0 || (type == chunks->type && format == chunks->format);
    const unsigned long bytes = selectionWireBytes(format, *items);
    // Only the last chunk may come short: a shorter one means the property changed under us.
    if (type == None || !validFormat(format) || !data || !same || bytes > maxBytes ||
        (after != 0 && bytes != maxBytes)) {
        if (data)
            reads.release(data);
        return nullptr;
    }
    chunks->type = type;
    chunks->format = format;
    chunks->offset += bytes;
    *last = after == 0;
    return data;
}
