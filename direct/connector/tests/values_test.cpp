// Field values: raw bytes as the query processor delivers them, decoded by the
// column-data callback into a column record and converted into (type, size,
// bytes); string trimming and TSS conversion; the bounds of the decoding.
#include "al_isutl.h"
#include "al_tss.h"
#include "cknquery.h"
#include "cknvalue.h"
#include "qpd_dd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The record's dest points at elementSize * depth zeroed bytes, which are followed by 16 guard
// bytes of 0xEE. For example, element size 4 and depth 2 give 24 bytes: 8 zeroed, then 16 guard
// bytes.
struct Column {
    std::vector<unsigned char> buffer;
    KnColumn record{};
    Column(uint8_t type, uint16_t elementSize, uint16_t depth = 1) : buffer(elementSize * depth + 16, 0xEE) {
        memset(buffer.data(), 0, elementSize * depth);
        record.dest = buffer.data();
        record.size = elementSize;
        record.depth = depth;
        record.type = type;
    }
    // The bytes after the record's buffer, which no decoding may touch.
    bool guardIntact() const {
        // The check starts at the first byte past the record's own elements, so any write beyond
        // size * depth shows up as a changed guard byte.
        for (size_t i = record.size * record.depth; i < buffer.size(); i++)
            if (buffer[i] != 0xEE)
                return false;
        return true;
    }
};

struct Value {
    uint16_t type;
    std::string bytes;
};

// Takes element `element` at offset size * element and converts it with the given trim mode and
// TSS flag. A null data pointer is read as "", so that an empty value compares equal to an empty
// string with its size of 0.
Value convert(Column &c, uint32_t element = 0, uint16_t trim = 0, bool tss = false) {
    CKnValue v;
    v.fromElement(c.record.type, c.buffer.data() + c.record.size * element, c.record.size, trim, tss);
    return {v.type(),
            std::string(reinterpret_cast<const char *>(v.data() ? v.data() : (unsigned char *)""), v.size())};
}

// These helpers give the bytes of a value in the host's own order, which is the form the converted
// values are compared in.
std::string int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
std::string doubleBytes(double v) { return std::string(reinterpret_cast<const char *>(&v), 8); }

// Raw bytes are read with the most significant byte first, so 00 01 11 70 gives 70000 and the
// 16-bit FF FE gives -2. A float is widened to a double of type 2. Very long, composite and type 0
// all give type 0 with no bytes, and date 0, a bad day and type 8 each give a distinct type with
// no bytes.
TEST(KnValues, EveryErpTypeFromReceivedBytes) {
    float f15 = 1.5f;
    unsigned char floatWire[4], doubleWire[8];
    // The wire bytes for the float and double cases come from al_store_float and al_store_double,
    // so each case feeds the decoding the form it reads back.
    al_store_float(f15, floatWire);
    al_store_double(-2.25, doubleWire);
    struct Case {
        const char *what;
        uint8_t type;
        uint16_t elementSize;
        std::string raw;
        uint16_t valueType;
        std::string value;
    } cases[] = {
        {"byte", DD_BYTE, 1, "\xFE", 1, int32Bytes(-2)},
        {"16-bit -2", DD_INT, 2, "\xFF\xFE", 1, int32Bytes(-2)},
        {"long", DD_LONG, 4, std::string("\x00\x01\x11\x70", 4), 1, int32Bytes(70000)},
        {"float", DD_FLOAT, 4, std::string(reinterpret_cast<char *>(floatWire), 4), 2, doubleBytes(1.5)},
        {"double", DD_DOUBLE, 8, std::string(reinterpret_cast<char *>(doubleWire), 8), 2, doubleBytes(-2.25)},
        {"string", DD_STRING, 6, "C001  ", 3, "C001  "},
        {"multibyte string", DD_MBSTRING, 4, "Acme", 3, "Acme"},
        {"date", DD_DATE, 4, std::string("\x00\x00\x00\x01", 4), 4, int32Bytes(10101)},
        {"date 0", DD_DATE, 4, std::string(4, '\0'), 21, ""},
        {"a bad day", DD_DATE, 4, std::string("\x7F\x00\x00\x00", 4), 20, ""},
        {"type 8", 8, 4, std::string("\x00\x00\x00\x05", 4), 20, ""},
        {"text number", DD_UNSIGNED, 4, std::string("\x00\x00\x01\x00", 4), 7, int32Bytes(256)},
        {"very long", DD_VLONG, 4, std::string("\x00\x00\x00\x05", 4), 0, ""},
        {"enumeration", DD_ENUM, 1, "\x02", 5, int32Bytes(2)},
        {"set", DD_SET, 4, std::string("\x00\x00\x00\x05", 4), 5, int32Bytes(5)},
        {"type 0", 0, 4, "abcd", 0, ""},
        {"combined", DD_COMPOSITE, 4, "abcd", 0, ""},
    };
    for (const Case &c : cases) {
        Column col(c.type, c.elementSize);
        CKnQuery::columnData(&col.record, reinterpret_cast<const unsigned char *>(c.raw.data()),
                             static_cast<uint16_t>(c.raw.size()));
        Value v = convert(col);
        EXPECT_EQ(v.type, c.valueType) << c.what;
        EXPECT_EQ(v.bytes, c.value) << c.what;
        // Every case must also leave the guard bytes after the record untouched.
        EXPECT_TRUE(col.guardIntact()) << c.what;
    }
}

