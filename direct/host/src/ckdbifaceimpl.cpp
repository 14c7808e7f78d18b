/*
 * Implements each interface operation by logging it, then running its body through m_erp.call, so
 * the connector is touched only from the ERP thread, one call at a time. Each body checks that the
 * wrapper exists, converts wide strings to ANSI, calls the wrapper and turns its status into the
 * reply. Failures are recorded in m_errorInfo, which getError reads back. loginKDB picks a
 * connector build from the caller's version code and loads that library before logging on. The
 * wrapper is created on the constructing thread but destroyed on the ERP thread.
 */
#include "ckdbifaceimpl.h"

#include "cworkerlog.h"
#include "cworkersettings.h"
#include "cworkerthread.h"
#include "sdebugsettings.h"
#include "sstringci.h"

#include "qkwin/library.h"

#include <new>

namespace {

const char kModule[] = "kwkdbifaceimpl";

// The connector builds, tried in this order.
const char *const kBuilds[] = {"42b7", "5ba2", "c71a", "a73a"};

void log(const char *line) { getWorkerLog().write(line); }

// The folder of this program, with a trailing '/'.
SAnsiString programFolder() {
    // An empty result falls back to "./", the current working folder.
    std::string folder = qk::moduleFolder(nullptr);
    return SAnsiString(folder.empty() ? "./" : folder.c_str());
}

} // namespace

CKdbIfaceImpl::CKdbIfaceImpl(CWorkerThread *worker) : m_worker(worker) {
    // Allocated with nothrow, so a failed allocation leaves m_wrapper null; every operation then
    // answers DS_NO_MEMORY instead of dereferencing it.
    m_wrapper.reset(new (std::nothrow) CKelmServerWrapper(m_errorInfo));
    log(m_wrapper ? "Worker instance created." : "Failed to create worker instance.");
}

// m_wrapper is reset on the ERP thread while m_erp, destroyed after it, still runs; the wrapper's
// unload therefore runs on the thread where the connector ran.
CKdbIfaceImpl::~CKdbIfaceImpl() {
    // The connector ends on the thread that ran it.
    m_erp.call([this] { m_wrapper.reset(); });
    log("Worker instance deleted.");
}

DirectStatus CKdbIfaceImpl::report(DirectStatus status) {
    // Only failures are reported, and only while assertions are enabled for this module; the
    // status is returned unchanged either way.
    if (status != DS_OK && SAssertEnabled(kModule))
        SAssertFailed(kModule, __LINE__, "false");
    return status;
}

const char *CKdbIfaceImpl::findBuild(const SAnsiString &version) {
    // Compares without regard to case and returns the table's own pointer, so the result stays
    // valid for the program's life.
    for (const char *build : kBuilds)
        if (SAnsiStringCI(version) == build)
            return build;
    return nullptr;
}

SAnsiString CKdbIfaceImpl::libraryPath(const char *build) {
    // "Path Load" when it is absolute; else relative to this program's folder.
    SAnsiString folder = getWorkerSettings().pathLoad;
    // Example: with "lib/" and the program in "/opt/host/", the folder becomes "/opt/host/lib/";
    // "/usr/lib/" is kept as is.
    if (*folder.c_str() != '/') {
        SAnsiString own = programFolder();
        own.append(folder);
        folder = own;
    }
    SAnsiString name("qkdirectlink");
    name.append(build);
    // No separator is added, so the folder must already end in '/'.
    folder.append(CSharedLibrary::makeName(name.c_str()));
    return folder;
}

KelmStatus CKdbIfaceImpl::getError(KelmError_out error) {
    log("--- GetError ---");
    // Runs on the ERP thread as well, so the error record is never read while a connector call is
    // changing it.
    return m_erp.call([&]() -> KelmStatus {
        KelmError *raw = new (std::nothrow) KelmError;
        if (!raw) // nothing to hand out: the ORB's own failure
            throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
        // KelmError_var owns the record from here and frees it on an exception, unless _retn has
        // handed it out.
        KelmError_var e = raw;
        e->status = m_errorInfo.getStatus();
        // Pointers to the five argument members let one loop fill arg1 to arg5 from slots 0 to 4.
        CORBA::WString_member KelmError::*slots[5] = {&KelmError::arg1, &KelmError::arg2, &KelmError::arg3,
                                                      &KelmError::arg4, &KelmError::arg5};
        for (int i = 0; i < 5; i++) {
            CORBA::WChar *text = ansiToCorbaWString(m_errorInfo.getArg(i).c_str());
            if (!text) { // the out value is handed out all the same: it is always marshalled
                // The reply's status still holds the earlier error, while the return value is the
                // newly recorded DS_NO_MEMORY.
                error = e._retn();
                return m_errorInfo.set(DS_NO_MEMORY);
            }
            (*raw).*slots[i] = text;
        }
        error = e._retn();
        return DS_OK;
    });
}

