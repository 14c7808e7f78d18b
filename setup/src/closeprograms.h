// The routines behind closing running programs, for the actions and tests.
#pragma once

#include "qkwin/msi.h"
#include "qkwin/window.h"

#include <cstddef>

BOOL MatchTitleWindowProc(HWND window, LPARAM context);
BOOL CloseTitleWindowProc(HWND window, LPARAM unused);
bool CloseWindowsByTitle();
BOOL MatchImageWindowProc(HWND window, LPARAM context);
BOOL CloseImageWindowProc(HWND window, LPARAM name);
bool CloseWindowsByImage(const char *name);
// 1 and the process's image name (as the performance data lists it) when found.
int GetProcessImageName(DWORD pid, char *out, size_t size);
// 1 and the counter's index text (at most 15 characters) when the name is listed.
int GetPerfCounterIndex(const char *name, char *index);
int EndProcessByImage(const char *name);
BOOL SetPrivilege(MSIHANDLE h, const char *name, BOOL enable);
