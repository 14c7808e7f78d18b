/*
 * Tests CTextFile, a file opened in Read, Write or Append mode and used line by line. readLine
 * hands out each line without its LF, CR LF or CR CR LF end, from a buffer that grows in steps
 * given to the constructor. It returns false at the end of the file or outside Read mode.
 * writeString only works in Write or Append mode, and close returns false when written data could
 * not be stored.
 */
#include "ctextfile.h"

#include "qktest.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using V = std::vector<std::string>;

class CTextFileTest : public qk::test::RootFixture {
  protected:
    // Reads a whole file with the given growth step, or gives the single entry "(not opened)" when
    // open fails.
    static V lines(const std::string &p, int step) {
        CTextFile file(step);
        V out;
        if (!file.open(p.c_str(), CTextFile::Read))
            return {"(not opened)"};
        const char *line;
        while (file.readLine(line))
            out.emplace_back(line);
        return out;
    }
};

TEST_F(CTextFileTest, ReadsEveryLineEndForm) {
    std::string longLine(300, 'x');
    struct Case {
        const char *name;
        std::string content;
        V want;
    } cases[] = {
        {"lf", "a\nb\n", {"a", "b"}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"crcrlf", "a\r\r\nb\r\r\n", {"a", "b"}},
        {"nofinal", "a\n\nlast", {"a", "", "last"}},
        {"long", longLine + "\r\n" + longLine, {longLine, longLine}}, // longer than the growth step
        {"exact", std::string(7, 'y') + "\n", {std::string(7, 'y')}}, // fills the buffer exactly
        {"empty", "", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lines(writeFile(c.name, c.content), 8), c.want) << c.name;
    EXPECT_EQ(lines(path("missing"), 8), V{"(not opened)"});
}

TEST_F(CTextFileTest, Modes) {
    std::string p = path("t.txt");
    CTextFile file;
    // An unknown mode value and Closed itself are refused, and the file stays Closed.
    EXPECT_FALSE(file.open(p.c_str(), 4));
    EXPECT_FALSE(file.open(p.c_str(), CTextFile::Closed));
    EXPECT_EQ(file.getMode(), CTextFile::Closed);

    ASSERT_TRUE(file.open(p.c_str(), CTextFile::Write));
    EXPECT_NE(file.getStream(), nullptr);
    const char *line;
    EXPECT_FALSE(file.readLine(line)); // not in write mode
    EXPECT_TRUE(file.writeString("one\r\n"));
    EXPECT_TRUE(file.close());
    EXPECT_EQ(file.getStream(), nullptr);
    EXPECT_FALSE(file.writeString("closed"));
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // A file created by Write can be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(file.open(p.c_str(), CTextFile::Append));
    EXPECT_TRUE(file.writeString("two"));
    file.close();
    // Append adds at the end of the file and writes no line break of its own.
    EXPECT_EQ(readFile(p), "one\r\ntwo");

    ASSERT_TRUE(file.open(p.c_str(), CTextFile::Read));
    EXPECT_FALSE(file.writeString("x")); // not in read mode
    ASSERT_TRUE(file.readLine(line));
    EXPECT_STREQ(line, "one");
    // Opening again closes first; writing truncates.
    ASSERT_TRUE(file.open(p.c_str(), CTextFile::Write));
    file.close();
    // Reopening for Write empties what had been written before.
    EXPECT_EQ(readFile(p), "");
}

TEST_F(CTextFileTest, FailedWriteIsReported) {
    CTextFile file;
    // /dev/full can be opened, but every write to it fails for lack of space. writeString's result
    // is not checked here, so the failure is expected to show up at close.
    ASSERT_TRUE(file.open("/dev/full", CTextFile::Append));
    file.writeString("data that never reaches the disk");
    EXPECT_FALSE(file.close());
}

} // namespace
