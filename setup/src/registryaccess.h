// The registry layer of the actions: a key opened from a full path text, the
// helpers that report their failures in a message box, and the deletion that
// prunes the ancestors it leaves empty.
#pragma once

#include "qkwin/registry.h"
#include "qkwin/security.h"
#include "qkwin/types.h"

#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010L
#endif

class CRegKeyPath {
  public:
    CRegKeyPath() = default;
    ~CRegKeyPath() { close(); }
    CRegKeyPath(const CRegKeyPath &) = delete;
    CRegKeyPath &operator=(const CRegKeyPath &) = delete;

    // The seven predefined root names, with case.
    static bool RootFromName(const char *name, HKEY &root);

    // Each sets the last error to the registry's result and returns true on success.
    bool open(const char *fullPath);
    bool queryValue(const char *name, BYTE *buffer, DWORD &size);
    bool setString(const char *name, const char *text);
    bool queryDword(const char *name, DWORD &value);
    bool enumSubKey(char *buffer, DWORD size, bool restart);
    bool deleteValue(const char *name);
    void close();

    HKEY key() const { return key_; }
    const char *path() const { return path_; }

  private:
    bool done(LONG result);

    HKEY root_ = nullptr;
    HKEY key_ = nullptr;
    char path_[260] = "";
    DWORD index_ = 0;
};

bool RegKeyExists(HKEY root, const char *path);

// The name of a registry value's type ("REG_DWORD"), or "unknown".
const char *registryTypeName(DWORD type);
void CreateRegKeyEx(HKEY root, const char *path);
void SetRegKeyValueEx(HKEY root, const char *path, const char *name, DWORD type, const BYTE *data,
                      DWORD size);
void SetRegValue(HKEY root, const char *path, const char *name, DWORD type, const BYTE *data, DWORD size);
LONG GetRegKeyValueEx(HKEY root, const char *path, const char *name, DWORD &type, BYTE *buffer, DWORD size);
LONG GetRegStringValue(HKEY root, const char *path, const char *name, char *out, DWORD size);
int DeleteAllSubKeys(HKEY root, const char *path);
void DeleteRegKeyEx(HKEY root, const char *path);
void DeleteRegKeyValueEx(HKEY root, const char *path, const char *name);
int ShowRegistryError(const char *operation, const char *path, DWORD error);

// Key security of FixRegistry.
PSECURITY_DESCRIPTOR GetKeyDacl(HKEY root, const char *path);
bool HasAtMostOneAce(HKEY root, const char *path);
void ApplyKeySecurity(HKEY root, const char *path, PSECURITY_DESCRIPTOR model);
