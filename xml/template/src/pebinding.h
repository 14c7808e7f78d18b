// The print-engine binding of the template generator and the merger: the
// print-engine library ("QVPE32.dll") is loaded on first use and each PX
// function is looked up by name the first time it is called. Each deliverable
// that links this library has its own binding.
//
// pe::PXxxx has the engine function's name and parameters: it calls the
// function when it can be resolved, else answers without calling: 0xFFFF
// (-1) for PXCreatePrintJob, PXOpenPrintJob, PXGetErrorCode,
// PXGetNSectionsInArea and PXGetNObjectsInSection, 0 for every other one
// (PXCloseEngine simply returns).
#pragma once

#include "printengine/pxapi.h"

#include <cstddef>
#include <type_traits>

namespace pe {

// Loads the library unless it is loaded; true when it is loaded afterwards.
// A failed load changes nothing, so the next call tries again.
bool loadPrintEngine();
// Frees the library and forgets every function; true when it was loaded.
bool unloadPrintEngine();
bool printEngineLoaded();

// Counts of library loads and of name look-ups since the process started
// (for tests and diagnostics).
unsigned loadCount();
unsigned lookupCount();

// The functions, with the answer of a function that cannot be resolved.
#define QK_PX_FUNCTIONS(X)                                                                                   \
    X(PXCloseEngine, 0)                                                                                      \
    X(PXOpenEngineEx, 0)                                                                                     \
    X(PXClosePrintJob, 0)                                                                                    \
    X(PXGetErrorText, 0)                                                                                     \
    X(PXGetHandleString, 0)                                                                                  \
    X(PXSetSectionHeight, 0)                                                                                 \
    X(PXSetSectionFormat, 0)                                                                                 \
    X(PXAddSection, 0)                                                                                       \
    X(PXSetObjectFormat, 0)                                                                                  \
    X(PXSetObjectInfo, 0)                                                                                    \
    X(PXSetObjectFontColor, 0)                                                                               \
    X(PXNewDatabaseFieldObject, 0)                                                                           \
    X(PXNewSpecialVarFieldObject, 0)                                                                         \
    X(PXNewTextObject, 0)                                                                                    \
    X(PXSetObjectFormatFormula, 0)                                                                           \
    X(PXSetZPSInfo, 0)                                                                                       \
    X(PXGetReportSummaryInfo, 0)                                                                             \
    X(PXSetReportSummaryInfo, 0)                                                                             \
    X(PXCreatePrintJob, 0xFFFF)                                                                              \
    X(PXStartPrintJob, 0)                                                                                    \
    X(PXAddGroup, 0)                                                                                         \
    X(PXSetGroupOptions, 0)                                                                                  \
    X(PXNewSummaryFieldObject, 0)                                                                            \
    X(PXNewTextObjectEx, 0)                                                                                  \
    X(PXNewLineObject, 0)                                                                                    \
    X(PXSetLineObjectInfo, 0)                                                                                \
    X(PXNewBoxObject, 0)                                                                                     \
    X(PXSetBoxObjectInfo, 0)                                                                                 \
    X(PXSetSectionFormatFormula, 0)                                                                          \
    X(PXAddDatabaseTable, 0)                                                                                 \
    X(PXSetNthTableAliasName, 0)                                                                             \
    X(PXSetDatabaseLinkInfo, 0)                                                                              \
    X(PXSelectPrinter, 0)                                                                                    \
    X(PXExportTo, 0)                                                                                         \
    X(PXSetMargins, 0)                                                                                       \
    X(PXCloseDatabaseConnections, 0)                                                                         \
    X(PXOpenPrintJob, 0xFFFF)                                                                                \
    X(PXSavePrintJob, 0)                                                                                     \
    X(PXGetErrorCode, 0xFFFF)                                                                                \
    X(PXGetNSectionsInArea, 0xFFFF)                                                                          \
    X(PXGetSectionHeight, 0)                                                                                 \
    X(PXGetSectionFormat, 0)                                                                                 \
    X(PXGetObjectFormat, 0)                                                                                  \
    X(PXGetNObjectsInSection, 0xFFFF)                                                                        \
    X(PXGetNthObjectInSection, 0)                                                                            \
    X(PXGetObjectInfo, 0)                                                                                    \
    X(PXGetOleObjectInfo, 0)                                                                                 \
    X(PXGetObjectFontColor, 0)                                                                               \
    X(PXGetFieldObjectInfo, 0)                                                                               \
    X(PXGetNEmbeddedFields, 0)                                                                               \
    X(PXGetNthEmbeddedFieldInfo, 0)                                                                          \
    X(PXGetNthEmbeddedFieldFormat, 0)                                                                        \
    X(PXSetNthEmbeddedFieldFormat, 0)                                                                        \
    X(PXGetNthEmbeddedFieldFormatFormula, 0)                                                                 \
    X(PXSetNthEmbeddedFieldFormatFormula, 0)                                                                 \
    X(PXInsertEmbeddedField, 0)                                                                              \
    X(PXGetText, 0)                                                                                          \
    X(PXNewPictureObject, 0)                                                                                 \
    X(PXGetObjectFormatFormula, 0)                                                                           \
    X(PXGetFieldDefinitionInfo, 0)

#define QK_PX_SLOT(name, unresolved) k##name,
enum Slot : std::size_t { QK_PX_FUNCTIONS(QK_PX_SLOT) kSlotCount };
#undef QK_PX_SLOT

// The function of a slot, resolved on first use; null when the library or
// the name is missing.
void *resolve(Slot slot, const char *name);

// A PX function of the binding: a callable object with the function's
// parameters (an object, so that a call inside this namespace never reaches
// the engine's own declaration by argument-dependent lookup).
template <class Fn> struct Function;
template <class R, class... P> struct Function<R (*)(P...)> {
    Slot slot;
    const char *name;
    unsigned unresolved;
    R operator()(P... args) const {
        auto fn = reinterpret_cast<R (*)(P...)>(resolve(slot, name));
        if (fn != nullptr)
            return fn(args...);
        if constexpr (!std::is_void_v<R>)
            return static_cast<R>(unresolved);
    }
};

#define QK_PX_WRAPPER(name, unresolved)                                                                      \
    inline constexpr Function<decltype(&::name)> name{k##name, #name, unresolved};
QK_PX_FUNCTIONS(QK_PX_WRAPPER)
#undef QK_PX_WRAPPER

} // namespace pe
