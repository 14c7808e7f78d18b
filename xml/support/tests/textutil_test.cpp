/*
 * Tests the text helpers. Paths are split into drive, folder, name and extension, with a result
 * mask of the parts found, and double-byte text is handled once the ANSI code page is 932. Copying
 * and trimming are checked with their size and null rules, along with comparisons and number
 * parsing. Allocating formatters return results freed with free, and charset names are mapped to
 * code pages and column letters.
 */
#include "textutil.h"

#include "cstrbuf.h"
#include "testsupport.h"

#include "qktest.h"

#include <cstdlib>
#include <string>

namespace {

struct SplitCase {
    const char *path;
    int bits;
    const char *drive, *folder, *name, *ext;
};

// Parts start as "?", so each expected empty part proves it was written. The masks agree across
// cases: a name gives 4, a folder 8, an extension 2 and a drive 16. A '?' or '*' pattern adds 1
// and still sets 4 for an empty name.
void expectSplit(const SplitCase &c) {
    char drive[3] = "?", folder[256] = "?", name[256] = "?", ext[256] = "?";
    EXPECT_EQ(splitPathDbcs(c.path, drive, folder, name, ext), c.bits) << c.path;
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(folder, c.folder) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
}

TEST(TextUtil, SplitPathDbcs) {
    const SplitCase cases[] = {
        {"C:\\dir\\file.txt", 30, "C:", "\\dir\\", "file", ".txt"},
        {"*.dll", 7, "", "", "", ".dll"},
        {"/usr/lib/qk/qkbodyreader.so", 14, "", "/usr/lib/qk/", "qkbodyreader", ".so"},
        {"/tmp/", 8, "", "/tmp/", "", ""},
        {"name", 4, "", "", "name", ""},
        {"a.b.c", 6, "", "", "a.b", ".c"},
        {"1:x", 4, "", "", "1:x", ""},    // a drive is a letter
        {"d:/f?", 29, "d:", "/", "", ""}, // a pattern leaves the name empty
        {"", 0, "", "", "", ""},
    };
    for (const SplitCase &c : cases)
        expectSplit(c);
    char name[256] = "?";
    // Null part buffers are skipped; the name is still emptied.
    EXPECT_EQ(splitPathDbcs(nullptr, nullptr, nullptr, name, nullptr), 0);
    EXPECT_STREQ(name, "");
    // Long parts are cut to 255 bytes.
    std::string longName(300, 'n');
    // With 256-byte buffers, a 300-byte name keeps its first 255 bytes.
    splitPathDbcs(("/d/" + longName + ".e").c_str(), nullptr, nullptr, name, nullptr);
    EXPECT_EQ(std::string(name), longName.substr(0, 255));
}

class TextUtilAcp : public qk::test::RootFixture {};

TEST_F(TextUtilAcp, DoubleByteTextInCodePage932) {
    // setAcp runs first so the double-byte rules apply to every call below.
    xmltest::setAcp("932");
    // U+8868 is 0x95 0x5C: its trail byte is not a separator.
    expectSplit({"C:\\\x95\x5C\\\x95\x5C.txt", 30, "C:", "\\\x95\x5C\\", "\x95\x5C", ".txt"});
    expectSplit({"\x95\x5C", 4, "", "", "\x95\x5C", ""});

    char out[8];
    EXPECT_STREQ(copyDbcs(out, "ab\x95\x5C", 4), "ab"); // the pair does not fit in 3 bytes
    EXPECT_STREQ(copyDbcs(out, "ab\x95\x5C", 5), "ab\x95\x5C");
    // The pair counts as one character: a, the pair, then b.
    EXPECT_EQ(charCount("a\x95\x5C"
                        "b",
                        0),
              3);
    const char *text = "\x95\x5C\\";
    // The 0x5C inside the pair is skipped, so the first real backslash is at offset 2.
    EXPECT_EQ(findSingleByteChar(text, '\\'), text + 2);
    char blanks[] = "\x81\x40 x\x95\x20 ";
    // 0x95 0x20 is one (invalid) pair, so only the last blank goes.
    EXPECT_STREQ(trimRightBlanks(blanks), "\x81\x40 x\x95\x20");
}

TEST(TextUtil, CopiesAndTrims) {
    char buf[8] = "xxxxxxx";
    // copyStringTo needs length + 1 bytes of room and leaves the buffer untouched when it refuses.
    EXPECT_EQ(copyStringTo("abc", buf, 3), 0);
    EXPECT_STREQ(buf, "xxxxxxx");
    EXPECT_EQ(copyStringTo("abc", buf, 4), 1);
    EXPECT_STREQ(buf, "abc");
    // strCopyN keeps size - 1 characters and terminates them.
    EXPECT_STREQ(strCopyN(buf, "abcdefghij", 5), "abcd");
    EXPECT_STREQ(strCopyN(buf, "abc", 65536), "abc"); // does not wrap to 0
    EXPECT_EQ(strCopyChecked(nullptr, "a"), nullptr);
    EXPECT_STREQ(strCopy(buf, nullptr), "");
    EXPECT_STREQ(strAppend(strCopy(buf, "ab"), nullptr), "ab");
    EXPECT_EQ(copyDbcs(nullptr, "a", 3), nullptr);
    EXPECT_EQ(copyDbcs(buf, "a", 0), nullptr);

    char t1[] = "  a b  ";
    EXPECT_STREQ(trimBlanks(t1), "a b");
    char t2[] = "xxyx";
    EXPECT_STREQ(trimLeftSet(t2, "x"), "yx");
    char t3[] = "   ";
    EXPECT_STREQ(trimRightBlanks(t3), "");

    EXPECT_TRUE(isBlank(nullptr));
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank("   "));
    EXPECT_FALSE(isBlank(" a "));
    EXPECT_TRUE(isAllChar("***", '*'));
    EXPECT_FALSE(isAllChar("", '*'));
    EXPECT_FALSE(isAllChar("*a", '*'));

