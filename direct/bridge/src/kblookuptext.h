// Pieces of the lookups' query texts and the text comparisons the lookups
// share. Every value put into a query text goes through kbQuote.
#pragma once

#include "cbridgeobject.h"
#include "qkwin/mbstring.h"

#include <string>
#include <vector>

inline int kbCollate(const std::string &a, const std::string &b) {
    return _mbscoll(reinterpret_cast<const unsigned char *>(a.c_str()),
                    reinterpret_cast<const unsigned char *>(b.c_str()));
}

inline bool kbSameText(const std::string &a, const std::string &b) { return kbCollate(a, b) == 0; }

// The value in double quotes.
inline std::string kbQuoted(const std::string &value) { return '"' + kbQuote(value) + '"'; }

// The texts in double quotes, separated by commas.
inline std::string kbQuotedList(const std::vector<std::string> &items) {
    std::string out;
    for (const std::string &item : items) {
        if (!out.empty())
            out += ',';
        out += kbQuoted(item);
    }
    return out;
}

// The key part of a package's versions in the package combination, common
// to the dictionary queries.
inline std::string kbVersionsWhere(const std::string &comb, const std::string &package) {
    return "ttadv112._index1={" + kbQuoted(comb) + "," + kbQuoted(package) + "}";
}

// A table name's package (2 characters), module (3) and number (the rest),
// counted in multibyte characters.
void kbSplitTableName(const std::string &table, std::string &package, std::string &module,
                      std::string &number);
// The first count characters of a text and the rest.
void kbSplitCharacters(const std::string &text, size_t count, std::string &head, std::string &rest);
