// Listing processes, as programs find them through Tool Help (entries of the
// "KERNEL32.DLL" pseudo-module), psapi ("psapi.dll") and the performance
// data's "Process" object (HKEY_PERFORMANCE_DATA, see qkwin/perfdata.h); and
// the token privilege calls. Every listing holds only this process and the
// processes recorded under $QK_ROOT (qk::recordProcess) that still run,
// ordered by start time. A process's image is its executable's file.
//
// The privilege calls change nothing on Linux: each one is recorded as a line
// in $QK_ROOT/privileges.log, and a test makes one fail with the REG_DWORD
// error code named like the function under HKLM\SOFTWARE\QK\Token Failures.
#pragma once

#include "qkwin/error.h"
#include "qkwin/types.h"

#include <string>
#include <vector>

#define TH32CS_SNAPPROCESS 0x00000002
#define TH32CS_SNAPMODULE 0x00000008

#define TOKEN_ADJUST_PRIVILEGES 0x0020
#define TOKEN_QUERY 0x0008
#define SE_PRIVILEGE_ENABLED 0x00000002
#define SE_DEBUG_NAME "SeDebugPrivilege"
#define SE_SHUTDOWN_NAME "SeShutdownPrivilege"

#ifndef ERROR_NO_SUCH_PRIVILEGE
#define ERROR_NO_SUCH_PRIVILEGE 1313L
#endif
#ifndef ERROR_NO_MORE_FILES
#define ERROR_NO_MORE_FILES 18L
#endif

typedef struct tagPROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    CHAR szExeFile[MAX_PATH]; // the file name without a folder
} PROCESSENTRY32, *LPPROCESSENTRY32;

typedef struct tagMODULEENTRY32 {
    DWORD dwSize;
    DWORD th32ModuleID;
    DWORD th32ProcessID;
    DWORD GlblcntUsage;
    DWORD ProccntUsage;
    BYTE *modBaseAddr;
    DWORD modBaseSize;
    HMODULE hModule;
    char szModule[256];
    char szExePath[MAX_PATH];
} MODULEENTRY32, *LPMODULEENTRY32;

typedef struct _LUID {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;

typedef struct _LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES;

typedef struct _TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

extern "C" {
// TH32CS_SNAPPROCESS: the listed processes; TH32CS_SNAPMODULE of a listed
// process: its executable as the one module (another process:
// ERROR_ACCESS_DENIED). Closed with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL Module32First(HANDLE hSnapshot, LPMODULEENTRY32 lpme);
BOOL Module32Next(HANDLE hSnapshot, LPMODULEENTRY32 lpme);

// psapi: the listed ids (as many as fit; *lpcbNeeded the bytes written), and
// the executable's full path of a process handle (hModule NULL or its one
// module); 0 for a process that is not listed.
BOOL EnumProcesses(DWORD *lpidProcess, DWORD cb, DWORD *lpcbNeeded);
DWORD GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// The id of a process handle; 0 with ERROR_INVALID_HANDLE.
DWORD GetProcessId(HANDLE Process);

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
// The known privilege names (SeDebugPrivilege, SeShutdownPrivilege, ...);
// another name is ERROR_NO_SUCH_PRIVILEGE.
BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
// Records "AdjustTokenPrivileges NAME ATTRIBUTES" for each privilege.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength);
}

namespace qk {

struct ListedProcess {
    DWORD pid = 0;
    std::string image; // the executable's full path
};
// This process and the recorded ones that run, by start time.
std::vector<ListedProcess> listedProcesses();

} // namespace qk
