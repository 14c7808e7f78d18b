// Regular-expression engine: the input's first line is the pattern, the rest
// the subject; the pattern is compiled into a fixed buffer and matched.
#include <cstring>
#include <string>

#include "yy_exp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string pattern = in.substr(0, nl);
    std::string subject = nl == std::string::npos ? std::string() : in.substr(nl + 1);

    char code[512];
    code[0] = 0;
    if (yy_re_compile(pattern.c_str(), code, code + sizeof code, 0) > 0 &&
        yy_re_match(subject.c_str(), code)) {
        for (int g = 1; g <= 9; ++g) {
            const char *s = yy_re_group_start(g), *e = yy_re_group_end(g);
            if (s && e && e < s)
                __builtin_trap();
        }
    }
    return 0;
}
