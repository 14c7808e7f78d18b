// The tables of a logon: one XmlTable per ERP table of the report (the
// report tables "<name>_KXTable_<n>" share it, with one layout converter and
// one memo file), one XmlTableHandle per table the engine opened; and the
// per-table work: extraction when it is not done at logon, and memo texts.
#pragma once

#include "qkengine/sqldriver.h"

#include <cstdint>
#include <cstdio>
#include <string>

class XmlConnection;

// One ERP table of the report.
class XmlTable {
  public:
    XmlTable(XmlConnection &connection, std::string name) : connection_(connection), name_(std::move(name)) {}
    XmlTable(const XmlTable &) = delete;
    XmlTable &operator=(const XmlTable &) = delete;
    ~XmlTable();

    const std::string &name() const { return name_; }
    XmlConnection &connection() const { return connection_; }

    std::string xmlPath;  // the XML path the layout was read for
    uint32_t layout = 0;  // the layout converter, 0 until loadTableLayout
    FILE *memo = nullptr; // the memo file, open from the first memo read
    bool created = false;
    bool extracted = false;

    void closeMemo();

  private:
    XmlConnection &connection_;
    std::string name_;
};

// One table the engine opened: its ERP table and the forwarding driver's
// handle of it.
struct XmlTableHandle {
    XmlTable *table = nullptr;
    SQLTableHandle odbcTable = nullptr;
    virtual ~XmlTableHandle() = default;
};

// Opens a report table: the handle of its ERP table (the name cut at its
// first "_KXTable_", added when new), its tables created when extraction at
// logon is off. 2000, 2002, 2061, 2062 or 2104; no handle on failure.
int prepareTable(XmlConnection &connection, const char *reportTable, XmlTableHandle &handle);

// Before a query with extraction at logon off (source kinds 1, 2 and 5):
// extracts the data of every query table not extracted yet. 0, 7 for a handle
// without a table, else the engine's result of 2002, 2052, 2061 or 2062 with
// the error text set.
SQLResult extractQueryTables(XmlConnection &connection, XmlTableHandle *const *handles, uint16_t count,
                             char *errorText);

// The layout converter of a table for an XML path, made once; 2000, 2002 (an
// other path than before), 2051 or 2061.
int loadTableLayout(XmlTable &table, const std::string &xmlPath);

// The memo text of a cell: the forwarding driver's cell text, or, for a text
// folder and a cell of decimal digits, the memo file's entry at that offset
// (2105 when it cannot be read whole). The text is new (malloc); 0 or an
// engine result with the error text set.
SQLResult readMemo(XmlTableHandle &handle, const SQLMemoCell *cell, char **text, char *errorText);
