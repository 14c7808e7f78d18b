// The LA entry points bound by name from a loaded qklayoutreader, as its
// callers bind them: shared by the dump tool and the tests.
#pragma once

#include "laapi.h"

#include "qkwin/library.h"

#include <cstdio>

namespace laytest {

// One function pointer per bound entry point, 27 in all. The five calls with an A suffix are
// exported separately under the plain name plus "A", and each of those forms is bound to its own
// field.
struct Api {
    PFN_LAInitConverter init, initA;
    PFN_LACleanUpConverter cleanUp, cleanUpA;
    PFN_LAExtractLayout extract, extractA;
    PFN_LAGetRptIdUTCDesc head, headA;
    PFN_LAGetRptInfo rptInfo;
    PFN_LAGetUserInfo userInfo;
    PFN_LAGetDispFormat dispFormat;
    PFN_LAGetNumSection numSection;
    PFN_LAGetSection section;
    PFN_LAGetNumLineInSection numLine;
    PFN_LAGetLine line;
    PFN_LAGetNumFieldInLine numField;
    PFN_LAGetField field;
    PFN_LAGetNumDBField numDbField;
    PFN_LAGetDBField dbField;
    PFN_LAGetDBFieldByName dbFieldByName;
    PFN_LAGetNumDBTable numDbTable;
    PFN_LASearchTableID searchTable;
    PFN_LASearchLayout searchLayout;
    PFN_LASearchQVdbFieldName searchName;
    PFN_LASearchRowLayout searchRow;
    PFN_LAGetErrorString errorString, errorStringA;
};

// Stores whatever GetProcAddress returns for name, cast to the field's pointer type T, so the call
// relies on T matching the export's real signature. A missing export leaves out null and prints
// its name on stderr; the result tells whether out is usable.
template <class T> inline bool bind(HMODULE lib, const char *name, T &out) {
    out = reinterpret_cast<T>(GetProcAddress(lib, name));
    if (out == nullptr)
        std::fprintf(stderr, "ladump: missing entry point %s\n", name);
    return out != nullptr;
}

// Returns true only when every one of the 27 names resolves; fields bound before a failure keep
// their addresses.
inline bool bindAll(HMODULE lib, Api &a) {
    // Combining with &= instead of && keeps binding after a failure, so a single run reports every
    // missing entry point, not just the first.
    bool ok = true;
    ok &= bind(lib, "LAInitConverter", a.init);
    ok &= bind(lib, "LAInitConverterA", a.initA);
    ok &= bind(lib, "LACleanUpConverter", a.cleanUp);
    ok &= bind(lib, "LACleanUpConverterA", a.cleanUpA);
    ok &= bind(lib, "LAExtractLayout", a.extract);
    ok &= bind(lib, "LAExtractLayoutA", a.extractA);
    ok &= bind(lib, "LAGetRptIdUTCDesc", a.head);
    ok &= bind(lib, "LAGetRptIdUTCDescA", a.headA);
    ok &= bind(lib, "LAGetRptInfo", a.rptInfo);
    ok &= bind(lib, "LAGetUserInfo", a.userInfo);
    ok &= bind(lib, "LAGetDispFormat", a.dispFormat);
    ok &= bind(lib, "LAGetNumSection", a.numSection);
    ok &= bind(lib, "LAGetSection", a.section);
    ok &= bind(lib, "LAGetNumLineInSection", a.numLine);
    ok &= bind(lib, "LAGetLine", a.line);
    ok &= bind(lib, "LAGetNumFieldInLine", a.numField);
    ok &= bind(lib, "LAGetField", a.field);
    ok &= bind(lib, "LAGetNumDBField", a.numDbField);
    ok &= bind(lib, "LAGetDBField", a.dbField);
    ok &= bind(lib, "LAGetDBFieldByName", a.dbFieldByName);
    ok &= bind(lib, "LAGetNumDBTable", a.numDbTable);
    ok &= bind(lib, "LASearchTableID", a.searchTable);
    ok &= bind(lib, "LASearchLayout", a.searchLayout);
    ok &= bind(lib, "LASearchQVdbFieldName", a.searchName);
    ok &= bind(lib, "LASearchRowLayout", a.searchRow);
    ok &= bind(lib, "LAGetErrorString", a.errorString);
    ok &= bind(lib, "LAGetErrorStringA", a.errorStringA);
    return ok;
}

} // namespace laytest
