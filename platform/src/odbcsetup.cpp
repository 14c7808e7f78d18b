// Data sources in the registry, as the ODBC installer keeps them.
#include "qkwin/odbcsetup.h"

#include "qkwin/error.h"
#include "qkwin/registry.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace {

bool setString(HKEY key, const char *name, const std::string &value) {
    // The stored size counts the terminating NUL.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// The driver's Driver value when it is a non-empty REG_SZ; otherwise the driver name itself, as
// given.
std::string driverLibrary(const char *driver) {
    HKEY key = nullptr;
    std::string path = std::string("SOFTWARE\\ODBC\\ODBCINST.INI\\") + driver;
    std::string out = driver;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    std::string value;
    DWORD type = 0;
    if (qk::regReadString(key, "Driver", value, &type) && type == REG_SZ && !value.empty())
        out = value;
    RegCloseKey(key);
    return out;
}

} // namespace

extern "C" BOOL SQLConfigDataSource(HWND, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes) {
    // Requests outside ODBC_ADD_DSN to ODBC_REMOVE_SYS_DSN, or no driver name, fail at once.
    if (fRequest < ODBC_ADD_DSN || fRequest > ODBC_REMOVE_SYS_DSN || !lpszDriver || !*lpszDriver)
        return FALSE;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string dsn;
    // The attributes are NUL-separated "key=value" entries ending at an empty one; entries without
    // '=' are skipped, and DSN matches in any case, a later one replacing an earlier one.
    for (const char *p = lpszAttributes; p && *p; p += std::strlen(p) + 1) {
        const char *eq = std::strchr(p, '=');
        if (!eq)
            continue;
        std::string key(p, static_cast<size_t>(eq - p)), value(eq + 1);
        if (::strcasecmp(key.c_str(), "DSN") == 0)
            dsn = value;
        else
            pairs.emplace_back(key, value);
    }
    // The DSN becomes a key name and a value name, so an empty name, a backslash or a bracket is
    // refused.
    if (dsn.empty() || dsn.find_first_of("\\[]") != std::string::npos)
        return FALSE;
    // Requests from ODBC_ADD_SYS_DSN up are machine-wide; the rest go to the current user.
    HKEY root = fRequest >= ODBC_ADD_SYS_DSN ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::string sources = "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources";
    std::string path = "SOFTWARE\\ODBC\\ODBC.INI\\" + dsn;
    if (fRequest == ODBC_REMOVE_DSN || fRequest == ODBC_REMOVE_SYS_DSN) {
        bool removed = RegDeleteTreeA(root, path.c_str()) == ERROR_SUCCESS;
        HKEY list = nullptr;
        if (RegOpenKeyExA(root, sources.c_str(), 0, KEY_SET_VALUE, &list) == ERROR_SUCCESS) {
            RegDeleteValueA(list, dsn.c_str());
            RegCloseKey(list);
        }
        // The result reflects only deleting the source's key; removing its entry from the list is
        // attempted without affecting it.
        return removed ? TRUE : FALSE;
    }
    HKEY key = nullptr, list = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    bool ok = setString(key, "Driver", driverLibrary(lpszDriver));
    for (const auto &p : pairs)
        ok = setString(key, p.first.c_str(), p.second) && ok;
    RegCloseKey(key);
    if (RegCreateKeyExA(root, sources.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &list, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    // The list entry maps the DSN to the driver name as given, not to the library found by
    // driverLibrary.
    ok = setString(list, dsn.c_str(), lpszDriver) && ok;
    RegCloseKey(list);
    return ok ? TRUE : FALSE;
}
