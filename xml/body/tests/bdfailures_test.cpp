// An extraction that fails inside the report: every value the row store does
// not take fails it, whatever the value's type; a record reaches all of its
// tables or none; the records before the failing one are kept whole, and the
// error text says how many.
#include "bodyfixture.h"

#include "qktest.h"
#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

using namespace bodytest;

class BodyFailureTest : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_TRUE(libs.load());
    }
    // A fresh extraction of report into root/db/.
    Extraction fresh(const XmlElem &report) {
        std::filesystem::remove_all(root() + "/db");
        return extract(libs, root(), report);
    }
    Libs libs;
};

// The record numbers of each report table, with every line whole: as many
// cells as the header (an empty list for a table with a cut line).
std::vector<std::vector<long>> tableKeys(const std::string &folder, int tables) {
    std::vector<std::vector<long>> keys;
    for (int j = 0; j < tables; ++j) {
        const std::string path = folder + "R_KXTable_" + std::to_string(j) + ".csv";
        const std::string text = readFile(path);
        EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) << path;
        Table t = readTable(path);
        std::vector<long> k;
        for (const auto &r : t.rows) {
            EXPECT_EQ(r.size(), t.header.size()) << path << " record " << k.size();
            k.push_back(std::atol(r.empty() ? "-1" : r[0].c_str()));
        }
        keys.push_back(k);
    }
    return keys;
}

std::vector<std::vector<long>> firstRecords(long n, int tables) {
    std::vector<long> k;
    for (long i = 0; i < n; ++i)
        k.push_back(i);
    return std::vector<std::vector<long>>(static_cast<size_t>(tables), k);
}

// count records in one order group; record `at` (from 1) has ref as its
// reference, the others "A<n>".
XmlElem recordsReport(int count, int at, const std::string &ref) {
    std::vector<XmlElem> order{row("before.orders.orderno.1.1", "1", {})};
    for (int i = 1; i <= count; ++i)
        for (auto &r : detail(std::to_string(i), "1", i == at ? ref : "A" + std::to_string(i),
                              "note " + std::to_string(i)))
            order.push_back(r);
    order.push_back(row("after.orders.orderno.1.1", "1", {"1"}));
    return reportWithBody(
        {row("report.head.1", "1", {"Acme Ltd"}), row("page.head.1", "1", {}),
         sortgroup("1", "1001",
                   {row("before.orders.custno.1.1", "1", {"Customer:", "1001"}),
                    sortgroup("2", "5001", order), row("after.orders.custno.1.1", "1", {"5", "1"})}),
         row("page.foot.1", "1", {}), row("report.foot.1", "1", {"Order report", "5"})});
}

// A long reference that fits its line leaves the values after it (texts,
// numbers, nulls, a memo offset, a print value) to be refused, one after the
// other as it grows: whichever is refused, the extraction fails, with the
// records before the refused one whole; it succeeds only with every record
// whole and the reference as it was.
TEST_F(BodyFailureTest, AnyRefusedValueFailsTheExtraction) {
    int failed = 0, succeeded = 0;
    std::set<std::string> refused;
    for (size_t length = 64100; length <= 64600; length += 5) {
        SCOPED_TRACE("reference of " + std::to_string(length) + " bytes");
        const std::string ref(length, 'r');
        Extraction e = fresh(recordsReport(5, 3, ref));
        ASSERT_EQ(e.created, BD_SUCCESS);
        if (e.extracted == BD_SUCCESS) {
            ++succeeded;
            Table t = readTable(e.folder + "R_KXTable_0.csv");
            ASSERT_EQ(t.rows.size(), 5u);
            EXPECT_TRUE(t.cell(2, "orders_ref") == ref);
            for (const auto &r : t.rows)
                EXPECT_EQ(r.size(), t.header.size());
            continue;
        }
        ++failed;
        const std::string error = e.error;
        size_t at = error.find("value of field ");
        if (at != std::string::npos)
            refused.insert(error.substr(at + 15, error.find(' ', at + 15) - at - 15));
        EXPECT_EQ(e.extracted, BD_DATABASE_ERROR) << e.error;
        EXPECT_EQ(tableKeys(e.folder, 1), firstRecords(2, 1));
        EXPECT_NE(std::string(e.error).find("keep the 2 records"), std::string::npos) << e.error;
    }
    EXPECT_GT(failed, 10);
    EXPECT_GT(succeeded, 10);
    // Among the refused: the reference itself (a text), a number and a null
    // (the report description, blank in the middle record).
    for (const char *field : {"orders_ref", "margin_calc_KXNonDB_2", "Report"})
        EXPECT_EQ(refused.count(field), 1u) << field;
}

// wideReport's fields over three tables, each record's values long enough
// that every record passes a block of buffered table text; record k has a
// value in its second table's part that no line holds. Every table keeps the
// same records, those before k.
TEST_F(BodyFailureTest, ARecordIsInAllOfItsTablesOrInNone) {
    for (int k : {1, 2, 3, 6, 9}) {
        SCOPED_TRACE("refused in record " + std::to_string(k));
        XmlElem report = wideReport(95);
        std::vector<XmlElem> order{row("before.orders.orderno.1.1", "1", {})};
        for (int i = 1; i <= 10; ++i) {
            std::string rc = std::to_string(i);
            std::vector<std::string> line2{"note " + rc, "2"};
            for (int x = 0; x < 95; ++x)
                line2.push_back(x == 40 && i == k ? std::string(70000, 'w') : std::string(200, 'a' + x % 26));
            order.push_back(row("detail.1.1", rc, {rc, "01-03-24", "A" + rc, "1", "2"}));
            order.push_back(row("detail.1.2", rc, line2));
        }
        order.push_back(row("after.orders.orderno.1.1", "1", {"10"}));
        report.select("body")->children = {sortgroup("1", "1001", {sortgroup("2", "5001", order)})};
        Extraction e = fresh(report);
        EXPECT_EQ(e.extracted, BD_DATABASE_ERROR) << e.error;
        EXPECT_EQ(tableKeys(e.folder, 3), firstRecords(k - 1, 3));
        EXPECT_NE(std::string(e.error).find("keep the " + std::to_string(k - 1) + " records"),
                  std::string::npos)
            << e.error;
    }
}

