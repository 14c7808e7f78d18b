// Closing running programs of the suite before files are replaced: windows
// found by their titles or their processes' images, helper processes ended
// through Tool Help, and the server-restart helper ended through psapi.
#include "closeprograms.h"
#include "actions.h"
#include "msihelpers.h"
#include "pathsplit.h"
#include "setuptables.h"

#include "qkwin/codepage.h"
#include "qkwin/handle.h"
#include "qkwin/library.h"
#include "qkwin/process.h"
#include "qkwin/registry.h"
#include "qkwin/toolhelp.h"
#include "qkwin/window.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The installer's own dialog, saved by CloseOurApps and never closed.
HWND g_savedForeground = nullptr;

// Each fragment is searched anywhere in a window's title, and its trailing blank or dot is part of
// the match.
const char *const kTitleTokens[] = {"Vuvo ", "QINFO.", "Quorvel ", "Pellmar "};

// Passed through the LPARAM between a Match...WindowProc and its caller. image and extraTitle are
// inputs. found and imageFlag are outputs that each call resets.
struct MatchContext {
    bool found = false;
    char image[260] = "";
    char extraTitle[260] = "";
    bool imageFlag = false;
};

// The window's title through two messages of a time-out each; false when
// the window does not answer or has none.
bool windowTitle(HWND window, UINT timeout, std::string &title) {
    // Each message waits at most timeout milliseconds, so a hung window cannot stall the
    // enumeration. A zero length counts as no title.
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, timeout, &length) || length == 0)
        return false;
    // One extra char for the NUL. Because the buffer is zeroed, the text stays terminated even if
    // fewer characters come back.
    std::vector<char> text(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()),
                             SMTO_NORMAL, timeout, &copied))
        return false;
    title = text.data();
    return true;
}

void closeWindow(HWND window) {
    // Raises the window, then asks it to close and waits up to ten seconds. The outcome is not
    // checked.
    BringWindowToTop(window);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, &ignored);
}

// Little-endian read of a 32-bit field. An offset past the buffer reads as 0, which the callers
// treat as a zero length.
uint32_t read32(const std::vector<BYTE> &b, size_t at) {
    if (at + 4 > b.size())
        return 0;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

} // namespace

// Returns FALSE to stop EnumWindows at the window it flags and TRUE to go on. The saved installer
// window and windows without a title are skipped.
BOOL MatchTitleWindowProc(HWND window, LPARAM lParam) {
    auto *context = reinterpret_cast<MatchContext *>(lParam);
    context->found = false;
    context->imageFlag = false;
    if (window == g_savedForeground)
        return TRUE;
    std::string title;
    if (!windowTitle(window, 100, title))
        return TRUE;
    // A title is a candidate on the token, or on extraTitle when one is set. With extraTitle
    // matching, the first token already decides.
    for (const char *token : kTitleTokens) {
        bool candidate = title.find(token) != std::string::npos ||
                         (context->extraTitle[0] && title.find(context->extraTitle) != std::string::npos);
        if (!candidate)
            continue;
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        char image[260] = "";
        // If the owner's image name cannot be read, the window still counts as found and the next
        // token is tried.
        if (!GetProcessImageName(process, image, sizeof image)) {
            context->found = true;
            continue;
        }
        // Compares only the first 7 characters, without case, against context->image. A match
        // stops the enumeration with imageFlag set instead of found.
        if (::strncasecmp(image, context->image, 7) == 0) {
            context->imageFlag = true;
            return FALSE;
        }
        // Windows of the 16-bit subsystem are never closed.
        if (::strncasecmp(image, "NTVDM", 5) != 0)
            context->found = true;
        // A token matched and the image was read, so the remaining tokens are not tried.
        break;
    }
    return context->found ? FALSE : TRUE;
}

// Matches one window with its own context, which also carries an image prefix and an extra title.
// It closes the window on either outcome and always returns TRUE, so every top-level window is
// visited.
BOOL CloseTitleWindowProc(HWND window, LPARAM) {
    MatchContext context;
    std::strcpy(context.image, "PERFMON");
    std::strcpy(context.extraTitle, "Performance Monitor");
    MatchTitleWindowProc(window, reinterpret_cast<LPARAM>(&context));
    if (context.found || context.imageFlag)
        closeWindow(window);
    return TRUE;
}

