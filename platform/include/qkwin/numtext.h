// The C runtime's number-to-text functions that glibc lacks. In radix 10 a
// negative signed value is written with a leading '-'; in any other radix
// (2 to 36, digits beyond 9 in lower case) the value's bits are written as an
// unsigned number of the type's width. An invalid radix writes "". The buffer
// must hold the type's width in bits plus two bytes (66 for long).
#pragma once

extern "C" {
char *_itoa(int value, char *buffer, int radix);
char *_ltoa(long value, char *buffer, int radix);
char *_ultoa(unsigned long value, char *buffer, int radix);
}
