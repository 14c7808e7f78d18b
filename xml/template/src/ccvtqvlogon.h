// CCvtQVLogon: how a generated report reaches its data: the XML report
// driver as its database driver, with the logon texts that name the local
// report database ("_ISRC=<kind>;_IVAL=<path>"), and the names of its tables.
#pragma once

#include "cstrbuf.h"
#include "ctapi.h"

class CCvtQVLogon {
  public:
    explicit CCvtQVLogon(char kind) : kind(kind) {}
    virtual ~CCvtQVLogon() = default;

    // Fills the texts from the database path and the table base name:
    // CT_INVALID_DATABASE for a missing name or database (or an unknown
    // kind), CT_NO_MEMORY when a text cannot grow.
    CTStatus fill(const char *database, const char *tables);
    // The name of table n: the base, "_KXTable_" and n (".csv" for kind 'e').
    CTStatus tableName(int n, CStrBuf &name) const;

    CStrBuf aliasPrefix{"KelmXML"};
    CStrBuf tableBase;
    CStrBuf serverName{"_XML_"};
    CStrBuf extra1{""};
    CStrBuf userString;
    CStrBuf password{""};
    CStrBuf databaseString;
    CStrBuf databasePath;
    char kind;
};
