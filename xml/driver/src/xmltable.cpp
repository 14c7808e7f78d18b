/*
 * Handles the per-table work of the XML driver: mapping a report table to its ERP table, creating
 * and extracting its data through the layout and body converter libraries, and reading memo texts.
 * prepareTable runs when the engine opens a table; with extraction at logon off, it loads the
 * table's layout from the source's XML path and creates the table in the output location.
 * extractQueryTables later extracts each query table's data once, reusing that layout. readMemo
 * takes a cell from the forwarding ODBC driver and, for a text folder, resolves a digits-only cell
 * through the table's memo file, which stays open until closeMemo or the table's destruction.
 */
#include "xmltable.h"

#include "bodyreaderbinding.h"
#include "layoutreaderbinding.h"
#include "odbcdriverbinding.h"
#include "xmlconnection.h"
#include "xmldriverstate.h"
#include "xmldriverstatus.h"

#include "memofile.h"

#include "qkwin/heap.h"
#include "qkwin/posixfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

LayoutReaderBinding &la() { return LayoutReaderBinding::instance(); }
BodyReaderBinding &bd() { return BodyReaderBinding::instance(); }

// A table name from a report names files in the output folder: a plain name
// only.
bool plainTableName(const std::string &name) {
    // Empty names, "." and "..", and any path separator are refused, so the name stays a single
    // file name in the output folder.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

bool isSourceOfXml(const XmlLogon &logon) {
    return logon.sourceKind == kSourceXmlFile || logon.sourceKind == kSourceProtectedFile ||
           logon.sourceKind == kSourceRepository;
}

// The folder of the memo files: the text folder a logon reads or made; "".
std::string memoFolder(const XmlLogon &logon) {
    // A text-folder source reads memo files from its input folder, and an XML source with
    // text-folder output reads them from its output folder; any other logon has no memo folder.
    if (logon.sourceKind == kSourceTextFolder)
        return logon.inputValue;
    if (logon.outputKind == kOutputTextFolder && isSourceOfXml(logon))
        return logon.outputValue;
    return std::string();
}

bool allDigits(const char *text) {
    // A null or empty text is not a memo offset.
    if (text == nullptr || *text == '\0')
        return false;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// The memo file's entry whose offset the cell holds, with a NUL behind it.
int readMemoCell(XmlTable &table, const std::string &folder, const char *cell, char **text) {
    errno = 0;
    char *end = nullptr;
    // The offset must fill the whole cell: "120" is read, while "12x" or a value out of range
    // gives XD_MEMO_FAILED.
    unsigned long long offset = std::strtoull(cell, &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0')
        return XD_MEMO_FAILED;
    // The memo file is opened on the first memo read and kept on the table for later reads.
    if (table.memo == nullptr) {
        // The path is the folder with a trailing separator, then the table name, then
        // kMemoExtension.
        std::string path = qk::withTrailingSeparator(folder) + table.name() + kMemoExtension;
        table.memo = std::fopen(path.c_str(), "rbe");
        if (table.memo == nullptr)
            return XD_MEMO_FAILED;
    }
    return readMemoEntry(table.memo, offset, text) ? XD_SUCCESS : XD_MEMO_FAILED;
}

} // namespace

// XmlTable

XmlTable::~XmlTable() {
    closeMemo();
    if (layout != 0)
        la().LACleanUpConverterA(layout);
}

void XmlTable::closeMemo() {
    if (memo != nullptr)
        std::fclose(memo);
    memo = nullptr;
}

int loadTableLayout(XmlTable &table, const std::string &xmlPath) {
    // A table keeps one layout: a request for the same path reuses it, and a different path is an
    // internal error.
    if (table.layout != 0)
        return table.xmlPath == xmlPath ? XD_SUCCESS : XD_INTERNAL;
    uint32_t layout = 0;
    LAStatus r = la().LAInitConverterA(&layout);
    if (r == LA_SUCCESS)
        r = la().LAExtractLayoutA(layout, xmlPath.c_str());
    if (r != LA_SUCCESS) {
        // A failure while the library is not bound counts as a missing library; otherwise the
        // library's error is logged and the layout counts as failed.
        int status = XD_NO_LAYOUT_LIBRARY;
        if (la().bound()) {
            logLayoutError(layout, r);
            status = XD_LAYOUT_FAILED;
        }
        // A converter made before the failure is cleaned up, so the table keeps layout 0.
        if (layout != 0)
            la().LACleanUpConverterA(layout);
        return status;
    }
    table.layout = layout;
    table.xmlPath = xmlPath;
    return XD_SUCCESS;
}

int prepareTable(XmlConnection &c, const char *reportTable, XmlTableHandle &handle) {
    if (reportTable == nullptr)
        return XD_INVALID_TABLE;
    std::string name = reportTable;
    // Report tables "<name>_KXTable_<n>" share one ERP table: the name is cut at the marker before
    // the lookup.
    if (size_t cut = name.find(kReportTableMarker); cut != std::string::npos)
        name.resize(cut);
    if (!plainTableName(name))
        return XD_INVALID_TABLE;
    XmlTable *table = c.findOrAddTable(name);
    handle.table = table;
    // With extraction at logon, or with a database source, there is nothing to create or extract
    // per table, so both flags are set and later calls skip the table.
    if (!isSourceOfXml(c.logon) || c.logon.extractAll) {
        table->created = table->extracted = true;
        return XD_SUCCESS;
    }
    // Creation happens once per ERP table, however many report tables share it.
    if (table->created)
        return XD_SUCCESS;
    std::string xml;
    int status = c.source ? c.source->getXmlPath(xml) : XD_INTERNAL;
    if (status == XD_SUCCESS)
        status = loadTableLayout(*table, xml);
    uint32_t body = 0;
    if (status == XD_SUCCESS)
        status = getBodyConverter(c, body);
    if (status == XD_SUCCESS) {
        // The table is created in the output location from its layout, before extractQueryTables
        // fills it with data.
        BDStatus r = bd().BDCreateTableA(body, table->layout, c.logon.outputValue, name.c_str(), 0);
        if (r == BD_SUCCESS) {
            table->created = true;
        } else {
            logBodyError(body, r);
            status = XD_BODY_FAILED;
        }
    }
    return status;
}

SQLResult extractQueryTables(XmlConnection &c, XmlTableHandle *const *handles, uint16_t count,
                             char *errorText) {
    if (c.logon.extractAll || !isSourceOfXml(c.logon))
        return SQL_OK;
    for (uint16_t i = 0; i < count; ++i) {
        // A missing handle, or one without a table, fails the whole call, even after earlier
        // tables have been extracted.
        if (handles == nullptr || handles[i] == nullptr || handles[i]->table == nullptr)
            return SQL_FAILED;
        XmlTable &table = *handles[i]->table;
        // Tables already extracted are skipped, so each table object is extracted at most once.
        if (table.extracted)
            continue;
        std::string xml;
        int status = c.source ? c.source->getXmlPath(xml) : XD_INTERNAL;
        if (status == XD_SUCCESS)
            status = loadTableLayout(table, xml);
        uint32_t body = 0;
        if (status == XD_SUCCESS)
            status = getBodyConverter(c, body);
        if (status == XD_SUCCESS) {
            BDStatus r = bd().BDExtractDataA(body, table.layout, xml.c_str(), c.logon.outputValue,
                                             table.name().c_str());
            if (r == BD_SUCCESS) {
                table.extracted = true;
            } else {
                logBodyError(body, r);
                status = XD_BODY_FAILED;
            }
        }
        // The first failure stops the loop and turns the driver status into the engine's result
        // and error text.
        if (status != XD_SUCCESS)
            return setDriverError(status, errorText);
    }
    return SQL_OK;
}

SQLResult readMemo(XmlTableHandle &handle, const SQLMemoCell *cell, char **text, char *errorText) {
    if (text == nullptr)
        return SQL_FAILED;
    *text = nullptr;
    OdbcDriverBinding *tlx = boundOdbcDriver();
    if (tlx == nullptr || handle.table == nullptr)
        return SQL_FAILED;
    char *cellText = nullptr;
    SQLResult r = tlx->SQLFetchPersistentMemoField(handle.odbcTable, cell, &cellText, errorText);
    if (r != SQL_OK) {
        // The forwarding driver's text is released on every path, including its own failure.
        if (cellText != nullptr)
            tlx->SQLFreePersistentMemoField(nullptr, &cellText, nullptr);
        return r;
    }
    std::string folder = memoFolder(handle.table->connection().logon);
    int status = XD_SUCCESS;
    // A digits-only cell in a text folder is an offset into the memo file; any other cell, or a
    // logon without a memo folder, yields a copy of the cell itself (empty for a null cell).
    if (!folder.empty() && allDigits(cellText)) {
        status = readMemoCell(*handle.table, folder, cellText, text);
    } else {
        *text = qk::mallocCopy(cellText != nullptr ? cellText : "");
        if (*text == nullptr)
            r = SQL_NO_MEMORY;
    }
    if (cellText != nullptr)
        tlx->SQLFreePersistentMemoField(nullptr, &cellText, nullptr);
    // A memo-file failure becomes the engine's result through setDriverError; otherwise r is
    // returned, which may have become SQL_NO_MEMORY.
    return status == XD_SUCCESS ? r : setDriverError(status, errorText);
}
