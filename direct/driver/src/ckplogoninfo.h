// Everything the driver needs to log on for one engine session, and its text
// form in the engine's logon record: the server field ("server;company"),
// the private-information field (key=value; pairs) and the user field. The
// password is never written to the record.
#pragma once

#include "sstring.h"

#include "qkengine/sqldriver.h"

#include <cstdint>

class CKPLogonInfo {
  public:
    CKPLogonInfo() = default;
    CKPLogonInfo(const CKPLogonInfo &) = default;
    CKPLogonInfo &operator=(const CKPLogonInfo &) = default;
    virtual ~CKPLogonInfo() = default;

    void reset();
    // Fills the fields from the record and the password (null: unchanged).
    bool parse(const SQLLogonRecord &record, const char *password);
    // Writes the server, private-information and user fields.
    bool build(SQLLogonRecord &record) const;
    // Version, server, environment, user and company list set, company
    // number not negative.
    bool isComplete() const;
    void assign(const CKPLogonInfo &other);

    // The private-information text as build writes it: whole pairs only, at
    // most max bytes; each pair that does not fit is dropped and logged.
    SAnsiString privateInfo(size_t max = SQL_LOGON_FIELD_SIZE - 1) const;
    // The server-field text.
    SAnsiString serverField() const;

    static constexpr char kServerPlaceholder[] = "*KELMSERVER*";

    SAnsiString versionCode;
    SAnsiString server;
    SAnsiString softwareEnvironment;
    SAnsiString user;
    SAnsiString password;
    SAnsiString databaseProfile;
    SAnsiString impersonatedUser;
    SAnsiString companyList;
    int32_t companyNumber = 0;
    uint16_t loginProtocol = 0;
    int32_t port = -1;
    bool serverPlaceholder = false;
};

// A whole base-10 number (leading blanks and a sign allowed by the reader,
// nothing after it); false for an empty text or one out of range.
bool parseWholeNumber(const char *text, long long &value);
