/*
 * Appends driver log entries to one file, named from the log path and the process id and opened by
 * the first entry. write formats into a fixed buffer, then, under the lock, opens the file if no
 * name is set yet and appends the entry with a line end, flushing each time.
 */
#include "ckplogfile.h"

#include "ckpdriver.h"
#include "knapi.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace {
constexpr char kHeader[] = "[Quorvel KelM Native Driver (qkdirectdriver) Error Log]";
}

uint32_t CKPLogFile::write(const char *format, ...) {
    // With logging off nothing is formatted, and DS_OK is returned.
    if (!getSettings().enableFullLogging)
        return DS_OK;
    char entry[kEntrySize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(entry, sizeof entry, format, args);
    va_end(args);
    // A format error writes an empty entry; a longer text is cut at 1023 characters by vsnprintf.
    if (n < 0)
        entry[0] = '\0';

    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fileName.isEmpty()) {
        uint32_t status = open();
        if (status != DS_OK)
            return status;
    }
    // After a failed open the name is set but the file is not in write mode, so every later entry
    // fails here.
    if (m_file.getMode() != CTextFile::Write)
        return DS_LOG_FILE;
    if (!m_file.writeString(entry) || !m_file.writeString("\r\n") || std::fflush(m_file.getStream()) != 0)
        return DS_LOG_FILE;
    return DS_OK;
}

uint32_t CKPLogFile::open() {
    try {
        SAnsiString name = getSettings().pathLog;
        name.append("qkdirectdriver");
        // Process 4321 gives "qkdirectdriver4321.log" appended to the log path.
        name.append(SAnsiString(static_cast<long>(::getpid())));
        name.append(".log");
        m_fileName = name;
    } catch (const SBadAlloc &) {
        return DS_NO_MEMORY;
    }
    // The name stays set after a failure: the file is not tried again.
    if (!m_file.open(m_fileName.c_str(), CTextFile::Write))
        return DS_LOG_FILE;
    if (!m_file.writeString(kHeader) || !m_file.writeString("\r\n") || std::fflush(m_file.getStream()) != 0)
        return DS_LOG_FILE;
    return DS_OK;
}

SAnsiString CKPLogFile::getFileName() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fileName;
}
