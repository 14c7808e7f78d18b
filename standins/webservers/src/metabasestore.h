// The admin base stand-in's store: keys, records, busy counts, open handles
// and saves, kept in $QK_ROOT/iis/metabase.json (README.md). Every operation
// loads the file, changes it and writes it back under a lock, so several
// objects and processes share one metabase.
#pragma once

#include "qkwin/metabase.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mbstand {

struct Record {
    DWORD id = 0;
    DWORD attributes = 0;
    DWORD userType = 0;
    DWORD dataType = 0;
    std::vector<uint8_t> data; // as SetData gave it (UTF-16 texts with their zero units)
};

struct Key {
    std::string name; // the path as first added, "/LM/W3SVC/1/ROOT"
    std::map<DWORD, Record> records;
};

struct Handle {
    std::string path; // lower-case
    bool write = false;
    uint64_t owner = 0; // the object that opened it
};

class Store {
  public:
    // Lower-case paths ("" is the root, always there) to keys.
    std::map<std::string, Key> keys;
    // Lower-case paths ("(save)" for SaveData) to the number of busy answers left.
    std::map<std::string, int> busy;
    std::map<DWORD, Handle> handles;
    DWORD nextHandle = 1;
    int saves = 0;

    static std::string file();
    // The file's content (an empty store when there is none); false when it
    // cannot be parsed.
    bool load();
    bool save() const;

    // "/a//b/" -> "/a/b"; "" for the root.
    static std::string normalize(const std::string &path);
    static std::string lower(const std::string &path);
    // The dump of the golden files: keys in order of their lower-case paths,
    // records by id (README.md).
    std::string dump() const;
};

// Loads, runs f on the store and saves when f returns true, under the store's
// lock. False when the store could not be read.
template <class F> bool withStore(F f);
bool lockedUpdate(bool (*f)(Store &, void *), void *context);

template <class F> bool withStore(F f) {
    return lockedUpdate([](Store &s, void *c) { return (*static_cast<F *>(c))(s); }, &f);
}

// UTF-16 with its zero unit <-> UTF-8.
std::string utf8(const char16_t *text);
std::u16string utf16(const std::string &text);

} // namespace mbstand
