/*
 * Checks the al_pos cipher against nettle's Twofish-256. The key is 64 hex digits, the text is
 * split into 16-byte blocks padded with zero bytes, each block is enciphered 16 times, and the
 * result is upper-case hex with 32 digits per block. onePass gives one reference pass through
 * nettle, so expected ciphers are built pass by pass and compared to al_pos_encrypt. Further tests
 * cover round trips, error codes, the hex helpers, the kl_crypt3 wrapper with its key fixed on
 * first use, and al_strpos.
 */
#include "al_pos.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <nettle/twofish.h>
#include <string>

namespace {

const std::string kZeroKey(64, '0');
const char kKey[] = "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF";

// The buffer has room for the terminator al_pos_hex_encode writes; resize then drops it.
std::string hexOf(const unsigned char *bytes, int n) {
    std::string out(2 * n + 1, '\0');
    al_pos_hex_encode(bytes, n, out.data());
    out.resize(2 * n);
    return out;
}

// One Twofish-256 pass with the key parsed as the cipher parses it.
std::string onePass(const char *keyText, const char *plainHex) {
    // Each array is one byte longer than its data, since al_pos_hex_decode writes a zero after the
    // decoded bytes, as HexFraming checks.
    unsigned char key[33], block[17];
    EXPECT_EQ(al_pos_hex_decode(keyText, key, 32), 0);
    EXPECT_EQ(al_pos_hex_decode(plainHex, block, 16), 0);
    twofish_ctx ctx;
    twofish256_set_key(&ctx, key);
    // Enciphers the block in place.
    twofish_encrypt(&ctx, 16, block, block);
    return hexOf(block, 16);
}

} // namespace

TEST(AlPos, TwofishKnownAnswers) {
    // Published Twofish-256 vectors.
    struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        {kZeroKey.c_str(), "00000000000000000000000000000000", "57FF739D4DC92C1BD7FC01700CC8216F"},
        {kKey, "00000000000000000000000000000000", "37527BE0052334B89F0CFCCAE87CFA20"},
        {"D43BB7556EA32E46F2A282B7D45B4E0D57FF739D4DC92C1BD7FC01700CC8216F",
         "90AFE91BB288544F2C32DC239B2635E6", "6CB4561C40BF0A9705931CB6D408E7FA"},
    };
    for (auto &c : cases)
        EXPECT_EQ(onePass(c.key, c.plain), c.cipher) << c.key;
}

TEST(AlPos, SixteenPassesPerBlockWithZeroPadding) {
    // The empty text is one zero block enciphered 16 times.
    std::string expected = "00000000000000000000000000000000";
    // The reference feeds each pass's hex back in, 16 times over.
    for (int i = 0; i < 16; i++)
        expected = onePass(kKey, expected.c_str());
    char out[200];
    ASSERT_EQ(al_pos_encrypt("", out, sizeof out, kKey), 32);
    EXPECT_EQ(std::string(out), expected);

    // "AB" is 41 42 and fourteen zero bytes; the second block of a 17-byte text is "Q" and zeros.
    std::string ab = "41420000000000000000000000000000", q = "51000000000000000000000000000000";
    // The first 16 bytes of "ABCDEFGHIJKLMNOPQ" in hex; the cipher is this block's result followed
    // by that of "Q".
    std::string first = "4142434445464748494A4B4C4D4E4F50";
    for (int i = 0; i < 16; i++) {
        ab = onePass(kKey, ab.c_str());
        first = onePass(kKey, first.c_str());
        q = onePass(kKey, q.c_str());
    }
    ASSERT_EQ(al_pos_encrypt("AB", out, sizeof out, kKey), 32);
    EXPECT_EQ(std::string(out), ab);
    ASSERT_EQ(al_pos_encrypt("ABCDEFGHIJKLMNOPQ", out, sizeof out, kKey), 64);
    EXPECT_EQ(std::string(out), first + q);
}

// The digit count follows the block count, with at least one block: 16 characters still fit one
// block (32 digits), 17 need two (64) and 33 need three (96). Decryption returns the original
// length, so the zero padding is dropped.
TEST(AlPos, RoundTripsAndBlockCounts) {
    struct {
        const char *text;
        int digits;
    } cases[] = {{"", 32},
                 {"x", 32},
                 {"0123456789abcdef", 32},
                 {"0123456789abcdefg", 64},
                 {"a text of thirty-three characters", 96}};
    for (auto &c : cases) {
        char cipher[200], plain[100];
        ASSERT_EQ(al_pos_encrypt(c.text, cipher, sizeof cipher, kKey), c.digits) << c.text;
        EXPECT_EQ(strlen(cipher), static_cast<size_t>(c.digits));
        // Every digit is upper-case hex.
        EXPECT_EQ(strspn(cipher, "0123456789ABCDEF"), strlen(cipher));
        ASSERT_EQ(al_pos_decrypt(cipher, plain, sizeof plain, kKey), static_cast<int>(strlen(c.text)));
        EXPECT_STREQ(plain, c.text);
    }
    // Lower-case digits decipher the same.
    char cipher[100], plain[100];
    al_pos_encrypt("mixed", cipher, sizeof cipher, kKey);
    for (char *p = cipher; *p; p++)
        *p = static_cast<char>(tolower(*p));
    EXPECT_EQ(al_pos_decrypt(cipher, plain, sizeof plain, kKey), 5);
    EXPECT_STREQ(plain, "mixed");
}

