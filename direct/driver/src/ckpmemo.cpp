/*
 * Keeps a query's long texts in one temporary file. The constructor creates and opens the file,
 * then removes its name at once. add appends a text at the end and reports where it landed, and
 * fetch reads a range back by offset. close, which the destructor also runs, releases the file and
 * deletes it by name only if the name was never removed. A store whose file could not be opened
 * still works as an object, but its add and fetch calls fail.
 */
#include "ckpmemo.h"

#include "ckpdriver.h"
#include "dafilehelpers.h"

CKPMemo::CKPMemo() {
    if (!CreateUniqueTempFile(getSettings().pathTemp.c_str(), nullptr, ".tmp", m_fileName)) {
        getLog().write("Failed to create temporary file for memo.");
        // close clears any name that was set, so the store ends up closed and a later close or the
        // destructor does nothing more.
        close();
        return;
    }
    try {
        m_file.open(m_fileName, SFile::ReadWrite | SFile::Create, SFile::UserRead | SFile::UserWrite);
        // Nobody else reads the file: its name goes at once, the data with
        // the last descriptor.
        RemoveFile(m_fileName.c_str());
        // The name is already gone, so close must not try to remove it a second time.
        m_unlinked = true;
    } catch (const SFileException &) {
        getLog().write("Failed to create memo file: %s", m_fileName.c_str());
        close();
    }
}

CKPMemo::~CKPMemo() { close(); }

bool CKPMemo::add(const char *text, uint32_t length, uint32_t &outLength, uint32_t &outOffset) {
    outLength = 0;
    outOffset = 0;
    if (m_file.isOpen()) {
        try {
            // The length before the write is the text's offset: a file of 120 bytes puts the next
            // text at 120.
            int32_t offset = m_file.getLength();
            m_file.seek(SFile::SeekEnd, 0);
            // An empty text writes nothing but still gets the current end as its offset, with
            // length 0.
            if (length == 0) {
                outOffset = static_cast<uint32_t>(offset);
                return true;
            }
            // Unbuffered writes: the text can be read back at once. The file
            // is private and unlinked, so it is not synced to disk.
            int written = m_file.write(text, length);
            // A short or failed write counts as failure and leaves both outputs at 0.
            if (written >= 0 && static_cast<uint32_t>(written) == length) {
                outLength = length;
                outOffset = static_cast<uint32_t>(offset);
                return true;
            }
        } catch (const SFileException &) {
        }
    }
    getLog().write("Failed to add memo field to memo file: %s", m_fileName.c_str());
    return false;
}

bool CKPMemo::fetch(char *buffer, uint32_t length, uint32_t offset, uint32_t &bytesRead) {
    bytesRead = 0;
    if (m_file.isOpen()) {
        try {
            m_file.seek(SFile::SeekBegin, static_cast<int32_t>(offset));
            int n = m_file.read(buffer, length);
            // A negative result counts as 0 bytes. A read shorter than asked returns false but
            // keeps the count in bytesRead.
            bytesRead = n > 0 ? static_cast<uint32_t>(n) : 0;
            return bytesRead == length;
        } catch (const SFileException &) {
        }
    }
    getLog().write("Failed to fetch memo field from memo file: %s", m_fileName.c_str());
    return false;
}

void CKPMemo::close() {
    if (m_file.isOpen()) {
        try {
            m_file.close();
        } catch (const SFileException &) {
        }
    }
    if (!m_fileName.isEmpty()) {
        if (!m_unlinked)
            RemoveFile(m_fileName.c_str());
        m_fileName = SAnsiString();
    }
    // Reset so that a later close, or the destructor after an explicit close, does not act on
    // stale state.
    m_unlinked = false;
}
