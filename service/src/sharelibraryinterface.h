// ShareLibraryInterface: the request library of one request, from the
// service's search folders. A library file is checked and loaded by its first
// request and stays loaded for the process (its code is never unmapped):
// later requests that find the same file use it without loading it again.
#pragma once

#include "qkwin/library.h"

#include <string>
#include <vector>

class ShareLibraryInterface {
  public:
    // Loads the library of a base name: name must be one of the request
    // libraries (it comes from a client; nothing else is even looked for).
    // When variable names an environment
    // variable with a non-empty value, that value is loaded instead: as a path
    // when it holds '/' or '\', else as a base name. Raises the load error
    // when no library was loaded, adding the reason when a file was found but
    // did not load (a library it needs is missing, say) or was refused (see
    // loadFound), or when no search folder held it (the folders searched and
    // those left out as unsafe).
    ShareLibraryInterface(const char *name, const char *variable);
    ShareLibraryInterface(const ShareLibraryInterface &) = delete;
    ShareLibraryInterface &operator=(const ShareLibraryInterface &) = delete;
    // Leaves the library loaded for later requests.
    virtual ~ShareLibraryInterface();

    // The address of an export, or NULL; required = 1 raises the symbol error
    // when it is missing.
    void *FindSym(const char *symbol, int required);

    // Adds a folder to the process-wide list searched after VH_LIB_PATH,
    // unless force is 0 and the list holds it already. "." stands for the
    // program's folder.
    static void AddLibraryPath(const char *folder, int force);
    // Whether the list holds the folder as one of its elements.
    static int SHLIB_PathExists(const char *folder);

    // The request libraries: the only base names that a request may name
    // (process-wide; none until they are set).
    static void SetRequestLibraries(std::vector<std::string> names);
    static bool IsRequestLibrary(const char *name);

    // The folders searched, in order: the program's folder, the folders of
    // VH_LIB_PATH (split at ':'), the added folders; only those a library may
    // come from (see isSafeFolder). Nothing else: a library found in none of
    // them is not loaded.
    static std::vector<std::string> searchFolders();
    // A folder counts only when its path is absolute and it is owned by root
    // or by the user of this process and not writable by group or others.
    static bool isSafeFolder(const std::string &folder);
    // Letters, digits, '_' and '-'.
    static bool isLibraryName(const char *name);

  private:
    // Loads file (a file name) from the first search folder that holds it.
    bool SearchAndLoad(const std::string &file);
    // Loads a file found at path, keeping the reason when it fails: the loader's, or why the file was
    // refused. Only a regular file (links resolved) owned by root or this process's user, writable by
    // no one else, in a folder that isSafeFolder accepts, is loaded. A file loaded before is neither
    // checked nor loaded again: its library is used, and when the file at its path has changed since
    // (renamed over or rewritten) a warning event says once per change that a restart loads it.
    bool loadFound(const std::string &path);

    HMODULE module_ = nullptr;
    std::string failure_; // why a file that was found did not load
};
