// The memo store and the version table.
#include "ckpmemo.h"
#include "driverfixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

using drvtest::DriverFixture;

namespace {

// Settings are read after the fixture's SetUp, so each memo sees the configured temp folder.
class MemoTest : public DriverFixture {
  protected:
    void SetUp() override {
        DriverFixture::SetUp();
        getSettings().read();
    }
    // Counts the entries whose names do not start with '.', which skips "." and "..". A folder
    // that cannot be opened counts as 0.
    int filesIn(const std::string &folder) const {
        int n = 0;
        if (DIR *dir = opendir(folder.c_str())) {
            while (dirent *e = readdir(dir))
                n += e->d_name[0] != '.';
            closedir(dir);
        }
        return n;
    }
};

TEST_F(MemoTest, TextsFollowEachOtherAndReadBack) {
    CKPMemo memo;
    ASSERT_TRUE(memo.isOpen());
    // The file is private and has no name on disk while it is open.
    EXPECT_EQ(filesIn(path("tmp")), 0);
    struct Add {
        const char *text;
        uint32_t length, offset;
    };
    // Offsets run on from the texts before: alpha sits at 0, the empty text takes no room at 5,
    // and bravo!! also starts at 5.
    const Add adds[] = {{"alpha", 5, 0}, {"", 0, 5}, {"bravo!!", 7, 5}};
    for (const Add &a : adds) {
        // Both outputs start at 99, so the test shows that add writes each of them.
        uint32_t length = 99, offset = 99;
        EXPECT_TRUE(memo.add(a.text, a.length, length, offset));
        EXPECT_EQ(length, a.length);
        EXPECT_EQ(offset, a.offset);
    }
    char buffer[16] = {};
    uint32_t read = 0;
    EXPECT_TRUE(memo.fetch(buffer, 7, 5, read));
    EXPECT_EQ(std::string(buffer, read), "bravo!!");
    // The store holds 5+0+7 = 12 bytes, so a 4-byte read at 10 gets only the 2 bytes there and
    // reports failure.
    EXPECT_FALSE(memo.fetch(buffer, 4, 10, read)); // past the end
    EXPECT_EQ(read, 2u);
    memo.close();
    // Once the memo is closed, a fetch fails even at offset 0.
    EXPECT_FALSE(memo.fetch(buffer, 1, 0, read));
}

TEST_F(MemoTest, AnUnusableTempFolderFailsEveryAddAndIsLogged) {
    // A plain file sits where the temp folder's parent should be, so the memo's temp file cannot
    // be created.
    writeFile("plain", "a file, not a folder");
    setSetting("Path Temp", path("plain/tmp"));
    getSettings().read();
    CKPMemo memo;
    EXPECT_FALSE(memo.isOpen());
    uint32_t length = 1, offset = 1;
    EXPECT_FALSE(memo.add("x", 1, length, offset));
    // A failed add zeroes both its length and its offset.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(offset, 0u);
    std::string log = logText();
    EXPECT_NE(log.find("Failed to create temporary file for memo."), std::string::npos);
    EXPECT_NE(log.find("Failed to add memo field to memo file: "), std::string::npos);
}

TEST_F(MemoTest, VersionsRecogniseConnectorsAndOfferTwo) {
    CKPVersionInfo info;
    // The code is taken from what follows "qkdirectlink", with or without a path and ".so". An
    // unknown code returns false and keeps the previous code.
    EXPECT_TRUE(info.set("/opt/bin/qkdirectlinkc71a.so"));
    EXPECT_STREQ(info.versionCode.c_str(), "c71a");
    EXPECT_STREQ(info.releaseName.c_str(), "KelM ERP 5.0c");
    EXPECT_STREQ(info.portingSet.c_str(), "7.1d");
    EXPECT_TRUE(info.set("qkdirectlinka73a"));
    EXPECT_STREQ(info.versionCode.c_str(), "a73a");
    EXPECT_FALSE(info.set("qkdirectlink9999"));
    EXPECT_STREQ(info.versionCode.c_str(), "a73a");

    // The version table is filled only after initDriver runs against the fake bridge. An index
    // past its two entries gives an empty code.
    drvtest::FakeBridge fake;
    fake.configure(drvtest::defaultScenario());
    ASSERT_EQ(initDriver(nullptr), SQL_OK);
    CKPVersions &versions = getVersions();
    ASSERT_EQ(versions.getCount(), 2);
    EXPECT_STREQ(versions.getCode(0).c_str(), "42b7");
    EXPECT_STREQ(versions.getCode(1).c_str(), "c71a");
    EXPECT_STREQ(versions.getCode(2).c_str(), "");
    EXPECT_STREQ(versions.getDisplayText(0).c_str(), "KelM 4c (porting set 6.1c.06)");
}

} // namespace
