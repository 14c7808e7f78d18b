// Undoing what an installation moved or saved: the package's file moves, the
// report designer's saved path values, a database file and a web content
// folder renamed aside; copies of web folders into the program folder; the
// print engine removed from a folder; one image path in the web component
// server's keys.
#include "movedfiles.h"
#include "actiondatafile.h"
#include "actions.h"
#include "msihelpers.h"
#include "pathsplit.h"
#include "registryaccess.h"

#include "qkwin/fileinfo.h"
#include "qkwin/filesys.h"
#include "qkwin/profile.h"

#include <cstring>
#include <string>

namespace {

constexpr const char *kVelmoSettings = "HKEY_LOCAL_MACHINE\\Software\\Pellmar Software\\Velmo Settings";

const char *const kWizardFolders[] = {
    "Enterprise/eSatchel/en/DHTMLWizard",
    "Enterprise/eSatchel/de/DHTMLWizard",
    "Enterprise/eSatchel/fr/DHTMLWizard",
    "Enterprise/eSatchel/ja/DHTMLWizard",
    "Enterprise/help/en/eSatchel/Web Report Design Wizard",
    "Enterprise/help/de/eSatchel/Web Report Design Wizard",
    "Enterprise/help/fr/eSatchel/Web Report Design Wizard",
    "Enterprise/help/ja/eSatchel/Web Report Design Wizard",
};
const char *const kLanguages[] = {"en", "de", "fr", "ja"};
const char *const kAnalysisGroups[] = {"Enterprise/admin/",
                                       "Enterprise/eSatchel/",
                                       "Enterprise/websamples/",
                                       "Enterprise/websamples/%s/database",
                                       "Enterprise/websamples/%s/thumbnails",
                                       "Enterprise/websamples/%s/webdemo"};
const char *const kAnalysisFiles[] = {"any.qsp",           "bounce.qsp",    "chart.qsp",
                                      "olaplogonform.qsp", "olaplogon.qsp", "excel.qsp"};
const char *const kViewerFolders[] = {"htmlviewer/en", "htmlviewer/de", "htmlviewer/fr", "htmlviewer/ja"};

// Deferred actions receive their input only through CustomActionData. It is cut to limit
// characters, so with 259, a 300-character path keeps its first 259.
std::string customActionData(MSIHANDLE h, size_t limit) {
    std::string value = setup::property(h, "CustomActionData");
    if (value.size() > limit)
        value.resize(limit);
    return value;
}

// A missing key reads as "". The buffer is 260 bytes, so longer values are cut to 259 characters.
std::string rowValue(const CActionDataRow &row, const char *key) {
    char value[260] = "";
    GetPrivateProfileStringA(row.section, key, "", value, sizeof value, row.path);
    return value;
}

// The two roots of a copy action, "source|target"; false without a bar.
bool roots(MSIHANDLE h, std::string &source, std::string &target) {
    // Only the first bar splits the value. For example, "C:/a|D:/b|x" gives source "C:/a" and
    // target "D:/b|x".
    std::string value = customActionData(h, 519);
    auto bar = value.find('|');
    if (bar == std::string::npos)
        return false;
    source = value.substr(0, bar);
    target = value.substr(bar + 1);
    return true;
}

void renameAside(MSIHANDLE h, const std::string &from, const std::string &to, const char *templ,
                 bool logFailure) {
    setup::logTemplate(h, templ, {from, to});
    // MoveFileA without flags fails when the target already exists. In that case the failure is
    // logged only when logFailure is set.
    if (!MoveFileA(from.c_str(), to.c_str()) && logFailure) {
        DWORD error = GetLastError();
        setup::logTemplate(h, "MoveFile([1],[2]) failed. Error: [3]", {from, to, setup::errorText(error)});
    }
}

// Immediate: the package's MoveFile table into a data file named by the property.
UINT saveMoveTable(MSIHANDLE h, const char *property) {
    CActionDataFile file(h);
    file.open(h, property);
    file.SaveTableToIniFile("MoveFile", true);
    return file.finish();
}

// The address of the patch flag is the context that UndoMoveFileRow receives. This always answers
// 0, whatever the rows did.
UINT undoMoves(MSIHANDLE h, const char *property, bool patch) {
    CActionDataFile file(h);
    file.open(h, property);
    file.forEachRow("MoveFile", UndoMoveFileRow, &patch);
    return 0;
}

std::string webContentFolder(MSIHANDLE h) {
    char folder[262] = "";
    // At most 259 characters are copied, and a trailing separator is then dropped, so ".bak" lands
    // beside the folder. For example, "C:/Web/" becomes "C:/Web" and then "C:/Web.bak".
    std::snprintf(folder, 260, "%s", customActionData(h, 259).c_str());
    FixTrailingBackslash(folder, true);
    return folder;
}

} // namespace

