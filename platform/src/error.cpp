/*
 * Keeps each thread's last error code, together with an optional note of the path and errno text
 * behind it, maps errno values to those codes, and turns codes into message text. Callers report a
 * failure through setLastErrorFromErrno or noteErrorCause, which set the code and then store its
 * cause. SetLastError drops a stored cause once a different failure code is set, and errorCause
 * hands the cause back only for the matching code. FormatMessageA finds a code's text in a fixed
 * table and adds the cause where the buffer allows. LocalAlloc and LocalFree wrap malloc and free,
 * and CloseHandle removes an entry from the handle table.
 */
#include "qkwin/error.h"
#include "qkwin/errorcause.h"
#include "qkwin/eventlog.h"
#include "qkwin/handle.h"
#include "qkwin/service.h"

#include "handles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each thread has its own copy, so no locking is needed; every thread starts at ERROR_SUCCESS.
thread_local DWORD t_lastError = 0;

// The file and reason behind the last error code that came with one. Plain
// storage: it is set and cleared by code that runs while the thread's
// objects are being destroyed.
struct Cause {
    // The error code that the text belongs to; 0 when no cause is stored.
    DWORD code;
    // Filled by a bounded copy in noteErrorCause, so a longer cause is cut to 1023 characters plus
    // its terminator.
    char text[1024];
};
thread_local Cause t_cause = {0, {}};

struct MessageText {
    DWORD code;
    const char *text;
};

