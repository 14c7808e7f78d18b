// The host's KelmInterface servant: logs each operation, converts its texts,
// runs the connector wrapper's operation on the ERP thread (so calls never
// overlap inside the connector) and keeps the host's last error.
#pragma once

#include "cerpthread.h"
#include "cerrorinfo.h"
#include "ckelmserverwrapper.h"
#include "orbcompat.h"

#include <memory>

class CWorkerThread;

class CKdbIfaceImpl : public virtual KelmInterface_skel {
  public:
    explicit CKdbIfaceImpl(CWorkerThread *worker);
    ~CKdbIfaceImpl() override;

    KelmStatus getError(KelmError_out error) override;
    KelmStatus loginKDB(const KelmLogonInfo &logonInfo, KelmUserInfo &userInfo) override;
    KelmStatus logoutKDB() override;
    KelmStatus beginQuery(KelmTransId &transId, const KelmQuery &query, CORBA::Long company) override;
    KelmStatus fetchQuery(KelmTransId transId) override;
    void endQuery(KelmTransId transId) override;
    KelmStatus getFieldValue(KelmTransId transId, const CORBA::WChar *fieldName, CORBA::ULong element,
                             CORBA::UShort trimMode, KelmValue &value) override;
    KelmStatus getMemoText(CORBA::Long company, CORBA::ULong textNumber, CORBA::UShort trimMode,
                           KelmValue &text) override;
    KelmStatus getTableLinks(const CORBA::WChar *firstTable, const CORBA::WChar *secondTable,
                             KelmTableLinkList_out links) override;
    KelmStatus dateTimeLocalToUTC(CORBA::Long year, CORBA::Long month, CORBA::Long day, CORBA::Long hour,
                                  CORBA::Long minute, CORBA::Long second, CORBA::Long &utc) override;
    KelmStatus getVersionCode(CORBA::WString_out versionCode) override;
    KelmStatus getProductName(CORBA::WString_out productName) override;
    KelmStatus getPortingSet(CORBA::WString_out portingSet) override;
    KelmStatus getKelmVersion(CORBA::ULong &version) override;
    void terminate() override;

    // The connector build of a version code ("42B7" gives "42b7"), or null.
    static const char *findBuild(const SAnsiString &version);
    // The path of a build's library: "Path Load" (relative to this program's
    // folder unless absolute) and the library name of "qkdirectlink" + code.
    static SAnsiString libraryPath(const char *build);

  private:
    // Reports a failed operation to the assertion service.
    static DirectStatus report(DirectStatus status);
    // A text answer of the wrapper as an out string.
    KelmStatus textAnswer(DirectStatus (CKelmServerWrapper::*get)(const char *&), CORBA::WString_out out);

    CWorkerThread *m_worker;
    CErpThread m_erp;
    CErrorInfo m_errorInfo;
    std::unique_ptr<CKelmServerWrapper> m_wrapper;
};
