// The query text: splitting, select names, FROM items, the FROM order along
// the dictionary's references, and the assembled text.
#include "cknquerydef.h"
#include "connector_fixture.h"
#include "erpdb_fixture.h"

namespace {

// Copies each entry through c_str into a std::string, so that EXPECT_EQ can compare a whole list
// with a vector literal and print both sides when they differ.
std::vector<std::string> strings(const KnTextList &list) {
    std::vector<std::string> out;
    for (const SAnsiString &s : list)
        out.push_back(s.c_str());
    return out;
}

// Empty pieces between two separators and before a leading one are kept, a trailing separator adds
// none, and blanks around a piece are dropped: " a , b " gives "a" and "b", while "a," gives only
// "a".
TEST(KnQueryText, SplitText) {
    struct {
        const char *text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", {"a", "", "b"}}, {"a,", {"a"}}, {",a", {"", "a"}}, {"", {}}, {" a , b ", {"a", "b"}}};
    for (auto &c : cases) {
        KnTextList out;
        ASSERT_TRUE(SplitText(out, c.text, ","));
        EXPECT_EQ(strings(out), c.pieces) << '"' << c.text << '"';
    }
    KnTextList out;
    // A null text is not an error: the call still succeeds and leaves the list empty.
    ASSERT_TRUE(SplitText(out, nullptr, ","));
    EXPECT_TRUE(out.empty());
}

// A bracketed element is dropped only when it closes the name and holds a number: "a.nama[1]" and
// "a.nama[2]" both become "a.nama", but "a.x[1]y", "a.b[]" and "a.b[x]" stay whole. Repeats are
// dropped after their first place.
TEST(KnQueryText, UniqueSelectNames) {
    struct {
        const char *select;
        std::vector<std::string> unique;
    } cases[] = {{"a.nama[1],a.nama[2],a.orno", {"a.nama", "a.orno"}},
                 {"a.x[1]y", {"a.x[1]y"}},
                 {"a.b[], a.b[x], a.orno, a.orno", {"a.b[]", "a.b[x]", "a.orno"}},
                 {"", {}}};
    for (auto &c : cases) {
        CKnQueryDef def;
        KnQueryRecord r = {c.select, "", "", "", "", ""};
        ASSERT_TRUE(def.assign(r));
        // uniqueSelect answers 200 for every case here, the empty select included.
        ASSERT_EQ(def.uniqueSelect(), 200u);
        EXPECT_EQ(strings(def.uniqueNames()), c.unique) << c.select;
    }
}

// An item is "table" or "table alias", and a table without an alias is its own alias. A double
// blank, a third word, an empty item or a leading comma each give 530, while an empty FROM gives
// 200 with no items.
TEST(KnQueryText, FromItems) {
    struct {
        const char *from;
        uint32_t status;
        std::vector<std::string> tables, aliases;
    } cases[] = {{"ttdsls040 a, ttdsls041", 200, {"ttdsls040", "ttdsls041"}, {"a", "ttdsls041"}},
                 {"t1 a,t2 b", 200, {"t1", "t2"}, {"a", "b"}},
                 {"", 200, {}, {}},
                 {"t1  a", 530, {}, {}},
                 {"t1 a b", 530, {}, {}},
                 {"t1,,t2", 530, {}, {}},
                 {",t1", 530, {}, {}}};
    for (auto &c : cases) {
        CKnQueryDef def;
        KnQueryRecord r = {"", c.from, "", "", "", ""};
        ASSERT_TRUE(def.assign(r));
        KnTextList tables, aliases;
        EXPECT_EQ(def.parseFrom(tables, aliases), c.status) << c.from;
        // The lists are compared only after 200, since no case expects anything of them after 530.
        if (c.status == 200) {
            EXPECT_EQ(strings(tables), c.tables) << c.from;
            EXPECT_EQ(strings(aliases), c.aliases) << c.from;
        }
    }
}

// refs[i] lists the tables that table i refers to, and a referenced table comes before the one
// referring to it. For {{2}, {}, {1}}, 0 refers to 2 and 2 refers to 1, which gives 1, 2, 0. When
// one table reaches two, the later one comes first: 2, 1, 0, 3.
TEST(KnQueryText, ReferenceOrder) {
    using Refs = std::vector<std::vector<size_t>>;
    struct {
        const char *what;
        Refs refs;
        std::vector<size_t> order;
    } cases[] = {
        {"a->c->b gives b, c, a", {{2}, {}, {1}}, {1, 2, 0}},
        {"mutual: the second first", {{1}, {0}}, {1, 0}},
        {"self: in its place", {{0}, {}}, {0, 1}},
        {"isolated keep their order", {{}, {}, {}}, {0, 1, 2}},
        {"one table reaches two", {{1, 2}, {}, {}, {}}, {2, 1, 0, 3}},
        {"deepest first over a chain of three", {{1}, {2}, {}}, {2, 1, 0}},
    };
    for (auto &c : cases)
        EXPECT_EQ(CKnQueryDef::referenceOrder(c.refs), c.order) << c.what;
}

// The fourth record text goes after ORDER BY and the fifth after GROUP BY, yet GROUP BY is written
// first, and the sixth is appended as it stands. The select part uses the unique names, so
// a.nama[1] and a.nama[2] appear once as a.nama.
TEST(KnQueryText, AllSixTextsInTheGrammarsOrder) {
    CKnQueryDef def;
    KnQueryRecord r = {"a.orno,a.nama[1],a.nama[2],b.item",
                       "t1 a, t2 b",
                       "a.orno > 100",
                       "a.orno",
                       "a.nama",
                       "AS SET WITH 5 ROWS"};
    ASSERT_TRUE(def.assign(r));
    SAnsiString text;
    ASSERT_EQ(def.buildText(text), 200u);
    EXPECT_STREQ(text.c_str(),
                 "SELECT a.orno,a.nama,b.item FROM t1 a, t2 b WHERE a.orno > 100 GROUP BY a.nama "
                 "ORDER BY a.orno AS SET WITH 5 ROWS");
    // A second assign on the same definition replaces the earlier texts. With no select text there
    // is no SELECT keyword, and the text starts with the blank before FROM.
    KnQueryRecord bare = {"", "t1", "", "", "", ""};
    ASSERT_TRUE(def.assign(bare));
    ASSERT_EQ(def.buildText(text), 200u);
    EXPECT_STREQ(text.c_str(), " FROM t1") << "no select part for an empty select text";
}

// The FROM order against the fixture's dictionary: the orders refer to the customers, the lines
// to the orders.
class KnFromOrder : public ErpDbFixture {};

// orderFrom rewrites texts[From] in reference order, joins the items with a bare comma and keeps
// their aliases. The lines refer to the orders and the orders to the customers, so "tdsls041 l,
// tcmcs010 c, tdsls040 o" becomes customers, orders, lines. An unknown table gives 500, and then
// the text is not checked.
TEST_F(KnFromOrder, TablesReachedThroughReferencesComeFirst) {
    struct {
        const char *from, *ordered;
        uint32_t status;
    } cases[] = {{"tdsls041 l, tcmcs010 c, tdsls040 o", "tcmcs010 c,tdsls040 o,tdsls041 l", 200},
                 {"tdsls040, tcmcs010", "tcmcs010,tdsls040", 200},
                 {"tcmcs010 c", "tcmcs010 c", 200},
                 {"tdsls040 a, tdsls040 b", "tdsls040 a,tdsls040 b", 200},
                 {"tdsls040, nosuch99", "", 500}};
    for (auto &c : cases) {
        CKnQueryDef def;
        KnQueryRecord r = {"", c.from, "", "", "", ""};
        ASSERT_TRUE(def.assign(r));
        EXPECT_EQ(def.orderFrom(), c.status) << c.from;
        if (c.status == 200) {
            EXPECT_STREQ(def.texts[CKnQueryDef::From].c_str(), c.ordered) << c.from;
        }
    }
}

} // namespace
