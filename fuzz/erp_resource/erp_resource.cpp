// Resource files: the input is lib/defaults/fzresource ("[class.]key: value" lines; the
// program's class is "fzresource"). It is loaded against a table with an entry of every type
// (with escapes, octal and hexadecimal numbers, an environment override and a handler), then
// loaded again adding its unknown keys as text resources, which are then looked up.
#include <cstdint>
#include <cstring>
#include <string>

#include "al_alloc.h"
#include "al_resource.h"
#include "erp_runtime.h"

namespace erp = qk::fuzz::erp;

namespace {

struct Values {
    char ch;
    int16_t num;
    int16_t oct;
    int32_t hex;
    int32_t integer;
    unsigned char byte;
    float flt;
    double dbl;
    char text[8];
    char verbatim[16];
    char *ptr;
    char *env;
};
Values g_v;
size_t g_handled;

void handler(res_entry *, const char *value) { g_handled += strlen(value); }

res_entry g_table[] = {
    {"ch", &g_v.ch, RES_CHAR, "a", 0, nullptr, nullptr, nullptr},
    {"num", &g_v.num, RES_SHORT, "-1", 0, nullptr, nullptr, nullptr},
    {"oct", &g_v.oct, RES_SHORT | RES_OCTAL, nullptr, 0, nullptr, nullptr, nullptr},
    {"hex", &g_v.hex, RES_LONG | RES_HEX, nullptr, 0, nullptr, nullptr, nullptr},
    {"integer", &g_v.integer, RES_INT, "0", 0, nullptr, nullptr, nullptr},
    {"byte", &g_v.byte, RES_BYTE, "0", 0, nullptr, nullptr, nullptr},
    {"flt", &g_v.flt, RES_FLOAT, nullptr, 0, nullptr, nullptr, nullptr},
    {"dbl", &g_v.dbl, RES_DOUBLE, nullptr, 0, nullptr, nullptr, nullptr},
    {"text", g_v.text, RES_TEXT, "dflt", sizeof g_v.text, nullptr, nullptr, nullptr},
    {"verbatim", g_v.verbatim, RES_TEXT | RES_VERBATIM, nullptr, sizeof g_v.verbatim, nullptr, nullptr,
     nullptr},
    {"ptr", &g_v.ptr, RES_STRPTR, nullptr, 0, nullptr, nullptr, nullptr},
    {"env", &g_v.env, RES_STRPTR | RES_ENV, nullptr, 0, nullptr, "FZRESOURCE_ENV", nullptr},
    {"handled", nullptr, RES_SHORT | RES_HANDLER, "7", 0, handler, nullptr, nullptr},
    {"", nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr},
};

// The table's values and flags as at the start, its copies freed.
void resetTable() {
    for (char *p : {g_v.ptr, g_v.env})
        if (p)
            mem_free(p);
    g_v = Values{};
    g_handled = 0;
    for (res_entry *e = g_table; e->key[0]; e++)
        e->flags &= ~(RES_CHANGED | RES_CALLBACK);
}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) {
    erp::init("fzresource");
    setenv("FZRESOURCE_ENV", "from the environment", 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    erp::writeKse("lib/defaults/fzresource", in);
    erp::quiet([&] {
        load_resources("lib/defaults/fzresource", g_table);
        al_load_resources_adding("lib/defaults/fzresource");
        for (const std::string &key : erp::lineKeys(in, ":", 8))
            al_undefined_resource(key.c_str());
    });
    resetTable();
    erp::reset();
    return 0;
}
