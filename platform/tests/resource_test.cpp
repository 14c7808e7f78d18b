/*
 * Checks one resource source, fixtures/sample.qkrc, reached three ways through expectSample: as a
 * data file built by the qkrc program and loaded back, as the table compiled into the test binary,
 * and as that table's serialized bytes, which must equal qkrc's file byte for byte. The other
 * tests use a small inline source for several checks. They cover ANSI string loading with buffer
 * cuts and last-error codes, and rejection of corrupt binary data at known byte offsets. They also
 * cover parse errors that carry line numbers, the lexical rules of the source format, qkrc's exit
 * codes, and the mapping from library paths to data file paths. Files go below the Root fixture's
 * directory through root(), path(), writeFile and readFile.
 */
#include "qkwin/error.h"
#include "qkwin/resource.h"

#include "qktest.h"

#include <cstring>
#include <sys/stat.h>

namespace qktest {
// Compiled in from fixtures/sample.qkrc by qk_compiled_resources.
extern const qk::ResourceTable sampleResources;
} // namespace qktest

namespace {

using Root = qk::test::RootFixture;
using qk::ControlKind;

// An absolute path built from QK_SOURCE_DIR, so the qkrc runs do not depend on the working
// directory.
const std::string kSample = std::string(QK_SOURCE_DIR) + "/tests/fixtures/sample.qkrc";

// The content of fixtures/sample.qkrc, whichever way it was built.
void expectSample(const qk::ResourceTable &t) {
    EXPECT_EQ(t.version(), 0x08000000u);
    EXPECT_EQ(t.language(), "DEU");
    EXPECT_EQ(t.findString(1), "Plain text");
    // String 2 exists but is empty. has_value is checked first so that it is told apart from the
    // missing ids 6 and 0 checked at the end.
    ASSERT_TRUE(t.findString(2).has_value());
    EXPECT_EQ(*t.findString(2), "");
    // Non-ASCII text, escapes and a character outside the 16-bit range must all come back as the
    // same UTF-8.
    EXPECT_EQ(t.findString(3), "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 5 \u20ac");
    EXPECT_EQ(t.findString(4), "tab\there\nnew line \"quoted\" back\\slash A\u00e4\U0001F600");
    // Id 0x10000 does not fit in 16 bits, so ids are not truncated to 16 bits.
    EXPECT_EQ(t.findString(0x10000), "large id");
    // The long string is checked only by its size and its two ends, not in full.
    auto longText = t.findString(10001);
    ASSERT_TRUE(longText.has_value());
    EXPECT_GT(longText->size(), 300u);
    EXPECT_TRUE(longText->starts_with("Status %1 of %2: this text goes on"));
    EXPECT_TRUE(longText->ends_with("at the very end of this long text: tail"));
    EXPECT_FALSE(t.findString(6).has_value());
    EXPECT_FALSE(t.findString(0).has_value());

    const qk::ResourceDialog *d = t.dialog(13400);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->caption, "Anmeldung");
    EXPECT_EQ(d->width, 240);
    EXPECT_EQ(d->height, 180);
    ASSERT_EQ(d->controls.size(), 11u);
    // Index 0 is the first control in the source. control(id) below looks controls up by id
    // instead.
    const qk::DialogControl &label = d->controls[0]; // source order is kept
    EXPECT_EQ(label.kind, ControlKind::Static);
    // A label without its own id carries -1.
    EXPECT_EQ(label.id, -1);
    EXPECT_EQ(label.text, "&Server:");
    EXPECT_EQ(std::vector<int>({label.x, label.y, label.width, label.height}),
              std::vector<int>({8, 10, 50, 10}));
    const qk::DialogControl *ok = d->control(1);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->kind, ControlKind::Button);
    EXPECT_EQ(ok->style, qk::StyleDefault | qk::StyleStartGroup);
    EXPECT_EQ(d->control(13406)->style, qk::StylePassword);
    EXPECT_EQ(d->control(13451)->kind, ControlKind::ListView);
    EXPECT_EQ(d->control(13416)->text, "Platzhalter");
    // A control given no style reads back as 0, with no default bits added.
    EXPECT_EQ(d->control(13402)->style, 0u);
    EXPECT_EQ(d->control(9999), nullptr);

    // A dialog with no caption and no controls is still stored and found.
    const qk::ResourceDialog *empty = t.dialog(13470);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->caption, "");
    EXPECT_TRUE(empty->controls.empty());
    EXPECT_EQ(t.dialog(13401), nullptr);
}

