/*
 * Wraps one open registry key: the constructor opens the subkey with full access, and key_ is set
 * only when that succeeds. Every read and write returns 0 when no key is held. Reads also fail
 * when the stored value has another type than the one asked for. close releases the key, and reads
 * after it fail.
 */
#include "cregistrykey.h"

#include "cstrbuf.h"

#include <cstring>

CRegistryKey::CRegistryKey(HKEY root, const char *subkey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subkey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS)
        key_ = key;
}

void CRegistryKey::close() {
    if (key_) {
        RegCloseKey(key_);
        key_ = nullptr;
    }
}

int CRegistryKey::readString(const char *name, CStrBuf &target) {
    if (!key_)
        return 0;
    // The query is told kMaxStringBytes, one less than the buffer, so buffer[size] below always
    // has room for the terminator; a longer value makes the query fail.
    char buffer[kMaxStringBytes + 1];
    DWORD type = 0;
    DWORD size = kMaxStringBytes;
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return 0;
    buffer[size] = '\0'; // a value stored without its NUL still ends here
    return target.assign(buffer);
}

int CRegistryKey::writeString(const char *name, const char *text) {
    if (!key_)
        return 0;
    if (!text)
        text = "";
    // The size written includes the NUL, so the stored string carries its terminator.
    return RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                          static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
}

int CRegistryKey::readBinary(const char *name, void *buffer, DWORD *size) {
    if (!key_ || !size)
        return 0;
    DWORD type = 0;
    // *size goes in as the buffer's capacity and comes back as the bytes read, and it is left
    // unchanged on any failure.
    DWORD got = *size;
    if (RegQueryValueExA(key_, name, nullptr, &type, static_cast<BYTE *>(buffer), &got) != ERROR_SUCCESS ||
        type != REG_BINARY)
        return 0;
    *size = got;
    return 1;
}

int CRegistryKey::writeBinary(const char *name, const void *data, DWORD size) {
    if (!key_)
        return 0;
    return RegSetValueExA(key_, name, 0, REG_BINARY, static_cast<const BYTE *>(data), size) == ERROR_SUCCESS;
}

int CRegistryKey::readDword(const char *name, DWORD *value) {
    if (!key_ || !value)
        return 0;
    DWORD type = 0;
    DWORD data = 0;
    // Only a value of exactly DWORD type and size is accepted; *value is untouched otherwise.
    DWORD size = sizeof data;
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    *value = data;
    return 1;
}

int CRegistryKey::writeDword(const char *name, DWORD value) {
    if (!key_)
        return 0;
    return RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value) ==
           ERROR_SUCCESS;
}
