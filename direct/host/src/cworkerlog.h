// The host's log: a file of its own for each process, in the log folder,
// written only while "Enable Full Logging" is on. A header line first, then
// one line per write, each ending in "\r\n", in UTF-8. Writes from any
// thread; each line is written whole.
#pragma once

#include "knapi.h"
#include "sfile.h"
#include "sstring.h"

#include <mutex>

class CWorkerSettings;

class CWorkerLog {
  public:
    explicit CWorkerLog(const CWorkerSettings &settings);
    virtual ~CWorkerLog();
    CWorkerLog(const CWorkerLog &) = delete;
    CWorkerLog &operator=(const CWorkerLog &) = delete;

    // 200 when written, when logging is off or when no file could be made
    // (the line is dropped); 208 when the file cannot be opened or written.
    DirectStatus write(const SAnsiString &text);
    // Creates the file (0600), opens it and writes the header.
    DirectStatus open();
    // "Error Status: " and the status as a signed decimal number.
    DirectStatus writeStatus(DirectStatus status);
    // Tells standard error, once per process, that the log cannot be written.
    void reportFailure(DirectStatus status);

    const SAnsiString &getFileName() const noexcept { return m_fileName; }

  private:
    const CWorkerSettings &m_settings;
    SFile m_file;
    SAnsiString m_fileName;
    std::recursive_mutex m_lock;
    bool m_failureReported = false;
};

CWorkerLog &getWorkerLog();
