// The user's locale: the configured ANSI code page, decimal separator and
// short date and time formats. Everything is read from the registry so that
// files are the same on every machine:
//   HKCU\Control Panel\International  sDecimal (default "."),
//       sThousand (","), sShortDate ("yyyy-MM-dd"),
//       sLongDate ("dddd, MMMM d, yyyy"), sTimeFormat ("HH:mm:ss"),
//       s1159 ("AM"), s2359 ("PM"), Locale (hex LCID, "00000409"),
//       sLanguage (the Locale's abbreviation, "ENU")
//   HKLM\SYSTEM\CurrentControlSet\Control\Nls\CodePage  ACP ("1252"),
//       OEMCP (default: the ACP)
// There is no locale database: the settings apply to the user's locale
// (LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT or the configured LCID); another
// LCID, or LOCALE_NOUSEROVERRIDE, gets the defaults above, except for the
// language names, which follow the LCID. Day and month names are English.
// The date and time separators (LOCALE_SDATE, LOCALE_STIME) are those of the
// configured formats.
// The code pages are read once per $QK_ROOT (they are asked for on every text
// conversion); the other settings on each call. A test process without its
// own root gets the defaults instead of an abort.
#pragma once

#include "qkwin/error.h"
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
// The language of the system's locale (GetSystemDefaultLCID).
LANGID GetSystemDefaultLangID(void);

// Returns the characters written including the NUL; with cchData 0 the size
// needed. ERROR_INSUFFICIENT_BUFFER when the buffer is short.
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);

// Format pictures: d dd ddd dddd M MM MMM MMMM y yy yyyy g 'quoted text' ('' is
// a quote); other characters are copied. With a NULL format, DATE_SHORTDATE
// (or no flag) uses sShortDate and DATE_LONGDATE sLongDate; a format together
// with either flag is ERROR_INVALID_FLAGS. A NULL date is now. An invalid date
// (month, day of the month with leap years, year 1601 to 30827) fails with
// ERROR_INVALID_PARAMETER; the time fields and wDayOfWeek are not looked at.
int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME *lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                   int cchDate);
// Format pictures: h hh H HH m mm s ss t tt 'quoted text'; NULL format is
// sTimeFormat. A field that the flags drop takes the separator before it
// along. An invalid time (hour 24, minute or second 60, 1000 ms) fails with
// ERROR_INVALID_PARAMETER; the date fields are not looked at.
int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME *lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                   int cchTime);

namespace qk {
// Whether GetDateFormatA and GetTimeFormatA take st as valid: the checks
// above, without formatting anything.
bool isValidDateTime(const SYSTEMTIME &st);
} // namespace qk

// The Windows profile (win.ini); section "intl" is served from the
// International key (an unset setting listed above has its default value);
// other sections and unknown names give lpDefault without trailing blanks.
// Returns the characters copied without the NUL, cut to nSize - 1.
DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                        DWORD nSize);
}
