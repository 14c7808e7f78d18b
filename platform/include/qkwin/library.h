// Shared libraries: loading by name, entry points, module handles and names.
//
// An HMODULE is the loader's own handle of the module (the program's for
// GetModuleHandleA(NULL)). Every function checks a handle against the modules
// this copy of the layer opened or looked up, so an unknown handle is an
// error, never a crash. Each deliverable links its own copy of the layer, so a
// module handle is good in the deliverable that obtained it.
#pragma once

#include "qkwin/types.h"

#include <string>

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004
#define SEM_NOOPENFILEERRORBOX 0x8000

extern "C" {
// Loads a library; the name is mapped by qk::libraryFileName. A name without
// '/' is looked for beside the calling module, then beside the program, then
// through the system loader's own search. Libraries are opened with
// RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE: freeing one never unmaps its code.
// The system's own libraries ("ADVAPI32.DLL", "kernel32") are pseudo-modules
// whose entries are this layer's functions (an entry may be withdrawn by a
// setting, as on older systems: src/library_system.h).
// Errors: ERROR_MOD_NOT_FOUND (126) when the file, or a library it needs, is
// missing; ERROR_PROC_NOT_FOUND (127) when a symbol it imports is missing;
// ERROR_BAD_EXE_FORMAT (193) when the file exists but does not load.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);

// NULL with ERROR_PROC_NOT_FOUND (127) for a missing name; ordinals are not
// supported (a value below 0x10000 is a missing name).
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Drops one reference taken by LoadLibraryA or GetModuleHandleExA; after the
// last one the handle is no longer known. A module held without a counted
// reference (the program, a module only looked up) is left as it is (TRUE).
BOOL FreeLibrary(HMODULE hLibModule);

// NULL: the program. A name (mapped as by LoadLibraryA) is matched against the
// loaded modules: by full path when it holds '/', else by file name. Takes no
// reference. NULL with ERROR_MOD_NOT_FOUND when no such module is loaded.
HMODULE GetModuleHandleA(LPCSTR lpModuleName);

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, lpModuleName is an address
// inside the module (a library finds its own handle from one of its
// functions). A reference is taken unless
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT or GET_MODULE_HANDLE_EX_FLAG_PIN
// is given.
BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE *phModule);

// NULL (or the program's handle): the program's path (/proc/self/exe); else
// the library's path. Returns the length without the NUL. A short buffer
// receives nSize - 1 characters and the NUL; the result is then nSize with
// ERROR_INSUFFICIENT_BUFFER. An unknown module: 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// Keeps the process's error mode and returns the previous one; there are no
// error boxes to switch, so it has no other effect.
UINT SetErrorMode(UINT uMode);
}

namespace qk {

// The file name that a library name stands for: backslashes become '/'; a
// ".dll" extension (any case) becomes ".so"; a name without an extension gets
// ".so"; a trailing '.' is dropped and nothing added; any other extension is
// kept. "qkdirectproxy.dll" and "qkdirectproxy" both give "qkdirectproxy.so".
std::string libraryFileName(const std::string &name);

// The loader's own text of this thread's last failed LoadLibraryA or
// GetProcAddress ("" after one that succeeded), for logs.
std::string lastLoaderError();

// The path of the library or program that holds the address (null: the
// program); "" when no module holds it.
std::string modulePath(const void *address);

// The folder of that module with a trailing '/'; "" when it is not known. A
// library finds its own folder from the address of one of its functions.
std::string moduleFolder(const void *address);

} // namespace qk