// Each record in a sort group of its own (so written at the next group's
// start): a refused value keeps the records before it, not only those of
// earlier blocks of table text.
TEST_F(BodyFailureTest, TheRecordsBeforeTheFailingOneAreKept) {
    const struct { int count, at; } cases[] = {{3, 3}, {80, 41}, {80, 80}, {80, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE("refused in record " + std::to_string(c.at) + " of " + std::to_string(c.count));
        std::vector<XmlElem> body{row("report.head.1", "1", {"Acme Ltd"}), row("page.head.1", "1", {})};
        for (int i = 1; i <= c.count; ++i) {
            std::string id = std::to_string(1000 + i);
            std::vector<XmlElem> order{row("before.orders.orderno.1.1", "1", {})};
            for (auto &r : detail("1", "1", i == c.at ? std::string(70000, 'r') : "R" + id, "note " + id))
                order.push_back(r);
            body.push_back(sortgroup(
                "1", id,
                {row("before.orders.custno.1.1", "1", {"Customer:", id}), sortgroup("2", id, order)}));
        }
        Extraction e = fresh(reportWithBody(body));
        EXPECT_EQ(e.extracted, BD_DATABASE_ERROR) << e.error;
        EXPECT_EQ(tableKeys(e.folder, 1), firstRecords(c.at - 1, 1));
        EXPECT_NE(std::string(e.error).find("keep the " + std::to_string(c.at - 1) + " records"),
                  std::string::npos)
            << e.error;
    }
}

// A report whose records span two tables, with memo entries, sort groups,
// page headers and footers, and values long enough to pass blocks of
// buffered text, extracted once for every failure point in turn (the helper
// faultextract checks what each failed extraction leaves): each record call
// refused, each write to the database folder failed as on a full disk and
// as past a file size limit; written as the walk goes and into staged
// tables beside the first pass.
TEST_F(BodyFailureTest, EveryFailurePointLeavesWholeRecords) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Quorvel Zadivurav\\2.0\\Quorvel Solutions for KelM\\Kelm TLX", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string logs = path("log") + "/";
    std::filesystem::create_directories(logs);
    DWORD level = 1;
    RegSetValueExA(key, "Log Path", 0, REG_SZ, reinterpret_cast<const BYTE *>(logs.c_str()),
                   static_cast<DWORD>(logs.size() + 1));
    RegSetValueExA(key, "Logging Level", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&level), sizeof level);
    RegCloseKey(key);

    auto report = [](int customers) {
        XmlElem r = wideReport(30);
        r.select("head/layout[id=detail.1]/lline[id=detail.1.2]/field[fldname=orders.note]")
            ->set("fldtype", "Text");
        std::vector<XmlElem> body{row("report.head.1", "1", {"Acme Ltd"}), row("page.head.1", "1", {})};
        for (int c = 1; c <= customers; ++c) {
            std::string id = std::to_string(1000 + c);
            std::vector<XmlElem> rows{row("before.orders.custno.1.1", "1", {"Customer:", id})};
            for (int o = 1; o <= 2; ++o) {
                std::vector<XmlElem> order{row("before.orders.orderno.1.1", "1", {})};
                for (int d = 1; d <= 2; ++d) {
                    std::string rc = std::to_string(d);
                    order.push_back(
                        row("detail.1.1", rc, {rc, "01-03-24", std::string(600, 'a' + c), "1", "8"}));
                    std::vector<std::string> line2{std::string(1500, 'n'), "2"};
                    for (int x = 0; x < 30; ++x)
                        line2.push_back(std::string(40, 'a' + x % 26));
                    order.push_back(row("detail.1.2", rc, line2));
                }
                order.push_back(row("after.orders.orderno.1.1", "1", {"2"}));
                rows.push_back(sortgroup("2", id + std::to_string(o), order));
            }
            rows.push_back(row("after.orders.custno.1.1", "1", {"4", "9"}));
            body.push_back(sortgroup("1", id, rows));
            body.push_back(row("page.foot.1", "1", {}));
            body.push_back(row("page.head.1", "1", {}));
        }
        body.push_back(row("report.foot.1", "1", {"Order report", "99"}));
        r.select("body")->children = body;
        return laytest::toXml(r);
    };
    const std::string xml = writeFile("report.xml", report(3)), good = writeFile("good.xml", report(1));
    const struct {
        const char *mode, *path;
        long atLeast;
    } runs[] = {{"put", "walk", 500}, {"put", "beside", 500}, {"full", "walk", 5},
                {"limit", "walk", 5}, {"full", "beside", 5},  {"limit", "beside", 5}};
    for (const auto &r : runs) {
        SCOPED_TRACE(std::string(r.mode) + ", " + r.path);
        std::string output;
        ASSERT_EQ(qk::test::runProgram(std::string(QK_TEST_HELPERS) + "/faultextract",
                                       {r.mode, r.path, xml, xml, good}, &output),
                  0)
            << output;
        long points = -1, problems = -1;
        size_t at = output.find("points ");
        if (at != std::string::npos)
            std::sscanf(output.c_str() + at, "points %ld\nproblems %ld", &points, &problems);
        EXPECT_GE(points, r.atLeast) << output;
        EXPECT_EQ(problems, 0) << output;
    }
}

} // namespace
