// The XML logon strings, the logon written back, and the data-source files.
#include "xdfixture.h"
#include "xmlconnection.h"
#include "xmldriverstate.h"
#include "xmldriverstatus.h"
#include "xmllogon.h"

#include <cstring>
#include <filesystem>

namespace {

using xdtest::DriverTest;

struct Parsed {
    int sourceKind, outputKind;
    std::string input, output;
    int deleteOutput, extractAll;
    std::string dbUser, token;
    bool operator==(const Parsed &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Parsed &p) {
    return os << "{" << p.sourceKind << ", " << p.outputKind << ", \"" << p.input << "\", \"" << p.output
              << "\", " << p.deleteOutput << ", " << p.extractAll << ", \"" << p.dbUser << "\", \"" << p.token
              << "\"}";
}

Parsed parse(const std::string &user, const std::string &database, const char *password = nullptr,
             int *status = nullptr, XmlLogon *whole = nullptr) {
    SQLLogonRecord record{};
    std::strcpy(record.serverName, "_XML_");
    std::strcpy(record.userName, user.c_str());
    std::strcpy(record.databaseName, database.c_str());
    XmlLogon logon;
    int r = parseXmlLogon(logon, &record, password);
    if (status)
        *status = r;
    if (whole)
        *whole = logon;
    return {logon.sourceKind,   logon.outputKind, logon.inputValue, logon.outputValue,
            logon.deleteOutput, logon.extractAll, logon.dbUser,     logon.token};
}

TEST(XmlLogonStrings, TokensOfTheUserAndDatabaseNames) {
    const struct {
        const char *user, *database;
        Parsed parsed;
    } cases[] = {
        // Two ';' in a row are one literal ';'; three are a literal one and a separator.
        {"", "_ISRC=1;_IVAL=a;;b", {1, 4, "a;b", "", 1, 1, "", ""}},
        {"", "_ISRC=3;_IVAL=a;;;_OSRC=3", {3, 3, "a;", "", 1, 1, "", ""}},
        // Blanks and the control characters around tokens go, those inside stay.
        {"", " \t_ISRC=2\a\b ;\r\n_IVAL= x.sbx \v\f", {2, 4, " x.sbx", "", 1, 1, "", ""}},
        // Names in any case; values in their own.
        {"_dbusr=Me;_atok=AbC",
         "_isrc=4;_ival=/Data;_oval=/Out;del=n;eal=N",
         {4, 0, "/Data", "/Out", 0, 0, "Me", "AbC"}},
        // Kinds of 6 and more are 0; negative ones stay.
        {"", "_ISRC=7;_OSRC=9", {0, 0, "", "", 1, 1, "", ""}},
        {"", "_ISRC=-2", {-2, 0, "", "", 1, 1, "", ""}},
        // Only "N" switches off: "No" does not.
        {"", "_ISRC=5;EAL=No;DEL=", {5, 4, "", "", 1, 1, "", ""}},
        // A trailing ';' adds nothing; the last of two tokens counts.
        {"", "_ISRC=1;_IVAL=a;_IVAL=b;", {1, 4, "b", "", 1, 1, "", ""}},
        // Source kind 1 without an output kind makes text tables; 3 keeps its own.
        {"", "_ISRC=3;_OSRC=3", {3, 3, "", "", 1, 1, "", ""}},
        {"", "_ISRC=5;_OSRC=3", {5, 3, "", "", 1, 1, "", ""}},
        // User tokens count only in the user name, database tokens only in the database name.
        {"_ISRC=2;_ATOK=t1", "_ATOK=t2;_DBUSR=x;_ISRC=1;unknown=1;;", {1, 4, "", "", 1, 1, "", "t1"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse(c.user, c.database), c.parsed) << c.user << " | " << c.database;
}

TEST(XmlLogonStrings, TextsThatDoNotFitTheirFieldsAreNotTaken) {
    int status = 0;
    XmlLogon logon;
    parse("", "_ISRC=1", std::string(254, 'p').c_str(), &status, &logon);
    EXPECT_EQ(status, XD_SUCCESS);
    EXPECT_EQ(std::string(logon.password), std::string(254, 'p'));
    parse("", "_ISRC=1", std::string(255, 'p').c_str(), &status, &logon);
    EXPECT_EQ(status, XD_OVERFLOW);
    EXPECT_STREQ(logon.password, "");
    // A path is never cut: one too long for its field is not taken.
    SQLLogonRecord record{};
    std::string database = "_IVAL=" + std::string(248, 'v');
    std::strcpy(record.databaseName, database.c_str());
    EXPECT_EQ(parseXmlLogon(logon, &record, nullptr), XD_SUCCESS);
    EXPECT_EQ(std::string(logon.inputValue), std::string(248, 'v'));
}

TEST(XmlLogonStrings, WriteBackEmptiesUserAndDatabase) {
    XmlLogon logon;
    parse("_ATOK=t", "_ISRC=1;_IVAL=x", "secret", nullptr, &logon);
    SQLLogonRecord record{};
    std::strcpy(record.userName, "_ATOK=t");
    std::strcpy(record.databaseName, "_ISRC=1;_IVAL=x");
    char password[SQL_PASSWORD_SIZE] = "old";
    writeBackXmlLogon(logon, &record, password);
    EXPECT_STREQ(record.serverType, "KelM TLX/XML");
    EXPECT_STREQ(record.serverName, "_XML_");
    EXPECT_STREQ(record.userName, "");
    EXPECT_STREQ(record.databaseName, "");
    EXPECT_STREQ(password, "secret");
    std::strcpy(record.serverType, "Other");
    writeBackXmlLogon(logon, &record, nullptr);
    EXPECT_STREQ(record.serverType, "Other");
}

class DataSourceFile : public DriverTest {
  protected:
    // The file of a data source, made for type and path; its bytes ("" when none).
    std::string dsn(int type, const std::string &folder, int &status) {
        XmlConnection c;
        readDriverSettings();
        status = writeDsnFile(c, type, folder.c_str());
        if (status != XD_SUCCESS) {
            EXPECT_TRUE(c.dsnPath.empty());
            return "";
        }
        EXPECT_EQ(c.connectText, "FILEDSN=" + c.dsnPath);
        EXPECT_EQ(std::filesystem::status(c.dsnPath).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::string text = readFile(c.dsnPath);
        removeDsnFile(c);
        EXPECT_FALSE(std::filesystem::exists(c.dsnPath));
        return text;
    }
};

TEST_F(DataSourceFile, TheLinesOfBothTypesAndTheirFaults) {
    int status = 0;
    // One trailing separator, '/' or '\', is dropped from DefaultDir and DBQ.
    EXPECT_EQ(dsn(kOutputTextFolder, "/data/PWKX0042\\", status), readFile(QK_XMLDRIVER_DATA "/kind4.dsn"));
    EXPECT_EQ(dsn(kOutputTextFolder, "/data/PWKX0042/", status), readFile(QK_XMLDRIVER_DATA "/kind4.dsn"));
    EXPECT_EQ(dsn(kOutputDatabaseFile, "/data/PWKX0042.mdb", status),
              readFile(QK_XMLDRIVER_DATA "/kind3.dsn"));
    // Other types, and a line end that would add lines of its own: nothing is left.
    EXPECT_EQ(dsn(5, "/data", status), "");
    EXPECT_EQ(status, XD_INTERNAL);
    EXPECT_EQ(dsn(kOutputTextFolder, "/data\nDRIVER=other", status), "");
    EXPECT_EQ(status, XD_INTERNAL);
    EXPECT_TRUE(tempEntries().empty());
}

TEST_F(DataSourceFile, AConnectTextOf256CharactersIsRefused) {
    // "FILEDSN=", the folder and "PWKXnnnn.dsn": 255 characters fit, 256 do not.
    for (size_t total : {255u, 256u}) {
        std::string folder = path(std::string(total - 8 - 12 - path("").size() - 1, 'f')) + "/";
        std::filesystem::create_directories(folder);
        wktest::setString(xdtest::kTlx, "Temp Path", folder);
        int status = 0;
        dsn(kOutputTextFolder, "/data", status);
        EXPECT_EQ(status, total == 255 ? XD_SUCCESS : XD_OVERFLOW) << total;
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

} // namespace
