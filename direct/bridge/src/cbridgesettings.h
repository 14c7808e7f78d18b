// The bridge's settings, read at each acquisition of the ORB manager that
// finds it unused: the folder of the host program and the folder in which the
// host writes its object-reference file, each with a trailing '/' when set.
#pragma once

#include "sstring.h"

class CBridgeSettings {
  public:
    // Empties both folders and reads "Path Load" and "Path Temp". An empty or
    // relative "Path Load" becomes the folder of this library, so the host
    // program is always started by an absolute path.
    void read();

    SAnsiString pathLoad;
    SAnsiString pathTemp;
};

CBridgeSettings &getBridgeSettings();
