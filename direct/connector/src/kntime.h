// The ERP's date-and-time value: the seconds since 1970-01-01 00:00:00 UTC
// in 32 bits, from a date and time on the host's wall clock.
#pragma once

#include <cstdint>

// Converts a local date and time through the host's time zone ($TZ, else the
// system's), with its daylight-saving rule. False, with seconds untouched,
// for a part outside its range (month 13, 30 February, hour 24, second 60)
// or an instant that 32 bits do not hold (before 1901-12-13 20:45:52 or
// after 2038-01-19 03:14:07 UTC).
bool LocalToUtcSeconds(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                       uint16_t second, int32_t &seconds);
