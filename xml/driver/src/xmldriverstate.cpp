/*
 * Holds the driver's process-wide settings and log under g_lock. readDriverSettings rereads the
 * load folder, temp path and log settings each time it runs, reopens the log, and points the four
 * library bindings at the load folder. The accessors and driverLog read the same globals under the
 * same lock. Texts are started exactly once by whichever entry needs them first. setDriverError
 * maps a driver status to an engine result and copies that status's text.
 */
#include "xmldriverstate.h"

#include "bodyreaderbinding.h"
#include "jobportalbinding.h"
#include "layoutreaderbinding.h"
#include "odbcdriverbinding.h"
#include "xmldriverstatus.h"

#include "clogfile.h"
#include "cregistrykey.h"
#include "cstrbuf.h"
#include "fileutil.h"
#include "resdll.h"

#include "qkwin/posixfile.h"

#include <csignal>
#include <cstdarg>
#include <cstring>
#include <mutex>

namespace xd {
extern const qk::ResourceTable kOwnResources;
}

namespace {

// Set up and torn down by the two physical-database entries.
std::mutex g_lock;
CLogFile g_log;
std::string g_loadFolder;
std::string g_tempFolder;
std::once_flag g_textsOnce;

// call_once lets readDriverSettings, driverText or driverResources run first without starting the
// texts twice.
void startTexts() {
    std::call_once(g_textsOnce, [] { startModuleTexts(&xd::kOwnResources, "qkxmldriverres"); });
}

// The files the driver writes from what it fetches must not end the report
// engine's process at a file-size limit: the write fails and is reported.
// A handler of the host process's own stays.
void ignoreFileSizeSignal() {
    // Only the default action is replaced; a handler or ignore setting already installed by the
    // host stays.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGXFSZ, SIG_IGN);
    });
}

} // namespace

void readDriverSettings() {
    startTexts();
    ignoreFileSizeSignal();
    std::lock_guard<std::mutex> hold(g_lock);
    CStrBuf load;
    getLoadPathFolder(load);
    g_loadFolder = load.getText();
    CRegistryKey key(HKEY_LOCAL_MACHINE, kXmlLineKey);
    CStrBuf temp, logPath;
    DWORD level = 0;
    // Clearing this first means a removed or empty "Temp Path" falls back to null, which selects
    // the system's folder.
    g_tempFolder.clear();
    if (key.isOpen() && key.readString("Temp Path", temp) && temp.length() > 0)
        g_tempFolder = qk::withTrailingSeparator(temp.getText());
    // Closing before reopening applies a changed path or level. The log stays closed when the
    // level is 0 or any of the three values is missing.
    g_log.close();
    if (key.isOpen() && key.readString("Log Path", logPath) && logPath.length() > 0 &&
        key.readDword("Logging Level", &level) && level != 0)
        g_log.open(static_cast<unsigned short>(level), qk::withTrailingSeparator(logPath.getText()).c_str(),
                   "DBAccess", nullptr);
    key.close();
    for (CLibraryBinding *b : std::initializer_list<CLibraryBinding *>{
             &OdbcDriverBinding::instance(), &LayoutReaderBinding::instance(), &BodyReaderBinding::instance(),
             &JobPortalBinding::instance()})
        b->setPath(g_loadFolder.c_str());
}

void closeDriverLog() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_log.close();
}

const char *driverTempFolder() {
    std::lock_guard<std::mutex> hold(g_lock);
    // The returned pointer is valid only until readDriverSettings next assigns g_tempFolder,
    // because it outlives the lock.
    return g_tempFolder.empty() ? nullptr : g_tempFolder.c_str();
}

std::string driverLoadFolder() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_loadFolder;
}

void driverLog(const char *fmt, ...) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_log.isOpen())
        return;
    va_list args;
    va_start(args, fmt);
    g_log.vprint(1, fmt, args);
    va_end(args);
}

std::string driverText(unsigned id) {
    startTexts();
    CStrBuf text;
    loadModuleStringTo(id, text);
    return text.getText();
}

const void *driverResources() {
    startTexts();
    return currentResModule();
}

// An unknown status becomes XD_INTERNAL, so both the result and the text are the internal ones.
// The text id is status plus kStatusTextOffset, and at most SQL_ERROR_TEXT_SIZE - 1 characters of
// it are copied, followed by a terminator.
SQLResult setDriverError(int status, char *errorText) {
    SQLResult result;
    switch (status) {
    case XD_SUCCESS:
        return SQL_OK;
    case XD_NO_MEMORY:
    case XD_OVERFLOW:
        result = SQL_NO_MEMORY;
        break;
    case XD_DATA_INTEGRITY:
        result = SQL_DATA_INTEGRITY;
        break;
    case XD_NOT_SUPPORTED:
        result = SQL_FAILED;
        break;
    case XD_NO_ODBC_LIBRARY:
    case XD_NO_LAYOUT_LIBRARY:
    case XD_NO_BODY_LIBRARY:
    case XD_NO_GATEWAY_LIBRARY:
    case XD_ODBC_FAILED:
    case XD_LAYOUT_FAILED:
    case XD_BODY_FAILED:
    case XD_GATEWAY_FAILED:
    case XD_NO_TEMP_FILE:
    case XD_NO_XML_LOCATION:
    case XD_NO_CONNECTION_DETAILS:
    case XD_CORRUPT_XML:
    case XD_INVALID_TABLE:
    case XD_MEMO_FAILED:
        result = SQL_ERROR;
        break;
    default:
        status = XD_INTERNAL;
        result = SQL_FAILED;
    }
    if (errorText != nullptr) {
        std::string text = driverText(static_cast<unsigned>(status) + kStatusTextOffset);
        size_t n = std::min<size_t>(text.size(), SQL_ERROR_TEXT_SIZE - 1);
        std::memcpy(errorText, text.data(), n);
        errorText[n] = '\0';
    }
    return result;
}

void logLayoutError(uint32_t converter, uint16_t status) {
    // The buffer is zeroed so the log line stays a valid, possibly empty, string even when the
    // call writes nothing.
    char text[1024] = {};
    LayoutReaderBinding::instance().LAGetErrorStringA(converter, status, text,
                                                      static_cast<int32_t>(sizeof text));
    driverLog("Error in qklayoutreader:\n%s\n", text);
}

void logBodyError(uint32_t converter, uint16_t status) {
    char text[1024] = {};
    BodyReaderBinding::instance().BDGetErrorStringA(converter, status, text,
                                                    static_cast<uint16_t>(sizeof text));
    driverLog("Error in qkbodyreader:\n%s\n", text);
}
