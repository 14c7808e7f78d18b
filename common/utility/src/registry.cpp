// Registry keys and the company key.
#include "registry.h"

#include "sassert_hook.h"
#include "splat.h"

#include "qkwin/error.h"
#include "qkwin/posixfile.h"
#include "qkwin/registry.h"

#include <cstring>
#include <new>
#include <vector>

using namespace SAnsiStringOps;

namespace {

constexpr const char *kModule = "registry";
// This is the number of bytes tried on the first RegQueryValueExA call; a longer value is read
// again into a heap block of the size the system reports.
constexpr DWORD kReadBufferSize = 16300;
constexpr const char *kCompanyKey = "Software\\Quorvel Zadivurav\\8.5";
constexpr const char *kOlderCompanyKeys[] = {"Software\\Pellmar Software\\8.0", "Software\\Pellmar Software"};

// The text of stored string bytes: up to the first zero within the size.
SAnsiString storedText(const BYTE *data, DWORD size) {
    // strnlen stops at the first zero or at size, so a stored string gives the same text with or
    // without its terminator, and any bytes after an embedded zero are dropped.
    const char *text = reinterpret_cast<const char *>(data);
    size_t n = strnlen(text, size);
    return SAnsiString(text, text + n);
}

SAnsiString failureText(const char *call, const SAnsiString &subKey, LONG error) {
    SAnsiString text(call);
    text << "(" << subKey << ") failed. Error code: " << static_cast<long>(error);
    return text;
}

// Expands environment references; the whole expansion also when it is longer
// than a path (reported, since callers expect paths to fit).
SAnsiString expand(const SAnsiString &source) {
    char buffer[MAX_PATH];
    // The result counts the terminating zero, so a result of MAX_PATH or less fits; a larger
    // result is the size the second call needs.
    DWORD numChars = ExpandEnvironmentStringsA(source.c_str(), buffer, MAX_PATH);
    if (numChars && numChars <= MAX_PATH)
        return SAnsiString(buffer);
    utilityAssert(
        kModule, "numChars && numChars <= MAX_PATH",
        "Registry::ReadValue: Buffer is not big enough to accomodate expanded string from registry\n");
    // Zero means the expansion itself failed, which a larger buffer cannot mend.
    if (!numChars)
        return SAnsiString();
    std::vector<char> large;
    try {
        large.resize(numChars);
    } catch (const std::bad_alloc &) {
        return SAnsiString();
    }
    // The environment can change between the two calls; if the result then exceeds the block, an
    // empty text is returned rather than a cut one.
    DWORD again = ExpandEnvironmentStringsA(source.c_str(), large.data(), numChars);
    if (!again || again > numChars)
        return SAnsiString();
    return SAnsiString(large.data());
}

} // namespace

// ---- Registry ----

Registry::Registry(const SAnsiString &subKeyTail, const SAnsiString &subKeyPrefix, HKEY root)
    : m_subKey(subKeyPrefix + subKeyTail), m_root(root) {}

Registry::~Registry() {
    // Only a root handle obtained from RegConnectRegistryA is owned and closed; a root passed to
    // the constructor is left alone.
    if (m_remote)
        RegCloseKey(m_root);
}

HKEY Registry::openForReading() const {
    if (!m_subKey.isEmpty()) {
        // A key ending in a backslash is reported but still opened.
        const char *last = m_subKey.end() - 1;
        if (*last == '\\')
            utilityAssert(kModule, "m_subKey.getAt (m_subKey.getNChars() - 1) != _T('\\\\')",
                          "Win95 doesn't like opening \\ ending reg keys\n");
    }
    HKEY key = nullptr;
    LONG error = RegOpenKeyExA(m_root, m_subKey.c_str(), 0, KEY_READ, &key);
    if (error == ERROR_SUCCESS)
        return key;
    // Only access denial is reported; a missing key quietly gives null, which the callers treat as
    // an absent value.
    if (error == ERROR_ACCESS_DENIED)
        utilityAssert(kModule, "FALSE", failureText("RegOpenKeyEx", m_subKey, error).c_str());
    return nullptr;
}

HKEY Registry::openForWriting(bool reportFailure) const {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // RegCreateKeyExA opens the key, or creates it along with any missing parents, so writing
    // needs no separate creation step.
    LONG error = RegCreateKeyExA(m_root, m_subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, &key, &disposition);
    if (error == ERROR_SUCCESS)
        return key;
    if (reportFailure)
        utilityAssert(kModule, "FALSE", failureText("RegCreateKeyEx", m_subKey, error).c_str());
    return nullptr;
}

