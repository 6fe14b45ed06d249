// Unit strings and string vectors.
#include "runtime/strunits.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "runtime/errortext.h"
#include "runtime/logging.h"
#include "runtime/tmptext.h"

void* memDup(const void* bytes, size_t length) {
    void* copy = malloc(length ? length : 1);
    if (copy != nullptr && length != 0)
        memcpy(copy, bytes, length);
    return copy;
}

namespace {

// The white space of the C locale; unit strings are ASCII.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isUnitChar(char c) {
    return isLetter(c) || isDigit(c) || c == '_' || c == '-';
}

const char* invalidNear(const char* where) {
    return tmpPrintf("Invalid unit string near '%s'", where);
}

// Unit names compare without regard to case: the key of a name is its lower-case form.
std::string unitKey(const char* unit) {
    std::string key(unit);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

struct Item {
    int value = 0;
    char unit[UNIT_NAME_MAX + 1] = "";
    bool endsLine = false; // a newline follows directly
};

// Reads the next item at *p. 1 when one was read, 0 at the end of the text, -1 with *error set.
int nextItem(const char** p, Item* item, ErrorText* error) {
    const char* s = *p;
    while (isSpace(*s))
        s++;
    if (*s == '\0') {
        *p = s;
        return 0;
    }
    const char* rest = nullptr;
    *error = unitParseItem(s, &item->value, item->unit, &rest);
    if (*error)
        return -1;
    item->endsLine = *rest == '\n';
    *p = rest;
    return 1;
}

// The value of the first item of each unit in a unit string, read up to its first unreadable item
// (whose error is kept): what a walk from the start would find for any unit.
struct FirstValues {
    std::unordered_map<std::string, int> values;
    ErrorText error;

    explicit FirstValues(const char* units) {
        Item item;
        while (nextItem(&units, &item, &error) > 0)
            values.emplace(unitKey(item.unit), item.value);
    }

    // The unit's value (0 when missing), or false when a walk would stop at an unreadable item
    // first.
    bool find(const char* unit, int* value) const {
        const auto it = values.find(unitKey(unit));
        if (it != values.end()) {
            *value = it->second;
            return true;
        }
        *value = 0;
        return !error;
    }
};

// The shared walk of unitStringAdd and unitStringSubtract; sign is 1 or -1.
ErrorText unitStringCombine(const char* a, const char* b, char* out, int sign) {
    out[0] = '\0';
    try {
        const FirstValues inB(b);
        std::unordered_set<std::string> unitsOfA;
        size_t length = 0;
        Item item;
        ErrorText error;
        int n;
        // Only the separator after an item is written with it; the last one is cut off at the end.
        // Values are clamped to the int range, the range unitParseItem reads back.
        const auto put = [&](int64_t value, const char* unit, char separator) -> ErrorText {
            if (length + strlen(unit) + 256 > UNIT_STRING_SIZE)
                return tmpPrintf("Unit string bigger than %d characters",
                                 static_cast<int>(UNIT_STRING_SIZE - 1));
            const int clamped = static_cast<int>(value < INT_MIN   ? INT_MIN
                                                 : value > INT_MAX ? INT_MAX
                                                                   : value);
            length += static_cast<size_t>(snprintf(out + length, UNIT_STRING_SIZE - length,
                                                   "%d %s%c", clamped, unit, separator));
            return nullptr;
        };
        for (const char* p = a; (n = nextItem(&p, &item, &error)) > 0;) {
            int other = 0;
            if (!inB.find(item.unit, &other))
                return ErrorText(inB.error.get());
            error = put(static_cast<int64_t>(item.value) + sign * static_cast<int64_t>(other),
                        item.unit, item.endsLine ? '\n' : ' ');
            if (error)
                return error;
            unitsOfA.insert(unitKey(item.unit));
        }
        if (n < 0)
            return error;
        for (const char* p = b; (n = nextItem(&p, &item, &error)) > 0;) {
            if (unitsOfA.count(unitKey(item.unit)) != 0)
                continue;
            error = put(sign * static_cast<int64_t>(item.value), item.unit, ' ');
            if (error)
                return error;
        }
        if (n < 0)
            return error;
        if (length > 0)
            out[length - 1] = '\0';
        return nullptr;
    } catch (const std::bad_alloc&) {
        return OUT_OF_MEMORY();
    }
}

enum class Compare { Equal, Less, LessOrEqual };

int unitStringAny(const char* a, const char* b, Compare compare) {
    try {
        const FirstValues inB(b);
        Item item;
        ErrorText error;
        for (const char* p = a; nextItem(&p, &item, &error) > 0;) {
            int other = 0;
            if (!inB.find(item.unit, &other))
                return 0;
            const bool holds = compare == Compare::Equal  ? item.value == other
                               : compare == Compare::Less ? item.value < other
                                                          : item.value <= other;
            if (holds)
                return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

} // namespace

ErrorText unitParseItem(const char* text, int* value, char* unit, const char** rest) {
    if (text == nullptr)
        return invalidNear("");
    const char* p = text;
    while (isSpace(*p))
        p++;
    const char* start = p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    if (!isDigit(*p))
        return invalidNear(start);
    // Magnitudes beyond the int range are refused rather than wrapped.
    const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
    int64_t magnitude = 0;
    for (; isDigit(*p); p++) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit)
            return invalidNear(start);
    }
    while (isSpace(*p))
        p++;
    if (!isLetter(*p) && *p != '_')
        return invalidNear(p);
    const char* name = p;
    while (isUnitChar(*p))
        p++;
    if (*p != '\0' && !isSpace(*p))
        return invalidNear(p);
    const size_t length = static_cast<size_t>(p - name);
    if (length > UNIT_NAME_MAX)
        return tmpPrintf("Unit name exceeds %u characters", static_cast<unsigned>(UNIT_NAME_MAX));
    memcpy(unit, name, length);
    unit[length] = '\0';
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    *rest = p;
    return nullptr;
}

ErrorText unitStringNormalize(const char* units, char* out) {
    out[0] = '\0';
    size_t length = 0;
    Item item, previous;
    bool lineStart = true;
    ErrorText error;
    int n;
    for (const char* p = units; (n = nextItem(&p, &item, &error)) > 0;) {
        if (length + strlen(item.unit) + 256 > UNIT_STRING_SIZE)
            return tmpPrintf("Unit string exceed %u characters",
                             static_cast<unsigned>(UNIT_STRING_SIZE));
        char* end = out + length;
        const size_t room = UNIT_STRING_SIZE - length;
        int written;
        if (lineStart) {
            written = snprintf(end, room, "%d %s", item.value, item.unit);
        } else {
            const char* part = unitStripPrefix(item.unit, previous.unit);
            if (item.value == previous.value)
                written = snprintf(end, room, ", %s", part);
            else
                written = snprintf(end, room, ", %d %s", item.value, part);
        }
        length += static_cast<size_t>(written);
        lineStart = item.endsLine;
        if (lineStart) {
            out[length++] = '\n';
            out[length] = '\0';
        }
        previous = item;
    }
    if (n < 0)
        return error;
    for (char* c = out; *c; c++)
        if (*c == '_')
            *c = ' ';
    return nullptr;
}

ErrorText unitStringAdd(const char* a, const char* b, char* out) {
    return unitStringCombine(a, b, out, 1);
}

ErrorText unitStringSubtract(const char* a, const char* b, char* out) {
    return unitStringCombine(a, b, out, -1);
}

int unitStringAnyEqual(const char* a, const char* b) {
    return unitStringAny(a, b, Compare::Equal);
}

int unitStringAnyLess(const char* a, const char* b) {
    return unitStringAny(a, b, Compare::Less);
}

int unitStringAnyLessOrEqual(const char* a, const char* b) {
    return unitStringAny(a, b, Compare::LessOrEqual);
}

const char* unitStripPrefix(const char* text, const char* other) {
    while (*text != '\0' && *text == *other) {
        text++;
        other++;
    }
    return text;
}

namespace {

// The arrays the library sized, with their slots. An array a caller made has no entry: its room is
// unknown, so it is resized before anything is written into it, and is known from then on.
struct SlotTable {
    std::mutex mutex;
    std::unordered_map<const void*, size_t> slots;
};

// Never destroyed: vectors may be freed by destructors of other static objects.
SlotTable& slotTable() {
    static auto* table = new SlotTable;
    return *table;
}

// The slots of array as the table knows them (0 when unknown); the table's lock is held. An entry
// may outlive its array when a caller frees one itself: it counts only when the block now at that
// address holds that many slots.
size_t knownSlots(SlotTable& table, char** array) {
    if (array == nullptr)
        return 0;
    const auto it = table.slots.find(array);
    if (it == table.slots.end())
        return 0;
    if (malloc_usable_size(array) < it->second * sizeof(char*)) {
        table.slots.erase(it);
        return 0;
    }
    return it->second;
}

void forgetSlots(char** array) {
    if (array == nullptr)
        return;
    SlotTable& table = slotTable();
    const std::lock_guard<std::mutex> lock(table.mutex);
    table.slots.erase(array);
}

// Makes room for needed elements in *array; false when memory is exhausted (the array then stays
// as it was). A grown array gets a power of two of slots, so appends to vectors the library made
// cost amortised constant time.
bool reserve(char*** array, size_t needed) {
    SlotTable& table = slotTable();
    // Held across the move, so that no other vector takes the old address while its entry stands.
    const std::lock_guard<std::mutex> lock(table.mutex);
    if (knownSlots(table, *array) >= needed)
        return true;
    size_t slots = 4;
    while (slots < needed) {
        if (slots > SIZE_MAX / 2 / sizeof(char*))
            return false;
        slots <<= 1;
    }
    auto* grown = static_cast<char**>(realloc(*array, slots * sizeof(char*)));
    if (grown == nullptr)
        return false;
    table.slots.erase(*array);
    *array = grown;
    try {
        table.slots[grown] = slots;
    } catch (const std::bad_alloc&) {
        // Unknown again: the next write resizes it first.
    }
    return true;
}

// Whether source points at elements of the vector itself, which a growing array may move.
bool isInside(char* const* source, char** array, int count) {
    const std::less<char* const*> before;
    return array != nullptr && !before(source, array) && before(source, array + count);
}

char* textCopy(const char* text) {
    return text != nullptr ? strdup(text) : nullptr;
}

} // namespace

int strvAppend(int* count, char*** array, const char* text) {
    if (*count == INT_MAX)
        return 0;
    char* copy = textCopy(text);
    if (copy == nullptr)
        return 0;
    if (!reserve(array, static_cast<size_t>(*count) + 1)) {
        free(copy);
        return 0;
    }
    (*array)[(*count)++] = copy;
    return 1;
}

int strvAppendAll(int* count, char*** array, int sourceCount, char* const* source) {
    if (sourceCount <= 0)
        return 1;
    if (sourceCount > INT_MAX - *count)
        return 0;
    // The room is made first, so that elements of the vector itself are not read after a move.
    const ptrdiff_t self = isInside(source, *array, *count) ? source - *array : -1;
    if (!reserve(array, static_cast<size_t>(*count) + static_cast<size_t>(sourceCount)))
        return 0;
    if (self >= 0)
        source = *array + self;
    for (int i = 0; i < sourceCount; i++) {
        char* copy = textCopy(source[i]);
        if (copy == nullptr)
            return 0;
        (*array)[(*count)++] = copy;
    }
    return 1;
}

int strvAppendMissing(int* count, char*** array, int sourceCount, char* const* source) {
    // A vector holds all of its own elements already.
    if (sourceCount <= 0 || isInside(source, *array, *count))
        return 1;
    const int before = *count;
    try {
        std::unordered_set<std::string_view> present;
        for (int i = 0; i < *count; i++)
            present.insert((*array)[i]);
        for (int i = 0; i < sourceCount; i++) {
            if (present.count(source[i]) != 0)
                continue;
            if (!strvAppend(count, array, source[i]))
                throw std::bad_alloc();
            present.insert((*array)[*count - 1]);
        }
        return 1;
    } catch (const std::bad_alloc&) {
        strvRemoveRange(count, array, before, *count - before);
        return 0;
    }
}

int strvCopy(int* outCount, char*** outArray, int count, char* const* array) {
    *outCount = 0;
    *outArray = nullptr;
    if (count <= 0)
        return 1;
    int copied = 0;
    char** copy = nullptr;
    if (!strvAppendAll(&copied, &copy, count, array)) {
        strvFree(&copied, &copy);
        return 0;
    }
    *outCount = copied;
    *outArray = copy;
    return 1;
}

int strvAssign(int* count, char*** array, int sourceCount, char* const* source) {
    int copied = 0;
    char** copy = nullptr;
    if (!strvCopy(&copied, &copy, sourceCount, source))
        return 0;
    strvFree(count, array);
    *count = copied;
    *array = copy;
    return 1;
}

int strvSet(char** array, int index, const char* text) {
    char* copy = textCopy(text);
    if (copy == nullptr)
        return 0;
    free(array[index]);
    array[index] = copy;
    return 1;
}

int strvTerminate(int count, char*** array) {
    if (count < 0 || !reserve(array, static_cast<size_t>(count) + 1))
        return 0;
    (*array)[count] = nullptr;
    return 1;
}

int strvContains(int count, char* const* array, const char* text) {
    for (int i = 0; i < count; i++)
        if (strcmp(array[i], text) == 0)
            return 1;
    return 0;
}

int strvContainsAll(int valueCount, char* const* values, int count, char* const* array) {
    try {
        const std::unordered_set<std::string_view> present(array, array + (count > 0 ? count : 0));
        for (int i = 0; i < valueCount; i++)
            if (present.count(values[i]) == 0)
                return 0;
        return 1;
    } catch (const std::bad_alloc&) {
        // Without memory for the set, the plain search still answers.
        for (int i = 0; i < valueCount; i++)
            if (!strvContains(count, array, values[i]))
                return 0;
        return 1;
    }
}

int strvEqual(int countA, char* const* a, int countB, char* const* b) {
    if (countA != countB)
        return 0;
    for (int i = 0; i < countA; i++)
        if (strcmp(a[i], b[i]) != 0)
            return 0;
    return 1;
}

void strvRemove(int* count, char*** array, const char* text) {
    for (int i = *count - 1; i >= 0; i--) {
        if (strcmp((*array)[i], text) == 0) {
            strvRemoveRange(count, array, i, 1);
            return;
        }
    }
}

void strvRemoveRange(int* count, char*** array, int start, int n) {
    if (start < 0) {
        n += start;
        start = 0;
    }
    if (n <= 0 || start >= *count)
        return;
    if (n > *count - start)
        n = *count - start;
    for (int i = start; i < start + n; i++)
        free((*array)[i]);
    memmove(*array + start, *array + start + n,
            static_cast<size_t>(*count - start - n) * sizeof(char*));
    *count -= n;
    if (*count == 0) {
        forgetSlots(*array);
        free(*array);
        *array = nullptr;
        return;
    }
    // The slot after the last element: a terminated vector stays terminated, and no freed or
    // moved pointer is left behind the count.
    (*array)[*count] = nullptr;
}

void strvFree(int* count, char*** array) {
    if (*array != nullptr) {
        for (int i = 0; i < *count; i++)
            free((*array)[i]);
        forgetSlots(*array);
        free(*array);
    }
    *count = 0;
    *array = nullptr;
}

size_t strvJoinLength(int count, char* const* array) {
    size_t length = 0;
    for (int i = 0; i < count; i++)
        length += strlen(array[i]);
    return length;
}

char* strvJoin(int count, char* const* array) {
    size_t size = 1;
    bool fits = true;
    for (int i = 0; i < count && fits; i++)
        fits = !__builtin_add_overflow(size, strlen(array[i]) + (i > 0 ? 1 : 0), &size);
    char* text = fits ? static_cast<char*>(malloc(size)) : nullptr;
    if (text == nullptr) {
        logProblem(outOfMemoryText("strings", 143), "strings", 143);
        return nullptr;
    }
    char* p = text;
    for (int i = 0; i < count; i++) {
        if (i > 0)
            *p++ = ' ';
        const size_t length = strlen(array[i]);
        memcpy(p, array[i], length);
        p += length;
    }
    *p = '\0';
    return text;
}
