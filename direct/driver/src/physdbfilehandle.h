// The driver's open table: one ERP table of a logon session, with what the
// SQL engine prepares for reading it.
#pragma once

#include "ckpreadinfo.h"
#include "ckpresult.h"
#include "ckpsession.h"
#include "sstring.h"

#include <cstdint>
#include <memory>

class CKPSQLEngine;

class PhysDbFileHandle {
  public:
    explicit PhysDbFileHandle(CKPSession *session) : session(session) {}
    // A table of the session it owns (the logon's session seen by the engine).
    explicit PhysDbFileHandle(std::unique_ptr<CKPSession> owned)
        : session(owned.get()), ownedSession_(std::move(owned)) {}
    PhysDbFileHandle(const PhysDbFileHandle &) = delete;
    PhysDbFileHandle &operator=(const PhysDbFileHandle &) = delete;
    virtual ~PhysDbFileHandle();

    // Checks the permission in every company of the session, then takes the
    // table's description.
    KPResult open(const char *table, const char *aliasName, char *errorText);
    // Takes the name as alias when it differs from the current name and no
    // alias is set yet.
    KPResult setAlias(const char *name);
    // Deletes the engine of a build and clears the read information.
    void reset();

    // The alias, or the table name when there is none.
    const SAnsiString &effectiveAlias() const { return alias.isEmpty() ? tableName : alias; }

    CKPSession *session;
    SAnsiString tableName;
    SAnsiString description;
    SAnsiString alias;
    uint16_t dateTimeMode = 2;
    uint16_t openArgument = 1;
    int32_t position = -1;
    bool firstTable = false;
    bool lastTable = false;
    PhysDbFileHandle *first = nullptr;
    PhysDbFileHandle *last = nullptr;
    CKPSQLEngine *engine = nullptr; // owned by the first table of a build
    CKPReadInfo readInfo;

  private:
    std::unique_ptr<CKPSession> ownedSession_;
};
