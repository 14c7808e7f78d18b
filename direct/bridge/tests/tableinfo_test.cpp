// A table's description from the dictionary: fields, labels, array elements
// and enumeration constants, on a scripted link that answers only the exact
// query texts.
#include "bridgefixture.h"
#include "kbrecords.h"

#include <cstring>
#include <tuple>

namespace {

using Row = ScriptedRow;

// One row of the scripted fields query, in the order the braced lists below use: number, name,
// label code, domain, element count (dept), domain type, length and alignment code (adju).
struct Field {
    int32_t number;
    const char *name, *label, *domain;
    int32_t dept, type, length, adju;
};

// Every scripted query text below embeds the package combination "B40" and the language '2' set
// here; a text that differs by one character is not answered and lands in state->unknownQueries.
class TableInfo : public BridgeFixture {
  protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        object.profile().packComb = "B40";
        object.profile().userLang = '2';
    }
    // Frees the description the last fetch handed out, so each test may leave info set.
    void TearDown() override { freeTableInfo(&info); }

    // The version query of a table (package, module, number) and its rows.
    void version(const char *p, const char *m, const char *t, std::vector<Row> rows) {
        // The version query finds the version, release and customisation of one table in the
        // package's version sequence; those three texts form the tail of the key the fields query
        // is scripted with.
        script("ttadv112.sequ,ttadv422.fdno,ttadv422.vers,ttadv422.rele,ttadv422.cust", "ttadv112,ttadv422",
               std::string("ttadv112._index1={\"B40\",\"") + p + "\"} AND ttadv422._index1={\"" + p +
                   "\",\"" + m + "\",\"" + t +
                   "\",ttadv112.vers,ttadv112.rele,ttadv112.cust} AND ttadv422.comb=2",
               "ttadv112.sequ asc,ttadv422.fdno asc", std::move(rows));
    }
    // The key is the quoted package, module, number, version, release and customisation; sequ is
    // the lowest version sequence the fields query reads from. The diga column gets number × 10,
    // so field 1 is expected to report 10 digits.
    void fields(const std::string &key, const char *p, const char *sequ, const std::vector<Field> &list) {
        std::vector<Row> rows;
        for (const Field &f : list)
            rows.push_back(Row{{"ttadv422.fdno", longValue(f.number)},
                               {"ttadv422.fdnm", textValue(f.name)},
                               {"ttadv422.clab", textValue(f.label)},
                               {"ttadv422.dept", longValue(f.dept)},
                               {"ttadv400.cdom", textValue(f.domain)},
                               {"ttadv400.type", enumValue(f.type)},
                               {"ttadv400.leng", longValue(f.length)},
                               {"ttadv400.adju", enumValue(f.adju)},
                               {"ttadv400.diga", longValue(f.number * 10)},
                               {"ttadv400.digb", longValue(0)}});
        script("ttadv112.sequ,ttadv422.fdno,ttadv422.fdnm,ttadv422.clab,ttadv422.dept,ttadv400.cpac,"
               "ttadv400.cdom,ttadv400.type,ttadv400.leng,ttadv400.adju,ttadv400.diga,ttadv400.digb",
               "ttadv112,ttadv422,ttadv400",
               "ttadv422._index1={" + key + "} AND ttadv422.comb=2 AND ttadv112._index1={\"B40\",\"" + p +
                   "\"} AND ttadv112.sequ>=" + sequ +
                   " AND "
                   "ttadv400._index1={ttadv422.pacd,ttadv422.cdom,ttadv112.vers,ttadv112.rele,ttadv112.cust}",
               "ttadv422.fdno asc,ttadv112.sequ asc", std::move(rows));
    }
    void label(const char *code, const char *text) {
        // The package is the first two characters of the label code, e.g. "td" from "tdsls.stat".
        std::string p(code, 2);
        // Asks for one row only, longest label first; an empty text scripts no row at all rather
        // than a row with an empty description.
        script("ttadv112.sequ,ttadv140.desc,ttadv140.leng", "ttadv112,ttadv140",
               "ttadv112._index1={\"B40\",\"" + p + "\"} AND ttadv140._index2={\"2\",\"" + p +
                   "\",ttadv112.vers,ttadv112.rele,ttadv112.cust,\"" + code + "\",1} AND ttadv140.expi=2",
               "ttadv112.sequ asc,ttadv140.leng desc",
               *text ? std::vector<Row>{Row{{"ttadv140.desc", textValue(text)}}} : std::vector<Row>{},
               "AS SET WITH 1 ROWS");
    }
    // One constants query per package; domains is the same IN list for every package, and rows
    // come sorted by domain, sequence and value.
    void constants(const char *p, const std::string &domains,
                   std::vector<std::tuple<const char *, int32_t, const char *>> list) {
        std::vector<Row> rows;
        for (auto &[domain, value, text] : list)
            rows.push_back(Row{{"ttadv402.cdom", textValue(domain)},
                               {"ttadv401.cnst", longValue(value)},
                               {"ttadv402.edes", textValue(text)}});
        script("ttadv112.sequ,ttadv402.cdom,ttadv401.cnst,ttadv402.edes", "ttadv112,ttadv401,ttadv402",
               std::string("ttadv112._index1={\"B40\",\"") + p +
                   "\"} AND ttadv402._index1={\"2\",ttadv112.cpac,ttadv112.vers,ttadv112.rele,ttadv112.cust} "
                   "AND ttadv402.cdom IN (" +
                   domains +
                   ") AND ttadv401._index1={ttadv402.cpac,ttadv402.cdom,ttadv402.vers,ttadv402.rele,"
                   "ttadv402.cust,ttadv402.ctnm}",
               "ttadv402.cdom asc,ttadv112.sequ asc,ttadv401.cnst asc", std::move(rows));
    }
    // tdsls040: an order number, a status only in td, a flag only in tc, an
    // array of three amounts without label code, a text with dept 0 and a
    // date whose domain joins the domain list.
    void scriptOrders() {
        // One version of "tdsls040": sequence 1 with "7", "6" and "a", which make up the key
        // passed to fields below.
        version("td", "sls", "040",
                {Row{{"ttadv112.sequ", longValue(1)},
                     {"ttadv422.vers", textValue("7")},
                     {"ttadv422.rele", textValue("6")},
                     {"ttadv422.cust", textValue("a")}}});
        // Sequence "1" is the version's sequence from the row above.
        fields("\"td\",\"sls\",\"040\",\"7\",\"6\",\"a\"", "td", "1",
               {{1, "orno", "tdsls.orno", "tcorno", 1, 2, 4, 3},
                {1, "orno", "tdsls.old", "tcorno", 1, 5, 9, 2}, // a later version of the same field
                {2, "stat", "tdsls.stat", "tdstat", 1, 7, 4, 1},
                {3, "flag", "tdsls.flag", "tcyesno", 1, 7, 4, 1},
                {4, "amnt", "", "tcamnt", 3, 4, 8, 3},
                {5, "text", "tdsls.text", "tctext", 0, 5, 30, 2},
                {6, "date", "tdsls.date", "tcdate", 1, 8, 4, 4}});
        label("tdsls.orno", "Order");
        label("tdsls.stat", "Status");
        label("tdsls.flag", "Flag");
        // The amount field has an empty label code, so its label is asked for under the table code
        // and field name.
        label("tdsls040.amnt", "Amount");
        // An empty text scripts no label row; the text field is still expected to get the empty
        // label.
        label("tdsls.text", "");
        label("tdsls.date", "Date");
        // Only the enumeration domains (type 7) and the date's domain (type 8) join the IN list;
        // tcorno, tcamnt and tctext do not.
        std::string domains = "\"tdstat\",\"tcyesno\",\"tcdate\"";
        // Value 1 of "tdstat" comes twice; the test expects only the first, "Open", to be kept.
        constants("td", domains,
                  {{"tdstat", 1, "Open"}, {"tdstat", 1, "Open (old)"}, {"tdstat", 2, "Closed"}});
        // "tcyesno" has no constants in "td", so the same domain list is also asked of "tc".
        constants("tc", domains, {{"tcyesno", 1, "Yes"}, {"tcyesno", 2, "No"}});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // Names in the order the description holds its fields, elements included.
        for (uint32_t i = 0; i < info->fieldCount; i++)
            out.push_back(info->fields[i].name);
        return out;
    }

