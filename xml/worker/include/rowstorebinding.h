// The row store (qkrowstore) bound by name: its 22 XM entries; a call through
// an unbound entry answers 164.
#pragma once

#include "clibrarybinding.h"
#include "xmapi.h"

// Each X(name) in this list is one entry of the binding, named exactly as the library exports it;
// QK_DEFINE_BINDING below expands the list, so the 22 of the header comment is its length and must
// change with it.
#define QK_ROWSTORE_ENTRIES(X)                                                                               \
    X(XMGetErrorString)                                                                                      \
    X(XMInitDatabase)                                                                                        \
    X(XMCleanupDatabase)                                                                                     \
    X(XMCreateDatabase)                                                                                      \
    X(XMIsDatabaseOpen)                                                                                      \
    X(XMOpenDatabase)                                                                                        \
    X(XMCloseDatabase)                                                                                       \
    X(XMIsTableExist)                                                                                        \
    X(XMDeleteTable)                                                                                         \
    X(XMCreateTable)                                                                                         \
    X(XMOpenTable)                                                                                           \
    X(XMCloseActiveTable)                                                                                    \
    X(XMCreateField)                                                                                         \
    X(XMBeginNewRecord)                                                                                      \
    X(XMCommitRecord)                                                                                        \
    X(XMSeekRecord)                                                                                          \
    X(XMPutStringField)                                                                                      \
    X(XMPutNumericField)                                                                                     \
    X(XMPutDateTimeField)                                                                                    \
    X(XMPutBooleanField)                                                                                     \
    X(XMPutNullField)                                                                                        \
    X(XMPutMemoField)

// Binds the entries above from qkrowstore.dll by name into RowStoreBinding. The last argument,
// XM_NO_LINE_BUFFER, is the status that a call through an unbound entry answers (the 164 of the
// header comment), as templategenbinding.h passes CT_INTERNAL_ERROR for its 235.
QK_DEFINE_BINDING(RowStoreBinding, "qkrowstore.dll", QK_ROWSTORE_ENTRIES, XM_NO_LINE_BUFFER);
