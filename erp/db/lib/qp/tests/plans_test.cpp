// The same queries give the same rows whether both tables lie in one database (its server joins,
// groups, sorts and compares) or each in a database of its own (the client does): strings in the
// order of their sort values, doubles compared with their columns' decimals, LIKE on the padded
// value, aggregates over no rows.
#include "exec_fixture.h"

namespace {

using Rows = std::vector<std::string>;

struct Configuration {
    const char *name;
    const char *tabledef;
};

void PrintTo(const Configuration &c, std::ostream *os) { *os << c.name; }

// Customers whose names and cities are in another order by their sort values than by their
// bytes, and their orders; crlm of C004 has more decimals than its column keeps.
const char *const kCustomers = "cuno\tnama\tcity\tcrlm\t_compnr\n"
                               "C001\tzulu\tBerlin\t0\t100\n"
                               "C002\t\xC4rger\t\xC4rhus\t0\t100\n"
                               "C003\t_under\tBerlin\t0\t100\n"
                               "C004\tapfel\tHamburg\t100.4551\t100\n";
const char *const kOrders = "orno\tcuno\todat\tamnt\tRefcntd\t_compnr\n"
                            "1\tC001\t738010\t120.5\t0\t100\n"
                            "2\tC002\t738020\t99.99\t0\t100\n"
                            "3\tC003\t738030\t10\t0\t100\n"
                            "4\tC004\t738040\t100.46\t0\t100\n"
                            "5\tC001\t738050\t7\t0\t100\n";

class SameRows : public ServerFixture, public testing::WithParamInterface<Configuration> {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        writeKse("dbdata/sales/tcmcs010.tsv", kCustomers);
        writeKse("dbdata/sales/tdsls040.tsv", kOrders);
        writeKse("dbdata/custs/tcmcs010.tsv", kCustomers);
        load("sales");
        load("custs");
        writeKse("lib/tabledef6.1", GetParam().tabledef);
    }
};

TEST_P(SameRows, InBothConfigurations) {
    const std::string join = " from tdsls040, tcmcs010 where tdsls040.cuno = tcmcs010.cuno";
    const std::string byCity = "select tcmcs010.city, count(*) :n" + join + " group by tcmcs010.city";
    const struct {
        std::string query;
        Rows rows;
    } cases[] = {
        {"select tcmcs010.nama, tdsls040.orno" + join + " order by tcmcs010.nama, tdsls040.orno",
         {"\xC4rger|2", "_under|3", "apfel|4", "zulu|1", "zulu|5"}},
        {"select tdsls040.orno" + join + " and tcmcs010.nama > 'apfel' order by tdsls040.orno", {"1", "5"}},
        {"select min(tcmcs010.nama), max(tcmcs010.nama)" + join, {"\xC4rger|zulu"}},
        {byCity, {"\xC4rhus|1", "Berlin|3", "Hamburg|1"}},
        {byCity + " having tcmcs010.city like 'Berlin'", {}},
        {byCity + " having tcmcs010.city like 'Berlin *'", {"Berlin|3"}},
        {"select max(tdsls040.amnt)" + join + " and tcmcs010.nama = 'nobody'", {}},
        {"select count(*) :n" + join + " and tcmcs010.nama = 'nobody'", {"0"}},
        {"select tdsls040.orno" + join + " and tdsls040.amnt = tcmcs010.crlm", {"4"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rows(c.query), c.rows) << GetParam().name << ": " << c.query << "\n" << transcript();
}

INSTANTIATE_TEST_SUITE_P(Databases, SameRows,
                         testing::Values(Configuration{"one database", "*:*:kisam(db=sales)\n"},
                                         Configuration{"two databases",
                                                       "tcmcs:*:kisam(db=custs)\n*:*:kisam(db=sales)\n"}),
                         [](const testing::TestParamInfo<Configuration> &info) {
                             return std::string(info.param.name[0] == 'o' ? "One" : "Two");
                         });

} // namespace
