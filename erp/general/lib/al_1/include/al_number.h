// Numbers written as text: reading, shortest decimal text, rounding with tolerances, comparison
// with a tolerance, long to text, last occurrence of a text, and edit masks.
#pragma once

#include <cstdint>

// A decimal number ("." or "," as separator, optional exponent); 0 for a text that is no number.
double al_atof(const char *text);

// Decimals that still hold about 15 significant digits: 14 for |x| < 1, else floor(14.45 - log10|x|).
int al_sig_decimals(double value);

// Rounding modes: 0 truncate, 1 half away from zero, 2 away from zero.
// The rounded value; the value unchanged when more decimals are asked than it holds.
double al_round(double value, int decimals, int mode);
// 0, or -1 (no result) when more decimals are asked than the value holds or result is null.
int al_round_to(double *result, double value, int decimals, int mode);

// 1 when a - b >= 0.9999 * epsilon, -1 when b - a >= 0.9999 * epsilon, else 0.
int al_dblcmp(double a, double b, double epsilon);

// Shortest plain decimal text with at most the given decimals (-1: 6). The output holds the
// integer digits, a sign, a point and the decimals (at most 330 + decimals bytes).
void al_dbl_to_text(double value, char *output, int decimals);

// The signed decimal text of a 32-bit number (at most 12 bytes).
void al_ltos(int32_t value, char *output);

// 1-based position of the last occurrence of pattern in text; 0 when none or pattern is empty.
int al_strrpos(const char *text, const char *pattern);

// Formats a number text through an edit mask. The output (mask length + 1 bytes) is returned, or
// 0 when the number does not fit or is no number; the output then holds the overflow text.
char *al_edit(const char *number, const char *mask, char *output);