// Encryption: a key that is not 64 digits long gives -1 and a non-hex key gives -3. An output
// without room for the digits and terminator gives -4: 32 digits need 33 bytes, and 64 need 65.
TEST(AlPos, Failures) {
    char out[200];
    std::string k63(63, 'A'), k65(65, 'A');
    EXPECT_EQ(al_pos_encrypt("x", out, sizeof out, k63.c_str()), -1);
    EXPECT_EQ(al_pos_encrypt("x", out, sizeof out, k65.c_str()), -1);
    EXPECT_EQ(al_pos_encrypt("x", out, sizeof out, std::string(64, 'Z').c_str()), -3);
    EXPECT_EQ(al_pos_encrypt("x", out, 32, kKey), -4);
    EXPECT_EQ(al_pos_encrypt("x", out, 33, kKey), 32);
    EXPECT_EQ(al_pos_encrypt("0123456789abcdefg", out, 64, kKey), -4);

    char cipher[100];
    al_pos_encrypt("x", cipher, sizeof cipher, kKey);
    // Decryption: an empty cipher, or one that is not whole 32-digit blocks, gives -1; a non-hex
    // digit gives -2; a key of the wrong length gives -3 here; and an output below 17 bytes for
    // one block gives -6.
    EXPECT_EQ(al_pos_decrypt("", out, sizeof out, kKey), -1);
    EXPECT_EQ(al_pos_decrypt("ABC", out, sizeof out, kKey), -1);
    EXPECT_EQ(al_pos_decrypt(std::string(30, 'A').c_str(), out, sizeof out, kKey), -1);
    std::string bad = cipher;
    bad[5] = 'G';
    EXPECT_EQ(al_pos_decrypt(bad.c_str(), out, sizeof out, kKey), -2);
    EXPECT_EQ(al_pos_decrypt(cipher, out, sizeof out, k63.c_str()), -3);
    EXPECT_EQ(al_pos_decrypt(cipher, out, sizeof out, k65.c_str()), -3);
    EXPECT_EQ(al_pos_decrypt(cipher, out, 16, kKey), -6);
    EXPECT_EQ(al_pos_decrypt(cipher, out, 17, kKey), 1);
}

// Encoding writes upper-case hex with a terminator, even for 0 bytes; decoding takes either case,
// writes a zero after the bytes, and returns -1 on a non-hex digit.
TEST(AlPos, HexFraming) {
    const unsigned char bytes[] = {0x00, 0x7f, 0xa5, 0xff};
    char text[16];
    al_pos_hex_encode(bytes, 4, text);
    EXPECT_STREQ(text, "007FA5FF");
    al_pos_hex_encode(bytes, 0, text);
    EXPECT_STREQ(text, "");
    unsigned char back[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(al_pos_hex_decode("007fA5ff", back, 4), 0);
    EXPECT_EQ(memcmp(back, bytes, 4), 0);
    EXPECT_EQ(back[4], 0);
    EXPECT_EQ(al_pos_hex_decode("0G", back, 1), -1);
}

TEST(AlPos, CryptMethodThreeKeySetting) {
    // The key is fixed on first use: the default, unless the setting was present then.
    const char *setting = getenv("KL_CRYPT3_KEY");
    // The key is 64 characters; the setting changed right after is ignored, and the environment is
    // then put back for later tests.
    std::string key = kl_crypt3_key();
    ASSERT_EQ(key.size(), 64u);
    if (!setting) {
        EXPECT_NE(key, kZeroKey);
    }
    setenv("KL_CRYPT3_KEY", kZeroKey.c_str(), 1);
    EXPECT_EQ(std::string(kl_crypt3_key()), key);
    if (setting)
        setenv("KL_CRYPT3_KEY", setting, 1);
    else
        unsetenv("KL_CRYPT3_KEY");

    // kl_crypt3_encrypt matches al_pos_encrypt with that key and returns nonzero on success. It
    // returns 0 when the buffer lacks room for the terminator (32 bytes for 32 digits), and
    // decryption returns 0 for a cipher that is not whole blocks.
    char cipher[100], plain[100], direct[100];
    ASSERT_NE(kl_crypt3_encrypt("secret", cipher, sizeof cipher), 0);
    al_pos_encrypt("secret", direct, sizeof direct, key.c_str());
    EXPECT_STREQ(cipher, direct);
    ASSERT_NE(kl_crypt3_decrypt(cipher, plain, sizeof plain), 0);
    EXPECT_STREQ(plain, "secret");
    EXPECT_EQ(kl_crypt3_encrypt("secret", cipher, 32), 0);
    EXPECT_EQ(kl_crypt3_decrypt("XYZ", plain, sizeof plain), 0);
}

// al_strpos gives the 1-based position of the first match, or 0 when there is none, the pattern is
// empty or the text is empty.
TEST(AlPos, Strpos) {
    EXPECT_EQ(al_strpos("abcabc", "ca"), 3);
    EXPECT_EQ(al_strpos("abcabc", "abc"), 1);
    EXPECT_EQ(al_strpos("abcabc", "x"), 0);
    EXPECT_EQ(al_strpos("abcabc", ""), 0);
    EXPECT_EQ(al_strpos("", "a"), 0);
}