UINT UndoMoveFileRow(MSIHANDLE h, CActionDataRow &row, void *patch) {
    bool patchFlag = patch && *static_cast<bool *>(patch);
    std::string component = rowValue(row, "Component_"), sourceName = rowValue(row, "SourceName"),
                destName = rowValue(row, "DestName"), sourceFolder = rowValue(row, "SourceFolder"),
                destFolder = rowValue(row, "DestFolder");
    int options = static_cast<int>(GetPrivateProfileIntA(row.section, "Options", 0, row.path));
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN, action = INSTALLSTATE_UNKNOWN;
    row.file->getComponentState(component.c_str(), installed, action);
    // Acts only on a component that is installed locally and either being removed or, in patch
    // mode, left with an unknown action. Every other row is skipped.
    if (installed != INSTALLSTATE_LOCAL ||
        !(action == INSTALLSTATE_ABSENT || (patchFlag && action == INSTALLSTATE_UNKNOWN)))
        return 0;
    // An empty SourceName means SourceFolder holds the full file path, so it is split into a
    // folder and a file name.
    if (sourceName.empty()) {
        setup::SplitPath parts = setup::splitPath(sourceFolder);
        sourceName = parts.fileName();
        sourceFolder = parts.folder;
    }
    // Wildcard rows stand for many files and cannot be reversed one by one, so they are left
    // alone.
    if (sourceName.find_first_of("?*") != std::string::npos)
        return 0;
    if (destName.empty())
        destName = sourceName;
    std::string moved = setup::joinPath(destFolder, destName),
                first = setup::joinPath(sourceFolder, sourceName);
    msiLog(h, "UnMoveFiles: %s, %s", moved.c_str(), first.c_str());
    // Options 1 marks a move, so the file is copied back and the moved file is deleted only after
    // the copy succeeds. Any other value marks a copy, which is simply deleted.
    if (options == 1) {
        // Outside patch mode an existing source file is kept; the copy then fails and the moved
        // file stays where it is.
        if (CopyFileA(moved.c_str(), first.c_str(), patchFlag ? FALSE : TRUE))
            DeleteFileA(moved.c_str());
    } else {
        DeleteFileA(moved.c_str());
    }
    return 0;
}

// A missing source, a target that cannot be created, or a target that is a file each answer 0.
// Only one level of the target is created here; deeper levels come from recursion. Failures of
// single files or subfolders are logged but still answer 1.
int CopyDirectory(MSIHANDLE h, const char *source, const char *target) {
    DWORD attributes = GetFileAttributesA(source);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        setup::logTemplate(h, "CopyDirectory: Source: [1] does not exist, skipping", {source});
        return 0;
    }
    DWORD targetAttributes = GetFileAttributesA(target);
    if (targetAttributes == INVALID_FILE_ATTRIBUTES) {
        if (!CreateDirectoryA(target, nullptr)) {
            DWORD error = GetLastError();
            setup::logTemplate(h, "CopyDirectory: Failed to create Dest: [1]. Error: [2]",
                               {target, setup::errorText(error)});
            return 0;
        }
    } else if (!(targetAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return 0;
    }
    WIN32_FIND_DATAA data;
    // "*.*" matches every entry, including "." and "..", which the loop skips.
    HANDLE find = FindFirstFileA((std::string(source) + "/*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        setup::logTemplate(h, "CopyDirectory(Source:[1]): FindFirstFile failed. Error: [2]",
                           {source, setup::errorText(error)});
        return 0;
    }
    // A do-while loop is used because FindFirstFileA has already filled in the first entry.
    do {
        if (!std::strcmp(data.cFileName, ".") || !std::strcmp(data.cFileName, ".."))
            continue;
        // Links are neither followed nor copied.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            continue;
        std::string from = setup::joinPath(source, data.cFileName),
                    to = setup::joinPath(target, data.cFileName);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            CopyDirectory(h, from.c_str(), to.c_str());
        } else if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) {
            DWORD error = GetLastError();
            setup::logTemplate(h, "CopyDirectory(): CopyFile([1],[2]) failed. Error: [3]",
                               {from, to, setup::errorText(error)});
        }
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return 1;
}

