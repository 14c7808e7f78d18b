/*
 * Logs a host on to the ERP runtime and runs read-only queries for it. logon builds a private
 * folder holding table definitions and a remote user file, points KSE, USER and KSE_REM at it,
 * then opens logging, reads the user, registers the query processor's callbacks, logs on to the
 * database and sets the character set, in that order. Open queries live in a map from handle to
 * CKnQuery, each with its own transaction. s_active and m_current send the query processor's
 * static callbacks to the query being run or fetched. Every failure is recorded in m_error and
 * returned as a DS_ status.
 */
#include "cknconnector.h"

#include "al_init.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_tss.h"
#include "al_user.h"
#include "cdbprofilelist.h"
#include "dafilehelpers.h"
#include "dbc.h"
#include "ipc.h"
#include "kelmlogin.h"
#include "knfiles.h"
#include "knlinks.h"
#include "kntext.h"
#include "kntime.h"
#include "qp.h"
#include "qpd_dd.h"
#include "stime.h"
#include "tss_locale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// The connector the static callbacks report to. initQueryProcessor sets it, and the destructor
// clears it only when it points at that object.
CKnConnector *CKnConnector::s_active = nullptr;
// The hook KN_TRACE calls; while it is null, tracing does nothing.
CKnConnector::TraceHook CKnConnector::s_trace = nullptr;

// The do-while(0) makes the macro one statement, so it can sit in an unbraced if.
#define KN_TRACE(...)                                                                                        \
    do {                                                                                                     \
        if (CKnConnector::traceHook())                                                                       \
            CKnConnector::traceHook()(__VA_ARGS__);                                                          \
    } while (0)

// Passed to TSSsetlocale as its error callback; it only traces.
void KNKDBTSSError(int severity, const char *text) {
    KN_TRACE("KNKDBTSSError: type=%d, %s\n", severity, text ? text : "");
}

CKnConnector::CKnConnector(const CKnSettings &settings, const KnBuild &build)
    : m_settings(settings), m_build(build) {}

// Each endQuery erases its entry, so the loop ends once every query and its transaction is closed;
// logoff then undoes the logon steps.
CKnConnector::~CKnConnector() {
    while (!m_queries.empty()) {
        uint32_t handle = m_queries.begin()->first;
        endQuery(handle);
    }
    logoff();
    if (s_active == this)
        s_active = nullptr;
}

// Records the runtime's kdb_errno as the last error and returns the status m_error gives for it.
uint32_t CKnConnector::setErpError() { return m_error.setErp(kdb_errno); }

// ---- Private environment ----

uint32_t CKnConnector::collectServers(const KnLogonRecord &r, CDbProfileList &servers,
                                      CKnRemoteUserList &users) {
    // A profile name takes the server list from that file in profileDir; without one, the list is
    // just srv/kse with "*". Any exception in here becomes DS_NO_MEMORY.
    try {
        if (r.dbpName && *r.dbpName) {
            SAnsiString path;
            if (!MakeProfileFileName(m_settings.profileDir.c_str(), r.dbpName, path))
                return m_error.set(DS_NO_MEMORY);
            if (!servers.read(path.c_str()))
                return m_error.set(DS_PROFILE);
        } else if (!servers.addEntry(r.srv, r.kse, "*")) {
            return m_error.set(DS_NO_MEMORY);
        }
        bool impersonated = r.impName && *r.impName;
        // The logon server comes first, then one entry per profile server, all with the same
        // credentials and impersonation flag.
        if (!users.add(r.srv, r.kse, r.usr, r.pwd, r.proto, r.port, impersonated))
            return m_error.set(DS_NO_MEMORY);
        for (int i = 0; i < servers.getCount(); i++)
            if (!users.add(servers.getFirst(i).c_str(), servers.getSecond(i).c_str(), r.usr, r.pwd, r.proto,
                           r.port, impersonated))
                return m_error.set(DS_NO_MEMORY);
    } catch (...) {
        return m_error.set(DS_NO_MEMORY);
    }
    return DS_OK;
}

namespace {

// The user the ERP files are written for: the impersonated user when there is one.
SAnsiString effectiveUser(const KnLogonRecord &r) {
    // An empty impName counts as no impersonation.
    return TrimmedText(r.impName && *r.impName ? r.impName : r.usr);
}

} // namespace

