// Character sets and layout-id letters; kept in a file of their own so that a
// deliverable with its own definitions does not pull these in.
#include "textutil.h"

#include "mbtext.h"

#include <cstring>

int charsetToCodePage(const char *name) {
    static const struct {
        const char *prefix;
        int codePage;
    } kCharsets[] = {
        {"BIG5", 950},      {"GB2312", 936},    {"ISO-8859-1", 1252}, {"ISO88591", 1252},
        {"ISO88592", 1250}, {"ISO88595", 1251}, {"ISO88596", 1256},   {"ISO88597", 1253},
        {"ISO88598", 1255}, {"ISO88599", 1254}, {"ISO8859B", 874},    {"ISO8859D", 1257},
        {"JOHAB", 1361},    {"WANSUNG", 949},   {"KANJIEUC", 932},    {"SHIFTJIS", 932},
    };
    if (!name)
        return 0;
    for (const auto &c : kCharsets) {
        if (std::strncmp(name, c.prefix, std::strlen(c.prefix)) == 0)
            return c.codePage;
    }
    return 0;
}

int parseColumnLetter(const char *layoutId) {
    if (!layoutId)
        return 0;
    unsigned int cp = xmlsupport::stepCodePage(0);
    int star = -1;
    int index = 0;
    for (const char *p = layoutId; *p; p += xmlsupport::charLen(cp, p), ++index) {
        bool single = xmlsupport::charLen(cp, p) == 1;
        if (single && *p == '*' && star < 0)
            star = index;
        if (single && *p >= 'a' && *p <= 'z')
            return (*p - 'a') + (star >= 0 ? 26 * (index - star) : 0);
    }
    return 0;
}
