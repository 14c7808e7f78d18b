/*
 * Binds the shared library qkdirectproxy and forwards each driver call to the matching entry it
 * resolves. load resolves every name in KP_BRIDGE_ENTRIES and checks the pointers afterwards. If
 * any pointer is null, unload drops the library and clears every pointer, so the object never
 * keeps a partial binding. Only KBInitFramework loads on demand, so it (or load) must run before
 * the other operations do real work. Until then, each status operation answers DS_NOT_POSSIBLE
 * through forward, and each release operation does nothing. The destructor unloads.
 */
#include "ckpbridgewrapper.h"

#include "ckpdriver.h"

namespace {

// A status entry: its result, or 202 when it is not bound.
template <class F, class... A> uint32_t forward(F entry, A... args) {
    // Arguments are taken by value and passed on as they are; a bound entry's status is returned
    // unchanged.
    return entry ? entry(args...) : static_cast<uint32_t>(DS_NOT_POSSIBLE);
}
// A release entry: called only when bound.
template <class F, class... A> void release(F entry, A... args) {
    if (entry)
        entry(args...);
}

} // namespace

// Starts with the bare library name and an empty directory; nothing is loaded until load or
// KBInitFramework runs.
CKPBridgeWrapper::CKPBridgeWrapper() { setLibraryPath(SAnsiString()); }

// Runs unload even when nothing was loaded, so the pointers are cleared in every case.
CKPBridgeWrapper::~CKPBridgeWrapper() { unload(); }

// The path is only recorded; a library that is already loaded stays loaded from its old path until
// unload.
void CKPBridgeWrapper::setLibraryPath(const SAnsiString &directory) {
    SAnsiString path = withTrailingSeparator(directory);
    path.append(CSharedLibrary::makeName("qkdirectproxy"));
    m_libraryPath = path;
}

void CKPBridgeWrapper::load() {
    // Once loaded, later calls return at once. After a failed load m_loaded stays false, so the
    // next call tries again.
    if (m_loaded)
        return;
    try {
        // Any CSharedLibraryException from loading or resolving stops resolution at that entry.
        // Its message is logged, and the check below finds the entries still null.
        m_library.Load(m_libraryPath.c_str(), false);
#define KP_BRIDGE_RESOLVE(name)                                                                              \
    m_##name = reinterpret_cast<decltype(m_##name)>(m_library.GetFunction(#name, true));
        KP_BRIDGE_ENTRIES(KP_BRIDGE_RESOLVE)
#undef KP_BRIDGE_RESOLVE
    } catch (const CSharedLibraryException &e) {
        getLog().write("%s", e.getMessage().c_str());
    }
    // A single null pointer among the entries makes the whole binding fail.
    bool all = true;
#define KP_BRIDGE_CHECK(name) all = all && m_##name != nullptr;
    KP_BRIDGE_ENTRIES(KP_BRIDGE_CHECK)
#undef KP_BRIDGE_CHECK
    if (all)
        m_loaded = true;
    else
        unload();
}

// Works when nothing is loaded, and an exception from Unload is ignored; the flag and every
// pointer are cleared in all cases.
void CKPBridgeWrapper::unload() {
    try {
        m_library.Unload();
    } catch (const CSharedLibraryException &) {
    }
    m_loaded = false;
#define KP_BRIDGE_CLEAR(name) m_##name = nullptr;
    KP_BRIDGE_ENTRIES(KP_BRIDGE_CLEAR)
#undef KP_BRIDGE_CLEAR
}

// The only operation that loads on demand. Each call on an unloaded object retries the load, and
// after a failure the pointer is still null, so it answers DS_LIBRARY_NOT_LOADED.
uint32_t CKPBridgeWrapper::KBInitFramework() {
    if (!m_loaded)
        load();
    if (!m_KBInitFramework)
        return DS_LIBRARY_NOT_LOADED;
    return m_KBInitFramework();
}

