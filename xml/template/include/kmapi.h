// qktemplatemerge: the report merger's entry points (the fnKm family).
//
// The merger recreates the report header, report footer, page header and
// page footer sections of a template report, object by object with their
// formats, in a report that the template generator made, and saves the
// result as a third report file; all through the print engine (QVPE32.dll,
// loaded by name beside this library on the first call).
//
// A merger object lives from fnKmGetObject to fnKmFreeObject and may merge
// several times; fnKmCmbRpt answers 1 or 0, and fnKmGetError tells why. The
// handle is a 32-bit id in a process-wide table: 0 and unknown ids do
// nothing (fnKmCmbRpt answers 0). One object is used by one thread at a time.
#pragma once

#include "printengine/pxapi.h"

#include <cstdint>

#if defined(QK_BUILDING_TEMPLATEMERGE)
#define KMAPI extern "C" __attribute__((visibility("default")))
#else
#define KMAPI extern "C"
#endif

typedef uint32_t KMHANDLE;

// Placement modes of fnKmCmbRpt.
enum : int32_t {
    KM_MODE_ENLARGE = 0,  // the template's objects in the area's first section, grown to hold them
    KM_MODE_SHIFT = 1,    // the generated objects moved below (headers) or above (footers) them
    KM_MODE_SECTIONS = 2, // the template's sections before (headers) or after (footers) the generated
};

// Merger error codes (fnKmGetError gives their texts).
enum : int32_t {
    KM_OUT_OF_MEMORY = -1,
    KM_INTERNAL_ERROR = -2,
    KM_FILE_NOT_FOUND = -3,
    KM_ENGINE_ERROR = -4,
};

// 1 when the object exists (also when the engine could not be opened), 0
// when it could not be made (*handle 0).
KMAPI int32_t fnKmGetObject(KMHANDLE *handle);
// Closes the object's print engine and frees it.
KMAPI void fnKmFreeObject(KMHANDLE handle);
// The last error text into buffer (at most size bytes with the NUL).
KMAPI void fnKmGetError(KMHANDLE handle, char *buffer, int32_t size);
// Merges the template into the generated report and saves it as output; 1
// on success, 0 on failure. encoding has no effect. logon is handed to the
// print engine unchanged.
KMAPI int32_t fnKmCmbRpt(KMHANDLE handle, const char *templateFile, const char *generatedFile,
                         const char *outputFile, const char *title, const char *comments,
                         const char *encoding, int32_t mode, const ZPS_INFO *logon);

// Pointer types for callers that bind the library by name.
typedef int32_t (*PFN_fnKmGetObject)(KMHANDLE *);
typedef void (*PFN_fnKmFreeObject)(KMHANDLE);
typedef void (*PFN_fnKmGetError)(KMHANDLE, char *, int32_t);
typedef int32_t (*PFN_fnKmCmbRpt)(KMHANDLE, const char *, const char *, const char *, const char *,
                                  const char *, const char *, int32_t, const ZPS_INFO *);
