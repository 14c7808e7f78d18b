/*
 * Encodes text for a URL query: letters, digits and '.' stay as they are, a space becomes '+', and
 * every other byte becomes '%' followed by two uppercase hex digits.
 */
#include "scramblers.h"

#include "cstrbuf.h"

#include <new>
#include <string>

bool urlEncode(const char *text, CStrBuf &out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    try {
        for (const char *p = text == nullptr ? "" : text; *p != 0; ++p) {
            auto c = static_cast<unsigned char>(*p);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.')
                encoded += static_cast<char>(c);
            else if (c == ' ')
                encoded += '+';
            else {
                encoded += '%';
                encoded += kHex[c >> 4];
                encoded += kHex[c & 0x0F];
            }
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    // A result over 0xFFFE characters returns false. Each escaped byte takes three characters, so
    // "a b/" becomes "a+b%2F".
    return encoded.size() <= 0xFFFE && out.assign(encoded.c_str()) != 0;
}
