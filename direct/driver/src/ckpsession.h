// What the SQL engine, the generator and the reading code need of a logon
// session: its companies, the user's language, the enumeration texts of its
// tables, the settings of conversions, and the bridge's query, memo and
// permission calls. The logon's server handle provides it.
#pragma once

#include "ckpconverter.h"
#include "ckpresult.h"

#include <cstdint>

struct KbLinkPathInfo;

class CKPSession : public CKPLocalTime {
  public:
    virtual int getCompanyCount() const = 0;
    virtual int32_t getCompanyNumber(int index) const = 0;
    virtual SAnsiString getCompanyName(int index) const = 0;
    virtual const char *getLanguageCode() const = 0;
    virtual const char *getLanguageName() const = 0;
    virtual const CKPConvertSettings &getConvertSettings() const = 0;
    virtual uint32_t getTrimMode() const = 0;

    // The enumeration texts of a column (null for one without constants).
    virtual KPResult getEnumTexts(const char *table, const char *field, const CKPEnumTexts *&out,
                                  char *errorText) = 0;

    // A new memo store for a memo field of a build.
    virtual CKPMemoStore *createMemoStore() = 0;

    // Bridge calls; each answers the bridge status (200 success).
    // The query's texts; group-by and misc texts are empty.
    virtual uint32_t beginQuery(uint32_t &query, const char *select, const char *from, const char *where,
                                const char *orderBy, int32_t company) = 0;
    virtual uint32_t fetchQuery(uint32_t query) = 0;
    virtual uint32_t getFieldValues(uint32_t query, uint32_t &count, void **&values, uint32_t *&sizes) = 0;
    virtual void freeFieldValues(uint32_t count, void **&values, uint32_t *&sizes) = 0;
    virtual uint32_t endQuery(uint32_t query) = 0;
    virtual uint32_t checkTablePermission(const char *table, int32_t company, bool &allowed) = 0;
    virtual uint32_t getTableDescription(const char *table, SAnsiString &description) = 0;
    // The link paths between two tables, released with freeTableLinkPaths.
    virtual uint32_t getTableLinkPaths(const char *first, const char *second, KbLinkPathInfo *&info) = 0;
    virtual void freeTableLinkPaths(KbLinkPathInfo *&info) = 0;
    virtual uint32_t getMemoText(int32_t company, uint32_t textNumber, SAnsiString &text) = 0;

    // A bridge status as an engine code with its text (and the bridge's
    // error details) in errorText.
    virtual KPResult mapBridgeStatus(uint32_t status, char *errorText) = 0;
    // A driver status as an engine code with its message, given arguments.
    virtual KPResult mapDriverStatus(KPResult status, char *errorText, const char *arg1 = nullptr,
                                     const char *arg2 = nullptr) = 0;
    // A text of the status resource library (function definitions ...).
    virtual bool loadText(uint32_t id, SAnsiString &text) = 0;
    // A line of the driver log.
    virtual void log(const char *text) = 0;
};
