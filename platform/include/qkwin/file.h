// Files on handles, and ReadFile/WriteFile for every handle that moves bytes
// (files, anonymous pipe ends, named-pipe connections, standard handles).
#pragma once

#include "qkwin/error.h"
#include "qkwin/types.h"

#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define GENERIC_EXECUTE 0x20000000
#define GENERIC_ALL 0x10000000

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define FILE_FLAG_WRITE_THROUGH 0x80000000
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

// Asynchronous I/O is not offered: every call that takes one requires NULL.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

extern "C" {
// Opens or creates a file. Paths may use '\'. Share modes are accepted and not
// enforced; attributes are ignored; created files are 0600. Errors:
// ERROR_FILE_EXISTS (CREATE_NEW on an existing file), ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND (a missing folder), ERROR_ACCESS_DENIED (also for a
// folder). CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with last
// error ERROR_ALREADY_EXISTS, else 0. FILE_FLAG_DELETE_ON_CLOSE removes the
// file when this handle closes.
// "\\.\pipe\NAME" connects to the named pipe NAME as a client, at once
// (ERROR_FILE_NOT_FOUND when nobody listens); "\\HOST\pipe\NAME" for another
// host is ERROR_BAD_NETPATH.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Files: reads up to the count, 0 bytes and TRUE at the end. Pipes: returns
// what is there (at least one byte); with the writer gone FALSE,
// ERROR_BROKEN_PIPE and 0 bytes. lpOverlapped must be NULL.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
// Writes everything. A pipe whose reader is gone: FALSE with ERROR_NO_DATA
// (never a SIGPIPE).
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);

// Returns the low part of the new position (the high part in
// *lpDistanceToMoveHigh when given); INVALID_SET_FILE_POINTER on failure
// (ERROR_NEGATIVE_SEEK before the start). When a valid position's low part is
// INVALID_SET_FILE_POINTER the last error is NO_ERROR.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LPLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Cuts or extends the file to the current position.
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);

// Exclusive lock of a range for this handle, failing at once with
// ERROR_LOCK_VIOLATION when another handle (of any process) holds any part of
// it, or when this handle holds an overlapping range. A zero-length range
// succeeds and locks nothing. The handle must be open for writing.
BOOL LockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToLockLow,
              DWORD nNumberOfBytesToLockHigh);
// Releases a range locked by LockFile on this handle, named exactly;
// ERROR_NOT_LOCKED otherwise.
BOOL UnlockFile(HANDLE hFile, DWORD dwFileOffsetLow, DWORD dwFileOffsetHigh, DWORD nNumberOfBytesToUnlockLow,
                DWORD nNumberOfBytesToUnlockHigh);

// GetFileTime and SetFileTime: qkwin/fileinfo.h (the creation time is the layer's).
}
