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
#include <map>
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

// What tells one file at a path from another put there later: a file renamed over it, or one
// rewritten in place. All zero for a path that holds no file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity &o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileIdentity identityOf(const struct stat &st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

FileIdentity identityAt(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? identityOf(st) : FileIdentity{};
}

// A library loaded from a file (its resolved path): it stays loaded for the life of the process, since
// its code is never unmapped anyway, and later requests use it. loaded is the file that was checked and
// loaded; reported the one last reported as its replacement.
struct LoadedLibrary {
    HMODULE module = nullptr;
    FileIdentity loaded;
    FileIdentity reported;
};

struct LoadedLibraries {
    std::mutex mutex; // held while a library is checked and loaded, so that a file is loaded once
    std::map<std::string, LoadedLibrary> byFile;
};

LoadedLibraries &loadedLibraries() {
    static LoadedLibraries *libraries = new LoadedLibraries; // never destroyed, as added()
    return *libraries;
}

// What the first request after a change of a loaded library's file reports, once: that the new file
// runs only after a restart (the loader gives the library already loaded from that path in any case);
// "" when the file is the one loaded or its change was reported already.
std::string replacementNotice(const std::string &file, LoadedLibrary &library) {
    FileIdentity now = identityAt(file);
    bool news = !(now == library.loaded) && !(now == library.reported);
    library.reported = now;
    if (!news)
        return "";
    return "The request library " + file +
           " has changed since vh loaded it (replaced or rewritten): requests still run the library as it "
           "was loaded; restart vh to load the new file";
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

// Why a folder is no folder a library may come from, or "" when it is one (see isSafeFolder).
std::string folderProblem(const std::string &folder) {
    struct stat st;
    if (folder.empty() || folder[0] != '/')
        return "not an absolute path";
    if (::stat(folder.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "not a folder";
    if (!ownedByUs(st))
        return "owned by user " + std::to_string(st.st_uid) + ", not by root or the service's user";
    if (writableByOthers(st))
        return "writable by group or others, mode " + octal(st.st_mode);
    return "";
}

// Why the library file (its resolved path) may not be loaded, or "" when it may: it must be a regular
// file owned by root or by this process's user and writable by no one else, in a folder that is a safe
// search folder itself. st receives what the file was when it was checked.
std::string refusal(const std::string &file, struct stat &st) {
    qk::ReadFailure why = qk::ReadFailure::open;
    int fd = qk::openRegularFile(file, &why, &st); // a FIFO put in its place is refused, never waited on
    if (fd < 0)
        return why == qk::ReadFailure::notRegular ? file + " is no regular file"
                                                  : file + ": " + std::strerror(errno);
    ::close(fd);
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

// The folders of the search in order, "." standing for the program's folder; unchecked.
std::vector<std::string> namedFolders() {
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
    return candidates;
}

// Why no library was loaded for file: the folders searched, and those left out with the reason (a
// folder that does not exist is left out without a word, as the search ignores it).
std::string notFound(const std::string &file) {
    std::string searched, leftOut;
    std::vector<std::string> folders = namedFolders();
    for (auto folder = folders.begin(); folder != folders.end(); ++folder) {
        if (std::find(folders.begin(), folder, *folder) != folder)
            continue; // named twice
        std::string problem = folderProblem(*folder);
        if (problem.empty())
            searched += (searched.empty() ? "" : ", ") + *folder;
        else if ((*folder)[0] != '/' || ::access(folder->c_str(), F_OK) == 0)
            leftOut += (leftOut.empty() ? "" : ", ") + *folder + " (" + problem + ")";
    }
    std::string text = file + (searched.empty() ? " was looked for in no folder"
                                                : " is in none of the folders searched: " + searched);
    return leftOut.empty() ? text : text + "; left out: " + leftOut;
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

ShareLibraryInterface::~ShareLibraryInterface() = default; // the library stays loaded for later requests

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

bool ShareLibraryInterface::isSafeFolder(const std::string &folder) { return folderProblem(folder).empty(); }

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
    std::vector<std::string> folders = namedFolders();
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [](const std::string &folder) { return !isSafeFolder(folder); }),
                  folders.end());
    return folders;
}

bool ShareLibraryInterface::SearchAndLoad(const std::string &file) {
    for (const std::string &folder : searchFolders()) {
        std::string path = qk::withTrailingSeparator(folder) + file;
        if (isRegularFile(path))
            return loadFound(path);
    }
    failure_ = notFound(file);
    return false;
}

bool ShareLibraryInterface::loadFound(const std::string &path) {
    // What was checked is what is loaded: the file itself, not a link that could be changed meanwhile.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        failure_ = path + ": " + std::strerror(errno);
        return false;
    }
    std::string file = resolved, notice;
    {
        LoadedLibraries &libraries = loadedLibraries();
        std::lock_guard<std::mutex> lock(libraries.mutex);
        auto known = libraries.byFile.find(file);
        if (known != libraries.byFile.end()) {
            module_ = known->second.module;
            notice = replacementNotice(file, known->second);
        } else {
            struct stat st;
            failure_ = refusal(file, st);
            if (!failure_.empty())
                return false;
            module_ = LoadLibraryA(file.c_str());
            if (!module_) {
                failure_ = qk::lastLoaderError();
                return false;
            }
            libraries.byFile[file] = LoadedLibrary{module_, identityOf(st), identityOf(st)};
        }
    }
    if (!notice.empty())
        VHError::VHEventLogReportEvent(kVhCategoryServerDll, EVENTLOG_WARNING_TYPE, kVhEventText,
                                       notice.c_str());
    return true;
}
