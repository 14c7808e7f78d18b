// The driver log: one file per process, "qkdirectdriver<pid>.log" in "Path
// Log", written only while "Enable Full Logging" is on. Texts from outside
// (the bridge's, the ERP's) are passed as arguments of "%s", never as the
// format.
#pragma once

#include "ctextfile.h"
#include "sstring.h"

#include <cstdint>
#include <mutex>

class CKPLogFile {
  public:
    CKPLogFile() = default;
    virtual ~CKPLogFile() = default;
    CKPLogFile(const CKPLogFile &) = delete;
    CKPLogFile &operator=(const CKPLogFile &) = delete;

    // One entry of at most 1023 characters and "\r\n"; the file is opened by
    // the first entry. 200; 203 when the name cannot be built; 208 when the
    // file cannot be opened or written.
    uint32_t write(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Opens the file, replacing an earlier one of the name, and writes the
    // header line.
    uint32_t open();

    // The log file's name; empty until the first entry.
    SAnsiString getFileName() const;

    static constexpr size_t kEntrySize = 1024;

  private:
    CTextFile m_file;
    SAnsiString m_fileName;
    mutable std::mutex m_lock;
};
