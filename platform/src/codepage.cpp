// Code page entry points: argument checks, the buffer protocol and error codes
// over the conversions in codepage_convert.cpp.
#include "qkwin/codepage.h"
#include "qkwin/mbstring.h"

#include <climits>
#include <cstring>

using qk::detail::CpStatus;

namespace {

// These are the only flags MultiByteToWideChar accepts; any other bit gives ERROR_INVALID_FLAGS.
// Of them, only MB_ERR_INVALID_CHARS is passed on to cpDecode, so MB_PRECOMPOSED is accepted
// without changing the result.
constexpr DWORD kMbFlags = MB_PRECOMPOSED | MB_ERR_INVALID_CHARS;
// WC_COMPOSITECHECK and WC_DEFAULTCHAR are accepted but not passed on. Only WC_ERR_INVALID_CHARS
// and WC_NO_BEST_FIT_CHARS reach cpEncode.
constexpr DWORD kWcFlags = WC_COMPOSITECHECK | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS;

// Sets the last error and returns 0, the failure value of the conversion entry points.
int fail(DWORD code) {
    SetLastError(code);
    return 0;
}

// The result of a conversion as the entry points report it.
int finish(CpStatus st, size_t len) {
    // Each converter status maps to one error code. On success the length is returned as the count
    // of units or bytes.
    switch (st) {
    case CpStatus::ok:
        break;
    case CpStatus::badCodePage:
        return fail(ERROR_INVALID_PARAMETER);
    case CpStatus::invalidChars:
        return fail(ERROR_NO_UNICODE_TRANSLATION);
    case CpStatus::shortBuffer:
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The entry points return int, so a success longer than INT_MAX is reported as a failure
    // rather than truncated.
    if (len > static_cast<size_t>(INT_MAX))
        return fail(ERROR_INVALID_PARAMETER);
    return static_cast<int>(len);
}

// Counts units up to the terminating zero; s must be terminated.
size_t wideLength(const WCHAR *s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// Only double-byte pages carry a lead map. On single-byte and UTF-8 pages no byte counts as a lead
// byte.
bool isLead(const qk::detail::CpFacts &f, BYTE b) { return f.leadMap && f.leadMap[b]; }

} // namespace

extern "C" {

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    // A length of -1 means the input is NUL-terminated. An output size of 0 asks only for the
    // needed length, which is why a null buffer is allowed then.
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr))
        return fail(ERROR_INVALID_PARAMETER);
    if (dwFlags & ~kMbFlags)
        return fail(ERROR_INVALID_FLAGS);
    // With -1 the terminating NUL is converted and counted too, so "ab" gives a result of 3.
    size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    size_t len = 0;
    // A null destination makes the converter count without writing.
    CpStatus st =
        qk::detail::cpDecode(CodePage, lpMultiByteStr, n, cchWideChar ? lpWideCharStr : nullptr,
                             static_cast<size_t>(cchWideChar), (dwFlags & MB_ERR_INVALID_CHARS) != 0, &len);
    return finish(st, len);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
    // Cleared before the argument checks, so it reads FALSE on any failure.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr))
        return fail(ERROR_INVALID_PARAMETER);
    if (dwFlags & ~kWcFlags)
        return fail(ERROR_INVALID_FLAGS);
    // The page is resolved here as well as in cpEncode, because the default character's length
    // depends on the page's lead bytes.
    qk::detail::CpFacts facts;
    if (!qk::detail::cpFacts(CodePage, &facts))
        return fail(ERROR_INVALID_PARAMETER);
    // The caller's default character: one byte, or a double-byte pair.
    size_t defaultLen = 0;
    // A lead byte followed by a nonzero byte makes a two-byte default. A lead byte followed by
    // NUL, or any other byte, counts as one byte.
    if (lpDefaultChar)
        defaultLen = isLead(facts, static_cast<BYTE>(lpDefaultChar[0])) && lpDefaultChar[1] ? 2 : 1;
    size_t n = cchWideChar == -1 ? wideLength(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    size_t len = 0;
    bool used = false;
    // facts.cp is the resolved number, so CP_ACP is not looked up a second time.
    CpStatus st =
        qk::detail::cpEncode(facts.cp, lpWideCharStr, n, cbMultiByte ? lpMultiByteStr : nullptr,
                             static_cast<size_t>(cbMultiByte), (dwFlags & WC_ERR_INVALID_CHARS) != 0,
                             lpDefaultChar, defaultLen, &used, &len, (dwFlags & WC_NO_BEST_FIT_CHARS) != 0);
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = used ? TRUE : FALSE;
    return finish(st, len);
}

BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
    qk::detail::CpFacts facts;
    if (!qk::detail::cpFacts(CodePage, &facts)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return isLead(facts, TestChar) ? TRUE : FALSE;
}

BOOL IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(CP_ACP, TestChar); }

