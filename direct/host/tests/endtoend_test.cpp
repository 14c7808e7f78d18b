// The host end to end with the real connector build 42b7, loaded from the
// program's own folder, against the ERP stand-ins: a logon through the login
// daemon, a query over two linked tables whose rows are compared with the
// database server's own, a memo text, table links, logoff and terminate.
#include "erp_standins.h"
#include "hostfixture.h"

namespace {

class HostEndToEnd : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        // Clears these variables so none of them reaches the host the test starts.
        for (const char *v : {"KSE", "KSE_REM", "KDB_DEBUG", "TT_SQL_TRACE", "KSE_USER", "PACKAGE_COMB"})
            unsetenv(v);
        setSetting("Path Load", ""); // the program's own folder
        standins_.start(root());
        remote_ = standins_.remote();
        port_ = standins_.port();
    }
    std::string field(KelmInterface_ptr k, KelmTransId id, const char16_t *name, KelmStatus *status) {
        KelmValue value;
        *status = k->getFieldValue(id, wide(name), 0, KN_TRIM_BOTH, value);
        const auto *p = reinterpret_cast<const char *>(value.kmValue.get_buffer());
        std::string bytes(p, value.kmValue.length());
        // A 4-byte long is copied into an int32_t in host byte order and printed in decimal, so
        // rows compare with the expected strings.
        if (value.kmType == KN_VALUE_LONG && bytes.size() == 4) {
            int32_t v = 0;
            memcpy(&v, bytes.data(), 4);
            return std::to_string(v);
        }
        return bytes;
    }

    ErpStandins standins_;
    std::string remote_;
    int port_ = 0;
};

TEST_F(HostEndToEnd, QueryMemoLinksAndTerminate) {
    int host = startForUs();
    KelmInterface_var k = connect(host);
    ASSERT_FALSE(CORBA::is_nil(k));

    KelmLogonInfo info = logon(u"42B7"); // reaches the connector as "42b7"
    info.srv = toCorbaWString(u"127.0.0.1");
    CORBA::WString_var kse = ansiToCorbaWString(remote_.c_str());
    info.kse = kse.in();
    info.dbpName = toCorbaWString(u"");
    info.port = port_;
    KelmUserInfo user = emptyUser();
    KelmError_var error;
    KelmStatus status = k->loginKDB(info, user);
    // The error record is read right after the logon, so a failure shows the recorded status and
    // argument.
    k->getError(error.out());
    ASSERT_EQ(status, DS_OK) << "recorded " << error->status << " " << text(error->arg1);
    EXPECT_EQ(text(user.userName), "tester");
    CORBA::ULong version = 0;
    EXPECT_EQ(k->getKelmVersion(version), DS_OK);
    EXPECT_EQ(version, 4u);

    KelmTransId id = 0;
    // Joins the two tables on cuno, so each row carries an order number and its customer's name.
    const KelmQuery orders =
        query(u"o.orno,c.nama", u"tdsls040 o, tcmcs010 c", u"o.cuno = c.cuno", u"", u"o.orno");
    ASSERT_EQ(k->beginQuery(id, orders, 100), DS_OK);
    std::vector<std::vector<std::string>> got;
    // Rows are read until any status other than DS_OK. Both end-of-file and no-record are accepted
    // as the end.
    while ((status = k->fetchQuery(id)) == DS_OK) {
        KelmStatus s1 = 0, s2 = 0;
        got.push_back({field(k, id, u"o.orno", &s1), field(k, id, u"c.nama", &s2)});
        EXPECT_EQ(s1, DS_OK);
        EXPECT_EQ(s2, DS_OK);
    }
    EXPECT_TRUE(status == DS_END_OF_FILE || status == DS_NO_RECORD) << status;
    k->endQuery(id);
    auto expected = standins_.ordersWithCustomerNames();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);

    KelmValue memo;
    ASSERT_EQ(k->getMemoText(100, 5, KN_TRIM_NONE, memo), DS_OK);
    // The memo must arrive whole: the reported size and the buffer length both equal 240.
    EXPECT_EQ(memo.kmSize, 240u);
    EXPECT_EQ(memo.kmValue.length(), 240u);
    KelmTableLinkList_var links;
    ASSERT_EQ(k->getTableLinks(wide(u"tdsls040"), wide(u"tcmcs010"), links.out()), DS_OK);
    // Exactly one link between the two tables, on cuno on both sides.
    ASSERT_EQ(links->length(), 1u);
    EXPECT_EQ(text(links[0].fromField) + "=" + text(links[0].toField), "cuno=cuno");

    EXPECT_EQ(k->logoutKDB(), DS_OK);
    k->terminate();
    // After terminate the host process must end with exit code 0.
    EXPECT_EQ(exitCode(host), 0);
    // No file whose name begins with "erp" may remain in the temporary folder after the session.
    for (auto &e : std::filesystem::directory_iterator(path("tmp")))
        EXPECT_NE(e.path().filename().string().rfind("erp", 0), 0u) << e.path();
}

} // namespace
