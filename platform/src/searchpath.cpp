// Finding a file along the Windows search order, and the free space of a
// file system.
#include "qkwin/environment.h"
#include "qkwin/filesys.h"
#include "qkwin/library.h"
#include "qkwin/posixfile.h"
#include "qkwin/registry.h"
#include "qkwin/sysdirs.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace {

// Splits a ';'-separated list and skips empty pieces: "a;;b" gives "a", "b". The last piece ends
// at list.size(), and at becomes size + 1, which ends the loop.
void splitFolders(const std::string &list, std::vector<std::string> &out) {
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(';', at);
        if (end == std::string::npos)
            end = list.size();
        std::string folder = list.substr(at, end - at);
        if (!folder.empty())
            out.push_back(qk::withoutTrailingSeparators(folder));
        at = end + 1;
    }
}

// Anything stat reaches, following links, that is not a directory counts as a file.
bool isFile(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The folder's entry of that name, exactly or else without case.
bool findIn(const std::string &folder, const std::string &name, std::string &out) {
    std::string exact = folder + "/" + name;
    if (isFile(exact)) {
        out = exact;
        return true;
    }
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (dirent *e = ::readdir(dir)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0 && isFile(folder + "/" + e->d_name)) {
            out = folder + "/" + e->d_name;
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

extern "C" {

// Backslashes become '/' first. lpExtension is appended only when the last path component has no
// dot: "tool" with ".exe" becomes "tool.exe", and "tool.cfg" stays as it is.
DWORD SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength, LPSTR lpBuffer,
                  LPSTR *lpFilePart) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name = lpFileName;
    for (char &c : name)
        if (c == '\\')
            c = '/';
    size_t slash = name.rfind('/');
    if (lpExtension && *lpExtension &&
        name.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos)
        name += lpExtension;
    std::vector<std::string> folders;
    // An absolute name is looked up only in its own folder: "/usr/bin/x" searches "/usr/bin" for
    // "x", and "/x" searches "/".
    if (name[0] == '/') {
        folders.push_back(qk::withoutTrailingSeparators(name.substr(0, slash == 0 ? 1 : slash)));
        name = name.substr(slash + 1);
    } else if (lpPath) {
        splitFolders(lpPath, folders);
    } else {
        // Without lpPath the order is the program's folder, the system folder, the Windows folder,
        // then each folder of Path.
        char buffer[MAX_PATH] = "";
        if (GetModuleFileNameA(nullptr, buffer, sizeof buffer) > 0) {
            std::string program = buffer;
            folders.push_back(program.substr(0, program.rfind('/')));
        }
        if (GetSystemDirectoryA(buffer, sizeof buffer) > 0)
            folders.push_back(qk::withoutTrailingSeparators(buffer));
        if (GetWindowsDirectoryA(buffer, sizeof buffer) > 0)
            folders.push_back(qk::withoutTrailingSeparators(buffer));
        // The null-buffer call returns the size including the NUL. The second call returns the
        // length without it, and resize drops the NUL.
        DWORD n = GetEnvironmentVariableA("Path", nullptr, 0);
        if (n > 0) {
            std::string list(n, '\0');
            n = GetEnvironmentVariableA("Path", list.data(), n);
            list.resize(n);
            splitFolders(list, folders);
        }
    }
    std::string found;
    for (const std::string &folder : folders)
        if (findIn(folder, name, found))
            break;
    if (found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // When the buffer is missing or too small, the size needed including the NUL is returned. On
    // success the length without it is returned.
    if (!lpBuffer || nBufferLength <= found.size())
        return static_cast<DWORD>(found.size() + 1);
    std::memcpy(lpBuffer, found.c_str(), found.size() + 1);
    if (lpFilePart)
        *lpFilePart = lpBuffer + found.rfind('/') + 1;
    return static_cast<DWORD>(found.size());
}

// f_bavail is what an unprivileged caller may use and f_bfree is all free blocks, each times
// f_frsize. A DiskFreeBytes text in the registry replaces both free figures and raises the total
// to at least that much. A text that is not a number gives 0.
BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    struct statvfs st;
    const char *folder = lpDirectoryName && *lpDirectoryName ? lpDirectoryName : ".";
    if (::statvfs(folder, &st) != 0) {
        qk::setLastErrorFromErrno(errno);
        return FALSE;
    }
    uint64_t caller = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    uint64_t total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    uint64_t free = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\QK\\Platform", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        std::string text;
        DWORD type = 0;
        if (qk::regReadString(key, "DiskFreeBytes", text, &type) && type == REG_SZ) {
            caller = free = std::strtoull(text.c_str(), nullptr, 10);
            if (total < free)
                total = free;
        }
        RegCloseKey(key);
    }
    if (lpFreeBytesAvailableToCaller)
        lpFreeBytesAvailableToCaller->QuadPart = caller;
    if (lpTotalNumberOfBytes)
        lpTotalNumberOfBytes->QuadPart = total;
    if (lpTotalNumberOfFreeBytes)
        lpTotalNumberOfFreeBytes->QuadPart = free;
    return TRUE;
}
}
