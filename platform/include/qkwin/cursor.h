// The mouse cursor as the system's code sets it around long operations. There
// is no screen: the layer keeps the process's current cursor so that a UI
// host (or a test) can show or check it. Only the system's own cursors exist.
#pragma once

#include "qkwin/types.h"

typedef struct HICON__ *HICON;
typedef HICON HCURSOR;

#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#endif

#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_APPSTARTING MAKEINTRESOURCEA(32650)

extern "C" {
// A system cursor (hInstance NULL and one of the IDC_ ids); the same handle
// for the same id. NULL with ERROR_RESOURCE_NAME_NOT_FOUND (1814) otherwise.
HCURSOR LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName);
// Makes the cursor current (NULL: none) and returns the one that was current.
// The process starts with the arrow.
HCURSOR SetCursor(HCURSOR hCursor);
HCURSOR GetCursor(void);
}
