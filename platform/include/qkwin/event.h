// Event objects: a flag that threads of one process set and wait on with
// WaitForSingleObject. Unnamed only: a name gives ERROR_NOT_SUPPORTED.
#pragma once

#include "qkwin/error.h"
#include "qkwin/types.h"

extern "C" {
// A manual-reset event stays set until ResetEvent; an auto-reset event lets
// one wait through and clears itself. Close it with CloseHandle.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
}