// Builds the sample's data file with qkrc below the test root.
std::string buildSampleFile(const std::string &dir) {
    // output collects what qkrc prints, so that a failed run shows its messages.
    std::string out = dir + "/sample.qkres", output;
    // EXPECT rather than ASSERT: the test goes on, and the load below reports a missing file.
    EXPECT_EQ(qk::test::runProgram("qkrc", {kSample, "-o", out}, &output), 0) << output;
    return out;
}

TEST_F(Root, ResourceFileBuiltByQkrcReadsBack) {
    std::string path = buildSampleFile(root());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits are compared: the data file must be written with mode 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string error;
    auto file = qk::ResourceFile::load(path, &error);
    ASSERT_TRUE(file) << error;
    expectSample(*file);
}

TEST_F(Root, CompiledInTableEqualsTheDataFileOfTheSameSource) {
    expectSample(qktest::sampleResources);
    std::string fileBytes = readFile(buildSampleFile(root()));
    // Equal bytes mean the compiled-in table and the qkrc file serialize the same way.
    EXPECT_EQ(qk::resourceFileBytes(qktest::sampleResources), fileBytes);
}

TEST_F(Root, LoadStringConvertsToAnsiAndCutsAtTheBufferSize) {
    const auto &t = qktest::sampleResources;
    // 64 bytes is room for every cut case and for string 3 in full.
    char buf[64];
    // 10 characters: only a buffer of 12 or more shows that nothing was cut
    // (length + 1 below the size); 11 holds the text exactly, 10 cuts it.
    struct {
        int size;
        int length;
        const char *text;
    } cases[] = {
        {12, 10, "0123456789"}, {11, 10, "0123456789"}, {10, 9, "012345678"}, {2, 1, "0"}, {1, 0, ""}};
    for (const auto &c : cases) {
        // Refilling with 'x' before each case keeps text left by an earlier case from passing for
        // this one's output.
        std::memset(buf, 'x', sizeof buf);
        // The return value counts the characters kept, without the terminator. For example, size
        // 10 keeps 9 characters plus the NUL.
        EXPECT_EQ(qk::loadStringA(t, 5, buf, c.size), c.length) << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
        // Checks the case table itself: of these sizes only 12 leaves a byte spare beyond length +
        // 1.
        EXPECT_EQ(c.length + 1 < c.size, c.size == 12);
    }

    // Code page 1252: the cut counts ANSI bytes, not UTF-8 bytes.
    EXPECT_EQ(qk::loadStringA(t, 3, buf, sizeof buf), 20);
    // Each of the 20 characters becomes one byte in code page 1252, so the full string returns 20.
    EXPECT_STREQ(buf, "Gr\xFC\xDF"
                      "e aus K\xF6ln \x96 5 \x80");
    // With size 6, five bytes plus the NUL hold exactly five characters, counting each of the two
    // non-ASCII characters as one byte.
    EXPECT_EQ(qk::loadStringA(t, 3, buf, 6), 5);
    EXPECT_STREQ(buf, "Gr\xFC\xDF"
                      "e");

    std::memset(buf, 'x', sizeof buf);
    // Clearing the last error first keeps a stale code from satisfying the check below.
    SetLastError(0);
    EXPECT_EQ(qk::loadStringA(t, 6, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    // An empty string returns 0, as a missing id does, so only the error code tells the two apart.
    EXPECT_EQ(qk::loadStringA(t, 2, buf, sizeof buf), 0); // present but empty
    // A null buffer returns 0 and sets ERROR_INVALID_PARAMETER.
    EXPECT_EQ(qk::loadStringA(t, 5, nullptr, 10), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    std::vector<char> big(400);
    // 400 bytes is more than the text needs, so nothing is cut. Matching the UTF-8 text byte for
    // byte shows this string converts unchanged.
    int n = qk::loadStringA(t, 10001, big.data(), static_cast<int>(big.size()));
    EXPECT_GT(n, 300);
    EXPECT_EQ(std::string(big.data(), static_cast<size_t>(n)), std::string(*t.findString(10001)));
}

// Byte offsets in the data file of kSmall.
constexpr const char *kSmall = "version 1\nlanguage EN\nstring 7 \"abc\"\n"
                               "dialog 9 \"D\" 10 10\ncontrol button 1 \"OK\" 1 2 3 4\nend\n";
// Offsets for kSmall's bytes. The string length field at 23 takes four bytes, so "abc" fills bytes
// 27 to 29 and the dialog count follows at 30. The control text length at 68 is followed by "OK"
// at 72 and 73, which ends the file at 74.
enum : size_t {
    kFormatAt = 4,
    kStringCountAt = 15,
    kStringLengthAt = 23,
    kStringTextAt = 27,
    kDialogCountAt = 30,
    kControlCountAt = 47,
    kControlKindAt = 51,
    kControlTextLengthAt = 68,
    kSmallSize = 74,
};

// Builds kSmall in memory without qkrc. It returns an empty string if the parse fails, so the size
// check that follows fails instead of crashing.
std::string smallBytes() {
    std::string error;
    auto t = qk::ResourceFile::fromSource(kSmall, &error);
    EXPECT_TRUE(t) << error;
    return t ? qk::resourceFileBytes(*t) : std::string();
}

// Writes v little-endian over four bytes, lowest byte first.
void putU32(std::string &bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(ResourceFile, CorruptDataIsRejectedAsAWholeWithAReason) {
    const std::string good = smallBytes();
    // The offsets above only hold if the size matches, so the test stops here otherwise.
    ASSERT_EQ(good.size(), kSmallSize);
    ASSERT_TRUE(qk::ResourceFile::fromBytes(good));

    // Every proper prefix, from the empty string up to 73 bytes, must fail and must give a reason.
    for (size_t size = 0; size < good.size(); ++size) {
        std::string error;
        EXPECT_FALSE(qk::ResourceFile::fromBytes(good.substr(0, size), &error)) << size;
        EXPECT_FALSE(error.empty()) << size;
    }

    // Worked cases: 0xFFFFFFFF is reported as 4294967295. A control text length of 3 at offset 68
    // asks for bytes 72 to 74, one byte past the 74-byte file, which gives "truncated".
    struct {
        const char *name;
        size_t at;
        uint32_t value; // written as 32 bits, or as the one byte at `at` when byteOnly
        bool byteOnly;
        const char *reason;
    } cases[] = {
        {"magic", 0, 'X', true, "bad magic"},
        {"format", kFormatAt, 2, true, "format version 2"},
        {"string count", kStringCountAt, 0xFFFFFFFF, false, "string count 4294967295 exceeds the file size"},
        {"string length", kStringLengthAt, 0x7FFFFFFF, false, "truncated"},
        {"string text", kStringTextAt, 0xFF, true, "not valid UTF-8"},
        {"dialog count", kDialogCountAt, 1000, false, "dialog count 1000 exceeds"},
        {"control count", kControlCountAt, 0x10000, false, "control count 65536 exceeds"},
        {"control kind", kControlKindAt, 0x77, true, "unknown control kind"},
        {"control text", kControlTextLengthAt, 3, false, "truncated"},
    };
    // byteOnly cases replace a single byte; the others overwrite a whole 32-bit field.
    for (const auto &c : cases) {
        std::string bytes = good;
        if (c.byteOnly)
            bytes[c.at] = static_cast<char>(c.value);
        else
            putU32(bytes, c.at, c.value);
        std::string error;
        EXPECT_FALSE(qk::ResourceFile::fromBytes(bytes, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }

    std::string error;
    // One extra trailing byte is rejected and counted in the message.
    EXPECT_FALSE(qk::ResourceFile::fromBytes(good + '\0', &error));
    EXPECT_NE(error.find("1 bytes after the end"), std::string::npos) << error;

    // resourceFileBytes writes these duplicate ids as given, and the loader then refuses them:
    // equal ids count as out of order.
    const qk::ResourceString twice[] = {{5, "a"}, {5, "b"}};
    EXPECT_FALSE(
        qk::ResourceFile::fromBytes(qk::resourceFileBytes(qk::ResourceTable(1, "", twice, {})), &error));
    EXPECT_NE(error.find("out of order"), std::string::npos) << error;
}

TEST_F(Root, LoadNamesTheFileAndSetsTheLastError) {
    std::string error;
    // The file is never created.
    std::string missing = path("missing.qkres");
    EXPECT_FALSE(qk::ResourceFile::load(missing, &error));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // rfind(..., 0) == 0 checks that the message starts with the file name.
    EXPECT_EQ(error.rfind(missing + ": ", 0), 0u) << error;

    // 32 bytes ends two bytes into the four-byte dialog count field.
    std::string cut = writeFile("cut.qkres", smallBytes().substr(0, kDialogCountAt + 2));
    EXPECT_FALSE(qk::ResourceFile::load(cut, &error));
    // Bad content gives ERROR_BAD_FORMAT, where a missing file gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;
}

// Every message must begin with its 1-based source line number. Blank and comment lines count
// toward it.
TEST(ResourceSource, ErrorsNameTheLine) {
    struct {
        const char *source;
        const char *error; // the start of the message
    } cases[] = {
        {"version 1\nstring 7 \"a\"\n\nstring 7 \"b\"\n", "4: duplicate string id 7 (first on line 2)"},
        {"version 1\n# comment\nstring 7 \"a\\q\"\n", "3: bad escape: \\q"},
        {"version 1\nstring 7 \"\\x4\"\n", "2: bad escape: \\x needs 2 hex digits"},
        {"version 1\nstring 7 \"\\uD800\"\n", "2: bad escape: no character U+D800"},
        {"version 1\nstring 7 \"\\xFF\"\n", "2: string text is not valid UTF-8"},
        {"version 1\nstring 7 \"open\n", "2: text without its closing"},
        {"version 1\nstring 7\n", "2: expected string text in quotes"},
        {"version 1\n\"stray\"\n", "2: text without a \"string\" statement"},
        {"version 1\nstring x \"a\"\n", "2: expected string id, found 'x'"},
        {"# nothing\n", "1: missing \"version\" line"},
        {"string 1 \"a\"\nversion 1\n", "1: the first statement must be \"version\""},
        {"version 0x100000000\n", "1: version number 0x100000000 is out of range"},
        {"version 1\nlanguage ../x\n", "2: bad language code"},
        {"version 1\ncontrol edit 1 \"\" 0 0 1 1\n", "2: \"control\" outside a dialog"},
        {"version 1\ndialog 5 \"D\" 10 10\ncontrol edit 3 \"\" 0 0 1 1\n", "2: dialog 5 has no \"end\""},
        {"version 1\ndialog 5 \"D\" 10 10\ncontrol edit 3 \"\" 0 0 1 1\ncontrol check 3 \"\" 0 0 1 1\nend\n",
         "4: duplicate control id 3 in dialog 5 (first on line 3)"},
        {"version 1\ndialog 5 \"D\" 10 10\ncontrol slider 3 \"\" 0 0 1 1\nend\n",
         "3: unknown control kind 'slider'"},
        {"version 1\ndialog 5 \"D\" 10 10\ncontrol edit 3 \"\" 0 0 1 1 default|bold\nend\n",
         "3: unknown style 'bold'"},
        {"version 1\ndialog 5 \"D\" 10 -10\nend\n", "2: dialog height -10 is out of range"},
        {"version 1\ndialog 5 \"D\" 10 10\nend\ndialog 5 \"E\" 1 1\nend\n",
         "4: duplicate dialog id 5 (first on line 2)"},
        {"version 1\nend\n", "2: \"end\" without a dialog"},
        {"version 1\nstrings 1 \"a\"\n", "2: unknown statement 'strings'"},
        {"version 1 2\n", "1: unexpected '2' at the end of the line"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(qk::ResourceFile::fromSource(c.source, &error)) << c.source;
        EXPECT_TRUE(error.starts_with(c.error)) << c.source << "\ngave: " << error;
    }
}

TEST(ResourceSource, CommentsContinuationsAndLineEnds) {
    std::string error;
    // The source starts with a byte order mark, uses CRLF line ends, has no final newline, and
    // adds a quoted continuation on its own line after a blank line.
    auto t = qk::ResourceFile::fromSource("\xEF\xBB\xBFversion 7 # trailing comment\r\n"
                                          "string 1 \"a # not a comment\" \"b\" // comment\r\n"
                                          "\r\n"
                                          "   \"c\"\r\n"
                                          "string 2 \"x\"",
                                          &error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ(t->version(), 7u);
    // With no language statement, the language reads back empty.
    EXPECT_EQ(t->language(), "");
    // Adjacent quoted pieces are joined: "a # not a comment" + "b" + "c". A # inside quotes is
    // text.
    EXPECT_EQ(t->findString(1), "a # not a commentbc");
    EXPECT_EQ(t->findString(2), "x");
}

TEST_F(Root, QkrcReportsErrorsWithFileAndLineAndWritesNothing) {
    std::string output;
    std::string dup = writeFile("dup.qkrc", "version 1\nstring 7 \"a\"\nstring 7 \"b\"\n");
    std::string out = path("dup.qkres");
    // Exit code 1 means a source error. The message is "file:line: text".
    EXPECT_EQ(qk::test::runProgram("qkrc", {dup, "-o", out}, &output), 1);
    EXPECT_EQ(output, dup + ":3: duplicate string id 7 (first on line 2)\n");
    struct stat st;
    // After the error no output file exists.
    EXPECT_NE(::stat(out.c_str(), &st), 0);

    std::string esc = writeFile("esc.qkrc", "version 1\nstring 7 \"bad \\z\"\n");
    // The --cpp output mode reports source errors the same way.
    EXPECT_EQ(qk::test::runProgram("qkrc", {esc, "--cpp", path("esc.cpp"), "--name", "x"}, &output), 1);
    EXPECT_EQ(output, esc + ":2: bad escape: \\z\n");

    EXPECT_EQ(qk::test::runProgram("qkrc", {"--help"}, &output), 0);
    EXPECT_NE(output.find("usage: qkrc"), std::string::npos);
    // dup would give exit 1 if it were parsed, so exit 2 shows that qkrc refused each of these
    // argument lists.
    for (const auto &args :
         std::vector<std::vector<std::string>>{{},
                                               {dup},
                                               {dup, "--cpp", path("x.cpp")},
                                               {dup, "--cpp", path("x.cpp"), "--name", "9x"},
                                               {dup, "-q"}})
        EXPECT_EQ(qk::test::runProgram("qkrc", args, &output), 2) << output;
    // An input file that cannot be read gives 1, the same code as a source error.
    EXPECT_EQ(qk::test::runProgram("qkrc", {path("absent.qkrc"), "-o", out}, &output), 1);
}

// Covers these cases: a .dll ending in either case is replaced, backslashes become forward
// slashes, a name without an extension gains one, a dot in a directory name is not an extension,
// and an existing .qkres is kept.
TEST(ResourceFilePath, ReplacesTheLibraryExtension) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"C:\\bin\\qkdirectstatus_res_de.dll", "C:/bin/qkdirectstatus_res_de.qkres"},
        {"/opt/qk/qklayoutreaderresDEU.DLL", "/opt/qk/qklayoutreaderresDEU.qkres"},
        {"/opt/qk/stringres85_en", "/opt/qk/stringres85_en.qkres"},
        {"/opt/q.k/name", "/opt/q.k/name.qkres"},
        {"/opt/qk/texts.qkres", "/opt/qk/texts.qkres"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qk::resourceFilePath(c.in), c.out);
}

} // namespace
