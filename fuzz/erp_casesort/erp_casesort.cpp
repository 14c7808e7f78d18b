// Case and sort tables: the input is lib/nlsinf/<locale> ("(shift)", "(sort)", "(space)",
// "(digit)", "(clear)", "(end)" sections of one- and two-character lines, characters written
// with escapes). The tables are read; every byte's case, weight, space and digit class is
// looked up, and a text is converted to upper case and compared.
#include <cstdint>
#include <string>

#include "al_tss.h"
#include "erp_runtime.h"
#include "tss_locale.h"

namespace erp = qk::fuzz::erp;

namespace {

void ignoreReport(int, const char *) {}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) { erp::init("fzcasesort"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    erp::writeKse("lib/nlsinf/fz_TEST", std::string(reinterpret_cast<const char *>(data), size));
    tss_set_error_handler(ignoreReport);
    erp::quiet([] {
        read_iso_tables("fz_TEST");
        unsigned sum = 0;
        for (int c = 0; c < 256; ++c)
            sum += tss_byte_toupper(c) + tss_byte_tolower(c) + tss_byte_weight(c) + tss_is_space(c) +
                   tss_is_digit(c) + tss_sort_value(static_cast<uint32_t>(c));
        char text[] = "Stra\xdf"
                      "e \xe9t\xe9 9x\x9b\x21\x21\x21";
        tss_str_toupper(text, sizeof text - 1);
        tss_str_convert_case(text, sizeof text - 1);
        sum += static_cast<unsigned>(al_strcasecmp(text, "STRASSE"));
        (void)sum;
    });
    erp::reset();
    return 0;
}
