// The enterprise server's data folders kept aside while an upgrade replaces
// the product: recorded, moved into a temporary folder beside the install
// folder (on the same file system, so each move is a rename), and moved back
// on rollback or once the upgrade is done.
#include "datafolders.h"
#include "actiondatafile.h"
#include "actions.h"
#include "msihelpers.h"
#include "pathsplit.h"
#include "registryaccess.h"

#include "qkwin/fileinfo.h"
#include "qkwin/filesys.h"

#include <cstring>
#include <string>

namespace {

// Appends QK_MODULE_SUFFIX by literal concatenation. QZFilesIni shares its data file under these
// names, and QZFilesMove reads the path from the property of that name.
#define QZ_NAME(action) action QK_MODULE_SUFFIX

// key names the entry in the data file's sections. live is appended to the install folder's parent
// and aside to the temporary folder. For example, with parent P and temporary folder T, FileStore
// moves from P + "Enterprise/FileStore" to T + "/FileStore".
struct Kind {
    const char *key, *live, *aside;
};
const Kind kKinds[] = {{"FileStore", "Enterprise/FileStore", "/FileStore"},
                       {"Logging", "Enterprise/Logging", "/Logging"},
                       {"Shared", "Shared/Temp", "/Temp"},
                       {"WDX", "WDX/Data", "/Data"}};

constexpr const char *kInstallRoot =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel Zadivurav\\8.5\\Enterprise\\InstallRoot";

// True when the tree holds nothing but folders (links count as content).
bool holdsNoFiles(const std::string &folder) {
    WIN32_FIND_DATAA data;
    // A folder that cannot be searched counts as holding files, so the caller leaves it in place.
    HANDLE find = FindFirstFileA((folder + "/*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool empty = true;
    do {
        if (!std::strcmp(data.cFileName, ".") || !std::strcmp(data.cFileName, ".."))
            continue;
        // The first file, link or non-empty subfolder sets empty to false and stops the scan.
        empty = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                holdsNoFiles(folder + "/" + data.cFileName);
    } while (empty && FindNextFileA(find, &data));
    FindClose(find);
    return empty;
}

} // namespace

// Reads the key's folder from both sections and renames one into the other. The outcome appears
// only in the logged error code.
void ActualMoving(CActionDataFile &file, MSIHANDLE h, const char *source, const char *target,
                  const char *key) {
    std::string from = file.readString(source, key);
    msiLog(h, "[QZFiles: ActualMoving] (error %d) SECTION: %s KEY: %s DIR: %s",
           static_cast<int>(GetLastError()), source, key, from.c_str());
    std::string to = file.readString(target, key);
    msiLog(h, "[QZFiles: ActualMoving] (error %d) SECTION: %s KEY: %s DIR: %s",
           static_cast<int>(GetLastError()), target, key, to.c_str());
    // Cleared so that the code logged after MoveFileA is the move's own, not one left by the
    // reads.
    SetLastError(ERROR_SUCCESS);
    // Without a replace flag the move fails when the target already exists, and the data stays at
    // its source.
    MoveFileA(from.c_str(), to.c_str());
    msiLog(h, "[QZFiles: ActualMoving] (error %d) SECTION: %s SOURCE: %s TARGET: %s",
           static_cast<int>(GetLastError()), key, from.c_str(), to.c_str());
}

// Moves the four kinds in kKinds order. Swapping the section names reverses the direction, which
// is how QZFilesRollback undoes QZFilesMove.
void MovingDirectories(CActionDataFile &file, MSIHANDLE h, const char *source, const char *target) {
    msiLog(h, "[QZFiles: MovingDirectories] SOURCE: %s TARGET: %s", source, target);
    for (const Kind &kind : kKinds)
        ActualMoving(file, h, source, target, kind.key);
}

// Deletes the tree depth-first, logging each entry that fails and going on, then removes the
// folder itself. A null or empty name does nothing. A folder that still holds anything stays, and
// its error is logged.
void DeleteAllFilesAndDirectories(MSIHANDLE h, const char *folder) {
    if (!folder || !*folder)
        return;
    std::string pattern = std::string(folder) + "/*.*";
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        msiLog(h, "[QZFiles: DeleteAllFilesAndDirectories]: ERROR Invalid handle value of %s.",
               pattern.c_str());
        return;
    }
    do {
        if (!std::strcmp(data.cFileName, ".") || !std::strcmp(data.cFileName, ".."))
            continue;
        std::string entry = std::string(folder) + "/" + data.cFileName;
        // The search describes a link as itself, never as a folder: links are removed, not followed.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            DeleteAllFilesAndDirectories(h, entry.c_str());
        else if (!DeleteFileA(entry.c_str()))
            msiLog(h, "[QZFiles: DeleteAllFilesAndDirectories]: ERROR Delete File (error %d) %s.",
                   static_cast<int>(GetLastError()), entry.c_str());
    } while (FindNextFileA(find, &data));
    if (!FindClose(find))
        msiLog(h, "[QZFiles: DeleteAllFilesAndDirectories]: ERROR Couldn't close search handle.");
    if (!RemoveDirectoryA(folder))
        msiLog(h, "[QZFiles: DeleteAllFilesAndDirectories]: ERROR RemoveDirectory [error %d] %s.",
               static_cast<int>(GetLastError()), folder);
}

void DeleteDataFile(MSIHANDLE h, const char *action) {
    CActionDataFile file(h);
    file.attach(setup::property(h, "CustomActionData").c_str());
    msiLog(h, "[QZFiles: %s]: Delete file %s", action, file.path());
    // Only the private data file of this user that attach accepted.
    if (file.path()[0])
        DeleteFileA(file.path());
}

namespace setup {

// Records the temporary folder and each kind's live and aside paths in a fresh data file shared
// with the three deferred actions. It returns 0 without moving anything when the install root is
// missing, empty or not a text.
UINT QZFilesIni(MSIHANDLE h) {
    msiLog(h, "[QZFilesIni] custom action starts.");
    CActionDataFile file(h);
    file.open(h, QZ_NAME("QZFilesIni"));
    file.shareWith(QZ_NAME("QZFilesMove"));
    file.shareWith(QZ_NAME("QZFilesDelete"));
    file.shareWith(QZ_NAME("QZFilesRollback"));
    char install[261] = "";
    CRegKeyPath key;
    // 260 keeps install[260] free for the NUL written below, in case the stored text fills the
    // buffer without one.
    DWORD size = 260, type = REG_NONE;
    if (!key.open(kInstallRoot) ||
        RegQueryValueExA(key.key(), "Path", nullptr, &type, reinterpret_cast<BYTE *>(install), &size) !=
            ERROR_SUCCESS ||
        !install[0])
        return 0;
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        // A number's bytes are no path: the value is refused, named with its type.
        msiLog(h, "[QZFilesIni] %s\\Path is of type %s, not a text: no data folder is moved.", kInstallRoot,
               registryTypeName(type));
        return 0;
    }
    install[260] = '\0';
    FixTrailingBackslash(install, true);
    msiLog(h, "[QZFilesIni] Install Path (%s).", install);
    // The install path's parent: the temporary folder goes there, on the
    // file system of the four folders.
    std::string parent = splitPath(install).folder;
    if (parent.empty())
        return 0;
    std::string temp;
    // GetTempFileNameA with 0 creates an empty file under a new name. The file is deleted so the
    // name can become a folder. A name that cannot become a folder is logged and another is tried,
    // up to ten times.
    for (int attempt = 0; attempt < 10 && temp.empty(); ++attempt) {
        char name[MAX_PATH] = "";
        if (GetTempFileNameA(parent.c_str(), "QE", 0, name))
            DeleteFileA(name);
        if (name[0] && CreateDirectoryA(name, nullptr))
            temp = name;
        else
            msiLog(h, "[QZFilesIni] Create temp directory %s (error %d).", name,
                   static_cast<int>(GetLastError()));
    }
    if (temp.empty()) {
        msiLog(h, "[QZFilesIni] Cannot create temp directory within 10 retries.");
        return 0;
    }
    // QZFilesMove, QZFilesRollback and QZFilesDelete read back these sections: Main holds TempDir,
    // and SourceDir and TargetDir are keyed by kind.
    file.writeString("Main", "TempDir", temp.c_str());
    for (const Kind &kind : kKinds) {
        file.writeString("SourceDir", kind.key, (parent + kind.live).c_str());
        file.writeString("TargetDir", kind.key, (temp + kind.aside).c_str());
    }
    // A refused value ends the action: the folder made for the deferred
    // actions goes with the data file.
    if (file.failed() && !RemoveDirectoryA(temp.c_str()))
        msiLog(h, "[QZFilesIni] Cannot remove temp directory %s: %s.", temp.c_str(),
               errorText(GetLastError()).c_str());
    msiLog(h, "[QZFilesIni] custom action finishes.");
    return file.finish();
}

// Reads the data file named by the QZ_NAME("QZFilesMove") property and moves each live folder
// aside. It returns 0 whatever the moves did.
UINT QZFilesMove(MSIHANDLE h) {
    msiLog(h, "[QZFilesMove] custom action starts.");
    CActionDataFile file(h);
    file.attach(property(h, QZ_NAME("QZFilesMove")).c_str());
    msiLog(h, "[QZFilesMove] Ini File %s.", file.path());
    MovingDirectories(file, h, "SourceDir", "TargetDir");
    msiLog(h, "[QZFilesMove] custom action finishes.");
    return 0;
}

// Moves each aside folder back and deletes the data file. The temporary folder itself is not
// removed here.
UINT QZFilesRollback(MSIHANDLE h) {
    msiLog(h, "[QZFilesRollback] custom action starts.");
    CActionDataFile file(h);
    file.attach(property(h, "CustomActionData").c_str());
    msiLog(h, "[QZFilesRollback] Ini File %s.", file.path());
    MovingDirectories(file, h, "TargetDir", "SourceDir");
    DeleteDataFile(h, "QZFilesRollback");
    msiLog(h, "[QZFilesRollback] custom action finishes.");
    return 0;
}

UINT QZFilesDelete(MSIHANDLE h) {
    msiLog(h, "[QZFilesDelete] custom action starts.");
    CActionDataFile file(h);
    file.attach(property(h, "CustomActionData").c_str());
    msiLog(h, "[QZFilesDelete] Ini File %s.", file.path());
    std::string temp = file.readString("Main", "TempDir");
    if (!temp.empty()) {
        msiLog(h, "[QZFilesDelete] Remove directory %s.", temp.c_str());
        // The data goes back where the new installation left its place
        // missing or empty; what cannot go back stays in the temporary folder.
        for (const Kind &kind : kKinds) {
            std::string live = file.readString("SourceDir", kind.key),
                        aside = file.readString("TargetDir", kind.key);
            // A kind whose aside folder is gone, never moved or already back, is skipped.
            if (aside.empty() || GetFileAttributesA(aside.c_str()) == INVALID_FILE_ATTRIBUTES)
                continue;
            if (GetFileAttributesA(live.c_str()) != INVALID_FILE_ATTRIBUTES) {
                // A live folder holding only empty folders is cleared first, because the rename
                // cannot replace an existing folder.
                if (!holdsNoFiles(live)) {
                    msiLog(h, "[QZFilesDelete] Keep %s: %s is not empty.", aside.c_str(), live.c_str());
                    continue;
                }
                DeleteAllFilesAndDirectories(h, live.c_str());
            }
            ActualMoving(file, h, "TargetDir", "SourceDir", kind.key);
        }
        // Only the folder that QZFilesIni made, and only when nothing is left in it.
        if (!RemoveDirectoryA(temp.c_str()))
            msiLog(h, "[QZFilesDelete] Keep directory %s (error %d).", temp.c_str(),
                   static_cast<int>(GetLastError()));
        DeleteDataFile(h, "QZFilesDelete");
    } else {
        msiLog(h, "[QZFilesDelete] szQZTempDir is empty.");
    }
    msiLog(h, "[QZFilesDelete] custom action finishes.");
    const char *old = "Software\\Quorvel Zadivurav\\8.5";
    msiLog(h, "[QZFilesDelete] Remove registry key [%s].", old);
    // Runs even when TempDir was empty. removed is whatever DeleteAllSubKeys reports, or 0 when
    // the key is absent.
    int removed = RegKeyExists(HKEY_LOCAL_MACHINE, old) ? DeleteAllSubKeys(HKEY_LOCAL_MACHINE, old) : 0;
    msiLog(h, "[QZFilesDelete] Remove registry key results [%d].", removed);
    return 0;
}

} // namespace setup
