// Libraries of the system that programs load by name ("ADVAPI32.DLL"): there
// are none on Linux, so each is a pseudo-module whose entries are this
// layer's own functions. An entry may be withdrawn (as on older systems) by
// naming it in the REG_MULTI_SZ value of the library's file name
// ("advapi32.dll") under HKLM\SOFTWARE\QK\Withdrawn Entries.
#pragma once

#include "qkwin/types.h"

#include <string>

namespace qk::detail {

// The pseudo-module of a library file name (without a folder, as
// libraryFileName gives it, compared without case), or NULL.
HMODULE systemModule(const std::string &file);
bool isSystemModule(HMODULE module);
// The entry, or NULL with ERROR_PROC_NOT_FOUND.
FARPROC systemEntry(HMODULE module, const char *name);
// Where the library would be: the system folder and its ".dll" name.
std::string systemModulePath(HMODULE module);

} // namespace qk::detail
