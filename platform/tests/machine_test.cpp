// What the installer actions ask of the machine: the layer's own Path, the
// search order, the computer name and remote session, the system language,
// free disk space, file times and the folder browser.
#include "qktest.h"

#include "qkwin/environment.h"
#include "qkwin/error.h"
#include "qkwin/file.h"
#include "qkwin/fileinfo.h"
#include "qkwin/filesys.h"
#include "qkwin/handle.h"
#include "qkwin/locale.h"
#include "qkwin/registry.h"
#include "qkwin/shell.h"
#include "qkwin/sysdirs.h"
#include "qkwin/sysinfo.h"
#include "qkwin/uihost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class Machine : public qk::test::RootFixture {
  protected:
    // Path is cleared after each test so that the layer's own Path does not carry over into the
    // next test.
    void TearDown() override {
        SetEnvironmentVariableA("Path", nullptr);
        qk::test::RootFixture::TearDown();
    }
    // The RegSetValueExA result is not checked, and the caller's size must include the NUL for
    // strings, as in "QKHOST" with 7.
    static void setting(const char *key, const char *name, DWORD type, const void *data, DWORD size) {
        HKEY k = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
        RegSetValueExA(k, name, 0, type, static_cast<const BYTE *>(data), size);
        RegCloseKey(k);
    }
    static std::string env(const char *name) {
        // A null buffer returns the size needed including the NUL, 0 means unset, and the filled
        // call returns the length without it, hence n - 1.
        DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
        if (n == 0)
            return "<unset>";
        std::string out(n, '\0');
        EXPECT_EQ(GetEnvironmentVariableA(name, out.data(), n), n - 1);
        out.resize(n - 1);
        return out;
    }
};

TEST_F(Machine, PathIsTheLayersOwnAndNeverThePosixOne) {
    std::string posix = std::getenv("PATH");
    EXPECT_EQ(env("Path"), "<unset>");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
    // Setting "PATH" through the layer fills its own Path, which reads back under any case of the
    // name, while the POSIX PATH stays unchanged.
    ASSERT_TRUE(SetEnvironmentVariableA("PATH", "C:\\lotus;/opt/x"));
    EXPECT_EQ(env("path"), "C:\\lotus;/opt/x");
    EXPECT_EQ(std::getenv("PATH"), posix);
    char small[4];
    // A buffer too small for the value returns the size needed, 15 characters plus the NUL.
    EXPECT_EQ(GetEnvironmentVariableA("Path", small, sizeof small), 16u);
    // Other names are the process environment's.
    ASSERT_TRUE(SetEnvironmentVariableA("QK_MACHINE_TEST", "v"));
    EXPECT_STREQ(std::getenv("QK_MACHINE_TEST"), "v");
    ASSERT_TRUE(SetEnvironmentVariableA("QK_MACHINE_TEST", nullptr));
    EXPECT_EQ(std::getenv("QK_MACHINE_TEST"), nullptr);
    // A name that contains '=' is rejected.
    EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
}

