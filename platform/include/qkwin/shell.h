// The shell's folder browser, through the UI host (qk::UiHost::browseForFolder):
// headless it is cancelled, a UI script chooses with its "folder" lines.
#pragma once

#include "qkwin/types.h"
#include "qkwin/window.h"

// An item list: here the chosen folder's path, made by SHBrowseForFolderA
// and freed with CoTaskMemFree.
typedef struct _ITEMIDLIST ITEMIDLIST;
typedef ITEMIDLIST *LPITEMIDLIST;
typedef const ITEMIDLIST *LPCITEMIDLIST;

typedef int (*BFFCALLBACK)(HWND hwnd, UINT uMsg, LPARAM lParam, LPARAM lpData);

typedef struct _browseinfoA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;
    LPSTR pszDisplayName; // MAX_PATH bytes: the chosen folder's last name
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn; // not called
    LPARAM lParam;
    int iImage;
} BROWSEINFOA, *LPBROWSEINFOA;

extern "C" {
// The folder the user chose, or NULL when cancelled (or lpbi is NULL).
LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA lpbi);
// Copies the list's path into pszPath (MAX_PATH bytes); FALSE for NULL.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath);
// Frees what the shell allocated; NULL is allowed.
void CoTaskMemFree(LPVOID pv);
}
