// The list of ERP database profiles kept in a profile file (".dbp"): one
// entry of three texts per line (server name, ERP environment path, company
// list), separated by ";". Files are written with CR LF line ends and read
// in every line-end form.
#pragma once

#include "piarray.h"
#include "sstring.h"

// One entry: three texts, each trimmed, never empty, and free of ';', CR and
// LF (which the file format cannot hold).
class CDbProfileEntry {
  public:
    CDbProfileEntry(const SAnsiString &first, const SAnsiString &second, const SAnsiString &third)
        : m_first(first), m_second(second), m_third(third) {}
    virtual ~CDbProfileEntry() = default;

    const SAnsiString &getFirst() const noexcept { return m_first; }
    const SAnsiString &getSecond() const noexcept { return m_second; }
    const SAnsiString &getThird() const noexcept { return m_third; }

  private:
    SAnsiString m_first;
    SAnsiString m_second;
    SAnsiString m_third;
};

class CDbProfileList {
  public:
    CDbProfileList() = default;
    CDbProfileList(const CDbProfileList &) = delete;
    CDbProfileList &operator=(const CDbProfileList &) = delete;
    virtual ~CDbProfileList();

    int getCount() const noexcept { return m_entries.GetSize(); }
    // The texts of entry i (0 <= i < getCount(); otherwise std::out_of_range).
    const SAnsiString &getFirst(int i) const { return m_entries[i]->getFirst(); }
    const SAnsiString &getSecond(int i) const { return m_entries[i]->getSecond(); }
    const SAnsiString &getThird(int i) const { return m_entries[i]->getThird(); }

    // Trims the three texts and appends the entry; false, with nothing
    // added, when one is empty (or null) or holds ';', CR or LF, or when
    // memory runs out.
    bool addEntry(const char *first, const char *second, const char *third);
    void clear() noexcept;

    // Clears the list and reads the file: each line trimmed, empty lines
    // skipped, split at ";" into three trimmed texts (text after a third ";"
    // ignored); a line without three non-empty texts is skipped. False when
    // the file cannot be opened or memory runs out (the entries read so far
    // stay).
    bool read(const char *path);
    // Writes every entry in order as first;second;third and CR LF. False
    // when the file cannot be opened or written.
    bool write(const char *path) const;

  private:
    PIArray<CDbProfileEntry *> m_entries;
};