// Two passes. The first stops at a matching window only to learn whether one exists. The second
// visits every window and closes each match. Because found is reset per window, after the first
// pass it holds only the stopping window's verdict.
bool CloseWindowsByTitle() {
    MatchContext context;
    EnumWindows(MatchTitleWindowProc, reinterpret_cast<LPARAM>(&context));
    if (context.found)
        EnumWindows(CloseTitleWindowProc, 0);
    return true;
}

// The window's image name must be a case-insensitive prefix of context->image. For example, "APP"
// matches a context of "APP.EXE". Titleless windows are skipped, and the wait here is ten seconds.
BOOL MatchImageWindowProc(HWND window, LPARAM lParam) {
    auto *context = reinterpret_cast<MatchContext *>(lParam);
    context->found = false;
    if (window == g_savedForeground)
        return TRUE;
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 10000, &length) || length == 0)
        return TRUE;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char image[260] = "";
    if (GetProcessImageName(process, image, sizeof image) &&
        ::strncasecmp(context->image, image, std::strlen(image)) == 0) {
        context->found = true;
        return FALSE;
    }
    return TRUE;
}

BOOL CloseImageWindowProc(HWND window, LPARAM name) {
    MatchContext context;
    // The LPARAM carries the caller's name text. snprintf cuts a longer name at 259 characters.
    std::snprintf(context.image, sizeof context.image, "%s", reinterpret_cast<const char *>(name));
    MatchImageWindowProc(window, reinterpret_cast<LPARAM>(&context));
    if (context.found)
        closeWindow(window);
    return TRUE;
}

// Same two passes as CloseWindowsByTitle: the first only detects a match, the second closes every
// matching window.
bool CloseWindowsByImage(const char *name) {
    MatchContext context;
    std::snprintf(context.image, sizeof context.image, "%s", name);
    EnumWindows(MatchImageWindowProc, reinterpret_cast<LPARAM>(&context));
    if (context.found)
        EnumWindows(CloseImageWindowProc, reinterpret_cast<LPARAM>(name));
    return true;
}

// The Counters value is a multi-string of "index\0name\0" pairs. The scan stops at the empty
// string that ends the list, or at an index with no name after it, and copies at most 15
// characters of the index.
int GetPerfCounterIndex(const char *name, char *index) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    DWORD size = 0, type = 0;
    int found = 0;
    if (RegQueryValueExA(key, "Counters", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        // The two extra zero bytes ensure the list ends in an empty string even if the stored
        // value does not, so the scan stays inside the buffer.
        std::vector<char> list(size + 2, '\0');
        if (RegQueryValueExA(key, "Counters", nullptr, &type, reinterpret_cast<BYTE *>(list.data()), &size) ==
            ERROR_SUCCESS) {
            for (const char *p = list.data(); *p && !found;) {
                const char *number = p;
                p += std::strlen(p) + 1;
                if (!*p)
                    break;
                if (std::strcmp(p, name) == 0) {
                    std::snprintf(index, 16, "%s", number);
                    found = 1;
                }
                p += std::strlen(p) + 1;
            }
        }
    }
    RegCloseKey(key);
    return found;
}

