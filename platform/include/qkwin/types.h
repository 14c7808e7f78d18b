// Basic types and calling-convention macros of the platform layer.
// The layer offers, on Linux, the Windows functions that the system's code
// calls, with the same names, arguments, results and error codes.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef WINAPI
#define WINAPI
#endif
#ifndef __stdcall
#define __stdcall
#endif
#ifndef __cdecl
#define __cdecl
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef APIENTRY
#define APIENTRY
#endif

#ifndef TRUE
// TRUE and FALSE are int constants, each defined only if no earlier header did, so a header that
// got there first keeps its own definition.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
// MAX_PATH is the byte size of fixed path buffers such as PROCESSENTRY32's szExeFile and
// BROWSEINFOA's pszDisplayName.
#define MAX_PATH 260
#endif

// BOOL is a 32-bit int, not C++ bool.
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
// These follow the pointer width, so they are 8 bytes on a 64-bit build.
typedef uintptr_t ULONG_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef char CHAR;
// WCHAR is char16_t rather than wchar_t, which is 4 bytes on Linux.
typedef char16_t WCHAR; // wide text crossing a boundary is UTF-16
typedef DWORD LCID;
typedef DWORD LCTYPE;
typedef WORD LANGID;
typedef LONG LSTATUS;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

typedef void *LPVOID;
typedef const void *LPCVOID;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef BYTE *LPBYTE;
typedef const BYTE *LPCBYTE;
typedef DWORD *LPDWORD;
typedef LONG *LPLONG;
typedef BOOL *LPBOOL;

typedef void *HANDLE;
typedef HANDLE *PHANDLE;
typedef HANDLE *LPHANDLE;
// Distinct incomplete struct types keep HINSTANCE and HKEY from converting into each other, while
// HANDLE, a void pointer, takes any object pointer.
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef HANDLE HLOCAL;
typedef void (*FARPROC)();

// -1 goes through intptr_t to a pointer with every bit set, which differs from a null HANDLE.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// Together the two halves form one 64-bit value: dwHighDateTime << 32 | dwLowDateTime.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
