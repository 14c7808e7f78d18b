// Locale tables: the input is the locale file lib/tss_locale6.1 ("name: set, platform locale,
// limits, BIDI, factors" lines), optionally followed by a line "%%" and a font list
// ("font-name number" lines) that becomes lib/locale/<name> of every locale the file names
// (without one, a two-font list). The character sets are a fixed compiled file. Each named
// locale (at most 8) is made current in turn, and the case, sort and BIDI services and a text
// conversion run under it; then the default locale.
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "al_tss.h"
#include "erp_runtime.h"
#include "tss_compiled.h"
#include "tss_locale.h"

namespace erp = qk::fuzz::erp;

namespace {

// The compiled character sets: ISO Latin 1, a double-byte set, a single-byte set with its upper
// half in font 2, a set converted by expressions and a set with a three-byte range.
std::string sets() {
    TssCompiled c(10, 5);
    c.set(0, "ISO88591", {{0, 255, 0, 0, 1, 0}});
    c.set(1, "DBCS", {{0, 0x7f, 0, 0, 1, 0}, {0x8140, 0x9ffc, 0x9b212121, 0x8140, 2, 1}});
    c.set(2, "LATINX", {{0, 0x7f, 0, 0, 1, 0}, {0x80, 0xff, 0x9b222180, 0x80, 1, 2}});
    c.set(7, "EXPR", {{0, 0xff, 0x9b240000, 0, 1, 0, 5, "$$ + 16", "$$ - 16"}});
    c.set(9, "WIDE3", {{0, 0x7f, 0, 0, 1, 0}, {0x818181, 0x8181ff, 0x9b252121, 0x2121, 3, 1}});
    return c.data;
}

void ignoreReport(int, const char *) {}

void exercise() {
    for (uint32_t c : {0x41u, 0x61u, 0xe9u, 0xc9u, 0x9b212121u, 0x9b222180u, 0x9b2221e9u}) {
        tss_char_toupper(c);
        tss_char_tolower(c);
        tss_sort_value(c);
        tss_bidi_category(c);
        tss_ext_to_tss(c & 0xffff);
    }
    char text[] = "Abc\x9b\x22\x21\xe9\xe9z";
    tss_str_toupper(text, sizeof text - 1);
    char ext[64];
    tss_to_extmbs(ext, text, sizeof text - 1, sizeof ext);
}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) {
    erp::init("fzlocale");
    erp::writeKse("lib/tss_c6.1", sets());
    tss_enable_conversion();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    std::string fonts = "ascii 1\niso8859-8 2\n";
    size_t split = in.find("\n%%\n");
    std::string locales = in.substr(0, split);
    if (split != std::string::npos)
        fonts = in.substr(split + 4);
    erp::writeKse("lib/tss_locale6.1", locales);
    std::vector<std::string> names = erp::lineKeys(locales, ":", 8);
    std::vector<std::string> written;
    for (const std::string &name : names)
        if (erp::plainFileName(name))
            written.push_back(erp::writeKse("lib/locale/" + name, fonts));

    tss_set_error_handler(ignoreReport);
    tss_skip_unicode_maps();
    erp::quiet([&] {
        for (const std::string &name : names)
            if (TSSsetlocale(name.c_str(), ignoreReport) == 0)
                exercise();
        if (TSSsetlocale(nullptr, ignoreReport) == 0)
            exercise();
    });
    for (const std::string &path : written)
        unlink(path.c_str());
    erp::reset();
    return 0;
}