SAnsiString Registry::getString(const char *valueName) const {
    HKEY key = openForReading();
    if (!key)
        return SAnsiString();
    DWORD type = 0;
    SAnsiString text;
    try {
        // If ReadValue throws, the key is closed on that path before the exception goes on;
        // hasValue does the same.
        text = ReadValue(valueName, key, type);
    } catch (...) {
        RegCloseKey(key);
        throw;
    }
    RegCloseKey(key);
    return text;
}

SAnsiString Registry::getFolder(const char *valueName) const {
    return SAnsiString(qk::withTrailingSeparator(getString(valueName).c_str()).c_str());
}

bool Registry::hasValue(const char *valueName, DWORD &type) const {
    type = 0;
    HKEY key = openForReading();
    if (!key)
        return false;
    bool found = false;
    try {
        // A value counts as present only when it reads as non-empty text. An empty string, or a
        // type that ReadValue turns into empty text, gives false, though type is still set
        // whenever the query succeeded.
        found = !ReadValue(valueName, key, type).isEmpty();
    } catch (...) {
        RegCloseKey(key);
        throw;
    }
    RegCloseKey(key);
    return found;
}

SAnsiString Registry::ReadValue(const char *valueName, HKEY key, DWORD &type) {
    type = 0;
    BYTE buffer[kReadBufferSize];
    // size is both in and out: the buffer's capacity goes in, and the value's byte count comes
    // back, or on ERROR_MORE_DATA the size needed.
    DWORD size = sizeof buffer;
    DWORD found = 0;
    LONG error = RegQueryValueExA(key, valueName, nullptr, &found, buffer, &size);
    if (error == ERROR_MORE_DATA) {
        // A long value: read it into a block of the size reported; only text is taken.
        std::vector<BYTE> large;
        try {
            large.resize(size);
        } catch (const std::bad_alloc &) {
            return SAnsiString();
        }
        DWORD largeSize = size;
        error = RegQueryValueExA(key, valueName, nullptr, &found, large.data(), &largeSize);
        if (error != ERROR_SUCCESS)
            return SAnsiString();
        type = found;
        // type receives the stored type, but only a REG_SZ value comes back as text here; a long
        // expandable string or DWORD is returned empty.
        return found == REG_SZ ? storedText(large.data(), largeSize) : SAnsiString();
    }
    if (error != ERROR_SUCCESS)
        return SAnsiString();
    type = found;
    switch (found) {
    case REG_SZ:
        return storedText(buffer, size);
    case REG_DWORD: {
        // A DWORD value of any other length is treated as unreadable. memcpy reads it from the
        // byte buffer without assuming DWORD alignment.
        if (size != sizeof(DWORD))
            return SAnsiString();
        DWORD value;
        std::memcpy(&value, buffer, sizeof value);
        return SAnsiString(static_cast<unsigned long>(value));
    }
    case REG_EXPAND_SZ:
        return expand(storedText(buffer, size));
    default:
        return SAnsiString();
    }
}

bool Registry::writeString(HKEY key, const char *valueName, const SAnsiString &text) {
    LONG error = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                static_cast<DWORD>(text.getBufferSize()));
    // The registry error is stored as the thread's last error, so setString and setDword can read
    // it back with GetLastError for their report.
    if (error != ERROR_SUCCESS)
        SetLastError(static_cast<DWORD>(error));
    return error == ERROR_SUCCESS;
}

bool Registry::writeDword(HKEY key, const char *valueName, DWORD value) {
    LONG error =
        RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    if (error != ERROR_SUCCESS)
        SetLastError(static_cast<DWORD>(error));
    return error == ERROR_SUCCESS;
}

bool Registry::setString(const char *valueName, const SAnsiString &text) {
    // Failing to open or create the key is not reported here and just gives false; only a failed
    // write is reported.
    HKEY key = openForWriting(false);
    if (!key)
        return false;
    bool written = writeString(key, valueName, text);
    if (!written)
        utilityAssert(kModule, "FALSE",
                      failureText("RegSetValueEx", m_subKey, static_cast<LONG>(GetLastError())).c_str());
    RegCloseKey(key);
    return written;
}

