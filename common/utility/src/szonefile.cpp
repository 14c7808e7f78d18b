/*
 * Parses TZif zone data into an SZoneHistory of strictly increasing UTC transition times, the
 * offset in effect after each, the offset before the first, the leap-second entries and the footer
 * rule text. parseZoneFile reads the first header, checks that its block fits, and then either
 * reads that 32-bit block (version byte zero) or skips it to read a second header, a 64-bit block
 * and the newline-framed footer. readHeader bounds every count before blockSize multiplies them.
 * Any failure resets the history and reports a reason. offsetAt and leapCorrection then answer
 * lookups on the filled history.
 */
#include "szonefile.h"

#include <algorithm>

namespace {

// Bounds well above real zone data (a few hundred transitions, a dozen types).
constexpr uint32_t kMaxTransitions = 1 << 16, kMaxTypes = 256, kMaxChars = 1 << 12, kMaxLeaps = 1 << 12;
// 26 hours in seconds, 93600; readBlock rejects any time type whose offset lies outside plus or
// minus this.
constexpr int32_t kMaxOffset = 26 * 3600;
// 4 magic bytes, 1 version byte and 15 reserved bytes, then six 32-bit counts starting at byte 20.
constexpr size_t kHeaderSize = 44;

struct Header {
    char version = 0;
    uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;
};

uint32_t be32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Bytes 00 00 00 01 00 00 00 02 give 2^32 + 2.
int64_t be64(const unsigned char *p) {
    return static_cast<int64_t>(static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4));
}

bool readHeader(std::string_view data, size_t at, Header &h) {
    if (data.size() < at + kHeaderSize || data.compare(at, 4, "TZif") != 0)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data() + at);
    h.version = static_cast<char>(p[4]);
    if (h.version != '\0' && (h.version < '2' || h.version > '4'))
        return false;
    uint32_t *counts[] = {&h.isutcnt, &h.isstdcnt, &h.leapcnt, &h.timecnt, &h.typecnt, &h.charcnt};
    for (int i = 0; i < 6; ++i)
        *counts[i] = be32(p + 20 + 4 * i);
    // typecnt must be at least 1 because readBlock falls back to offsets[0]; each indicator count
    // must be zero or equal typecnt.
    return h.timecnt <= kMaxTransitions && h.typecnt >= 1 && h.typecnt <= kMaxTypes &&
           h.charcnt <= kMaxChars && h.leapcnt <= kMaxLeaps && (h.isutcnt == 0 || h.isutcnt == h.typecnt) &&
           (h.isstdcnt == 0 || h.isstdcnt == h.typecnt);
}

// The size of a data block after its header, with times of timeSize bytes.
size_t blockSize(const Header &h, size_t timeSize) {
    // With timecnt 3, typecnt 2, charcnt 8 and no leaps or indicators, 4-byte times give 12 + 3 +
    // 12 + 8 = 35 bytes.
    return h.timecnt * timeSize + h.timecnt + h.typecnt * 6 + h.charcnt + h.leapcnt * (timeSize + 4) +
           h.isstdcnt + h.isutcnt;
}

bool readBlock(std::string_view data, size_t at, const Header &h, size_t timeSize, SZoneHistory &out,
               std::string &why) {
    const auto *p = reinterpret_cast<const unsigned char *>(data.data() + at);
    // Times come first, then one type index byte per transition, then 6-byte types (offset, dst
    // flag, abbreviation index), then abbreviation characters, then leap records; the indicator
    // bytes are never read.
    const unsigned char *indices = p + h.timecnt * timeSize, *types = indices + h.timecnt;
    const unsigned char *leaps = types + h.typecnt * 6 + h.charcnt;
    std::vector<int32_t> offsets(h.typecnt);
    int standard = -1;
    for (uint32_t t = 0; t < h.typecnt; ++t) {
        int32_t offset = static_cast<int32_t>(be32(types + 6 * t));
        // The dst flag must be 0 or 1, and the abbreviation index must lie below charcnt, or be 0
        // when charcnt is 0.
        if (offset < -kMaxOffset || offset > kMaxOffset || types[6 * t + 4] > 1 ||
            types[6 * t + 5] >= std::max<uint32_t>(h.charcnt, 1)) {
            why = "a time type of it is out of range";
            return false;
        }
        offsets[t] = offset;
        if (standard < 0 && types[6 * t + 4] == 0)
            standard = static_cast<int>(t);
    }
    // The first non-dst type gives the offset before any transition; if every type is dst, type 0
    // is used.
    out.initial = offsets[standard < 0 ? 0 : static_cast<size_t>(standard)];
    out.transitions.resize(h.timecnt);
    out.offsets.resize(h.timecnt);
    for (uint32_t i = 0; i < h.timecnt; ++i) {
        // 32-bit times are sign-extended through int32_t, so FF FF FF FF reads as -1.
        int64_t when = timeSize == 8 ? be64(p + 8 * i) : static_cast<int32_t>(be32(p + 4 * i));
        // Strictly increasing times are what let offsetAt use upper_bound.
        if ((i > 0 && when <= out.transitions[i - 1]) || indices[i] >= h.typecnt) {
            why = "its transitions are out of order or name a time type it lacks";
            return false;
        }
        out.transitions[i] = when;
        out.offsets[i] = offsets[indices[i]];
    }
    out.leapTimes.resize(h.leapcnt);
    out.leapCorrections.resize(h.leapcnt);
    for (uint32_t i = 0; i < h.leapcnt; ++i) {
        const unsigned char *leap = leaps + i * (timeSize + 4);
        int64_t when = timeSize == 8 ? be64(leap) : static_cast<int32_t>(be32(leap));
        // Taken as they stand, in any order and of any size, as the C library takes them.
        out.leapTimes[i] = when;
        out.leapCorrections[i] = static_cast<int32_t>(be32(leap + timeSize));
    }
    return true;
}

} // namespace

