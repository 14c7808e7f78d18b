// The layout extractor (qklayoutreader) bound by name: its 27 LA entries;
// a call through an unbound entry answers 103.
#pragma once

#include "clibrarybinding.h"
#include "laapi.h"

// The list's order fixes the index enum and the names array together. Each X(name) must match a
// declaration in laapi.h, because the forwarding member takes the entry's signature from it. The
// library is used only when all 27 names are found, so adding a name it lacks leaves every entry
// unbound for the rest of the process.
#define QK_LAYOUTREADER_ENTRIES(X)                                                                           \
    X(LAGetErrorStringA)                                                                                     \
    X(LAGetErrorString)                                                                                      \
    X(LAInitConverterA)                                                                                      \
    X(LAInitConverter)                                                                                       \
    X(LACleanUpConverterA)                                                                                   \
    X(LACleanUpConverter)                                                                                    \
    X(LAGetRptIdUTCDescA)                                                                                    \
    X(LAGetRptIdUTCDesc)                                                                                     \
    X(LAExtractLayoutA)                                                                                      \
    X(LAExtractLayout)                                                                                       \
    X(LAGetRptInfo)                                                                                          \
    X(LAGetUserInfo)                                                                                         \
    X(LAGetDispFormat)                                                                                       \
    X(LAGetNumSection)                                                                                       \
    X(LAGetSection)                                                                                          \
    X(LAGetNumLineInSection)                                                                                 \
    X(LAGetLine)                                                                                             \
    X(LAGetNumFieldInLine)                                                                                   \
    X(LAGetField)                                                                                            \
    X(LAGetNumDBField)                                                                                       \
    X(LAGetDBField)                                                                                          \
    X(LAGetDBFieldByName)                                                                                    \
    X(LAGetNumDBTable)                                                                                       \
    X(LASearchTableID)                                                                                       \
    X(LASearchLayout)                                                                                        \
    X(LASearchQVdbFieldName)                                                                                 \
    X(LASearchRowLayout)

// While unbound, any entry whose result is neither void nor a pointer answers LA_INTERNAL_ERROR
// cast to its type, the same value a real failure could give. A caller can check bound() to tell
// them apart.
QK_DEFINE_BINDING(LayoutReaderBinding, "qklayoutreader.dll", QK_LAYOUTREADER_ENTRIES, LA_INTERNAL_ERROR);