bool Registry::setDword(const char *valueName, DWORD value) {
    // Failing to open the key is reported only when SPlatform::isWindowsNT(0) returns true.
    HKEY key = openForWriting(SPlatform::isWindowsNT(0));
    if (!key)
        return false;
    bool written = writeDword(key, valueName, value);
    if (!written)
        utilityAssert(kModule, "FALSE",
                      failureText("RegSetValueEx", m_subKey, static_cast<LONG>(GetLastError())).c_str());
    RegCloseKey(key);
    return written;
}

void Registry::connectRemote(const SAnsiString &machineName) {
    const char *name = machineName.c_str();
    // Leading backslashes are stripped, so "host" and "\\host" both connect as "\\host", and
    // m_machineName keeps the bare name for the fallback lookups.
    while (*name == '\\')
        ++name;
    m_machineName = SAnsiString(name);
    SAnsiString unc("\\\\");
    unc.append(m_machineName);
    HKEY remote = nullptr;
    // On failure the object keeps its previous root, local or remote, and m_remote stays as it
    // was.
    if (RegConnectRegistryA(unc.c_str(), HKEY_LOCAL_MACHINE, &remote) != ERROR_SUCCESS)
        return;
    // A remote root connected earlier is closed before being replaced, so at most one connection
    // handle is held.
    if (m_remote)
        RegCloseKey(m_root);
    m_root = remote;
    m_remote = true;
}

bool Registry::parseUnsigned(const SAnsiString &text, DWORD &number, int radix) {
    // radix is limited to 2 to 36 because the digits stop at 'z'. With radix 10, "4294967295" fits
    // but "4294967296" fails; a sign, a space or an empty text also fails.
    if (text.isEmpty() || radix < 2 || radix > 36)
        return false;
    unsigned long long value = 0;
    for (const char *p = text.c_str(); *p; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'a' && *p <= 'z')
            digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'Z')
            digit = *p - 'A' + 10;
        else
            return false;
        if (digit >= radix)
            return false;
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        // The check runs after each digit, so the 64-bit value never gets far past the 32-bit
        // limit and cannot wrap.
        if (value > 0xFFFFFFFFull)
            return false;
    }
    // number is left untouched on every failure path.
    number = static_cast<DWORD>(value);
    return true;
}

// ---- CompanyRegistry ----

CompanyRegistry::CompanyRegistry(const SAnsiString &productKey)
    : Registry(productKey, productKey.isEmpty() ? SAnsiString(kCompanyKey) : SAnsiString(kCompanyKey) + "\\",
               HKEY_LOCAL_MACHINE),
      m_productKey(productKey) {}

// m_subKey and m_productKey grow in step, so the fallback paths built from m_productKey reach the
// same product subkey under each older company key.
void CompanyRegistry::appendSubKey(const SAnsiString &name) {
    m_subKey << "\\" << name;
    if (m_productKey.isEmpty())
        m_productKey = name;
    else
        m_productKey << "\\" << name;
}

SAnsiString CompanyRegistry::readWithFallback(const char *valueName) {
    // The current key wins whenever it holds a non-empty value; only otherwise are the older keys
    // tried, in the order of kOlderCompanyKeys.
    SAnsiString text = getString(valueName);
    if (!text.isEmpty())
        return text;

    for (const char *olderKey : kOlderCompanyKeys) {
        SAnsiString path(olderKey);
        if (!m_productKey.isEmpty())
            path << "\\" << m_productKey;
        // With an empty tail and the whole path as prefix, the older key's subkey is exactly path.
        Registry older(SAnsiString(), path, HKEY_LOCAL_MACHINE);
        if (m_remote) {
            // Never fall back to this machine's keys for another machine's value.
            older.connectRemote(m_machineName);
            if (!older.isRemote())
                continue;
        }
        text = older.getString(valueName);
        if (text.isEmpty())
            continue;

        DWORD type = 0;
        // hasValue opens the older key a second time just to learn the type; if that fails, the
        // text is treated as a plain string.
        if (!older.hasValue(valueName, type))
            type = REG_SZ;
        DWORD number = 0;
        // A value found in an older key is copied into the current key: as a DWORD when it was one
        // and parses as decimal, otherwise as a string. Other types are returned but not copied,
        // and a failed write does not change the result.
        if (type == REG_DWORD && parseUnsigned(text, number, 10))
            setDword(valueName, number);
        else if (type == REG_SZ || type == REG_DWORD)
            setString(valueName, text);
        return text;
    }
    return SAnsiString();
}
