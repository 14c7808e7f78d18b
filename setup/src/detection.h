// Detection of installed software: web servers, database clients, browsers
// and earlier products, reported as installer properties.
#pragma once

#include "msihelpers.h"

#include "qkwin/window.h"

// Web servers, as the web-server actions tell them apart.
bool IsDominoInstalled();
bool IsIIS4Installed();
bool IsIIS3Installed();

UINT GetComponentFileVersion(MSIHANDLE h, const char *component, CHeapString &out);
UINT SetDirFromProperty(MSIHANDLE h, const char *directory, const char *source);

// The installer's visible window (installerfixups.cpp).
HWND FindInstallerWindow();

namespace setup {

// The Internet Explorer version text; "" when none is found.
std::string ieVersion();
bool hasSybaseClient();
bool hasDb2Client();
bool hasInformixClient(const char *library);

} // namespace setup
