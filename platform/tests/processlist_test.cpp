// Process listings over recorded processes: Tool Help, psapi, the
// performance data, and the token calls.
#include "qkwin/filesys.h"
#include "qkwin/handle.h"
#include "qkwin/library.h"
#include "qkwin/perfdata.h"
#include "qkwin/posixfile.h"
#include "qkwin/process.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"
#include "qkwin/toolhelp.h"

#include "proc_support.h"
#include "qktest.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

using qk::proctest::helperPath;

// start copies the helper into a folder of the state root under the given image name, makes it
// executable, runs it sleeping 20 s and records its pid unless record is false; children_ keeps
// every Child until the fixture ends.
class ProcessList : public qk::test::RootFixture {
  protected:
    // Starts a copy of the sleeping helper under a file name and records it.
    pid_t start(const std::string &folder, const std::string &image, bool record = true) {
        std::string dir = path(folder);
        qk::makeDirs(dir);
        std::string file = dir + "/" + image;
        EXPECT_TRUE(CopyFileA(helperPath("proc_echo").c_str(), file.c_str(), FALSE));
        ::chmod(file.c_str(), 0700);
        children_.push_back(std::make_unique<qk::test::Child>());
        EXPECT_TRUE(children_.back()->start(file, {"sleep", "20000"}));
        pid_t pid = children_.back()->pid();
        if (record) {
            EXPECT_TRUE(qk::recordProcess(pid));
        }
        return pid;
    }
    std::vector<std::unique_ptr<qk::test::Child>> children_;
};

TEST_F(ProcessList, ToolHelpAndPsapiListOnlyRecordedProcessesAndThisOne) {
    pid_t a = start("one", "svrrestart.exe");
    pid_t b = start("two", "SvrRestart.EXE");
    // This third child runs but is never recorded, so no listing below may show it.
    start("three", "unrecorded.exe", false);
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snap, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 pe{};
    pe.dwSize = sizeof pe;
    std::vector<std::pair<DWORD, std::string>> seen;
    for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
        seen.emplace_back(pe.th32ProcessID, pe.szExeFile);
    // Running off the end of the list leaves ERROR_NO_MORE_FILES.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    CloseHandle(snap);
    // This process comes first, then the recorded ones in start order, each name in the case it
    // was copied with.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, GetCurrentProcessId());
    EXPECT_EQ(seen[1], std::make_pair(DWORD(a), std::string("svrrestart.exe")));
    EXPECT_EQ(seen[2], std::make_pair(DWORD(b), std::string("SvrRestart.EXE")));

    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, DWORD(b));
    MODULEENTRY32 me{};
    me.dwSize = sizeof me;
    // The module list of a recorded process holds just its program file.
    ASSERT_TRUE(Module32First(modules, &me));
    EXPECT_EQ(std::string(me.szExePath), path("two") + "/SvrRestart.EXE");
    EXPECT_FALSE(Module32Next(modules, &me));
    CloseHandle(modules);
    // A pid that is not recorded gets no module snapshot.
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 1), INVALID_HANDLE_VALUE);

    // Through the pseudo-modules, as programs find them.
    HMODULE psapi = LoadLibraryA("psapi.dll");
    ASSERT_NE(psapi, nullptr);
    auto enumProcesses = reinterpret_cast<decltype(&EnumProcesses)>(GetProcAddress(psapi, "EnumProcesses"));
    auto fileName =
        reinterpret_cast<decltype(&GetModuleFileNameExA)>(GetProcAddress(psapi, "GetModuleFileNameExA"));
    ASSERT_TRUE(enumProcesses && fileName);
    // There is room for two ids only: this process and a, the first recorded one, so ids[1] is a's
    // pid.
    DWORD ids[2], needed = 0;
    ASSERT_TRUE(enumProcesses(ids, sizeof ids, &needed));
    EXPECT_EQ(needed, sizeof ids) << "a full buffer: the caller asks again with more";
    HANDLE h = OpenProcess(PROCESS_ALL_ACCESS, FALSE, ids[1]);
    char name[260];
    ASSERT_GT(fileName(h, nullptr, name, sizeof name), 0u);
    // a was copied into "one" as svrrestart.exe, so its module path names that file.
    EXPECT_EQ(std::string(name), path("one") + "/svrrestart.exe");
    CloseHandle(h);
    FreeLibrary(psapi);
    HMODULE kernel = LoadLibraryA("KERNEL32.DLL");
    EXPECT_NE(GetProcAddress(kernel, "CreateToolhelp32Snapshot"), nullptr);
    FreeLibrary(kernel);
}

