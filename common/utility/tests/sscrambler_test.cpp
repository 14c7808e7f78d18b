/*
 * Checks the text scrambler: esScrambleText writes a "z" mark and then groups of four characters
 * in '0'..'o', each group carrying three bytes of a three-byte length header followed by
 * table-XORed data. The helper unscramble decodes that layout independently, so the round trips
 * test the encoder against the format rather than against itself. Further tests fix the group
 * encoding, the buffer sizes the low-level calls ask for, and the reports an installed trace sink
 * receives when tableByte or the length limit is broken.
 */
#include "sscrambler.h"

#include "sdebugsettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// encodeGroup writes exactly four characters with no terminating zero, so the string is built with
// an explicit length of 4.
std::string group(unsigned char b0, unsigned char b1, unsigned char b2) {
    const unsigned char bytes[3] = {b0, b1, b2};
    char out[4];
    encodeGroup(bytes, out);
    return std::string(out, 4);
}

// A decoder written from the format's description, apart from the encoder.
bool unscramble(const std::string &text, std::string &plain) {
    // Empty input scrambles to empty text with no "z" mark, matching the {0, 0} case below.
    if (text.empty()) {
        plain.clear();
        return true;
    }
    // After the mark the text must be whole four-character groups; for example, 9 characters leave
    // 8, which is two groups.
    if (text[0] != 'z' || (text.size() - 1) % 4 != 0)
        return false;
    std::vector<unsigned char> bytes;
    for (size_t at = 1; at < text.size(); at += 4) {
        int c[4];
        for (int k = 0; k < 4; ++k) {
            // Each character minus '0' is a 6-bit value, so '0'..'o' covers 0..63 and anything
            // outside that range rejects the text.
            c[k] = text[at + k] - '0';
            if (c[k] < 0 || c[k] > 63)
                return false;
        }
        // Bytes 0 and 2 take their low six bits from characters 0 and 3 and their top two bits
        // from the high bits of characters 1 and 2. Byte 1 is the low nibbles of characters 1 and
        // 2. For "oooo", all values are 63, so 63 | 3 << 6 = 255 for each byte.
        bytes.push_back(static_cast<unsigned char>(c[0] | (c[1] >> 4) << 6));
        bytes.push_back(static_cast<unsigned char>((c[1] & 0x0F) | (c[2] & 0x0F) << 4));
        bytes.push_back(static_cast<unsigned char>(c[3] | (c[2] >> 4) << 6));
    }
    // The first three bytes are the big-endian data count; "B4CF" stands for 0x12 0x34 0x56, so n
    // = 0x123456.
    size_t n = size_t{bytes[0]} << 16 | size_t{bytes[1]} << 8 | bytes[2];
    // A group holds three bytes, so at most two padding bytes may follow the data. Fewer than n
    // data bytes, or more padding than that, is refused.
    if (bytes.size() - 3 < n || bytes.size() - 3 - n > 2)
        return false;
    plain.clear();
    for (size_t i = 0; i < n; ++i) {
        // Data byte i is XORed with the second table at ((13i + 7) % 128 + 43) % 128. For i = 0
        // that index is 50.
        size_t index = (13 * i + 7) % 128;
        plain += static_cast<char>(bytes[3 + i] ^ sscrambler::kSecondTable[(index + 43) % 128]);
    }
    return true;
}

TEST(Scrambler, GroupsCarryEveryBitOfThreeBytes) {
    EXPECT_EQ(group(0x00, 0x00, 0x03), "0003");
    EXPECT_EQ(group(0x41, 0x42, 0x43), "1BD3");
    EXPECT_EQ(group(0xFF, 0xFF, 0xFF), "oooo");
    EXPECT_EQ(group(0x12, 0x34, 0x56), "B4CF"); // the length group of 0x123456
}