    // Filled by fetchTableInfo, stays null when a fetch fails, and is freed in TearDown.
    KbTableInfo *info = nullptr;
};

TEST_F(TableInfo, ExpandedWithLabelsAndConstants) {
    scriptOrders();
    // Both flags on: arrays are expanded into elements and labels are fetched.
    ASSERT_EQ(object.fetchTableInfo("tdsls040", info, true, true), DS_OK);
    EXPECT_TRUE(state->unknownQueries.empty()) << state->unknownQueries.front();
    ASSERT_NE(info, nullptr);
    // Six fields, with the amount array expanded into three elements, plus the company-number
    // column appended last: nine names.
    EXPECT_EQ(names(), (std::vector<std::string>{"tdsls040.orno", "tdsls040.stat", "tdsls040.flag",
                                                 "tdsls040.amnt[0]", "tdsls040.amnt[1]", "tdsls040.amnt[2]",
                                                 "tdsls040.text", "tdsls040.date", "tdsls040._compnr"}));
    const KbFieldInfo *f = info->fields;
    // The first definition of a field counts.
    EXPECT_STREQ(f[0].label, "Order");
    EXPECT_EQ(f[0].kind, KN_VALUE_LONG);
    EXPECT_EQ(f[0].size, 4u);
    EXPECT_EQ(f[0].align, 'r');
    // Digits come from diga, the scripted field number times ten: 1 × 10 = 10.
    EXPECT_EQ(f[0].digits, 10);
    // Constants from the table's package, a repeated value once.
    ASSERT_EQ(f[1].enumCount, 2u);
    EXPECT_EQ(f[1].kind, KN_VALUE_ENUM);
    EXPECT_EQ(f[1].enums[0].value, 1);
    EXPECT_STREQ(f[1].enums[0].text, "Open");
    EXPECT_STREQ(f[1].enums[1].text, "Closed");
    // Alignment code 1 gives no alignment character, while 3 gives 'r', 2 gives 'l' and 4 gives
    // 'c' in the other fields.
    EXPECT_EQ(f[1].align, 0);
    // ... and from "tc" when the table's package lacks a domain.
    ASSERT_EQ(f[2].enumCount, 2u);
    EXPECT_STREQ(f[2].enums[1].text, "No");
    // Array elements: the first carries the label, the others point back to it.
    EXPECT_STREQ(f[3].label, "Amount");
    EXPECT_EQ(f[3].kind, KN_VALUE_DOUBLE);
    for (int e = 0; e < 3; e++) {
        EXPECT_EQ(f[3 + e].elementCount, 3);
        EXPECT_EQ(f[3 + e].elementIndex, static_cast<uint32_t>(e));
        // Element 0 has no first element; elements 1 and 2 point at &f[3].
        EXPECT_EQ(f[3 + e].firstElement, e ? &f[3] : nullptr);
    }
    EXPECT_EQ(f[4].label, nullptr);
    // dept 0 is one element; a label code without text gives the empty label.
    EXPECT_EQ(f[6].elementCount, 1);
    EXPECT_EQ(f[6].size, 30u);
    EXPECT_EQ(f[6].align, 'l');
    EXPECT_STREQ(f[6].label, "");
    // A date's domain is asked for, but a date gets no constants.
    EXPECT_EQ(f[7].kind, KN_VALUE_DATE);
    EXPECT_EQ(f[7].enums, nullptr);
    EXPECT_EQ(f[7].align, 'c');
    // The appended company-number column has a fixed label and long kind with no dictionary row
    // behind it.
    EXPECT_STREQ(f[8].label, "Company Number");
    EXPECT_EQ(f[8].kind, KN_VALUE_LONG);
    // Every query the fetch began has been ended.
    EXPECT_TRUE(state->open.empty());
}

