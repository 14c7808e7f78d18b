// The server object stand-in through its class: SQL logins with passwords,
// Windows logins, unknown servers and databases by name.
#include "webserverstest.h"

#include "qkwin/sqldmo.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Each test writes a servers.ini with two servers, (local) for the SQL login sa with databases
// master and QE8, and HOST\NAMED for Windows logins with database other, and runs inside
// CoInitialize and CoUninitialize.
class SqlDmo : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        qk::test::RootFixture::SetUp();
        // Registers the server object's class so CoCreateInstance can find it.
        webtest::registerSqlDmo();
        writeFile("sqlserver/servers.ini", "[(local)]\nwindows=0\nlogin.sa=s3cret\ndatabases=master;QE8\n"
                                           "[HOST\\NAMED]\nwindows=1\ndatabases=other\n");
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        qk::test::RootFixture::TearDown();
    }
    qk::com::ComPtr<ISQLDMOServer> server() {
        qk::com::ComPtr<ISQLDMOServer> s;
        EXPECT_EQ(CoCreateInstance(CLSID_SQLDMOServer, nullptr, CLSCTX_INPROC_SERVER, IID_ISQLDMOServer,
                                   reinterpret_cast<void **>(s.put())),
                  S_OK);
        return s;
    }
    // Frees its BSTR when the scope ends, so each string lives for the whole test.
    struct Bstr {
        explicit Bstr(const char16_t *t) : b(SysAllocString(t)) {}
        ~Bstr() { SysFreeString(b); }
        BSTR b;
    };
};

TEST_F(SqlDmo, LoginsAndDatabases) {
    Bstr local(u"(local)"), named(u"host\\named"), missing(u"nowhere"), sa(u"sa"), good(u"s3cret"),
        bad(u"wrong"), qe8(u"qe8"), other(u"other");
    auto s = server();
    ASSERT_TRUE(s);
    // Databases can't be looked up before a connection.
    EXPECT_EQ(s->FindDatabase(qe8.b), SQLDMO_E_NOTCONNECTED);
    EXPECT_EQ(s->SetLoginTimeout(10), S_OK);
    EXPECT_EQ(s->Connect(local.b, sa.b, bad.b), SQLDMO_E_LOGINFAILED);
    EXPECT_EQ(s->SetLoginSecure(VARIANT_TRUE), S_OK);
    // Windows login to (local) fails because its windows setting is 0.
    EXPECT_EQ(s->Connect(local.b, nullptr, nullptr), SQLDMO_E_LOGINFAILED);
    EXPECT_EQ(s->SetLoginSecure(VARIANT_FALSE), S_OK);
    ASSERT_EQ(s->Connect(local.b, sa.b, good.b), S_OK);
    EXPECT_EQ(s->FindDatabase(qe8.b), S_OK);
    // Only databases listed for the connected server are found.
    EXPECT_EQ(s->FindDatabase(other.b), SQLDMO_E_NOTFOUND);

    // A fresh object starts again with the 60-second timeout and SQL login.
    auto w = server();
    EXPECT_EQ(w->Connect(missing.b, sa.b, good.b), SQLDMO_E_SERVERNOTFOUND);
    EXPECT_EQ(w->SetLoginSecure(VARIANT_TRUE), S_OK);
    // The lower-case name still finds the section [HOST\NAMED].
    ASSERT_EQ(w->Connect(named.b, nullptr, nullptr), S_OK);
    EXPECT_EQ(w->FindDatabase(other.b), S_OK);
    // The record names the way of each try and never a password.
    EXPECT_EQ(readFile(path("sqlserver/connects.log")), "(local) sql:sa timeout=10 failed\n"
                                                        "(local) windows timeout=10 failed\n"
                                                        "(local) sql:sa timeout=10 ok\n"
                                                        "nowhere sql:sa timeout=60 failed\n"
                                                        "host\\named windows timeout=60 ok\n");
}

} // namespace
