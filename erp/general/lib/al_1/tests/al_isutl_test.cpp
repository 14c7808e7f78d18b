/*
 * Checks byte-level helpers for moving binary data between machines: loads and stores of float and
 * double at unaligned addresses, 8- and 4-byte swaps, a table of float format converters, and
 * conversion of statistics records to network byte order. The converter table is reached only
 * through convert, which picks an entry by value size and the two format numbers and lets it
 * rewrite the bytes in place. Format cases are checked one conversion at a time and then as round
 * trips through each format.
 */
#include "al_isutl.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Entries for 4-byte values come first, then 16 for 8-byte ones, each block ordered by target and
// then source. An 8-byte value going from 1 to 4 uses entry 16 + 12 + 0 = 28, and a 4-byte one
// going from 2 to 4 uses 0 + 12 + 1 = 13.
Bytes convert(Bytes value, int from, int to) {
    int size = value.size() == 8 ? 1 : 0;
    // The converter rewrites the bytes in place; value is taken by copy, so the case table stays
    // untouched.
    al_float_convert_table[16 * size + 4 * (to - 1) + (from - 1)](value.data(), from, to);
    return value;
}

TEST(AlIsutl, UnalignedAccessAndSwaps) {
    unsigned char buffer[16] = {};
    // Offsets 3 and 1 are not aligned for double or float.
    al_store_double(2.5, buffer + 3);
    EXPECT_EQ(al_load_double(buffer + 3), 2.5);
    al_store_float(-1.25, buffer + 1);
    EXPECT_EQ(al_load_float(buffer + 1), -1.25f);
    unsigned char b8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    al_swap8(b8);
    EXPECT_EQ(Bytes(b8, b8 + 8), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    // al_swap4 reverses only the first four bytes: 8 7 6 5 becomes 5 6 7 8, and the rest stays.
    al_swap4(b8);
    EXPECT_EQ(Bytes(b8, b8 + 8), (Bytes{5, 6, 7, 8, 4, 3, 2, 1}));
}

TEST(AlIsutl, FloatFormatTable) {
    struct Case {
        Bytes value;
        int from, to;
        Bytes expected;
    } cases[] = {
        // double 1.0
        {{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 1, 2, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 1, 4, {0x41, 0x10, 0, 0, 0, 0, 0, 0}},
        {{0x41, 0x10, 0, 0, 0, 0, 0, 0}, 4, 1, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        // float 1.0 and -0.5 (OS390 0xC0 0x80 ...)
        {{0x3F, 0x80, 0, 0}, 2, 4, {0x41, 0x10, 0, 0}},
        {{0x41, 0x10, 0, 0}, 4, 2, {0x3F, 0x80, 0, 0}},
        {{0xBF, 0x00, 0, 0}, 2, 4, {0xC0, 0x80, 0, 0}},
        // 100.0 = 0x64 = 16^2 * 0x0.64
        {{0x42, 0xC8, 0, 0}, 2, 4, {0x42, 0x64, 0, 0}},
        // denormal float becomes zero; zero stays zero
        {{0x00, 0x00, 0x00, 0x01}, 2, 4, {0, 0, 0, 0}},
        {{0x80, 0, 0, 0}, 2, 4, {0x80, 0, 0, 0}},
        // NSK: float 1.0 has exponent 256 and an empty fraction
        {{0x3F, 0x80, 0, 0}, 2, 3, {0x00, 0x00, 0x01, 0x00}},
        {{0x00, 0x00, 0x01, 0x00}, 3, 2, {0x3F, 0x80, 0, 0}},
        {{0, 0, 0xC0, 0x3F}, 1, 3, {0x40, 0x00, 0x01, 0x00}}, // 1.5
        {{0x40, 0x00, 0x01, 0x00}, 3, 4, {0x41, 0x18, 0, 0}},
        {{0x41, 0x18, 0, 0}, 4, 3, {0x40, 0x00, 0x01, 0x00}},
        // the largest OS390 double and its IEEE partner map onto each other
        {{0xCF, 0xB6, 0x1B, 0xCC, 0xA7, 0x11, 0x96, 0xA7},
         2,
         4,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         4,
         2,
         {0x4F, 0xB6, 0x1B, 0xCC, 0xA7, 0x11, 0x96, 0xA7}},
        {{1, 2, 3, 4}, 3, 3, {1, 2, 3, 4}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(convert(c.value, c.from, c.to), c.expected) << c.from << "->" << c.to;
}

// Each value goes to formats 2, 3 and 4 and back to 1, and must return within a relative 1e-15.
TEST(AlIsutl, DoublesSurviveRoundTrips) {
    for (double d : {1.0, -3.75, 1234.5678, 1e-30, 6.02e23}) {
        Bytes v(8);
        memcpy(v.data(), &d, 8);
        for (int via : {2, 3, 4}) {
            Bytes back = convert(convert(v, 1, via), via, 1);
            double r;
            memcpy(&r, back.data(), 8);
            EXPECT_NEAR(r, d, std::abs(d) * 1e-15) << via;
        }
    }
}

TEST(AlIsutl, StatisticsRecordsInNetworkOrder) {
    // Class 4, type 8: 32-bit values at 4 and fourteen from 8 to 60.
    unsigned char rec[64] = {};
    // Values are stored in host order first. After stat_to_net, the 16-bit type reads 0, 8 and
    // each 32-bit value is big-endian: at offset 12, 0x0102030C becomes 1, 2, 3, 12.
    uint16_t type = 8;
    memcpy(rec, &type, 2);
    for (int offset = 4; offset <= 60; offset += 4) {
        uint32_t v = 0x01020300u + offset;
        memcpy(rec + offset, &v, 4);
    }
    stat_to_net(4, rec);
    EXPECT_EQ(rec[0], 0);
    EXPECT_EQ(rec[1], 8);
    for (int offset = 4; offset <= 60; offset += 4)
        EXPECT_EQ(Bytes(rec + offset, rec + offset + 4),
                  (Bytes{1, 2, 3, static_cast<unsigned char>(offset)}));
    // stat_convert with 1 brings the type back to host order.
    stat_convert(4, rec, 1);
    memcpy(&type, rec, 2);
    EXPECT_EQ(type, 8);

    // The extension header: type 32767, a 32-bit value at 4, the real header at 8 (class 3 type 2).
    unsigned char ext[16] = {};
    // For the extension header, the real header at 8 is converted too: its type and the 32-bit
    // value at 12 also end up big-endian.
    uint16_t t1 = 32767, t2 = 2;
    uint32_t w = 0x0A0B0C0D, f = 0x11223344;
    memcpy(ext, &t1, 2);
    memcpy(ext + 4, &w, 4);
    memcpy(ext + 8, &t2, 2);
    memcpy(ext + 12, &f, 4);
    stat_to_net(3, ext);
    EXPECT_EQ(Bytes(ext, ext + 16),
              (Bytes{0x7F, 0xFF, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 2, 0, 0, 0x11, 0x22, 0x33, 0x44}));
}

} // namespace
