/*
 * Turns a wall-clock date and time into 32-bit seconds since the epoch. It checks each part's
 * range, builds the time in the host's zone, subtracts the UTC epoch and refuses results that do
 * not fit in 32 bits.
 */
#include "kntime.h"

#include "stime.h"

namespace {

// The years that 32-bit seconds since 1970 reach in any zone.
constexpr uint16_t kFirstYear = 1901, kLastYear = 2038;

bool validParts(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                uint16_t second) {
    // daysInMonth covers leap years, so 29 February passes only in a leap year. The year range is
    // a coarse first filter, and the exact limit is checked after the conversion.
    return year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12 && day >= 1 &&
           day <= SDate::daysInMonth(year, month) && hour < 24 && minute < 60 && second < 60;
}

} // namespace

bool LocalToUtcSeconds(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                       uint16_t second, int32_t &seconds) {
    if (!validParts(year, month, day, hour, minute, second))
        return false;
    const STimeZone host("");
    SDateTime local(static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                    static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second), 0,
                    host);
    if (!local.IsValid())
        return false;
    const SDateTime epoch(SDate(1970, 1, 1), STime::fromMilliseconds(0));
    // The difference is in milliseconds and is divided down to whole seconds.
    int64_t value = (local - epoch).getTotalMilliseconds() / 1000;
    // A year inside the range can still fall past the limit, for example a 2038 time later than
    // the largest 32-bit second.
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    seconds = static_cast<int32_t>(value);
    return true;
}
