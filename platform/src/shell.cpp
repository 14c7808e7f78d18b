// The shell's folder browser through the UI host.
#include "qkwin/shell.h"

#include "qkwin/uihost.h"

#include <cstdlib>
#include <cstring>
#include <string>

// The item list is just the chosen path, terminated; paths of MAX_PATH or more are rejected before
// copying, so it always fits.
struct _ITEMIDLIST {
    char path[MAX_PATH];
};

extern "C" {

LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA lpbi) {
    if (!lpbi)
        return nullptr;
    std::optional<std::string> folder = qk::uiHost().browseForFolder(lpbi->lpszTitle ? lpbi->lpszTitle : "");
    if (!folder || folder->size() >= MAX_PATH)
        return nullptr;
    // Allocated with calloc because CoTaskMemFree below releases it with std::free.
    auto *list = static_cast<LPITEMIDLIST>(std::calloc(1, sizeof(ITEMIDLIST)));
    if (!list)
        return nullptr;
    std::memcpy(list->path, folder->c_str(), folder->size() + 1);
    if (lpbi->pszDisplayName) {
        std::string name = *folder;
        // Trailing separators go, keeping one character: "/data/reports/" shows as "reports",
        // while "/" stays "/" and then shows as an empty name.
        while (name.size() > 1 && (name.back() == '/' || name.back() == '\\'))
            name.pop_back();
        name = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
        std::snprintf(lpbi->pszDisplayName, MAX_PATH, "%s", name.c_str());
    }
    return list;
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath) {
    if (!pidl || !pszPath)
        return FALSE;
    // The stored path is shorter than MAX_PATH by construction, so at most MAX_PATH bytes are
    // written.
    std::memcpy(pszPath, pidl->path, std::strlen(pidl->path) + 1);
    return TRUE;
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }
}
