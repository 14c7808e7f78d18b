// The library as the installer runs it: qkmsirun with the fixture of a
// package, the stub setup programs on its source and a stub service.
#include "runnertest.h"

#include "redisterrors.h"

#include "qkwin/clock.h"
#include "qkwin/filesys.h"
#include "qkwin/profile.h"
#include "qkwin/service.h"
#include "qkwin/sysdirs.h"

#include <sys/stat.h>

namespace {

using setuptest::customAction;
using setuptest::json;
using setuptest::Runner;

// The three stub programs sit on the source under redist/en, and each stub's script sets what that
// program does when run: VTCPUp20.exe exits with 1 and ws2setup.exe does nothing.
TEST_F(Runner, ChecksScheduleProgramsThatTheScriptRuns) {
    program("en/dcom95.exe", "sleep 1000\n");
    program("en/ws2setup.exe", "");
    program("en/VTCPUp20.exe", "exit 1\n");
    setString(HKEY_CLASSES_ROOT, "CLSID\\{bdc67890-4fc0-11d0-a805-00aa006d2ea4}\\InstalledVersion", nullptr,
              "4,70,0,1");
    // Winsock 2's setup leaves the runtime library's replacement for the next start.
    write(system_ + "msvcrt.dll", "old");
    write(system_ + "msvcrt.new", "new");
    // The wininit.ini Rename section maps the old library to its replacement. The assertions below
    // expect the run to carry out that rename now and to drop the entry.
    ASSERT_TRUE(WritePrivateProfileStringA("Rename", (system_ + "msvcrt.dll").c_str(),
                                           (system_ + "msvcrt.new").c_str(), "wininit.ini"));
    // The package's Error table is filled from kQkRedistErrors, with one row of id and message for
    // each entry.
    json errors = json::array();
    for (const QkRedistError &e : kQkRedistErrors)
        errors.push_back({e.id, e.message});
    // Type 1025 is a Windows Installer DLL action run deferred. The Check actions and
    // AddProgressTime1 run before the three deferred installs.
    int status = run(json{
        {"properties", {{"SourceDir", source_}}},
        {"tables",
         {{"CustomAction",
           {{"columns", {"Action", "Type:i", "Source", "Target"}},
            {"rows",
             {customAction("InstallDCOM" SUFFIX, 1025, "InstallRedist"),
              customAction("InstallWinsock2" SUFFIX, 1025, "InstallWinsock2"),
              customAction("InstallTcpUp20" SUFFIX, 1025, "InstallRedist")}}}},
          {"Error", {{"columns", {"Error:i", "Message"}}, {"rows", errors}}}}},
        {"sequence",
         {"CheckDCOM", "CheckWinsock2", "CheckHHUPD", "AddProgressTime1", "InstallDCOM" SUFFIX,
          "InstallWinsock2" SUFFIX, "InstallTcpUp20" SUFFIX}},
    });
    // The run must end with 0 even though VTCPUp20.exe exits with 1. A failing setup program is
    // reported in the log rather than failing the run.
    EXPECT_EQ(status, 0) << output_;
    std::vector<std::string> programs;
    // runs.log holds one JSON record for each program start. Cutting source_.size() characters off
    // each path leaves it relative to the source, so the vector lists the runs in order.
    std::istringstream runs(read(path("stubprog/runs.log")));
    for (std::string line; std::getline(runs, line);)
        programs.push_back(json::parse(line)["program"].get<std::string>().substr(source_.size()));
    EXPECT_EQ(programs, (std::vector<std::string>{"redist/en/dcom95.exe", "redist/en/ws2setup.exe",
                                                  "redist/en/VTCPUp20.exe"}));
    // 170 seconds and 45 for each of the two programs the list names.
    EXPECT_EQ(log("Progress: 3 "),
              (std::vector<std::string>{"Progress: 3 " + std::to_string(260 * 20000) + " 0"}));
    // "Progress: 2 " is 12 characters, so strtol reads the amount that follows the prefix. The sum
    // must be 3 * 45 * 20000 = 2700000, while the single "Progress: 3" total is 260 * 20000 with
    // 260 = 170 + 2 * 45.
    long moved = 0;
    for (const std::string &l : log("Progress: 2 "))
        moved += std::strtol(l.c_str() + 12, nullptr, 10);
    EXPECT_EQ(moved, 3L * 45 * 20000);
    // The rename has been done at once: the library holds the new content, the replacement file is
    // gone, and the Rename entry reads back as the empty default.
    EXPECT_EQ(read(system_ + "msvcrt.dll"), "new");
    EXPECT_EQ(GetFileAttributesA((system_ + "msvcrt.new").c_str()), INVALID_FILE_ATTRIBUTES);
    char entry[260];
    GetPrivateProfileStringA("Rename", (system_ + "msvcrt.dll").c_str(), "", entry, sizeof entry,
                             "wininit.ini");
    EXPECT_STREQ(entry, "");
    // The last info line must begin with the failure of VTCPUp20.exe run with /Q.
    EXPECT_EQ(
        info().back().find("Failure(RunRedistProgram): \"" + source_ + "redist/en/VTCPUp20.exe\" /Q ended"),
        0u);
}

// The service is created with "old" as its binary, so the logged ChangeService line shows it
// rewritten to the installed stub, with the script as its argument and the table's description.
TEST_F(Runner, ServiceSettingsReachTheDeferredActionInTheSystemContext) {
    std::string script = path("zps.script");
    write(script, "report RUNNING\nstop\nreport STOPPED\n");
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = CreateServiceA(manager, "QuorvelZPS", "QuorvelZPS", SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "old",
                                 nullptr, nullptr, "", nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    std::string binary = qk::test::binDir() + "/qkstubservice";
    // 1025 | 0x800 adds the Windows Installer no-impersonate bit, so both deferred actions run in
    // the system context. The Zps component goes from absent (2) to local (3).
    int status = run(json{
        {"properties", {{"BINDIR", qk::test::binDir() + "/"}}},
        {"tables",
         {{"CustomAction",
           {{"columns", {"Action", "Type:i", "Source", "Target"}},
            {"rows",
             {customAction("FixService" SUFFIX, 1025 | 0x800, "FixService"),
              customAction("StartZPSService" SUFFIX, 1025 | 0x800, "StartZPSService")}}}},
          {"Component",
           {{"columns", {"Component", "Directory_", "KeyPath"}}, {"rows", {{"Zps", "BINDIR", "zps"}}}}},
          {"File",
           {{"columns", {"File", "Component_", "FileName"}}, {"rows", {{"zps", "Zps", "qkstubservice"}}}}},
          {"ServiceInstall",
           {{"columns", {"ServiceInstall", "Name", "Arguments", "Component_", "Description"}},
            {"rows", {{"si", "QuorvelZPS", script, "Zps", "Central server"}}}}}}},
        {"components", {{"Zps", {{"installed", 2}, {"action", 3}}}}},
        {"sequence", {"QueryService", "FixService" SUFFIX, "StartZPSService" SUFFIX}},
    });
    // The service must now be running and its log must show exactly one start.
    EXPECT_EQ(status, 0) << output_;
    SERVICE_STATUS st{};
    QueryServiceStatus(s, &st);
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(read(path("stubservice/QuorvelZPS.log")), "start\n");
    // The info lines are searched for the exact ChangeService line. On failure the whole log is
    // printed.
    std::vector<std::string> lines = info();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ChangeService( QuorvelZPS, \"" + binary + "\" " + script + ", Central server )"),
              lines.end())
        << read(logPath());
    // The test stops the service and polls every 100 ms, up to 5000 times, until it reports
    // STOPPED, and only then deletes it. Without this, a later CreateServiceA for the same name
    // would find the service still there and fail.
    ControlService(s, SERVICE_CONTROL_STOP, &st);
    for (int i = 0; i < 5000 && QueryServiceStatus(s, &st) && st.dwCurrentState != SERVICE_STOPPED; ++i)
        Sleep(100);
    DeleteService(s);
    CloseServiceHandle(s);
    CloseServiceHandle(manager);
}

} // namespace
