// The fetch-options dialog (13470) with the table-name filter, and the filter
// turned into the bridge's name patterns.
#pragma once

#include "piarray.h"
#include "sstring.h"

#include <cstdint>

struct CKPFetchOptionsDialogData {
    SAnsiString filter;
};

// 1 (OK: data.filter is the edited text), 2 or -1.
int runFetchOptionsDialog(CKPFetchOptionsDialogData &data);

// The patterns of a filter: split at ",", trimmed, empty ones dropped, "%"
// turned into ".*" and "_" into ".". False for a text that cannot be
// converted, or one holding a double quote or a control character (which
// could end the bridge's quoted literal).
bool translateTableFilter(const char *filter, PIArray<SAnsiString> &list);
// The texts of the list as an array of pointers (null and 0 for an empty
// list), freed by the caller with delete[]; false when memory runs out.
bool filterListToArray(const PIArray<SAnsiString> &list, const char **&array, uint32_t &count);
