// The installer's programming interface as the custom actions call it: the
// Msi* functions of "Msi.dll" (msi.so, standins/installer/), their handles,
// records, states, message kinds and result codes.
//
// - Every MSIHANDLE is an id in the installer's checked table (32 bits); an
//   unknown id gives ERROR_INVALID_HANDLE (or the function's failure value).
// - Texts out follow one length protocol: *pcch holds the buffer's size in
//   characters with its NUL. A null buffer with a count answers ERROR_SUCCESS
//   and the text's length without the NUL; a buffer too short for the text and
//   its NUL gets as much as fits with a NUL (nothing when *pcch is 0) and
//   ERROR_MORE_DATA, and *pcch the length without the NUL; otherwise the text
//   is copied and *pcch holds its length.
#pragma once

#include "qkwin/com.h"

#include "qkwin/error.h"
#include "qkwin/types.h"

#if defined(QK_BUILDING_MSI)
#define MSIAPI extern "C" __attribute__((visibility("default")))
#else
#define MSIAPI extern "C"
#endif

typedef uint32_t MSIHANDLE;

// Results beyond the common error codes.
#define ERROR_FILE_INVALID 1006L
#define ERROR_INSTALL_USEREXIT 1602L
#define ERROR_INSTALL_FAILURE 1603L
#define ERROR_INSTALL_SUSPEND 1604L
#define ERROR_UNKNOWN_PRODUCT 1605L
#define ERROR_UNKNOWN_FEATURE 1606L
#define ERROR_UNKNOWN_COMPONENT 1607L
#define ERROR_UNKNOWN_PROPERTY 1608L
#define ERROR_INVALID_HANDLE_STATE 1609L
#define ERROR_BAD_CONFIGURATION 1610L
#define ERROR_INSTALL_SOURCE_ABSENT 1612L
#define ERROR_BAD_QUERY_SYNTAX 1615L
#define ERROR_INSTALL_PACKAGE_OPEN_FAILED 1619L
#define ERROR_FUNCTION_NOT_CALLED 1626L
#define ERROR_FUNCTION_FAILED 1627L
#define ERROR_INVALID_FIELD 1616L
#define ERROR_SUCCESS_REBOOT_REQUIRED 3010L

#define MSI_NULL_INTEGER ((int)0x80000000)

// Message kinds of MsiProcessMessage (the high byte; the low bytes carry
// buttons and icons, which this installer ignores).
typedef int INSTALLMESSAGE;
#define INSTALLMESSAGE_FATALEXIT 0x00000000
#define INSTALLMESSAGE_ERROR 0x01000000
#define INSTALLMESSAGE_WARNING 0x02000000
#define INSTALLMESSAGE_USER 0x03000000
#define INSTALLMESSAGE_INFO 0x04000000
#define INSTALLMESSAGE_FILESINUSE 0x05000000
#define INSTALLMESSAGE_RESOLVESOURCE 0x06000000
#define INSTALLMESSAGE_OUTOFDISKSPACE 0x07000000
#define INSTALLMESSAGE_ACTIONSTART 0x08000000
#define INSTALLMESSAGE_ACTIONDATA 0x09000000
#define INSTALLMESSAGE_PROGRESS 0x0A000000
#define INSTALLMESSAGE_COMMONDATA 0x0B000000
#define INSTALLMESSAGE_TYPEMASK 0xFF000000

typedef int INSTALLSTATE;
#define INSTALLSTATE_NOTUSED (-7)
#define INSTALLSTATE_BADCONFIG (-6)
#define INSTALLSTATE_INCOMPLETE (-5)
#define INSTALLSTATE_SOURCEABSENT (-4)
#define INSTALLSTATE_MOREDATA (-3)
#define INSTALLSTATE_INVALIDARG (-2)
#define INSTALLSTATE_UNKNOWN (-1)
#define INSTALLSTATE_BROKEN 0
#define INSTALLSTATE_ADVERTISED 1
#define INSTALLSTATE_REMOVED 1
#define INSTALLSTATE_ABSENT 2
#define INSTALLSTATE_LOCAL 3
#define INSTALLSTATE_SOURCE 4
#define INSTALLSTATE_DEFAULT 5

