// Line-by-line editing of configuration files.
#include "setuptest.h"

#include "textfile.h"

#include "qkwin/filesys.h"

#include <sys/stat.h>

namespace {

class TextFile : public setuptest::SetupFixture {
  protected:
    // Named once the fixture has made its root: a member initialiser would run
    // before that and name a file outside it, shared by tests run side by side.
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        file_ = path("obj.conf");
    }
    // Path of the file each test writes and edits; it stays empty until SetUp runs.
    std::string file_;
};

// Tokens of the pattern are separated by "[]". Unordered, they match in any order and without
// regard to case; ordered, they must appear in sequence. A line missing any token fails.
TEST_F(TextFile, TokensMatchInAnyOrderWithoutCase) {
    const char *pattern = "ObjectType[]fn=\"force-type\"[]type=\"text/plain\"";
    struct Case {
        const char *line;
        bool ordered, match;
    } cases[] = {
        {"OBJECTTYPE FN=\"force-type\" type=\"TEXT/PLAIN\"\n", false, true},
        {"type=\"text/plain\" fn=\"force-type\" ObjectType\n", false, true},
        {"type=\"text/plain\" fn=\"force-type\" ObjectType\n", true, false},
        {"ObjectType fn=\"force-type\"\n", false, false},
    };
    for (const Case &c : cases) {
        char line[512];
        // The call is given a writable copy of the literal.
        std::strcpy(line, c.line);
        EXPECT_EQ(LineMatchesTokens(line, pattern, c.ordered, false), c.match) << c.line;
    }
    char line[] = "Any Line";
    // A pattern made only of separators has no token and matches any line. With the last argument
    // true, "LINE" no longer matches "Line".
    EXPECT_TRUE(LineMatchesTokens(line, "[][]", false, false));
    EXPECT_FALSE(LineMatchesTokens(line, "LINE", false, true));
}

TEST_F(TextFile, FindCountsLinesOfTheReadUnit) {
    char line[512] = "untouched";
    int number = -5;
    // A missing file gives -2 and leaves both the line buffer and the number untouched.
    EXPECT_EQ(FindLineInFile(path("missing").c_str(), "x", line, &number), -2);
    EXPECT_STREQ(line, "untouched");
    EXPECT_EQ(number, -5);

    std::string text;
    for (int i = 1; i <= 11; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    write(file_, text + std::string(700, 'x') + "Tail\n");
    // The 700-character line counts as two lines.
    EXPECT_EQ(FindLineInFile(file_.c_str(), "tail", line, &number), 0);
    EXPECT_EQ(number, 13);
    // The found line comes back lowercased, with its line end turned into "\n".
    EXPECT_EQ(std::string(line), std::string(189, 'x') + "tail\n");
    EXPECT_EQ(FindLineInFile(file_.c_str(), "LINE 3", line, &number), 0);
    EXPECT_STREQ(line, "line 3\n");
    // A line that is not found gives -1. The line buffer may be null, and number still reads 13.
    EXPECT_EQ(FindLineInFile(file_.c_str(), "nowhere", nullptr, &number), -1);
    EXPECT_EQ(number, 13);
    EXPECT_EQ(InsertLineInFile(file_.c_str(), "added", number, QK_LINE_MODE_AFTER), 1);
    EXPECT_EQ(read(file_).substr(read(file_).size() - 13), "Tail\r\nadded\r\n");
}

TEST_F(TextFile, InsertAndDeleteRewriteTheFileWithCarriageReturns) {
    struct Case {
        const char *before;
        int number, mode;
        const char *after;
    } cases[] = {
        {"a\nb\nc\n", 2, QK_LINE_MODE_BEFORE, "a\r\nnew\r\nb\r\nc\r\n"},
        {"a\nb\nc\n", 2, QK_LINE_MODE_AFTER, "a\r\nb\r\nnew\r\nc\r\n"},
        {"a\nb\nc\n", 2, QK_LINE_MODE_REPLACE, "a\r\nnew\r\nc\r\n"},
        {"a\nb", 2, QK_LINE_MODE_AFTER, "a\r\nb\r\nnew\r\n"},
        {"a\r\nb\r\n", 0, QK_LINE_MODE_AFTER, "a\r\nb\r\n\r\nnew\r\n"},
        {"", 0, QK_LINE_MODE_AFTER, "\r\nnew\r\n"},
    };
    for (const Case &c : cases) {
        write(file_, c.before);
        EXPECT_EQ(InsertLineInFile(file_.c_str(), "new", c.number, c.mode), 1) << c.before;
        EXPECT_EQ(read(file_), c.after) << c.before << " " << c.mode;
    }
    write(file_, "a\nb\nc\n");
    chmod(file_.c_str(), 0640);
    EXPECT_EQ(DeleteLinesInFile(file_.c_str(), 2, 2), 1);
    EXPECT_EQ(read(file_), "a\r\nc\r\n");
    struct stat st;
    ASSERT_EQ(stat(file_.c_str(), &st), 0);
    // The rewrite keeps the file's permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A read-only file refuses an insertion; a deletion makes it writable.
    SetFileAttributesA(file_.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(InsertLineInFile(file_.c_str(), "new", 1, QK_LINE_MODE_AFTER), 0);
    EXPECT_EQ(read(file_), "a\r\nc\r\n");
    EXPECT_EQ(DeleteLinesInFile(file_.c_str(), 1, 1), 1);
    EXPECT_EQ(read(file_), "c\r\n");
    // Inserting into a missing file fails rather than creating it.
    EXPECT_EQ(InsertLineInFile(path("missing").c_str(), "new", 0, QK_LINE_MODE_AFTER), 0);
}

} // namespace
