// The table-name filter of the fetch options turned into the bridge's name
// patterns.
#include "ckpfetchoptions.h"
#include "sstrtok.h"

#include <new>
#include <string>

// Turns the filter into regular-expression patterns: "%" becomes ".*" and "_" becomes ".", then
// the text is split on commas and each piece is trimmed, and empty pieces are dropped. For
// example, "AB%, _X" gives "AB.*" and ".X". A null filter gives an empty list and true. Every
// false return leaves the list empty: a quote, a control character, a failed conversion or
// exhausted memory.
bool translateTableFilter(const char *filter, PIArray<SAnsiString> &list) {
    list.RemoveAll();
    try {
        SWideString wide;
        if (!SStringConv::FromAnsi(wide, filter ? filter : ""))
            return false;
        std::u16string patterns;
        for (const char16_t *p = wide.c_str(); *p; p++) {
            if (*p == u'"' || *p < 0x20 || *p == 0x7F)
                return false;
            if (*p == u'%')
                patterns += u".*";
            else if (*p == u'_')
                patterns += u'.';
            else
                patterns += *p;
        }
        SAnsiString narrow;
        if (!narrow.fromWide(patterns.c_str()))
            return false;
        SStrTok tokens(narrow, ",");
        while (!tokens.rest().isEmpty()) {
            SAnsiString token = tokens.next();
            token.trimLeft();
            token.trimRight();
            if (!token.isEmpty())
                list.Add(token);
        }
        return true;
    } catch (const std::bad_alloc &) {
        list.RemoveAll();
        return false;
    }
}

// The array points into the list's own strings, so it stays usable only while the list lives
// unchanged. Because it is made with new[], it must be released with delete[]. An empty list gives
// a null array, a count of 0 and true.
bool filterListToArray(const PIArray<SAnsiString> &list, const char **&array, uint32_t &count) {
    array = nullptr;
    count = 0;
    if (list.IsEmpty())
        return true;
    array = new (std::nothrow) const char *[list.GetSize()];
    if (!array)
        return false;
    for (int i = 0; i < list.GetSize(); i++)
        array[i] = list[i].c_str();
    count = static_cast<uint32_t>(list.GetSize());
    return true;
}
