// ODBC values, the sample data source, packaged databases that follow an
// existing data source, and the designer's favourite files.
#include "setuptest.h"

#include "actions.h"
#include "odbcfixups.h"
#include "registryaccess.h"

#include "qkwin/filesys.h"
#include "qkwin/sysdirs.h"

#include <algorithm>

namespace {

using setuptest::json;

// Appended to property names by string-literal concatenation, as in "En" ODBC_SUFFIX.
#define ODBC_SUFFIX ".56DA9EC3_A2AE_4114_B0D5_124FB60435D5"

class OdbcFixups : public setuptest::SetupFixture {
  protected:
    static std::string value(HKEY root, const std::string &key, const char *name) {
        char text[300] = "";
        DWORD type = 0;
        return GetRegKeyValueEx(root, key.c_str(), name, type, reinterpret_cast<BYTE *>(text),
                                sizeof text - 1) == ERROR_SUCCESS
                   ? text
                   : "<none>";
    }
    bool has(const std::string &line) {
        std::vector<std::string> lines = info();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// Values are repaired only where they hold certain marker values. -1 and -2 are rewritten while
// the 1 is left alone, and the driver's Setup path is rebuilt only when it contains '|'.
TEST_F(OdbcFixups, InformixAndOtherValuesAreRepairedOnlyWhereTheyHoldTheMarker) {
    const std::string ini = "SOFTWARE\\ODBC\\ODBC.INI\\",
                      driver = "SOFTWARE\\ODBC\\ODBCINST.INI\\QV Informix9";
    setString(HKEY_LOCAL_MACHINE, ini + "QVINF9", "CursorBehavior", "-1");
    setString(HKEY_LOCAL_MACHINE, ini + "QVINF9", "CancelDetectInterval", "1");
    setString(HKEY_LOCAL_MACHINE, ini + "QVSYB", "OptimizePrepare", "-2");
    setString(HKEY_LOCAL_MACHINE, ini + "QVSYB", "SelectMethod", "-1");
    setString(HKEY_LOCAL_MACHINE, driver, "Setup", "qvinf914s.dll");
    open(json::object());
    ASSERT_EQ(setup::FixInformix9Registry(begin()), 0u);
    // Traced: CursorBehavior -1 becomes 0, OptimizePrepare -2 becomes 1, SelectMethod -1 becomes
    // 0, and CancelDetectInterval 1 stays.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, ini + "QVINF9", "CursorBehavior"), "0");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, ini + "QVINF9", "CancelDetectInterval"), "1");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, ini + "QVSYB", "OptimizePrepare"), "1");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, ini + "QVSYB", "SelectMethod"), "0");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, driver, "Setup"), "qvinf914s.dll") << "no '|' in it";
    // A data source that was never set is not created by the repair.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, (ini + "QVOR7").c_str()));
    setString(HKEY_LOCAL_MACHINE, driver, "Setup", "|old");
    ASSERT_EQ(setup::FixInformix9Registry(begin()), 0u);
    char system[260];
    GetSystemDirectoryA(system, sizeof system);
    // Once Setup contains '|', it becomes the system directory, "/" and the DLL name.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, driver, "Setup"), std::string(system) + "/qvinf914s.dll");
}

TEST_F(OdbcFixups, SampleDataSourceIsASystemDataSource) {
    const std::string key = "SOFTWARE\\ODBC\\ODBC.INI\\";
    // DBQ is the En folder property followed by "zandor.mdb", under the default data source name.
    open({{"properties", {{"En" ODBC_SUFFIX, "/opt/Pellmar/samples/en/"}}}});
    ASSERT_EQ(setup::ConfigZandorDataSource(begin()), 0u);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, key + "Zandor Sample Database", "DBQ"),
              "/opt/Pellmar/samples/en/zandor.mdb");
    // The package is closed before reopening it with other properties.
    QkMsiClose();
    open({{"properties", {{"ZandorDataSourceName" ODBC_SUFFIX, "Zandor 2"}}}});
    ASSERT_EQ(setup::ConfigZandorDataSource(begin()), 0u);
    // With the name property set and no folder property, DBQ is just the file name.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, key + "Zandor 2", "DBQ"), "zandor.mdb") << "a relative path";
}

// Each packaged data source whose DBQ refers to a File row is matched against an existing data
// source with the same name. When the file names agree, the component's directory property is
// pointed at the existing database's folder.
TEST_F(OdbcFixups, PackagedDatabaseFollowsAnExistingDataSourceOfTheSameFileName) {
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBC.INI\\Zandor", "DBQ", "/data/old/ZANDOR.MDB");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBC.INI\\Short", "DBQ", "/data/short/zandor~1.mdb");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBC.INI\\Other", "DBQ", "/data/x/other.mdb");
    setString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBC.INI\\Plain", "DBQ", "/data/x/plain.mdb");
    // ds1 matches ZANDOR.MDB by its long name, ignoring case. ds2 finds other.mdb and keeps its
    // own folder. ds3's DBQ is not in [#file] form. ds4 has no attributes. ds5's DSN attribute,
    // "Short", replaces its description, and the short name zandor~1.mdb matches.
    open({{"properties", {{"SAMPLEDIR", "/opt/samples/"}, {"SHORTDIR", "/opt/short/"}}},
          {"tables",
           {{"ODBCDataSource",
             {{"columns", {"DataSource", "Description"}},
              {"rows", json::array({json::array({"ds1", "Zandor"}), json::array({"ds2", "Other"}),
                                    json::array({"ds3", "Plain"}), json::array({"ds4", "Nothing"}),
                                    json::array({"ds5", "x"})})}}},
            {"ODBCSourceAttribute",
             {{"columns", {"DataSource_", "Attribute", "Value"}},
              {"rows",
               {{"ds1", "DBQ", "[#zandormdb]"},
                {"ds2", "DBQ", "[#zandormdb]"},
                {"ds3", "DBQ", "/opt/plain.mdb"},
                {"ds5", "DSN", "Short"},
                {"ds5", "DBQ", "[#shortmdb]"}}}}},
            {"File",
             {{"columns", {"File", "Component_", "FileName"}},
              {"rows",
               {{"zandormdb", "SampleDb", "zandor~1.mdb|zandor.mdb"},
                {"shortmdb", "ShortDb", "zandor~1.mdb|zandor.mdb"}}}}},
            {"Component",
             {{"columns", {"Component", "Directory_", "KeyPath"}},
              {"rows", {{"SampleDb", "SAMPLEDIR", "zandormdb"}, {"ShortDb", "SHORTDIR", "shortmdb"}}}}}}}});
    MSIHANDLE h = begin();
    ASSERT_EQ(setup::SetODBCPath(h), 0u);
    EXPECT_EQ(property(h, "SAMPLEDIR"), "/data/old/") << "the long name, case ignored";
    EXPECT_EQ(property(h, "SHORTDIR"), "/data/short/") << "the short name, through the DSN attribute";
    EXPECT_TRUE(
        has("SetODBCPath: The installed database [other.mdb] and installing database [zandor.mdb] name are "
            "different. The installing one will be used."));
    EXPECT_TRUE(has("GetODBCDatabaseName: In ODBCSourceAttribute table, Value field should be [#<File.Guid>] "
                    "format to make SetODBCPath action works."));
    EXPECT_TRUE(has("SetODBCPath: Using dsn of \"Short\" for datasource ds5"));
    std::string longName, shortName, component;
    // A data source with no attribute rows gives 259.
    EXPECT_EQ(GetODBCDatabaseName(h, "ds4", longName, shortName, component), 259u);
    // A deferred session without the tables ends with 6.
    EXPECT_EQ(setup::SetODBCPath(begin(QKMSI_DEFERRED)), 6u) << "no database";
}

