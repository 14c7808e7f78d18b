// Numbers and their texts.
//
// The C runtime's number-to-text functions that glibc lacks. In radix 10 a
// negative signed value is written with a leading '-'; in any other radix
// (2 to 36, digits beyond 9 in lower case) the value's bits are written as an
// unsigned number of the type's width. An invalid radix writes "". The buffer
// must hold the type's width in bits plus two bytes (66 for long).
//
// Every decimal text the system reads as a floating-point number goes through
// qk::readDecimal (or qk::strtodC for the C library's whole syntax): the
// nearest double, as the C library's strtod gives it in the C locale, whatever
// the process's locale. No reader accumulates digits itself: a loop of
// "v * 10 + digit" rounds at every step and gives another double.
#pragma once

extern "C" {
char *_itoa(int value, char *buffer, int radix);
char *_ltoa(long value, char *buffer, int radix);
char *_ultoa(unsigned long value, char *buffer, int radix);
}

namespace qk {

// Reads the decimal number at the start of [first, last): an optional '+' or
// '-', digits with an optional '.' (digits on at least one side), and an
// optional exponent ('e' or 'E', an optional sign, digits; a letter without
// digits is not part of the number). No blanks, hexadecimal, "inf" or "nan".
// Sets value to the nearest double (beyond the largest double an infinity,
// below the smallest subnormal a zero, each with the text's sign) and answers
// the end of the number; answers first, value untouched, where none starts.
const char *readDecimal(const char *first, const char *last, double &value);

// The C library's strtod in the C locale: leading white space, then the
// number of readDecimal, or the hexadecimal, infinity and NaN forms. end, when
// given, is set past what was read (to text where nothing was).
double strtodC(const char *text, char **end = nullptr);

} // namespace qk