// 6 groups × 4 languages × 6 files give 144 copy attempts. Target folders are not created here, so
// each file whose folder is missing fails and is logged.
void CopyAnalysisFiles(MSIHANDLE h, const char *source, const char *target) {
    setup::logTemplate(h, "CopyAnalysisFiles([1],[2])", {source, target});
    for (const char *group : kAnalysisGroups) {
        for (const char *language : kLanguages) {
            char folder[260];
            // Groups with %s take the language in the middle, so
            // "Enterprise/websamples/%s/database" with "de" gives ".../de/database". Other groups
            // have it appended, so "Enterprise/admin/" gives "Enterprise/admin/de".
            if (std::strstr(group, "%s"))
                std::snprintf(folder, sizeof folder, group, language);
            else
                std::snprintf(folder, sizeof folder, "%s%s", group, language);
            for (const char *file : kAnalysisFiles) {
                std::string from = setup::joinPath(setup::joinPath(source, folder), file),
                            to = setup::joinPath(setup::joinPath(target, folder), file);
                if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) {
                    DWORD error = GetLastError();
                    setup::logTemplate(h, "CopyFile([1],[2]) failed. Error: [3]",
                                       {from, to, setup::errorText(error)});
                }
            }
        }
    }
}

namespace {

// One change of the designer's settings key, opened afresh and never created.
template <class Change>
void changeVelmoSettings(MSIHANDLE h, const char *name, const char *done, Change change) {
    CRegKeyPath key;
    // The key is opened for each change, and a failed open logs the last error and skips the
    // change. The log text names RestoreQV85RegistryKeyBack whichever action calls this.
    if (!key.open(kVelmoSettings)) {
        msiLog(h, "Failure(RestoreQV85RegistryKeyBack): Velmo Settings cannot be opened [%d]",
               static_cast<int>(GetLastError()));
        return;
    }
    if (change(key))
        msiLog(h, "Success(RestoreQV85RegistryKeyBack): %s is %s", name, done);
    else
        msiLog(h, "Failure(RestoreQV85RegistryKeyBack): %s cannot be %s [%d]", name, done,
               static_cast<int>(GetLastError()));
}

} // namespace

void SetVelmoSettingsValue(MSIHANDLE h, const char *name, const char *text) {
    changeVelmoSettings(h, name, "updated", [&](CRegKeyPath &key) { return key.setString(name, text); });
}

void DeleteVelmoSettingsValue(MSIHANDLE h, const char *name) {
    changeVelmoSettings(h, name, "deleted", [&](CRegKeyPath &key) { return key.deleteValue(name); });
}

