// The ODBC installer's data-source call, as the Windows installer library
// offers it: data sources live in the registry (HKLM or HKCU
// SOFTWARE\ODBC\ODBC.INI\<DSN>, listed under "ODBC Data Sources"), where the
// programs that use them read them back.
#pragma once

#include "qkwin/messagebox.h"
#include "qkwin/types.h"

#define ODBC_ADD_DSN 1
#define ODBC_CONFIG_DSN 2
#define ODBC_REMOVE_DSN 3
#define ODBC_ADD_SYS_DSN 4
#define ODBC_CONFIG_SYS_DSN 5
#define ODBC_REMOVE_SYS_DSN 6

extern "C" {
// lpszAttributes: "KEY=value" texts, each ending in a zero byte, the list in a
// second one; "DSN" names the source. Adding (1 user, 4 system) or
// configuring (2, 5) writes every pair as a REG_SZ value of the source's key,
// "Driver" as the driver's library (the "Driver" value of
// ODBCINST.INI\<driver>, else the driver's name) and the source's entry in
// "ODBC Data Sources"; removing (3, 6) deletes both. FALSE without a DSN or
// driver, or for another request. hwndParent is not used: no dialog.
BOOL SQLConfigDataSource(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes);
}
