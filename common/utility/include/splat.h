// The platform test: which Windows platform and version the code runs on.
// This platform reports itself as the NT family (platform 2), version 6.1
// (see qkwin/sysinfo.h).
#pragma once

#include "qkwin/types.h"

class SPlatform {
  public:
    // True when the platform identifier matches and, unless version is 0,
    // major + minor / 100 equals version exactly (4.0 for 4.0, 5.01 for 5.1).
    static bool isPlatform(DWORD platformId, double version = 0.0);
    // isPlatform for the NT family (2).
    static bool isWindowsNT(double version = 0.0);
};
