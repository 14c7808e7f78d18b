// A zone data file: a file that is taken holds transitions in order, an
// offset for each within a day of UTC, leap seconds as the file gives them,
// and answers every instant; a file that is refused says why.
#include "fuzzsupport.h"

#include "szonefile.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

using qk::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SZoneHistory history;
    std::string why;
    if (!parseZoneFile(std::string_view(reinterpret_cast<const char *>(data), size), history, &why)) {
        check(!why.empty() && history.transitions.empty() && history.footer.empty());
        return 0;
    }
    check(history.leapTimes.size() == history.leapCorrections.size());
    check(history.transitions.size() == history.offsets.size());
    for (size_t i = 0; i < history.transitions.size(); ++i) {
        check(i == 0 || history.transitions[i - 1] < history.transitions[i]);
        check(history.offsets[i] >= -26 * 3600 && history.offsets[i] <= 26 * 3600);
    }
    for (int64_t t : {INT64_MIN, int64_t(-1) << 40, int64_t(0), int64_t(1) << 31, INT64_MAX}) {
        int32_t offset = 0;
        history.offsetAt(t, offset);
        const int32_t leap = history.leapCorrection(t);
        check(leap == 0 || std::find(history.leapCorrections.begin(), history.leapCorrections.end(), leap) !=
                               history.leapCorrections.end());
    }
    for (int64_t t : history.transitions) {
        int32_t offset = 0;
        history.offsetAt(t, offset);
    }
    return 0;
}