    // A digit run followed by letters still counts. Blank or digitless text gives -1, and an
    // overflowing run stops at 2147483647.
    EXPECT_EQ(trailingNumber("Line 12b"), 12);
    EXPECT_EQ(trailingNumber("   "), -1);
    EXPECT_EQ(trailingNumber("none"), -1);
    EXPECT_EQ(trailingNumber("GH99999999999"), 2147483647);

    char *copy = nullptr;
    // A null source is not an error: the result is 1 with a null copy.
    EXPECT_EQ(dupString(nullptr, &copy), 1);
    EXPECT_EQ(copy, nullptr);
    ASSERT_EQ(dupString("dup", &copy), 1);
    EXPECT_STREQ(copy, "dup");
    std::free(copy);
    char *empty = newStringCopy(nullptr);
    EXPECT_STREQ(empty, "");
    std::free(empty);
    // The number is right-aligned to width 5.
    char *num = formatNumberWidth(42, 5);
    EXPECT_STREQ(num, "   42");
    std::free(num);
    char *dbl = formatDouble(3.14159, 2);
    EXPECT_STREQ(dbl, "3.14");
    std::free(dbl);
    CStrBuf target;
    EXPECT_EQ(assignString("x", target), 1);
    EXPECT_STREQ(target.getText(), "x");
}

TEST(TextUtil, Compares) {
    EXPECT_EQ(strCompare(nullptr, ""), 0);
    // Letters order before case, so "a" sorts before "B", yet for the same letter lowercase comes
    // first.
    EXPECT_LT(strCompare("a", "B"), 0); // by letter before case
    EXPECT_LT(strCompare("a", "A"), 0);
    EXPECT_NE(strCompare("abc", "ABC"), 0);
    EXPECT_EQ(strCompareNoCase("abc", "ABC"), 0);
    EXPECT_GT(strCompareNoCase("b", nullptr), 0);
}

TEST(TextUtil, CharsetsAndColumnLetters) {
    struct {
        const char *name;
        int cp;
    } charsets[] = {
        {"BIG5", 950},      {"GB2312", 936},    {"ISO-8859-1", 1252}, {"ISO-8859-15", 1252},
        {"ISO88591", 1252}, {"ISO88592", 1250}, {"ISO88595", 1251},   {"ISO88596", 1256},
        {"ISO88597", 1253}, {"ISO88598", 1255}, {"ISO88599", 1254},   {"ISO8859B", 874},
        {"ISO8859D", 1257}, {"JOHAB", 1361},    {"WANSUNG", 949},     {"KANJIEUC", 932},
        {"SHIFTJIS", 932},  {"iso-8859-1", 0},  {"UTF-8", 0},         {"", 0},
    };
    // Names match exactly: the lowercase "iso-8859-1" gives 0, like unknown, empty or null names.
    for (const auto &c : charsets)
        EXPECT_EQ(charsetToCodePage(c.name), c.cp) << c.name;
    EXPECT_EQ(charsetToCodePage(nullptr), 0);

    struct {
        const char *id;
        int value;
    } letters[] = {{"GH1a", 0}, {"GH1c", 2}, {"DTL*b", 27}, {"D*XXc", 80}, {"GH1", 0}, {"", 0}};
    // An id without a final letter and an empty id both give 0.
    for (const auto &c : letters)
        EXPECT_EQ(parseColumnLetter(c.id), c.value) << c.id;
}

} // namespace
