/*
 * Scrambles text into printable characters. The bytes are XORed with a table entry whose index is
 * derived from each byte's position. They are then packed three bytes into four characters offset
 * from '0', behind a leading group that holds the 24-bit length. scrambleBytes puts a 'z' in
 * front, and esScrambleText sizes the buffer and returns the result as a string. When a size is
 * too small, the functions store the needed size in *size and return false.
 */
#include "sscrambler.h"

#include "sdebugsettings.h"

#include <cstring>
#include <vector>

namespace {

constexpr const char *kModule = "sscrambler";

// Gives four characters per started group of three bytes, plus four for the length group; for
// example, n = 5 gives 2 groups, so 8 + 4 = 12.
size_t encodedSize(size_t n) { return (n + 2) / 3 * 4 + 4; }

} // namespace

// Variant 1 reads the first table directly; any other variant reads the second table rotated by
// kSecondShift. An index outside 0..127 is reported and yields 0.
unsigned char tableByte(int index, int variant) {
    if (index < 0 || index > 127) {
        if (SAssertEnabled(kModule))
            SAssertFailed(kModule, __LINE__, "index >= 0 && index < 128");
        return 0;
    }
    if (variant == 1)
        return sscrambler::kFirstTable[index];
    return sscrambler::kSecondTable[(index + sscrambler::kSecondShift) % 128];
}

void xorWithTable(unsigned char *bytes, size_t n, int variant) {
    for (size_t i = 0; i < n; ++i) {
        // The index depends only on i mod 128, so the key bytes repeat every 128 bytes.
        int index = static_cast<int>((sscrambler::kIndexFactor * (i % 128) + sscrambler::kIndexOffset) % 128);
        bytes[i] ^= tableByte(index, variant);
    }
}

// Each character is '0' plus a 6-bit value: the low 6 bits of b0; the top 2 bits of b0 above the
// low nibble of b1; the top 2 bits of b2 above the high nibble of b1; and the low 6 bits of b2.
// All 24 bits are kept, and every character lies between '0' and '0' + 63.
void encodeGroup(const unsigned char bytes[3], char out[4]) {
    unsigned char b0 = bytes[0], b1 = bytes[1], b2 = bytes[2];
    out[0] = static_cast<char>('0' + (b0 & 0x3F));
    out[1] = static_cast<char>('0' + (((b0 >> 6) << 4) | (b1 & 0x0F)));
    out[2] = static_cast<char>('0' + (((b2 >> 6) << 4) | (b1 >> 4)));
    out[3] = static_cast<char>('0' + (b2 & 0x3F));
}

bool encodeScrambled(const unsigned char *bytes, size_t n, char *out, size_t *size) {
    size_t need = encodedSize(n);
    if (*size < need) {
        *size = need;
        return false;
    }
    // Three bytes hold n, most significant first, so n must fit in 24 bits, as scrambleBytes
    // checks.
    const unsigned char length[3] = {static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
                                     static_cast<unsigned char>(n)};
    encodeGroup(length, out);
    char *at = out + 4;
    size_t whole = n / 3 * 3;
    for (size_t i = 0; i < whole; i += 3, at += 4)
        encodeGroup(bytes + i, at);
    if (whole < n) {
        // A final partial group is padded with zeros; only the length group tells the padding
        // apart from data.
        unsigned char last[3] = {0, 0, 0};
        std::memcpy(last, bytes + whole, n - whole);
        encodeGroup(last, at);
    }
    *size = need;
    return true;
}

bool scrambleBytes(const unsigned char *bytes, size_t n, char *out, size_t *size) {
    if (n >= sscrambler::kLengthLimit) {
        if (SAssertEnabled(kModule))
            SAssertFailed(kModule, __LINE__, "length < 0x1000000");
        *size = 0;
        return false;
    }
    if (n == 0) {
        if (*size > 0)
            out[0] = '\0';
        *size = 0;
        return true;
    }
    // The needed size is the encoded size plus 4, which covers the 'z' prefix and the terminator.
    size_t need = encodedSize(n) + 4;
    if (*size < need) {
        *size = need;
        return false;
    }
    // The XOR is done on a copy, so the caller's bytes stay unchanged.
    std::vector<unsigned char> copy(bytes, bytes + n);
    xorWithTable(copy.data(), n, 2);
    out[0] = 'z';
    size_t room = *size - 1;
    if (!encodeScrambled(copy.data(), n, out + 1, &room))
        return false;
    *size = room + 1;
    // *size is the encoded size plus 1, always below need, so the terminator is always written.
    if (*size < need)
        out[*size] = '\0';
    return true;
}

SAnsiString esScrambleText(const SAnsiString &text, bool *ok) {
    size_t n = text.length();
    if (ok != nullptr)
        *ok = false;
    if (n >= sscrambler::kLengthLimit) {
        size_t none = 0;
        scrambleBytes(nullptr, n, nullptr, &none); // reports the broken precondition
        return SAnsiString();
    }
    // Equals encodedSize(n) + 4, exactly what scrambleBytes needs. The buffer is zero-filled.
    size_t size = (n + 2) / 3 * 4 + 8;
    std::vector<char> buffer(size, '\0');
    if (!scrambleBytes(reinterpret_cast<const unsigned char *>(text.c_str()), n, buffer.data(), &size))
        return SAnsiString();
    if (ok != nullptr)
        *ok = true;
    return SAnsiString(buffer.data());
}
