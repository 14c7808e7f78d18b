// Files and folders: temporary names, folders, deletion, attributes and
// directory search. Paths may use '\' as well as '/'.
#pragma once

#include "qkwin/error.h"
#include "qkwin/types.h"

#include <cstdint>
#include <string>

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400

// dwReserved0 of a symbolic link's search entry.
#define IO_REPARSE_TAG_SYMLINK 0xA000000CL

// One entry of a directory search. Holds no pointer: keeps its 320 bytes.
typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime; // 100 ns units since 1601-01-01 UTC
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14]; // always empty: there are no short names
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

static_assert(sizeof(WIN32_FIND_DATAA) == 320, "WIN32_FIND_DATAA keeps its size");

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    uint64_t QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

extern "C" {
// Looks for a file: in lpPath (';'-separated folders) when given, else in
// the program's folder, the system folder, the Windows folder and then the
// folders of the layer's "Path" (qkwin/environment.h). lpExtension is
// appended when the name has none. A name is matched exactly, else without
// case. Returns the full path's length without the NUL (lpFilePart at its
// name), the size needed with the NUL when the buffer is short, or 0 with
// ERROR_FILE_NOT_FOUND.
DWORD SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength, LPSTR lpBuffer,
                  LPSTR *lpFilePart);
// The file system's space of the folder (NULL: the current one). The test
// setting REG_SZ "DiskFreeBytes" of HKLM\SOFTWARE\QK\Platform, a decimal
// number, replaces the free bytes (for the caller and in all) and raises
// the total to at least that.
BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);

// $TMPDIR, $TMP, $TEMP or /tmp, always ending in '/'. Returns the length
// without the NUL, or, when the buffer is short, the size needed including it
// (the buffer is then left alone).
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);

// Forms "<path>/<pre><hex>.TMP" in lpTempFileName (MAX_PATH bytes): <pre> is
// up to three characters of the prefix, <hex> the number in upper-case hex.
// uUnique 0: a free number is chosen and the file created exclusively
// (O_CREAT|O_EXCL, 0600), an existing file never reused; returns the number.
// uUnique non-zero: only its low 16 bits form the name, nothing is created,
// uUnique is returned. Returns 0 on failure: ERROR_DIRECTORY when the folder
// does not exist or is not a folder, ERROR_BUFFER_OVERFLOW when the name would
// not fit MAX_PATH, ERROR_FILE_EXISTS when every number is taken.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);

// A new folder, mode 0700 (the security attributes are ignored).
// ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND when a parent is missing.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);

// ERROR_DIR_NOT_EMPTY; ERROR_DIRECTORY for a file. A symbolic link to a folder
// is removed as a link.
BOOL RemoveDirectoryA(LPCSTR lpPathName);

// Deletes a file or a symbolic link (never its target). A folder, or a file
// without the owner's write permission (FILE_ATTRIBUTE_READONLY), fails with
// ERROR_ACCESS_DENIED.
BOOL DeleteFileA(LPCSTR lpFileName);

// Copies a file's bytes and permission bits through a new file in the
// target's folder, flushed and renamed over the target. bFailIfExists and an
// existing target: ERROR_FILE_EXISTS. A target without the owner's write
// permission (FILE_ATTRIBUTE_READONLY) or a folder is refused with
// ERROR_ACCESS_DENIED, whoever asks. A missing source: ERROR_FILE_NOT_FOUND.
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);

// The attributes of what the path leads to (symbolic links followed):
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_READONLY when the owner
// may not write, FILE_ATTRIBUTE_NORMAL for a plain writable file.
// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
DWORD GetFileAttributesA(LPCSTR lpFileName);

// FILE_ATTRIBUTE_READONLY clears every write permission; without it the owner's
// write permission is restored. Other attributes are accepted and ignored.
BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);

// Searches a folder: wildcards '*' and '?' in the last component, matched
// without regard to ASCII case, with the Windows rules ("*.*" matches every
// name, "name.*" also matches "name", "*." matches names without a dot, "?"
// matches at most one character and none before a dot or the end). A wildcard
// search lists "." and ".." first, then the names in case-insensitive order.
// Each entry describes the entry itself: a symbolic link is
// FILE_ATTRIBUTE_REPARSE_POINT (dwReserved0 IO_REPARSE_TAG_SYMLINK) and never
// FILE_ATTRIBUTE_DIRECTORY, so a recursive walk never enters one.
// Errors: no match ERROR_FILE_NOT_FOUND; the folder missing or not a folder
// ERROR_PATH_NOT_FOUND; a wildcard before the last component ERROR_INVALID_NAME.
// The handle is closed with FindClose.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// The run-time library's test of a path (symbolic links followed): mode 0
// existence, 2 write, 4 read, 6 both. 0 when allowed, else -1 with errno
// (ENOENT for a missing path, EACCES for a denied access, EINVAL for another
// mode).
int _access(const char *path, int mode);
}

namespace qk {

// Removes a folder and everything below it without ever following a symbolic
// link (a link is removed as a link, its target untouched); a path that is a
// file or a link is removed itself. True when nothing is left at the path.
bool removeTree(const std::string &path);

// For tests: the next GetTempFileNameA that chooses a number itself tries
// first (1 to 0xFFFF) and the numbers after it, wrapping from 0xFFFF to 1,
// at most tries of them (the whole range at most); with none of them free it
// fails with ERROR_FILE_EXISTS. Searches after that one start from the clock
// again and try every number.
void setTempFileNameSearch(unsigned first, unsigned tries);

} // namespace qk
