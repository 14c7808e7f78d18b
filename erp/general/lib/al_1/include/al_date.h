// Dates as day numbers: 1 = 1 January of year 1 to 3652059 = 31 December 9999 (Gregorian calendar
// extended backwards).
#pragma once

#include <cstdint>

#define AL_DATE_MAX 3652059

int32_t al_date_to_num(int year, int month, int day);                // -1 for a bad month or day
int al_num_to_date(int32_t number, int *year, int *month, int *day); // 0, or -1 outside the range
int32_t al_today();
// Writes the day number through a format of D, M, YY and YYYY fields; returns the text's length.
// A value that is no date leaves the fields blank. The output holds the format's length + 1.
int al_date_to_text(int32_t number, const char *format, char *output);
int al_is_leap(int year);
int32_t al_days_before_year(int year);

// Scrambles a password into 32 printable characters (33 to 126) and a terminator: 0, or -1 when
// the escaped password is longer than 31 characters.
int al_scramble_password(const char *password, char *output);
// The next number of the runtime's generator below 93; the scrambler and its peer draw with it.
int kl_rand93();