TEST_F(TableInfo, NotExpandedWithoutLabels) {
    scriptOrders();
    ASSERT_EQ(object.fetchTableInfo("tdsls040", info, false, false), DS_OK);
    // Seven entries: the six fields with the array left whole, plus the company-number column.
    ASSERT_EQ(info->fieldCount, 7u);
    EXPECT_STREQ(info->fields[3].name, "tdsls040.amnt");
    EXPECT_EQ(info->fields[3].elementCount, 3);
    for (uint32_t i = 0; i < info->fieldCount; i++)
        EXPECT_EQ(info->fields[i].label, nullptr) << i;
    // No label queries: version, fields and two constant queries.
    EXPECT_EQ(callCount("beginQuery"), 4u);
}

TEST_F(TableInfo, AnUnknownTableHasOnlyTheCompanyNumber) {
    // No version row: the fields query is then expected with empty version, release and
    // customisation and with sequence "-1".
    version("td", "xyz", "999", {});
    fields("\"td\",\"xyz\",\"999\",\"\",\"\",\"\"", "td", "-1", {});
    // Labels are off here, so no label queries are scripted.
    ASSERT_EQ(object.fetchTableInfo("tdxyz999", info, true, false), DS_OK);
    EXPECT_EQ(names(), std::vector<std::string>{"tdxyz999._compnr"});
}

