// The connector's state and the families behind the KN entry points: the
// error record, the private ERP environment, logon and logoff, the user
// profile, the table of live queries, field values, memo texts and table
// links. One object serves a process; tests make their own.
#pragma once

#include "cknerror.h"
#include "cknquery.h"
#include "cknremoteuser.h"
#include "cknsettings.h"
#include "cknvalue.h"

#include <map>
#include <memory>

class CDbProfileList;

struct CKnUserProfile {
    SAnsiString packComb;
    SAnsiString userName;
    char userType = 0;
    char userLang = 0;
    SAnsiString locale;
    SAnsiString zone; // always empty
};

// The version answers of one build.
struct KnBuild {
    const char *versionCode;
    const char *productName;
    const char *portingSet;
    uint32_t generation;
};

class CKnConnector {
  public:
    CKnConnector(const CKnSettings &settings, const KnBuild &build);
    // Ends every query and logs off.
    ~CKnConnector();
    CKnConnector(const CKnConnector &) = delete;
    CKnConnector &operator=(const CKnConnector &) = delete;

    CKnError &error() { return m_error; }
    // Records the mapping of the runtime's current ERP error number on every path into the runtime.
    uint32_t setErpError();
    const KnBuild &build() const { return m_build; }

    // Logon and its steps.
    uint32_t logon(const KnLogonRecord &record);
    void logoff();
    void getUserProfile(KnUserRecord &record) const;
    uint32_t makePrivateEnvironment(const KnLogonRecord &record);
    void removePrivateEnvironment();
    uint32_t collectServers(const KnLogonRecord &record, CDbProfileList &servers, CKnRemoteUserList &users);
    uint32_t setEnvironment(const KnLogonRecord &record);
    uint32_t openLogging();
    uint32_t initUser(const KnLogonRecord &record);
    uint32_t initQueryProcessor();
    uint32_t logonDatabase();
    uint32_t setCharacterSet();

    // Queries by handle.
    uint32_t beginQuery(uint32_t &handle, const KnQueryRecord &record, int32_t company);
    void endQuery(uint32_t &handle);
    uint32_t fetchQuery(uint32_t handle);
    // The query of a live handle; null (202 recorded) for 0 or an unknown one.
    CKnQuery *findQuery(uint32_t handle);
    uint32_t locateField(CKnQuery &query, const char *field, uint32_t element, uint8_t &erpType,
                         uint16_t &elementSize, const unsigned char *&address);
    // The value of a field of the current row; 203 unrecorded when the value
    // could not be built.
    uint32_t getFieldValue(uint32_t handle, const char *field, uint32_t element, uint16_t trimMode,
                           CKnValue &value);
    uint32_t getMemoText(int32_t company, uint32_t textNumber, uint16_t trimMode, CKnValue &value);
    uint32_t getTableLinkInfo(const char *first, const char *second, KnLinkInfo *&info);
    // A date and time of the host's zone as the ERP's 32-bit UTC value; 202
    // recorded for parts or an instant that have none.
    uint32_t dateTimeLocalToUTC(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                                uint16_t second, uint32_t &utc);

    // The where text of a memo query.
    static SAnsiString memoCondition(uint32_t textNumber, char language);

    const SAnsiString &privateDirectory() const { return m_privateDir; }
    bool environmentReady() const { return m_environmentReady; }
    const CKnSettings &settings() const { return m_settings; }

    // Where diagnostic texts go (the exported trace hook); null drops them.
    using TraceHook = void (*)(const char *format, ...);
    static void setTraceHook(TraceHook hook) { s_trace = hook; }
    static TraceHook traceHook() { return s_trace; }

  private:
    static void onQueryError(int line, const char *message);
    static intptr_t onCreateVariable(const char *name, uint8_t *kind, intptr_t *extra, int *work, int group);
    static int onGetVariable(intptr_t handle, void *cell, uint8_t *type, int *size);
    static void onColumnData(intptr_t handle, const void *value, uint16_t type, uint16_t size,
                             const int32_t *info);
    static uint32_t onUpdate(intptr_t word, void *record, int a, int b);
    static CKnConnector *s_active; // the connector whose callbacks are registered
    static TraceHook s_trace;

    const CKnSettings &m_settings;
    KnBuild m_build;
    CKnError m_error;
    CKnUserProfile m_profile;
    bool m_environmentReady = false;
    bool m_userInitialised = false;
    bool m_databaseLoggedOn = false;
    bool m_characterSetSet = false;
    SAnsiString m_privateDir;
    int m_savedStderr = -1; // the original standard error while it goes to the log file
    CKnQuery *m_current = nullptr;
    std::map<uint32_t, std::unique_ptr<CKnQuery>> m_queries;
    uint32_t m_lastHandle = 0;
};

// The character-set layer's error handler: hands its text to the trace hook.
void KNKDBTSSError(int severity, const char *text);