typedef int MSIRUNMODE;
#define MSIRUNMODE_ADMIN 0
#define MSIRUNMODE_ADVERTISE 1
#define MSIRUNMODE_MAINTENANCE 2
#define MSIRUNMODE_ROLLBACKENABLED 3
#define MSIRUNMODE_LOGENABLED 4
#define MSIRUNMODE_OPERATIONS 5
#define MSIRUNMODE_REBOOTATEND 6
#define MSIRUNMODE_REBOOTNOW 7
#define MSIRUNMODE_CABINET 8
#define MSIRUNMODE_SOURCESHORTNAMES 9
#define MSIRUNMODE_TARGETSHORTNAMES 10
#define MSIRUNMODE_WINDOWS9X 12
#define MSIRUNMODE_ZAWENABLED 13
#define MSIRUNMODE_SCHEDULED 16
#define MSIRUNMODE_ROLLBACK 17
#define MSIRUNMODE_COMMIT 18

typedef int MSICONDITION;
#define MSICONDITION_FALSE 0
#define MSICONDITION_TRUE 1
#define MSICONDITION_NONE 2
#define MSICONDITION_ERROR 3

typedef int MSICOLINFO;
#define MSICOLINFO_NAMES 0
#define MSICOLINFO_TYPES 1

// Summary information: property ids and value types.
#define PID_CODEPAGE 1
#define PID_TITLE 2
#define PID_SUBJECT 3
#define PID_AUTHOR 4
#define PID_KEYWORDS 5
#define PID_COMMENTS 6
#define PID_TEMPLATE 7
#define PID_REVNUMBER 9
#define PID_PAGECOUNT 14
#define PID_WORDCOUNT 15
#define PID_CHARCOUNT 16
#define PID_APPNAME 18
#define PID_SECURITY 19
// The summary's value types VT_EMPTY, VT_I2, VT_I4, VT_LPSTR and VT_FILETIME
// are those of qkwin/com.h.

// Custom-action types (the CustomAction table's Type column).
#define msidbCustomActionTypeContinue 0x00000040
#define msidbCustomActionTypeRollback 0x00000100
#define msidbCustomActionTypeCommit 0x00000200
#define msidbCustomActionTypeInScript 0x00000400
#define msidbCustomActionTypeNoImpersonate 0x00000800

// Records.
MSIAPI MSIHANDLE MsiCreateRecord(UINT cParams);
MSIAPI UINT MsiRecordGetFieldCount(MSIHANDLE hRecord);
MSIAPI BOOL MsiRecordIsNull(MSIHANDLE hRecord, UINT iField);
// Characters of a text field, 4 for an integer field, 0 for a null one.
MSIAPI UINT MsiRecordDataSize(MSIHANDLE hRecord, UINT iField);
// An integer field, or a text field holding a decimal number; else MSI_NULL_INTEGER.
MSIAPI int MsiRecordGetInteger(MSIHANDLE hRecord, UINT iField);
MSIAPI UINT MsiRecordSetInteger(MSIHANDLE hRecord, UINT iField, int iValue);
// An empty or null text makes the field null.
MSIAPI UINT MsiRecordSetStringA(MSIHANDLE hRecord, UINT iField, LPCSTR szValue);
// An integer field reads as its decimal text.
MSIAPI UINT MsiRecordGetStringA(MSIHANDLE hRecord, UINT iField, LPSTR szValueBuf, LPDWORD pcchValueBuf);
MSIAPI UINT MsiCloseHandle(MSIHANDLE hAny);

