/*
 * Reports the Windows and system folders as paths under the state root, filling caller buffers by
 * the Windows size convention.
 */
#include "qkwin/sysdirs.h"

#include "qkwin/root.h"

#include <cstring>
#include <string>

namespace {

UINT copyOut(const std::string &folder, LPSTR buffer, UINT size) {
    // A null or short buffer gets the size needed, terminator included; success returns the length
    // without it. "/srv/qk/windows" is 15 characters and needs 16.
    if (!buffer || size <= folder.size())
        return static_cast<UINT>(folder.size() + 1);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<UINT>(folder.size());
}

std::string windowsFolder() { return qk::stateRoot() + "/windows"; }

} // namespace

extern "C" {

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) { return copyOut(windowsFolder(), lpBuffer, uSize); }

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return copyOut(windowsFolder() + "/system32", lpBuffer, uSize);
}
}
