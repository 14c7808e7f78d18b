/*
 * Encodes ANSI strings as byte buffers in the native, UTF-8, 1252 or 932 code set, and writes text
 * to a file as UTF-8. Each buffer ends in a zero byte counted in its length. A failed conversion
 * gives a fixed "?" buffer; an unknown code set gives an empty one. SFile::writeString drops the
 * final zero and writes until every byte is out or a write fails.
 */
#include "mbcscodesetconverter.h"

#include "sassert_hook.h"
#include "sdebugsettings.h"
#include "sfile.h"

#include "qkwin/codepage.h"

#include <cerrno>
#include <cstring>

namespace {

const char kModule[] = "mbcscodesetconverter";

} // namespace

SSimpleBuffer SMbcsCodeSetConverter::fallback() {
    // The table holds '?' and zero bytes; a length of 2 covers '?' and its terminator, so a failed
    // write puts out "?".
    static const unsigned char kFallback[10] = {'?'};
    SSimpleBuffer buffer(kFallback, sizeof kFallback, false);
    buffer.setLength(2);
    return buffer;
}

bool SMbcsCodeSetConverter::toUtf8(const char16_t *text, size_t n, SSimpleBuffer &out) {
    // No input gives a one-byte buffer holding only the terminator.
    if (n == 0) {
        static const unsigned char kZero = 0;
        out = SSimpleBuffer(&kZero, 1, false);
        return out.length() == 1;
    }
    // A lone surrogate becomes U+FFFD.
    std::string utf8 = qk::utf16ToUtf8(std::u16string_view(text, n));
    SSimpleBuffer buffer;
    // One byte more than the text holds the terminating zero copied from c_str, and the length
    // counts it.
    unsigned char *p = buffer.reserve(utf8.size() + 1);
    if (!p)
        return false;
    std::memcpy(p, utf8.c_str(), utf8.size() + 1);
    buffer.setLength(static_cast<int>(utf8.size() + 1));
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
        // UTF-8 goes through a wide string; a failure in either step is traced when tracing is on
        // for this module.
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
        // The count includes the terminator, so the encoded size includes a zero byte too.
        int units = static_cast<int>(wide.length()) + 1;
        int size = WideCharToMultiByte(cp, 0, w, units, nullptr, 0, nullptr, nullptr);
        SSimpleBuffer out;
        unsigned char *p = size > 0 ? out.reserve(static_cast<size_t>(size)) : nullptr;
        // The first call measured the size; a second call that writes a different size is treated
        // as failure.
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
    // The terminating zero is not written.
    size_t left = bytes.length() - 1;
    while (left > 0) {
        int n = file.write(p, static_cast<unsigned int>(left));
        // Short writes advance p and continue; a write of 0 or less throws SFileException with
        // EIO.
        if (n <= 0)
            throw SFileException(2, EIO, file.getPath(), SFile::errnoReason(EIO), SFile::errorText(EIO));
        p += n;
        left -= static_cast<size_t>(n);
    }
}