// Properties, formatting, conditions.
MSIAPI UINT MsiGetPropertyA(MSIHANDLE hInstall, LPCSTR szName, LPSTR szValueBuf, LPDWORD pcchValueBuf);
MSIAPI UINT MsiSetPropertyA(MSIHANDLE hInstall, LPCSTR szName, LPCSTR szValue);
MSIAPI UINT MsiFormatRecordA(MSIHANDLE hInstall, MSIHANDLE hRecord, LPSTR szResultBuf, LPDWORD pcchResultBuf);
MSIAPI MSICONDITION MsiEvaluateConditionA(MSIHANDLE hInstall, LPCSTR szCondition);
MSIAPI int MsiProcessMessage(MSIHANDLE hInstall, INSTALLMESSAGE eMessageType, MSIHANDLE hRecord);
MSIAPI BOOL MsiGetMode(MSIHANDLE hInstall, MSIRUNMODE eRunMode);
MSIAPI UINT MsiSetMode(MSIHANDLE hInstall, MSIRUNMODE eRunMode, BOOL fState);
MSIAPI UINT MsiDoActionA(MSIHANDLE hInstall, LPCSTR szAction);
MSIAPI UINT MsiSetTargetPathA(MSIHANDLE hInstall, LPCSTR szFolder, LPCSTR szFolderPath);
MSIAPI UINT MsiSetInstallLevel(MSIHANDLE hInstall, int iInstallLevel);

// Components and features of the running installation.
MSIAPI UINT MsiGetComponentStateA(MSIHANDLE hInstall, LPCSTR szComponent, INSTALLSTATE *piInstalled,
                                  INSTALLSTATE *piAction);
MSIAPI UINT MsiGetFeatureStateA(MSIHANDLE hInstall, LPCSTR szFeature, INSTALLSTATE *piInstalled,
                                INSTALLSTATE *piAction);
MSIAPI UINT MsiSetFeatureStateA(MSIHANDLE hInstall, LPCSTR szFeature, INSTALLSTATE iState);

// The database and its views.
MSIAPI MSIHANDLE MsiGetActiveDatabase(MSIHANDLE hInstall);
MSIAPI UINT MsiDatabaseOpenViewA(MSIHANDLE hDatabase, LPCSTR szQuery, MSIHANDLE *phView);
MSIAPI UINT MsiViewExecute(MSIHANDLE hView, MSIHANDLE hRecord);
// ERROR_NO_MORE_ITEMS after the last row.
MSIAPI UINT MsiViewFetch(MSIHANDLE hView, MSIHANDLE *phRecord);
MSIAPI UINT MsiViewClose(MSIHANDLE hView);
MSIAPI UINT MsiViewGetColumnInfo(MSIHANDLE hView, MSICOLINFO eColumnInfo, MSIHANDLE *phRecord);
MSIAPI UINT MsiGetSummaryInformationA(MSIHANDLE hDatabase, LPCSTR szDatabasePath, UINT uiUpdateCount,
                                      MSIHANDLE *phSummaryInfo);
MSIAPI UINT MsiSummaryInfoGetPropertyA(MSIHANDLE hSummaryInfo, UINT uiProperty, UINT *puiDataType,
                                       INT *piValue, FILETIME *pftValue, LPSTR szValueBuf,
                                       LPDWORD pcchValueBuf);

// Products installed on the machine, files.
MSIAPI INSTALLSTATE MsiQueryProductStateA(LPCSTR szProduct);
MSIAPI INSTALLSTATE MsiQueryFeatureStateA(LPCSTR szProduct, LPCSTR szFeature);
MSIAPI INSTALLSTATE MsiUseFeatureA(LPCSTR szProduct, LPCSTR szFeature);
MSIAPI UINT MsiGetProductInfoA(LPCSTR szProduct, LPCSTR szProperty, LPSTR lpValueBuf, LPDWORD pcchValueBuf);
// INSTALLSTATE_MOREDATA when the buffer is short (the protocol above otherwise).
MSIAPI INSTALLSTATE MsiGetComponentPathA(LPCSTR szProduct, LPCSTR szComponent, LPSTR lpPathBuf,
                                         LPDWORD pcchBuf);
// lpProductBuf holds 39 characters.
MSIAPI UINT MsiEnumRelatedProductsA(LPCSTR lpUpgradeCode, DWORD dwReserved, DWORD iProductIndex,
                                    LPSTR lpProductBuf);
MSIAPI UINT MsiGetFileVersionA(LPCSTR szFilePath, LPSTR lpVersionBuf, LPDWORD pcchVersionBuf, LPSTR lpLangBuf,
                               LPDWORD pcchLangBuf);
