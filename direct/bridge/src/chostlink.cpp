/*
 * Drives one host process through an IKelmLink. start launches the host program and polls for the
 * reference file it writes. It checks the file's owner and mode, removes the file, and turns its
 * text into a narrowed ORB reference that becomes the link. Each wrapper then goes through remote,
 * which turns link exceptions into statuses and, for any status other than DS_OK, fetches the
 * host's own error into the shared CBridgeError. logout does nothing until a login has succeeded,
 * and terminate drops both the link and the error record.
 */
#include "chostlink.h"

#include "cbridgequery.h"
#include "cbridgesettings.h"
#include "cbridgevalue.h"
#include "corbkelmlink.h"
#include "cpiprocess.h"
#include "ctextfile.h"
#include "cuserprofile.h"
#include "dafilehelpers.h"
#include "kbframework.h"
#include "kbtrace.h"

#include "qkwin/clock.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// 200 polls of 500 ms each give the host about 100 seconds to write its reference file.
const int kReferenceAttempts = 200;
const DWORD kReferencePollMs = 500;
} // namespace

template <class F> uint32_t CHostLink::remote(F &&f) {
    // Without a link, every call fails with DS_ORB before the lambda runs, so the lambdas may
    // dereference m_link without a check.
    if (!m_link)
        return fail(DS_ORB);
    uint32_t status;
    try {
        status = f();
    } catch (const KelmCallFailed &) {
        return fail(DS_ORB);
    } catch (const KelmTextFailed &) {
        return fail(DS_NO_MEMORY);
    } catch (const std::bad_alloc &) {
        return fail(DS_NO_MEMORY);
    }
    return status == DS_OK ? DS_OK : fetchRemoteError(status);
}

// If the host's error record cannot be fetched, the caller's status is recorded instead; otherwise
// the host's status and its argument texts replace it.
uint32_t CHostLink::fetchRemoteError(uint32_t status) {
    KelmRemoteError error;
    uint32_t got;
    try {
        got = m_link ? m_link->getError(error) : DS_ORB;
    } catch (const KelmTextFailed &) {
        return fail(DS_NO_MEMORY);
    } catch (const std::exception &) {
        got = DS_ORB;
    }
    if (got != DS_OK)
        return fail(status);
    // After terminate, m_error is null, so the host's status is returned without being recorded.
    if (!m_error)
        return error.status;
    m_error->status = error.status;
    m_error->args = error.args;
    return error.status;
}

uint32_t CHostLink::startProcess(const std::string &program, CPIProcess &process) {
    CParamLineArgs args;
    args.add("parentid", SAnsiString(static_cast<unsigned long>(GetCurrentProcessId())));
    if (!CPIProcess::start(program.c_str(), args, process, false))
        return fail(DS_HOST_START);
    return DS_OK;
}

