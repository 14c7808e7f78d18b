// One logon of the XML report driver: the parsed logon strings, the source,
// the output database it made, the data-source file with which it logged on
// to the forwarding driver, that driver's connection, and the tables the
// engine opened (their layout converters and memo files).
#pragma once

#include "xmllogon.h"
#include "xmlsource.h"
#include "xmltable.h"

#include "qkengine/sqldriver.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class XmlConnection {
  public:
    XmlConnection() = default;
    XmlConnection(const XmlConnection &) = delete;
    XmlConnection &operator=(const XmlConnection &) = delete;
    virtual ~XmlConnection();

    uint16_t noDialog = 0;
    XmlLogon logon{};
    std::string connectText; // "FILEDSN=<path>"
    std::string dsnPath;     // empty once removed
    std::unique_ptr<XmlSource> source;
    SQLServerHandle odbcConnection = nullptr;
    std::vector<std::unique_ptr<XmlTable>> tables; // in the order of first use
    uint32_t bodyConverter = 0;                    // 0 until getBodyConverter
    bool madeOutput = false;                       // the output value names an output of this logon
    std::vector<uint32_t> openTables;              // ids of the engine's open tables

    // The table of an ERP table name, added when new; null when out of memory.
    XmlTable *findOrAddTable(const std::string &name);
    // Clears the data-source state before another attempt of a logon.
    void resetDataSource();
};

// The body extractor's converter of the connection (made on first use);
// 2000, 2002 for an output kind without a database kind, 2052 or 2062.
int getBodyConverter(XmlConnection &connection, uint32_t &converter);

// Opens the connection from its logon: source, output database and
// extraction, data-source file, logon to the forwarding driver. 0, or the
// engine's result with the error text set.
SQLResult openXmlConnection(XmlConnection &connection, char *errorText);

// Closes the memo files, removes the data-source file and, when delete output
// is on, the output this logon made.
void cleanupXmlConnection(XmlConnection &connection);

// Logs off from the forwarding driver, cleans up and closes the source; the
// forwarding driver's result.
SQLResult logoffXmlConnection(XmlConnection &connection, char *errorText);

// The file data source of a type (3: an Access database file, 4: a text
// folder) and path; the connection's connect text and file path. A status.
int writeDsnFile(XmlConnection &connection, int type, const char *path);
void removeDsnFile(XmlConnection &connection);

// The path without one trailing '/' or '\'.
std::string removeTrailingSlash(std::string path);
