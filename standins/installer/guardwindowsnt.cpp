// guardWindowsNT.so: stands in for the enterprise product's Windows NT
// authentication plug-in. It has the plug-in's three entries, records each
// call in $QK_ROOT/guardWindowsNT/calls.log and makes no real group. The
// group's name is "Quorvel NT Users", or the text of
// $QK_ROOT/guardWindowsNT/group; a file $QK_ROOT/guardWindowsNT/fail-ENTRY
// holding a number makes that entry fail with it (also as its last error).
// Built without GUARD_FIND_ENTRY it lacks FindQuorvelNTUserGroup.
#include "qkwin/codepage.h"
#include "qkwin/error.h"
#include "qkwin/locale.h"
#include "qkwin/msi.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

#define GUARD_API extern "C" __attribute__((visibility("default")))

namespace {

std::string folder() { return qk::stateDir("guardWindowsNT"); }

void record(const std::string &call) { qk::appendToPrivateFile(folder() + "/calls.log", call + "\n"); }

// The failure set for an entry, 0 for none.
UINT failure(const char *entry) {
    std::ifstream in(folder() + "/fail-" + entry);
    UINT code = 0;
    if (in >> code && code != 0)
        SetLastError(code);
    return code;
}

} // namespace

GUARD_API UINT CreateNTUserGroup(MSIHANDLE hInstall) {
    record("CreateNTUserGroup " + std::to_string(hInstall));
    return failure("CreateNTUserGroup");
}

GUARD_API UINT DeleteNTUserGroup(MSIHANDLE hInstall) {
    record("DeleteNTUserGroup " + std::to_string(hInstall));
    return failure("DeleteNTUserGroup");
}

#ifdef GUARD_FIND_ENTRY
GUARD_API UINT FindQuorvelNTUserGroup(char16_t *buffer, DWORD size) {
    record("FindQuorvelNTUserGroup " + std::to_string(size));
    if (UINT code = failure("FindQuorvelNTUserGroup"))
        return code;
    std::string name = "Quorvel NT Users";
    std::ifstream in(folder() + "/group");
    if (in)
        std::getline(in, name);
    std::u16string wide = qk::toWide(CP_UTF8, name);
    if (!buffer || size <= wide.size())
        return ERROR_INSUFFICIENT_BUFFER;
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = u'\0';
    return 0;
}
#endif
