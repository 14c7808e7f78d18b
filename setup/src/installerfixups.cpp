// Fix-ups of the running installation: its process id, its reboot modes and
// the licence text of its dialog.
#include "actions.h"
#include "msihelpers.h"

#include "qkwin/process.h"
#include "qkwin/window.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The read position and end of the licence text. StreamAgreementText advances at until it meets
// end.
struct AgreementCookie {
    const char *at;
    const char *end;
};

// The EnumWindows callback. It skips hidden windows and windows of other processes. It stores the
// first visible window of this process through found and returns FALSE to stop the enumeration.
BOOL FindProcessWindowProc(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window))
        return TRUE;
    *reinterpret_cast<HWND *>(found) = window;
    return FALSE;
}

} // namespace

HWND FindInstallerWindow() {
    HWND found = nullptr;
    EnumWindows(FindProcessWindowProc, reinterpret_cast<LPARAM>(&found));
    // With no visible window of its own, the process falls back to whichever window has keyboard
    // focus, which may be null.
    return found ? found : GetFocus();
}

// The EDITSTREAM callback copies at most size bytes per call, and a count of 0 ends the stream.
// For example, 10,000 bytes with size 4096 give chunks of 4096, 4096 and 1808, then 0.
DWORD StreamAgreementText(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG *count) {
    auto *text = reinterpret_cast<AgreementCookie *>(cookie);
    LONG left = static_cast<LONG>(text->end - text->at);
    LONG n = size < left ? size : left;
    if (n > 0)
        std::memcpy(buffer, text->at, static_cast<size_t>(n));
    text->at += n;
    *count = n;
    return 0;
}

// The EnumChildWindows callback. Only rich edit controls are filled. Any failed step returns TRUE
// so the search continues, and FALSE after one control is streamed stops it.
BOOL FillAgreementControl(HWND child, LPARAM install) {
    MSIHANDLE h = static_cast<MSIHANDLE>(install);
    char className[260] = "";
    if (GetClassNameA(child, className, sizeof className) == 0 ||
        (std::strcmp(className, "RichEdit20W") != 0 && std::strcmp(className, "RichEdit20A") != 0))
        return TRUE;
    setup::Record database(MsiGetActiveDatabase(h));
    setup::Record view;
    if (MsiDatabaseOpenViewA(
            database.get(),
            "SELECT Text FROM Control WHERE Dialog_ = 'License_Dialog' AND Control = 'License'",
            view.out()) != ERROR_SUCCESS ||
        MsiViewExecute(view.get(), 0) != ERROR_SUCCESS)
        return TRUE;
    setup::Record row;
    if (MsiViewFetch(view.get(), row.out()) != ERROR_SUCCESS)
        return TRUE;
    UINT size = MsiRecordDataSize(row.get(), 1);
    if (size == 0)
        return TRUE;
    // The text limit is raised to the data size plus one before streaming, so the RTF is not cut
    // at the control's default limit.
    SendMessageA(child, EM_EXLIMITTEXT, 0, static_cast<LPARAM>(size) + 1);
    std::string text(2 * static_cast<size_t>(size) + 2, '\0');
    DWORD length = static_cast<DWORD>(text.size());
    MsiRecordGetStringA(row.get(), 1, text.data(), &length);
    // After the call, length holds the characters copied without the terminator, so the stream
    // stops at the text's end.
    AgreementCookie cookie{text.data(), text.data() + length};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&cookie), 0, StreamAgreementText};
    SendMessageA(child, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    MsiViewClose(view.get());
    return FALSE;
}

namespace setup {

// Writes the process id as decimal text; 16 bytes hold any 32-bit value.
UINT GetPid(MSIHANDLE h) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "%i", static_cast<int>(GetCurrentProcessId()));
    MsiSetPropertyA(h, "MSIEXECPID", pid);
    return 0;
}

UINT SuppressReboot(MSIHANDLE h) {
    MsiSetMode(h, MSIRUNMODE_REBOOTATEND, FALSE);
    MsiSetMode(h, MSIRUNMODE_REBOOTNOW, FALSE);
    return 0;
}

// Always answers 0, whether or not a window or control was found.
UINT EnlargeTextLimit(MSIHANDLE h) {
    HWND window = FindInstallerWindow();
    if (!window)
        return 0;
    EnumChildWindows(window, FillAgreementControl, static_cast<LPARAM>(h));
    return 0;
}

} // namespace setup
