// What Linux keeps of a file that Windows programs rely on and Linux cannot
// store: the hidden attribute and a creation time that can be set. The layer
// keeps both under $QK_ROOT (fileinfo.db), by path and checked against the
// file's inode: a creation time is new for a new file, kept when the file is
// overwritten (CopyFileA, CreateFileA with CREATE_ALWAYS) or renamed
// (MoveFileA), and set by SetFileTime. Files that the layer never marked
// report their birth time (or, where the file system has none, the earlier of
// the change and modification times).
#pragma once

#include "qkwin/error.h"
#include "qkwin/filesys.h"
#include "qkwin/types.h"

#include <cstdint>
#include <string>

struct statx;

#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36, "WIN32_FILE_ATTRIBUTE_DATA keeps its size");

extern "C" {
// Renames a file or a folder, never over anything that exists
// (ERROR_ALREADY_EXISTS). A file moves to another file system as a copy and a
// deletion; a folder cannot (ERROR_NOT_SAME_DEVICE). A missing source is
// ERROR_FILE_NOT_FOUND, a missing target folder ERROR_PATH_NOT_FOUND.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);

// GetFileExInfoStandard only: attributes (as GetFileAttributesA), the
// creation time kept by the layer, access and write times, size.
BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);

// A file handle's times; a NULL pointer leaves that time alone. The creation
// time is the layer's; access and write times are the file's own.
BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                 LPFILETIME lpLastWriteTime);
BOOL SetFileTime(HANDLE hFile, const FILETIME *lpCreationTime, const FILETIME *lpLastAccessTime,
                 const FILETIME *lpLastWriteTime);
}

namespace qk::detail {

// The creation time (100 ns since 1601) and hidden mark of a path that exists.
struct FileInfo {
    uint64_t created = 0;
    bool hidden = false;
};
bool fileInfo(const std::string &posixPath, FileInfo &out);
// Keeps the present creation time of an existing file before it is replaced
// in place, so the new content keeps it.
void keepCreationTime(const std::string &posixPath);
// After a file was replaced through a new inode (CopyFileA): the kept entry
// follows it; a path that had no file before gets a fresh one.
void fileReplaced(const std::string &posixPath, bool existed);
void setCreationTime(const std::string &posixPath, uint64_t created);
void setHidden(const std::string &posixPath, bool hidden);
void forgetFile(const std::string &posixPath);
// A rename: the entries of the path and of everything below it move along.
void fileMoved(const std::string &from, const std::string &to);
uint64_t fileTimeTicks(int64_t sec, int64_t nsec);
inline FILETIME toFileTime(uint64_t ticks) { return FILETIME{DWORD(ticks), DWORD(ticks >> 32)}; }
// A file's birth time or, where the file system keeps none, the earlier of
// its change and modification times.
uint64_t bornTicks(const struct statx &sx);

} // namespace qk::detail