KelmStatus CKdbIfaceImpl::loginKDB(const KelmLogonInfo &logonInfo, KelmUserInfo &userInfo) {
    log("--- LoginKDB ---");
    return m_erp.call([&]() -> KelmStatus {
        if (!m_wrapper)
            return m_errorInfo.set(DS_NO_MEMORY);
        SAnsiString version;
        if (!corbaWStringToAnsi(logonInfo.ver, version))
            return m_errorInfo.set(DS_NO_MEMORY);
        // An unknown version is refused before any library is loaded.
        const char *build = findBuild(version);
        if (!build)
            return m_errorInfo.set(DS_VERSION);
        // load refuses when a library is already bound, so on one wrapper this succeeds only once;
        // its missing-library failures are recorded, an init failure is not.
        DirectStatus status = m_wrapper->load(libraryPath(build));
        if (status != DS_OK)
            return report(status);
        // The connector is given the table's code, not the caller's spelling.
        KelmLogonInfo info = logonInfo;
        // Example: a caller's "42B7" is passed on as "42b7".
        info.ver = ansiToCorbaWString(build);
        return m_wrapper->logon(info, userInfo);
    });
}

KelmStatus CKdbIfaceImpl::logoutKDB() {
    log("--- LogoutKDB ---");
    return m_erp.call([&]() -> KelmStatus {
        if (!m_wrapper)
            return m_errorInfo.set(DS_NO_MEMORY);
        return report(m_wrapper->logoff());
    });
}

KelmStatus CKdbIfaceImpl::beginQuery(KelmTransId &transId, const KelmQuery &query, CORBA::Long company) {
    log("--- BeginQuery ---");
    return m_erp.call([&]() -> KelmStatus {
        if (!m_wrapper)
            return m_errorInfo.set(DS_NO_MEMORY);
        // transId is written only on success, so a failed call leaves the caller's value as it
        // was.
        KelmTransId id = 0;
        DirectStatus status = m_wrapper->beginQuery(id, query, company);
        if (status != DS_OK)
            return report(status);
        transId = id;
        return DS_OK;
    });
}

KelmStatus CKdbIfaceImpl::fetchQuery(KelmTransId transId) {
    return m_erp.call([&]() -> KelmStatus {
        if (!m_wrapper)
            return m_errorInfo.set(DS_NO_MEMORY);
        // Not passed through report: the wrapper returns DS_NO_RECORD and DS_END_OF_FILE as
        // ordinary answers, and these raise no assertion.
        return m_wrapper->fetchQuery(transId);
    });
}

void CKdbIfaceImpl::endQuery(KelmTransId transId) {
    log("--- EndQuery ---");
    // The operation returns nothing, so the wrapper's status is discarded.
    m_erp.call([&] {
        if (m_wrapper)
            m_wrapper->endQuery(transId);
    });
}

KelmStatus CKdbIfaceImpl::getFieldValue(KelmTransId transId, const CORBA::WChar *fieldName,
                                        CORBA::ULong element, CORBA::UShort trimMode, KelmValue &value) {
    return m_erp.call([&]() -> KelmStatus {
        if (!m_wrapper)
            return m_errorInfo.set(DS_NO_MEMORY);
        SAnsiString field;
        if (!corbaWStringToAnsi(fieldName, field))
            return m_errorInfo.set(DS_NO_MEMORY);
        return report(m_wrapper->getFieldValue(transId, field.c_str(), element, trimMode, value));
    });
}

