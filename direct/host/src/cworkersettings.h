// The host's settings, read from the registry once, at the first acquisition
// of the ORB manager: the folders of the connector libraries, of the log and
// of the object-reference file (each with a trailing '/' when set), and
// whether the log is written.
#pragma once

#include "sstring.h"

// HKEY_LOCAL_MACHINE key of the settings.
extern const char *const kWorkerSettingsKey;

class CWorkerSettings {
  public:
    // Empties the folders and reads the four values; "Enable Full Logging"
    // is taken only when it is a whole signed decimal number (on when above 0).
    void read();
    // Empties the three folders; the flag is left as it is.
    void reset();

    SAnsiString pathLoad;
    SAnsiString pathLog;
    SAnsiString pathTemp;
    bool enableFullLogging = false;
};

CWorkerSettings &getWorkerSettings();
