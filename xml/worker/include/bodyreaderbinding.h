// The body extractor (qkbodyreader) bound by name: its 12 BD entries; a call
// through an unbound entry answers 52.
#pragma once

#include "bdapi.h"
#include "clibrarybinding.h"

// This list is the binding's single table. Its order fixes both the index enum and the names
// array, so each index reaches the entry looked up under the same name. Each entry needs a visible
// declaration of the same name, because the forwarder takes decltype(&::name). The library is used
// only when every listed name is found, so a name it lacks leaves all twelve unbound.
#define QK_BODYREADER_ENTRIES(X)                                                                             \
    X(BDGetErrorStringA)                                                                                     \
    X(BDGetErrorString)                                                                                      \
    X(BDInitConverterA)                                                                                      \
    X(BDInitConverter)                                                                                       \
    X(BDCleanUpConverterA)                                                                                   \
    X(BDCleanUpConverter)                                                                                    \
    X(BDCreateDatabaseA)                                                                                     \
    X(BDCreateDatabase)                                                                                      \
    X(BDCreateTableA)                                                                                        \
    X(BDCreateTable)                                                                                         \
    X(BDExtractDataA)                                                                                        \
    X(BDExtractData)

// Every entry that returns a value other than a pointer answers BD_INTERNAL_ERROR, cast to its own
// result type, while the library is unbound. The path starts as the bare file name until setPath
// is called.
QK_DEFINE_BINDING(BodyReaderBinding, "qkbodyreader.dll", QK_BODYREADER_ENTRIES, BD_INTERNAL_ERROR);