TEST_F(TableInfo, AToolsCommonTableAsksForConstantsOnce) {
    // A table of package "tc": the table's own package and the package asked when a domain is
    // missing are the same.
    version("tc", "mcs", "010",
            {Row{{"ttadv112.sequ", longValue(2)},
                 {"ttadv422.vers", textValue("7")},
                 {"ttadv422.rele", textValue("6")},
                 {"ttadv422.cust", textValue("")}}});
    fields("\"tc\",\"mcs\",\"010\",\"7\",\"6\",\"\"", "tc", "2",
           {{1, "kind", "tcmcs.kind", "tcgone", 1, 7, 4, 1}});
    // The domain has no constants, so the field is expected to end up with none.
    constants("tc", "\"tcgone\"", {});
    ASSERT_EQ(object.fetchTableInfo("tcmcs010", info, true, false), DS_OK);
    EXPECT_TRUE(state->unknownQueries.empty()) << state->unknownQueries.front();
    EXPECT_EQ(info->fields[0].enumCount, 0u);
    EXPECT_EQ(info->fields[0].enums, nullptr);
    // Three queries: version, fields and a single constants query for "tc".
    EXPECT_EQ(callCount("beginQuery"), 3u);
}

TEST_F(TableInfo, FailuresHandNothingOut) {
    scriptOrders();
    // A column of the wrong kind.
    for (auto &[key, query] : state->queries)
        if (key.find("ttadv400.type") != std::string::npos)
            query.rows[2]["ttadv400.type"] = textValue("7");
    // The column's name is the error's first argument, and info stays null, so no half-built
    // description is handed out.
    EXPECT_EQ(object.fetchTableInfo("tdsls040", info, true, true), DS_COLUMN_TYPE);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(object.getError().args[0], "ttadv400.type");
    EXPECT_TRUE(state->open.empty());

    // A fetch that fails in the constants is the failure, not the end of the rows.
    scriptOrders();
    for (auto &[key, query] : state->queries)
        if (key.find("ttadv402.edes") != std::string::npos) {
            // The first row is delivered, then the fetch fails; every constants query is changed
            // this way, for both packages.
            query.failAfter = 1;
            query.endStatus = DS_QUERY_ERROR;
        }
    // The failure's status is returned rather than DS_OK with the constants read so far.
    EXPECT_EQ(object.fetchTableInfo("tdsls040", info, true, true), 777u);
    EXPECT_EQ(info, nullptr);

    // A negative element count would give more entries than counted.
    scriptOrders();
    // Scripts the fields query again with a single field whose element count is -2; the test
    // expects this script to answer the fetch.
    fields("\"td\",\"sls\",\"040\",\"7\",\"6\",\"a\"", "td", "1",
           {{1, "bad", "tdsls.orno", "tcorno", -2, 2, 4, 3}});
    // The table name is the error's first argument.
    EXPECT_EQ(object.fetchTableInfo("tdsls040", info, true, true), DS_LINK);
    EXPECT_EQ(object.getError().args[0], "tdsls040");
    EXPECT_EQ(info, nullptr);
}

} // namespace
