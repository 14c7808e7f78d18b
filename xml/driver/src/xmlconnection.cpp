/*
 * Opens and closes one logon of the XML report driver. openXmlConnection first opens the source,
 * then buildDataSource either makes a temporary output database and fills it through the body
 * extractor, or names the caller's own database file or text folder. It writes a temporary .dsn
 * file that points at that data, and logs on to the forwarding driver with the connect text built
 * from it. When a step fails after the source opened, cleanupXmlConnection and then closeSource
 * undo what was done. The body converter is made once per connection and freed by the destructor;
 * the layout converter of a full extraction is made and freed within extractAllTables.
 */
#include "xmlconnection.h"

#include "bodyreaderbinding.h"
#include "layoutreaderbinding.h"
#include "odbcdriverbinding.h"
#include "xmldriverstate.h"
#include "xmldriverstatus.h"

#include "cstrbuf.h"
#include "fileutil.h"

#include "qkwin/posixfile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// writeDsnFile refuses a connect text of this length or longer.
constexpr size_t kConnectTextSize = 256;
// createOutputDatabase refuses a made name of this length or longer, so the name and its
// terminator fit the path buffer it copies into.
constexpr size_t kPathSize = 261;

LayoutReaderBinding &la() { return LayoutReaderBinding::instance(); }
BodyReaderBinding &bd() { return BodyReaderBinding::instance(); }

