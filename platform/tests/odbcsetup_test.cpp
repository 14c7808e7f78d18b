/*
 * Tests SQLConfigDataSource. Adding a system data source stores its attributes and driver under
 * ODBC.INI in HKEY_LOCAL_MACHINE and lists the source under ODBC Data Sources. Removing the source
 * deletes its key.
 */
#include "qkwin/odbcsetup.h"
#include "qkwin/registry.h"

#include "qktest.h"
#include "qktestreg.h"

namespace {

class OdbcSetup : public qk::test::RootFixture {
  protected:
    // Returns the value as text, or "<no key>" when the key is absent.
    static std::string value(HKEY root, const char *key, const char *name) {
        return qk::test::regValueText(root, key, name);
    }
};

TEST_F(OdbcSetup, SystemDataSourceGoesToTheMachineRegistry) {
    // The attributes are key=value pairs, each ending in a NUL, and the literal adds the final NUL
    // that ends the list.
    const char attributes[] = "DSN=Zandor Sample Database\0DBQ=/srv/samples/zandor.mdb\0";
    ASSERT_TRUE(
        SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "Microsoft Access Driver (*.mdb)", attributes));
    const char *key = "SOFTWARE\\ODBC\\ODBC.INI\\Zandor Sample Database";
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, key, "DBQ"), "/srv/samples/zandor.mdb");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, key, "Driver"), "Microsoft Access Driver (*.mdb)");
    EXPECT_EQ(
        value(HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBC.INI\\ODBC Data Sources", "Zandor Sample Database"),
        "Microsoft Access Driver (*.mdb)");
    // The current user's registry is left untouched.
    EXPECT_EQ(value(HKEY_CURRENT_USER, key, "DBQ"), "<no key>");
    // Attributes without DSN= are refused.
    EXPECT_FALSE(
        SQLConfigDataSource(nullptr, ODBC_ADD_SYS_DSN, "Microsoft Access Driver (*.mdb)", "DBQ=x\0"));
    // An unknown request code such as 9 is refused.
    EXPECT_FALSE(SQLConfigDataSource(nullptr, 9, "Microsoft Access Driver (*.mdb)", attributes));
    ASSERT_TRUE(
        SQLConfigDataSource(nullptr, ODBC_REMOVE_SYS_DSN, "Microsoft Access Driver (*.mdb)", attributes));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, key, "DBQ"), "<no key>");
}

} // namespace
