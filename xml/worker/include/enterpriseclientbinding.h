// The enterprise server client (qkpublisher) bound by name: its 41 ES entries;
// a call through an unbound entry answers 504.
#pragma once

#include "clibrarybinding.h"
#include "esapi.h"

// The list's order sets each entry's index into the binding's table of addresses, and its names
// are looked up in the library on the first call through any of them. The library is bound only
// when all 41 names are found. One missing name leaves every entry unbound, ESInitServer included,
// and that attempt is not repeated in the process. Each listed name must have a matching
// declaration visible from esapi.h, since the forwarding member copies that entry's own argument
// and result types. The count stays within the 72 entries the static_assert allows.
#define QK_ENTERPRISECLIENT_ENTRIES(X)                                                                       \
    X(ESInitServer)                                                                                          \
    X(ESInitServerWithToken)                                                                                 \
    X(ESCleanupServer)                                                                                       \
    X(ESGetErrorString)                                                                                      \
    X(ESGetLogonToken)                                                                                       \
    X(ESEncryptString)                                                                                       \
    X(ESFreeString)                                                                                          \
    X(ESFreeIDs)                                                                                             \
    X(ESHasRight)                                                                                            \
    X(ESSetPassword)                                                                                         \
    X(ESGetNumUserGroups)                                                                                    \
    X(ESGetUserGroupIDs)                                                                                     \
    X(ESAddGroup)                                                                                            \
    X(ESFindGroup)                                                                                           \
    X(ESSetUserPassword)                                                                                     \
    X(ESAddUser)                                                                                             \
    X(ESFindUser)                                                                                            \
    X(ESAddUserToGroup)                                                                                      \
    X(ESFindUserInGroup)                                                                                     \
    X(ESSetObjectRole)                                                                                       \
    X(ESSetObjectRight)                                                                                      \
    X(ESAddFolder)                                                                                           \
    X(ESFindFolderByTitle)                                                                                   \
    X(ESGetFolderTitle)                                                                                      \
    X(ESSetFolderTitle)                                                                                      \
    X(ESAddReport)                                                                                           \
    X(ESUpdateReport)                                                                                        \
    X(ESRefreshReport)                                                                                       \
    X(ESFindReportByTitle)                                                                                   \
    X(ESGetReportInfo)                                                                                       \
    X(ESGetReportTitlesFromFolder)                                                                           \
    X(ESScheduleReportNow)                                                                                   \
    X(ESCheckReportStatus)                                                                                   \
    X(ESGetFRRootPath)                                                                                       \
    X(ESGetFilePaths)                                                                                        \
    X(ESGetFolderPath)                                                                                       \
    X(ESGetFile)                                                                                             \
    X(ESPutFileUniqueNoCommit)                                                                               \
    X(ESOverwriteFile)                                                                                       \
    X(ESPutFileCommit)                                                                                       \
    X(ESRemoveFile)

// While unbound, every entry with a non-pointer result answers ES_INVALID_HANDLE cast to that
// result type, whatever the entry normally returns. Pointer results answer null, and void entries
// do nothing. A caller that must tell an unbound library from a real answer can check bound().
QK_DEFINE_BINDING(EnterpriseClientBinding, "qkpublisher.dll", QK_ENTERPRISECLIENT_ENTRIES, ES_INVALID_HANDLE);
