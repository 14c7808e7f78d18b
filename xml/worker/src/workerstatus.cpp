/*
 * Decides whether a status code is one the worker reports: one of the listed codes, or any code
 * from WK_LOGON_FAILED to WK_PASSWORD_CHANGE_FAILED inclusive. Every other code yields false.
 */
#include "workerstatus.h"

bool isReportedWorkerStatus(unsigned int code) {
    switch (code) {
    case WK_SUCCESS:
    case WK_NO_MEMORY:
    case WK_INTERNAL_ERROR:
    case WK_SYSTEM_ERROR:
    case WK_UNKNOWN_REQUEST:
    case WK_VERSION_MISMATCH:
    case WK_READ_FAILED:
    case WK_WRITE_FAILED:
    case WK_CORRUPT_REQUEST:
    case WK_SETTINGS_MISSING:
    case WK_PASSWORD_CORRUPT:
    case WK_FILE_WRITE_FAILED:
    case WK_LAYOUT_FAILED:
    case WK_BODY_FAILED:
    case WK_TEMPLATE_FAILED:
    case WK_MERGE_FAILED:
    case WK_TEMPLATE_NOT_FOUND:
    case WK_FOLDER_RENAME_FAILED:
    case WK_REPOSITORY_FAILED:
        return true;
    default:
        return code >= WK_LOGON_FAILED && code <= WK_PASSWORD_CHANGE_FAILED;
    }
}
