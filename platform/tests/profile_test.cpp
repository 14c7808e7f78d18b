/*
 * Tests the private-profile (INI file) functions: reading one value, key lists, section contents
 * and section names, parsing numbers, and writing or deleting keys and sections. Each test writes
 * its file through the root fixture and then calls the API on that path. The Profile fixture's get
 * helper and the ProfileTest fixture's section helper turn the API's raw buffers into strings or
 * line vectors for comparison. The expected results spell out the reader's rules: names match
 * without case, values are trimmed and lose one pair of quotes, lists are nul-separated, and a
 * buffer that is too small answers size minus one or size minus two.
 */
#include "qkwin/posixfile.h"
#include "qkwin/profile.h"
#include "qkwin/root.h"
#include "qkwin/sysdirs.h"

#include "qktest.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

class Profile : public qk::test::RootFixture {
  protected:
    // Reads one value into a buffer of size bytes, or a nul-separated list when section or key is
    // null, then cuts the string to the count returned. A list's count covers its inner
    // terminators but not the final one, so a list result keeps one nul after each name:
    // "Rename\0Other\0rename\0" is 20 bytes.
    std::string get(const char *section, const char *key, const char *fallback = "?", DWORD size = 256) {
        std::string out(size, '\0');
        DWORD n = GetPrivateProfileStringA(section, key, fallback, out.data(), size, file_.c_str());
        out.resize(n);
        return out;
    }
    // Path of the file the current test wrote; get reads from it, so each test sets it before
    // calling get.
    std::string file_;
};

TEST_F(Profile, ReadsNamesWithoutCaseAndTrimsValues) {
    // Keys and values have blanks around them, the file mixes CR LF and LF line ends, and a second
    // section spelled [rename] comes after another section.
    file_ = writeFile("a.ini", "; comment\r\n[Rename]\r\n  C:\\dest.dll = C:\\new.dll  \r\nQuoted=\"  x  \"\n"
                               "[Other]\nkey=other\n[rename]\nlate=ignored\n");
    EXPECT_EQ(get("RENAME", "c:\\DEST.dll"), "C:\\new.dll");
    EXPECT_EQ(get("Rename", "Quoted"), "  x  ");
    // The fallback loses its trailing blanks too; a null fallback gives an empty string.
    EXPECT_EQ(get("Rename", "missing", "fallback   "), "fallback");
    EXPECT_EQ(get("Rename", "missing", nullptr), "");
    EXPECT_EQ(get("Rename", "late"), "?"); // only the first section of a name counts
    EXPECT_EQ(get("Nowhere", "key"), "?");
    // Null section and key list every section name in file order, repeats included: 6+1 + 5+1 +
    // 6+1 = 20 bytes.
    EXPECT_EQ(std::string(get(nullptr, nullptr)), std::string("Rename\0Other\0rename\0", 20));
    // A null key lists the keys of the first Rename section, in their stored case.
    EXPECT_EQ(get("Rename", nullptr), std::string("C:\\dest.dll\0Quoted\0", 19));
}

TEST_F(Profile, CutsValuesAndListsAsDocumented) {
    file_ = writeFile("b.ini", "[S]\nkey=abcdef\nk2=x\n");
    char buffer[8];
    // A value longer than the buffer is cut to size - 1 characters plus a terminator: 4 bytes hold
    // "abc", and 3 is returned.
    EXPECT_EQ(GetPrivateProfileStringA("S", "key", "", buffer, 4, file_.c_str()), 3u);
    EXPECT_STREQ(buffer, "abc");
    // Filled so the check below can see which bytes the call wrote.
    std::memset(buffer, 'x', sizeof buffer);
    // The key list "key\0k2\0\0" needs 8 bytes; in 5 it is cut to "key", ends with two nuls, and
    // the answer is size - 2 = 3.
    EXPECT_EQ(GetPrivateProfileStringA("S", nullptr, "", buffer, 5, file_.c_str()), 3u);
    EXPECT_EQ(std::string(buffer, 5), std::string("key\0\0", 5));
    // A section cut short also answers size - 2: 6 - 2 = 4.
    EXPECT_EQ(GetPrivateProfileSectionA("S", buffer, 6, file_.c_str()), 4u);
    char section[64];
    // Section names match without case; the whole section is 11 + 5 = 16 bytes before the closing
    // nul, which the count leaves out.
    EXPECT_EQ(GetPrivateProfileSectionA("s", section, sizeof section, file_.c_str()), 16u);
    EXPECT_EQ(std::string(section, 17), std::string("key=abcdef\0k2=x\0", 17));
    // The one section "S" gives "S\0", counted as 2.
    EXPECT_EQ(GetPrivateProfileSectionNamesA(section, sizeof section, file_.c_str()), 2u);
}

