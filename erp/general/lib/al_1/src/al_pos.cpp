// The text cipher and the substring search.
#include "al_pos.h"

#include "al_alloc.h"
#include "al_user.h"

#include <cstring>
#include <nettle/twofish.h>

namespace {

// Size of a Twofish block in bytes; each block becomes 32 hex digits of cipher text.
constexpr int kBlock = 16;
// The key text is 64 hex digits, which decode to the 32 bytes of a 256-bit Twofish key.
constexpr int kKeyDigits = 64;
// Each block is encrypted 16 times in place with the same key, and decryption reverses this with
// 16 decryptions.
constexpr int kPasses = 16;
const char kDigits[] = "0123456789ABCDEF";

// Maps a hex digit of either case to 0..15, or gives -1. The check on c is needed because strchr
// finds the terminator when c is '\0'.
int digitValue(char c) {
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    const char *p = strchr(kDigits, c);
    return c && p ? static_cast<int>(p - kDigits) : -1;
}

// Key set-up from the hexadecimal key text (the digits in byte order, high nibble first).
bool setKey(twofish_ctx *ctx, const char *key) {
    // One byte more than the key, because al_pos_hex_decode writes a terminator after count bytes.
    unsigned char bytes[kKeyDigits / 2 + 1];
    if (al_pos_hex_decode(key, bytes, kKeyDigits / 2) != 0)
        return false;
    twofish256_set_key(ctx, bytes);
    return true;
}

} // namespace

void al_pos_hex_encode(const unsigned char *bytes, int count, char *out) {
    for (int i = 0; i < count; i++) {
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0xf];
    }
    *out = '\0';
}

