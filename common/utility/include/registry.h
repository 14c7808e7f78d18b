// A registry key: a root and a sub-key path, read and written value by value.
// Every operation opens and closes the key itself; only a root connected on
// another machine stays open until the object goes. Reads give text (strings
// as they are, expandable strings expanded, numbers in decimal) and the empty
// text when the key or the value is missing; writes create the key.
//
// CompanyRegistry is one product's key under the company key in
// HKEY_LOCAL_MACHINE, with a read that falls back to the company's two older
// keys and copies a value found there into the current key.
#pragma once

#include "sstring.h"

#include "qkwin/types.h"

class Registry {
  public:
    // The key prefix + tail below root (a hive such as HKEY_LOCAL_MACHINE).
    Registry(const SAnsiString &subKeyTail, const SAnsiString &subKeyPrefix, HKEY root);
    virtual ~Registry();
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    // The value as text; empty when the key or the value is missing, or the
    // value has another type than REG_SZ, REG_EXPAND_SZ or REG_DWORD.
    SAnsiString getString(const char *valueName) const;
    // getString for a folder: with a trailing separator when not empty (one
    // of either kind is kept).
    SAnsiString getFolder(const char *valueName) const;
    // True when the value reads as non-empty text; type receives the value's
    // type (0 when the key or the value is missing).
    bool hasValue(const char *valueName, DWORD &type) const;
    // Write the value as REG_SZ or REG_DWORD, creating the key; true when written.
    bool setString(const char *valueName, const SAnsiString &text);
    bool setDword(const char *valueName, DWORD value);

    // Redirects the key to that machine's HKEY_LOCAL_MACHINE. The name may
    // start with backslashes, which are not kept; on failure the key stays
    // where it was (the name is kept).
    void connectRemote(const SAnsiString &machineName);
    const SAnsiString &getMachineName() const { return m_machineName; }
    // Whether the root is another machine's registry.
    bool isRemote() const { return m_remote; }
    const SAnsiString &getSubKey() const { return m_subKey; }

    // The value of an open key as text; type receives its type (0 when the
    // query failed).
    static SAnsiString ReadValue(const char *valueName, HKEY key, DWORD &type);
    static bool writeString(HKEY key, const char *valueName, const SAnsiString &text);
    static bool writeDword(HKEY key, const char *valueName, DWORD value);

    // True when the whole text, not empty, is an unsigned 32-bit number in the
    // radix (2 to 36): digits only, no sign, no blanks, no overflow.
    static bool parseUnsigned(const SAnsiString &text, DWORD &number, int radix = 10);

  protected:
    SAnsiString m_subKey;
    HKEY m_root;
    bool m_remote = false;
    SAnsiString m_machineName;

  private:
    // Opens the sub-key for reading; null when it does not open.
    HKEY openForReading() const;
    // Creates or opens the sub-key for writing; null on failure.
    HKEY openForWriting(bool reportFailure) const;
};

class CompanyRegistry : public Registry {
  public:
    // "Software\Quorvel Zadivurav\8.5\" + productKey in HKEY_LOCAL_MACHINE.
    explicit CompanyRegistry(const SAnsiString &productKey);

    // Appends "\" + name to the key and to the product key.
    void appendSubKey(const SAnsiString &name);
    const SAnsiString &getProductKey() const { return m_productKey; }

    // The value of this key; when it is empty there, the value of the first of
    // the company's older keys that has it, copied into this key (REG_SZ and
    // REG_DWORD only, with the same type). Empty when found nowhere.
    SAnsiString readWithFallback(const char *valueName);

  private:
    SAnsiString m_productKey;
};
