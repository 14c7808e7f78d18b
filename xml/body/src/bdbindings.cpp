/*
 * Gives the rest of the body extractor one free function per entry point of the layout reader
 * (la*) and the row store (xm*). Each function fetches the single binding object of its library
 * and forwards its arguments unchanged, returning that library's status as is. setLibraryFolder
 * points both bindings at one folder. xmErrorText is the only function that turns a result into a
 * C++ value.
 */
#include "bdbindings.h"

#include "layoutreaderbinding.h"
#include "rowstorebinding.h"

namespace bd {

namespace {

// Both accessors return each binding's single instance, so every wrapper below and
// setLibraryFolder act on the same two objects and a path set once holds for all later calls.
LayoutReaderBinding &layout() { return LayoutReaderBinding::instance(); }
RowStoreBinding &rowStore() { return RowStoreBinding::instance(); }

} // namespace

// Both bindings receive the same folder, so the two sibling libraries are looked for side by side.
void setLibraryFolder(const char *folder) {
    layout().setPath(folder);
    rowStore().setPath(folder);
}

const char *layoutReaderPath() { return layout().path(); }
const char *rowStorePath() { return rowStore().path(); }

// The la* wrappers keep the library's argument order: h is the converter's layout handle, s a
// section index, l a line within that section and f a field within that line. The answer comes
// back only through the out pointer.
LAStatus laGetRptInfo(LAHANDLE h, LA_RPTINFO *out) { return layout().LAGetRptInfo(h, out); }
LAStatus laGetUserInfo(LAHANDLE h, LA_USERINFO *out) { return layout().LAGetUserInfo(h, out); }
LAStatus laGetNumSection(LAHANDLE h, int32_t *count) { return layout().LAGetNumSection(h, count); }
LAStatus laGetSection(LAHANDLE h, int32_t s, LA_SECTION *out) { return layout().LAGetSection(h, s, out); }
LAStatus laGetNumLineInSection(LAHANDLE h, int32_t s, int32_t *count) {
    return layout().LAGetNumLineInSection(h, s, count);
}
LAStatus laGetLine(LAHANDLE h, int32_t s, int32_t l, LA_LINE *out) {
    return layout().LAGetLine(h, s, l, out);
}
LAStatus laGetNumFieldInLine(LAHANDLE h, int32_t s, int32_t l, int32_t *count) {
    return layout().LAGetNumFieldInLine(h, s, l, count);
}
LAStatus laGetField(LAHANDLE h, int32_t s, int32_t l, int32_t f, LA_FIELD *out) {
    return layout().LAGetField(h, s, l, f, out);
}
LAStatus laGetNumDBField(LAHANDLE h, int32_t *count) { return layout().LAGetNumDBField(h, count); }
LAStatus laGetDBField(LAHANDLE h, int32_t i, LA_DBFIELD *out) { return layout().LAGetDBField(h, i, out); }
LAStatus laGetNumDBTable(LAHANDLE h, int32_t *count) { return layout().LAGetNumDBTable(h, count); }
LAStatus laSearchLayout(LAHANDLE h, const char *id, int32_t *s) { return layout().LASearchLayout(h, id, s); }
// Unlike laSearchLayout, this also yields the line, so a row id resolves to a section and line
// pair.
LAStatus laSearchRowLayout(LAHANDLE h, const char *id, int32_t *s, int32_t *l) {
    return layout().LASearchRowLayout(h, id, s, l);
}

// This is the one xm* call that takes a pointer to the handle: the row store fills it, and that
// handle is what every later xm* call, up to xmCleanupDatabase, passes back.
XMStatus xmInitDatabase(XMHANDLE *h, uint16_t type, int32_t cp, int32_t option) {
    return rowStore().XMInitDatabase(h, type, cp, option);
}
XMStatus xmCleanupDatabase(XMHANDLE h) { return rowStore().XMCleanupDatabase(h); }
XMStatus xmCreateDatabase(XMHANDLE h, const char *path, const char *user, const char *password) {
    return rowStore().XMCreateDatabase(h, path, user, password);
}
XMStatus xmIsDatabaseOpen(XMHANDLE h, int32_t *isOpen) { return rowStore().XMIsDatabaseOpen(h, isOpen); }
XMStatus xmOpenDatabase(XMHANDLE h, const char *path, const char *dataSource, const char *connect,
                        const char *user, const char *password) {
    return rowStore().XMOpenDatabase(h, path, dataSource, connect, user, password);
}
XMStatus xmCloseDatabase(XMHANDLE h) { return rowStore().XMCloseDatabase(h); }
XMStatus xmIsTableExist(XMHANDLE h, const char *table, int32_t *exists) {
    return rowStore().XMIsTableExist(h, table, exists);
}
XMStatus xmDeleteTable(XMHANDLE h, const char *table) { return rowStore().XMDeleteTable(h, table); }
XMStatus xmCreateTable(XMHANDLE h, const char *table, const char *keyName, char keyType, int32_t keyWidth,
                       int32_t keyDecimals) {
    return rowStore().XMCreateTable(h, table, keyName, keyType, keyWidth, keyDecimals);
}
XMStatus xmOpenTable(XMHANDLE h, const char *table) { return rowStore().XMOpenTable(h, table); }
XMStatus xmCloseActiveTable(XMHANDLE h) { return rowStore().XMCloseActiveTable(h); }
XMStatus xmCreateField(XMHANDLE h, const char *field, char type, int32_t width, int32_t decimals) {
    return rowStore().XMCreateField(h, field, type, width, decimals);
}
XMStatus xmBeginNewRecord(XMHANDLE h) { return rowStore().XMBeginNewRecord(h); }
XMStatus xmCommitRecord(XMHANDLE h) { return rowStore().XMCommitRecord(h); }
XMStatus xmPutStringField(XMHANDLE h, const char *field, const char *text) {
    return rowStore().XMPutStringField(h, field, text);
}
XMStatus xmPutNumericField(XMHANDLE h, const char *field, double value) {
    return rowStore().XMPutNumericField(h, field, value);
}
XMStatus xmPutDateTimeField(XMHANDLE h, const char *field, int32_t year, int32_t month, int32_t day,
                            int32_t hour, int32_t minute, int32_t second) {
    return rowStore().XMPutDateTimeField(h, field, year, month, day, hour, minute, second);
}
XMStatus xmPutBooleanField(XMHANDLE h, const char *field, int32_t flag) {
    return rowStore().XMPutBooleanField(h, field, flag);
}
XMStatus xmPutNullField(XMHANDLE h, const char *field) { return rowStore().XMPutNullField(h, field); }
XMStatus xmPutMemoField(XMHANDLE h, const char *field, const char *text) {
    return rowStore().XMPutMemoField(h, field, text);
}
// Asks the row store for the text of code into a zeroed 1024-byte buffer and passes its size as
// the bound. Any status other than XM_SUCCESS gives an empty string rather than a partial one;
// otherwise the text up to its terminator becomes the result.
std::string xmErrorText(XMHANDLE h, XMStatus code) {
    char text[1024] = {};
    if (rowStore().XMGetErrorString(h, code, text, sizeof text) != XM_SUCCESS)
        return std::string();
    return text;
}

} // namespace bd
