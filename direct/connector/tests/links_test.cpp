// Table links from hand-made dictionaries: combined columns component by
// component, mismatches, letter case, a missing column; and through the
// connector: NULL names, tables without dictionary, the record's ownership.
#include "connector_fixture.h"
#include "erpdb_fixture.h"
#include "knlinks.h"
#include "qpd_dd.h"

#include <cstring>
#include <deque>

namespace {

// A small dictionary of one table, built in memory.
struct Dict {
    dd_table table{};
    // Reserving 16 columns keeps the references that column() returns valid for up to 16 columns;
    // one more push could move them.
    std::vector<dd_column> columns; // reserved, so that references into it stay valid
    // A deque, because pushing to it does not move the vectors already stored, so the children
    // pointers given to earlier composites stay valid.
    std::deque<std::vector<dd_column *>> children;
    std::vector<dd_reference> refs;

    // Copies at most one less than the field holds; the zeroed table keeps the name terminated.
    explicit Dict(const char *name) {
        strncpy(table.name, name, sizeof table.name - 1);
        columns.reserve(16);
    }
    // Names the column "table.field" and fails the test when the name does not fit.
    dd_column &column(const char *field, uint8_t type, uint16_t length, uint8_t depth = 1) {
        dd_column c{};
        int n = snprintf(c.name, sizeof c.name, "%s.%s", table.name, field);
        EXPECT_LT(n, static_cast<int>(sizeof c.name))
            << "a column name longer than a dictionary holds: " << field;
        c.type = type;
        c.length = length;
        c.depth = depth;
        columns.push_back(c);
        return columns.back();
    }
    // Makes a composite column whose children are a null-terminated list of pointers to the given
    // part columns.
    dd_column &combined(const char *field, std::vector<dd_column *> parts) {
        dd_column &c = column(field, DD_COMPOSITE, 0);
        parts.push_back(nullptr);
        children.push_back(parts);
        c.children = children.back().data();
        return c;
    }
    void refer(const char *field, const char *target) {
        dd_reference r{};
        snprintf(r.column_name, sizeof r.column_name, "%s.%s", table.name, field);
        snprintf(r.parent_name, sizeof r.parent_name, "%s", target);
        refs.push_back(r);
    }
    const dd_table &done() {
        // Points the table at its columns and references; call it only after the last column and
        // reference are added, since later pushes may move them.
        table.columns = columns.empty() ? nullptr : &columns.front();
        table.ncolumns = static_cast<uint16_t>(columns.size());
        table.references = refs.empty() ? nullptr : refs.data();
        table.nrefs = static_cast<uint16_t>(refs.size());
        return table;
    }
};

// Renders each link as "from=to" for the count the record gives.
std::vector<std::string> pairs(const KnLinkInfo &info) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < info.count; i++)
        out.push_back(std::string(info.fromFields[i]) + "=" + info.toFields[i]);
    return out;
}

struct Shape {
    uint8_t type;
    uint16_t length;
};

// Two tables with combined columns of the given parts, the first referring to the second.
uint32_t link(const std::vector<Shape> &from, const std::vector<Shape> &to, const char *target,
              std::vector<std::string> &out, std::string *arg = nullptr) {
    // Parts are named a0, a1 … and b0, b1 …; akey is the composite column holding a's parts and
    // refers to target.
    Dict a("aaa"), b("bbb");
    std::vector<dd_column *> pa, pb;
    for (size_t i = 0; i < from.size(); i++)
        pa.push_back(&a.column(("a" + std::to_string(i)).c_str(), from[i].type, from[i].length));
    for (size_t i = 0; i < to.size(); i++)
        pb.push_back(&b.column(("b" + std::to_string(i)).c_str(), to[i].type, to[i].length));
    a.combined("akey", pa);
    b.combined("bkey", pb);
    a.refer("akey", target);
    CKnError error;
    KnLinkInfo info{};
    uint32_t status = findTableLinks(a.done(), b.done(), info, error);
    out = pairs(info);
    // The table names are only checked when links were found.
    if (status == DS_OK && info.count) {
        EXPECT_STREQ(info.fromTable, "aaa");
        EXPECT_STREQ(info.toTable, "bbb");
    }
    KnErrorRecord r;
    error.fill(r);
    // An empty first slot gives an empty arg.
    if (arg)
        *arg = r.args[0] ? r.args[0] : "";
    // FreeLinkInfo is given a malloc'd copy of the record, just as it is given the connector's own
    // records below, and it frees the arrays the copy points to.
    auto *heap = static_cast<KnLinkInfo *>(malloc(sizeof info));
    *heap = info;
    FreeLinkInfo(heap);
    return status;
}

