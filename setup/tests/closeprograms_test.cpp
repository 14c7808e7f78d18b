// Closing the suite's programs: windows of stub processes in the window
// table, found by title or image, and processes ended by image name.
#include "setuptest.h"

#include "actions.h"
#include "closeprograms.h"
#include "setuptables.h"

#include "qkwin/filesys.h"
#include "qkwin/process.h"
#include "qkwin/window.h"

#include <algorithm>
#include <csignal>
#include <sys/stat.h>

namespace {

// Adds stub processes with chosen image names, and windows in the window table, to the setup
// fixture; every test shares one empty session.
class ClosePrograms : public setuptest::SetupFixture {
  protected:
    void SetUp() override {
        setuptest::SetupFixture::SetUp();
        // Writes a Perflib Counters multi-string holding the Process and ID Process names. sizeof
        // includes the final terminator that closes the list.
        const char counters[] = "230\0Process\0"
                                "784\0ID Process\0";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "Counters", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(counters),
                       sizeof counters);
        RegCloseKey(key);
        open(setuptest::json::object());
    }
    // A recorded stub process running under an image name in a folder of the root.
    pid_t start(const std::string &folder, const std::string &image) {
        // Copies the stub program into a root folder under the wanted image name. The .stub file
        // beside it makes it sleep, so it stays up until ended.
        std::string dir = path(folder);
        qk::makeDirs(dir);
        std::string file = dir + "/" + image;
        EXPECT_TRUE(CopyFileA((qk::test::binDir() + "/qkstubprog").c_str(), file.c_str(), FALSE));
        ::chmod(file.c_str(), 0700);
        write(file + ".stub", "sleep 600000\n");
        stubs_.push_back(std::make_unique<qk::test::Child>());
        EXPECT_TRUE(stubs_.back()->start(file, {}));
        pid_t pid = stubs_.back()->pid();
        // The pid is recorded, and stubs_ keeps start order, so stubs_[0] is the first process
        // started.
        EXPECT_TRUE(qk::recordProcess(pid));
        return pid;
    }
    // delay and focus are copied into the window record; a delay of 150 counts as too slow to
    // close.
    HWND window(pid_t process, const std::string &title, DWORD delay = 0, bool focus = false) {
        qk::WindowRecord w;
        w.process = static_cast<DWORD>(process);
        w.title = title;
        w.delay = delay;
        w.focus = focus;
        return qk::createWindow(w);
    }
    // True only when the window's record exists and is marked closed.
    static bool closed(HWND h) {
        qk::WindowRecord w;
        return qk::windowRecord(h, w) && w.closed;
    }
    std::vector<std::unique_ptr<qk::test::Child>> stubs_;
};

// The windows cover cases the title search must skip: the installer's focused dialog, a window of
// NTVDM.EXE, a slow window and an unrelated title.
TEST_F(ClosePrograms, WindowsByTitleKeepTheDialogAndThe16BitSubsystem) {
    pid_t designer = start("designer", "qvdesign.exe");
    pid_t vdm = start("system", "NTVDM.EXE");
    pid_t perfmon = start("system", "PERFMON.EXE");
    // This window is owned by the test process itself.
    HWND dialog = window(static_cast<pid_t>(::getpid()), "Quorvel Reports Setup", 0, true);
    HWND monitor = window(perfmon, "Performance Monitor");
    HWND old16 = window(vdm, "Vuvo Report Designer");
    HWND slow = window(designer, "Pellmar Viewer", 150);
    HWND plain = window(designer, "Notepad");
    // Without a window that holds a token, the monitor stays open.
    ASSERT_EQ(setup::CloseOurApps(begin()), 0u);
    // The monitor's title holds no token, so it closes only in the run where the designer window
    // exists.
    EXPECT_FALSE(closed(monitor));
    // The title starts like the NTVDM window's, which stays open anyway.
    HWND designerWindow = window(designer, "Vuvo Report Designer - sales.qvr");
    ASSERT_EQ(setup::CloseOurApps(begin()), 0u);
    EXPECT_TRUE(closed(designerWindow));
    EXPECT_TRUE(closed(monitor));
    EXPECT_FALSE(closed(dialog)) << "the installer's own dialog";
    EXPECT_FALSE(closed(old16)) << "a 16-bit program's window";
    EXPECT_FALSE(closed(slow)) << "a window slower than 100 ms";
    EXPECT_FALSE(closed(plain));
    // The closed designer window was also raised, once.
    qk::WindowRecord raised;
    qk::windowRecord(designerWindow, raised);
    EXPECT_EQ(raised.raised, 1);
}

