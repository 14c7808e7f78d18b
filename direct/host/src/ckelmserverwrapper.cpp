/*
 * Loads one connector library, binds every entry point in KH_CONNECTOR_ENTRIES into its m_ pointer
 * and wraps each connector call, so interface types go in as connector records and come back as
 * interface types. load must succeed before any operation. Each operation first checks with bound
 * that its own entry points are set, so after a failed load or an unload it fails with DS_LIBRARY
 * instead of calling null. Connector failures go through reportConnectorError, which copies the
 * connector's error texts into the shared CErrorInfo when they match the failing status.
 */
#include "ckelmserverwrapper.h"

#include "clogonconverter.h"
#include "cqueryconverter.h"
#include "cworkerlog.h"
#include "cworkersettings.h"
#include "orbcompat.h"

#include <memory>

CKelmServerWrapper::~CKelmServerWrapper() { unload(); }

void CKelmServerWrapper::clearEntries() {
// Expands to one null assignment per listed entry point, so an entry added to the list is cleared
// here too.
#define KH_CONNECTOR_CLEAR(name) m_##name = nullptr;
    KH_CONNECTOR_ENTRIES(KH_CONNECTOR_CLEAR)
#undef KH_CONNECTOR_CLEAR
    m_loaded = false;
}

template <class... P> DirectStatus CKelmServerWrapper::bound(P... entries) {
    // A fold over &&: true only when every argument is non-null, and true for an empty pack.
    if ((... && (entries != nullptr)))
        return DS_OK;
    return m_errorInfo.set(DS_LIBRARY);
}

DirectStatus CKelmServerWrapper::load(const SAnsiString &libraryPath) {
    // A second load is refused while one is bound; unload must come first.
    if (m_loaded)
        return m_errorInfo.set(DS_LIBRARY_BOUND);
    // Starts from all-null pointers, so a bind that throws partway leaves no stale entries.
    clearEntries();
    try {
        m_library.Load(libraryPath.c_str(), true);
        auto bind = [this](auto &entry, const char *name) {
            // Casts the loader's generic address to the exact pointer type of the member being
            // bound; the generic lambda takes the member by reference to learn that type.
            entry =
                reinterpret_cast<std::remove_reference_t<decltype(entry)>>(m_library.GetFunction(name, true));
            // A missing symbol becomes the same exception as a failed load, so both take the one
            // cleanup path below.
            if (!entry)
                throw CSharedLibraryException(CSharedLibraryException::kEntryPointMissing, name);
        };
#define KH_CONNECTOR_BIND(name) bind(m_##name, #name);
        KH_CONNECTOR_ENTRIES(KH_CONNECTOR_BIND)
#undef KH_CONNECTOR_BIND
    } catch (const CSharedLibraryException &e) {
        getWorkerLog().write(e.getMessage());
        clearEntries();
        try {
            // Unload errors are swallowed, so the status returned is that of the original load
            // failure.
            m_library.Unload();
        } catch (const CSharedLibraryException &) {
        }
        return m_errorInfo.set(DS_LIBRARY);
    }
    // Marked loaded before KNInitFramework runs, so after a failing init the library stays bound
    // and unload will still log off and free it.
    m_loaded = true;
    return static_cast<DirectStatus>(m_KNInitFramework());
}

void CKelmServerWrapper::unload() {
    // Does nothing unless load got past binding; before that the entry points are null.
    if (!m_loaded)
        return;
    // The library stays mapped: logging off here is what unloading it did.
    m_KNLogoffKelm();
    // The framework is freed after logging off; the entry points are then cleared, so later
    // operations fail in bound.
    m_KNFreeFramework();
    try {
        m_library.Unload();
    } catch (const CSharedLibraryException &) {
    }
    clearEntries();
}

DirectStatus CKelmServerWrapper::reportConnectorError(DirectStatus status) {
    // Without KNGetError nothing can be read back; bound has already recorded DS_LIBRARY.
    if (bound(m_KNGetError) != DS_OK)
        return DS_LIBRARY;
    KnErrorRecord record{};
    m_KNGetError(&record);
    // When the record's status differs from the failing one, its texts describe another failure,
    // so only the status is recorded.
    if (record.status != status)
        return m_errorInfo.set(status);
    return m_errorInfo.set(static_cast<DirectStatus>(record.status), record.args[0], record.args[1],
                           record.args[2], record.args[3], record.args[4]);
}

