/*
 * Keeps a list of heap-allocated three-field entries and reads and writes it as a text file of
 * lines "first;second;third", each ended by CRLF. read empties the list, then passes each
 * well-formed line to addEntry, which trims the fields and refuses any that the format could not
 * hold. write joins each entry's fields with ';' in list order. The list owns its entries: clear
 * deletes each one, and the destructor calls clear. A std::exception thrown inside any of these
 * operations becomes a false result.
 */
#include "cdbprofilelist.h"

#include "ctextfile.h"
#include "sstrtok.h"

#include <new>

namespace {

// Growth step of the line buffer for profile files.
constexpr int kProfileLineStep = 128;

// Trimming both ends means blanks around a ';' in a file line, or around an argument, are never
// stored.
SAnsiString trimmed(const char *text) {
    SAnsiString out(text);
    out.trimLeft();
    out.trimRight();
    return out;
}

// A field the file format can hold: not empty, no separator, no line end.
bool storable(const SAnsiString &field) {
    // An empty field is refused, so every line that write produces has three non-empty fields for
    // read to find again.
    if (field.isEmpty())
        return false;
    // A ';' would split the field differently when read back, and a CR or LF would end the line
    // early.
    for (const char *p = field.begin(); p < field.end(); ++p)
        if (*p == ';' || *p == '\r' || *p == '\n')
            return false;
    return true;
}

} // namespace

CDbProfileList::~CDbProfileList() { clear(); }

void CDbProfileList::clear() noexcept {
    // The array holds raw owning pointers, so each entry is deleted before the slots are removed.
    for (CDbProfileEntry *entry : m_entries)
        delete entry;
    m_entries.RemoveAll();
}

bool CDbProfileList::addEntry(const char *first, const char *second, const char *third) {
    try {
        SAnsiString a = trimmed(first), b = trimmed(second), c = trimmed(third);
        // One unstorable field refuses the whole entry and adds nothing.
        if (!storable(a) || !storable(b) || !storable(c))
            return false;
        auto *entry = new CDbProfileEntry(a, b, c);
        // If Add throws, the new entry is deleted before the exception goes on, so it does not
        // leak; the outer handler turns a std::exception into false.
        try {
            m_entries.Add(entry);
        } catch (...) {
            delete entry;
            throw;
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool CDbProfileList::read(const char *path) {
    // Cleared before opening: a file that cannot be opened leaves the list empty, and a read
    // stopped later keeps the entries added so far.
    clear();
    try {
        CTextFile file(kProfileLineStep);
        if (!file.open(path, CTextFile::Read))
            return false;
        const char *line;
        while (file.readLine(line)) {
            SAnsiString text = trimmed(line);
            if (text.isEmpty())
                continue;
            SStrTok fields(text, SAnsiString(";"));
            SAnsiString first, second, third;
            // A line with fewer than three fields is skipped; fields after the third are ignored.
            if (!fields.next(first) || !fields.next(second) || !fields.next(third))
                continue;
            first.trimLeft();
            first.trimRight();
            second.trimLeft();
            second.trimRight();
            third.trimLeft();
            third.trimRight();
            // For example, "a; ;c" trims to an empty second field and is skipped.
            if (first.isEmpty() || second.isEmpty() || third.isEmpty())
                continue;
            // A field with a line end of its own (a lone CR) cannot be
            // written back: the line is skipped like any malformed one.
            if (!storable(first) || !storable(second) || !storable(third))
                continue;
            // addEntry trims and checks again; these fields already passed, so false here means an
            // exception and ends the read.
            if (!addEntry(first.c_str(), second.c_str(), third.c_str()))
                return false;
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool CDbProfileList::write(const char *path) const {
    try {
        CTextFile file(kProfileLineStep);
        if (!file.open(path, CTextFile::Write))
            return false;
        for (const CDbProfileEntry *entry : m_entries) {
            SAnsiString line = entry->getFirst();
            line.append(";");
            line.append(entry->getSecond());
            line.append(";");
            line.append(entry->getThird());
            // Lines end with CRLF whatever the platform.
            if (!file.writeString(line.c_str()) || !file.writeString("\r\n"))
                return false;
        }
        // The result of close is returned, so a failure at closing also reports false.
        return file.close();
    } catch (const std::exception &) {
        return false;
    }
}