TEST_F(ClosePrograms, HelperProgramsAreClosedAndTheFirstProcessEnded) {
    // The helper list's image name lacks ".exe". The file gets it, and GetProcessImageName gives
    // the name back without it.
    std::string helper = std::string(setup::kHelperPrograms[0]) + ".exe";
    pid_t first = start("a", helper);
    pid_t second = start("b", helper);
    HWND tray = window(first, "Tray");
    // A Tray window of an unrelated image is left open.
    HWND other = window(start("c", "qvother.exe"), "Tray");
    char image[260];
    ASSERT_EQ(GetProcessImageName(static_cast<DWORD>(second), image, sizeof image), 1);
    EXPECT_EQ(std::string(image), setup::kHelperPrograms[0]);
    ASSERT_EQ(setup::CloseOurApps(begin()), 0u);
    EXPECT_TRUE(closed(tray));
    EXPECT_FALSE(closed(other));
    // The first helper stub is expected to end with 128 + SIGKILL, that is killed, while the
    // second keeps running.
    EXPECT_EQ(stubs_[0]->wait(std::chrono::seconds(20)), 128 + SIGKILL);
    EXPECT_TRUE(qk::processRuns(second)) << "only the first of two";

    // Without Tool Help nothing is ended.
    const char withdrawn[] = "CreateToolhelp32Snapshot\0";
    // setString creates the key. The REG_MULTI_SZ naming CreateToolhelp32Snapshot is then written
    // over it, withdrawing that kernel32.dll entry.
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Withdrawn Entries", "kernel32.dll", "", REG_MULTI_SZ);
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Withdrawn Entries", 0, KEY_ALL_ACCESS, &key);
    RegSetValueExA(key, "kernel32.dll", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(withdrawn),
                   sizeof withdrawn);
    RegCloseKey(key);
    // EndProcessByImage then answers 0, and the second helper keeps running.
    EXPECT_EQ(EndProcessByImage(setup::kHelperPrograms[0]), 0);
    EXPECT_TRUE(qk::processRuns(second));
}

TEST_F(ClosePrograms, StopSvrrestartEndsEveryCopyWithThePrivilegeOnlyWhileItWorks) {
    pid_t one = start("bin", "svrrestart.exe");
    // Image names match without regard to case, so SvrRestart.EXE is ended too.
    pid_t two = start("other/SVRRESTART.EXE.d", "SvrRestart.EXE");
    // svrrestart2.exe, in a folder named svrrestart.exe.d, must not match: only the file name
    // counts.
    pid_t near = start("svrrestart.exe.d", "svrrestart2.exe");
    ASSERT_EQ(setup::StopSvrrestart(begin()), 0u);
    EXPECT_EQ(stubs_[0]->wait(std::chrono::seconds(20)), 128 + SIGKILL);
    EXPECT_EQ(stubs_[1]->wait(std::chrono::seconds(20)), 128 + SIGKILL);
    EXPECT_TRUE(qk::processRuns(near)) << "a folder's name is no match";
    std::vector<std::string> lines = info();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Terminating " + path("bin/svrrestart.exe") + "..."),
              lines.end());
    // One run opens its token twice, adjusting the privilege with 2 before ending the copies and
    // with 0 after.
    EXPECT_EQ(read(path("privileges.log")),
              "OpenProcessToken 32\nAdjustTokenPrivileges SeDebugPrivilege 2\n"
              "OpenProcessToken 32\nAdjustTokenPrivileges SeDebugPrivilege 0\n");
    (void)one;
    (void)two;

    DWORD code = 1300; // ERROR_NOT_ALL_ASSIGNED
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Token Failures", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    RegSetValueExA(key, "AdjustTokenPrivileges", 0, REG_DWORD, reinterpret_cast<BYTE *>(&code), 4);
    RegCloseKey(key);
    // A failing AdjustTokenPrivileges is logged, but the action still answers 0.
    ASSERT_EQ(setup::StopSvrrestart(begin()), 0u);
    lines = info();
    // Exactly one failure line is expected for the run.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string &l) {
                          return l.rfind("AdjustTokenPrivileges(PrivName=SeDebugPrivilege,Enable=1) failed.",
                                         0) == 0;
                      }),
        1);
}

} // namespace
