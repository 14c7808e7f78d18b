/*
 * Opens the XML report behind a logon and removes its temporary copies. makeXmlSource picks the
 * source type from the source kind. A plain local file is used in place, while protected and
 * repository files are deciphered by XmlFileSource::decipher into a new temporary file that close
 * removes. getXmlPath then hands out whichever path open stored.
 */
#include "xmlsource.h"

#include "protectedfile.h"
#include "xmldriverstate.h"
#include "xmldriverstatus.h"

#include "cstrbuf.h"
#include "fileutil.h"

#include <unistd.h>

namespace {

// A new temporary ".xml" name in the driver's temp folder, the file made
// exclusively (0600); false when none can be made.
bool newTempXml(std::string &path) {
    CStrBuf made;
    if (!createTempFile(driverTempFolder(), "PWKX", ".xml", made))
        return false;
    path = made.getText();
    return true;
}

void removeFile(const std::string &path) {
    if (!path.empty())
        ::unlink(path.c_str());
}

} // namespace

std::unique_ptr<XmlSource> makeXmlSource(int sourceKind) {
    switch (sourceKind) {
    case kSourceXmlFile:
    case kSourceProtectedFile:
        return std::make_unique<LocalXmlSource>();
    case kSourceDatabaseFile:
    case kSourceTextFolder:
        return std::make_unique<DatabaseSource>();
    case kSourceRepository:
        return std::make_unique<RepositoryXmlSource>();
    default:
        return nullptr;
    }
}

int XmlFileSource::close() {
    // Only a deciphered copy is removed; the caller's own file has removeAtClose_ false and stays.
    if (removeAtClose_ && !xmlPath_.empty()) {
        removeFile(xmlPath_);
        xmlPath_.clear();
    }
    removeAtClose_ = false;
    return XD_SUCCESS;
}

int XmlFileSource::getXmlPath(std::string &path) {
    path = xmlPath_;
    return XD_SUCCESS;
}

int XmlFileSource::decipher(const std::string &input, const std::string &keyPath) {
    std::string copy;
    if (!newTempXml(copy))
        return XD_NO_TEMP_FILE;
    unsigned char table[kProtectedKeySize], key[kProtectedKeySize];
    readProtectedKeyTable(table);
    // The key comes from the key table and keyPath; both sources pass the logon's input value
    // here, so the name of a temporary file plays no part in the key.
    buildProtectedKey(table, keyPath.c_str(), key);
    bool writeFailed = false;
    // writeFailed separates a failure to write the copy from a file that cannot be deciphered.
    if (!readProtectedFile(input.c_str(), copy.c_str(), key, &writeFailed)) {
        removeFile(copy);
        // A failed decipher leaves no path, so getXmlPath then returns an empty one.
        xmlPath_.clear();
        if (!writeFailed)
            return XD_CORRUPT_XML;
        // A full disk or a file-size limit is no sign of a damaged file.
        driverLog("Unable to write the deciphered XML file %s.\n", copy.c_str());
        return XD_NO_TEMP_FILE;
    }
    xmlPath_ = copy;
    removeAtClose_ = true;
    return XD_SUCCESS;
}

int LocalXmlSource::open(XmlLogon &logon) {
    if (logon.inputValue[0] == '\0')
        return XD_INTERNAL;
    switch (logon.sourceKind) {
    case kSourceXmlFile:
        xmlPath_ = logon.inputValue; // the caller's file: never removed
        removeAtClose_ = false;
        return XD_SUCCESS;
    case kSourceProtectedFile:
        // The protected file is both the input and the key path.
        return decipher(logon.inputValue, logon.inputValue);
    default:
        return XD_INTERNAL;
    }
}

int RepositoryXmlSource::open(XmlLogon &logon) {
    if (logon.sourceKind != kSourceRepository || logon.inputValue[0] == '\0')
        return XD_INTERNAL;
    // A exists (made exclusively) before the portal writes into it.
    std::string fetched;
    if (!newTempXml(fetched))
        return XD_NO_TEMP_FILE;
    // The fetched file is the input to decipher and is removed whatever the outcome, so only the
    // deciphered copy survives until close.
    int status = fetchRepositoryFile(logon.token, logon.inputValue, fetched.c_str());
    if (status == XD_SUCCESS)
        status = decipher(fetched, logon.inputValue);
    removeFile(fetched);
    return status;
}
