// Closing kernel-object handles of every kind.
#pragma once

#include "qkwin/types.h"

extern "C" {
// Closes a handle of any kind; FALSE with ERROR_INVALID_HANDLE for an unknown one.
BOOL CloseHandle(HANDLE hObject);
}