// Looks up the pid in the performance data of the Process object. It finds where the ID Process
// counter sits in each instance's counter block, walks the instances comparing that value with
// pid, and converts the matching instance's UTF-16 name to the ANSI code page.
int GetProcessImageName(DWORD pid, char *out, size_t size) {
    char processIndex[16] = "", idIndex[16] = "";
    if (!GetPerfCounterIndex("Process", processIndex) || !GetPerfCounterIndex("ID Process", idIndex))
        return 0;
    std::vector<BYTE> data(12000, 0);
    LONG rc;
    // The buffer grows by 1000 bytes and the query repeats until it no longer reports
    // ERROR_MORE_DATA. Any other failure empties the data and returns 0.
    for (;;) {
        DWORD n = static_cast<DWORD>(data.size());
        rc = RegQueryValueExA(HKEY_PERFORMANCE_DATA, processIndex, nullptr, nullptr, data.data(), &n);
        if (rc != ERROR_MORE_DATA) {
            data.resize(rc == ERROR_SUCCESS ? n : 0);
            break;
        }
        data.assign(data.size() + 1000, 0);
    }
    if (rc != ERROR_SUCCESS)
        return 0;
    // The first object: its counter definitions, then its instances.
    size_t object = read32(data, 24);
    size_t definition = read32(data, object + 4), header = read32(data, object + 8);
    uint32_t counters = read32(data, object + 32), instances = read32(data, object + 40);
    uint32_t wanted = static_cast<uint32_t>(std::strtoul(idIndex, nullptr, 10));
    size_t offset = 0;
    bool haveOffset = false;
    // Each counter definition starts with its own length, which steps to the next one. The
    // definition whose name index equals the ID Process index gives offset, the position of that
    // counter's value inside each instance's counter block. A zero length would never advance, so
    // it ends the search.
    for (size_t c = 0, at = object + header; c < counters && at < data.size(); ++c) {
        if (read32(data, at + 4) == wanted) {
            offset = read32(data, at + 36);
            haveOffset = true;
            break;
        }
        uint32_t length = read32(data, at);
        if (length == 0)
            return 0;
        at += length;
    }
    if (!haveOffset)
        return 0;
    size_t at = object + definition;
    // Every instance but the last, the total.
    for (uint32_t i = 0; i + 1 < instances && at < data.size(); ++i) {
        // Each instance definition is followed by its counter block, and both begin with their
        // byte length. The next instance therefore starts right after the block, and the value at
        // block + offset is that instance's process id.
        uint32_t length = read32(data, at);
        size_t block = at + length;
        uint32_t blockLength = read32(data, block);
        if (length == 0 || blockLength == 0)
            return 0;
        if (read32(data, block + offset) == pid) {
            // The name's offset is relative to the instance definition and its length is in bytes.
            // A name running past the data ends the search.
            size_t name = at + read32(data, at + 16), nameBytes = read32(data, at + 20);
            if (name + nameBytes > data.size())
                return 0;
            std::u16string wide(nameBytes / 2, u'\0');
            std::memcpy(wide.data(), data.data() + name, wide.size() * 2);
            // With -1 the conversion runs through the NUL. out receives at most size bytes, and a
            // result of 0 reports not found.
            int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.c_str()), -1, out,
                                        static_cast<int>(size), nullptr, nullptr);
            return n > 0 ? 1 : 0;
        }
        at = block + blockLength;
    }
    return 0;
}

// Ends the first process whose executable name part, as splitPath gives it, equals name without
// regard to case, and returns 1. Returns 0 when nothing matched or a Tool Help function is
// missing.
int EndProcessByImage(const char *name) {
    // The Tool Help functions are looked up at run time, so their absence gives 0 rather than a
    // load failure.
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    if (!kernel)
        kernel = LoadLibraryA("KERNEL32.DLL");
    auto snapshot = reinterpret_cast<decltype(&CreateToolhelp32Snapshot)>(
        GetProcAddress(kernel, "CreateToolhelp32Snapshot"));
    auto first = reinterpret_cast<decltype(&Process32First)>(GetProcAddress(kernel, "Process32First"));
    auto next = reinterpret_cast<decltype(&Process32Next)>(GetProcAddress(kernel, "Process32Next"));
    auto moduleFirst = reinterpret_cast<decltype(&Module32First)>(GetProcAddress(kernel, "Module32First"));
    auto moduleNext = reinterpret_cast<decltype(&Module32Next)>(GetProcAddress(kernel, "Module32Next"));
    if (!snapshot || !first || !next || !moduleFirst || !moduleNext)
        return 0;
    HANDLE processes = snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32 pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = first(processes, &pe); ok; ok = next(processes, &pe)) {
        // A process whose module snapshot cannot be taken is skipped. The snapshot is closed at
        // once and is used only as this test.
        HANDLE modules = snapshot(TH32CS_SNAPMODULE, pe.th32ProcessID);
        if (modules == INVALID_HANDLE_VALUE)
            continue;
        std::string base = setup::splitPath(pe.szExeFile).name;
        CloseHandle(modules);
        if (::strcasecmp(base.c_str(), name) != 0)
            continue;
        // Only the first matching process that opens is ended. Both handles are closed before
        // returning.
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pe.th32ProcessID);
        if (!process)
            continue;
        // A process ended here reports 1, never the running process's 259.
        TerminateProcess(process, 1);
        CloseHandle(process);
        CloseHandle(processes);
        return 1;
    }
    CloseHandle(processes);
    return 0;
}