namespace {
// The reference file is taken only from a regular file of our own user that
// no one else may read or write.
bool trustedFile(const std::string &path) {
    // lstat does not follow a symbolic link, so a link placed at the path fails the regular-file
    // test.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}
} // namespace

uint32_t CHostLink::waitForReferenceFile(const std::string &path, std::string &text) {
    for (int attempt = 0; attempt < kReferenceAttempts; attempt++) {
        // The sleep comes first, so the first read happens 500 ms after the start; a file that
        // exists but has no line yet is simply retried.
        Sleep(kReferencePollMs);
        CTextFile file(128);
        const char *line = nullptr;
        if (file.open(path.c_str(), CTextFile::Read) && file.readLine(line)) {
            text = line;
            return DS_OK;
        }
    }
    return fail(DS_FILE_EXCEPTION);
}

void CHostLink::endProcess(CPIProcess &process) {
    // The exit code is 1, the wait lasts at most 5000 ms, and its result is not checked before the
    // handle is closed.
    TerminateProcess(process.getHandle(), 1);
    WaitForSingleObject(process.getHandle(), 5000);
    process.close();
}

uint32_t CHostLink::start() {
    CBridgeSettings &settings = getBridgeSettings();
    // The folder and the program name are joined with no separator added.
    std::string program = std::string(settings.pathLoad.c_str()) + "qkdirecthost";
    // The process handle is kept until the handshake is done, so that a host
    // that gives no usable reference can be ended.
    CPIProcess process;
    uint32_t status = startProcess(program, process);
    if (status != DS_OK)
        return status;
    uint32_t processId = process.getProcessId();
    SAnsiString path;
    // The file name comes from the child's process id, so process 4711 is looked for as qk_4711
    // with .ior in the temp folder.
    if (!MakeFileName(settings.pathTemp.c_str(), ("qk_" + std::to_string(processId)).c_str(), ".ior", path)) {
        endProcess(process);
        return fail(DS_NO_MEMORY);
    }
    std::string text;
    status = waitForReferenceFile(path.c_str(), text);
    // The check must run before RemoveFile, since it inspects the file itself; the file is removed
    // whether or not it was read.
    bool trusted = status == DS_OK && trustedFile(path.c_str());
    RemoveFile(path.c_str());
    if (status != DS_OK) {
        endProcess(process);
        return status;
    }
    CORBA::ORB_ptr orb = getBridgeOrbManager().getOrb();
    if (!trusted || CORBA::is_nil(orb)) {
        endProcess(process);
        return fail(DS_OBJECT_REFERENCE);
    }
    try {
        CORBA::Object_var object = orb->string_to_object(text.c_str());
        if (CORBA::is_nil(object)) {
            endProcess(process);
            return fail(DS_OBJECT_REFERENCE);
        }
        KelmInterface_ptr kelm = KelmInterface::_narrow(object);
        if (CORBA::is_nil(kelm)) {
            endProcess(process);
            return fail(DS_OBJECT_REFERENCE);
        }
        // The link takes over the narrowed reference, and COrbKelmLink releases it in its
        // destructor.
        m_link = std::make_unique<COrbKelmLink>(kelm);
    } catch (const CORBA::Exception &) {
        endProcess(process);
        return fail(DS_OBJECT_REFERENCE);
    }
    return DS_OK;
}

void CHostLink::terminate() {
    // Failures while asking the host to end are only traced, so the link is always dropped.
    if (m_link) {
        try {
            m_link->terminate();
        } catch (const KelmCallFailed &) {
            kbTrace("Caught CORBA_COMM_FAILURE while terminating worker\n");
        } catch (...) {
            kbTrace("Cauge CORBA_Exception");
        }
    }
    m_link.reset();
    m_error = nullptr;
}

uint32_t CHostLink::login(const KnLogonRecord &logon, CUserProfile &profile) {
    // A second login is refused without contacting the host; the profile is touched only after the
    // host accepts.
    if (m_loggedOn)
        return fail(DS_LOGGED_ON);
    KelmRemoteUser user;
    uint32_t status = remote([&] { return m_link->login(logon, user); });
    if (status != DS_OK)
        return status;
    m_loggedOn = true;
    profile.packComb = user.packComb;
    profile.userName = user.userName;
    profile.userLocale = user.userLocale;
    profile.userZone = user.userZone;
    profile.userType = user.userType;
    profile.userLang = user.userLang;
    return DS_OK;
}

uint32_t CHostLink::logout() {
    if (!m_loggedOn)
        return DS_OK;
    uint32_t status = remote([&] { return m_link->logout(); });
    // The flag is cleared only when the host accepts, so a failed logout can be repeated.
    if (status == DS_OK)
        m_loggedOn = false;
    return status;
}

uint32_t CHostLink::beginQuery(uint32_t &remoteId, const CBridgeQuery &query, int32_t company) {
    // A negative company is refused locally before any remote call.
    if (company < 0)
        return fail(DS_COMPANY);
    const KelmRemoteQuery *form = query.getIdlQuery();
    if (!form)
        return fail(DS_NOT_POSSIBLE);
    return remote([&] { return m_link->beginQuery(remoteId, *form, company); });
}

// fetchQuery bypasses remote because DS_END_OF_FILE and DS_NO_RECORD are normal outcomes of a
// fetch and must not trigger fetching the host's error.
uint32_t CHostLink::fetchQuery(uint32_t remoteId) {
    if (!m_link)
        return fail(DS_ORB);
    uint32_t status;
    try {
        status = m_link->fetchQuery(remoteId);
    } catch (const std::exception &) {
        return fail(DS_ORB);
    }
    if (status == DS_OK || status == DS_END_OF_FILE || status == DS_NO_RECORD)
        return status;
    return fetchRemoteError(status);
}

void CHostLink::endQuery(uint32_t remoteId) {
    if (!m_link)
        return;
    try {
        // Every exception is swallowed and nothing is recorded, so ending a query never fails for
        // the caller.
        m_link->endQuery(remoteId);
    } catch (...) {
    }
}

uint32_t CHostLink::getFieldValue(uint32_t remoteId, const std::string &name, uint32_t element, uint16_t trim,
                                  CBridgeValue &value) {
    KelmRemoteValue got;
    uint32_t status = remote([&] { return m_link->getFieldValue(remoteId, name, element, trim, got); });
    if (status != DS_OK)
        return status;
    // A size that disagrees with the bytes is also reported as DS_NO_MEMORY.
    return value.assign(got) ? DS_OK : fail(DS_NO_MEMORY);
}

uint32_t CHostLink::getMemoText(int32_t company, uint32_t number, uint16_t trim, CBridgeValue &value) {
    KelmRemoteValue got;
    uint32_t status = remote([&] { return m_link->getMemoText(company, number, trim, got); });
    if (status != DS_OK)
        return status;
    return value.assign(got) ? DS_OK : fail(DS_NO_MEMORY);
}

uint32_t CHostLink::getTableLinks(const char *from, const char *to, std::vector<KelmRemoteLink> &links) {
    // A null table name is sent as an empty string.
    return remote([&] { return m_link->getTableLinks(from ? from : "", to ? to : "", links); });
}

uint32_t CHostLink::dateTimeLocalToUTC(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                       uint16_t minute, uint16_t second, int32_t &utc) {
    int32_t value = 0;
    uint32_t status =
        remote([&] { return m_link->dateTimeLocalToUTC(year, month, day, hour, minute, second, value); });
    // The caller's variable is written only on DS_OK, so it keeps its old value on failure.
    if (status == DS_OK)
        utc = value;
    return status;
}

uint32_t CHostLink::getKelmVersion(uint32_t &version) {
    uint32_t value = 0;
    uint32_t status = remote([&] { return m_link->getKelmVersion(value); });
    if (status == DS_OK)
        version = value;
    return status;
}
