/*
 * Tests CLogFile and CErrorLog against files in a scratch folder under the test root. CLogFile is
 * opened with a minimum level, a folder, a base name and an optional extension. It writes the
 * messages whose level passes, turns each line feed into CR LF, and can hold messages in a batch
 * until the batch ends. CErrorLog reads its folder and level from the registry values the
 * fixture's log helper sets, and it creates its file and header only at the first message.
 */
#include "clogfile.h"

#include "testsupport.h"

#include "qktest.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char *kKey = "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX";

class LogTest : public qk::test::RootFixture {
  protected:
    std::vector<std::string> files(const std::string &dir) {
        std::vector<std::string> out;
        if (fs::exists(dir))
            for (const auto &e : fs::directory_iterator(dir))
                out.push_back(e.path().string());
        return out;
    }
    // Stores the folder and level that a CErrorLog reads when constructed, so each test sets them
    // before creating one.
    void log(const char *path, DWORD level) {
        xmltest::setString(HKEY_LOCAL_MACHINE, kKey, "Log Path", path);
        xmltest::setDword(HKEY_LOCAL_MACHINE, kKey, "Logging Level", level);
    }
};

// Variadic front end, so vprint can be reached with a va_list.
void print(CLogFile &log, unsigned short level, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    log.vprint(level, fmt, args);
    va_end(args);
}

TEST_F(LogTest, OpensByTheRulesAndWritesCrLf) {
    std::string dir = path("logs/");
    fs::create_directories(dir);
    CLogFile log;
    // Open fails with an empty or NULL base name and with a folder that does not exist.
    EXPECT_EQ(log.open(0, "", "qkbodyreader", nullptr), 0);
    EXPECT_EQ(log.open(1, dir.c_str(), "", nullptr), 0);
    EXPECT_EQ(log.open(1, dir.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(log.open(1, path("missing/").c_str(), "m", nullptr), 0);
    ASSERT_EQ(log.open(0, dir.c_str(), "qkbodyreader", ".txt"), 1);
    EXPECT_EQ(log.open(0, dir.c_str(), "again", nullptr), 0); // already open
    std::string name = log.path();
    // The name starts with the folder, the base name, an underscore, the process id and another
    // underscore, and it ends in the given extension.
    std::string prefix = dir + "qkbodyreader_" + std::to_string(getpid()) + "_";
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // No permission bits are set for group or others.
    EXPECT_EQ(st.st_mode & 077, 0u);
    log.write(1, "one\ntwo\n");
    // A level-0 message is dropped even with a minimum of 0, while level 9 passes.
    log.write(0, "never\n");
    print(log, 9, "%d-%s\n", 3, "x");
    log.close();
    EXPECT_EQ(readFile(name), "one\r\ntwo\r\n3-x\r\n");

    CLogFile min2;
    ASSERT_EQ(min2.open(2, dir.c_str(), "min2", nullptr), 1);
    // With a minimum of 2, level 1 is dropped.
    min2.write(1, "dropped\n");
    min2.write(2, "two\n");
    min2.write(3, "three\n");
    std::string name2 = min2.path();
    min2.close();
    EXPECT_EQ(readFile(name2), "two\r\nthree\r\n");
}

// Each message is on disk once written, except within a batch, whose end
// puts them all there.
TEST_F(LogTest, MessagesReachTheFileAtOnceOrAtTheEndOfABatch) {
    std::string dir = path("logs/");
    fs::create_directories(dir);
    CLogFile log;
    ASSERT_EQ(log.open(1, dir.c_str(), "batch", nullptr), 1);
    std::string name = log.path();
    log.write(1, "one\n");
    EXPECT_EQ(readFile(name), "one\r\n");
    log.batch(true);
    log.write(1, "two\n");
    log.write(1, "three\n");
    EXPECT_EQ(readFile(name), "one\r\n");
    log.batch(false);
    EXPECT_EQ(readFile(name), "one\r\ntwo\r\nthree\r\n");
    log.write(1, "four\n");
    EXPECT_EQ(readFile(name), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST_F(LogTest, ErrorLogWritesItsHeaderAtTheFirstMessage) {
    std::string dir = path("logs");
    fs::create_directories(dir);
    log(dir.c_str(), 1); // no trailing separator: one is added
    CErrorLog errors("qklayoutreader");
    // The level comes from the registry value set above.
    EXPECT_EQ(errors.level(), 1);
    EXPECT_EQ(std::string(errors.folder()), dir + "/");
    EXPECT_TRUE(files(dir).empty()); // nothing before the first message
    EXPECT_EQ(errors.print("bad %s", "thing\n"), 1);
    EXPECT_EQ(errors.print("second\n"), 1);
    std::vector<std::string> f = files(dir);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(fs::path(f[0]).filename().string().substr(0, 15), "qklayoutreader_");
    errors.close();
    EXPECT_EQ(readFile(f[0]), "[IKR (qklayoutreader) Error Log]\r\nbad thing\r\nsecond\r\n");
}

TEST_F(LogTest, ErrorLogLevelRule) {
    struct {
        const char *path; // relative to the root; NULL: not set
        DWORD level;
        int files; // files created by one message
        bool empty;
    } cases[] = {
        {"a", 2, 1, true},  // above 1: the file exists but stays empty
        {"b", 0, 0, false}, // level 0: off
        {"", 1, 0, false},  // no path: off
        {nullptr, 0, 0, false},
    };
    for (const auto &c : cases) {
        // A NULL or empty path leaves dir empty and skips the file checks.
        std::string dir = c.path && *c.path ? path(c.path) : "";
        if (!dir.empty())
            fs::create_directories(dir);
        // A NULL path writes nothing, so the registry keeps what the previous case set.
        if (c.path)
            log(dir.c_str(), c.level);
        CErrorLog errors("qkbodyreader");
        // print reports 1 in every case, whether or not logging is on.
        EXPECT_EQ(errors.print("message\n"), 1);
        errors.close();
        if (!dir.empty()) {
            std::vector<std::string> f = files(dir);
            ASSERT_EQ(static_cast<int>(f.size()), c.files) << dir;
            if (c.empty && !f.empty()) {
                EXPECT_EQ(readFile(f[0]), "");
            }
        }
    }
}

TEST_F(LogTest, ErrorLogSurvivesAMissingFolderAndRefusesALongPath) {
    std::string dir = path("later/");
    log(dir.c_str(), 1);
    CErrorLog errors("qklayoutreader");
    // While the folder is missing the message fails, but the log stays usable, and the header goes
    // out with the first message that succeeds.
    EXPECT_EQ(errors.print("lost\n"), 0);
    fs::create_directories(dir);
    EXPECT_EQ(errors.print("kept\n"), 1);
    errors.close();
    std::vector<std::string> f = files(dir);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(readFile(f[0]), "[IKR (qklayoutreader) Error Log]\r\nkept\r\n");

    // 262 bytes and a separator fill the 264-byte field; one more is too long.
    std::string fits = "/" + std::string(261, 'f');
    log(fits.c_str(), 1);
    EXPECT_EQ(CErrorLog("m").level(), 1);
    log((fits + "g").c_str(), 1);
    CErrorLog tooLong("m");
    // A folder one byte too long turns logging off, yet print still returns 1.
    EXPECT_EQ(tooLong.level(), 0);
    EXPECT_EQ(tooLong.print("x\n"), 1);
}

} // namespace