// The steps run in this order so a failure leaves nothing behind: once the folder exists, each
// later failure removes it before returning.
uint32_t CKnConnector::makePrivateEnvironment(const KnLogonRecord &r) {
    // Every text is checked before anything is written.
    CDbProfileList servers;
    CKnRemoteUserList users;
    uint32_t status = collectServers(r, servers, users);
    if (status != DS_OK)
        return status;
    SAnsiString user = effectiveUser(r);
    // A user name IsPlainUserName rejects is refused before any folder is made.
    if (!IsPlainUserName(user))
        return m_error.set(DS_NO_MEMORY);

    // The tempDir setting is used as it stands; only the TMPDIR or /tmp fallback gets a trailing
    // slash added.
    SAnsiString base = m_settings.tempDir;
    if (base.isEmpty()) {
        const char *tmp = getenv("TMPDIR");
        base = SAnsiString(tmp && *tmp ? tmp : "/tmp");
        base.ensureTrailingChar(SAnsiChar('/'));
    }
    if (!MakeUniqueDirectory(base, "erp", m_privateDir))
        return m_error.set(DS_FILE);
    SAnsiString lib = m_privateDir + "/lib";
    SAnsiString userDir = lib + "/user";
    // The layout is <dir>/lib/tabledef6.1 and <dir>/lib/user/r<user>. The || chain stops at the
    // first failing step.
    if (!MakeDirectory(lib) || !MakeDirectory(userDir) ||
        !WriteTableDefinitions(servers, (lib + "/tabledef6.1").c_str()) ||
        !users.write((userDir + "/r" + ErpFileUserName(user)).c_str())) {
        removePrivateEnvironment();
        return m_error.set(DS_FILE);
    }
    status = setEnvironment(r);
    if (status != DS_OK) {
        removePrivateEnvironment();
        return status;
    }
    return DS_OK;
}

// Emptying m_privateDir makes a second call, for example from the exit handler after logoff, do
// nothing.
void CKnConnector::removePrivateEnvironment() {
    if (!m_privateDir.isEmpty())
        RemoveFileTree(m_privateDir.c_str());
    m_privateDir = SAnsiString();
}

uint32_t CKnConnector::setEnvironment(const KnLogonRecord &r) {
    // KSE points the runtime at the private folder, USER names the effective user and KSE_REM the
    // trimmed server.
    SAnsiString assignments[] = {SAnsiString("KSE=") + m_privateDir, SAnsiString("USER=") + effectiveUser(r),
                                 SAnsiString("KSE_REM=") + TrimmedText(r.srv)};
    for (const SAnsiString &a : assignments)
        if (!SetEnvironmentVariable(a.c_str()))
            return m_error.set(DS_NO_MEMORY);
    kse_root_reset(); // the runtime reads KSE afresh
    return DS_OK;
}

// Without fullLogging, the log opens with no flags. With it, two debug variables are set and
// standard error is sent to a fresh log file in logDir.
uint32_t CKnConnector::openLogging() {
    if (!m_settings.fullLogging) {
        al_log_open("RODORev", 0);
        return DS_OK;
    }
    if (!SetEnvironmentVariable("KDB_DEBUG=17") || !SetEnvironmentVariable("TT_SQL_TRACE=36240"))
        return m_error.set(DS_NO_MEMORY);
    SAnsiString path;
    if (!CreateUniqueTempFile(m_settings.logDir.c_str(), "erp", ".log", path))
        return m_error.set(DS_FILE);
    // Standard error goes to the log file; the original is kept to be put back at logoff, so
    // descriptor 2 is never left free.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // The saved descriptor is taken only once, so a second call cannot overwrite the original
    // standard error. If the file cannot be opened, logging still opens and the call returns
    // DS_OK.
    if (fd >= 0 && m_savedStderr < 0) {
        fflush(stderr);
        // The copy is placed at descriptor 3 or above, never at 0 to 2. If dup2 fails, the copy is
        // closed so logoff has nothing to put back.
        m_savedStderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (m_savedStderr >= 0 && dup2(fd, 2) < 0) {
            close(m_savedStderr);
            m_savedStderr = -1;
        }
    }
    // Once dup2 has succeeded, descriptor 2 refers to the file, so this descriptor is no longer
    // needed.
    if (fd >= 0)
        close(fd);
    al_log_open("RODORev", LOG_FILE | LOG_STDERR);
    return DS_OK;
}

