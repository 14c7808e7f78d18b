// The user's locale: the configured ANSI code page, decimal separator and
// short date and time formats. Everything is read from the registry so that
// files are the same on every machine:
//   HKCU\Control Panel\International  sDecimal (default "."),
//       sShortDate ("yyyy-MM-dd"), sTimeFormat ("HH:mm:ss"),
//       sLanguage ("ENU"), Locale (hex LCID, "00000409")
//   HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage  ACP ("1252"), OEMCP
// GetProfileStringA's section "intl" reads the International key.
#pragma once

#include "qkwin/types.h"

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_NOUSEROVERRIDE 0x80000000

#define LOCALE_SLANGUAGE 0x00000002
#define LOCALE_SABBREVLANGNAME 0x00000003
#define LOCALE_SDECIMAL 0x0000000E
#define LOCALE_STHOUSAND 0x0000000F
#define LOCALE_SDATE 0x0000001D
#define LOCALE_STIME 0x0000001E
#define LOCALE_SSHORTDATE 0x0000001F
#define LOCALE_SLONGDATE 0x00000020
#define LOCALE_STIMEFORMAT 0x00001003
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004
#define LOCALE_IDEFAULTCODEPAGE 0x0000000B
#define LOCALE_SISO639LANGNAME 0x00000059

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define TIME_NOMINUTESORSECONDS 0x00000001
#define TIME_NOSECONDS 0x00000002
#define TIME_NOTIMEMARKER 0x00000004
#define TIME_FORCE24HOURFORMAT 0x00000008

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

extern "C" {
UINT GetACP(void);
UINT GetOEMCP(void);
LCID GetUserDefaultLCID(void);
LCID GetSystemDefaultLCID(void);
LANGID GetUserDefaultLangID(void);

// Returns the characters written including the NUL; with cchData 0 the size
// needed. ERROR_INSUFFICIENT_BUFFER when the buffer is short.
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);

// Format pictures: d dd ddd dddd M MM MMM MMMM y yy yyyy 'quoted text'; with a
// NULL format, DATE_SHORTDATE uses sShortDate. An invalid date fails with
// ERROR_INVALID_PARAMETER.
int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME *lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                   int cchDate);
// Format pictures: h hh H HH m mm s ss t tt 'quoted text'; NULL format is sTimeFormat.
int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME *lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                   int cchTime);

// The Windows profile (win.ini); section "intl" is served from the
// International key; other sections give the default.
DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                        DWORD nSize);
}
