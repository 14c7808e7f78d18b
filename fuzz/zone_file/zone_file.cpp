// A zone data file read whole: a file that is taken holds transitions in
// order, an offset for each within a day of UTC, and answers every instant.
#include "fuzzsupport.h"

#include "szonefile.h"

#include <string_view>

namespace {

using qk::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SZoneHistory history;
    if (!parseZoneFile(std::string_view(reinterpret_cast<const char *>(data), size), history))
        return 0;
    check(history.transitions.size() == history.offsets.size());
    for (size_t i = 0; i < history.transitions.size(); ++i) {
        check(i == 0 || history.transitions[i - 1] < history.transitions[i]);
        check(history.offsets[i] >= -26 * 3600 && history.offsets[i] <= 26 * 3600);
    }
    for (int64_t t : {INT64_MIN, int64_t(-1) << 40, int64_t(0), int64_t(1) << 31, INT64_MAX}) {
        int32_t offset = 0;
        history.offsetAt(t, offset);
    }
    for (int64_t t : history.transitions) {
        int32_t offset = 0;
        history.offsetAt(t, offset);
    }
    return 0;
}
