// Headless message boxes: standard error and the default button.
#include "qkwin/messagebox.h"

#include "qkwin/error.h"
#include "qkwin/posixfile.h"

#include <string>
#include <unistd.h>

extern "C" int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    static const int kButtons[][3] = {
        {IDOK, 0, 0},     {IDOK, IDCANCEL, 0},    {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO, 0}, {IDRETRY, IDCANCEL, 0},
    };
    UINT set = uType & MB_TYPEMASK;
    if (set >= sizeof kButtons / sizeof kButtons[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT pick = (uType & MB_DEFMASK) >> 8;
    if (pick > 2 || kButtons[set][pick] == 0)
        pick = 0;
    std::string line = std::string(lpCaption ? lpCaption : "Error") + ": " + (lpText ? lpText : "") + "\n";
    // One write, so lines of concurrent boxes do not mix.
    qk::writeAll(STDERR_FILENO, line);
    return kButtons[set][pick];
}