// The cast makes bytes above 0x7F count as printable rather than as negative values; only bytes
// below 0x20 and 0x7F count as control characters.
bool hasControl(const char *text) {
    for (const char *p = text; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return true;
    return false;
}

// Writes all of text to the file made for it; false on any failure.
bool writeWhole(const std::string &path, const std::string &text) {
    // The descriptor is closed on every path once it is open. The result is true only when both
    // the write and the close succeed, so a failed close is reported too.
    int fd = qk::createPrivateFile(path, qk::PrivateOpen::replace);
    if (fd < 0)
        return false;
    bool written = qk::writeAll(fd, text);
    return ::close(fd) == 0 && written;
}

// The layout extractor's and body extractor's failures: the library that did
// not load, else its own failure.
int layoutFailure(uint32_t converter, uint16_t status) {
    // The binding's bound() separates a library that did not load from a failure inside the
    // library; only a library failure has error text to log.
    if (!la().bound())
        return XD_NO_LAYOUT_LIBRARY;
    logLayoutError(converter, status);
    return XD_LAYOUT_FAILED;
}

int bodyFailure(uint32_t converter, uint16_t status) {
    if (!bd().bound())
        return XD_NO_BODY_LIBRARY;
    logBodyError(converter, status);
    return XD_BODY_FAILED;
}

// Which removal runs depends on outputKind. The name is then emptied and madeOutput cleared, so a
// second call removes nothing.
void removeOutput(XmlConnection &c) {
    if (c.logon.outputValue[0] != '\0') {
        if (c.logon.outputKind == kOutputDatabaseFile)
            ::unlink(c.logon.outputValue);
        else if (c.logon.outputKind == kOutputTextFolder)
            removeDirTree(c.logon.outputValue);
    }
    c.logon.outputValue[0] = '\0';
    c.madeOutput = false;
}

// A source that fails to open is dropped, so c.source is non-null only after a successful open and
// callers have nothing to undo on failure.
int createXmlSource(XmlConnection &c) {
    if (std::strncmp(c.logon.serverName, kXmlServerPrefix, std::strlen(kXmlServerPrefix)) != 0)
        return XD_NO_MEMORY;
    c.source = makeXmlSource(c.logon.sourceKind);
    if (!c.source)
        return XD_INTERNAL;
    int status = c.source->open(c.logon);
    if (status != XD_SUCCESS)
        c.source.reset();
    return status;
}

// Makes a temporary .mdb file or folder named with "PWKX" in the driver's temp folder, records it
// as this logon's output, and has the body extractor create the database there. Every failure
// after the name is made removes the name again, so nothing is left behind.
int createOutputDatabase(XmlConnection &c) {
    CStrBuf made;
    if (c.logon.outputKind == kOutputDatabaseFile) {
        if (!createTempFile(driverTempFolder(), "PWKX", ".mdb", made))
            return XD_NO_TEMP_FILE;
    } else if (c.logon.outputKind == kOutputTextFolder) {
        if (!createTempDir(driverTempFolder(), "PWKX", made))
            return XD_NO_TEMP_FILE;
    } else {
        return XD_INTERNAL;
    }
    if (made.length() >= kPathSize) {
        if (c.logon.outputKind == kOutputTextFolder)
            removeDirTree(made.getText());
        else
            ::unlink(made.getText());
        return XD_OVERFLOW;
    }
    // The temporary name replaces any "_OVAL=": only what this logon made is
    // ever removed.
    std::strcpy(c.logon.outputValue, made.getText());
    c.madeOutput = true;
    uint32_t body = 0;
    int status = getBodyConverter(c, body);
    if (status != XD_SUCCESS) {
        removeOutput(c);
        return status;
    }
    // BDCreateDatabaseA gets a local buffer of kPathSize bytes, together with its size, rather
    // than logon.outputValue.
    char path[kPathSize];
    std::strcpy(path, c.logon.outputValue);
    BDStatus created = bd().BDCreateDatabaseA(body, path, static_cast<uint16_t>(sizeof path));
    if (created != BD_SUCCESS) {
        status = bodyFailure(body, created);
        removeOutput(c);
        return status;
    }
    return XD_SUCCESS;
}

// Reads the XML file's report id, timestamp and description, and builds the table prefix
// "t<id>_<stamp>" escaped as an object name. It then extracts the layout and has the body
// extractor create the tables in the output and copy the data into them. The first failing step
// decides the status.
int extractAllTables(XmlConnection &c) {
    std::string xml;
    int status = c.source->getXmlPath(xml);
    if (status != XD_SUCCESS)
        return status;
    uint32_t layout = 0;
    LAStatus r = la().LAInitConverterA(&layout);
    if (r != LA_SUCCESS)
        return layoutFailure(layout, r);
    char id[64] = {}, stamp[64] = {}, description[1024] = {};
    r = la().LAGetRptIdUTCDescA(layout, xml.c_str(), id, sizeof id, stamp, sizeof stamp, description,
                                sizeof description);
    if (r == LA_SUCCESS) {
        driverLog("\nExtracting data from XML file: %s\n", xml.c_str());
        driverLog("    Report ID of XML file    : %s\n", id);
        driverLog("    Timestamp of XML file    : %s\n", stamp);
        driverLog("    Description of XML file  : %s\n\n", description);
        CStrBuf prefix;
        std::string escaped;
        if (!prefix.format("t%s_%s", id, stamp)) {
            status = XD_NO_MEMORY;
        } else {
            // The buffer gets three bytes per prefix character plus one. For example, the prefix
            // "tA_B" gives 13 bytes. The resize then trims the string to the text that
            // escapeObjectName wrote.
            escaped.assign(prefix.length() * 3 + 1, '\0');
            if (!escapeObjectName(prefix.getText(), escaped.data(), escaped.size()))
                status = XD_NO_MEMORY;
            escaped.resize(std::strlen(escaped.c_str()));
        }
        if (status == XD_SUCCESS) {
            driverLog("Reading layout information from XML file.\n");
            r = la().LAExtractLayoutA(layout, xml.c_str());
        }
        if (status == XD_SUCCESS && r == LA_SUCCESS) {
            uint32_t body = 0;
            status = getBodyConverter(c, body);
            if (status == XD_SUCCESS) {
                driverLog("Determining database schema for data conversion.\n");
                BDStatus b = bd().BDCreateTableA(body, layout, c.logon.outputValue, escaped.c_str(), 0);
                if (b == BD_SUCCESS) {
                    driverLog("Extracting data from XML file.\n");
                    b = bd().BDExtractDataA(body, layout, xml.c_str(), c.logon.outputValue, escaped.c_str());
                }
                if (b != BD_SUCCESS)
                    status = bodyFailure(body, b);
            }
        }
    }
    // This is reached both when the id call failed and when LAExtractLayoutA failed. A status that
    // an earlier step already set is kept.
    if (status == XD_SUCCESS && r != LA_SUCCESS)
        status = layoutFailure(layout, r);
    // This runs on every path after LAInitConverterA succeeded, including the failure paths.
    la().LACleanUpConverterA(layout);
    return status;
}

// The three extracted kinds get a new output that the .dsn file names. Database-file and
// text-folder sources are named through their inputValue, and sourceKind is passed as the type, so
// writeDsnFile accepts it only when it equals kOutputDatabaseFile or kOutputTextFolder.
int buildDataSource(XmlConnection &c) {
    switch (c.logon.sourceKind) {
    case kSourceXmlFile:
    case kSourceProtectedFile:
    case kSourceRepository: {
        int status = createOutputDatabase(c);
        if (status == XD_SUCCESS)
            status = writeDsnFile(c, c.logon.outputKind, c.logon.outputValue);
        if (status == XD_SUCCESS && c.logon.extractAll)
            status = extractAllTables(c);
        return status;
    }
    case kSourceDatabaseFile:
    case kSourceTextFolder:
        return writeDsnFile(c, c.logon.sourceKind, c.logon.inputValue);
    default:
        return XD_INTERNAL;
    }
}

// A null source is skipped, so calling this again after a cleanup does nothing.
void closeSource(XmlConnection &c) {
    if (c.source) {
        c.source->close();
        c.source.reset();
    }
}

} // namespace

