// The computer name and the remote-session metric, from the machine's settings.
#include "qkwin/sysinfo.h"

#include "qkwin/error.h"
#include "qkwin/registry.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Registry reads are allowed when QK_ROOT is set to a non-empty value, or when QK_REQUIRE_ROOT is
// unset; with QK_REQUIRE_ROOT set and no root, both readers below skip the registry and their
// callers fall back.
bool mayReadRegistry() {
    const char *root = std::getenv("QK_ROOT");
    return (root && *root) || !std::getenv("QK_REQUIRE_ROOT");
}

// Opens the key read-only under HKEY_LOCAL_MACHINE, reads one string value and closes the key
// again; false when reads are not allowed, the key cannot be opened or the value cannot be read.
bool readString(const char *key, const char *name, std::string &out) {
    if (!mayReadRegistry())
        return false;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    bool ok = qk::regReadString(k, name, out);
    RegCloseKey(k);
    return ok;
}

DWORD readDword(const char *key, const char *name, DWORD fallback) {
    if (!mayReadRegistry())
        return fallback;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return fallback;
    // v starts as fallback and is returned as it stands after regReadNumber, whose result is not
    // checked.
    DWORD v = fallback;
    qk::regReadNumber(k, name, v);
    RegCloseKey(k);
    return v;
}

} // namespace

extern "C" {

BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
    if (!nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name;
    if (!readString("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", name)) {
        // The buffer starts zeroed and gethostname gets one byte less than its size, so the last
        // byte stays NUL even if the host name is cut short.
        char host[256] = "";
        ::gethostname(host, sizeof host - 1);
        name = host;
        // Keeps the part before the first dot, at most MAX_COMPUTERNAME_LENGTH characters, then
        // upper-cases it: "build7.lan" becomes "BUILD7".
        name = name.substr(0, name.find('.')).substr(0, MAX_COMPUTERNAME_LENGTH);
        for (char &c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The buffer must hold the name and its NUL: for a 6-character name a size of 6 fails and
    // reports 7, while on success *nSize is set to 6, without the NUL.
    if (!lpBuffer || *nSize <= name.size()) {
        *nSize = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
    *nSize = static_cast<DWORD>(name.size());
    return TRUE;
}

// Only SM_REMOTESESSION gets an answer, 1 when the RemoteSession value is non-zero; every other
// index returns 0.
int GetSystemMetrics(int nIndex) {
    if (nIndex == SM_REMOTESESSION)
        return readDword("SOFTWARE\\QK\\Platform", "RemoteSession", 0) != 0 ? 1 : 0;
    return 0;
}
}
