// CStrBuf::replaceAll: used by the row store to double quotes in names and
// values.
#include "cstrbuf.h"
#include "mbtext.h"

#include <cstring>
#include <string>

int CStrBuf::replaceAll(const char *search, const char *replacement) {
    if (search == nullptr || *search == '\0' || buffer_ == nullptr)
        return 0;
    // Most texts hold no occurrence at all: answer those without a copy.
    if (std::strstr(buffer_, search) == nullptr)
        return 0;
    if (replacement == nullptr)
        replacement = "";
    const size_t searchLen = std::strlen(search);
    const size_t len = length();
    const unsigned int cp = xmlsupport::stepCodePage(codePage_);
    std::string result;
    result.reserve(len + 16);
    int count = 0;
    size_t piece = 0;
    for (size_t off = 0; off < len;) {
        if (off + searchLen <= len && std::memcmp(buffer_ + off, search, searchLen) == 0) {
            result.append(buffer_ + piece, off - piece);
            result.append(replacement);
            ++count;
            off += searchLen;
            piece = off;
            continue;
        }
        off += xmlsupport::charLen(cp, buffer_ + off);
    }
    result.append(buffer_ + piece, len - piece);
    if (result.size() + 1 > kMaxCapacity)
        return -1;
    return assign(result.c_str()) ? count : -1;
}
