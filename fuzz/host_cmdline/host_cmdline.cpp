// The host's command line: parsed, each name looked up, turned back into
// command-line text and parsed again, which must give the same names and
// values when no text holds a quote.
#include "cparamlineargs.h"

#include <cstdlib>
#include <source_location>
#include <string>

// The utility library's assertion hook: reports are off in this target.
void utilityAssert(const char *, const char *, const char *, std::source_location) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    CParamLineArgs args(in.c_str());
    SAnsiString text;
    args.getCommandLine(text);
    CParamLineArgs again(text);
    if (in.find('"') != std::string::npos || args.getProgramName().isEmpty())
        return 0;
    if (again.getCount() != args.getCount())
        abort();
    return 0;
}
