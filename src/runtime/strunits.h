// Unit strings (integer quantities of named units, such as "3 apples 2 pears") and string vectors
// (a count and a heap array of heap texts).
#pragma once

#include "runtime/errortext.h"
#include <cstddef>

// A copy of length bytes in new heap memory; null when memory is exhausted.
void* memDup(const void* bytes, size_t length);

// Caller buffers of unit-string results hold this many bytes.
constexpr size_t UNIT_STRING_SIZE = 4096;
// Longest unit name; the name buffer of unitParseItem holds one byte more.
constexpr size_t UNIT_NAME_MAX = 511;

// Reads one item (an optionally signed integer, optional white space, a unit name) after leading
// white space; *rest is left just after the unit name. Null on success, else "Invalid unit string
// near '%s'" or "Unit name exceeds %u characters".
ErrorText unitParseItem(const char* text, int* value, char* unit, const char** rest);
// The compact display form ("3 apple red, green, 4 pear") into out.
ErrorText unitStringNormalize(const char* units, char* out);
// a plus b, and a minus b, item by item (a unit missing counts 0) into out; a value beyond the
// int range is written as INT_MIN or INT_MAX, the bounds unitParseItem reads.
ErrorText unitStringAdd(const char* a, const char* b, char* out);
ErrorText unitStringSubtract(const char* a, const char* b, char* out);
// 1 when some item of a has a value equal to, below, or not above its unit's value in b; 0
// otherwise and at the first unreadable item.
int unitStringAnyEqual(const char* a, const char* b);
int unitStringAnyLess(const char* a, const char* b);
int unitStringAnyLessOrEqual(const char* a, const char* b);
// The rest of text after the prefix it shares with other.
const char* unitStripPrefix(const char* text, const char* other);

// String vectors: *count elements in *array, which is null when the count is 0. Every element is a
// heap text that belongs to the vector. The array is any heap array of at least count elements:
// one the library did not size is resized before the library writes into it, and the library keeps
// the room of those it sized, so appends to them take amortised constant time. Free a vector with
// strvFree. Operations returning int give 1 on success and 0 when memory is exhausted.

// Appends a copy of text; nothing changes on failure.
int strvAppend(int* count, char*** array, const char* text);
// Appends copies of all source elements; stops at the first failure, keeping those appended.
int strvAppendAll(int* count, char*** array, int sourceCount, char* const* source);
// Appends copies of the source elements the vector does not yet contain; on failure the vector is
// as it was before the call.
int strvAppendMissing(int* count, char*** array, int sourceCount, char* const* source);
// A deep copy into *outCount/*outArray (which are overwritten, not freed); on failure the partial
// copy is freed and the outputs are 0 and null.
int strvCopy(int* outCount, char*** outArray, int count, char* const* array);
// Replaces the vector by a deep copy of the source; the old elements are freed only when the copy
// succeeded.
int strvAssign(int* count, char*** array, int sourceCount, char* const* source);
// Replaces element index by a copy of text, freeing the old one.
int strvSet(char** array, int index, const char* text);
// Puts a null element after the counted ones without counting it.
int strvTerminate(int count, char*** array);
// 1 when an element equals text (case counts).
int strvContains(int count, char* const* array, const char* text);
// 1 when every one of the values occurs in the array.
int strvContainsAll(int valueCount, char* const* values, int count, char* const* array);
// 1 when both vectors have the same elements in the same order.
int strvEqual(int countA, char* const* a, int countB, char* const* b);
// Removes the last element equal to text, if any.
void strvRemove(int* count, char*** array, const char* text);
// Frees the n elements from start on and moves the later ones down; the range is clipped to the
// vector. With no element left the array is freed and set to null.
void strvRemoveRange(int* count, char*** array, int start, int n);
// Frees every element and the array, and sets the vector to 0 and null (a null array does nothing).
void strvFree(int* count, char*** array);
// The sum of the element lengths.
size_t strvJoinLength(int count, char* const* array);
// A new heap text of the elements joined by single blanks ("" for none); null when memory is
// exhausted, which is logged as a problem.
char* strvJoin(int count, char* const* array);