bool SZoneHistory::offsetAt(int64_t utc, int32_t &offset) const {
    // Without transitions the first standard type holds throughout, its rule unused (as the C library
    // reads such a file).
    if (transitions.empty() || utc < transitions.front()) {
        offset = initial;
        return true;
    }
    // At or after the last transition, a non-empty footer rule decides, so false tells the caller
    // to evaluate it; with no footer the last offset holds.
    if (utc >= transitions.back() && !footer.empty())
        return false;
    // For transitions {100, 200} and utc 150, after points at 200, so offsets[0] is returned.
    auto after = std::upper_bound(transitions.begin(), transitions.end(), utc);
    offset = offsets[static_cast<size_t>(after - transitions.begin()) - 1];
    return true;
}

int32_t SZoneHistory::leapCorrection(int64_t utc) const {
    // The last entry in the file's order whose instant has come (the entries of real zone data are in
    // order, the latest first found for the instants of today).
    for (size_t i = leapTimes.size(); i-- > 0;)
        if (utc >= leapTimes[i])
            return leapCorrections[i];
    return 0;
}

bool parseZoneFile(std::string_view data, SZoneHistory &history, std::string *why) {
    history = SZoneHistory();
    std::string reason;
    bool ok = [&] {
        Header first;
        if (!readHeader(data, 0, first)) {
            reason = data.size() < kHeaderSize || data.compare(0, 4, "TZif") != 0
                         ? "it is no zone file"
                         : "its header is out of range";
            return false;
        }
        // A successful readHeader means data has at least kHeaderSize bytes, so this subtraction
        // cannot wrap.
        if (data.size() - kHeaderSize < blockSize(first, 4)) {
            reason = "it ends within its data";
            return false;
        }
        if (first.version == '\0')
            return readBlock(data, kHeaderSize, first, 4, history, reason);
        // Version 2 and later: a second header and block with 64-bit times, then the footer.
        size_t second = kHeaderSize + blockSize(first, 4);
        Header h;
        if (data.size() < second + kHeaderSize) {
            reason = "it ends within its data";
            return false;
        }
        if (!readHeader(data, second, h)) {
            // The size check above keeps this compare within data.
            reason = data.compare(second, 4, "TZif") != 0 ? "its 64-bit data is missing"
                                                          : "its 64-bit header is out of range";
            return false;
        }
        if (data.size() - second - kHeaderSize < blockSize(h, 8)) {
            reason = "it ends within its data";
            return false;
        }
        size_t footerAt = second + kHeaderSize + blockSize(h, 8);
        if (!readBlock(data, second + kHeaderSize, h, 8, history, reason))
            return false;
        std::string_view rest = data.substr(footerAt);
        // The footer must be framed by newlines, so fewer than two bytes cannot hold it.
        if (rest.size() < 2) {
            reason = "it ends without the line of its rule";
            return false;
        }
        // "\nEST5\n" yields "EST5"; without a closing newline the text runs to the end, and
        // without a leading newline the footer stays empty but the file is still accepted.
        if (rest.front() == '\n') {
            size_t end = rest.find('\n', 1);
            history.footer =
                std::string(rest.substr(1, (end == std::string_view::npos ? rest.size() - 1 : end) - 1));
        }
        return true;
    }();
    if (!ok) {
        history = SZoneHistory();
        // why may be null; the reason is copied out only when it is given.
        if (why)
            *why = reason;
    }
    return ok;
}
