// Compiled character sets: the input is lib/tss_c6.1 (big-endian binary: version 10, the set
// count, 832 bytes of tables, then per set its number, range count, name, description and
// ranges with their conversion methods and expression texts). The file is loaded; then every
// loaded set converts the ends and the middle of its first ranges both ways, and a TSS text
// with four-byte characters is converted through it.
#include <algorithm>
#include <cstdint>
#include <string>

#include "al_tss.h"
#include "erp_runtime.h"
#include "tss_locale.h"

namespace erp = qk::fuzz::erp;

namespace {

void ignoreReport(int, const char *) {}

void convertThrough(int number, const TSScharset *set) {
    int ranges = std::min(set->nranges, 32);
    for (int i = 0; i < ranges; ++i) {
        const TSSrange &r = set->ranges[i];
        for (uint32_t ext : {r.ext_low, r.ext_high, r.ext_low + (r.ext_high - r.ext_low) / 2}) {
            uint32_t tss = TSSextwc2tsswc(ext, number);
            unsigned char out[8];
            TSStsswc2extmbs(out, tss, number);
        }
        unsigned char out[8];
        TSStsswc2extmbs(out, r.tss_low, number);
        TSStsswc2extmbs(out, r.tss_high, number);
    }
    const char tss[] = "A\x9b\x21\x21\x21z\x9b\x22\x21\x80\xe9";
    char ext[64];
    TSStssmbs_n2extmbs_n(ext, tss, sizeof tss - 1, sizeof ext, number);
}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) { erp::init("fzcharset"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    erp::writeKse("lib/tss_c6.1", std::string(reinterpret_cast<const char *>(data), size));
    tss_set_error_handler(ignoreReport);
    erp::quiet([] {
        if (TSSread_compiled_data("lib/tss_c6.1", 0, 0) == 0)
            for (int number = 0; number < 256; ++number)
                if (const TSScharset *set = tss_charset(number))
                    convertThrough(number, set);
    });
    erp::reset();
    return 0;
}
