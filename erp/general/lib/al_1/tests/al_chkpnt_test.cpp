// Timing stamps, the checkpoint log, the statistics log and the porting-set mode.
#include "al_chkpnt.h"
#include "al_fixture.h"
#include "al_isutl.h"
#include "al_log.h"
#include "al_psmode.h"
#include "al_testhooks_rt2.h"
#include "al_user.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class AlChkpnt : public AlRootFixture {
  protected:
    void SetUp() override {
        AlRootFixture::SetUp();
        unsetenv("CHKPNT");
        unsetenv("CHKPNT_FILE");
        al_chkpnt_reset_for_test();
        al_psmode_reset_for_test();
        al_log_open("chk", LOG_FILE);
    }
    void TearDown() override {
        al_chkpnt_reset_for_test();
        unsetenv("CHKPNT");
        unsetenv("CHKPNT_FILE");
        AlRootFixture::TearDown();
    }
    std::string chkFile() const { return kse("log/chkpnt" + std::to_string(getpid()) + ".log"); }
};

TEST(AlTiming, DiffAndCpuTime) {
    struct tm_stamp a = {10, 500000000, 0, 0, 0}, b = {12, 250000000, 0, 0, 0};
    EXPECT_EQ(tm_diff(&a, &b), 1750000);
    EXPECT_EQ(tm_diff(&b, &a), -1750000);
    int32_t t[4] = {-1, -1, -1, -1};
    EXPECT_GE(al_cputime(t), 0);
    EXPECT_GE(t[0], 0);
    EXPECT_EQ(t[2], 0);
    EXPECT_EQ(t[3], 0);
    EXPECT_EQ(dbg_times_on(2), 0);
    EXPECT_EQ(dbg_times_level(7), 0);
}

TEST_F(AlChkpnt, OffWithoutTheVariable) {
    struct tm_stamp s = {};
    tm_stamp(&s);
    tm_log(&s, "tag", "nothing");
    EXPECT_FALSE(std::filesystem::exists(chkFile()));
}

TEST_F(AlChkpnt, LinesWithLevelsAndOneLineFeed) {
    setenv("CHKPNT", "1", 1);
    setenv("CHKPNT_FILE", "", 1);
    struct tm_stamp outer, inner;
    tm_stamp(&outer);
    tm_stamp(&inner);
    tm_log(&inner, "inner", "count=%d\n\n", 3);
    tm_log(&outer, "outer", nullptr);
    std::string text = readFile(chkFile());
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines[0].rfind("DATE  :TIME .msec:LVL:deltaTim", 0), 0u);
    EXPECT_NE(lines[1].find(":001:"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(":Start:progname=chk, pid=" + std::to_string(getpid())), std::string::npos);
    // outer took level 0, inner level 1: lines show level + 1.
    EXPECT_NE(lines[2].find(":002:"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 14), ":inner:count=3");
    EXPECT_NE(lines[3].find(":001:"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[3].substr(lines[3].size() - 7), ":outer:");
    // Date field yymmdd: and time hhmmss.mmm:
    EXPECT_EQ(lines[2][6], ':');
    EXPECT_EQ(lines[2][13], '.');
}

TEST_F(AlChkpnt, UnopenableFileWarnsOnce) {
    setenv("CHKPNT", "1", 1);
    setenv("CHKPNT_FILE", path("no/such/dir/x.log").c_str(), 1);
    struct tm_stamp s = {};
    tm_stamp(&s);
    tm_stamp(&s);
    std::string log = readFile(kse("log/chk.log"));
    size_t first = log.find("Failed to open file '");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Failed to open file '", first + 1), std::string::npos);
}

TEST_F(AlChkpnt, StatisticsLogRecords) {
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(path(""));
    unsigned char data[16] = {0, 1, 0, 2, 0, 0, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    unsigned char expected[16];
    memcpy(expected, data, sizeof data);
    stat_to_net(0, expected);
    EXPECT_EQ(tm_send(0, data, 65534), -1);
    EXPECT_EQ(tm_send(0, nullptr, 3), 0);
    EXPECT_EQ(tm_send(0, data, 16), 28);
    std::filesystem::current_path(cwd);
    std::string bytes = readFile(path("blatlog"));
    ASSERT_EQ(bytes.size(), 28u);
    uint32_t pid;
    memcpy(&pid, bytes.data() + 4, 4);
    EXPECT_EQ(ntohl(pid), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(bytes.substr(8, 4), std::string("\0\0\0\x10", 4));
    EXPECT_EQ(bytes.substr(12), std::string(reinterpret_cast<char *>(expected), 16));
}

TEST(AlHostAddr, LocalAndNamedAddresses) {
    EXPECT_EQ(ipc_host_addr("127.0.0.1"), inet_addr("127.0.0.1"));
    EXPECT_EQ(ipc_host_addr("no-such-host.invalid"), 0u);
    EXPECT_NE(ipc_local_addr(), 0u);
    EXPECT_EQ(ipc_host_addr(""), ipc_local_addr());
}

TEST_F(AlChkpnt, PortingSetModeFromTheObjectPath) {
    writeKse("lib/user/utester", "pacc: pkg\n");
    ASSERT_EQ(init_user(), 0);
    // No object file: not decided.
    writeKse("lib/fdpkg.6.1", "ott:" + kse("TTB40_C") + "\n");
    EXPECT_FALSE(determine_psmode());
    EXPECT_NE(readFile(kse("log/chk.log")).find("Could not explode 'F_OBJ:ottiex1287'"), std::string::npos);
    char found[256];
    EXPECT_EQ(obj_find("ottiex1287", found, sizeof found), 0);
    EXPECT_STREQ(found, "");

    writeKse("TTB40_C/ottiex/oiex1287", "x");
    EXPECT_EQ(obj_find("ottiex1287", found, sizeof found), 1);
    EXPECT_EQ(std::string(found), kse("TTB40_C/ottiex/oiex1287"));
    EXPECT_TRUE(determine_psmode());
    EXPECT_EQ(al_psmode(), 0);
}

TEST_F(AlChkpnt, PortingSetModeB) {
    writeKse("lib/user/utester", "pacc: pkg\n");
    ASSERT_EQ(init_user(), 0);
    writeKse("lib/fdpkg.6.1", "ott:" + kse("ttb40b") + "\n");
    writeKse("ttb40b/ottiex/oiex1287", "x");
    EXPECT_TRUE(determine_psmode());
    EXPECT_EQ(al_psmode(), 1);
}

TEST_F(AlChkpnt, InstallPackageNeedsNoObject) {
    writeKse("lib/user/utester", "pacc: Install\n");
    ASSERT_EQ(init_user(), 0);
    EXPECT_TRUE(determine_psmode());
    EXPECT_EQ(al_psmode(), 0);
}

} // namespace
