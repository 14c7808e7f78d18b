/*
 * Writes the host log lazily. The first write with full logging on makes a uniquely named file in
 * the log folder and writes the header. Every write appends its text and "\r\n" while holding the
 * recursive lock, so lines from different threads do not interleave.
 */
#include "cworkerlog.h"

#include "cworkersettings.h"
#include "sfilesys.h"

#include <cstdio>

namespace {

const char kHeader[] = "[Quorvel KelM Native Driver Worker Error Log]";

} // namespace

CWorkerLog::CWorkerLog(const CWorkerSettings &settings) : m_settings(settings) {}

CWorkerLog::~CWorkerLog() {
    try {
        if (m_file.isOpen())
            m_file.close();
    } catch (const SFileException &) {
    }
}

DirectStatus CWorkerLog::open() {
    try {
        m_fileName = SFileSys::getUniqueFilename(m_settings.pathLog, "qkdirecthost", ".log", true,
                                                 SFile::UserRead | SFile::UserWrite);
    } catch (const SFileSysException &) {
        // No file could be named: an empty name with DS_OK tells write to drop the line.
        m_fileName = SAnsiString();
        return DS_OK;
    }
    try {
        m_file.open(m_fileName, SFile::WriteOnly, SFile::UserRead | SFile::UserWrite, SFile::DenyNone);
        SFile::writeString(m_file, kHeader);
        SFile::writeString(m_file, "\r\n");
    } catch (const SFileException &) {
        return DS_LOG_FILE;
    }
    return DS_OK;
}

DirectStatus CWorkerLog::write(const SAnsiString &text) {
    // The flag is read before the lock is taken. While logging is off, no file is ever created.
    if (!m_settings.enableFullLogging)
        return DS_OK;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    try {
        if (m_fileName.isEmpty()) {
            DirectStatus status = open();
            // DS_OK with an empty name means no file exists yet. The line is dropped, and the next
            // write tries to create the file again.
            if (status != DS_OK || m_fileName.isEmpty())
                return status;
        }
        SFile::writeString(m_file, text);
        SFile::writeString(m_file, "\r\n");
    } catch (const SFileException &) {
        return DS_LOG_FILE;
    }
    return DS_OK;
}

DirectStatus CWorkerLog::writeStatus(DirectStatus status) {
    SAnsiString line("Error Status: ");
    // The cast through int32_t makes the status print as a signed decimal number.
    line.append(SAnsiString(static_cast<long>(static_cast<int32_t>(status))));
    return write(line);
}

void CWorkerLog::reportFailure(DirectStatus status) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Only the first failure reaches standard error; later calls return at once.
    if (m_failureReported)
        return;
    m_failureReported = true;
    fprintf(stderr, "qkdirecthost: the log file %s cannot be written (status %u)\n", m_fileName.c_str(),
            static_cast<unsigned>(status));
}

CWorkerLog &getWorkerLog() {
    static CWorkerLog log(getWorkerSettings());
    return log;
}
