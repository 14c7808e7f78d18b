// Open registry keys: an HKEY is an id in a checked table of our own (the four
// hives are the predefined constants), never an address. Each entry names the
// database it belongs to, the key's id there and the access it was opened with.
#pragma once

#include "registry_store.h"

#include "qkwin/types.h"

#include <memory>
#include <string>
#include <vector>

namespace qk::detail {

struct RegKeyRef {
    std::shared_ptr<RegistryStore> store;
    int64_t id = 0;
    REGSAM access = 0;
};

// Resolves a handle: a predefined hive of the current $QK_ROOT's registry, or
// an entry of the table. ERROR_INVALID_HANDLE for anything else.
LONG resolveKey(HKEY key, RegKeyRef &ref);

// 1 to 7 for the predefined roots HKEY_CLASSES_ROOT to HKEY_DYN_DATA, else 0.
int predefinedRoot(HKEY key);

// The hive id of a predefined handle, or 0.
int64_t hiveOf(HKEY key);

// Adds an entry and returns its new handle.
HKEY addKey(RegKeyRef ref);

// Removes an entry; false for an unknown handle.
bool removeKey(HKEY key);

// The registry database of the current $QK_ROOT, opened again when the root
// (or the file) changes.
std::shared_ptr<RegistryStore> localStore(LONG &error);

// The database of another machine, shared by its open handles.
std::shared_ptr<RegistryStore> machineStore(const std::string &path, LONG &error);

// Splits a key path at '\', dropping empty components; false when a component
// is longer than a key name may be.
bool splitKeyPath(const char *path, std::vector<std::string> &parts);

} // namespace qk::detail
