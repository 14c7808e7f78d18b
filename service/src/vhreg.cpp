// Registry functions of the request service and its libraries.
#include "vhreg.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Joins "SOFTWARE\\Kelm" with the product and subkey, skipping null or empty parts: ("A", "B")
// gives SOFTWARE\Kelm\A\B, and (nullptr, "B") gives SOFTWARE\Kelm\B.
std::string RegKeyPath(const char *product, const char *subkey) {
    std::string path = "SOFTWARE\\Kelm";
    if (product && *product)
        path.append("\\").append(product);
    if (subkey && *subkey)
        path.append("\\").append(subkey);
    return path;
}

namespace {

// Owns one open key handle and closes it exactly once, since it cannot be copied. It opens or,
// with create, creates the key; a failure leaves it null, which operator bool reports.
class Key {
  public:
    Key(HKEY root, const std::string &path, REGSAM access, bool create) {
        LONG err = create
                       ? RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, access, nullptr, &key_, nullptr)
                       : RegOpenKeyExA(root, path.c_str(), 0, access, &key_);
        // The handle is reset because the API leaves it unspecified on failure.
        if (err != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~Key() {
        if (key_)
            RegCloseKey(key_);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// The longest string value read as text.
constexpr DWORD kMaxStringValue = 1023;

bool copyTree(HKEY from, HKEY to) {
    // One buffer serves every value and only ever grows.
    std::vector<BYTE> data(2048);
    for (DWORD i = 0;;) {
        char name[257];
        DWORD nameSize = sizeof name, type = 0, size = static_cast<DWORD>(data.size());
        LONG err = RegEnumValueA(from, i, name, &nameSize, nullptr, &type, data.data(), &size);
        // ERROR_MORE_DATA puts the needed size in size; after growing, the loop retries the same
        // index. If the data already fitted, the error falls through to the failure below.
        if (err == ERROR_MORE_DATA && size > data.size()) {
            data.resize(size); // a value larger than the buffer is copied whole, never cut
            continue;
        }
        if (err == ERROR_NO_MORE_ITEMS)
            break;
        if (err != ERROR_SUCCESS || RegSetValueExA(to, name, 0, type, data.data(), size) != ERROR_SUCCESS)
            return false;
        // The index advances only after a successful copy, so a retry revisits the same value.
        ++i;
    }
    // Subkeys are copied after the values, recursively. Any failure returns false and leaves the
    // copy made so far in place.
    for (DWORD i = 0;; ++i) {
        char name[257];
        LONG err = RegEnumKeyA(from, i, name, sizeof name);
        if (err == ERROR_NO_MORE_ITEMS)
            return true;
        if (err != ERROR_SUCCESS)
            return false;
        // Values that already exist in the destination are overwritten; others there are kept.
        Key child(from, name, KEY_READ, false);
        Key copy(to, name, KEY_ALL_ACCESS, true);
        if (!child || !copy || !copyTree(child.get(), copy.get()))
            return false;
    }
}

} // namespace

// Returns 1 only when the value exists with exactly four bytes; its type is not checked. A missing
// key or value, or a null out pointer, returns 0 and leaves *value untouched.
int RegIntGetEx(const char *product, const char *subkey, const char *name, int *value) {
    Key key(HKEY_LOCAL_MACHINE, RegKeyPath(product, subkey), KEY_QUERY_VALUE, false);
    if (!key || !value)
        return 0;
    int32_t data = 0;
    DWORD size = sizeof data, type = 0;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(&data), &size) !=
            ERROR_SUCCESS ||
        size != sizeof data)
        return 0;
    *value = data;
    return 1;
}

int RegIntGet(const char *subkey, const char *name, int *value) {
    return RegIntGetEx(kVhProduct, subkey, name, value);
}

int RegIntSetEx(const char *product, const char *subkey, const char *name, int value) {
    Key key(HKEY_LOCAL_MACHINE, RegKeyPath(product, subkey), KEY_ALL_ACCESS, true);
    // A negative int is stored as its two's-complement DWORD (-1 becomes 0xFFFFFFFF), which
    // RegIntGetEx reads back as -1.
    DWORD data = static_cast<DWORD>(value);
    return key && RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&data),
                                 sizeof data) == ERROR_SUCCESS
               ? 1
               : 0;
}

int RegIntSet(const char *subkey, const char *name, int value) {
    return RegIntSetEx(kVhProduct, subkey, name, value);
}

int RegStringGetEx(const char *product, const char *subkey, const char *name, char *buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    Key key(HKEY_LOCAL_MACHINE, RegKeyPath(product, subkey), KEY_QUERY_VALUE, false);
    if (!key)
        return 0;
    // The query may fill 1024 bytes, and data[length] then needs one more for the terminator. A
    // longer value fails the query and returns 0.
    char data[kMaxStringValue + 2];
    DWORD length = kMaxStringValue + 1, type = 0;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE *>(data), &length) !=
        ERROR_SUCCESS)
        return 0;
    // Stored strings need not end in a zero, so one is added.
    data[length] = '\0';
    std::string text;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // Both string types have their environment references expanded.
        text = qk::expandEnvironment(data);
    } else if (type == REG_DWORD && length == sizeof(int32_t)) {
        int32_t v;
        std::memcpy(&v, data, sizeof v);
        text = std::to_string(v);
    } else {
        // Any other type keeps its bytes up to the first zero.
        text.assign(data, ::strnlen(data, length));
    }
    // The text and its terminator must fit: a size of 5 holds "8080" but not "80800". Otherwise
    // the result is 0 and the buffer is left untouched.
    if (text.size() + 1 > static_cast<size_t>(size))
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

int RegStringGet(const char *subkey, const char *name, char *buffer, int size) {
    return RegStringGetEx(kVhProduct, subkey, name, buffer, size);
}

int RegStringSetEx(const char *product, const char *subkey, const char *name, const char *text) {
    return RegStringSetExEx(HKEY_LOCAL_MACHINE, RegKeyPath(product, subkey).c_str(), name, text);
}

int RegStringSet(const char *subkey, const char *name, const char *text) {
    return RegStringSetEx(kVhProduct, subkey, name, text);
}

int RegStringSetExEx(HKEY root, const char *path, const char *name, const char *text) {
    if (!path)
        return 0;
    // A null name deletes the key itself, not a value. A null text below deletes the named value
    // instead.
    if (!name)
        return RegDeleteKeyA(root, path) == ERROR_SUCCESS ? 1 : 0;
    Key key(root, path, KEY_ALL_ACCESS, true);
    if (!key)
        return 0;
    LONG err = text ? RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                                     static_cast<DWORD>(std::strlen(text) + 1))
                    : RegDeleteValueA(key.get(), name);
    return err == ERROR_SUCCESS ? 1 : 0;
}

// Copies all values and subkeys recursively. The source must exist; the destination is created if
// missing.
int RegCopyKey(HKEY root, const char *path, HKEY toRoot, const char *toPath) {
    if (!path || !toPath)
        return 0;
    Key from(root, path, KEY_READ, false);
    if (!from)
        return 0;
    Key to(toRoot, toPath, KEY_ALL_ACCESS, true);
    return to && copyTree(from.get(), to.get()) ? 1 : 0;
}

int RegDelKey(HKEY root, const char *path) {
    // A null or empty path is refused, so the root is never cleared. Otherwise the key is removed
    // with all its subkeys.
    return path && *path && RegDeleteTreeA(root, path) == ERROR_SUCCESS ? 1 : 0;
}
