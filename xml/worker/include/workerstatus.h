// WorkerStatus: the job worker's status codes, shared with the job portal.
// 3000 is success; the text of a code is resource string code + 20000 of the
// worker. 3004 is internal (a lock was held; the request is run again) and
// never reported.
#pragma once

#include <cstdint>

enum WorkerStatus : uint16_t {
    WK_SUCCESS = 3000,
    WK_NO_MEMORY = 3001,
    WK_INTERNAL_ERROR = 3002,
    WK_SYSTEM_ERROR = 3003,
    WK_LOCK_HELD = 3004,
    WK_UNKNOWN_REQUEST = 3010,
    WK_VERSION_MISMATCH = 3011,
    WK_READ_FAILED = 3100,
    WK_WRITE_FAILED = 3101,
    WK_CORRUPT_REQUEST = 3102,
    WK_SETTINGS_MISSING = 3200,
    WK_PASSWORD_CORRUPT = 3201,
    WK_FILE_WRITE_FAILED = 3202,
    WK_LAYOUT_FAILED = 3210,
    WK_BODY_FAILED = 3220,
    WK_TEMPLATE_FAILED = 3230,
    WK_MERGE_FAILED = 3240,
    WK_TEMPLATE_NOT_FOUND = 3250,
    WK_LOGON_FAILED = 3260,
    WK_FOLDER_ACCESS_FAILED = 3261,
    WK_FOLDER_CREATE_FAILED = 3262,
    WK_REPORT_ACCESS_FAILED = 3263,
    WK_REPORT_CREATE_FAILED = 3264,
    WK_REPORT_START_FAILED = 3265,
    WK_CANCELLED = 3266,
    WK_REPORT_RUN_FAILED = 3267,
    WK_TOKEN_FAILED = 3268,
    WK_USER_GROUP_FAILED = 3269,
    WK_WORKER_HELD = 3270,
    WK_REPORT_UPDATE_FAILED = 3271,
    WK_TITLE_EXISTS = 3272,
    WK_USER_EXISTS = 3273,
    WK_USER_NOT_FOUND = 3274,
    WK_PASSWORD_CHANGE_FAILED = 3275,
    WK_FOLDER_RENAME_FAILED = 3280,
    WK_REPOSITORY_FAILED = 3290,
};

// Text ids: the text of a code, and the prefix of every error text.
inline constexpr unsigned int kWorkerTextOffset = 20000;
inline constexpr unsigned int kWorkerErrorPrefix = 22000;

// True for the codes of the table above, 3004 aside (the codes a reply carries).
bool isReportedWorkerStatus(unsigned int code);
