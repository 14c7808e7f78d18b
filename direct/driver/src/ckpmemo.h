// The memo store of a running query: long texts kept one after another in a
// private temporary file (mode 0600, unlinked as soon as it is open), so that
// a row hands the engine a small memo cell and the text is read back on
// request.
#pragma once

#include "sfile.h"
#include "sstring.h"

#include <cstdint>

class CKPMemo {
  public:
    // Creates the file in "Path Temp"; a store whose file could not be made
    // stays usable as an object, and every add and fetch on it fails.
    CKPMemo();
    virtual ~CKPMemo();
    CKPMemo(const CKPMemo &) = delete;
    CKPMemo &operator=(const CKPMemo &) = delete;

    // Appends a text: its length and offset; false (both 0) when it could not
    // be written whole.
    bool add(const char *text, uint32_t length, uint32_t &outLength, uint32_t &outOffset);
    // Reads length bytes at offset: true when all of them were read.
    bool fetch(char *buffer, uint32_t length, uint32_t offset, uint32_t &bytesRead);
    void close();

    bool isOpen() const { return m_file.isOpen(); }
    const SAnsiString &getFileName() const { return m_fileName; }

  private:
    SFile m_file;
    SAnsiString m_fileName;
    bool m_unlinked = false;
};
