// The driver's settings, read from the registry under the subkey "Native" of
// the product's key at every first initialisation.
#pragma once

#include "sstring.h"

#include <cstdint>

class CKPSettings {
  public:
    CKPSettings() = default;
    CKPSettings(const CKPSettings &) = default;
    CKPSettings &operator=(const CKPSettings &) = default;
    virtual ~CKPSettings() = default;

    // Every value to its default (the initialisers below).
    void reset();
    // Resets, then reads the values; a missing key or value keeps its default.
    void read();

    // Folders, each with a trailing separator when not empty.
    SAnsiString pathLoad;             // "Path Load": the bridge library and the status resources
    SAnsiString pathLog;              // "Path Log": the driver log
    SAnsiString pathTemp;             // "Path Temp": memo files
    SAnsiString pathDatabaseProfiles; // "Path Database Profiles"
    bool enableFullLogging = false;   // "Enable Full Logging": nothing is logged while false
    bool repromptFetchOptions = false;
    bool clientSideSorting = false;
    bool clientSideFiltering = false;
    uint32_t stringByteDefault = 0;
    uint32_t stringByteMaximum = 0;
    uint32_t stringByteEnumerate = 100;
    uint16_t stringTrimMode = 0; // 0 to 3, passed to the bridge as it is
};

// The folder with a trailing separator when not empty; one of either kind
// is kept.
SAnsiString withTrailingSeparator(const SAnsiString &folder);

// The registry key of the settings below HKEY_LOCAL_MACHINE.
extern const char kDriverSettingsKey[];