TEST(Scrambler, LengthsAndAlphabet) {
    // Output is the mark plus four characters per three bytes of header and data, rounded up. For
    // n = 1 that is 4 bytes, two groups, 9 characters; n = 4 gives 7 bytes, three groups, 13; n =
    // 300 gives 303 bytes, 101 groups, 405.
    const struct { size_t n, chars; } cases[] = {{0, 0}, {1, 9}, {2, 9}, {3, 9}, {4, 13}, {300, 405}};
    for (const auto &c : cases) {
        std::string text(c.n, 'x');
        for (size_t i = 0; i < c.n; ++i)
            text[i] = static_cast<char>(i * 37 % 255 + 1); // no zero byte: SAnsiString ends at one
        bool ok = false;
        SAnsiString out = esScrambleText(SAnsiString(text.c_str(), c.n), &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(out.length(), c.chars) << c.n;
        // Every character after the mark "z".
        for (char ch : std::string(out.c_str()).substr(c.n > 0 ? 1 : 0))
            EXPECT_TRUE(ch >= '0' && ch <= 'o') << c.n;
        if (c.n > 0) {
            // The text read back: 3 bytes of zeros and the count, then the data.
            EXPECT_EQ(out.c_str()[0], 'z');
            std::string back;
            ASSERT_TRUE(unscramble(out.c_str(), back));
            EXPECT_EQ(back, text) << c.n;
        }
    }
    // "abc" has length 3, so its first group holds the header bytes 0, 0, 3, which encode as
    // "0003".
    EXPECT_EQ(std::string(esScrambleText(SAnsiString("abc")).c_str()).substr(1, 4), "0003");
}

TEST(Scrambler, CheckValuesOfTheFormat) {
    // Computed outside this code from the table, index rule and shift of the header.
    EXPECT_STREQ(esScrambleText(SAnsiString("A")).c_str(), "z0001S000");
    EXPECT_STREQ(esScrambleText(SAnsiString("Kelm")).c_str(), "z0004Y=fkc`00");
    EXPECT_STREQ(esScrambleText(SAnsiString("1000|tok|1001|42|1002")).c_str(),
                 "z000ECHSW^R1l3GHHNFZHMRHT4=4@c`M0");
}

TEST(Scrambler, BuffersAreSizedNeverOverrun) {
    const unsigned char bytes[4] = {1, 2, 3, 4};
    char out[32];
    size_t size = 15; // 4 bytes need 2 * 4 + 8
    // A size one short is refused, and size is set to the 16 needed. The second call with that
    // size succeeds and sets size to the text length: 3 header plus 4 data bytes make three
    // groups, so 12 characters plus the mark is 13, with a zero at out[13].
    EXPECT_FALSE(scrambleBytes(bytes, 4, out, &size));
    EXPECT_EQ(size, 16u);
    ASSERT_TRUE(scrambleBytes(bytes, 4, out, &size));
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(out[13], '\0');
    size = 11;
    // encodeScrambled also refuses a size that is too small and reports the size it needs.
    EXPECT_FALSE(encodeScrambled(bytes, 4, out, &size));
    EXPECT_EQ(size, 12u);
    unsigned char copy[4] = {1, 2, 3, 4};
    // Indices 7 and 20 are (13i + 7) % 128 for i = 0 and 1, the same walk the decoder uses.
    xorWithTable(copy, 4, 1);
    EXPECT_EQ(copy[0], 1 ^ sscrambler::kFirstTable[7]);
    EXPECT_EQ(copy[1], 2 ^ sscrambler::kFirstTable[20]);
}

// Reports of broken preconditions reach an installed sink.
class CountingSink : public STraceSink {
  public:
    bool isActive() override { return true; }
    // Each report is kept as a std::string so the test can count and search them after the
    // settings are restored.
    void write(int, const SAnsiString &text) override { texts.push_back(text.c_str()); }
    std::vector<std::string> texts;
};

TEST(Scrambler, BrokenPreconditionsAreReportedNotWrapped) {
    SDebugSettings settings;
    auto *sink = new CountingSink;
    settings.addSink(SAnsiString("test"), sink);
    settings.setAssertions(true);
    // install returns the settings in force, which are put back before the reports are counted.
    SDebugSettings *previous = SDebugSettings::install(&settings);

    // Indices outside 0..127 give 0 instead of a table byte, and each produces one report.
    EXPECT_EQ(tableByte(128, 2), 0);
    EXPECT_EQ(tableByte(-1, 1), 0);
    std::string huge(sscrambler::kLengthLimit, 'a');
    bool ok = true;
    // Input at kLengthLimit is refused: ok becomes false and the output is empty. This is the
    // third report, whose text starts with the assertion prefix checked below.
    SAnsiString out = esScrambleText(SAnsiString(huge.c_str(), huge.size()), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.length(), 0u);

    SDebugSettings::install(previous);
    ASSERT_EQ(sink->texts.size(), 3u);
    EXPECT_NE(sink->texts[2].find("assert failure: (sscrambler:"), std::string::npos) << sink->texts[2];
    sink->Release();
}

} // namespace
