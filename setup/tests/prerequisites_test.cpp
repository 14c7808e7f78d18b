// Prerequisite checks, redistributable programs and progress.
#include "setuptest.h"

#include "actions.h"
#include "prerequisites.h"
#include "redisterrors.h"

#include "qkwin/filesys.h"
#include "qkwin/sysdirs.h"

#include <cstdlib>

namespace {

using setuptest::json;

// Builds the Error table from kQkRedistErrors, so that lines such as "Error 25100: " carry the
// package's messages.
json errorTable() {
    json rows = json::array();
    for (const QkRedistError &e : kQkRedistErrors)
        rows.push_back({e.id, e.message});
    return json{{"columns", {"Error:i", "Message"}}, {"rows", rows}};
}

class Prerequisites : public setuptest::SetupFixture {
  protected:
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        // Shrinks the stubs' sleeps; TearDown removes QK_TIME_SCALE before the base teardown runs.
        scaleTime(0.01);
        source_ = path("source") + "/";
        qk::makeDirs(source_ + "redist");
        char folder[260];
        // The system directory is created because checks look there for DLLs, such as ws2_32.dll
        // below.
        GetSystemDirectoryA(folder, sizeof folder);
        system_ = std::string(folder) + "/";
        qk::makeDirs(system_);
    }
    void TearDown() override {
        unsetenv("QK_TIME_SCALE");
        setuptest::SetupFixture::TearDown();
    }
    void openWith(json properties = json::object()) {
        // SourceDir always overrides any value the caller passed.
        properties["SourceDir"] = source_;
        open(json{{"properties", properties}, {"tables", {{"Error", errorTable()}}}});
    }
    // A setup program on the source: the stub under that name.
    std::string program(const std::string &relative, const std::string &stub = "") {
        // Copies the stub program to the source. An optional ".stub" file beside it holds lines
        // such as "sleep 3000" and "exit 5" that decide what it does.
        std::string file = source_ + "redist/" + relative;
        qk::makeDirs(file.substr(0, file.rfind('/')));
        EXPECT_TRUE(CopyFileA((qk::test::binDir() + "/qkstubprog").c_str(), file.c_str(), FALSE));
        if (!stub.empty())
            write(file + ".stub", stub);
        return file;
    }
    long progressSum(int kind) const {
        long sum = 0;
        for (const std::string &l : log("Progress: " + std::to_string(kind) + " "))
            sum += std::strtol(l.c_str() + 12, nullptr, 10);
        return sum;
    }
    std::string source_, system_;
};

TEST_F(Prerequisites, RedistFilesAreSearchedByLanguage) {
    openWith();
    MSIHANDLE h = begin();
    CHeapString found;
    EXPECT_FALSE(FindRedistFile(h, "[SourceDir]redist", "hhupd.exe", found));
    std::vector<std::string> searched;
    for (const std::string &l : info())
        if (l.rfind("Searching for file ", 0) == 0)
            searched.push_back(l.substr(19 + source_.size() + 7));
    // Order: ENU, then EN, then en. Each tries the plain name first and then the name with the
    // language code before ".exe".
    EXPECT_EQ(searched, (std::vector<std::string>{"ENU/hhupd.exe", "ENU/hhupdENU.exe", "EN/hhupd.exe",
                                                  "EN/hhupdEN.exe", "en/hhupd.exe", "en/hhupden.exe"}));
    std::string file = program("EN/hhupdEN.exe");
    // Only EN/hhupdEN.exe exists, so the fifth name is the one found.
    EXPECT_TRUE(FindRedistFile(h, "[SourceDir]redist", "hhupd.exe", found));
    EXPECT_STREQ(found.c_str(), file.c_str());
}

TEST_F(Prerequisites, VersionsCompareNumberByNumber) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {{"5.5.0.5207", "5.5", 1}, {"5.5", "5.5.0.0", 0}, {"4.73.8561.0", "4.73.8561", 0},
                 {"4.72.99", "4.73", -1},  {"10.0", "9.99", 1},   {"2.x.1", "2.0.1", 0}};
    for (const Case &c : cases) {
        int r = CompareVersions(c.a, c.b, 4);
        // Normalises the result to -1, 0 or 1, since only its sign is defined here.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
}

