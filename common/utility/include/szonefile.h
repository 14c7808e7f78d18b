// A zone data file (TZif, versions 1 to 4) read whole: every transition with
// the UTC offset it starts, and the rule text of its footer for the instants
// after the last one.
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
    // The offset before the first transition (the file's first time type).
    int32_t initial = 0;
    // The POSIX rule text of the footer ("" in a version 1 file or none).
    std::string footer;

    // The offset at a UTC instant; false after the last transition, where
    // the footer's rule applies.
    bool offsetAt(int64_t utc, int32_t &offset) const;
};

// Reads the bytes of a zone file. False for anything that is not a whole,
// consistent zone file: a wrong magic, counts beyond the data or beyond the
// bounds of real zone data, type indices past the types, offsets beyond a
// day, transitions out of order.
bool parseZoneFile(std::string_view data, SZoneHistory &history);
