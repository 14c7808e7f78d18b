/*
 * Provides pseudo-modules for a fixed set of Windows system library names, whose entries are this
 * layer's own functions. The HMODULE of a pseudo-module is the address of its row in kLibraries,
 * so libraryOf recognizes one by address alone. systemModule maps a folderless file name to that
 * handle. systemEntry looks a name up in the row's entry array after asking the registry whether
 * it is withdrawn. systemModulePath joins the system directory and the row's ".dll" name.
 */
#include "library_system.h"

#include "qkwin/error.h"
#include "qkwin/library.h"
#include "qkwin/registry.h"
#include "qkwin/security.h"
#include "qkwin/service.h"
#include "qkwin/sysdirs.h"
#include "qkwin/sysinfo.h"
#include "qkwin/toolhelp.h"

#include <cstring>
#include <strings.h>

namespace qk::detail {
namespace {

struct Entry {
    const char *name;
    FARPROC address;
};

struct SystemLibrary {
    const char *file; // as libraryFileName gives it
    const char *dll;
    const Entry *entries;
    size_t count;
};

// Casts any function pointer to FARPROC; a caller of GetProcAddress must cast it back to the
// function's real type.
template <class F> FARPROC entry(F *f) { return reinterpret_cast<FARPROC>(f); }

const Entry kAdvapi32[] = {
    {"ChangeServiceConfig2A", entry(ChangeServiceConfig2A)},
    {"ChangeServiceConfigA", entry(ChangeServiceConfigA)},
    {"CloseServiceHandle", entry(CloseServiceHandle)},
    {"ControlService", entry(ControlService)},
    {"DeleteService", entry(DeleteService)},
    {"OpenSCManagerA", entry(OpenSCManagerA)},
    {"OpenServiceA", entry(OpenServiceA)},
    {"QueryServiceConfigA", entry(QueryServiceConfigA)},
    {"QueryServiceStatus", entry(QueryServiceStatus)},
    {"StartServiceA", entry(StartServiceA)},
    {"RegCloseKey", entry(RegCloseKey)},
    {"RegGetKeySecurity", entry(RegGetKeySecurity)},
    {"RegOpenKeyExA", entry(RegOpenKeyExA)},
    {"RegQueryValueExA", entry(RegQueryValueExA)},
    {"RegSetKeySecurity", entry(RegSetKeySecurity)},
};

const Entry kKernel32[] = {
    {"FreeLibrary", entry(FreeLibrary)},
    {"GetModuleHandleA", entry(GetModuleHandleA)},
    {"GetProcAddress", entry(GetProcAddress)},
    {"GetVersionExA", entry(GetVersionExA)},
    {"LoadLibraryA", entry(LoadLibraryA)},
    // Tool Help
    {"CreateToolhelp32Snapshot", entry(CreateToolhelp32Snapshot)},
    {"Process32First", entry(Process32First)},
    {"Process32Next", entry(Process32Next)},
    {"Module32First", entry(Module32First)},
    {"Module32Next", entry(Module32Next)},
};

const Entry kPsapi[] = {
    {"EnumProcesses", entry(EnumProcesses)},
    {"GetModuleFileNameExA", entry(GetModuleFileNameExA)},
};

// The first field is the ".so" form, because systemModule compares it with libraryFileName's
// output; each count is derived from its array's size.
const SystemLibrary kLibraries[] = {
    {"advapi32.so", "advapi32.dll", kAdvapi32, sizeof kAdvapi32 / sizeof kAdvapi32[0]},
    {"kernel32.so", "kernel32.dll", kKernel32, sizeof kKernel32 / sizeof kKernel32[0]},
    {"psapi.so", "psapi.dll", kPsapi, sizeof kPsapi / sizeof kPsapi[0]},
};

// A linear scan of the rows comparing addresses, so only a handle returned by systemModule
// matches.
const SystemLibrary *libraryOf(HMODULE module) {
    for (const SystemLibrary &l : kLibraries)
        if (module == reinterpret_cast<HMODULE>(const_cast<SystemLibrary *>(&l)))
            return &l;
    return nullptr;
}

// Whether the machine's settings withdraw the entry.
bool withdrawn(const SystemLibrary &library, const char *name) {
    // Without the key, no entry is withdrawn.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Withdrawn Entries", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    char list[4096] = {};
    // Two bytes of the zeroed buffer are kept back, so the list always ends with two NULs even if
    // the stored value lacks them, and the scan below stays in bounds.
    DWORD size = sizeof list - 2, type = 0;
    bool found = false;
    // A failed query (for example a value larger than the buffer) or a value of another type
    // withdraws nothing; otherwise each NUL-separated name is compared exactly, with case.
    if (RegQueryValueExA(key, library.dll, nullptr, &type, reinterpret_cast<BYTE *>(list), &size) ==
            ERROR_SUCCESS &&
        type == REG_MULTI_SZ)
        for (const char *p = list; *p && !found; p += std::strlen(p) + 1)
            found = std::strcmp(p, name) == 0;
    RegCloseKey(key);
    return found;
}

} // namespace

HMODULE systemModule(const std::string &file) {
    // A name with a folder is never a pseudo-module.
    if (file.find('/') != std::string::npos)
        return nullptr;
    for (const SystemLibrary &l : kLibraries)
        if (::strcasecmp(file.c_str(), l.file) == 0)
            return reinterpret_cast<HMODULE>(const_cast<SystemLibrary *>(&l));
    return nullptr;
}

bool isSystemModule(HMODULE module) { return libraryOf(module) != nullptr; }

FARPROC systemEntry(HMODULE module, const char *name) {
    const SystemLibrary *library = libraryOf(module);
    // Pointer values below 0x10000 are ordinals and are refused; the registry is read again on
    // every lookup, so withdrawals take effect without a restart.
    if (library && reinterpret_cast<uintptr_t>(name) >= 0x10000 && !withdrawn(*library, name))
        for (size_t i = 0; i < library->count; ++i)
            if (std::strcmp(library->entries[i].name, name) == 0)
                return library->entries[i].address;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

std::string systemModulePath(HMODULE module) {
    const SystemLibrary *library = libraryOf(module);
    char folder[1024];
    UINT n = GetSystemDirectoryA(folder, sizeof folder);
    // A result of n at least the buffer size means the directory did not fit, and an empty path is
    // returned.
    if (!library || n == 0 || n >= sizeof folder)
        return {};
    return std::string(folder) + "/" + library->dll;
}

} // namespace qk::detail