// XmlConnection

XmlConnection::~XmlConnection() {
    // Tables hold a reference to this connection. Clearing them here runs their destructors while
    // every member, bodyConverter included, is still alive.
    tables.clear(); // their layout converters
    if (bodyConverter != 0)
        bd().BDCleanUpConverterA(bodyConverter);
}

// The search is linear by name. New tables go at the end, which keeps the vector in order of first
// use.
XmlTable *XmlConnection::findOrAddTable(const std::string &name) {
    for (auto &t : tables)
        if (t->name() == name)
            return t.get();
    tables.push_back(std::make_unique<XmlTable>(*this, name));
    return tables.back().get();
}

// Only the remembered .dsn path is cleared here; removeDsnFile is what deletes the file itself.
void XmlConnection::resetDataSource() {
    noDialog = 0;
    connectText.clear();
    dsnPath.clear();
    closeSource(*this);
}

// Only one separator is removed: "a//" becomes "a/".
std::string removeTrailingSlash(std::string path) {
    if (qk::endsWithSeparator(path))
        path.pop_back();
    return path;
}

// A cached converter is returned at once. Otherwise one is made with kind 'd' for a database file
// or 'e' for a text folder.
int getBodyConverter(XmlConnection &c, uint32_t &converter) {
    converter = c.bodyConverter;
    if (converter != 0)
        return XD_SUCCESS;
    char kind;
    if (c.logon.outputKind == kOutputDatabaseFile)
        kind = 'd';
    else if (c.logon.outputKind == kOutputTextFolder)
        kind = 'e';
    else
        return XD_INTERNAL;
    BDStatus r = bd().BDInitConverterA(&c.bodyConverter, kind);
    if (r != BD_SUCCESS) {
        // Zeroing again keeps the "0 until made" rule, so the next call retries instead of reusing
        // a failed value.
        c.bodyConverter = 0;
        return bd().bound() ? XD_BODY_FAILED : XD_NO_BODY_LIBRARY;
    }
    converter = c.bodyConverter;
    return XD_SUCCESS;
}

