// The operating system's version and the system time.
//
// This platform answers version questions as a member of the NT family:
// platform VER_PLATFORM_WIN32_NT (2), by default version 6.1, build 7601, no
// service-pack text. Code that asks "NT family?" or "at least version 5?"
// thus takes its NT road; the numbers never change with the Linux kernel
// underneath. A machine (or a test) may set another version under
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion: CurrentMajorVersionNumber
// and CurrentMinorVersionNumber (DWORD), CurrentBuildNumber and CSDVersion
// (REG_SZ).
//
// The machine's settings, under HKLM as well: the computer name is the value
// "ComputerName" of SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName
// (default: the host name's first label in upper case, at most 15
// characters); a remote session is the DWORD "RemoteSession" of
// SOFTWARE\QK\Platform (default 0).
#pragma once

#include "qkwin/types.h"

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

// The version this platform reports by default.
#define QK_OS_MAJOR_VERSION 6
#define QK_OS_MINOR_VERSION 1
#define QK_OS_BUILD_NUMBER 7601

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA keeps its documented size");

#define MAX_COMPUTERNAME_LENGTH 15
#define SM_REMOTESESSION 0x1000

extern "C" {
// Fills the structure; dwOSVersionInfoSize must be sizeof(OSVERSIONINFOA)
// (else FALSE with ERROR_INSUFFICIENT_BUFFER; NULL: ERROR_INVALID_PARAMETER).
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

// The current date and time in UTC (the real clock, never scaled), with the
// day of the week (0 = Sunday).
void GetSystemTime(LPSYSTEMTIME lpSystemTime);

// The computer name; *nSize is the buffer's size in, the length without the
// NUL out. A short buffer: FALSE, ERROR_BUFFER_OVERFLOW and the size needed
// with the NUL.
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
// SM_REMOTESESSION: non-zero in a remote session; other indexes give 0.
int GetSystemMetrics(int nIndex);
}
