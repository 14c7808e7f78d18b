// The two sibling libraries that the body extractor loads by name (through
// the system's run-time library bindings): the layout
// extractor (its converter handle is the caller's, made through the caller's
// own binding of the same loaded library) and the row store. Each library is
// bound whole or not at all, on the first call through any of its names; a
// call through an unbound library returns 103 (layout) or 164 (row store).
#pragma once

#include "laapi.h"
#include "xmapi.h"

#include <string>

namespace bd {

// File names as the system names them; the platform maps them to ".so".
constexpr const char *kLayoutReaderFile = "qklayoutreader.dll";
constexpr const char *kRowStoreFile = "qkrowstore.dll";
constexpr LAStatus kLayoutUnbound = 103;
constexpr XMStatus kRowStoreUnbound = 164;

// The folder of both libraries ("%s%s" with the file name); called before
// the first load.
void setLibraryFolder(const char *folder);
const char *layoutReaderPath();
const char *rowStorePath();

LAStatus laGetRptInfo(LAHANDLE h, LA_RPTINFO *out);
LAStatus laGetUserInfo(LAHANDLE h, LA_USERINFO *out);
LAStatus laGetNumSection(LAHANDLE h, int32_t *count);
LAStatus laGetSection(LAHANDLE h, int32_t section, LA_SECTION *out);
LAStatus laGetNumLineInSection(LAHANDLE h, int32_t section, int32_t *count);
LAStatus laGetLine(LAHANDLE h, int32_t section, int32_t line, LA_LINE *out);
LAStatus laGetNumFieldInLine(LAHANDLE h, int32_t section, int32_t line, int32_t *count);
LAStatus laGetField(LAHANDLE h, int32_t section, int32_t line, int32_t field, LA_FIELD *out);
LAStatus laGetNumDBField(LAHANDLE h, int32_t *count);
LAStatus laGetDBField(LAHANDLE h, int32_t index, LA_DBFIELD *out);
LAStatus laGetNumDBTable(LAHANDLE h, int32_t *count);
LAStatus laSearchLayout(LAHANDLE h, const char *layoutId, int32_t *section);
LAStatus laSearchRowLayout(LAHANDLE h, const char *rowId, int32_t *section, int32_t *line);

XMStatus xmInitDatabase(XMHANDLE *h, uint16_t type, int32_t codePage, int32_t option);
XMStatus xmCleanupDatabase(XMHANDLE h);
XMStatus xmCreateDatabase(XMHANDLE h, const char *path, const char *user, const char *password);
XMStatus xmIsDatabaseOpen(XMHANDLE h, int32_t *isOpen);
XMStatus xmOpenDatabase(XMHANDLE h, const char *path, const char *dataSource, const char *connect,
                        const char *user, const char *password);
XMStatus xmCloseDatabase(XMHANDLE h);
XMStatus xmIsTableExist(XMHANDLE h, const char *table, int32_t *exists);
XMStatus xmDeleteTable(XMHANDLE h, const char *table);
XMStatus xmCreateTable(XMHANDLE h, const char *table, const char *keyName, char keyType, int32_t keyWidth,
                       int32_t keyDecimals);
XMStatus xmOpenTable(XMHANDLE h, const char *table);
XMStatus xmCloseActiveTable(XMHANDLE h);
XMStatus xmCreateField(XMHANDLE h, const char *field, char type, int32_t width, int32_t decimals);
XMStatus xmBeginNewRecord(XMHANDLE h);
XMStatus xmCommitRecord(XMHANDLE h);
XMStatus xmPutStringField(XMHANDLE h, const char *field, const char *text);
XMStatus xmPutNumericField(XMHANDLE h, const char *field, double value);
XMStatus xmPutDateTimeField(XMHANDLE h, const char *field, int32_t year, int32_t month, int32_t day,
                            int32_t hour, int32_t minute, int32_t second);
XMStatus xmPutBooleanField(XMHANDLE h, const char *field, int32_t flag);
XMStatus xmPutNullField(XMHANDLE h, const char *field);
XMStatus xmPutMemoField(XMHANDLE h, const char *field, const char *text);
// The row store's text of a status of handle h (its cause, for a failure).
std::string xmErrorText(XMHANDLE h, XMStatus code);

} // namespace bd
