// The installer stand-in's own entry points, besides the Msi* functions: they
// open an installation from a fixture and hand out the handles with which the
// runner (qkmsirun) and tests call actions. README.md describes the fixture.
#pragma once

#include "qkwin/msi.h"

// Phases of an action.
#define QKMSI_IMMEDIATE 0
#define QKMSI_DEFERRED 1
#define QKMSI_ROLLBACK 2
#define QKMSI_COMMIT 3

typedef UINT (*QkMsiActionHook)(MSIHANDLE hInstall, LPCSTR szAction);

// Opens the fixture (JSON text) as the process's one installation, replacing
// the one open (its windows go). logPath names the log (null or "": none).
// ERROR_INSTALL_PACKAGE_OPEN_FAILED with the reason in error (when given).
MSIAPI UINT QkMsiOpen(LPCSTR szFixture, LPCSTR szLogPath, LPSTR szError, DWORD cchError);
MSIAPI void QkMsiClose(void);

// A handle of the installation for one action in a phase; the deferred
// phases see szCustomActionData as "CustomActionData". Logs the start of a
// named action (an empty name logs nothing). 0 when no installation is open.
MSIAPI MSIHANDLE QkMsiBeginAction(LPCSTR szAction, int iPhase, LPCSTR szCustomActionData);
// Logs the action's end with its result and closes the handle.
MSIAPI void QkMsiEndAction(MSIHANDLE hInstall, UINT uResult);

// The index-th action of the fixture's sequence; ERROR_NO_MORE_ITEMS past it.
MSIAPI UINT QkMsiSequence(DWORD iIndex, LPSTR szBuffer, LPDWORD pcchBuffer);

// MsiDoActionA of an action of the CustomAction table calls the hook.
MSIAPI void QkMsiSetActionHook(QkMsiActionHook hook);

// A line of the runner's own in the log.
MSIAPI void QkMsiLog(LPCSTR szLine);

// The number of open handles, for tests.
MSIAPI DWORD QkMsiOpenHandles(void);
