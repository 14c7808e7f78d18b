// Driver-wide services: the process-wide settings, log, status resources,
// version table and bridge binding (made on first use and kept until the
// process ends), the counted initialisation and termination of the driver,
// and the mapping of a direct-access status onto the engine's result code
// with its message text.
#pragma once

#include "ckplogfile.h"
#include "ckpresmgr.h"
#include "ckpsettings.h"
#include "ckpversions.h"

#include "qkengine/sqldriver.h"

// A bridge object (kbapi.h).
typedef struct KbBridge *KbHandle;

CKPSettings &getSettings();
CKPLogFile &getLog();
CKPResMgr &getResMgr();
CKPVersions &getVersions();

// The first call reads the settings, loads the status resources and the
// version table and initialises the bridge framework; later calls only count.
// The engine result code; on failure the message is in errorText (255 bytes,
// may be null).
SQLResult initDriver(char *errorText);
// The last call matching a successful initDriver frees the bridge framework
// and the status resources; the bridge stays bound and the log open.
void termDriver();
// Successful initialisations not yet terminated.
uint16_t driverUseCount();

// The engine result of a status: 200 gives 0, 201 and 202 give 7, 203 gives
// 2; any other status 1 with its message text in errorText (the bridge
// object's error record gives the arguments), or 7 without errorText.
SQLResult mapStatus(uint32_t status, KbHandle bridge, char *errorText);
SQLResult mapStatus(uint32_t status, char *errorText);
// The message of a status (text 10000 + status with the five arguments as %1
// to %5) into errorText: at most 254 bytes and a NUL; 1, or 7 without
// errorText.
SQLResult formatStatusText(uint32_t status, char *errorText, const char *arg1 = nullptr,
                           const char *arg2 = nullptr, const char *arg3 = nullptr, const char *arg4 = nullptr,
                           const char *arg5 = nullptr);

// The file of a database profile in "Path Database Profiles" (".dbp" added
// unless present); false for a name that is not a plain name or cannot be
// built.
bool makeProfilePath(const char *profileName, SAnsiString &path);