TEST_F(Prerequisites, ChecksScheduleTheirProgramOnce) {
    openWith();
    MSIHANDLE h = begin();
    // DCOM: a newer last part is enough, an older second part is not.
    const char *key = "CLSID\\{bdc67890-4fc0-11d0-a805-00aa006d2ea4}\\InstalledVersion";
    // InstalledVersion is comma-separated. 4,71,0,10000 needs nothing, but 4,70,0,9999 schedules
    // the quoted setup program with its switches and asks for a reboot.
    setString(HKEY_CLASSES_ROOT, key, nullptr, "4,71,0,10000");
    EXPECT_EQ(setup::CheckDCOM(h), 0u);
    EXPECT_EQ(property(h, "InstallDCOM" QK_MODULE_SUFFIX), "");
    setString(HKEY_CLASSES_ROOT, key, nullptr, "4,70,0,9999");
    std::string dcom = program("en/dcom95.exe");
    EXPECT_EQ(setup::CheckDCOM(h), 0u);
    EXPECT_EQ(property(h, "InstallDCOM" QK_MODULE_SUFFIX), "\"" + dcom + "\" /r:n /q:u /q:a");
    EXPECT_EQ(property(h, "NeedReboot"), "TRUE");

    // A missing setup program fails the installation with the package's message.
    EXPECT_EQ(setup::CheckMDACInstalled(h), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    // No MDAC setup program exists yet, so the check fails and logs error 25100.
    ASSERT_FALSE(log("Error 25100: ").empty());
    std::string mdac = program("ENU/mdac_typ.exe");
    EXPECT_EQ(setup::CheckMDACInstalled(h), 0u);
    // The program is found in the ENU folder and scheduled with nested quotes for the inner
    // command.
    EXPECT_EQ(property(h, "InstallMDAC" QK_MODULE_SUFFIX), "\"" + mdac + "\" /q:a /c:\"dasetup.exe /q /n\"");
    // The property marks it as scheduled: the second check does nothing.
    DeleteFileA(mdac.c_str());
    // Returns 0 although the program was deleted, because the property set above already marks it
    // as scheduled.
    EXPECT_EQ(setup::CheckMDAC25Installed(h), 0u);

    // The script host needs shlwapi.dll.
    EXPECT_EQ(setup::CheckScriptHost(h), static_cast<UINT>(ERROR_INSTALL_FAILURE));
    // shlwapi.dll is not in the system directory, so error 25108 is logged exactly once.
    EXPECT_EQ(log("Error 25108: ").size(), 1u);
    // Help: nothing without shlwapi.dll, nothing when it is present.
    EXPECT_EQ(setup::CheckHHUPD(h), 0u);
    EXPECT_EQ(info().back(), "Did not find SHLWAPI.DLL. HHUPD.EXE will not be run.");
    // Once ws2_32.dll is present, Winsock2 is not scheduled.
    write(system_ + "ws2_32.dll", "");
    EXPECT_EQ(setup::CheckWinsock2(h), 0u);
    EXPECT_EQ(property(h, "InstallWinsock2" QK_MODULE_SUFFIX), "");
}

TEST_F(Prerequisites, RunningAProgramMovesTheBarByItsReservedTime) {
    openWith();
    // The stub sleeps 3000 (scaled down by the fixture) and exits 0; the other exits with 5.
    std::string quick = program("en/quick.exe", "sleep 3000\nexit 0\n");
    std::string failing = program("en/fail.exe", "exit 5\n");
    // The CustomActionData is the whole command line, with the program quoted and followed by its
    // switches.
    MSIHANDLE h = begin(QKMSI_DEFERRED, "\"" + quick + "\" /q");
    EXPECT_EQ(setup::InstallRedist(h), 0u);
    EXPECT_EQ(log("Progress: ").front(), "Progress: 1 1 0");
    // A run reserves 45 × 20000 progress ticks. The failing run below, given 1, adds 1 × 20000
    // more, for 46 × 20000.
    EXPECT_EQ(progressSum(2), 45L * 20000);
    EXPECT_EQ(info().back(), "RunRedistProgram(\"" + quick + "\" /q). Return value 0");
    std::string runs = read(path("stubprog/runs.log"));
    // The stub records its arguments as JSON in runs.log.
    EXPECT_NE(runs.find("\"args\":[\"/q\"]"), std::string::npos);

    RunRedistProgram(h, ("\"" + failing + "\"").c_str(), 1);
    EXPECT_EQ(progressSum(2), 46L * 20000);
    EXPECT_EQ(info().back(), "Failure(RunRedistProgram): \"" + failing + "\" ended with exit code 5");
    RunRedistProgram(h, (source_ + "missing.exe").c_str(), 0);
    // A missing program logs "failed: " with an error number and moves nothing.
    EXPECT_EQ(info().back(), "RunRedistProgram(" + source_ + "missing.exe) failed: 2");

    MSIHANDLE empty = begin(QKMSI_DEFERRED, "");
    EXPECT_EQ(setup::InstallRedist(empty), 0u);
    // Empty data is skipped with a log line and still returns 0.
    EXPECT_EQ(info().back(), "Skipping action (CustomActionData is empty)");
}

TEST_F(Prerequisites, ProgressTimeIsReservedForScheduledPrograms) {
    openWith({{"InstallDCOM" QK_MODULE_SUFFIX, "x"},
              {"InstallWinsock2" QK_MODULE_SUFFIX, "x"},
              {"InstallMSDE" QK_MODULE_SUFFIX, "x"}});
    MSIHANDLE h = begin();
    EXPECT_EQ(setup::AddProgressTime1(h), 0u);
    // The three scheduled programs together reserve (170 + 90 + 300) × 20000 ticks; the second
    // call reserves 360 × 20000.
    EXPECT_EQ(log("Progress: 3 ").back(), "Progress: 3 " + std::to_string((170 + 90 + 300) * 20000) + " 0");
    EXPECT_EQ(setup::AddProgressTime2(h), 0u);
    EXPECT_EQ(log("Progress: 3 ").back(), "Progress: 3 " + std::to_string(360 * 20000) + " 0");
    std::string xml = program("en/xmlredst.exe");
    EXPECT_EQ(setup::SetXMLRedistPath(h), 0u);
    // The property receives the path of the program found in the en folder.
    EXPECT_EQ(property(h, "XMLRedistPath.4340B5B3_4D2C_4EEA_BBB4_D87EB7C330E1"), xml);
}

TEST_F(Prerequisites, ProgramTableRunsRowsWhoseConditionHoldsAndFilesExist) {
    std::string setupProgram = program("vesk/set up.exe");
    write(source_ + "answers.iss", "");
    // Rows run in Sequence order when the Condition holds. A null Condition leaves a row
    // unconditional, "NOT RUNIT" excludes row 3, and row 4's program is missing.
    open(json{{"properties", {{"SourceDir", source_}, {"RUNIT", "1"}}},
              {"tables",
               {{"QuorvelVesk",
                 {{"columns", {"Sequence:i", "Executable", "Parameter", "ResponseFile", "Condition"}},
                  {"rows",
                   {{2, "[SourceDir]redist/vesk/set up.exe", "-s -f1", "[SourceDir]answers.iss", "RUNIT"},
                    {1, "[SourceDir]redist/vesk/set up.exe", "-s", "", nullptr},
                    {3, "[SourceDir]redist/vesk/set up.exe", "-x", "[SourceDir]answers.iss", "NOT RUNIT"},
                    {4, "[SourceDir]missing.exe", "", "[SourceDir]answers.iss", nullptr}}}}}}}});
    MSIHANDLE h = begin();
    EXPECT_EQ(setup::RunQuorvelVesk(h), 0u);
    std::vector<std::string> lines = info();
    auto has = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Row 1 has an empty response file, so the log shows two spaces where the name would be.
    EXPECT_TRUE(has("[RunQuorvelVesk] Response file  does not exist.")) << testing::PrintToString(lines);
    EXPECT_TRUE(
        has("[RunQuorvelVesk] Running program: \"" + setupProgram + "\" -s -f1" + source_ + "answers.iss."));
    EXPECT_TRUE(has("[RunQuorvelVesk] Executable file " + source_ + "missing.exe does not exist."));
    // Exactly one "1 1 0" progress message is sent for the whole table.
    EXPECT_EQ(log("Progress: 1 1 0").size(), 1u) << testing::PrintToString(lines);
    std::string runs = read(path("stubprog/runs.log"));
    // The stub therefore receives "-f1" and the path as a single argument.
    EXPECT_NE(runs.find("\"args\":[\"-s\",\"-f1" + source_ + "answers.iss\"]"), std::string::npos);
}

} // namespace