// ---- Logon ----

uint32_t CKnConnector::logon(const KnLogonRecord &r) {
    // Any step left marked done refuses a new logon. The version text must equal the build's
    // exactly.
    if (m_environmentReady || m_userInitialised || m_databaseLoggedOn || m_characterSetSet)
        return m_error.set(DS_LOGGED_ON);
    if (!r.ver || strcmp(r.ver, m_build.versionCode) != 0)
        return m_error.set(DS_VERSION);
    // Each step runs only if every earlier one succeeded, and its flag records that it did, so
    // logoff undoes just the steps that completed.
    uint32_t status = makePrivateEnvironment(r);
    if (status == DS_OK) {
        m_environmentReady = true;
        status = openLogging();
    }
    if (status == DS_OK) {
        // Dates and times are converted in the host's zone; one it cannot read is said once a logon.
        const STimeZone host("");
        // An unreadable host zone is only logged; it does not fail the logon.
        if (!host.problem().isEmpty())
            Log_mesg(__FILE__, __LINE__, "KNLogon", LOG_WARNING, "%s", host.problem().c_str());
    }
    if (status == DS_OK) {
        status = initUser(r);
        m_userInitialised = status == DS_OK;
    }
    if (status == DS_OK)
        status = initQueryProcessor();
    if (status == DS_OK) {
        status = logonDatabase();
        m_databaseLoggedOn = status == DS_OK;
    }
    if (status == DS_OK) {
        status = setCharacterSet();
        m_characterSetSet = status == DS_OK;
    }
    // On any failure, logoff undoes the completed steps and removes the private folder.
    if (status != DS_OK)
        logoff();
    return status;
}

namespace {

// Why the remote start behind a failed user step failed, as the runtime's IPC
// layer tells it: the daemon refused the user and password, or it could not
// be reached. Empty for any other failure.
std::string remoteLogonCause(const KnLogonRecord &r) {
    // A cause is given only for a refusal or a network error. Example: srv " host ", proto 1 and
    // IPC_E_NETWORK gives "cannot reach the login daemon at host:<port>: check the server, …",
    // where kl_login_port(r.port) supplies the port.
    int error = ipc_get_errno();
    if (error != IPC_E_REFUSED && error != IPC_E_NETWORK)
        return "";
    bool loginDaemon = r.proto == 1;
    std::string daemon = loginDaemon ? "the login daemon" : "the rexec daemon";
    std::string where = TrimmedText(r.srv).c_str();
    if (loginDaemon)
        where += ":" + std::to_string(kl_login_port(r.port));
    if (error == IPC_E_REFUSED)
        return "logon refused by " + daemon + " at " + where + ": check the ERP user name and password";
    return "cannot reach " + daemon + " at " + where +
           ": check the server, the port and that the daemon runs";
}

} // namespace

uint32_t CKnConnector::initUser(const KnLogonRecord &r) {
    // A user that cannot be read from the server leaves the user data empty;
    // a remote start that failed on the way says why. The cause is the
    // record's first text, for the host's, the bridge's and the driver's logs.
    auto failed = [&]() {
        std::string cause = remoteLogonCause(r);
        return m_error.set(DS_USER, cause.empty() ? nullptr : cause.c_str());
    };
    // Cleared so remoteLogonCause reports only an error raised by this init_user.
    ipc_set_errno(0);
    int result = init_user();
    if (result != 0) {
        KN_TRACE("init_user failed: %d\n", result);
        return failed();
    }
    try {
        const al_user_rec *u = al_user();
        m_profile.packComb = u->pacc;
        m_profile.userName = u->user_name;
        m_profile.locale = u->locale;
        m_profile.userType = u->usertype;
        m_profile.userLang = u->language;
        // The zone is always emptied, so getUserProfile hands out a null zone.
        m_profile.zone = SAnsiString();
    } catch (...) {
        return m_error.set(DS_NO_MEMORY);
    }
    // An empty package combination or user name counts as a failed user step, just like a non-zero
    // init_user result.
    if (m_profile.packComb.isEmpty() || m_profile.userName.isEmpty())
        return failed();
    return DS_OK;
}

