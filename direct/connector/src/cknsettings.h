// The connector's settings under the Native key of the configuration root.
#pragma once

#include "sstring.h"

class CKnSettings {
  public:
    // Resets to the defaults, then reads the registry; directory values get a
    // trailing '/'.
    void read();
    // A flag's text: only a whole decimal number (optional sign) changes the
    // value, on above 0.
    static void parseFlag(const SAnsiString &text, bool &flag);

    SAnsiString tempDir;
    SAnsiString logDir;
    SAnsiString profileDir;
    bool fullLogging = false;
    bool tssConversion = true;
};

// The key of the settings below HKEY_LOCAL_MACHINE.
extern const char *const kKnSettingsKey;
