/*
 * Checks the protected file format: content is zlib-compressed, padded to whole 8-byte blocks and
 * encrypted block by block with a CIceKey, and reading undoes each step and rejects damaged input.
 * The fixture's protect and unprotect write their input into the test root and call
 * writeProtectedFile and readProtectedFile, so each test works on real files. The remaining tests
 * build a key by combining a file's base name with an 8-byte table, and read that table from a
 * setting that falls back to a default.
 */
#include "cicekey.h"
#include "cstream.h"
#include "protectedfile.h"

#include "workertest.h"

#include "qktest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Each byte becomes two lower-case hex digits, so n bytes give 2n characters.
std::string hex(const unsigned char *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// Encrypting the fixed block with the fixed key must give the fixed cipher text, and decrypting
// that must give the plain block back.
TEST(IceKey, PublishedTestVectorOfLevelOne) {
    const unsigned char key[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};
    const unsigned char plain[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    unsigned char cipher[8], back[8];
    CIceKey ice(key);
    ice.encrypt(plain, cipher);
    EXPECT_EQ(hex(cipher, 8), "7d6ef1ef30d47a96");
    ice.decrypt(cipher, back);
    EXPECT_EQ(hex(back, 8), "fedcba9876543210");
}

// The key that most tests seal and read with; the wrong key below differs from it in one byte.
const unsigned char kTestKey[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};

class ProtectedFile : public qk::test::RootFixture {
  protected:
    // Writes the content to in.xml and seals it into out.sbx. Each call overwrites both files, so
    // a test that needs an earlier sealed file must keep its bytes.
    std::string protect(const Bytes &content, const unsigned char *key = kTestKey) {
        std::string source = writeFile("in.xml", std::string(content.begin(), content.end()));
        std::string target = path("out.sbx");
        EXPECT_TRUE(writeProtectedFile(source.c_str(), target.c_str(), key));
        return target;
    }
    // The plain content, or nothing when reading fails.
    std::optional<Bytes> unprotect(const std::string &file, const unsigned char *key = kTestKey) {
        // Reads into back.xml. Returning nullopt on failure keeps a failed read apart from a
        // successful read of empty content.
        std::string target = path("back.xml");
        if (!readProtectedFile(file.c_str(), target.c_str(), key))
            return std::nullopt;
        std::string s = readFile(target);
        return Bytes(s.begin(), s.end());
    }
    static Bytes bytesOf(const std::string &file) {
        std::string s = readFile(file);
        return Bytes(s.begin(), s.end());
    }
    // Length of the zlib stream at the default level, the figure from which the sealed length is
    // derived below.
    static size_t zlibLength(const Bytes &content) {
        uLongf n = compressBound(content.size());
        Bytes out(n);
        EXPECT_EQ(compress2(out.data(), &n, content.data(), content.size(), Z_DEFAULT_COMPRESSION), Z_OK);
        return n;
    }
};

// The zlib stream of empty input fills exactly one block, so a whole padding block follows: seven
// zeros and a last byte of 7. The sealed file is 16 bytes, and reading it back gives empty content
// rather than a failure.
TEST_F(ProtectedFile, EmptyInputGivesTheHandWrittenSixteenBytes) {
    const unsigned char zlibOfNothing[8] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    const unsigned char padding[8] = {0, 0, 0, 0, 0, 0, 0, 7};
    Bytes expected(16);
    CIceKey ice(kTestKey);
    ice.encrypt(zlibOfNothing, expected.data());
    ice.encrypt(padding, expected.data() + 8);
    std::string file = protect({});
    EXPECT_EQ(bytesOf(file), expected);
    EXPECT_EQ(unprotect(file), Bytes{});
}

TEST_F(ProtectedFile, RoundTripsAndTheFileLength) {
    std::mt19937 random(3);
    // The sizes cover one below, at and above 8 and 16384, plus one MiB.
    std::vector<size_t> sizes = {1, 7, 8, 16383, 16384, 16385, 1 << 20};
    // A size whose zlib stream fills whole blocks: the padding block is 7 zeros and 7.
    size_t whole = 0;
    // Searches upward from 100 for a length whose content compresses to a multiple of 8 bytes.
    // Each probe is seeded by its own length, so the loop below rebuilds the same bytes for that
    // size.
    for (size_t n = 100; whole == 0; ++n) {
        Bytes probe(n);
        std::mt19937 r(static_cast<unsigned>(n));
        for (auto &b : probe)
            b = static_cast<unsigned char>(r() % 16);
        if (zlibLength(probe) % 8 == 0)
            whole = n;
    }
    sizes.push_back(whole);
    for (size_t n : sizes) {
        Bytes content(n);
        std::mt19937 r(static_cast<unsigned>(n));
        // Text-like content that compresses, as XML does.
        for (auto &b : content)
            b = n == whole ? static_cast<unsigned char>(r() % 16)
                           : static_cast<unsigned char>("<a>b</a>\n"[r() % 9]);
        std::string file = protect(content);
        Bytes sealed = bytesOf(file);
        size_t z = zlibLength(content);
        // There is always at least one padding byte. For example, z = 13 gives 8 * (1 + 1) = 16,
        // three bytes of padding; z = 16 gives 24, a whole padding block.
        EXPECT_EQ(sealed.size(), 8 * (z / 8 + 1)) << n;
        EXPECT_EQ(unprotect(file), content) << n;
        if (n == whole) {
            unsigned char last[8];
            // Only the size found by the search is checked here, because only it is known to end
            // in a whole padding block.
            CIceKey(kTestKey).decrypt(sealed.data() + sealed.size() - 8, last);
            EXPECT_EQ(hex(last, 8), "0000000000000007");
        }
    }
}

TEST_F(ProtectedFile, DamagedFilesAndWrongKeysFail) {
    Bytes content(5000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<unsigned char>("<row>1</row>"[i % 12]);
    std::string file = protect(content);
    Bytes sealed = bytesOf(file);

    // Dropping 3 bytes leaves a length that is not a multiple of 8, so the read must fail.
    Bytes cut(sealed.begin(), sealed.end() - 3);
    EXPECT_FALSE(unprotect(writeFile("cut.sbx", std::string(cut.begin(), cut.end()))));

    // A last block whose padding byte is above 7.
    Bytes padded = sealed;
    unsigned char last[8];
    CIceKey ice(kTestKey);
    // The last block is decrypted, its final byte set to 9 and encrypted again, so only the
    // padding count is out of range.
    ice.decrypt(padded.data() + padded.size() - 8, last);
    last[7] = 9;
    ice.encrypt(last, padded.data() + padded.size() - 8);
    EXPECT_FALSE(unprotect(writeFile("pad.sbx", std::string(padded.begin(), padded.end()))));

    // Whole blocks after the zlib stream: the stream ends before the file does.
    Bytes longer = sealed;
    // This block is encrypted with the same key and ends like valid padding, but the zlib stream
    // ends before it does, so the read refuses the trailing data.
    unsigned char extra[8] = {'t', 'r', 'a', 'i', 'l', 0, 0, 2};
    ice.encrypt(extra, extra);
    longer.insert(longer.end(), extra, extra + 8);
    EXPECT_FALSE(unprotect(writeFile("longer.sbx", std::string(longer.begin(), longer.end()))));

    // Differs from kTestKey only in its last byte, which is enough to make the read fail.
    const unsigned char other[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFF};
    EXPECT_FALSE(unprotect(file, other));
    EXPECT_FALSE(unprotect(writeFile("empty.sbx", "")));
    EXPECT_FALSE(readProtectedFile(path("missing.sbx").c_str(), path("x").c_str(), kTestKey));
    EXPECT_FALSE(writeProtectedFile(path("missing.xml").c_str(), path("x").c_str(), kTestKey));

    // A target that cannot be made or written is told from a bad source.
    bool writeFailed = false;
    // Both a missing folder and /dev/full, where every write fails, must set writeFailed. A wrong
    // key below leaves it false, so a caller can tell a write failure from a bad source.
    for (const std::string &target : {path("no/such/folder/x"), std::string("/dev/full")}) {
        EXPECT_FALSE(readProtectedFile(file.c_str(), target.c_str(), kTestKey, &writeFailed)) << target;
        EXPECT_TRUE(writeFailed) << target;
    }
    EXPECT_FALSE(readProtectedFile(file.c_str(), path("x").c_str(), other, &writeFailed));
    EXPECT_FALSE(writeFailed);
}

TEST_F(ProtectedFile, KeysFromTheBaseNameAndTheTableSetting) {
    const unsigned char table[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    struct {
        const char *path;
        const char *name;
    } cases[] = {
        {"frs://Input/a/b/abc.sbx", "abc"},
        {"C:\\repo\\abcdefgh.sbx", "abcdefgh"},
        {"abcdefghijkl", "abcdefgh"},
        {"/x.y/abcdefghijkl.tar.sbx", "abcdefgh"},
    };
    for (auto &c : cases) {
        unsigned char key[8];
        // Key byte i is table byte i XOR base-name character i, over at most 8 characters. The
        // name starts after the last '/' or '\' and stops at its first dot. Unused bytes are zero:
        // "abc" fills 3 bytes and leaves 5 zero.
        buildProtectedKey(table, c.path, key);
        for (size_t i = 0; i < 8; ++i) {
            unsigned char expected = i < std::strlen(c.name) ? table[i] ^ c.name[i] : 0;
            EXPECT_EQ(key[i], expected) << c.path << " " << i;
        }
    }

    unsigned char got[8];
    // With no setting stored, the default table is returned.
    readProtectedKeyTable(got);
    EXPECT_EQ(std::memcmp(got, kDefaultProtectedKeyTable, 8), 0);
    wktest::setBinary(wktest::kTlx, kProtectedKeyValue, table, 7); // another length counts as missing
    readProtectedKeyTable(got);
    EXPECT_EQ(std::memcmp(got, kDefaultProtectedKeyTable, 8), 0);
    wktest::setBinary(wktest::kTlx, kProtectedKeyValue, table, 8);
    readProtectedKeyTable(got);
    EXPECT_EQ(std::memcmp(got, table, 8), 0);
}

} // namespace
