#include "qkwin/odbcsetup.h"
#include "qkwin/registry.h"

#include "qktest.h"

namespace {

class OdbcSetup : public qk::test::RootFixture {
  protected:
    static std::string value(HKEY root, const char *key, const char *name) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return "<none>";
        char text[512] = "";
        DWORD size = sizeof text - 1, type = 0;
        LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
        RegCloseKey(k);
        return rc == ERROR_SUCCESS ? text : "<none>";
    }
};

TEST_F(OdbcSetup, SystemDataSourceGoesToTheMachineRegistry) {
    const char attributes[] = "DSN=Zandor Sample Database\0DBQ=/srv/samples/zandor.mdb\0";
    ASSERT_TRUE(
        SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "Microsoft Access Driver (*.mdb)", attributes));
    const char *key = "SOFTWARE\\ODBC\\ODBC.INI\\Zandor Sample Database";
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, key, "DBQ"), "/srv/samples/zandor.mdb");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, key, "Driver"), "Microsoft Access Driver (*.mdb)");
    EXPECT_EQ(
        value(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources", "Zandor Sample Database"),
        "Microsoft Access Driver (*.mdb)");
    EXPECT_EQ(value(HKEY_CURRENT_USER, key, "DBQ"), "<none>");
    EXPECT_FALSE(
        SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "Microsoft Access Driver (*.mdb)", "DBQ=x\0"));
    EXPECT_FALSE(SQLConfigDataSource(nullptr, 9, "Microsoft Access Driver (*.mdb)", attributes));
    ASSERT_TRUE(
        SQLConfigDataSource(nullptr, ODBC_REMOVE_SYS_DSN, "Microsoft Access Driver (*.mdb)", attributes));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, key, "DBQ"), "<none>");
}

} // namespace
