// The host's settings and log, in the test process: the flag's forms, the
// folders, the log file's bytes, and a log that cannot be written.
#include "cerrorinfo.h"
#include "cworkerlog.h"
#include "cworkersettings.h"
#include "hostfixture.h"

#include "qkwin/registry.h"

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace {

// Runs the settings reader and the log writer inside the test process, without starting a host, on
// the same settings key.
class HostSettings : public qk::test::RootFixture {
  protected:
    static void set(const char *name, const std::string &value) { setHostSetting(name, value); }
    std::vector<std::string> logs() {
        std::vector<std::string> out;
        for (auto &e : std::filesystem::directory_iterator(path("log")))
            out.push_back(e.path().string());
        return out;
    }
};

TEST_F(HostSettings, FullLoggingOnlyForANumberAboveZero) {
    struct {
        const char *value;
        bool on;
    } cases[] = {{nullptr, false}, {"0", false}, {"-4", false}, {"yes", false}, {"12x", false},
                 {"", false},      {"1", true},  {"+25", true}, {"007", true}};
    for (auto &c : cases) {
        if (c.value)
            set("Enable Full Logging", c.value);
        CWorkerSettings s;
        s.read();
        EXPECT_EQ(s.enableFullLogging, c.on) << (c.value ? c.value : "absent");
    }
    // A value that is not a number leaves the flag as it was.
    CWorkerSettings s;
    s.enableFullLogging = true;
    set("Enable Full Logging", "word");
    s.read();
    EXPECT_TRUE(s.enableFullLogging);
}

TEST_F(HostSettings, FoldersEndInASeparator) {
    set("Path Load", "/opt/qk/lib");
    set("Path Log", "/var/log/qk/");
    set("Path Temp", "C:\\temp\\");
    CWorkerSettings s;
    s.read();
    // A separator is added only when missing. A value already ending in a backslash is kept as it
    // is.
    EXPECT_EQ(s.pathLoad, "/opt/qk/lib/");
    EXPECT_EQ(s.pathLog, "/var/log/qk/");
    EXPECT_EQ(s.pathTemp, "C:\\temp\\");
    // reset empties all three folders.
    s.reset();
    EXPECT_TRUE(s.pathLoad.isEmpty() && s.pathLog.isEmpty() && s.pathTemp.isEmpty());
}

TEST_F(HostSettings, LogFileHeaderLinesAndMode) {
    writeFile("log/.keep", "");
    std::filesystem::remove(path("log/.keep"));
    CWorkerSettings s;
    // The log folder is given without a trailing separator, and the file still lands inside it.
    s.pathLog = path("log").c_str(); // no trailing separator
    CWorkerLog log(s);
    // With logging off, write succeeds but no file is created. The file appears with the first
    // write while logging is on.
    EXPECT_EQ(log.write("dropped"), DS_OK);
    EXPECT_TRUE(logs().empty()) << "no file while logging is off";
    s.enableFullLogging = true;
    EXPECT_EQ(log.write("caf\xE9"), DS_OK);
    EXPECT_EQ(log.writeStatus(static_cast<DirectStatus>(-1)), DS_OK);
    auto files = logs();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename().string().rfind("qkdirecthost", 0), 0u);
    EXPECT_EQ(readFile(files[0]),
              "[Quorvel KelM Native Driver Worker Error Log]\r\ncaf\xC3\xA9\r\nError Status: -1\r\n");
    EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A second log of the same moment gets a file of its own.
    CWorkerLog other(s);
    // A second log object creates a second file rather than appending to the first.
    other.write("x");
    EXPECT_EQ(logs().size(), 2u);
}

TEST_F(HostSettings, AFailedLogWriteKeepsTheRecordedStatus) {
    writeFile("log/.keep", "");
    // These are the process-wide settings and log that the host itself uses. The marker file stays
    // in the folder.
    CWorkerSettings &s = getWorkerSettings();
    s.pathLog = path("log/").c_str();
    s.enableFullLogging = true;
    ASSERT_EQ(getWorkerLog().write("first"), DS_OK);
    // Files may grow no further: every later write fails.
    signal(SIGXFSZ, SIG_IGN);
    // The hard limit is kept from the current one so that it can be restored at the end.
    struct rlimit limit = {0, 0};
    getrlimit(RLIMIT_FSIZE, &limit);
    // The header (47 bytes) and "first" with CRLF (7 bytes) already take 54 bytes. The 61-byte
    // line cannot fit below 64, and SIGXFSZ being ignored makes the write fail instead of ending
    // the process.
    struct rlimit small = {64, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_EQ(getWorkerLog().write("a line far too long to fit below the limit of the file size"),
              DS_LOG_FILE);
    CErrorInfo info;
    // set returns the status it records and keeps the text as argument 0.
    EXPECT_EQ(info.set(DS_FIELD, "f"), DS_FIELD);
    EXPECT_EQ(info.getStatus(), DS_FIELD);
    EXPECT_EQ(info.getArg(0), "f");
    EXPECT_EQ(info.set(DS_OK), DS_OK);
    EXPECT_TRUE(info.getArg(0).isEmpty()) << "a new status empties the texts";
    // The original limit comes back, so later tests in the process can write files again.
    setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace
