/*
 * Checks SSimpleBuffer, a byte buffer whose copies share one record until a writer calls reserve
 * or setLength. It also checks SMbcsCodeSetConverter's UTF-16-to-UTF-8 and code-set encoding,
 * SFile::writeString, and SAnsiString's byte-size copies. Results are compared as byte vectors
 * through bytesOf, which reads length() bytes from data(). The converter's outputs count their
 * terminating zero in that length, so the expected vectors end in 0.
 */
#include "mbcscodesetconverter.h"
#include "sfile.h"
#include "ssimplebuffer.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const SSimpleBuffer &b) { return Bytes(b.data(), b.data() + b.length()); }

TEST(SSimpleBuffer, CopiesShareUntilReserveOrSetLength) {
    SSimpleBuffer a("abc", 3, false);
    SSimpleBuffer b(a);
    EXPECT_TRUE(a.sharesRecordWith(b));
    // reserve on a shared buffer gives b its own record holding a copy of the content, so writing
    // through p changes b only.
    unsigned char *p = b.reserve(8);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(a.sharesRecordWith(b));
    p[0] = 'X';
    EXPECT_EQ(bytesOf(a), (Bytes{'a', 'b', 'c'})) << "the other holder keeps its content";
    EXPECT_EQ(bytesOf(b), (Bytes{'X', 'b', 'c'}));
    // A further reserve within b's capacity returns the same pointer, because b no longer shares
    // its record.
    EXPECT_EQ(b.reserve(4), p) << "unshared and large enough: its own data";

    SSimpleBuffer c;
    // attach makes c share b's record. setLength(1) then leaves b's three bytes as they were.
    c.attach(b);
    c.setLength(1);
    EXPECT_EQ(bytesOf(c), (Bytes{'X'}));
    EXPECT_EQ(bytesOf(b).size(), 3u);
    // A length past the capacity is refused, and the length stays at 1.
    c.setLength(100); // beyond the capacity: refused
    EXPECT_EQ(c.length(), 1u);

    SSimpleBuffer empty, other;
    // Two default buffers share the same empty record. allocate gives capacity 16 but keeps the
    // length at 0.
    EXPECT_TRUE(empty.sharesRecordWith(other));
    EXPECT_TRUE(empty.isEmpty());
    empty.allocate(16);
    EXPECT_EQ(empty.capacity(), 16u);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(SSimpleBuffer, AdoptsMallocStorage) {
    auto *mem = static_cast<unsigned char *>(malloc(4));
    memcpy(mem, "wxyz", 4);
    // With true, the malloc'd block is used directly as the buffer's data, with no copy.
    SSimpleBuffer a(mem, 4, true);
    EXPECT_EQ(a.data(), mem);
    EXPECT_EQ(bytesOf(a), (Bytes{'w', 'x', 'y', 'z'}));
}

// Each unpaired surrogate becomes U+FFFD, the bytes EF BF BD.
TEST(SMbcsCodeSetConverter, ToUtf8) {
    struct Case {
        std::u16string text;
        Bytes want;
    } cases[] = {
        {u"abc", {0x61, 0x62, 0x63, 0}},
        {u"", {0}},
        {u"\u00e9\u20ac", {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0}},
        {u"\xD83D\xDE00", {0xF0, 0x9F, 0x98, 0x80, 0}}, // a surrogate pair
        {u"a\xD800"
         u"b\xDC00",
         {0x61, 0xEF, 0xBF, 0xBD, 0x62, 0xEF, 0xBF, 0xBD, 0}}, // unpaired
    };
    for (const Case &c : cases) {
        SSimpleBuffer out;
        ASSERT_TRUE(SMbcsCodeSetConverter::toUtf8(c.text.c_str(), c.text.size(), out));
        EXPECT_EQ(bytesOf(out), c.want);
    }
}

using Converter = utiltest::LocaleFixture;

TEST_F(Converter, EncodesInEachCodeSet) {
    // setAcp picks the code page the input text is read in; in 1252, 0xE9 is é. UTF-8 output
    // re-encodes it as C3 A9, while Native keeps the byte.
    setAcp("1252");
    auto enc = [](const char *text, int cs) { return bytesOf(SMbcsCodeSetConverter::encode(text, cs)); };
    EXPECT_EQ(enc("abc", SMbcsCodeSetConverter::Utf8), (Bytes{0x61, 0x62, 0x63, 0}));
    EXPECT_EQ(enc("", SMbcsCodeSetConverter::Utf8), (Bytes{0}));
    EXPECT_EQ(enc("\xE9", SMbcsCodeSetConverter::Utf8), (Bytes{0xC3, 0xA9, 0}));
    EXPECT_EQ(enc("\xE9", SMbcsCodeSetConverter::Native), (Bytes{0xE9, 0}));
    EXPECT_EQ(enc("\xE9\x80", SMbcsCodeSetConverter::Cp1252), (Bytes{0xE9, 0x80, 0}));
    EXPECT_EQ(enc("\xE9", SMbcsCodeSetConverter::Cp932), (Bytes{'?', 0})) << "no form in 932";
    // An unknown code set gives an empty buffer, with not even the terminating zero.
    EXPECT_EQ(enc("abc", 7), Bytes{}) << "unknown code set";
}

TEST_F(Converter, EncodesFromADoubleByteCodePage) {
    setAcp("932");
    auto enc = [](const char *text, int cs) { return bytesOf(SMbcsCodeSetConverter::encode(text, cs)); };
    EXPECT_EQ(enc("\x82\xA0", SMbcsCodeSetConverter::Cp932), (Bytes{0x82, 0xA0, 0}));
    EXPECT_EQ(enc("\x82\xA0", SMbcsCodeSetConverter::Utf8), (Bytes{0xE3, 0x81, 0x82, 0}));
    // A trailing lead byte with no trail byte makes the whole conversion fall back to "?".
    EXPECT_EQ(enc("a\x81", SMbcsCodeSetConverter::Utf8), (Bytes{'?', 0})) << "a cut character: the fallback";
}

TEST_F(Converter, WriteStringWritesUtf8WithoutTheZero) {
    setAcp("1252");
    std::string path = this->path("out.txt");
    {
        SFile file(path.c_str());
        file.open(SFile::WriteOnly | SFile::Create | SFile::Truncate);
        SFile::writeString(file, "");
        SFile::writeString(file, "abc");
        SFile::writeString(file, "\xE9\r\n");
        file.close();
    }
    // The empty string writes nothing, no zero byte follows any string, and é becomes C3 A9.
    EXPECT_EQ(readFile(path), "abc\xC3\xA9\r\n");
}

TEST(SAnsiString, ByteSizeCopyToAndFrom) {
    SAnsiString s("abc");
    // getByteSize counts the terminating zero, so copyTo needs 4 bytes. A 3-byte buffer or a null
    // pointer gives -1, and success returns the bytes copied. copyFrom(nullptr) fails and keeps
    // the old text.
    EXPECT_EQ(s.getByteSize(), 4u);
    char buf[4];
    EXPECT_EQ(s.copyTo(buf, 3), -1);
    EXPECT_EQ(s.copyTo(nullptr, 10), -1);
    EXPECT_EQ(s.copyTo(buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_TRUE(s.copyFrom("xy"));
    EXPECT_EQ(s, "xy");
    EXPECT_FALSE(s.copyFrom(nullptr));
    EXPECT_EQ(s, "xy");
}

} // namespace
