// Windows without a window system: a table of windows under $QK_ROOT
// (windows.db) that tests and the installer stand-in fill, with the few
// calls that programs make to find a window and fill a rich-edit control.
// Each window has an id (its HWND, fitting 32 bits), the process it belongs
// to, a class, a title, a visibility, a parent (none for a top-level window),
// a focus mark, and for edit controls a text limit (default 32767) and text.
#pragma once

#include "qkwin/error.h"
#include "qkwin/messagebox.h"
#include "qkwin/types.h"

#include <cstdint>

#include <string>
#include <vector>

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef ULONG_PTR *PDWORD_PTR;
typedef BOOL (*WNDENUMPROC)(HWND hwnd, LPARAM lParam);
typedef DWORD (*EDITSTREAMCALLBACK)(DWORD_PTR dwCookie, LPBYTE pbBuff, LONG cb, LONG *pcb);

typedef struct _editstream {
    DWORD_PTR dwCookie;
    DWORD dwError;
    EDITSTREAMCALLBACK pfnCallback;
} EDITSTREAM;

#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_SETTINGCHANGE 0x001A
#define WM_USER 0x0400
#define HWND_BROADCAST ((HWND)(uintptr_t)0xffff)
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define EM_GETLIMITTEXT 0x00D5
#define EM_EXLIMITTEXT (WM_USER + 53)
#define EM_STREAMIN (WM_USER + 73)
#define SF_TEXT 0x0001
#define SF_RTF 0x0002

extern "C" {
// Top-level windows of every process in the order they were made; stops when
// the procedure answers FALSE (and answers FALSE itself then).
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
// Every window below hWndParent, depth first in the order they were made.
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
// The owning process in *lpdwProcessId; returns the process id too (there
// are no threads of windows), 0 for an unknown window.
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
// This process's window with the keyboard focus, or NULL.
HWND GetFocus(void);
BOOL IsWindowVisible(HWND hWnd);
// Characters copied without the NUL, cut to nMaxCount - 1; 0 for an unknown window.
int GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount);
// EM_EXLIMITTEXT (lParam: the new limit, 0 for 65536) and EM_GETLIMITTEXT;
// EM_STREAMIN (wParam SF_TEXT or SF_RTF, lParam an EDITSTREAM): reads the
// callback until it gives no bytes or an error (kept in dwError) and sets the
// control's text, cut to its limit; returns the bytes taken. Other messages
// answer 0.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// SendMessageA with a time-out (platform clock milliseconds): a window whose
// answer delay exceeds it gives 0 with ERROR_TIMEOUT at once, without an
// answer. Besides the messages of SendMessageA: WM_GETTEXTLENGTH, WM_GETTEXT
// (wParam the buffer size) and WM_CLOSE, which marks the window closed (it
// leaves the enumerations). HWND_BROADCAST records the message (with the
// text of lParam for WM_SETTINGCHANGE) and answers 1. *lpdwResult gets the answer.
LRESULT SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult);
// The top-level window with the focus mark (any process), or NULL.
HWND GetForegroundWindow(void);
// Counts a raise of the window (WindowRecord::raised).
BOOL BringWindowToTop(HWND hWnd);
}

namespace qk {

struct WindowRecord {
    HWND handle = nullptr;
    DWORD process = 0;
    std::string className, title;
    bool visible = true;
    HWND parent = nullptr;
    bool focus = false;
    DWORD textLimit = 32767;
    std::string text;
    DWORD delay = 0; // milliseconds before the window answers a message
    bool closed = false;
    int raised = 0;
};

// A message sent to HWND_BROADCAST.
struct Broadcast {
    UINT message = 0;
    WPARAM wParam = 0;
    std::string text;
    UINT flags = 0, timeout = 0;
};
std::vector<Broadcast> broadcasts();

// Makes a window; NULL when the table cannot be written.
HWND createWindow(const WindowRecord &window);
bool windowRecord(HWND hWnd, WindowRecord &out);
// Removes the windows of a process.
void destroyWindows(DWORD process);

} // namespace qk
