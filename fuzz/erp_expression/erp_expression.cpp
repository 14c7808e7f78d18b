// Domain expressions: the input's first line is compiled as an expression,
// the rest is the value under test; the compiled expression is evaluated with
// the value as a text, as a long and as a double.
#include <cstdlib>
#include <cstring>
#include <string>

#include "yy_exp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string expr = in.substr(0, nl);
    std::string value = nl == std::string::npos ? std::string() : in.substr(nl + 1);
    expr.resize(std::strlen(expr.c_str()));

    void *code = yy_exp_compile(expr.c_str(), std::malloc);
    const char *text = value.c_str();
    yy_exp_run(code, YY_STRING, reinterpret_cast<long>(text));
    yy_exp_run(code, YY_LONG, std::strtol(text, nullptr, 10));
    double d = std::strtod(text, nullptr);
    yy_exp_run(code, YY_DOUBLE, reinterpret_cast<long>(&d));
    if (code != YY_EXP_FALSE && code != YY_EXP_TRUE)
        std::free(code);
    return 0;
}