std::vector<BYTE> golden() {
    // Reads a hex dump: on each line the text from '#' on is dropped, and the rest is split into
    // whitespace-separated hex bytes.
    std::ifstream in(QK_PERFDATA_GOLDEN);
    std::vector<BYTE> out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream hex(line.substr(0, line.find('#')));
        for (std::string b; hex >> b;)
            out.push_back(static_cast<BYTE>(std::stoul(b, nullptr, 16)));
    }
    return out;
}

TEST_F(ProcessList, PerformanceDataFollowsTheDocumentedLayout) {
    std::vector<BYTE> expected = golden();
    ASSERT_EQ(expected.size(), 344u);
    // The block for processes 100 and 2000, under object index 230 and counter index 784, must
    // match the stored 344 bytes exactly.
    EXPECT_EQ(qk::processPerfBlock(230, 784, {{100, "svrrestart"}, {2000, "PERFMON"}}), expected);

    // The registry answers with the listed processes once the indices are known.
    BYTE buffer[4096];
    DWORD size = sizeof buffer, type = 0;
    // Before the counter names are written, the same query finds nothing.
    EXPECT_EQ(RegQueryValueExA(HKEY_PERFORMANCE_DATA, "230", nullptr, &type, buffer, &size),
              ERROR_FILE_NOT_FOUND);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A REG_MULTI_SZ of index and name pairs, in which 230 names the Process object and 784 its ID
    // Process counter, the two numbers passed to processPerfBlock.
    const char counters[] = "1\0"
                            "1847\0"
                            "230\0Process\0"
                            "784\0ID Process\0";
    RegSetValueExA(key, "Counters", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(counters),
                   sizeof counters);
    RegCloseKey(key);
    pid_t pid = start("perf", "PERFMON.EXE");
    // 100 bytes cannot hold the block, so the query reports ERROR_MORE_DATA.
    size = 100;
    EXPECT_EQ(RegQueryValueExA(HKEY_PERFORMANCE_DATA, "230", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    size = sizeof buffer;
    ASSERT_EQ(RegQueryValueExA(HKEY_PERFORMANCE_DATA, "230", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    // The live block lists this process as test_platform and the helper under its image name
    // without .EXE.
    std::vector<BYTE> live = qk::processPerfBlock(
        230, 784, {{GetCurrentProcessId(), "test_platform"}, {static_cast<DWORD>(pid), "PERFMON"}});
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + size), live);
}

TEST_F(ProcessList, TokenCallsAreRecordedAndCanBeMadeToFail) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_DEBUG_NAME, &tp.Privileges[0].Luid));
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &tp.Privileges[0].Luid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Token Failures", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    // A DWORD under the Token Failures key, named after a call, makes that call fail with the
    // stored code.
    DWORD code = ERROR_ACCESS_DENIED;
    RegSetValueExA(key, "AdjustTokenPrivileges", 0, REG_DWORD, reinterpret_cast<BYTE *>(&code), 4);
    RegCloseKey(key);
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(token);
    std::ifstream in(path("privileges.log"));
    std::stringstream text;
    text << in.rdbuf();
    // Only the successful calls are logged, each with its number: 32 is TOKEN_ADJUST_PRIVILEGES
    // and 2 is SE_PRIVILEGE_ENABLED; the failed lookup and the forced failure leave no line.
    EXPECT_EQ(text.str(), "OpenProcessToken 32\nAdjustTokenPrivileges SeDebugPrivilege 2\n");
}

} // namespace