DirectStatus CKelmServerWrapper::logon(const KelmLogonInfo &info, KelmUserInfo &user) {
    // KNLogoffKelm is required as well, to undo the logon if the profile cannot be converted.
    if (DirectStatus s = bound(m_KNLogonKelm, m_KNGetUserProfile, m_KNLogoffKelm); s != DS_OK)
        return s;
    CLogonConverter logon;
    if (!logon.convert(info))
        return m_errorInfo.set(DS_NO_MEMORY);
    // The record points at the converter's own strings, which live until this method returns, past
    // the connector call.
    auto status = static_cast<DirectStatus>(m_KNLogonKelm(&logon.record()));
    if (status != DS_OK)
        return reportConnectorError(status);
    KnUserRecord profile{};
    m_KNGetUserProfile(&profile);
    CORBA::WChar *texts[4] = {ansiToCorbaWString(profile.packComb), ansiToCorbaWString(profile.userName),
                              ansiToCorbaWString(profile.userLocale), ansiToCorbaWString(profile.userZone)};
    // All four or none: on any failed conversion every text is freed and the session just opened
    // is logged off.
    if (!texts[0] || !texts[1] || !texts[2] || !texts[3]) {
        for (CORBA::WChar *t : texts)
            CORBA::wstring_free(t);
        m_KNLogoffKelm();
        return m_errorInfo.set(DS_NO_MEMORY);
    }
    // Assigning WChar pointers hands ownership of the strings to the out struct's members.
    user.packComb = texts[0];
    user.userName = texts[1];
    user.userType = profile.userType;
    user.userLang = profile.userLang;
    user.userLocale = texts[2];
    user.userZone = texts[3];
    return DS_OK;
}

DirectStatus CKelmServerWrapper::logoff() {
    if (DirectStatus s = bound(m_KNLogoffKelm); s != DS_OK)
        return s;
    m_KNLogoffKelm();
    return DS_OK;
}

DirectStatus CKelmServerWrapper::beginQuery(KelmTransId &id, const KelmQuery &query, CORBA::Long company) {
    if (DirectStatus s = bound(m_KNBeginQuery, m_KNGetError); s != DS_OK)
        return s;
    CQueryConverter converter;
    if (!converter.convert(query))
        return m_errorInfo.set(DS_NO_MEMORY);
    if (getWorkerSettings().enableFullLogging)
        getWorkerLog().write(converter.logLine());
    // Written only when the connector succeeds; id stays untouched otherwise.
    uint32_t handle = 0;
    auto status = static_cast<DirectStatus>(m_KNBeginQuery(&handle, &converter.record(), company));
    if (status != DS_OK)
        return reportConnectorError(status);
    id = handle;
    return DS_OK;
}

DirectStatus CKelmServerWrapper::endQuery(KelmTransId id) {
    if (DirectStatus s = bound(m_KNEndQuery); s != DS_OK)
        return s;
    // KNEndQuery takes the handle by address, so a uint32_t copy is passed instead of the caller's
    // KelmTransId.
    uint32_t handle = id;
    m_KNEndQuery(&handle);
    return DS_OK;
}

DirectStatus CKelmServerWrapper::fetchQuery(KelmTransId id) {
    if (DirectStatus s = bound(m_KNFetchQuery, m_KNGetError); s != DS_OK)
        return s;
    auto status = static_cast<DirectStatus>(m_KNFetchQuery(id));
    // No record and end of file are normal answers of a fetch: they are returned as is, with
    // nothing recorded.
    if (status == DS_OK || status == DS_NO_RECORD || status == DS_END_OF_FILE)
        return status;
    return reportConnectorError(status);
}

DirectStatus CKelmServerWrapper::takeValue(uint32_t status, uint16_t type, uint32_t size, void *data,
                                           KelmValue &value) {
    // A failed read is recorded and returns before any field of value is touched.
    if (status != DS_OK)
        return reportConnectorError(static_cast<DirectStatus>(status));
    value.kmSize = size;
    value.kmType = type;
    // Length 0 first, so a null data pointer gives an empty byte sequence while kmSize still
    // carries the reported size.
    value.kmValue.length(0);
    if (data) {
        value.kmValue.length(size);
        const auto *bytes = static_cast<const CORBA::Octet *>(data);
        for (uint32_t i = 0; i < size; i++)
            value.kmValue[i] = bytes[i];
    }
    // Called with the address of the local pointer, even when data is null.
    m_KNFreeFieldValue(&data);
    return DS_OK;
}

