// Environment variables as the Windows code reads and writes them.
//
// The variable "Path" (any letter case) is the layer's own, Windows-style
// list of folders separated by ';'. It starts empty in every process (each
// deliverable links its own copy of the layer), is searched by SearchPathA
// after the program's, system and Windows folders, and never reaches the
// POSIX PATH nor the loading of programs or libraries. Every other name is
// the process environment's, with case.
#pragma once

#include "qkwin/types.h"

#ifndef ERROR_ENVVAR_NOT_FOUND
#define ERROR_ENVVAR_NOT_FOUND 203L
#endif

extern "C" {
// The value's length without the NUL; when the buffer is short (or NULL with
// nSize 0) the size needed with it. 0 with ERROR_ENVVAR_NOT_FOUND when the
// variable is not set.
DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// A NULL value removes the variable. FALSE with ERROR_INVALID_PARAMETER for an
// empty name or one holding '='.
BOOL SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
}