// Decodes 2*count digits into count bytes and then writes out[count], so out needs count+1 bytes.
// It returns -1 at the first non-hex digit; bytes already decoded stay written.
int al_pos_hex_decode(const char *text, unsigned char *out, int count) {
    for (int i = 0; i < count; i++) {
        int high = digitValue(text[2 * i]);
        if (high < 0)
            return -1;
        int low = digitValue(text[2 * i + 1]);
        if (low < 0)
            return -1;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    out[count] = '\0';
    return 0;
}

// Zero-pads plain to whole 16-byte blocks and writes the blocks as hex. Returns the number of
// digits, or -1 for the key length, -3 for key digits, -4 when out is too small and -5 when
// allocation fails. For example, 20 characters give 2 blocks and 64 digits, so out_size must be at
// least 65.
int al_pos_encrypt(const char *plain, char *out, int out_size, const char *key) {
    if (strlen(key) != kKeyDigits)
        return -1;
    twofish_ctx ctx;
    if (!setKey(&ctx, key))
        return -3;
    int length = static_cast<int>(strlen(plain));
    // An empty text still yields one all-zero block, so the cipher text is never empty.
    int blocks = length == 0 ? 1 : (length - 1) / kBlock + 1;
    if (out_size < 32 * blocks + 1)
        return -4;
    auto *buffer =
        static_cast<unsigned char *>(mem_alloc(kBlock * blocks, MEM_GENERAL | MEM_FREEABLE, nullptr));
    if (!buffer)
        return -5;
    for (int b = 0; b < blocks; b++) {
        unsigned char *block = buffer + kBlock * b;
        int take = length - kBlock * b;
        if (take > kBlock)
            take = kBlock;
        memset(block, 0, kBlock);
        // The last block copies only the remaining bytes, e.g. 4 of a 20-character text; the
        // memset leaves the rest zero.
        memcpy(block, plain + kBlock * b, static_cast<size_t>(take));
        for (int pass = 0; pass < kPasses; pass++)
            twofish_encrypt(&ctx, kBlock, block, block);
    }
    al_pos_hex_encode(buffer, kBlock * blocks, out);
    mem_free(buffer);
    return 32 * blocks;
}

int al_pos_decrypt(const char *cipher, char *out, int out_size, const char *key) {
    int length = static_cast<int>(strlen(cipher));
    // The text must be a nonzero multiple of 32 hex digits. For example, 64 digits are 32 bytes
    // and 2 blocks; 48 digits are 24 bytes and are rejected.
    if (length == 0 || length % 2 != 0 || (length / 2) % kBlock != 0)
        return -1;
    // One byte more than the data, for the terminator al_pos_hex_decode writes.
    auto *buffer =
        static_cast<unsigned char *>(mem_alloc(length / 2 + 1, MEM_GENERAL | MEM_FREEABLE, nullptr));
    if (!buffer)
        return -7;
    int result;
    twofish_ctx ctx;
    int blocks = length / 32;
    if (al_pos_hex_decode(cipher, buffer, length / 2) != 0)
        result = -2;
    else if (strlen(key) != kKeyDigits)
        result = -3;
    else if (!setKey(&ctx, key))
        result = -5;
    else if (out_size < kBlock * blocks + 1)
        result = -6;
    else {
        for (int b = 0; b < blocks; b++) {
            unsigned char *block = buffer + kBlock * b;
            for (int pass = 0; pass < kPasses; pass++)
                twofish_decrypt(&ctx, kBlock, block, block);
            memcpy(out + kBlock * b, block, kBlock);
        }
        out[kBlock * blocks] = '\0';
        // Encryption's zero padding is left out of the length by scanning only the last block,
        // bounded to 16. A 20-character text comes back with 16 + 4 = 20. A zero byte in the last
        // block's text ends the count there.
        result = kBlock * (blocks - 1) + static_cast<int>(strnlen(out + kBlock * (blocks - 1), kBlock));
    }
    mem_free(buffer);
    return result;
}

// The key is taken once, from KL_CRYPT3_KEY when it holds exactly 64 hex digits, otherwise from
// the built-in default. Later changes to the variable are not seen.
const char *kl_crypt3_key() {
    // Built once on first use; the runtime is single-threaded where the login client runs.
    static char key[kKeyDigits + 1];
    // The static buffer starts zeroed, so an empty first character means the key is not built yet.
    if (!key[0]) {
        const char *setting = al_getenv("KL_CRYPT3_KEY");
        unsigned char check[kKeyDigits / 2 + 1];
        if (setting && strlen(setting) == kKeyDigits &&
            al_pos_hex_decode(setting, check, kKeyDigits / 2) == 0) {
            memcpy(key, setting, kKeyDigits);
        } else {
            // The default, joined from its four pieces in a fixed order.
            static const char *const pieces[4] = {"5A3C96E1D7402B8F", "C41E7F0A93D6B258", "0E6D2A9147BC35F8",
                                                  "B97F13C5E2086DA4"};
            // The i-th 16-digit quarter of the key is taken from pieces[order[i]].
            static const int order[4] = {2, 0, 3, 1};
            for (int i = 0; i < 4; i++)
                memcpy(key + 16 * i, pieces[order[i]], 16);
        }
        key[kKeyDigits] = '\0';
    }
    return key;
}

int kl_crypt3_encrypt(const char *text, char *out, int out_size) {
    // Returns 1 on success and 0 on any failure; al_pos_encrypt's specific error code is lost.
    return al_pos_encrypt(text, out, out_size, kl_crypt3_key()) >= 0;
}

int kl_crypt3_decrypt(const char *text, char *out, int out_size) {
    // Returns 1 on success and 0 on any failure; al_pos_decrypt's specific error code is lost.
    return al_pos_decrypt(text, out, out_size, kl_crypt3_key()) >= 0;
}

// Returns the 1-based position of the first occurrence, e.g. "abcbc" and "bc" give 2. Not found,
// or a null or empty string, gives 0.
int al_strpos(const char *text, const char *pattern) {
    if (!text || !pattern || !*text || !*pattern)
        return 0;
    const char *found = strstr(text, pattern);
    return found ? static_cast<int>(found - text) + 1 : 0;
}