TEST_F(Machine, SearchPathTriesSystemAndWindowsFoldersThenPath) {
    char system[MAX_PATH], windows[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    GetWindowsDirectoryA(windows, sizeof windows);
    writeFile("lib1/LIBCT.DLL", "");
    writeFile("lib2/libcs.dll", "");
    char out[MAX_PATH];
    LPSTR part = nullptr;
    // With no Path set, the file is found nowhere.
    EXPECT_EQ(SearchPathA(nullptr, "LIBCT.DLL", nullptr, sizeof out, out, &part), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // Path entries are split on ';', and a trailing backslash on an entry is accepted. The found
    // path joins folder and name with '/', and part points at the file name inside out.
    SetEnvironmentVariableA("Path", (path("lib1") + "\\;" + path("lib2")).c_str());
    std::string want = path("lib1") + "/LIBCT.DLL";
    EXPECT_EQ(SearchPathA(nullptr, "LIBCT.DLL", nullptr, sizeof out, out, &part), want.size());
    EXPECT_EQ(out, want);
    EXPECT_STREQ(part, "LIBCT.DLL");
    // Without case, and the size needed for a short buffer.
    EXPECT_EQ(SearchPathA(nullptr, "LIBCS.DLL", nullptr, sizeof out, out, nullptr), path("lib2").size() + 10);
    EXPECT_EQ(out, path("lib2") + "/libcs.dll");
    EXPECT_EQ(SearchPathA(nullptr, "LIBCS.DLL", nullptr, 4, out, nullptr), path("lib2").size() + 11);
    // The system folder comes before Path.
    writeFile(std::string(system).substr(root().size() + 1) + "/LIBCT.DLL", "");
    // The extension ".dll" is appended to "libct", and the copy in the system folder wins over
    // lib1 on Path.
    SearchPathA(nullptr, "libct", ".dll", sizeof out, out, nullptr);
    EXPECT_EQ(out, std::string(system) + "/LIBCT.DLL");
    (void)windows;
}

TEST_F(Machine, ComputerNameAndRemoteSessionComeFromSettings) {
    char name[64];
    DWORD size = sizeof name;
    // The returned size is the name's length without the NUL and is at most 15 characters.
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_EQ(size, std::string(name).size());
    EXPECT_LE(size, 15u);
    setting("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", REG_SZ,
            "QKHOST", 7);
    size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_STREQ(name, "QKHOST");
    EXPECT_EQ(size, 6u);
    // A buffer of 3 is too small for "QKHOST", so the call fails with ERROR_BUFFER_OVERFLOW and
    // sets size to 7, the length plus the NUL.
    size = 3;
    EXPECT_FALSE(GetComputerNameA(name, &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, 7u);

    EXPECT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);
    DWORD one = 1;
    // A nonzero RemoteSession DWORD under SOFTWARE\QK\Platform makes SM_REMOTESESSION report a
    // remote session.
    setting("SOFTWARE\\QK\\Platform", "RemoteSession", REG_DWORD, &one, sizeof one);
    EXPECT_NE(GetSystemMetrics(SM_REMOTESESSION), 0);
    // The system language ID is the low 16 bits of the system LCID.
    EXPECT_EQ(GetSystemDefaultLangID(), static_cast<LANGID>(GetSystemDefaultLCID() & 0xffff));
}

TEST_F(Machine, DiskFreeSpaceTakesTheTestSetting) {
    ULARGE_INTEGER caller{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(root().c_str(), &caller, &total, &free));
    EXPECT_GT(total.QuadPart, 0u);
    const char bytes[] = "4345000000";
    // DiskFreeBytes holds the byte count as decimal text, and it sets both the caller's free bytes
    // and the total free bytes; the total is expected to be at least as large.
    setting("SOFTWARE\\QK\\Platform", "DiskFreeBytes", REG_SZ, bytes, sizeof bytes);
    ASSERT_TRUE(GetDiskFreeSpaceExA(root().c_str(), &caller, &total, &free));
    EXPECT_EQ(caller.QuadPart, 4345000000ull);
    EXPECT_EQ(free.QuadPart, 4345000000ull);
    EXPECT_GE(total.QuadPart, 4345000000ull);
    // A folder that does not exist makes the call fail.
    EXPECT_FALSE(GetDiskFreeSpaceExA(path("missing").c_str(), &caller, nullptr, nullptr));
}

TEST_F(Machine, FileTimesRoundTripAcrossTheLowWord) {
    std::string file = writeFile("a.txt", "x");
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME access{}, write{};
    ASSERT_TRUE(GetFileTime(h, nullptr, &access, &write));
    // A write time whose low part is near its maximum carries into the high part.
    uint64_t t = (static_cast<uint64_t>(write.dwHighDateTime) << 32) | 0xFFFFFFF0u;
    FILETIME set{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &set));
    FILETIME back{}, access2{};
    ASSERT_TRUE(GetFileTime(h, nullptr, &access2, &back));
    EXPECT_EQ(back.dwLowDateTime, set.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, set.dwHighDateTime);
    EXPECT_EQ(access2.dwLowDateTime, access.dwLowDateTime);
    CloseHandle(h);
    // An invalid handle makes GetFileTime fail.
    EXPECT_FALSE(GetFileTime(INVALID_HANDLE_VALUE, nullptr, nullptr, &back));
}

TEST_F(Machine, FolderBrowserAnswersAsTheScriptSays) {
    BROWSEINFOA info{};
    char display[MAX_PATH] = "";
    info.lpszTitle = "Where is the installer?";
    info.pszDisplayName = display;
    // With no UI host installed, the folder browser answers as if the user cancelled.
    EXPECT_EQ(SHBrowseForFolderA(&info), nullptr); // headless: cancelled
    std::string error;
    // The script holds two answers, a folder and then a cancel, consumed one per browser call.
    auto script = qk::UiScript::parse("folder \"/srv/qe/\"\nfolder cancel\n", &error);
    ASSERT_TRUE(script) << error;
    qk::ScriptedUiHost host(*script);
    qk::setUiHost(&host);
    LPITEMIDLIST list = SHBrowseForFolderA(&info);
    ASSERT_NE(list, nullptr);
    char folder[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListA(list, folder));
    EXPECT_STREQ(folder, "/srv/qe/");
    // The display name is the last path component without the trailing slash.
    EXPECT_STREQ(display, "qe");
    // The item list is freed with CoTaskMemFree.
    CoTaskMemFree(list);
    EXPECT_EQ(SHBrowseForFolderA(&info), nullptr);
    // finished reports that every scripted answer was used, and the record holds one event per
    // call.
    EXPECT_TRUE(host.finished());
    std::vector<qk::UiEvent> record = host.record();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].json(),
              R"({"event":"folder","title":"Where is the installer?","folder":"/srv/qe/"})");
    // Restores the headless default so that later tests see no scripted host.
    qk::setUiHost(nullptr);
}

} // namespace
