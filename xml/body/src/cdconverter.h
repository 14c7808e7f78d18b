// CDConverter: the state behind one body extractor handle, and the work of
// creating the database, its report tables and schema.ini, and of running
// one extraction. Nothing but the kind and the last error text survives a
// call: each call sets the row store up, works, and cleans it up again.
#pragma once

#include "cstrbuf.h"
#include "laapi.h"
#include "xmapi.h"

#include <string>

class CDataParser;

class CDConverter {
  public:
    explicit CDConverter(char kind) : kind_(kind) {}
    ~CDConverter() { closeRowStore(); }

    char kind() const { return kind_; }
    const char *lastError() const { return lastError_.getText(); }
    // Prefix text 15100, then text id with %1 to %3 filled.
    void setError(unsigned int id, const char *a1 = nullptr, const char *a2 = nullptr,
                  const char *a3 = nullptr);
    // What a status's fixed text cannot say (which record, which bound):
    // shown after that text for that status only, until the next extraction.
    void setDetail(int status, std::string text);
    const char *detailOf(int status) const {
        return status == detailStatus_ && !detail_.empty() ? detail_.c_str() : nullptr;
    }

    // path may be replaced (kinds d and f with a blank path).
    int createDatabase(std::string &path);
    int createTables(LAHANDLE layout, const char *dbPath, const char *table, int fakeGroupBy);
    int extractData(LAHANDLE layout, const char *xmlPath, const char *dbPath, const char *table);
    // The same through a given parser (tests run a reference walk this way).
    int extractData(LAHANDLE layout, const char *xmlPath, const char *dbPath, const char *table,
                    CDataParser &parser);

  private:
    int layoutCodePage(LAHANDLE layout, int *codePage);
    int initRowStore(LAHANDLE layout);
    void closeRowStore();
    int openDatabase();
    int checkDatabasePath(const char *dbPath);
    int writeSchemaIni();
    int writeFakeGroupRecords();
    // After a failed extraction: logs which records the tables keep (and
    // shows it after the 59 text).
    void reportWhatIsKept(int status, bool published, uint64_t whole, const std::string &closing);

    CStrBuf dbPath_;
    CStrBuf xmlPath_;
    CStrBuf table_;
    CStrBuf dsnPath_;
    CStrBuf connect_;
    CStrBuf lastError_;
    int detailStatus_ = 0;
    std::string detail_;
    char kind_;
    XMHANDLE rowStore_ = 0;
    LAHANDLE layout_ = 0;
};

// Type text of a field in schema.ini by its type letter.
const char *schemaIniType(int type);
// A field name for schema.ini: every double quote doubled.
std::string quoteForSchemaIni(const char *name);
