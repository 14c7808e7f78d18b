/*
 * Keeps the driver's process-wide objects and counts its initialisations under one lock. The first
 * initDriver sets everything up, later calls only count, and the matching last termDriver frees
 * the framework and resources. Statuses become engine results through mapStatus, which fills
 * errorText through formatStatusText with the arguments of the bridge's error record.
 */
#include "ckpdriver.h"
#include "ckpbridgewrapper.h"

#include "dafilehelpers.h"
#include "sresstring.h"

#include <cstring>
#include <mutex>

namespace {

// Made on first use and never destroyed, so no entry point or other thread
// finds it gone while the process ends.
template <class T> T &leaked() {
    static T *object = new T;
    return *object;
}

// The driver lock and the use count it guards.
std::mutex &driverLock() { return leaked<std::mutex>(); }
uint16_t useCount = 0;

} // namespace

CKPSettings &getSettings() { return leaked<CKPSettings>(); }
CKPLogFile &getLog() { return leaked<CKPLogFile>(); }
CKPResMgr &getResMgr() { return leaked<CKPResMgr>(); }
CKPVersions &getVersions() { return leaked<CKPVersions>(); }
CKPBridgeWrapper &getBridge() { return leaked<CKPBridgeWrapper>(); }

SQLResult initDriver(char *errorText) {
    std::lock_guard<std::mutex> lock(driverLock());
    // Only a successful first call raises the count, so a failed one leaves it at 0 and the next
    // call runs the whole setup again.
    if (useCount != 0) {
        ++useCount;
        return SQL_OK;
    }
    getSettings().read();
    getLog().write("Initializing qkdirectdriver...");
    CKPSettings &settings = getSettings();
    getBridge().setLibraryPath(settings.pathLoad);

    uint32_t status = DS_STATUS_RESOURCES;
    if (getResMgr().init(settings.pathLoad.c_str(), "qkdirectstatus")) {
        // A version table that fails to load is only logged; initialisation goes on.
        if (!getVersions().load())
            getLog().write("Failed to load versions.");
        status = getBridge().KBInitFramework();
        if (status == DS_OK) {
            getLog().write("Initialized qkdirectdriver.");
            ++useCount;
            return SQL_OK;
        }
    }
    SQLResult result = mapStatus(status, errorText);
    if (errorText)
        getLog().write("%s", errorText);
    // A failed setup gives the resources back, so the next first call loads them anew.
    getResMgr().release();
    return result;
}

void termDriver() {
    std::lock_guard<std::mutex> lock(driverLock());
    if (useCount == 0)
        return;
    // Teardown runs only when the count reaches 0; a call with the count already 0 does nothing,
    // so extra calls cannot wrap it.
    if (--useCount == 0) {
        getBridge().KBFreeFramework();
        getResMgr().release();
        getLog().write("Terminated qkdirectdriver.");
    }
}

uint16_t driverUseCount() {
    std::lock_guard<std::mutex> lock(driverLock());
    return useCount;
}

SQLResult mapStatus(uint32_t status, KbHandle bridge, char *errorText) {
    switch (status) {
    case DS_OK:
        return SQL_OK;
    case DS_EXCEPTION:
    case DS_NOT_POSSIBLE:
        return SQL_FAILED;
    case DS_NO_MEMORY:
        return SQL_NO_MEMORY;
    default:
        break;
    }
    if (!errorText)
        return SQL_FAILED;
    KnErrorRecord record{};
    record.status = DS_OK;
    // When the record cannot be read it is cleared, so the message is formatted with cleared
    // arguments.
    if (bridge && getBridge().KBGetError(bridge, &record) != DS_OK)
        record = KnErrorRecord{DS_OK, {}};
    return formatStatusText(status, errorText, record.args[0], record.args[1], record.args[2], record.args[3],
                            record.args[4]);
}

SQLResult mapStatus(uint32_t status, char *errorText) { return mapStatus(status, nullptr, errorText); }

SQLResult formatStatusText(uint32_t status, char *errorText, const char *arg1, const char *arg2,
                           const char *arg3, const char *arg4, const char *arg5) {
    if (!errorText)
        return SQL_FAILED;
    SAnsiString formatted;
    try {
        // For example status 17 loads text 10017; each argument fills the next variable of that
        // text.
        SResString text(getResMgr().loadString(10000 + status));
        for (const char *arg : {arg1, arg2, arg3, arg4, arg5})
            text.addVariable(SAnsiString(arg));
        formatted = text.format();
    } catch (const std::bad_alloc &) {
        formatted = SAnsiString();
    }
    // Zero-filling first keeps a NUL at the end, since at most SQL_ERROR_TEXT_SIZE - 1 bytes are
    // copied.
    std::memset(errorText, 0, SQL_ERROR_TEXT_SIZE);
    std::memcpy(errorText, formatted.c_str(), std::min(formatted.length(), SQL_ERROR_TEXT_SIZE - 1));
    return SQL_ERROR;
}

bool makeProfilePath(const char *profileName, SAnsiString &path) {
    try {
        // A null name goes in as an empty one; running out of memory answers false.
        return MakeProfileFileName(getSettings().pathDatabaseProfiles.c_str(), profileName ? profileName : "",
                                   path);
    } catch (const std::bad_alloc &) {
        return false;
    }
}
