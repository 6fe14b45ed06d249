// The answer to a forwarded conversion, read whole or refused.
#include "framework/selanswer.h"

unsigned char* selectionAnswerRead(const SelectionAnswerReads& reads, Atom* type, int* format,
                                   unsigned long* items) {
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (reads.read(reads.context, SELECTION_ANSWER_FIRST_UNITS, type, format, items, &after,
                   &data) != Success)
        return nullptr;
    if (*type == None || *format == 0 || !data) {
        if (data)
            reads.release(data);
        return nullptr;
    }
    if (after == 0)
        return data;
    // A partial read leaves the property in place, so the second read gets all of it.
    reads.release(data);
    data = nullptr;
    if (reads.read(reads.context, static_cast<long>(after) + SELECTION_ANSWER_SECOND_EXTRA_UNITS,
                   type, format, items, &after, &data) != Success)
        return nullptr;
    if (*type == None || *format == 0 || *items == 0 || after != 0 || !data) {
        if (data)
            reads.release(data);
        return nullptr;
    }
    return data;
}
