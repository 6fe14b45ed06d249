// Further value texts (flags, byte sizes, lengths, currencies, trimmed numbers, date ranges, hex
// dumps) and small integer and rounding operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// The mean of a/b and c/d as (a*d + b*c) / (2*b*d), reduced by the greatest common divisor.
void fractionMean(int a, int b, int c, int d, int64_t* numerator, int64_t* denominator);
// n*x and n/x rounded to the nearest integer, halves away from zero; results beyond the int
// range are clamped to it, and a result that is not a number gives 0.
int roundProduct(int n, double x);
int roundQuotient(int n, double x);
// Fills elements n-1 down to 0 with min(limit, offset + roundProduct(i, b/c)); the reverse form
// uses n-1-i in place of i. Returns the value stored last (element 0), 0 for no element.
int rampFill(int* array, int n, int b, int c, int offset, int limit);
int rampFillReverse(int* array, int n, int b, int c, int offset, int limit);
// The multiple of step nearest to a on the side away from zero (a itself when it is one); 0 when
// step is not positive.
int64_t roundAwayToMultiple(int a, int step);
// a/b rounded up; 0 when b is 0.
unsigned long divideRoundUp(unsigned long a, unsigned long b);
// How often a can be halved while above 1: 0 up to 1, 3 for 8 to 15.
int log2Floor(unsigned long a);
// The percentage by which b exceeds a (b*100/a - 100), negative when b is smaller; 0 when a is 0.
int64_t percentChange(unsigned long a, unsigned long b);

// 1 for "on" or "true" in any case, else 0.
int boolParse(const char* text);
// The names of the set bits of mask in bit order, joined by blanks; the names for bit 0, 1, ...
// follow mask and end with a null. "none" for the mask 0; 256-byte temporary slice.
const char* flagNames(unsigned long mask, ...) __attribute__((sentinel));
// A number and an optional unit word (Bytes, KiB, MB, G, TiB, Bits, ...) as a count of bytes.
// 1 on success; 0 for a null text, no number, an unknown unit, or a size that is negative or does
// not fit, leaving *bytes untouched.
int byteSizeParse(const char* text, uint64_t* bytes);
// A length in millimetres in its metric unit and, in parentheses, its imperial one
// ("2.50 m (2.73 yd)"); static buffer.
const char* lengthText(double millimetres);
// The upper-case ISO 4217 code when text names a known currency in any case, else text itself.
const char* currencyCode(const char* text);
// x with 15 decimals, trailing zeros removed down to minDecimals and a final point removed; a
// temporary slice of 30 bytes or as many as the number needs.
const char* floatTextTrimmed(int minDecimals, double x);
// "<start>-<end>" with local dates as "%d%b%Y"; the end is "DDMMMYYYY" when end is 1 and left out
// when it is 0. Static buffer.
const char* dateRangeText(time_t start, time_t end);
// Lines of 16 bytes: offset, bytes in hex, bytes as characters. The heap text stays until the
// next call; "NO MEM" when it could not be made.
const char* hexDump(const void* bytes, size_t length);
