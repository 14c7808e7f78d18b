#include "scramblers.h"

#include "cstrbuf.h"
#include "sscrambler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

unsigned char seeded(void *context) {
    return static_cast<unsigned char>((*static_cast<std::mt19937 *>(context))());
}

Bytes scramble(const Bytes &clear, std::mt19937 &random) {
    unsigned char *out = nullptr;
    size_t n = 0;
    EXPECT_TRUE(scramblePasswordWith(clear.data(), clear.size(), &out, &n, &seeded, &random));
    Bytes result(out, out + n);
    std::free(out);
    return result;
}

// The clear bytes, or nothing when unscrambling fails.
std::optional<Bytes> unscramble(const Bytes &scrambled) {
    unsigned char *out = nullptr;
    size_t n = 0;
    if (!unscramblePassword(scrambled.data(), scrambled.size(), &out, &n))
        return std::nullopt;
    EXPECT_EQ(out[n], 0); // a NUL after the bytes
    Bytes result(out, out + n);
    std::free(out);
    return result;
}

TEST(PasswordScrambler, RoundTripsOfEveryLength) {
    std::mt19937 random(7);
    for (size_t n = 1; n <= 200; ++n) {
        Bytes clear(n);
        for (size_t i = 0; i < n; ++i)
            clear[i] = static_cast<unsigned char>(i * 37 + n);
        clear.back() = 0;
        Bytes s = scramble(clear, random);
        ASSERT_EQ(s.size() % kScrambleBlock, 0u);
        if (n > 24) { // 24 carriers a block
            EXPECT_GE(s.size(), 2 * kScrambleBlock) << n;
        }
        EXPECT_EQ(unscramble(s), clear) << n;
    }
    // The system's own random source.
    const char password[] = "thirty characters of password!";
    unsigned char *out = nullptr;
    size_t n = 0;
    ASSERT_TRUE(
        scramblePassword(reinterpret_cast<const unsigned char *>(password), sizeof password, &out, &n));
    EXPECT_GE(n, 2 * kScrambleBlock);
    EXPECT_EQ(unscramble(Bytes(out, out + n)), Bytes(password, password + sizeof password));
    std::free(out);
    EXPECT_FALSE(scramblePassword(nullptr, 3, &out, &n));
    EXPECT_FALSE(scramblePassword(reinterpret_cast<const unsigned char *>(""), 0, &out, &n));
}

TEST(PasswordScrambler, DamagedValuesFailOrDiffer) {
    std::mt19937 random(11);
    const std::string text = "secret";
    Bytes clear(text.begin(), text.end());
    clear.push_back(0);
    Bytes s = scramble(clear, random);
    ASSERT_EQ(s.size(), kScrambleBlock);
    Bytes longer = s;
    longer.push_back(s[0]);
    EXPECT_FALSE(unscramble(longer));
    EXPECT_FALSE(unscramble(Bytes(s.begin(), s.begin() + 31)));
    EXPECT_FALSE(unscramble({}));
    // The key byte and the offset byte of a block: any change fails or
    // changes the text. Elsewhere a change of a filler byte may go unseen;
    // nothing is ever read outside the value.
    for (size_t pos = 0; pos < s.size(); ++pos) {
        for (int delta = 1; delta < 256; ++delta) {
            Bytes damaged = s;
            damaged[pos] = static_cast<unsigned char>(damaged[pos] ^ delta);
            auto result = unscramble(damaged);
            if (pos % kScrambleBlock == 0 || pos % kScrambleBlock == 31) {
                EXPECT_NE(result, clear) << pos << " " << delta;
            }
            if (result) {
                EXPECT_LE(result->size(), 24u * (s.size() / kScrambleBlock));
            }
        }
    }
}

std::string encode(const std::string &token) {
    std::vector<char> out((token.size() + 2) / 3 * 4 + 8);
    size_t capacity = out.size();
    EXPECT_TRUE(encodeToken(reinterpret_cast<const unsigned char *>(token.data()), token.size(), out.data(),
                            &capacity));
    EXPECT_EQ(out[capacity], '\0');
    return std::string(out.data(), capacity);
}

// The token, or "<fail N>" with the capacity reported.
std::string decode(const std::string &text, size_t capacity = 4096) {
    std::vector<unsigned char> out(capacity + 1, 0xEE);
    if (!decodeToken(text.data(), text.size(), out.data(), &capacity))
        return "<fail " + std::to_string(capacity) + ">";
    EXPECT_EQ(out[capacity], 0); // a NUL after the token when room is left
    return std::string(out.begin(), out.begin() + static_cast<long>(capacity));
}

TEST(TokenCodec, RoundTripsInPrintableCharacters) {
    for (std::string token : {std::string("a"), std::string("server:1234/0123456789abcdef"),
                              std::string(1000, '\x9F'), std::string("x\0y", 3)}) {
        std::string text = encode(token);
        ASSERT_EQ(text[0], 'z');
        EXPECT_EQ(text.size(), 1 + 4 + (token.size() + 2) / 3 * 4);
        for (char c : text.substr(1))
            EXPECT_TRUE(c >= '0' && c <= 'o') << c;
        EXPECT_EQ(decode(text), token);
    }
    EXPECT_EQ(encode(""), "");
    // The scrambler's own check value ("z" form, second table).
    EXPECT_EQ(encode("Kelm"), "z0004Y=fkc`00");
}

TEST(TokenCodec, OlderFormsAndShortCapacities) {
    const std::string token = "127.0.0.1:7000/secret";
    // The older six-bit form: the first table, no "z".
    std::vector<unsigned char> bytes(token.begin(), token.end());
    xorWithTable(bytes.data(), bytes.size(), 1);
    std::vector<char> older((bytes.size() + 2) / 3 * 4 + 4);
    size_t size = older.size();
    ASSERT_TRUE(encodeScrambled(bytes.data(), bytes.size(), older.data(), &size));
    EXPECT_EQ(decode(std::string(older.data(), size)), token);
    // The raw older form: the XORed bytes themselves.
    EXPECT_EQ(decode(std::string(bytes.begin(), bytes.end())), token);

    // A six-bit text needs its length plus 3; a short capacity reports it and
    // is not taken for the raw form.
    std::string text = encode(token);
    EXPECT_EQ(decode(text, token.size() + 2), "<fail " + std::to_string(token.size() + 3) + ">");
    EXPECT_EQ(decode(text, token.size() + 3), token);
    EXPECT_EQ(decode("zzz", 2), "<fail 3>");
}

TEST(UrlEncode, KeepsLettersDigitsAndDotsAndEscapesTheRest) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"Az09.", "Az09."},
        {" ", "+"},
        {"/", "%2F"},
        {"\xE9", "%E9"},
        {"a-b_c~", "a%2Db%5Fc%7E"},
        {"", ""},
        {"%&=?", "%25%26%3D%3F"},
    };
    for (auto &c : cases) {
        CStrBuf out;
        ASSERT_TRUE(urlEncode(c.in, out));
        EXPECT_STREQ(out.getText(), c.out) << c.in;
    }
}

} // namespace
