/*
 * Turns a registry value's type and bytes into one line of the back-up file and back again.
 * encodeBackupValue picks the plainest form that decodeBackupValue reads back unchanged: "dword:N"
 * for a four-byte REG_DWORD, the bare text for a NUL-ended REG_SZ that passes plainText, and typed
 * hex for everything else. decodeBackupValue tries typed hex first, then dword, and reads any
 * other line as a text.
 */
#include "backupvalue.h"

#include "qkwin/registry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace setup {
namespace {

// A text that reads back from the file as it was written: no line end or
// backquote, no blank or quote at its ends, and no prefix of a typed value.
bool plainText(const std::string &text) {
    // A line end would split the line, and a backquote comes back as a line feed for "@", so
    // either one forces the hex form.
    if (text.find_first_of("\r\n`") != std::string::npos)
        return false;
    if (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                          text.back() == '\t' || text.front() == '"' || text.front() == '\''))
        return false;
    // rfind(prefix, 0) == 0 tests only for a prefix. A text starting "dword:" or "hex(" would
    // decode as a typed value.
    return text.rfind("dword:", 0) != 0 && text.rfind("hex(", 0) != 0;
}

// Example: type 3 with bytes 0x0a and 0xff gives "hex(3):0a,ff", and no bytes give "hex(3):". The
// 4-char buffer holds ",ff" and its NUL.
std::string typedHex(DWORD type, const BYTE *data, DWORD size) {
    std::string out = "hex(" + std::to_string(type) + "):";
    char byte[4];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", data[i]);
        out += byte;
    }
    return out;
}

// Reads the decimal type after the four characters of "hex(", which the caller has already
// matched, then comma-separated hex bytes. "hex(3):" yields no bytes. A missing number, a byte
// over 0xFF or any separator other than a comma fails.
bool parseTypedHex(const std::string &text, DWORD &type, std::vector<BYTE> &data) {
    char *end = nullptr;
    unsigned long t = std::strtoul(text.c_str() + 4, &end, 10);
    if (end == text.c_str() + 4 || std::strncmp(end, "):", 2) != 0)
        return false;
    type = static_cast<DWORD>(t);
    data.clear();
    for (const char *p = end + 2; *p;) {
        char *next = nullptr;
        unsigned long b = std::strtoul(p, &next, 16);
        if (next == p || b > 0xFF)
            return false;
        data.push_back(static_cast<BYTE>(b));
        p = next;
        if (*p == ',')
            ++p;
        else if (*p)
            return false;
    }
    return true;
}

} // namespace

std::string encodeBackupValue(DWORD type, const BYTE *data, DWORD size) {
    // Only exactly four bytes take the dword form. A REG_DWORD of any other size falls through to
    // hex.
    if (type == REG_DWORD && size == 4) {
        DWORD v = 0;
        std::memcpy(&v, data, 4);
        return "dword:" + std::to_string(static_cast<unsigned long>(v));
    }
    // The text form needs the closing NUL and no NUL inside, because the decoder appends exactly
    // one.
    if (type == REG_SZ && size > 0 && data[size - 1] == '\0') {
        std::string text(reinterpret_cast<const char *>(data), size - 1);
        if (text.find('\0') == std::string::npos && plainText(text))
            return text;
    }
    return typedHex(type, data, size);
}

void decodeBackupValue(const std::string &name, const std::string &value, DWORD &type,
                       std::vector<BYTE> &data) {
    // A "hex(" line that fails to parse is kept as a text.
    if (value.rfind("hex(", 0) == 0 && parseTypedHex(value, type, data))
        return;
    if (value.rfind("dword:", 0) == 0 && name != "@") {
        // Modulo 2^32, a leading minus negating it.
        const char *digits = value.c_str() + 6;
        // Example: "dword:-1" gives 0 - 1 = 0xFFFFFFFF, and "dword:4294967297" wraps to 1. Missing
        // digits read as 0.
        bool negative = *digits == '-';
        DWORD v = static_cast<DWORD>(std::strtoull(digits + (negative ? 1 : 0), nullptr, 10));
        if (negative)
            v = 0u - v;
        type = REG_DWORD;
        data.resize(4);
        std::memcpy(data.data(), &v, 4);
        return;
    }
    std::string text = value;
    if (name == "@")
        for (char &c : text)
            if (c == '`')
                c = '\n';
    type = REG_SZ;
    data.assign(text.begin(), text.end());
    // This restores the NUL that encodeBackupValue dropped with size - 1.
    data.push_back(0);
}

} // namespace setup
