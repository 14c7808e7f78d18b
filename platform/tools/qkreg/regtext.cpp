/*
 * Converts registry values to and from the one-line text form that export and import use, and
 * builds value bytes from command-line arguments. valueLine writes the type's own form (a quoted
 * string, a 0x number or a list of quoted strings) only when parsing it back gives the same bytes,
 * and writes hex: otherwise. parseValueLine reverses valueLine and accepts hex: for any type.
 * quote/unquote and escapePath/unescapePath are inverse pairs that write through the same
 * lowercase digit table. The helpers in the anonymous namespace parse hex, numbers, type names and
 * multi-string layouts, with skipBlanks and word advancing one shared position through a line.
 */
#include "regtext.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include "qkwin/registry.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qkreg {
namespace {

// Lowercase digits indexed by a nibble 0..15; hexOf, quote and escapePath all write through it, so
// their output always uses lowercase hex.
const char kHex[] = "0123456789abcdef";

// Decodes pairs of digits into bytes, so "00ff10" gives 0x00, 0xff, 0x10, and an empty text
// succeeds with no bytes. A bad digit fails after earlier bytes are already in bytes, so the
// output is only meaningful on true.
bool parseHex(const std::string &text, std::string &bytes) {
    bytes.clear();
    // An odd digit count would leave half a byte, so it is rejected before anything is decoded.
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = qk::hexDigitValue(text[i]), lo = qk::hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// Signs are refused up front because strtoull would otherwise accept "-1" and wrap it to a huge
// unsigned value.
bool parseDword(const std::string &text, DWORD &value) {
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    // Decimal, or hex after 0x; a leading 0 does not mean octal.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = text.c_str() + (hex ? 2 : 0);
    // The first character must be a digit so that strtoull cannot skip leading blanks. In decimal
    // mode a letter a-f passes this test, but strtoull stops at it at once and the *end check
    // rejects it.
    if (!std::isxdigit(static_cast<unsigned char>(*digits)))
        return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it, so it is reset first.
    errno = 0;
    unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    // Rejects trailing text, overflow and anything above 32 bits: "4294967296" fails here, while
    // "0xFFFFFFFF" passes.
    if (errno || *end || v > 0xffffffffULL)
        return false;
    value = static_cast<DWORD>(v);
    return true;
}

// Stores the value little-endian, so 0x12345678 becomes the bytes 78 56 34 12; valueLine reads
// them back in that order.
std::string dwordBytes(DWORD v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// Only these five types have a form of their own. Any other type gives nullptr, which valueLine
// writes as "type:N".
const char *typeName(DWORD type) {
    switch (type) {
    case REG_SZ:
        return "sz";
    case REG_EXPAND_SZ:
        return "expand";
    case REG_DWORD:
        return "dword";
    case REG_BINARY:
        return "binary";
    case REG_MULTI_SZ:
        return "multi";
    default:
        return nullptr;
    }
}

// Tries the five short names first, then "type:N", where N is read by parseDword, so "type:11" and
// "type:0xb" both give 11.
bool typeFromName(const std::string &name, DWORD &type) {
    for (DWORD t : {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ})
        if (name == typeName(t)) {
            type = t;
            return true;
        }
    // rfind at position 0 only tests whether name starts with "type:"; the size check refuses a
    // bare "type:".
    if (name.rfind("type:", 0) == 0 && name.size() > 5) {
        DWORD v = 0;
        if (!parseDword(name.substr(5), v))
            return false;
        type = v;
        return true;
    }
    return false;
}

// The strings of a REG_MULTI_SZ value when its bytes are exactly their
// canonical form (each string with its NUL, then one more NUL).
bool splitMulti(const std::string &data, std::vector<std::string> &strings) {
    strings.clear();
    // The canonical form needs at least its final NUL, so empty data, or data not ending in NUL,
    // cannot be split.
    if (data.empty() || data.back() != '\0')
        return false;
    std::string body = data.substr(0, data.size() - 1);
    // With the final NUL dropped, the body must be empty (no strings) or end in the last string's
    // own NUL. For example, "a\0b\0\0" splits into "a" and "b", "\0" gives no strings, and "ab\0"
    // fails here.
    if (!body.empty() && body.back() != '\0')
        return false;
    size_t start = 0;
    while (start < body.size()) {
        // The body ends in NUL, so find always succeeds here and npos is never used. Two NULs in a
        // row inside the body give an empty string.
        size_t nul = body.find('\0', start);
        strings.push_back(body.substr(start, nul - start));
        start = nul + 1;
    }
    return true;
}

// Inverse of splitMulti: {"alpha","beta"} becomes "alpha\0beta\0\0", and an empty list becomes a
// single NUL.
std::string joinMulti(const std::vector<std::string> &strings) {
    std::string out;
    for (const auto &s : strings)
        out += s + '\0';
    return out + '\0';
}

void skipBlanks(const std::string &line, size_t &pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
}

// Returns an empty word when pos already sits at a blank or at the end of the line; callers then
// fail on the empty text.
std::string word(const std::string &line, size_t &pos) {
    size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t')
        ++pos;
    return line.substr(start, pos - start);
}

} // namespace

// Writes two digits per byte, high nibble first. Bytes are read as unsigned, so 0xff gives "ff"
// and is never sign-extended.
std::string hexOf(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Every byte outside 0x20..0x7e that has no named escape becomes \xHH, so byte 0xe9 gives \xe9.
// The line stays ASCII, and unquote restores the exact bytes, embedded NULs included.
std::string quote(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    }
    return out + "\"";
}

// The opening quote must sit exactly at pos, since no blanks are skipped. On success pos moves
// just past the closing quote; on failure pos is unchanged and text may hold a partial result.
bool unquote(const std::string &line, size_t &pos, std::string &text) {
    text.clear();
    if (pos >= line.size() || line[pos] != '"')
        return false;
    for (size_t i = pos + 1; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            pos = i + 1;
            return true;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        // A backslash as the line's last character cannot start an escape.
        if (++i >= line.size())
            return false;
        switch (line[i]) {
        case '"':
        case '\\':
            text += line[i];
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case 'x': {
            // Both hex digits must lie inside the line; the loop checks for the closing quote
            // afterwards.
            if (i + 2 >= line.size())
                return false;
            int hi = qk::hexDigitValue(line[i + 1]), lo = qk::hexDigitValue(line[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            text += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    // Reached when the line ends with no closing quote.
    return false;
}

// '%' itself is escaped so that unescapePath can tell it from an escape: "a%b" becomes "a%25b".
// Backslash separators and blanks pass through unchanged.
std::string escapePath(const std::string &path) {
    std::string out;
    for (unsigned char c : path) {
        if (c >= 0x20 && c < 0x7f && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Characters other than '%' are copied as they are, even ones escapePath would have escaped.
bool unescapePath(const std::string &text, std::string &path) {
    path.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path += text[i];
            continue;
        }
        // A '%' without two characters after it, such as a trailing "%4", fails rather than being
        // copied.
        if (i + 2 >= text.size())
            return false;
        int hi = qk::hexDigitValue(text[i + 1]), lo = qk::hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::string valueLine(const Value &value) {
    std::string line = value.isDefault ? "@" : quote(value.name);
    const char *name = typeName(value.type);
    line += ' ';
    // A type with no short name is written in decimal, so 11 gives "type:11".
    line += name ? name : "type:" + std::to_string(value.type);
    line += ' ';
    const std::string &data = value.data;
    std::vector<std::string> strings;
    // Parsing appends a NUL, so only data ending in NUL can be written as a quoted string. For
    // example, the bytes "ABC" fall through to hex:414243.
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && !data.empty() && data.back() == '\0') {
        line += quote(data.substr(0, data.size() - 1));
    } else if (value.type == REG_DWORD && data.size() == 4) {
        DWORD v = 0;
        // Reads the 4 bytes from the last one down as little-endian, so 01 00 00 00 gives
        // 0x00000001.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(data[i]);
        char buf[16];
        // Always eight digits after 0x, a form that parseDword reads back.
        std::snprintf(buf, sizeof buf, "0x%08x", v);
        line += buf;
    } else if (value.type == REG_MULTI_SZ && splitMulti(data, strings)) {
        for (size_t i = 0; i < strings.size(); ++i)
            line += (i ? " " : "") + quote(strings[i]);
        // An empty list would leave a trailing blank after the type, so it is dropped;
        // parseValueLine reads a line that ends at the type as zero strings, giving the single NUL
        // again.
        if (strings.empty())
            line.pop_back();
    } else {
        // Empty data gives just "hex:", which parses back to no bytes.
        line += "hex:" + hexOf(data);
    }
    return line;
}

bool parseValueLine(const std::string &line, Value &value, std::string &error) {
    // value is reset even when parsing fails; error is written only on failure.
    value = Value();
    size_t pos = 0;
    skipBlanks(line, pos);
    if (pos < line.size() && line[pos] == '@') {
        value.isDefault = true;
        ++pos;
    } else if (!unquote(line, pos, value.name)) {
        error = "expected @ or a quoted value name";
        return false;
    }
    // The name must be followed by a blank or the end of the line, so "\"a\"sz" fails here. A line
    // that ends after the name then fails with an empty type.
    if (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') {
        error = "expected a blank after the value name";
        return false;
    }
    skipBlanks(line, pos);
    std::string type = word(line, pos);
    if (!typeFromName(type, value.type)) {
        error = "unknown value type '" + type + "'";
        return false;
    }
    skipBlanks(line, pos);
    // hex: is checked first, so it overrides the type's own form. When pos equals the line size,
    // compare returns non-zero and does not throw.
    if (line.compare(pos, 4, "hex:") == 0) {
        pos += 4;
        if (!parseHex(word(line, pos), value.data)) {
            error = "bad hex: data";
            return false;
        }
    } else if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        if (!unquote(line, pos, value.data)) {
            error = "expected a quoted string";
            return false;
        }
        // Restores the terminating NUL that valueLine stripped before quoting.
        value.data += '\0';
    } else if (value.type == REG_DWORD) {
        DWORD v = 0;
        if (!parseDword(word(line, pos), v)) {
            error = "expected a 32-bit number";
            return false;
        }
        value.data = dwordBytes(v);
    } else if (value.type == REG_MULTI_SZ) {
        std::vector<std::string> strings;
        // Reads quoted strings until the line ends. Blanks between them are skipped but not
        // required, and any unquoted text fails.
        while (pos < line.size()) {
            std::string s;
            if (!unquote(line, pos, s)) {
                error = "expected quoted strings";
                return false;
            }
            strings.push_back(s);
            skipBlanks(line, pos);
        }
        value.data = joinMulti(strings);
    } else {
        error = "expected hex: data";
        return false;
    }
    skipBlanks(line, pos);
    // Trailing blanks are allowed, but any other text is not: "dword 1 2" fails here because word
    // stops at the first blank.
    if (pos != line.size()) {
        error = "unexpected text after the data";
        return false;
    }
    return true;
}

bool dataFromArgs(const std::string &typeNameArg, const std::vector<std::string> &args, DWORD &type,
                  std::string &data, std::string &error) {
    // Only the five short names are accepted here: the rfind test refuses type:N even though
    // typeFromName would accept it.
    if (!typeFromName(typeNameArg, type) || typeNameArg.rfind("type:", 0) == 0) {
        error = "unknown type '" + typeNameArg + "' (sz, expand, dword, binary, multi)";
        return false;
    }
    data.clear();
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        if (args.size() != 1) {
            error = "a string value takes one DATA argument";
            return false;
        }
        // Adds the terminating NUL, as a parsed sz line does.
        data = args[0] + '\0';
        return true;
    case REG_DWORD: {
        DWORD v = 0;
        if (args.size() != 1 || !parseDword(args[0], v)) {
            error = "a dword value takes one number (decimal or 0x hex)";
            return false;
        }
        data = dwordBytes(v);
        return true;
    }
    case REG_BINARY: {
        // Digits may be spread over several arguments and broken up by blanks, commas and colons,
        // which are dropped first. For example, "de:ad" "be,ef" give de ad be ef, and no arguments
        // give empty data.
        std::string digits;
        for (const auto &a : args)
            for (char c : a)
                if (c != ' ' && c != ',' && c != ':')
                    digits += c;
        if (!parseHex(digits, data)) {
            error = "binary data must be hex bytes";
            return false;
        }
        return true;
    }
    // Only REG_MULTI_SZ can reach here. Each argument becomes one string, and no arguments give
    // the single NUL.
    default: // REG_MULTI_SZ
        data = joinMulti(args);
        return true;
    }
}

} // namespace qkreg
