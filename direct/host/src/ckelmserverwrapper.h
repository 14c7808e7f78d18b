// The binding of one connector build: its twenty entry points, loaded by
// path, and one operation per interface operation that converts the
// interface's types to the connector's records and back. Failures are
// recorded in the servant's error record.
#pragma once

#include "KelmInterface.hh"
#include "cerrorinfo.h"
#include "csharedlibrary.h"
#include "knapi.h"

// The connector's entry points, in the order they are bound; every one must
// resolve.
#define KH_CONNECTOR_ENTRIES(X)                                                                              \
    X(KNInitFramework)                                                                                       \
    X(KNFreeFramework)                                                                                       \
    X(KNKillFramework)                                                                                       \
    X(KNGetError)                                                                                            \
    X(KNLogonKelm)                                                                                           \
    X(KNLogoffKelm)                                                                                          \
    X(KNGetUserProfile)                                                                                      \
    X(KNBeginQuery)                                                                                          \
    X(KNEndQuery)                                                                                            \
    X(KNFetchQuery)                                                                                          \
    X(KNGetFieldValue)                                                                                       \
    X(KNFreeFieldValue)                                                                                      \
    X(KNGetMemoText)                                                                                         \
    X(KNGetTableLinkInfo)                                                                                    \
    X(KNFreeTableLinkInfo)                                                                                   \
    X(KNDateTimeLocalToUTC)                                                                                  \
    X(KNGetVersionCode)                                                                                      \
    X(KNGetProductName)                                                                                      \
    X(KNGetPortingSet)                                                                                       \
    X(KNGetKelmVersion)

class CKelmServerWrapper {
  public:
    explicit CKelmServerWrapper(CErrorInfo &errorInfo) : m_errorInfo(errorInfo) {}
    // Unloads.
    virtual ~CKelmServerWrapper();
    CKelmServerWrapper(const CKelmServerWrapper &) = delete;
    CKelmServerWrapper &operator=(const CKelmServerWrapper &) = delete;

    // Binds the library and starts its framework: 1020 when one is bound,
    // 1021 when the library or an entry point is missing (the loader's text
    // logged), else KNInitFramework's status, unrecorded.
    DirectStatus load(const SAnsiString &libraryPath);
    // Logs off, ends the framework and forgets the entry points.
    void unload();
    // Records the connector's last error for a failed call and returns the
    // recorded status; a failure that the connector did not record is
    // recorded without texts.
    DirectStatus reportConnectorError(DirectStatus status);

    DirectStatus logon(const KelmLogonInfo &info, KelmUserInfo &user);
    DirectStatus logoff();
    DirectStatus beginQuery(KelmTransId &id, const KelmQuery &query, CORBA::Long company);
    DirectStatus endQuery(KelmTransId id);
    DirectStatus fetchQuery(KelmTransId id);
    DirectStatus getFieldValue(KelmTransId id, const char *field, CORBA::ULong element,
                               CORBA::UShort trimMode, KelmValue &value);
    DirectStatus getMemoText(CORBA::Long company, CORBA::ULong textNumber, CORBA::UShort trimMode,
                             KelmValue &value);
    // links: a new list on 200 (possibly partly filled on 203), else null.
    DirectStatus getTableLinks(const char *first, const char *second, KelmTableLinkList *&links);
    DirectStatus dateTimeLocalToUTC(CORBA::Long year, CORBA::Long month, CORBA::Long day, CORBA::Long hour,
                                    CORBA::Long minute, CORBA::Long second, CORBA::Long &utc);
    DirectStatus getVersionCode(const char *&text);
    DirectStatus getProductName(const char *&text);
    DirectStatus getPortingSet(const char *&text);
    DirectStatus getKelmVersion(CORBA::ULong &version);

    bool isLoaded() const noexcept { return m_loaded; }

  private:
    // 200 when every given entry point is bound; else 1021, recorded.
    template <class... P> DirectStatus bound(P... entries);
    // Fills a value from the connector's answer and frees its data.
    DirectStatus takeValue(uint32_t status, uint16_t type, uint32_t size, void *data, KelmValue &value);
    void clearEntries();
    // The text of one of the three text entry points.
    DirectStatus textOf(const char *(*entry)(), const char *&text);

#define KH_CONNECTOR_POINTER(name) name##Fn m_##name = nullptr;
    KH_CONNECTOR_ENTRIES(KH_CONNECTOR_POINTER)
#undef KH_CONNECTOR_POINTER
    bool m_loaded = false;
    CSharedLibrary m_library;
    CErrorInfo &m_errorInfo;
};