KelmStatus CKdbIfaceImpl::getMemoText(CORBA::Long company, CORBA::ULong textNumber, CORBA::UShort trimMode,
                                      KelmValue &text) {
    return m_erp.call([&]() -> KelmStatus {
        if (!m_wrapper)
            return m_errorInfo.set(DS_NO_MEMORY);
        return report(m_wrapper->getMemoText(company, textNumber, trimMode, text));
    });
}

KelmStatus CKdbIfaceImpl::getTableLinks(const CORBA::WChar *firstTable, const CORBA::WChar *secondTable,
                                        KelmTableLinkList_out links) {
    log("--- GetTableLinks ---");
    return m_erp.call([&]() -> KelmStatus {
        if (!m_wrapper)
            return m_errorInfo.set(DS_NO_MEMORY);
        SAnsiString first, second;
        if (!corbaWStringToAnsi(firstTable, first) || !corbaWStringToAnsi(secondTable, second))
            return m_errorInfo.set(DS_NO_MEMORY);
        KelmTableLinkList *list = nullptr;
        DirectStatus status = m_wrapper->getTableLinks(first.c_str(), second.c_str(), list);
        // The out parameter always receives a list, an empty one when the wrapper gave none,
        // because it is marshalled whatever the status.
        links = list ? list : new KelmTableLinkList;
        return report(status);
    });
}

KelmStatus CKdbIfaceImpl::dateTimeLocalToUTC(CORBA::Long year, CORBA::Long month, CORBA::Long day,
                                             CORBA::Long hour, CORBA::Long minute, CORBA::Long second,
                                             CORBA::Long &utc) {
    log("--- dateTimeLocalToUTC ---");
    return m_erp.call([&]() -> KelmStatus {
        if (!m_wrapper)
            return m_errorInfo.set(DS_NO_MEMORY);
        // utc is written only on success, as with beginQuery's transId.
        CORBA::Long value = 0;
        DirectStatus status = m_wrapper->dateTimeLocalToUTC(year, month, day, hour, minute, second, value);
        if (status != DS_OK)
            return report(status);
        utc = value;
        return DS_OK;
    });
}

KelmStatus CKdbIfaceImpl::textAnswer(DirectStatus (CKelmServerWrapper::*get)(const char *&),
                                     CORBA::WString_out out) {
    return m_erp.call([&]() -> KelmStatus {
        if (!m_wrapper) {
            // Each failure path still sets out, to the conversion of a null text, because out
            // values are marshalled whatever the status.
            out = toCorbaWString(nullptr);
            return m_errorInfo.set(DS_NO_MEMORY);
        }
        const char *text = nullptr;
        // Calls the chosen wrapper getter through the member pointer.
        DirectStatus status = (m_wrapper.get()->*get)(text);
        if (status != DS_OK) {
            out = toCorbaWString(nullptr);
            return report(status);
        }
        CORBA::WChar *wide = ansiToCorbaWString(text);
        if (!wide) {
            out = toCorbaWString(nullptr);
            return m_errorInfo.set(DS_NO_MEMORY);
        }
        out = wide;
        return DS_OK;
    });
}

KelmStatus CKdbIfaceImpl::getVersionCode(CORBA::WString_out versionCode) {
    log("--- GetVersionCode ---");
    // Example: this passes &CKelmServerWrapper::getVersionCode, so textAnswer calls
    // m_wrapper->getVersionCode(text) on the ERP thread.
    return textAnswer(&CKelmServerWrapper::getVersionCode, versionCode);
}

KelmStatus CKdbIfaceImpl::getProductName(CORBA::WString_out productName) {
    log("--- GetProductName ---");
    return textAnswer(&CKelmServerWrapper::getProductName, productName);
}

KelmStatus CKdbIfaceImpl::getPortingSet(CORBA::WString_out portingSet) {
    log("--- GetPortingSet ---");
    return textAnswer(&CKelmServerWrapper::getPortingSet, portingSet);
}

KelmStatus CKdbIfaceImpl::getKelmVersion(CORBA::ULong &version) {
    log("--- GetKelmVersion ---");
    return m_erp.call([&]() -> KelmStatus {
        if (!m_wrapper)
            return m_errorInfo.set(DS_NO_MEMORY);
        return report(m_wrapper->getKelmVersion(version));
    });
}

void CKdbIfaceImpl::terminate() {
    // Stops the worker only when one was given; nothing in the servant itself is torn down here.
    if (m_worker)
        m_worker->stop();
}