TEST(KnLinks, CombinedColumnsComponentByComponent) {
    std::vector<std::string> out;
    std::vector<Shape> three = {{DD_LONG, 4}, {DD_STRING, 10}, {DD_INT, 2}};
    EXPECT_EQ(link(three, three, "bbb.bkey", out), 200u);
    EXPECT_EQ(out, (std::vector<std::string>{"a0=b0", "a1=b1", "a2=b2"}));

    // The 10 against 12 character middle part is passed over, while the parts around it still
    // link.
    EXPECT_EQ(link(three, {{DD_LONG, 4}, {DD_STRING, 12}, {DD_INT, 2}}, "bbb.bkey", out), 200u);
    EXPECT_EQ(out, (std::vector<std::string>{"a0=b0", "a2=b2"})) << "a size mismatch midway is passed over";

    // With two target parts, only the first two source parts link.
    EXPECT_EQ(link(three, {{DD_LONG, 4}, {DD_STRING, 10}}, "bbb.bkey", out), 200u);
    EXPECT_EQ(out, (std::vector<std::string>{"a0=b0", "a1=b1"})) << "3 to 2";

    EXPECT_EQ(link(three, three, "BBB.BKEY", out), 200u);
    EXPECT_EQ(out.size(), 3u) << "letter case does not count";

    std::string arg;
    // A reference to a column that the target table does not have fails with 521 and names the
    // table.
    EXPECT_EQ(link(three, three, "bbb.nosuch", out, &arg), 521u);
    EXPECT_EQ(arg, "bbb");

    // A reference to a third table gives success with no links.
    EXPECT_EQ(link(three, three, "ccc.bkey", out), 200u);
    EXPECT_TRUE(out.empty()) << "a reference to another table";
}

TEST(KnLinks, PlainColumns) {
    struct {
        const char *what;
        Shape from, to;
        uint32_t status;
        size_t count;
    } cases[] = {{"equal", {DD_STRING, 6}, {DD_STRING, 6}, 200, 1},
                 {"another size", {DD_STRING, 6}, {DD_STRING, 8}, 521, 0},
                 {"another type", {DD_STRING, 6}, {DD_LONG, 4}, 200, 0}};
    for (auto &c : cases) {
        Dict a("aaa"), b("bbb");
        a.column("cuno", c.from.type, c.from.length);
        b.column("cuno", c.to.type, c.to.length);
        a.refer("cuno", "bbb.cuno");
        CKnError error;
        KnLinkInfo info{};
        EXPECT_EQ(findTableLinks(a.done(), b.done(), info, error), c.status) << c.what;
        EXPECT_EQ(info.count, c.count) << c.what;
        if (c.count) {
            EXPECT_EQ(pairs(info), std::vector<std::string>{"cuno=cuno"});
        }
        auto *heap = static_cast<KnLinkInfo *>(malloc(sizeof info));
        *heap = info;
        FreeLinkInfo(heap);
    }
}

class KnLinkInfoRecords : public ErpDbFixture {
  protected:
    // The fixture's dictionaries back the connector; getTableLinkInfo is called without starting
    // the query processor.
    void SetUp() override {
        ErpDbFixture::SetUp();
        settings_.read();
        connector_ = std::make_unique<CKnConnector>(settings_, kTestBuild);
    }
    void TearDown() override {
        connector_.reset();
        ErpDbFixture::TearDown();
    }
    CKnSettings settings_;
    std::unique_ptr<CKnConnector> connector_;
};

TEST_F(KnLinkInfoRecords, FromTheFixtureDictionaries) {
    KnLinkInfo *info = nullptr;
    // tdsls042 refers to tdsls041 through orno and pono, so two pairs come back in that order.
    ASSERT_EQ(connector_->getTableLinkInfo("tdsls042", "tdsls041", info), 200u);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->fromTable, "tdsls042");
    EXPECT_STREQ(info->toTable, "tdsls041");
    EXPECT_EQ(pairs(*info), (std::vector<std::string>{"orno=orno", "pono=pono"}));
    FreeLinkInfo(info);

    // The reverse direction still returns a record, with no table names and no links, which must
    // be freed.
    ASSERT_EQ(connector_->getTableLinkInfo("tdsls041", "tdsls042", info), 200u) << "the other way: none";
    EXPECT_EQ(info->fromTable, nullptr);
    EXPECT_EQ(info->count, 0u);
    FreeLinkInfo(info);

    // A null table name still gives 200 and a record, whose target table is null.
    ASSERT_EQ(connector_->getTableLinkInfo(nullptr, "tdsls041", info), 200u);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->toTable, nullptr);
    FreeLinkInfo(info);

    // A table without a dictionary gives 521, no record and the table's name as the first text;
    // FreeLinkInfo also accepts null.
    EXPECT_EQ(connector_->getTableLinkInfo("tdsls040", "nosuch99", info), 521u);
    EXPECT_EQ(info, nullptr);
    KnErrorRecord r;
    connector_->error().fill(r);
    EXPECT_STREQ(r.args[0], "nosuch99");
    FreeLinkInfo(nullptr);
}

} // namespace
