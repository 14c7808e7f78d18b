// Report files as the enterprise server stand-in reads them for a report's
// database logons: the input is the file's text.
#include <cstdint>
#include <string>

#include "entreportfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<entserv::TableLogon> logons;
    if (entserv::reportTableLogons(std::string(reinterpret_cast<const char *>(data), size), logons) &&
        logons.size() > size)
        __builtin_trap(); // every table takes bytes of its own
    return 0;
}
