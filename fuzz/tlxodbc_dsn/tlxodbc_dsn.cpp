// TLXOdbc's data-source file reader: each input is the text of a DSN file.
#include "fuzzsupport.h"

#include "tlxdsn.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    tlx::DataSource source;
    std::string error;
    bool ok =
        tlx::parseDataSource(std::string_view(reinterpret_cast<const char *>(data), size), source, &error);
    // A text data source always names its folder; a failure always says why.
    if ((ok && source.driver == tlx::DsnDriver::Text && source.folder.empty()) || (!ok && error.empty()))
        __builtin_trap();
    return 0;
}