// Turns one named privilege on or off in this process's token and logs each failure through h with
// the system error text. The result is that of AdjustTokenPrivileges, or FALSE when an earlier
// step fails.
BOOL SetPrivilege(MSIHANDLE h, const char *name, BOOL enable) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        setup::logTemplate(h, "OpenProcessToken() failed. GetLastError: [1]",
                           {setup::errorText(GetLastError())});
        return FALSE;
    }
    TOKEN_PRIVILEGES tp{};
    BOOL result = FALSE;
    if (!LookupPrivilegeValueA(nullptr, name, &tp.Privileges[0].Luid)) {
        setup::logTemplate(h, "LookupPrivilegeValue(PrivName=[1]) failed. GetLastError: [2]",
                           {name, setup::errorText(GetLastError())});
    } else {
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
        result = AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
        if (!result)
            setup::logTemplate(h, "AdjustTokenPrivileges(PrivName=[1],Enable=[2]) failed. GetLastError: [3]",
                               {name, static_cast<int>(enable), setup::errorText(GetLastError())});
    }
    CloseHandle(token);
    return result;
}

namespace setup {

// Saves the foreground window first, so both matchers skip it. It then closes titled windows and,
// for each name in kHelperPrograms, asks that program's windows to close before ending its
// process. It always returns 0.
UINT CloseOurApps(MSIHANDLE h) {
    (void)h;
    g_savedForeground = GetForegroundWindow();
    CloseWindowsByTitle();
    for (const char *name : kHelperPrograms) {
        CloseWindowsByImage(name);
        EndProcessByImage(name);
    }
    return 0;
}

UINT StopSvrrestart(MSIHANDLE h) {
    // The debug privilege lets OpenProcess with full access reach other users' processes. It is
    // turned off again on both return paths.
    SetPrivilege(h, "SeDebugPrivilege", TRUE);
    HMODULE psapi = LoadLibraryA("psapi.dll");
    if (!psapi) {
        logTemplate(h, "Failed to load psapi.dll. GetLastError: [1]", {errorText(GetLastError())},
                    INSTALLMESSAGE_INFO, 10);
        SetPrivilege(h, "SeDebugPrivilege", FALSE);
        return 0;
    }
    // GetModuleFileNameExA is looked up only when EnumProcesses was found.
    auto enumProcesses =
        reinterpret_cast<decltype(&EnumProcesses)>(msiGetProcAddress(h, psapi, "EnumProcesses"));
    auto moduleFileName = reinterpret_cast<decltype(&GetModuleFileNameExA)>(
        enumProcesses ? msiGetProcAddress(h, psapi, "GetModuleFileNameExA") : nullptr);
    if (enumProcesses && moduleFileName) {
        std::vector<DWORD> ids(8192 / sizeof(DWORD), 0);
        DWORD needed = 0;
        // EnumProcesses does not report how many ids were left out, so a full buffer (needed equal
        // to its size) may be cut short. The size then doubles from 2048 ids and the call repeats.
        while (enumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed) &&
               needed == ids.size() * sizeof(DWORD))
            ids.assign(ids.size() * 2, 0);
        for (DWORD i = 0; i < needed / sizeof(DWORD); ++i) {
            HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, ids[i]);
            if (!process)
                continue;
            char file[260] = "";
            // A null module handle asks for the process's main executable.
            if (moduleFileName(process, nullptr, file, sizeof file) > 0) {
                // The module's own file name, not a part of its folders.
                std::string lower = splitPath(file).fileName();
                for (char &c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (lower == "svrrestart.exe") {
                    logTemplate(h, "Terminating [1]...", {file}, INSTALLMESSAGE_INFO, 10);
                    // Ended with exit code 0. The handle is closed below either way.
                    TerminateProcess(process, 0);
                }
            }
            CloseHandle(process);
        }
    }
    FreeLibrary(psapi);
    SetPrivilege(h, "SeDebugPrivilege", FALSE);
    return 0;
}

} // namespace setup
