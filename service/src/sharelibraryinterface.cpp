// ShareLibraryInterface: request libraries by name from safe search folders.
#include "sharelibraryinterface.h"

#include "vh_msg.h"

#include "qkwin/library.h"
#include "qkwin/posixfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The added folders, separated by ';', and the request libraries, with their lock.
struct AddedFolders {
    std::mutex mutex;
    std::string list;
    std::vector<std::string> requestLibraries;
};

AddedFolders &added() {
    static AddedFolders *folders = new AddedFolders; // never destroyed: connection threads may outlive main
    return *folders;
}

std::string programFolder() {
    std::string folder = qk::moduleFolder(nullptr);
    return folder.empty() ? "." : qk::withoutTrailingSeparators(folder);
}

void split(const std::string &text, char separator, std::vector<std::string> &out) {
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool isElement(const std::string &list, const std::string &folder) {
    std::vector<std::string> elements;
    split(list, ';', elements);
    for (const std::string &e : elements)
        if (e == folder)
            return true;
    return false;
}

bool isRegularFile(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Owned by root or by the user this process runs as: no one else may have put it there.
bool ownedByUs(const struct stat &st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

bool writableByOthers(const struct stat &st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why the library file at path may not be loaded, or "" when it may, with file set to what path
// resolves to (links followed): that must be a regular file owned by root or by this process's user
// and writable by no one else, in a folder that is a safe search folder itself.
std::string refusal(const std::string &path, std::string &file) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return path + ": " + std::strerror(errno);
    file = resolved;
    struct stat st;
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
        return file + " is no regular file";
    if (!ownedByUs(st))
        return file + " is owned by user " + std::to_string(st.st_uid) +
               ", not by root or the service's user: not loaded";
    if (writableByOthers(st))
        return file + " is writable by group or others (mode " + octal(st.st_mode) +
               "): not loaded; make it writable by its owner only";
    std::string folder = file.substr(0, std::max<size_t>(file.rfind('/'), 1));
    if (!ShareLibraryInterface::isSafeFolder(folder))
        return file + " is in " + folder +
               ", which is writable by group or others or not owned by root or the service's user: not "
               "loaded";
    return "";
}

} // namespace

ShareLibraryInterface::ShareLibraryInterface(const char *name, const char *variable) {
    const char *value = variable ? std::getenv(variable) : nullptr;
    if (value && *value) {
        if (std::strpbrk(value, "/\\")) {
            std::string path = value;
            for (char &c : path)
                if (c == '\\')
                    c = '/';
            loadFound(path);
        } else if (isLibraryName(value)) {
            SearchAndLoad(qk::libraryFileName(std::string(value) + ".dll"));
        }
    } else if (name && *name && isLibraryName(name) && IsRequestLibrary(name)) {
        SearchAndLoad(qk::libraryFileName(std::string(name) + ".dll"));
    }
    if (!module_)
        VHError::raiseLogged(__FILE__, __LINE__, "ShareLibraryInterface", 0,
                             "ShareLibraryInterface::ShareLibraryInterface(): Load of shared library failed "
                             "'%s','%s'\n%s",
                             name ? name : "<NULL>",
                             value && *value ? value
                             : variable      ? variable
                                             : "-",
                             failure_.empty() ? "" : (failure_ + "\n").c_str());
}

ShareLibraryInterface::~ShareLibraryInterface() {
    if (module_)
        FreeLibrary(module_);
}

void *ShareLibraryInterface::FindSym(const char *symbol, int required) {
    void *address = symbol ? reinterpret_cast<void *>(GetProcAddress(module_, symbol)) : nullptr;
    if (!address && required == 1)
        VHError::raiseLogged(__FILE__, __LINE__, "ShareLibraryInterface", 0,
                             "ShareLibraryInterface::FindSym() Load of symbol failed '%s'\n",
                             symbol ? symbol : "<NULL>");
    return address;
}

void ShareLibraryInterface::AddLibraryPath(const char *folder, int force) {
    if (!folder || !*folder)
        return;
    AddedFolders &a = added();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (!force && isElement(a.list, folder))
        return;
    a.list = a.list.empty() ? std::string(folder) : a.list + ";" + folder;
}

void ShareLibraryInterface::SetRequestLibraries(std::vector<std::string> names) {
    AddedFolders &a = added();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.requestLibraries = std::move(names);
}

bool ShareLibraryInterface::IsRequestLibrary(const char *name) {
    if (!name)
        return false;
    AddedFolders &a = added();
    std::lock_guard<std::mutex> lock(a.mutex);
    for (const std::string &library : a.requestLibraries)
        if (library == name)
            return true;
    return false;
}

int ShareLibraryInterface::SHLIB_PathExists(const char *folder) {
    if (!folder)
        return 0;
    AddedFolders &a = added();
    std::lock_guard<std::mutex> lock(a.mutex);
    return isElement(a.list, folder) ? 1 : 0;
}

bool ShareLibraryInterface::isSafeFolder(const std::string &folder) {
    struct stat st;
    if (folder.empty() || folder[0] != '/' || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return ownedByUs(st) && !writableByOthers(st);
}

bool ShareLibraryInterface::isLibraryName(const char *name) {
    if (!name || !*name)
        return false;
    for (const char *p = name; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
              *p == '-'))
            return false;
    return true;
}

std::vector<std::string> ShareLibraryInterface::searchFolders() {
    std::string own = programFolder();
    std::vector<std::string> candidates{own};
    if (const char *value = std::getenv("VH_LIB_PATH"))
        split(value, ':', candidates);
    std::vector<std::string> extra;
    {
        AddedFolders &a = added();
        std::lock_guard<std::mutex> lock(a.mutex);
        split(a.list, ';', extra);
    }
    for (std::string &folder : extra)
        candidates.push_back(folder == "." ? own : folder);
    std::vector<std::string> folders;
    for (std::string &folder : candidates)
        if (isSafeFolder(folder))
            folders.push_back(std::move(folder));
    return folders;
}

bool ShareLibraryInterface::SearchAndLoad(const std::string &file) {
    for (const std::string &folder : searchFolders()) {
        std::string path = qk::withTrailingSeparator(folder) + file;
        if (isRegularFile(path))
            return loadFound(path);
    }
    return false;
}

bool ShareLibraryInterface::loadFound(const std::string &path) {
    // What was checked is what is loaded: the file itself, not a link that could be changed meanwhile.
    std::string file;
    failure_ = refusal(path, file);
    if (!failure_.empty())
        return false;
    module_ = LoadLibraryA(file.c_str());
    if (!module_)
        failure_ = qk::lastLoaderError();
    return module_ != nullptr;
}