// s_active is set before the callbacks are registered, so they report to this connector. The
// static members are cast to the processor's sql_func type. This step always returns DS_OK.
uint32_t CKnConnector::initQueryProcessor() {
    init_local_dd(0, 0, 0);
    set_dd_mode(1);
    qp_init_trace();
    s_active = this;
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(&onQueryError));
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<sql_func>(&onCreateVariable));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<sql_func>(&onColumnData));
    sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<sql_func>(&onGetVariable));
    sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<sql_func>(&onUpdate));
    return DS_OK;
}

uint32_t CKnConnector::logonDatabase() {
    if (kdb_logon("PWKNUsr") != 0)
        return setErpError();
    return DS_OK;
}

// Conversion is always enabled; the user's locale is applied only when the tssConversion setting
// is on, copied first into a std::string.
uint32_t CKnConnector::setCharacterSet() {
    tss_enable_conversion();
    if (m_settings.tssConversion) {
        std::string locale;
        try {
            locale = m_profile.locale.c_str();
        } catch (...) {
            return m_error.set(DS_NO_MEMORY);
        }
        TSSsetlocale(locale.c_str(), &KNKDBTSSError);
    }
    return DS_OK;
}

// Each step is undone only if its flag is set, and standard error is restored before the folder
// goes. Open queries are not ended here.
void CKnConnector::logoff() {
    if (m_databaseLoggedOn)
        kdb_logoff();
    if (m_userInitialised)
        sclose_all();
    if (m_savedStderr >= 0) {
        fflush(stderr);
        dup2(m_savedStderr, 2);
        close(m_savedStderr);
        m_savedStderr = -1;
    }
    m_userInitialised = m_databaseLoggedOn = m_characterSetSet = false;
    m_current = nullptr;
    removePrivateEnvironment();
}

void CKnConnector::getUserProfile(KnUserRecord &record) const {
    // Empty texts become null. The other pointers point into m_profile, so they stay valid only
    // until the profile changes.
    auto text = [](const SAnsiString &s) { return s.isEmpty() ? nullptr : s.c_str(); };
    record.packComb = text(m_profile.packComb);
    record.userName = text(m_profile.userName);
    record.userType = m_profile.userType;
    record.userLang = m_profile.userLang;
    record.userLocale = text(m_profile.locale);
    record.userZone = text(m_profile.zone);
}

// ---- Queries ----

CKnQuery *CKnConnector::findQuery(uint32_t handle) {
    // Handle 0 is never a query; an unknown handle records DS_NOT_POSSIBLE.
    auto found = handle ? m_queries.find(handle) : m_queries.end();
    if (found == m_queries.end()) {
        m_error.set(DS_NOT_POSSIBLE);
        return nullptr;
    }
    return found->second.get();
}

// A negative company is refused before any transaction starts. Each query gets its own
// transaction, which endQuery ends.
uint32_t CKnConnector::beginQuery(uint32_t &handle, const KnQueryRecord &record, int32_t company) {
    handle = 0;
    if (company < 0)
        return m_error.set(DS_COMPANY);
    int transaction = kdb_trans_start("PWKNSes");
    if (transaction == 0)
        return setErpError();
    uint32_t id = m_lastHandle;
    try {
        auto query = std::make_unique<CKnQuery>(m_error);
        query->transaction = transaction;
        // Counts up from the last handle, skipping 0 and handles in use. Example: last 0xFFFFFFFF
        // wraps to 0, which is skipped, giving 1.
        do
            id++;
        while (id == 0 || m_queries.count(id));
        m_queries[id] = std::move(query);
    } catch (...) {
        // If the map insert throws, the new transaction is ended here, since no query owns it yet.
        kdb_trans_end(transaction);
        return m_error.set(DS_NO_MEMORY);
    }
    m_lastHandle = id;
    CKnQuery *query = m_queries[id].get();
    uint32_t status = query->prepare(record, company);
    if (status == DS_OK) {
        // m_current is set before execute, so the callbacks raised while executing fill this
        // query.
        m_current = query;
        status = query->execute();
    }
    if (status != DS_OK) {
        // endQuery releases the query and its transaction; the caller's handle stays 0.
        endQuery(id);
        return status;
    }
    handle = id;
    return DS_OK;
}

