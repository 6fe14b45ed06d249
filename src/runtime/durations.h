// Durations in milliseconds and numbers as text.
#pragma once

#include <cstddef>
#include <cstdint>

// Human text of a duration ("1999 ms", "2.500 sec", "2 min", ...), 20-byte temporary slice.
const char* millisText(uint64_t ms);
// Reads a duration text (clock forms, a number and a unit word, a plain number of seconds).
// Returns 1 and stores the value, or 0 and leaves *ms untouched.
int millisParse(const char* text, uint64_t* ms);
// Human text of a duration in seconds ("179 sec.", "3 min.", "4 weeks"), static buffer.
const char* durationText(int seconds);
// "s", "m:ss" or "h:mm:ss", 40-byte temporary slice.
const char* secondsClockText(int seconds);
// Nanoseconds in the largest fitting unit with three decimals, 64-byte temporary slice.
const char* nanosecondsText(int64_t ns);

// scanf "%i" (decimal, 0x hexadecimal, 0 octal, with sign); 0 when there is no number.
int intParse(const char* text);
// The first of "0x%x", "0%o", "%u" that converts a value; 0 when none does.
unsigned uintParseRadix(const char* text);
// Decimal digits after leading blanks (or any white space); no sign, no overflow check.
unsigned long decimalParse(const char* text);
unsigned long decimalParseSpace(const char* text);
// Decimal digits written backwards into a static buffer.
const char* uintDigits(unsigned long value);
// Decimal digits in a 64-byte temporary slice.
const char* tmpDecimal(unsigned long value);
// "0x%x" in a 20-byte temporary slice.
const char* tmpHexInt(int value);
// Two lower-case hex digits per byte, at most 1,023 bytes, 2,048-byte temporary slice.
const char* tmpHexBytes(const void* bytes, size_t count);
// Bytes of a hex text read from its end (static 1,024-byte buffer); stores the byte count.
const unsigned char* hexDecode(const char* hex, size_t* count);

// Greatest common divisor by Euclid on unsigned 32-bit values; gcd(0, b) is b.
uint32_t mathGcd(uint32_t a, uint32_t b);
// Milliseconds of the monotonic clock, for time-outs that clock changes must not move.
uint64_t monotonicMs();
// Sleeps ms milliseconds; a signal may end the sleep early.
void sleepMs(uint64_t ms);
