// The connector's query record: the input holds the six texts (select, from,
// where, order by, group by, misc) separated by NUL bytes; the select names are
// split and made unique, the FROM items parsed, the query text built, and the
// reference order of the FROM items computed from references drawn from the
// remaining bytes.
#include "cknquerydef.h"
#include "knapi.h"

#include <source_location>
#include <string>
#include <vector>

// The utility library's assertion hook: reports are off in this target.
void utilityAssert(const char *, const char *, const char *, std::source_location) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> texts;
    size_t start = 0;
    while (texts.size() < 7) {
        size_t nul = in.find('\0', start);
        texts.push_back(in.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos)
            break;
        start = nul + 1;
    }
    texts.resize(7);
    KnQueryRecord record = {texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                            texts[3].c_str(), texts[4].c_str(), texts[5].c_str()};
    CKnQueryDef def;
    if (!def.assign(record))
        return 0;
    SAnsiString text;
    def.buildText(text);
    KnTextList tables, aliases;
    if (def.parseFrom(tables, aliases) == DS_OK && !tables.empty()) {
        // References between the FROM items: pairs of bytes of the seventh text.
        std::vector<std::vector<size_t>> refs(tables.size());
        const std::string &r = texts[6];
        for (size_t i = 0; i + 1 < r.size(); i += 2)
            refs[static_cast<unsigned char>(r[i]) % refs.size()].push_back(
                static_cast<unsigned char>(r[i + 1]) % refs.size());
        std::vector<size_t> order = CKnQueryDef::referenceOrder(refs);
        if (order.size() != tables.size())
            __builtin_trap();
    }
    return 0;
}