LPSTR CharNextExA(WORD CodePage, LPCSTR lpCurrentChar, DWORD dwFlags) {
    auto p = const_cast<LPSTR>(lpCurrentChar);
    if (!p || !*p)
        return p;
    qk::detail::CpFacts facts;
    if (!qk::detail::cpFacts(CodePage, &facts))
        return p + 1;
    auto b = reinterpret_cast<const unsigned char *>(p);
    // Only UTF-8 reports a maxCharSize of 4.
    if (facts.maxCharSize == 4) {
        // One UTF-8 sequence; a byte that starts none is a character of its own.
        size_t need = b[0] >= 0xC2 && b[0] <= 0xDF   ? 1
                      : b[0] >= 0xE0 && b[0] <= 0xEF ? 2
                      : b[0] >= 0xF0 && b[0] <= 0xF4 ? 3
                                                     : 0;
        // k covers the start byte plus the continuation bytes that follow it. It stops at any
        // other byte, including NUL. So a cut sequence such as E2 82 followed by NUL advances by 2
        // and never passes the terminator.
        size_t k = 1;
        while (k <= need && (b[k] & 0xC0) == 0x80)
            ++k;
        return p + k;
    }
    // A lead byte followed by NUL advances by one, so the terminator is never skipped.
    if (isLead(facts, b[0]) && b[1])
        return p + 2;
    return p + 1;
}

LPSTR CharNextA(LPCSTR lpsz) { return CharNextExA(CP_ACP, lpsz, 0); }

LPSTR CharLowerA(LPSTR lpsz) {
    // One character lowered through UTF-16; false when it stays as it is.
    auto lowerChar = [](const char *c, size_t n, char *out) {
        char16_t wide[2];
        // The lowering succeeds only when the character decodes to exactly one UTF-16 unit.
        // Characters needing a surrogate pair stay as they are.
        int w = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, c, static_cast<int>(n), wide, 2);
        if (w != 1)
            return false;
        char16_t lower = qk::towLower(wide[0]);
        if (lower == wide[0])
            return false;
        BOOL usedDefault = FALSE;
        char bytes[8];
        int b = WideCharToMultiByte(CP_ACP, 0, &lower, 1, bytes, sizeof bytes, nullptr, &usedDefault);
        // The lowered form is written only if it takes the same number of bytes and needs no
        // default character. This way the string is changed in place without growing or shrinking.
        if (b != static_cast<int>(n) || usedDefault)
            return false;
        std::memcpy(out, bytes, n);
        return true;
    };
    auto value = reinterpret_cast<uintptr_t>(lpsz);
    // A value below 0x10000 is taken as one character in its low byte rather than as a pointer.
    // The lowered character is returned the same way.
    if (value < 0x10000) {
        char c = static_cast<char>(value & 0xFF);
        char lowered = c;
        if (c && lowerChar(&c, 1, &lowered))
            return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(static_cast<unsigned char>(lowered)));
        return lpsz;
    }
    for (char *p = lpsz; *p;) {
        char *next = CharNextA(p);
        size_t n = static_cast<size_t>(next - p);
        // ASCII is lowered directly. Other characters go through lowerChar, which leaves them
        // untouched when they cannot be lowered.
        if (n == 1 && static_cast<unsigned char>(*p) < 0x80) {
            if (*p >= 'A' && *p <= 'Z')
                *p = static_cast<char>(*p - 'A' + 'a');
        } else {
            lowerChar(p, n, p);
        }
        p = next;
    }
    return lpsz;
}

BOOL GetCPInfo(UINT CodePage, LPCPINFO lpCPInfo) {
    qk::detail::CpFacts facts;
    if (!lpCPInfo || !qk::detail::cpFacts(CodePage, &facts)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(lpCPInfo, 0, sizeof *lpCPInfo);
    lpCPInfo->MaxCharSize = facts.maxCharSize;
    // The default character is always '?', the same one cpEncode uses when no default is given.
    lpCPInfo->DefaultChar[0] = '?';
    if (facts.leadMap) {
        // Copies lead-byte range pairs until a zero pair or MAX_LEADBYTES is reached. The
        // remaining entries stay zero from the memset, and that zero pair ends the list.
        for (int i = 0; i + 1 < MAX_LEADBYTES && facts.leadRanges[i]; i += 2) {
            lpCPInfo->LeadByte[i] = facts.leadRanges[i];
            lpCPInfo->LeadByte[i + 1] = facts.leadRanges[i + 1];
        }
    }
    return TRUE;
}

} // extern "C"
