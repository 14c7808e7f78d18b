// The Windows and system folders. There are none on Linux: both live under the
// machine-state folder, $QK_ROOT/windows and $QK_ROOT/windows/system32, so the
// programs that search them (a product folder below the Windows folder, then
// the system folder) find what a test or an installation places there. The
// folders are named, not created.
#pragma once

#include "qkwin/types.h"

extern "C" {
// Writes the folder (no trailing '/') and returns its length without the NUL;
// when the buffer is short or null, returns the size needed including the NUL
// and leaves the buffer alone.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
}