int writeDsnFile(XmlConnection &c, int type, const char *path) {
    // A line end in a path would add lines of its own to the data source.
    if (path == nullptr || hasControl(path))
        return XD_INTERNAL;
    // The DBQ and DefaultDir values get the path without its trailing separator: "/tmp/out/"
    // becomes "/tmp/out".
    std::string folder = removeTrailingSlash(path);
    std::string text = "[ODBC]\r\n";
    if (type == kOutputDatabaseFile) {
        text +=
            "DRIVER=Microsoft Access Driver (*.mdb)\r\nPageTimeout=5\r\nMaxBufferSize=2048\r\nDBQ=" + folder +
            "\r\n";
    } else if (type == kOutputTextFolder) {
        text +=
            "DRIVER=Microsoft Text Driver (*.txt; *.csv)\r\nUID=admin\r\nUserCommitSync=Yes\r\nThreads=3\r\n"
            "SafeTransactions=0\r\nPageTimeout=5\r\nMaxScanRows=25\r\nMaxBufferSize=2048\r\nFIL=text\r\n"
            "Extensions=txt,csv,tab,asc\r\nDriverId=27\r\nDefaultDir=" +
            folder + "\r\nDBQ=" + folder + "\r\n";
    }
    CStrBuf made;
    if (!createTempFile(driverTempFolder(), "PWKX", ".dsn", made))
        return XD_NO_TEMP_FILE;
    std::string file = made.getText();
    // The type is checked only after the temp file exists, so this path removes that file before
    // returning.
    if (type != kOutputDatabaseFile && type != kOutputTextFolder) {
        ::unlink(file.c_str());
        return XD_INTERNAL;
    }
    if (!writeWhole(file, text)) {
        ::unlink(file.c_str());
        return XD_NO_TEMP_FILE;
    }
    std::string connect = std::string(TLX_FILEDSN_PREFIX) + file;
    // The prefix and the file path together must stay below 256 characters, or the file is removed
    // and the call reports an overflow.
    if (connect.size() >= kConnectTextSize) {
        ::unlink(file.c_str());
        return XD_OVERFLOW;
    }
    c.connectText = connect;
    c.dsnPath = file;
    return XD_SUCCESS;
}

void removeDsnFile(XmlConnection &c) {
    if (!c.dsnPath.empty())
        ::unlink(c.dsnPath.c_str());
    c.dsnPath.clear();
}

// Memo files are closed before any file is removed. The source stays open here; callers follow
// this with closeSource.
void cleanupXmlConnection(XmlConnection &c) {
    for (auto &t : c.tables)
        t->closeMemo();
    removeDsnFile(c);
    // Only an output this logon made goes: a source's "_OVAL=" names the
    // caller's own files.
    if (c.logon.deleteOutput && c.madeOutput)
        removeOutput(c);
}

// The order is source, data source, and then the forwarding driver's logon. Each failure after the
// source opened undoes the earlier steps before it returns.
SQLResult openXmlConnection(XmlConnection &c, char *errorText) {
    int status = createXmlSource(c);
    if (status != XD_SUCCESS)
        return setDriverError(status, errorText);
    status = buildDataSource(c);
    if (status != XD_SUCCESS) {
        cleanupXmlConnection(c);
        closeSource(c);
        return setDriverError(status, errorText);
    }
    SQLServerHandle odbc = nullptr;
    OdbcDriverBinding *tlx = boundOdbcDriver();
    SQLResult r = tlx == nullptr ? SQLResult{SQL_FAILED}
                                 : tlx->TLXLogonSQLServerWithConnectString(&odbc, c.connectText.c_str(),
                                                                           nullptr, errorText);
    if (r != SQL_OK) {
        cleanupXmlConnection(c);
        closeSource(c);
        return r;
    }
    // After a successful logon the .dsn file is deleted and only the connect text is kept.
    removeDsnFile(c);
    c.odbcConnection = odbc;
    return SQL_OK;
}

SQLResult logoffXmlConnection(XmlConnection &c, char *errorText) {
    OdbcDriverBinding *tlx = boundOdbcDriver();
    SQLResult r =
        tlx == nullptr ? SQLResult{SQL_FAILED} : tlx->TLXLogoffSQLServer(c.odbcConnection, errorText);
    // The handle is cleared and the cleanup runs whatever the forwarding driver answers; that
    // driver's result is still returned.
    c.odbcConnection = nullptr;
    cleanupXmlConnection(c);
    closeSource(c);
    return r;
}
