#include "mbcscodesetconverter.h"

#include "sassert_hook.h"
#include "sdebugsettings.h"
#include "sfile.h"

#include "qkwin/codepage.h"

#include <cerrno>
#include <cstring>

namespace {

const char kModule[] = "mbcscodesetconverter";

// Encodes one code point; returns the bytes written (1 to 4).
size_t putUtf8(uint32_t cp, unsigned char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

SSimpleBuffer SMbcsCodeSetConverter::fallback() {
    static const unsigned char kFallback[10] = {'?'};
    SSimpleBuffer buffer(kFallback, sizeof kFallback, false);
    buffer.setLength(2);
    return buffer;
}

bool SMbcsCodeSetConverter::toUtf8(const char16_t *text, size_t n, SSimpleBuffer &out) {
    if (n == 0) {
        static const unsigned char kZero = 0;
        out = SSimpleBuffer(&kZero, 1, false);
        return out.length() == 1;
    }
    SSimpleBuffer buffer;
    // Three bytes per unit at most: a pair of units gives four.
    size_t room = 3 * n + 1;
    unsigned char *p = buffer.reserve(room);
    if (!p)
        return false;
    size_t used = 0;
    for (size_t i = 0; i < n; i++) {
        char16_t u = text[i];
        uint32_t cp = u;
        if (isHigh(u) && i + 1 < n && isLow(text[i + 1])) {
            cp = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        } else if (isHigh(u) || isLow(u)) {
            cp = 0xFFFD;
        }
        used += putUtf8(cp, p + used);
    }
    p[used++] = 0;
    buffer.setLength(static_cast<int>(used));
    out = buffer;
    return true;
}

SSimpleBuffer SMbcsCodeSetConverter::encode(const SAnsiString &text, int codeSet) {
    switch (codeSet) {
    case Native:
        return SSimpleBuffer(text.c_str(), text.getByteSize(), false);
    case Utf8: {
        SWideString wide;
        SSimpleBuffer out;
        if (!SStringConv::FromAnsi(wide, text.c_str()) || !toUtf8(wide.c_str(), wide.length(), out)) {
            if (STraceEnabled(0, kModule))
                STraceMessage("failed to convert to UTF-8");
            return fallback();
        }
        return out;
    }
    case Cp1252:
    case Cp932: {
        UINT cp = codeSet == Cp1252 ? 1252 : 932;
        SWideString wide;
        if (!SStringConv::FromAnsi(wide, text.c_str()))
            return fallback();
        const auto *w = reinterpret_cast<LPCWSTR>(wide.c_str());
        int units = static_cast<int>(wide.length()) + 1;
        int size = WideCharToMultiByte(cp, 0, w, units, nullptr, 0, nullptr, nullptr);
        SSimpleBuffer out;
        unsigned char *p = size > 0 ? out.reserve(static_cast<size_t>(size)) : nullptr;
        if (!p ||
            WideCharToMultiByte(cp, 0, w, units, reinterpret_cast<LPSTR>(p), size, nullptr, nullptr) != size)
            return fallback();
        out.setLength(size);
        return out;
    }
    default:
        utilityAssert(kModule, "0");
        return SSimpleBuffer();
    }
}

void SFile::writeString(SFile &file, const SAnsiString &text) {
    SSimpleBuffer bytes = SMbcsCodeSetConverter::encode(text, SMbcsCodeSetConverter::Utf8);
    if (bytes.isEmpty())
        return;
    const unsigned char *p = bytes.data();
    size_t left = bytes.length() - 1;
    while (left > 0) {
        int n = file.write(p, static_cast<unsigned int>(left));
        if (n <= 0)
            throw SFileException(2, EIO, file.getPath(), SFile::errnoReason(EIO), SFile::errorText(EIO));
        p += n;
        left -= static_cast<size_t>(n);
    }
}
