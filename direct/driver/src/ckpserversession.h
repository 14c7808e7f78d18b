// The logon session as the SQL engine and the reading code see it: the
// server handle's companies, language and enumeration domains, the driver's
// settings, log and status texts, and the bridge through the driver's
// binding.
#pragma once

#include "ckpsession.h"

#include <map>
#include <memory>

class PhysDbServerHandle;
class PhysDbFileHandle;
class CKPEnumValueMap;
struct SQLTableRecord;

class CKPServerSession : public CKPSession {
  public:
    explicit CKPServerSession(PhysDbServerHandle *server) : server_(server) {}
    ~CKPServerSession() override;

    PhysDbServerHandle *getServer() const { return server_; }

    // The tables of the session's first company that match the patterns, as
    // new texts in the engine's arrays (descriptions may be null).
    KPResult fetchTableList(const char *const *patterns, uint32_t patternCount, char **names,
                            char **descriptions, uint16_t *kinds, uint16_t capacity, uint32_t *count,
                            char *errorText);
    // The table record of an open table from the ERP's column list; the
    // enumeration domains of the table go into the session's cache.
    KPResult fetchTableRecord(const PhysDbFileHandle &table, SQLTableRecord **record, char *errorText);

    bool localToUTC(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                    uint32_t second, int32_t &value) const override;
    void utcToLocal(int64_t utc, int32_t &dayNumber, uint32_t &seconds) const override;
    int getCompanyCount() const override;
    int32_t getCompanyNumber(int index) const override;
    SAnsiString getCompanyName(int index) const override;
    const char *getLanguageCode() const override;
    const char *getLanguageName() const override;
    const CKPConvertSettings &getConvertSettings() const override;
    uint32_t getTrimMode() const override;
    KPResult getEnumTexts(const char *table, const char *field, const CKPEnumTexts *&out,
                          char *errorText) override;
    CKPMemoStore *createMemoStore() override;
    uint32_t beginQuery(uint32_t &query, const char *select, const char *from, const char *where,
                        const char *orderBy, int32_t company) override;
    uint32_t fetchQuery(uint32_t query) override;
    uint32_t getFieldValues(uint32_t query, uint32_t &count, void **&values, uint32_t *&sizes) override;
    void freeFieldValues(uint32_t count, void **&values, uint32_t *&sizes) override;
    uint32_t endQuery(uint32_t query) override;
    uint32_t checkTablePermission(const char *table, int32_t company, bool &allowed) override;
    uint32_t getTableDescription(const char *table, SAnsiString &description) override;
    uint32_t getTableLinkPaths(const char *first, const char *second, KbLinkPathInfo *&info) override;
    void freeTableLinkPaths(KbLinkPathInfo *&info) override;
    uint32_t getMemoText(int32_t company, uint32_t textNumber, SAnsiString &text) override;
    KPResult mapBridgeStatus(uint32_t status, char *errorText) override;
    KPResult mapDriverStatus(KPResult status, char *errorText, const char *arg1, const char *arg2) override;
    bool loadText(uint32_t id, SAnsiString &text) override;
    void log(const char *text) override;

  private:
    PhysDbServerHandle *server_;
    mutable CKPConvertSettings settings_;
    std::map<const CKPEnumValueMap *, std::unique_ptr<CKPEnumTexts>> enumTexts_;
};
