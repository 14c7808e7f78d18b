#include "ckpclauselexer.h"

#include <cctype>
#include <strings.h>

namespace {

bool isWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.';
}

std::string nextWord(const char *&p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    const char *start = p;
    while (*p && isWordChar(*p))
        ++p;
    return std::string(start, p);
}

bool isListEnd(const std::string &word) {
    static const char *const kEnd[] = {"where", "order", "group", "having", "union", "and", "or"};
    for (const char *k : kEnd)
        if (strcasecmp(word.c_str(), k) == 0)
            return true;
    return false;
}

// The table names of a FROM list ("name alias, name alias"), up to the end of
// the text or a keyword that ends the list. False for text that does not
// read as one.
bool fromListNames(const char *&p, std::vector<std::string> &names) {
    for (;;) {
        std::string name = nextWord(p);
        if (name.empty() || isListEnd(name))
            return false;
        names.push_back(name);
        const char *save = p;
        std::string alias = nextWord(p);
        if (alias.empty() || isListEnd(alias))
            p = save;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        if (*p != ',')
            return true;
        ++p;
    }
}

// Calls word(start, p) for each word outside the quoted literals, where p
// is the end of the word and may be moved on; false for an unclosed literal
// or when word says so.
template <class F> bool forEachWord(const char *text, F word) {
    const char *p = text;
    while (*p) {
        if (*p == '"' || *p == '\'') {
            char quote = *p++;
            for (;;) {
                if (!*p)
                    return false;
                if (*p == quote) {
                    if (p[1] == quote) {
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                ++p;
            }
            continue;
        }
        if (isWordChar(*p)) {
            const char *start = p;
            while (*p && isWordChar(*p))
                ++p;
            if (!word(start, p))
                return false;
            continue;
        }
        ++p;
    }
    return true;
}

} // namespace

bool KPConditionTables(const char *text, std::vector<std::string> &names) {
    return forEachWord(text, [&](const char *start, const char *&p) {
        return p - start != 4 || strncasecmp(start, "from", 4) != 0 || fromListNames(p, names);
    });
}

bool KPClauseWords(const char *text, std::vector<std::string> &words) {
    return forEachWord(text, [&](const char *start, const char *&p) {
        words.emplace_back(start, p);
        return true;
    });
}

bool KPTableListNames(const char *text, std::vector<std::string> &names) {
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    if (*p && !fromListNames(p, names))
        return false;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    return *p == '\0';
}
