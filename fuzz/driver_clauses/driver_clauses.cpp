// The direct driver's clause lexer: the input holds a table list and a
// condition separated by a NUL byte, as a report's clause overrides give them.
#include "ckpclauselexer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nul = in.find('\0');
    std::string tables = in.substr(0, nul), condition = nul == std::string::npos ? "" : in.substr(nul + 1);
    std::vector<std::string> names;
    KPTableListNames(tables.c_str(), names);
    KPConditionTables(condition.c_str(), names);
    std::vector<std::string> words;
    KPClauseWords(condition.c_str(), words);
    return 0;
}