// Trim 1 strips both ends, 2 strips the start and 3 strips the end, while 0 and an unknown mode
// such as 9 keep the blanks. An embedded NUL ends the string, so "ab\0cd" gives "ab", and a text
// of blanks trimmed on both ends gives no bytes.
TEST(KnValues, TrimModesAndEmbeddedNul) {
    struct {
        std::string raw;
        uint16_t trim;
        std::string text;
    } cases[] = {{"  abc     ", 0, "  abc     "},
                 {"  abc     ", 1, "abc"},
                 {"  abc     ", 2, "abc     "},
                 {"  abc     ", 3, "  abc"},
                 {"  abc     ", 9, "  abc     "},
                 {std::string("ab\0cd     ", 10), 0, "ab"},
                 {"          ", 1, ""}};
    for (auto &c : cases) {
        Column col(DD_STRING, 10);
        CKnQuery::columnData(&col.record, reinterpret_cast<const unsigned char *>(c.raw.data()), 10);
        Value v = convert(col, 0, c.trim);
        EXPECT_EQ(v.type, 3);
        EXPECT_EQ(v.bytes, c.text) << '"' << c.raw << "\" trim " << c.trim;
    }
}

// Conversion is enabled globally first, but each value applies it only when its tss flag is set.
// Trim 3 removes the trailing blanks in both calls, so only byte 0x8B separates the two results.
TEST(KnValues, TssConversionOnAndOff) {
    tss_enable_conversion();
    // Bytes 139 to 154 are TSS control bytes, which have no external form.
    Column col(DD_STRING, 6);
    CKnQuery::columnData(&col.record,
                         reinterpret_cast<const unsigned char *>("a\x8B"
                                                                 "b   "),
                         6);
    EXPECT_EQ(convert(col, 0, 3, false).bytes, "a\x8B"
                                               "b")
        << "unconverted";
    EXPECT_EQ(convert(col, 0, 3, true).bytes, "ab") << "converted into the external code page";
}

