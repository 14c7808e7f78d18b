// A zone data file (TZif, versions 1 to 4) read as the C library reads it:
// every transition with the UTC offset it starts, the leap seconds of the
// file, and the rule text of its footer for the instants after the last
// transition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SZoneHistory {
    // The instants (UTC seconds since 1970) at which the offset changes,
    // ascending, and the offset (seconds east of UTC) from each on.
    std::vector<int64_t> transitions;
    std::vector<int32_t> offsets;
    // The offset before the first transition (the file's first standard
    // time type, else its first type).
    int32_t initial = 0;
    // The POSIX rule text of the footer ("" in a version 1 file or none:
    // the last offset holds after the last transition).
    std::string footer;
    // Leap seconds (the "right" zones): from each instant on, the seconds
    // that local time counts fewer, in the file's order (ascending in real
    // zone data).
    std::vector<int64_t> leapTimes;
    std::vector<int32_t> leapCorrections;

    // The offset at a UTC instant; false after the last transition where a
    // footer's rule applies (a file without transitions has its first
    // standard offset throughout).
    bool offsetAt(int64_t utc, int32_t &offset) const;
    // The leap-second correction at a UTC instant (0 without leap seconds).
    int32_t leapCorrection(int64_t utc) const;
};

// Reads the bytes of a zone file; why (if given) receives the reason for a
// refusal. Refused, as the C library refuses it: anything that is not a
// whole, consistent zone file (a wrong magic, data cut short, counts beyond
// the bounds of real zone data, type or name indices past their tables,
// offsets beyond a day), and a version 2 or later file that ends within a
// byte of its 64-bit data. After that data, a line that starts with a newline
// holds the rule text (up to its next newline, else up to its last byte);
// anything else there is no rule.
bool parseZoneFile(std::string_view data, SZoneHistory &history, std::string *why = nullptr);