// Existing favourites are hidden, and a new one is written from the current user's registry
// values.
TEST_F(OdbcFixups, FavouriteFilesAreHiddenWrittenOnceAndNamedSafely) {
    std::string favorites = path("Favorites") + "/";
    qk::makeDirs(favorites);
    std::string old = writeFile("Favorites/old.jds", "x");
    const char *key = "Software\\Pellmar Software\\Quorvel Reports\\DatabaseServer";
    open({{"properties", {{"FavoritesFolder", favorites}}}});
    ASSERT_EQ(setup::HideExistingFavouriteFiles(begin()), 0u);
    EXPECT_EQ(GetFileAttributesA(old.c_str()), DWORD(FILE_ATTRIBUTE_HIDDEN));
    // This first call, made before any server values exist, still returns 0.
    ASSERT_EQ(setup::CreateDBFavouriteFileFromReg(begin()), 0u);
    setString(HKEY_CURRENT_USER, key, "ServerName", "sales/db:1");
    setString(HKEY_CURRENT_USER, key, "ServerType", "Oracle Server");
    setString(HKEY_CURRENT_USER, key, "DatabaseName", "SALES");
    setString(HKEY_CURRENT_USER, key, "UserID", "scott");
    ASSERT_EQ(setup::CreateDBFavouriteFileFromReg(begin()), 0u);
    // The name comes from ServerName with '/' and ':' replaced by '_': "sales/db:1" becomes
    // "sales_db_1.jds".
    std::string file = favorites + "sales_db_1.jds";
    // The file has a header, a comment line, the server name, a blank line and then the connection
    // string. The Oracle server type maps to qvdbora.dll.
    EXPECT_EQ(read(file), "[PellmarSoftwareDataSource]\r\n"
                          "; Everything after this line is a Pellmar Software Connection initstring\r\n"
                          "sales/db:1\r\n\r\n"
                          "Server Type=\"Oracle Server\";Server=\"sales/db:1\";Database=\"SALES\";User "
                          "Name=\"scott\";Database DLL Name=\"qvdbora.dll\";Datasource Type=\"SQL\";");
    EXPECT_EQ(GetFileAttributesA(file.c_str()), DWORD(FILE_ATTRIBUTE_HIDDEN));
    // An unknown server type has no driver; an existing favourite is never overwritten.
    setString(HKEY_CURRENT_USER, key, "ServerType", "Mainframe");
    ASSERT_EQ(setup::CreateDBFavouriteFileFromReg(begin()), 0u);
    // The file already exists, so changing ServerType leaves its text as it was.
    EXPECT_NE(read(file).find("Database DLL Name=\"qvdbora.dll\""), std::string::npos);
    setString(HKEY_CURRENT_USER, key, "ServerName", "hq");
    ASSERT_EQ(setup::CreateDBFavouriteFileFromReg(begin()), 0u);
    // The unknown type is written with an empty DLL name.
    EXPECT_NE(read(favorites + "hq.jds")
                  .find("Server Type=\"Mainframe\";Server=\"hq\";Database=\"SALES\";User "
                        "Name=\"scott\";Database DLL Name=\"\";"),
              std::string::npos);
    setString(HKEY_CURRENT_USER, key, "ServerName", "..");
    ASSERT_EQ(setup::CreateDBFavouriteFileFromReg(begin()), 0u);
    // A name of ".." produces no file.
    EXPECT_FALSE(exists(favorites + "...jds"));
}

} // namespace
