// CRegistryKey: one open registry key through which the XML line reads (and
// the configuration tools write) its settings. The owner closes it; the
// destructor does not. Reads never create values; 0 means "not set".
#pragma once

#include "qkwin/registry.h"

class CStrBuf;

// The XML line's settings key under HKEY_LOCAL_MACHINE.
inline constexpr const char *kXmlLineKey =
    "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX";

class CRegistryKey {
  public:
    // Opens the subkey with full access; isOpen() is false when that fails.
    CRegistryKey(HKEY root, const char *subkey);

    bool isOpen() const { return key_ != nullptr; }
    void close();

    // Longest REG_SZ value that readString accepts, NUL included.
    static constexpr DWORD kMaxStringBytes = 1024;

    // REG_SZ of at most kMaxStringBytes bytes.
    int readString(const char *name, CStrBuf &target);
    int writeString(const char *name, const char *text);
    // REG_BINARY that fits; *size: in the buffer size, out the bytes read.
    int readBinary(const char *name, void *buffer, DWORD *size);
    int writeBinary(const char *name, const void *data, DWORD size);
    int readDword(const char *name, DWORD *value);
    int writeDword(const char *name, DWORD value);

  private:
    HKEY key_ = nullptr;
};