// m_current is cleared even when it pointed at another query. The handle is zeroed even when it
// was unknown.
void CKnConnector::endQuery(uint32_t &handle) {
    auto found = handle ? m_queries.find(handle) : m_queries.end();
    if (found != m_queries.end()) {
        CKnQuery *query = found->second.get();
        query->stop();
        m_current = nullptr;
        query->clear();
        kdb_trans_end(query->transaction);
        m_queries.erase(found);
    }
    handle = 0;
}

uint32_t CKnConnector::fetchQuery(uint32_t handle) {
    CKnQuery *query = findQuery(handle);
    if (!query)
        return DS_NOT_POSSIBLE;
    // The query becomes current only once it has an id and has been executed, so the column
    // callbacks during fetch fill it.
    if (query->queryId && query->executed)
        m_current = query;
    return query->fetch();
}

// The field is split into a table alias and a column. The column is qualified with the aliased
// table's name and the element checked against its depth. Example: size 8 and element 2 give
// dest+16.
uint32_t CKnConnector::locateField(CKnQuery &query, const char *field, uint32_t element, uint8_t &erpType,
                                   uint16_t &elementSize, const unsigned char *&address) {
    SAnsiString alias, column, qualified;
    if (!TablePart(field, alias) || !StripTableQualifier(field ? field : "", column))
        return m_error.set(DS_NO_MEMORY);
    CKnTable *table = query.findTable(alias.c_str());
    // This status is returned without being recorded in m_error.
    if (!table)
        return DS_ALIAS_UNKNOWN;
    if (!QualifyColumnName(table->name.c_str(), column.c_str(), qualified))
        return m_error.set(DS_NO_MEMORY);
    KnColumn *record = table->findColumn(qualified.c_str());
    if (!record)
        return m_error.set(DS_FIELD, field);
    if (element >= record->depth)
        return m_error.set(DS_ELEMENT, field);
    erpType = record->type;
    elementSize = record->size;
    address = static_cast<const unsigned char *>(record->dest) + static_cast<size_t>(record->size) * element;
    return DS_OK;
}

uint32_t CKnConnector::getFieldValue(uint32_t handle, const char *field, uint32_t element, uint16_t trimMode,
                                     CKnValue &value) {
    CKnQuery *query = findQuery(handle);
    if (!query)
        return DS_NOT_POSSIBLE;
    uint8_t type = 0;
    uint16_t size = 0;
    const unsigned char *address = nullptr;
    uint32_t status = locateField(*query, field, element, type, size, address);
    if (status != DS_OK)
        return status;
    value.fromElement(type, address, size, trimMode, m_settings.tssConversion);
    // A value that could not be built returns DS_NO_MEMORY without recording it in m_error.
    return value.type() == KN_VALUE_NO_MEMORY ? DS_NO_MEMORY : DS_OK;
}

// Example: textNumber 42 and language 'e' give tttxt010._index1={42,"e"}; language 0 gives an
// empty string part.
SAnsiString CKnConnector::memoCondition(uint32_t textNumber, char language) {
    SAnsiString where =
        SAnsiString("tttxt010._index1={") + SAnsiString(static_cast<unsigned>(textNumber)) + ",\"";
    if (language) {
        where.appendChar(SAnsiChar(language));
        if (language == '"')
            where.appendChar(SAnsiChar(language)); // the ERP's string rule: a quote is written twice
    }
    where.append("\"}");
    return where;
}

