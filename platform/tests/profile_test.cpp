#include "qkwin/profile.h"

#include "qktest.h"

#include <string>
#include <vector>

namespace {

class ProfileTest : public qk::test::RootFixture {
  protected:
    // The section's strings; *result the function's answer.
    std::vector<std::string> section(const std::string &file, const char *name, DWORD size = 4096,
                                     DWORD *result = nullptr) {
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
    EXPECT_EQ(section(file, "Users"), (std::vector<std::string>{"bob=pw , Staff", "noequals", "key="}));
    EXPECT_EQ(section(file, "other"), std::vector<std::string>{"a=1"});
    EXPECT_TRUE(section(file, "Missing").empty());
    DWORD n = 1;
    EXPECT_TRUE(section(path("absent.ini"), "Users", 64, &n).empty());
    EXPECT_EQ(n, 0u);
}

TEST_F(ProfileTest, AFullBufferAnswersSizeMinusTwo) {
    std::string file = writeFile("cfg.ini", "[S]\nfirst=1\nsecond=2\n");
    DWORD n = 0;
    EXPECT_EQ(section(file, "S", 64, &n), (std::vector<std::string>{"first=1", "second=2"}));
    EXPECT_EQ(n, 17u);
    EXPECT_EQ(section(file, "S", 12, &n), (std::vector<std::string>{"first=1", "se"}));
    EXPECT_EQ(n, 10u);
    // Growing the buffer until the answer is below size - 2 reads it whole.
    DWORD size = 4;
    while (section(file, "S", size, &n), n == size - 2)
        size *= 2;
    EXPECT_EQ(size, 32u);
}

} // namespace
