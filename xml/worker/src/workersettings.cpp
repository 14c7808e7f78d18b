#include "workersettings.h"

#include "cregistrykey.h"
#include "cstrbuf.h"

DWORD readAdminDword(const char *name, DWORD fallback) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kAdminOptionsKey);
    DWORD value = 0;
    if (!key.readDword(name, &value))
        value = fallback;
    key.close();
    return value;
}

bool readAdminString(const char *name, CStrBuf &value) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kAdminOptionsKey);
    bool found = key.readString(name, value) != 0;
    key.close();
    return found;
}