uint32_t CKnConnector::getMemoText(int32_t company, uint32_t textNumber, uint16_t trimMode, CKnValue &value) {
    // The memo's rows are fetched in seqe order and their text elements joined.
    SAnsiString where = memoCondition(textNumber, m_profile.userLang);
    KnQueryRecord record = {"tttxt010.text,tttxt010.seqe", "tttxt010", where.c_str(),
                            "tttxt010.seqe asc",           nullptr,    nullptr};
    uint32_t handle = 0;
    uint32_t status = beginQuery(handle, record, company);
    if (status != DS_OK)
        return status;
    std::string text;
    for (;;) {
        status = fetchQuery(handle);
        if (status != DS_OK)
            break;
        uint8_t type = 0;
        uint16_t size = 0;
        const unsigned char *address = nullptr;
        // The handle is in the map, since beginQuery succeeded.
        status = locateField(*m_queries[handle], "tttxt010.text", 0, type, size, address);
        if (status == DS_OK && type != DD_STRING && type != DD_MBSTRING)
            status = m_error.set(DS_COLUMN_TYPE, "tttxt010.text");
        if (status == DS_OK) {
            try {
                // The whole element is appended, padding included.
                text.append(reinterpret_cast<const char *>(address), size);
            } catch (...) {
                status = m_error.set(DS_NO_MEMORY);
            }
        }
        if (status != DS_OK)
            break;
    }
    // Runs on every path, so the memo's transaction always ends.
    endQuery(handle);
    // Only the end of the rows ends a memo; any other failure is answered, so no text is cut short.
    if (status != DS_NO_RECORD && status != DS_END_OF_FILE)
        return status;
    // The value holds the joined text only up to its first zero byte.
    value.fromText(text.c_str(), strnlen(text.c_str(), text.size()), trimMode, m_settings.tssConversion);
    if (value.type() == KN_VALUE_NO_MEMORY)
        return m_error.set(DS_NO_MEMORY);
    return DS_OK;
}

uint32_t CKnConnector::getTableLinkInfo(const char *first, const char *second, KnLinkInfo *&info) {
    // The record is allocated zeroed before anything is checked. A missing table name returns it
    // empty with DS_OK; every later failure frees it and sets it to null.
    info = static_cast<KnLinkInfo *>(calloc(1, sizeof(KnLinkInfo)));
    if (!info)
        return m_error.set(DS_NO_MEMORY);
    if (!first || !second)
        return DS_OK;
    auto fail = [&](uint32_t status) {
        FreeLinkInfo(info);
        info = nullptr;
        return status;
    };
    std::string a, b;
    try {
        a = first;
        b = second;
    } catch (...) {
        return fail(m_error.set(DS_NO_MEMORY));
    }
    // An unknown table returns DS_LINK with that table's name.
    dd_table *from = srdd(a.c_str());
    if (!from)
        return fail(m_error.set(DS_LINK, a.c_str()));
    dd_table *to = srdd(b.c_str());
    if (!to)
        return fail(m_error.set(DS_LINK, b.c_str()));
    uint32_t status = findTableLinks(*from, *to, *info, m_error);
    return status == DS_OK ? DS_OK : fail(status);
}

uint32_t CKnConnector::dateTimeLocalToUTC(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                                          uint16_t minute, uint16_t second, uint32_t &utc) {
    int32_t seconds;
    if (!LocalToUtcSeconds(year, month, day, hour, minute, second, seconds))
        return m_error.set(DS_NOT_POSSIBLE);
    // A negative result wraps; for example -1 becomes 4294967295.
    utc = static_cast<uint32_t>(seconds);
    return DS_OK;
}

// ---- The query processor's callbacks ----

void CKnConnector::onQueryError(int line, const char *message) {
    KN_TRACE("query error %d: %s\n", line, message ? message : "");
    if (s_active) {
        // 16 bytes hold any int in decimal, sign and terminator included.
        char number[16];
        snprintf(number, sizeof number, "%d", line);
        s_active->m_error.set(DS_QUERY_ERROR, number, message);
    }
}

intptr_t CKnConnector::onCreateVariable(const char *name, uint8_t *kind, intptr_t *extra, int *, int) {
    // Without an active connector, a current query or the name and kind, the shared placeholder
    // stands in as the variable handle.
    if (!s_active || !s_active->m_current || !name || !kind)
        return reinterpret_cast<intptr_t>(CKnQuery::placeholder());
    return s_active->m_current->createVariable(name, *kind, extra);
}

// Always returns 0.
int CKnConnector::onGetVariable(intptr_t, void *, uint8_t *, int *) { return 0; }

// The handle is the KnColumn pointer that createVariable gave; data arriving with no current query
// is dropped.
void CKnConnector::onColumnData(intptr_t handle, const void *value, uint16_t, uint16_t size,
                                const int32_t *) {
    if (!s_active || !s_active->m_current)
        return;
    CKnQuery::columnData(reinterpret_cast<KnColumn *>(handle), static_cast<const unsigned char *>(value),
                         size);
}

// Always returns all bits set, (uint32_t)-1.
uint32_t CKnConnector::onUpdate(intptr_t, void *, int, int) { return static_cast<uint32_t>(-1); }