// Three 16-bit elements are sign-extended to 32 bits: 00 01 gives 1, FF FF gives -1 and 7F FF
// gives 32767.
TEST(KnValues, ArraysAndTheBoundsOfDecoding) {
    Column arr(DD_INT, 2, 3);
    const unsigned char raw[] = {0, 1, 0xFF, 0xFF, 0x7F, 0xFF};
    CKnQuery::columnData(&arr.record, raw, sizeof raw);
    EXPECT_EQ(convert(arr, 0).bytes, int32Bytes(1));
    EXPECT_EQ(convert(arr, 1).bytes, int32Bytes(-1));
    EXPECT_EQ(convert(arr, 2).bytes, int32Bytes(32767));

    // Fewer bytes than the elements need: only whole elements are read.
    Column shortData(DD_LONG, 4, 3);
    const unsigned char five[] = {0, 0, 0, 9, 0};
    CKnQuery::columnData(&shortData.record, five, sizeof five);
    EXPECT_EQ(convert(shortData, 0).bytes, int32Bytes(9));
    EXPECT_EQ(convert(shortData, 1).bytes, int32Bytes(0));

    // More bytes than the record holds: clamped to its buffer.
    std::string big(64, 'z');
    // For these four types, 64 bytes sent into a record of 4 × 2 bytes must stay within its 8
    // bytes.
    for (uint8_t type : {uint8_t(0), uint8_t(DD_COMPOSITE), uint8_t(DD_STRING), uint8_t(DD_VLONG)}) {
        Column small(type, 4, 2);
        CKnQuery::columnData(&small.record, reinterpret_cast<const unsigned char *>(big.data()),
                             static_cast<uint16_t>(big.size()));
        EXPECT_TRUE(small.guardIntact()) << int(type);
    }
    // A record whose element is narrower than the value keeps to its own size.
    Column narrow(DD_DOUBLE, 4);
    unsigned char d[8];
    al_store_double(3.0, d);
    CKnQuery::columnData(&narrow.record, d, 8);
    EXPECT_TRUE(narrow.guardIntact());
    // The placeholder and null take nothing.
    CKnQuery::columnData(CKnQuery::placeholder(), reinterpret_cast<const unsigned char *>(big.data()), 64);
    CKnQuery::columnData(nullptr, reinterpret_cast<const unsigned char *>(big.data()), 64);
}

TEST(KnValues, MemoTextsAndBuffers) {
    // The text is three 80-byte lines: "  first" plus 73 'a', then 80 'b', then "last" plus 76
    // blanks.
    std::string lines = std::string("  first") + std::string(73, 'a') + std::string(80, 'b') +
                        std::string("last") + std::string(76, ' ');
    ASSERT_EQ(lines.size(), 240u);
    CKnValue v;
    v.fromText(lines.data(), lines.size(), 0, false);
    EXPECT_EQ(v.type(), 3);
    EXPECT_EQ(v.size(), 240u);
    // Trim 1 applies to the whole text, not to each line: 240 - 2 - 76 = 162 bytes remain.
    v.fromText(lines.data(), lines.size(), 1, false);
    EXPECT_EQ(v.size(), 240u - 2 - 76) << "only the very start and end of the whole text";
    v.fromText("", 0, 1, true);
    EXPECT_EQ(v.type(), 3);
    EXPECT_EQ(v.size(), 0u);
    void *data = nullptr;
    uint16_t type = 0;
    uint32_t size = 9;
    // detach hands the buffer to the caller, who releases it with free. The size of 9 set before
    // the call is overwritten with 0.
    v.detach(data, type, size);
    EXPECT_NE(data, nullptr) << "a buffer is handed out for an empty text too";
    EXPECT_EQ(size, 0u);
    free(data);

    // reserve(3) already gets 8 bytes, so reserve(8) keeps the same buffer. reserve(9) needs a
    // larger one and is only checked for success.
    CKnValue grow;
    ASSERT_TRUE(grow.reserve(3));
    unsigned char *first = grow.data();
    ASSERT_TRUE(grow.reserve(8));
    EXPECT_EQ(grow.data(), first) << "rounded to a multiple of 8: no new buffer";
    ASSERT_TRUE(grow.reserve(9));
}

} // namespace
