// ShareLibraryInterface: one request library, loaded for one request from
// the service's search folders and freed again.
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
    // when no library was loaded; when a file was found but did not load (a
    // library it needs is missing, say) or was refused (see loadFound), the
    // error adds the reason.
    ShareLibraryInterface(const char *name, const char *variable);
    ShareLibraryInterface(const ShareLibraryInterface &) = delete;
    ShareLibraryInterface &operator=(const ShareLibraryInterface &) = delete;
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
    // no one else, in a folder that isSafeFolder accepts, is loaded.
    bool loadFound(const std::string &path);

    HMODULE module_ = nullptr;
    std::string failure_; // why a file that was found did not load
};