namespace setup {

// Each immediate helper saves the MoveFile table under the same name that its deferred undo opens.
// The undo then reads the rows back and passes its patch flag to every row.
UINT UnMoveFilesHelper(MSIHANDLE h) { return saveMoveTable(h, "UnMoveFiles"); }
UINT PatchUnMoveFilesHelper(MSIHANDLE h) { return saveMoveTable(h, "PatchUnMoveFiles"); }
UINT UnMoveFiles(MSIHANDLE h) { return undoMoves(h, "UnMoveFiles", false); }
UINT PatchUnMoveFiles(MSIHANDLE h) { return undoMoves(h, "PatchUnMoveFiles", true); }

UINT RestoreQV85RegistryKeyBack(MSIHANDLE h) {
    std::string value = customActionData(h, 519);
    // The data is "dll|support|…". Empty data, or a leading bar (no DLL path), changes nothing.
    // For example, "C:/d|C:/s|x" gives dll "C:/d" and support "C:/s", while data without a bar
    // sets only DLLPath.
    if (value.empty() || value[0] == '|')
        return 0;
    auto bar = value.find('|');
    std::string dll = value.substr(0, bar), support;
    if (bar != std::string::npos) {
        support = value.substr(bar + 1);
        support = support.substr(0, support.find('|'));
    }
    if (dll.size() > 259)
        dll.resize(259);
    if (support.size() > 259)
        support.resize(259);
    // Each non-empty path is written back, and then its Old_ value is deleted.
    if (!dll.empty()) {
        SetVelmoSettingsValue(h, "DLLPath", dll.c_str());
        DeleteVelmoSettingsValue(h, "Old_DLLPath");
    }
    if (!support.empty()) {
        SetVelmoSettingsValue(h, "SupportPath", support.c_str());
        DeleteVelmoSettingsValue(h, "Old_SupportPath");
    }
    return 0;
}

// Renames the database file to the same name plus ".bak". RestoreFennickMDB reverses this, and
// failures of either rename are not logged.
UINT BackupFennickMDB(MSIHANDLE h) {
    std::string path = customActionData(h, 259);
    if (!path.empty())
        renameAside(h, path, path + ".bak", "Backing up [1] to [2]", false);
    return 0;
}

UINT RestoreFennickMDB(MSIHANDLE h) {
    std::string path = customActionData(h, 259);
    if (!path.empty())
        renameAside(h, path + ".bak", path, "Restoring [1] to [2]", false);
    return 0;
}

// Unlike the database pair, a failed rename of the web content folder is logged with its error
// text.
UINT BackupPellmarSoftwareWebContent(MSIHANDLE h) {
    std::string folder = webContentFolder(h);
    if (!folder.empty())
        renameAside(h, folder, folder + ".bak", "Backing up [1] to [2]", true);
    return 0;
}

UINT RestorePellmarSoftwareWebContent(MSIHANDLE h) {
    std::string folder = webContentFolder(h);
    if (!folder.empty())
        renameAside(h, folder + ".bak", folder, "Restoring up [1] to [2]", true);
    return 0;
}

// Copies the eight wizard folders, then the analysis files, from source to target.
UINT CopyDHTMLWizardToPFQZ(MSIHANDLE h) {
    std::string source, target;
    if (!roots(h, source, target))
        return 0;
    for (const char *folder : kWizardFolders)
        CopyDirectory(h, joinPath(source, folder).c_str(), joinPath(target, folder).c_str());
    CopyAnalysisFiles(h, source.c_str(), target.c_str());
    return 0;
}

UINT CopyHTMLViewerToPFQZ(MSIHANDLE h) {
    std::string source, target;
    if (!roots(h, source, target))
        return 0;
    // Creates the parent folder first, because CopyDirectory creates only the last level of each
    // language folder. If this fails, including because the folder already exists, that is
    // ignored.
    CreateDirectoryA(joinPath(target, "htmlviewer").c_str(), nullptr);
    for (const char *folder : kViewerFolders)
        CopyDirectory(h, joinPath(source, folder).c_str(), joinPath(target, folder).c_str());
    return 0;
}

// The folder is cut to 259 characters. A failed delete, such as for a file that is absent, is
// ignored.
UINT Tolvick_RemoveQVPE(MSIHANDLE h) {
    std::string folder = customActionData(h, 259);
    if (folder.empty())
        return 0;
    DeleteFileA(joinPath(folder, "qvpe32.dll").c_str());
    DeleteFileA(joinPath(folder, "qvpe32.pdb").c_str());
    return 0;
}

UINT CopyQVImageToFennick(MSIHANDLE h) {
    // Unlike the other actions, the value here is not truncated. It is written with its terminator
    // (size + 1) under QVImagePath.
    std::string value = property(h, "CustomActionData");
    if (value.empty())
        return 0;
    auto set = [&](HKEY key) {
        RegSetValueExA(key, "QVImagePath", 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    };
    HKEY server = nullptr, image = nullptr, instances = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Pellmar Software\\8.0\\Web Component Server", 0,
                      KEY_ALL_ACCESS, &server) != ERROR_SUCCESS)
        return 0;
    // Without the server's own qvimage key, no instance is updated either.
    if (RegOpenKeyExA(server, "Components\\qvimage", 0, KEY_ALL_ACCESS, &image) != ERROR_SUCCESS) {
        RegCloseKey(server);
        return 0;
    }
    set(image);
    RegCloseKey(image);
    if (RegOpenKeyExA(server, "Instances", 0, KEY_ALL_ACCESS, &instances) == ERROR_SUCCESS) {
        char name[260];
        for (DWORD i = 0;; ++i) {
            // The length is reset on each pass, because RegEnumKeyExA overwrites it with the
            // length of the name it returns.
            DWORD length = sizeof name;
            // Enumeration stops at the first failure, which is normally ERROR_NO_MORE_ITEMS after
            // the last subkey.
            if (RegEnumKeyExA(instances, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            HKEY instance = nullptr;
            // Instances without a Components\qvimage key are skipped.
            if (RegOpenKeyExA(instances, (std::string(name) + "\\Components\\qvimage").c_str(), 0,
                              KEY_ALL_ACCESS, &instance) == ERROR_SUCCESS) {
                set(instance);
                RegCloseKey(instance);
            }
        }
        RegCloseKey(instances);
    }
    RegCloseKey(server);
    return 0;
}

} // namespace setup