// Texts of the codes this layer and its callers report.
const MessageText kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_BAD_ENVIRONMENT, "The environment is incorrect."},
    {ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_LOCK_VIOLATION,
     "The process cannot access the file because another process has locked a portion of the file."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, "The pipe has been ended."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_INVALID_LEVEL, "The system call level is not correct."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    {ERROR_NOT_LOCKED, "The segment is already unlocked."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, "The file is not a valid application."},
    {ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_PIPE_BUSY, "All pipe instances are busy."},
    {ERROR_NO_DATA, "The pipe is being closed."},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    {ERROR_MORE_DATA, "More data is available."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_PIPE_CONNECTED, "There is a process on other end of the pipe."},
    {ERROR_PIPE_LISTENING, "Waiting for a process to open the other end of the pipe."},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, "Invalid access to memory location."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    {ERROR_CANTREAD, "The configuration registry key could not be read."},
    {ERROR_CANTWRITE, "The configuration registry key could not be written."},
    {ERROR_REGISTRY_CORRUPT, "The configuration registry database is corrupt."},
    {ERROR_REGISTRY_IO_FAILED, "An I/O operation initiated by the registry failed unrecoverably."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
    {ERROR_SERVICE_REQUEST_TIMEOUT,
     "The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_INVALID_SERVICE_ACCOUNT,
     "The account name is invalid or does not exist, or the password is invalid for the account name "
     "specified."},
    {ERROR_SERVICE_DISABLED,
     "The service cannot be started, either because it is disabled or because it has no enabled devices "
     "associated with it."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
     "The service process could not connect to the service controller."},
    {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."},
    {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
    {ERROR_LOG_FILE_FULL, "The event log file is full."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
    {ERROR_INVALID_SERVICE_NAME, "The format of the specified service name is invalid."},
    {ERROR_NO_UNICODE_TRANSLATION,
     "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "The specified image file did not contain a resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_INVALID_PRINTER_NAME, "The printer name is invalid."},
};

// Linear search over kMessages. It returns null for a code the table lacks, and FormatMessageA
// then fails instead of producing text.
const char *findText(DWORD code) {
    for (const auto &m : kMessages)
        if (m.code == code)
            return m.text;
    return nullptr;
}

} // namespace

extern "C" {

DWORD GetLastError(void) { return t_lastError; }

void SetLastError(DWORD code) {
    // Success leaves the cause of an earlier failure readable; another failure replaces it.
    if (code != ERROR_SUCCESS && code != t_cause.code) {
        // Example: a cause stored for ERROR_FILE_NOT_FOUND survives SetLastError(ERROR_SUCCESS)
        // and a repeat of ERROR_FILE_NOT_FOUND, but SetLastError(ERROR_ACCESS_DENIED) clears it.
        t_cause.code = 0;
        t_cause.text[0] = '\0';
    }
    t_lastError = code;
}

// Only system-message lookups are handled; the source, language and arguments parameters are
// ignored. The count returned excludes the terminating NUL.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, void *) {
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || !lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char *text = findText(dwMessageId);
    if (!text) {
        SetLastError(317); // ERROR_MR_MID_NOT_FOUND
        return 0;
    }
    std::string full = std::string(text) + "\r\n";
    // The noted cause is added where it fits: a short buffer still gets the code's own text.
    if (std::string cause = qk::errorCause(dwMessageId); !cause.empty()) {
        // Example: ERROR_FILE_NOT_FOUND with cause "C" gives "The system cannot find the file
        // specified: C.\r\n". The text's own full stop is removed so the sentence ends only once.
        std::string withCause = std::string(text);
        if (withCause.back() == '.')
            withCause.pop_back();
        withCause += ": " + cause + ".\r\n";
        // In allocating mode the copy is sized to fit, so the cause is always kept; a fixed buffer
        // must hold the longer form plus its NUL.
        if ((dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || nSize >= withCause.size() + 1)
            full = withCause;
    }
    // Here lpBuffer points at a char* that receives a malloc'ed copy. LocalFree can release it
    // because it calls std::free.
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        char *copy = static_cast<char *>(std::malloc(full.size() + 1));
        if (!copy) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(copy, full.c_str(), full.size() + 1);
        *reinterpret_cast<char **>(lpBuffer) = copy;
        return static_cast<DWORD>(full.size());
    }
    // Example: "Access is denied.\r\n" is 19 characters, so nSize must be at least 20.
    if (nSize < full.size() + 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, full.c_str(), full.size() + 1);
    return static_cast<DWORD>(full.size());
}

// Zero bytes are rounded up to one, so a successful call returns a non-null block and a null
// return always means failure. LMEM_ZEROINIT selects calloc; no other flag is looked at.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    void *p =
        (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (!p)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

// Returns null in every case and sets no error code.
HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

BOOL CloseHandle(HANDLE hObject) {
    // The current-process pseudo handle needs no closing.
    if (hObject == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return qk::detail::removeHandle(hObject) ? TRUE : FALSE;
}

} // extern "C"

namespace qk {

// Several errno values share one code. 0 maps to ERROR_SUCCESS, and any value not listed becomes
// ERROR_GEN_FAILURE.
DWORD win32FromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
        return ERROR_BUSY;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    // A directory where a file was wanted is reported as ERROR_ACCESS_DENIED, the same code as
    // EACCES.
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case EILSEQ:
        return ERROR_NO_UNICODE_TRANSLATION;
    case EAGAIN:
        return ERROR_LOCK_VIOLATION;
    case ECONNREFUSED:
        return ERROR_PIPE_BUSY;
    case ENOSYS:
        return ERROR_CALL_NOT_IMPLEMENTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Returns the code as well, so a caller can set it and pass it on in one step.
DWORD setLastErrorFromErrno(int err) {
    DWORD code = win32FromErrno(err);
    SetLastError(code);
    return code;
}

DWORD setLastErrorFromErrno(int err, const std::string &path) {
    // Sets the code first and then stores the path and errno text as that code's cause.
    DWORD code = setLastErrorFromErrno(err);
    noteErrorCause(code, path, err);
    return code;
}

void noteErrorCause(DWORD code, const std::string &path, int err) { noteErrorCause(code, path, err, ""); }

// Nothing is stored for success or for errno 0, so an earlier cause stays as it was. Example: path
// "/a", err ENOENT and why "bad" give "/a: " followed by strerror(ENOENT), then ": bad". With an
// empty path only the strerror text and why remain.
void noteErrorCause(DWORD code, const std::string &path, int err, const std::string &why) {
    if (code == ERROR_SUCCESS || err == 0)
        return;
    t_cause.code = code;
    std::string text = path.empty() ? std::strerror(err) : path + ": " + std::strerror(err);
    if (!why.empty())
        text += ": " + why;
    // snprintf truncates to the buffer and always terminates it.
    std::snprintf(t_cause.text, sizeof t_cause.text, "%s", text.c_str());
}

std::string errorCause(DWORD code) {
    // Empty unless code is the failure the cause was noted for; success never matches.
    return code != ERROR_SUCCESS && code == t_cause.code ? std::string(t_cause.text) : std::string();
}

} // namespace qk