// Forwards to the release entry only; the library itself stays loaded until unload.
void CKPBridgeWrapper::KBFreeFramework() { release(m_KBFreeFramework); }
uint32_t CKPBridgeWrapper::KBGetError(KbHandle handle, KnErrorRecord *record) {
    // This and every later status operation go through forward and never trigger a load.
    return forward(m_KBGetError, handle, record);
}
uint32_t CKPBridgeWrapper::KBCreateBridgeObject(KbHandle *handle) {
    return forward(m_KBCreateBridgeObject, handle);
}
void CKPBridgeWrapper::KBDestroyBridgeObject(KbHandle *handle) { release(m_KBDestroyBridgeObject, handle); }
uint32_t CKPBridgeWrapper::KBLogonKelm(KbHandle handle, const KnLogonRecord *logon) {
    return forward(m_KBLogonKelm, handle, logon);
}
uint32_t CKPBridgeWrapper::KBLogoffKelm(KbHandle handle) { return forward(m_KBLogoffKelm, handle); }
uint32_t CKPBridgeWrapper::KBGetUserProfile(KbHandle handle, KnUserRecord *record) {
    return forward(m_KBGetUserProfile, handle, record);
}
uint32_t CKPBridgeWrapper::KBGetUserLangDesc(KbHandle handle, const char **description) {
    return forward(m_KBGetUserLangDesc, handle, description);
}
uint32_t CKPBridgeWrapper::KBCheckCompNumAndGetDesc(KbHandle handle, int32_t company, char **description) {
    return forward(m_KBCheckCompNumAndGetDesc, handle, company, description);
}
void CKPBridgeWrapper::KBFreeCompDesc(char **text) { release(m_KBFreeCompDesc, text); }
uint32_t CKPBridgeWrapper::KBFetchTableList(KbHandle handle, char ***names, char ***descriptions,
                                            uint32_t *count, int32_t company, const char *const *patterns,
                                            uint32_t patternCount, uint8_t withDescriptions) {
    return forward(m_KBFetchTableList, handle, names, descriptions, count, company, patterns, patternCount,
                   withDescriptions);
}
void CKPBridgeWrapper::KBFreeTableList(char ***names, char ***descriptions, uint32_t count) {
    release(m_KBFreeTableList, names, descriptions, count);
}
uint32_t CKPBridgeWrapper::KBGetTableDescription(KbHandle handle, const char *table, char **description) {
    return forward(m_KBGetTableDescription, handle, table, description);
}
void CKPBridgeWrapper::KBFreeTableDescription(char *description) {
    release(m_KBFreeTableDescription, description);
}
uint32_t CKPBridgeWrapper::KBCheckTablePermissionBySession(KbHandle handle, const char *table,
                                                           int32_t company, uint8_t *verdict) {
    return forward(m_KBCheckTablePermissionBySession, handle, table, company, verdict);
}
uint32_t CKPBridgeWrapper::KBFetchTableInfo(KbHandle handle, const char *table, KbTableInfo **info,
                                            uint8_t expand, uint8_t labels) {
    return forward(m_KBFetchTableInfo, handle, table, info, expand, labels);
}
void CKPBridgeWrapper::KBFreeTableInfo(KbTableInfo **info) { release(m_KBFreeTableInfo, info); }
uint32_t CKPBridgeWrapper::KBBeginQuery(KbHandle handle, uint32_t *transaction, const KnQueryRecord *query,
                                        int32_t company) {
    return forward(m_KBBeginQuery, handle, transaction, query, company);
}
uint32_t CKPBridgeWrapper::KBEndQuery(KbHandle handle, uint32_t transaction) {
    return forward(m_KBEndQuery, handle, transaction);
}
uint32_t CKPBridgeWrapper::KBFetchQuery(KbHandle handle, uint32_t transaction) {
    return forward(m_KBFetchQuery, handle, transaction);
}
uint32_t CKPBridgeWrapper::KBGetFieldValues(KbHandle handle, uint32_t transaction, uint32_t *count,
                                            void ***buffers, uint32_t **sizes, uint32_t trimMode) {
    return forward(m_KBGetFieldValues, handle, transaction, count, buffers, sizes, trimMode);
}
void CKPBridgeWrapper::KBFreeFieldValues(uint32_t count, void ***buffers, uint32_t **sizes) {
    release(m_KBFreeFieldValues, count, buffers, sizes);
}
uint32_t CKPBridgeWrapper::KBGetMemoText(KbHandle handle, int32_t company, uint32_t textNumber,
                                         uint32_t trimMode, char **text) {
    return forward(m_KBGetMemoText, handle, company, textNumber, trimMode, text);
}
void CKPBridgeWrapper::KBFreeMemoText(char **text) { release(m_KBFreeMemoText, text); }
uint32_t CKPBridgeWrapper::KBGetTableLinkPathInfo(KbHandle handle, const char *fromTable, const char *toTable,
                                                  KbLinkPathInfo **info) {
    return forward(m_KBGetTableLinkPathInfo, handle, fromTable, toTable, info);
}
void CKPBridgeWrapper::KBFreeTableLinkPathInfo(KbLinkPathInfo **info) {
    release(m_KBFreeTableLinkPathInfo, info);
}
uint32_t CKPBridgeWrapper::KBDateTimeLocalToUTC(KbHandle handle, uint32_t year, uint32_t month, uint32_t day,
                                                uint32_t hour, uint32_t minute, uint32_t second,
                                                int32_t *value) {
    return forward(m_KBDateTimeLocalToUTC, handle, year, month, day, hour, minute, second, value);
}