DirectStatus CKelmServerWrapper::getFieldValue(KelmTransId id, const char *field, CORBA::ULong element,
                                               CORBA::UShort trimMode, KelmValue &value) {
    if (DirectStatus s = bound(m_KNGetFieldValue, m_KNFreeFieldValue, m_KNGetError); s != DS_OK)
        return s;
    uint16_t type = 0;
    uint32_t size = 0;
    void *data = nullptr;
    // type, size and data stay 0, 0 and null unless the connector sets them.
    uint32_t status = m_KNGetFieldValue(id, field, element, trimMode, &type, &size, &data);
    return takeValue(status, type, size, data, value);
}

DirectStatus CKelmServerWrapper::getMemoText(CORBA::Long company, CORBA::ULong textNumber,
                                             CORBA::UShort trimMode, KelmValue &value) {
    if (DirectStatus s = bound(m_KNGetMemoText, m_KNFreeFieldValue, m_KNGetError); s != DS_OK)
        return s;
    uint16_t type = 0;
    uint32_t size = 0;
    void *data = nullptr;
    uint32_t status = m_KNGetMemoText(company, textNumber, trimMode, &type, &size, &data);
    return takeValue(status, type, size, data, value);
}

DirectStatus CKelmServerWrapper::getTableLinks(const char *first, const char *second,
                                               KelmTableLinkList *&links) {
    // Null first, so an unbound entry or a failed connector call hands back no list.
    links = nullptr;
    if (DirectStatus s = bound(m_KNGetTableLinkInfo, m_KNFreeTableLinkInfo, m_KNGetError); s != DS_OK)
        return s;
    KnLinkInfo *info = nullptr;
    auto status = static_cast<DirectStatus>(m_KNGetTableLinkInfo(first, second, &info));
    if (status != DS_OK)
        return reportConnectorError(status);
    links = new KelmTableLinkList;
    // A null info gives an empty list; each pair grows the list by one, so a count of 3 gives
    // length 3.
    for (uint32_t i = 0; info && i < info->count; i++) {
        CORBA::WChar *from = ansiToCorbaWString(info->fromFields[i]);
        CORBA::WChar *to = ansiToCorbaWString(info->toFields[i]);
        if (!from || !to) {
            CORBA::wstring_free(from);
            CORBA::wstring_free(to);
            // On a failed conversion the connector's info is still freed; the list keeps the pairs
            // already added.
            m_KNFreeTableLinkInfo(&info);
            return m_errorInfo.set(DS_NO_MEMORY);
        }
        CORBA::ULong n = links->length();
        links->length(n + 1);
        (*links)[n].fromField = from;
        (*links)[n].toField = to;
    }
    m_KNFreeTableLinkInfo(&info);
    return DS_OK;
}

DirectStatus CKelmServerWrapper::dateTimeLocalToUTC(CORBA::Long year, CORBA::Long month, CORBA::Long day,
                                                    CORBA::Long hour, CORBA::Long minute, CORBA::Long second,
                                                    CORBA::Long &utc) {
    if (DirectStatus s = bound(m_KNDateTimeLocalToUTC, m_KNGetError); s != DS_OK)
        return s;
    uint32_t value = 0;
    // Each part is narrowed to uint16_t, so a value outside 0..65535 is taken modulo 65536; for
    // example, -1 becomes 65535.
    auto status = static_cast<DirectStatus>(m_KNDateTimeLocalToUTC(
        static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
        static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second), &value));
    if (status != DS_OK)
        return reportConnectorError(status);
    // The unsigned result is cast to the signed interface type, so values above 2147483647 become
    // negative.
    utc = static_cast<CORBA::Long>(value);
    return DS_OK;
}

DirectStatus CKelmServerWrapper::textOf(const char *(*entry)(), const char *&text) {
    // The given entry itself is checked, since it may be any of the three text entry points.
    if (DirectStatus s = bound(entry); s != DS_OK)
        return s;
    // text is the pointer the connector returns, handed on without a copy.
    text = entry();
    return DS_OK;
}

DirectStatus CKelmServerWrapper::getVersionCode(const char *&text) {
    return textOf(m_KNGetVersionCode, text);
}

DirectStatus CKelmServerWrapper::getProductName(const char *&text) {
    return textOf(m_KNGetProductName, text);
}

DirectStatus CKelmServerWrapper::getPortingSet(const char *&text) { return textOf(m_KNGetPortingSet, text); }

DirectStatus CKelmServerWrapper::getKelmVersion(CORBA::ULong &version) {
    if (DirectStatus s = bound(m_KNGetKelmVersion); s != DS_OK)
        return s;
    version = m_KNGetKelmVersion();
    return DS_OK;
}