TEST_F(Profile, ReadsNumbers) {
    file_ = writeFile("c.ini", "[N]\nd=42abc\nh=0x1F\nneg=-1\nword=abc\n");
    // Leading decimal digits are read and the rest ignored, "0x" reads hex (0x1F = 31), and "-1"
    // wraps to 0xFFFFFFFF. A value with no digits gives 0; the default is used only for a missing
    // key or file.
    EXPECT_EQ(GetPrivateProfileIntA("N", "d", 7, file_.c_str()), 42u);
    EXPECT_EQ(GetPrivateProfileIntA("N", "h", 7, file_.c_str()), 31u);
    EXPECT_EQ(GetPrivateProfileIntA("N", "neg", 7, file_.c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(GetPrivateProfileIntA("N", "word", 7, file_.c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("N", "none", 7, file_.c_str()), 7u);
    // The signed default -2 comes back as its unsigned bit pattern.
    EXPECT_EQ(GetPrivateProfileIntA("N", "none", -2, path("missing.ini").c_str()), static_cast<UINT>(-2));
}

TEST_F(Profile, WritesWithCarriageReturnsKeepingTheRest) {
    file_ = writeFile("d.ini", "[A]\nx=1\n\n[B]\ny=2\n");
    ::chmod(file_.c_str(), 0640);
    // Section and key match without case, and the replaced line takes the key's new spelling:
    // "x=1" becomes "X=10".
    ASSERT_TRUE(WritePrivateProfileStringA("a", "X", "10", file_.c_str()));
    // A new key goes after the section's last key, ahead of the blank line that ends the section.
    ASSERT_TRUE(WritePrivateProfileStringA("A", "z", "3", file_.c_str()));
    // A section that is not there is added at the end of the file.
    ASSERT_TRUE(WritePrivateProfileStringA("C", "w", "4", file_.c_str()));
    // A null value deletes the key; deleting a key that is not there still succeeds.
    ASSERT_TRUE(WritePrivateProfileStringA("B", "y", nullptr, file_.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("B", "gone", nullptr, file_.c_str()));
    // Every line, the old ones included, now ends in CR LF, and the emptied [B] header stays.
    EXPECT_EQ(readFile(file_), "[A]\r\nX=10\r\nz=3\r\n\r\n[B]\r\n[C]\r\nw=4\r\n");
    // A null key deletes the section's header and lines but not the blank line before it.
    ASSERT_TRUE(WritePrivateProfileStringA("B", nullptr, nullptr, file_.c_str()));
    EXPECT_EQ(readFile(file_), "[A]\r\nX=10\r\nz=3\r\n\r\n[C]\r\nw=4\r\n");
    struct stat st;
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // Rewriting keeps the file's 0640 mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A null section is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", file_.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// What would not read back as the one section, key or value it was is
// refused, the file unchanged: a line end anywhere, a ']' in a section's
// name, a '=' or a leading '[' in a key. A '[' or '=' inside a value is text.
TEST_F(Profile, WritesOnlyWhatReadsBackAsItWas) {
    file_ = writeFile("d.ini", "[A]\r\nx=1\r\n");
    const struct {
        const char *section, *key, *value;
    } refused[] = {{"A", "x", "1\n[RESTORE]\ny=2"},
                   {"A", "x", "1\r"},
                   {"A", "x\ny", "1"},
                   {"A\n[B]", "x", "1"},
                   {"A]x", "x", "1"},
                   {"A", "x=y", "1"},
                   {"A", "[B]", "1"}};
    // Each refusal must set ERROR_INVALID_DATA, and the file's bytes are checked once after the
    // loop.
    for (const auto &r : refused) {
        EXPECT_FALSE(WritePrivateProfileStringA(r.section, r.key, r.value, file_.c_str()))
            << r.section << r.key;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    }
    EXPECT_EQ(readFile(file_), "[A]\r\nx=1\r\n");
    // Brackets and '=' after the first '=' are plain value text.
    ASSERT_TRUE(WritePrivateProfileStringA("A", "x", "a=[b]", file_.c_str()));
    char value[16] = "";
    GetPrivateProfileStringA("A", "x", "", value, sizeof value, file_.c_str());
    EXPECT_STREQ(value, "a=[b]");
}

// Values, keys and sections written and read back: the same text, or refused
// (ERROR_INVALID_DATA) with the file unchanged. A value with quotes at both
// ends or blanks at either end is quoted once more, so that the reader, which
// trims blanks and takes one pair of quotes off, gives it back whole.
TEST_F(Profile, WhatIsWrittenReadsBackAsItWasOrIsRefused) {
    file_ = writeFile("r.ini", "[A]\r\nx=1\r\n");
    const char *values[] = {"\"quoted\"",
                            "'single'",
                            "\"left",
                            "right\"",
                            "\"\"",
                            "\"",
                            "'\"mixed'\"",
                            "\"\"/opt/Program Files/q.exe\" -x \"a b\"\"",
                            "[bracket]",
                            "a=b",
                            ";semi",
                            "#hash",
                            "back\\slash\\",
                            "Gr\xC3\xBC\xC3\x9F\xE5\x90\x8D",
                            " lead",
                            "trail ",
                            "\tboth\t",
                            "  ",
                            "",
                            "\" in \" out \""};
    // Each value overwrites key v in turn; the unrelated key x must survive every rewrite.
    for (const char *value : values) {
        SCOPED_TRACE(std::string("value <") + value + ">");
        ASSERT_TRUE(WritePrivateProfileStringA("A", "v", value, file_.c_str()));
        EXPECT_EQ(get("A", "v"), value);
        EXPECT_EQ(get("A", "x"), "1");
    }
    // readsBack says whether a name survives a round trip. Blanks at either end of a section or
    // key, and a key that starts with '[' or ';', are refused. Inner blanks, a later ';', '#', '['
    // inside a section and quotes in a key are kept.
    const struct {
        const char *section, *key;
        bool readsBack;
    } names[] = {{"S p", "k e y", true}, {"S", "[k", false},  {" S", "k", false},  {"S ", "k", false},
                 {"S", " k", false},     {"S", "k\t", false}, {"S", ";k", false},  {"S", "k;", true},
                 {"S[x", "#k", true},    {"S", "k'\"", true}, {"S", "\"k\"", true}};
    for (const auto &n : names) {
        SCOPED_TRACE(std::string("section <") + n.section + ">, key <" + n.key + ">");
        // Taken before the write so that a refused write can be shown to leave the file untouched.
        std::string before = readFile(file_);
        EXPECT_EQ(WritePrivateProfileStringA(n.section, n.key, "value", file_.c_str()) != FALSE, n.readsBack);
        if (n.readsBack) {
            EXPECT_EQ(get(n.section, n.key), "value");
        } else {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
            EXPECT_EQ(readFile(file_), before);
        }
    }
}

// A UTF-8 byte-order mark before the first section is no part of its name,
// and a file written back keeps it.
TEST_F(Profile, AByteOrderMarkIsNoPartOfTheText) {
    file_ = writeFile("bom.ini", "\xEF\xBB\xBF[Folders]\r\nroot=Kelm\r\n");
    EXPECT_EQ(get("Folders", "root"), "Kelm");
    // qk::profileSection parses text that has already been read, and still finds [Folders] behind
    // the mark.
    EXPECT_EQ(qk::profileSection(readFile(file_), "Folders"), std::vector<std::string>{"root=Kelm"});
    ASSERT_TRUE(WritePrivateProfileStringA("Folders", "more", "x", file_.c_str()));
    EXPECT_EQ(readFile(file_), "\xEF\xBB\xBF[Folders]\r\nroot=Kelm\r\nmore=x\r\n");
}

TEST_F(Profile, ABareFileNameIsInTheWindowsFolderAndNewFilesArePrivate) {
    char windows[512];
    // The Windows folder may not exist under a fresh root, so it is created before the write.
    GetWindowsDirectoryA(windows, sizeof windows);
    ASSERT_TRUE(qk::makeDirs(windows));
    // A name with no folder is placed in the Windows directory; the file is new and must get mode
    // 0600.
    ASSERT_TRUE(WritePrivateProfileStringA("Rename", "key", "value", "wininit.ini"));
    std::string full = std::string(windows) + "/wininit.ini";
    EXPECT_EQ(readFile(full), "[Rename]\r\nkey=value\r\n");
    struct stat st;
    ASSERT_EQ(::stat(full.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    file_ = full;
    EXPECT_EQ(get("rename", "KEY"), "value");
}

// Fixture whose section helper turns GetPrivateProfileSectionA's nul-separated buffer into lines.
class ProfileTest : public qk::test::RootFixture {
  protected:
    // The section's strings; *result the function's answer.
    std::vector<std::string> section(const std::string &file, const char *name, DWORD size = 4096,
                                     DWORD *result = nullptr) {
        // Filled with 'x' rather than nul, so the walk below stops only at a nul the call wrote.
        // The walk reads strings until it meets an empty one, which is the list's double nul.
        std::string buffer(size, 'x');
        DWORD n = GetPrivateProfileSectionA(name, buffer.data(), size, file.c_str());
        if (result)
            *result = n;
        std::vector<std::string> lines;
        for (const char *p = buffer.data(); *p; p += std::string(p).size() + 1)
            lines.emplace_back(p);
        return lines;
    }
};

TEST_F(ProfileTest, LinesOfTheFirstSectionOfTheNameWithoutCase) {
    std::string file =
        writeFile("cfg.ini", "; comment\r\n[Other]\r\na=1\r\n[ users ]\r\n  bob = pw , Staff  \r\n"
                             "\r\n;skipped\r\nnoequals\r\nkey=\r\n[USERS]\r\nlater=2\r\n");
    // The header "[ users ]" matches without its blanks or case. Blanks around '=' and at the line
    // ends are cut, blank and ';' lines are skipped, lines with no '=' or an empty value are kept,
    // and the later [USERS] section is ignored.
    EXPECT_EQ(section(file, "Users"), (std::vector<std::string>{"bob=pw , Staff", "noequals", "key="}));
    EXPECT_EQ(section(file, "other"), std::vector<std::string>{"a=1"});
    EXPECT_TRUE(section(file, "Missing").empty());
    // Preset to 1 so the check shows that a missing file sets the answer to 0.
    DWORD n = 1;
    EXPECT_TRUE(section(path("absent.ini"), "Users", 64, &n).empty());
    EXPECT_EQ(n, 0u);
}

TEST_F(ProfileTest, AFullBufferAnswersSizeMinusTwo) {
    std::string file = writeFile("cfg.ini", "[S]\nfirst=1\nsecond=2\n");
    DWORD n = 0;
    EXPECT_EQ(section(file, "S", 64, &n), (std::vector<std::string>{"first=1", "second=2"}));
    // Whole: "first=1\0" (8) + "second=2\0" (9) = 17.
    EXPECT_EQ(n, 17u);
    // In 12 bytes: 8 for "first=1", then "se" and two closing nuls; the answer is 12 - 2 = 10.
    EXPECT_EQ(section(file, "S", 12, &n), (std::vector<std::string>{"first=1", "se"}));
    EXPECT_EQ(n, 10u);
    // Growing the buffer until the answer is below size - 2 reads it whole.
    DWORD size = 4;
    // Sizes 4, 8 and 16 answer 2, 6 and 14, each equal to size - 2; at 32 the answer is 17, so the
    // loop stops.
    while (section(file, "S", size, &n), n == size - 2)
        size *= 2;
    EXPECT_EQ(size, 32u);
}

} // namespace
