// Report files of the print-engine stand-in: the input is a report text. A
// text that reads as a job must write back to a text that reads as the same
// job, byte for byte.
#include <cstdint>
#include <string>

#include "pefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string written;
    try {
        written = qvpe::reportText(*qvpe::parseReport(text));
    } catch (const qvpe::PEError &) {
        return 0;
    }
    if (qvpe::reportText(*qvpe::parseReport(written)) != written)
        __builtin_trap();
    return 0;
}
