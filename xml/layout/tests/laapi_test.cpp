// The LA entry points bound by name, as the library's callers bind them.
#include "labinding.h"
#include "reportfixture.h"

#include "qktest.h"

#include <cstring>
#include <set>
#include <sstream>

using laytest::XmlElem;

namespace {

// Prefix of every text errorString returns for a code the library knows; the expected texts are
// built as this plus the message, so it must match the library byte for byte, spelling included.
const std::string kHead = "Error occured in Layout Extractor (qklayoutreader) module:\n";

// Loads and binds the library once, on first use, and hands every test the same table of entry
// points; the function-local static is initialised only once even if several callers reach it.
const laytest::Api &api() {
    static laytest::Api a = [] {
        laytest::Api api{};
        HMODULE lib = LoadLibraryA("qklayoutreader.dll");
        // Without the library or any one of its entry points no test can run, so the process stops
        // at once instead of failing each test with a null call.
        if (lib == nullptr || !laytest::bindAll(lib, api))
            std::abort();
        return api;
    }();
    return a;
}

// Gives each test a handle of its own: SetUp opens it before the body runs and TearDown releases
// it afterwards, so no model or error text carries over from one test to the next.
class LayoutApi : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // A fatal failure here skips the test body, so a test never runs on a handle the library
        // refused.
        ASSERT_EQ(api().init(&h_), LA_SUCCESS);
        // Zero is never a valid handle (HandlesAreCheckedIds passes 0 as a bad one), so init must
        // write a nonzero id.
        ASSERT_NE(h_, 0u);
    }
    void TearDown() override {
        // Runs even when SetUp failed and left h_ at 0; cleanUp of an unknown handle returns
        // LA_SUCCESS, so this is harmless.
        api().cleanUp(h_);
        RootFixture::TearDown();
    }

    // Writes the report to a new file on each call (report1.xml, report2.xml, ...), so a second
    // extraction in the same test never rewrites the file of the first; the path stays in file_ so
    // it outlives the call.
    LAStatus extract(const XmlElem &doc, const std::string &prolog = "") {
        file_ = path("report" + std::to_string(++n_) + ".xml");
        EXPECT_TRUE(laytest::writeReport(file_, doc, prolog));
        return api().extract(h_, file_.c_str());
    }
    // Texts longer than the 1023 characters that fit are cut by the library, as StatusTexts shows
    // for small buffers.
    std::string error(LAStatus code) {
        char text[1024];
        api().errorString(h_, code, text, sizeof text);
        return text;
    }
    // Seeds the count with -2, a value the library never reports: -1 is its answer for an unknown
    // index and 0 for an empty model, so a call that writes nothing shows up as -2.
    int32_t count(PFN_LAGetNumSection fn) {
        int32_t n = -2;
        EXPECT_EQ(fn(h_, &n), LA_SUCCESS);
        return n;
    }
    // Sizes the result from numSection, then fetches each section by its zero-based index; every
    // index below the count must succeed.
    std::vector<LA_SECTION> sections() {
        std::vector<LA_SECTION> out(count(api().numSection));
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(api().section(h_, static_cast<int32_t>(i), &out[i]), LA_SUCCESS);
        return out;
    }
    // Zero-initialised so that a failed fetch yields an all-zero field rather than stack garbage.
    LA_FIELD field(int32_t s, int32_t l, int32_t f) {
        LA_FIELD out{};
        EXPECT_EQ(api().field(h_, s, l, f, &out), LA_SUCCESS);
        return out;
    }
    int32_t sectionOf(const char *layoutId) {
        int32_t s = -1;
        api().searchLayout(h_, layoutId, &s);
        return s;
    }

    // Set by SetUp; 0 until init succeeds.
    LAHANDLE h_ = 0;
    std::string file_;
    // Counter behind extract's file names; starts at 0, so the first name is report1.xml.
    int n_ = 0;
};

// A report whose head holds the given input fields and layouts only.
XmlElem withHead(std::vector<XmlElem> inputFields, std::vector<XmlElem> layouts) {
    // Drops every child of head, the base report's layouts included, then adds one input_fields
    // element followed by the layouts in the given order; that order is the order the sections
    // come out in.
    XmlElem doc = laytest::baseReport();
    XmlElem *head = doc.select("head");
    head->children.clear();
    XmlElem fields("input_fields");
    fields.children = std::move(inputFields);
    head->add(fields);
    for (auto &l : layouts)
        head->add(l);
    return doc;
}

// A sort sequence of "99" marks a field that is not a sort level: with "1", "2" and "99",
// GroupSectionsAreCompleted gets two levels. Values such as 5000 or -3 are rejected with code 138.
XmlElem input(const std::string &name, const std::string &seq, const std::string &type = "String") {
    XmlElem e("input_field");
    e.set("name", name).set("fldtype", type).set("sortseq", seq);
    return e;
}

// need is always "1". Only a layout given items gets a line; its id is the layout id plus ".1",
// the same pattern the library uses for the lines of the sections it adds (before.cust.1.1).
XmlElem layout(const std::string &id, const std::string &type, const std::string &seq,
               std::vector<XmlElem> items = {}) {
    XmlElem l("layout");
    l.set("id", id).set("need", "1").set("type", type).set("sortseq", seq);
    if (!items.empty()) {
        XmlElem line("lline");
        line.set("id", id + ".1");
        line.children = std::move(items);
        l.add(line);
    }
    return l;
}

// Sets every attribute whose absence MissingRequiredParts shows to be an error for a field
// (fldname, col, width, bold, reverse, underline, mintext, maxtext, barcode, color, dlink), so a
// field built here fails only through what a test changes afterwards.
XmlElem plainField(const std::string &name, int col, int width = 8) {
    XmlElem f("field");
    for (const char *a : {"bold", "reverse", "underline"})
        f.set(a, "No");
    for (const char *a : {"mintext", "maxtext", "barcode"})
        f.set(a, "0");
    f.set("fldname", name).set("col", std::to_string(col)).set("width", std::to_string(width));
    f.set("color", "Black").set("dlink", "No").set("fldtype", "String");
    return f;
}

// A text item needs only its column and content.
XmlElem text(int col, const std::string &content) {
    XmlElem t("text");
    t.set("col", std::to_string(col)).set("content", content);
    return t;
}

} // namespace

// exportedNames reads the shared object's symbol table. Exactly 27 exports, each starting with
// "LA"; rfind at position 0 is a prefix test.
TEST_F(LayoutApi, ExportsExactlyItsFamily) {
    std::set<std::string> names = qk::test::exportedNames(qk::test::binDir() + "/qklayoutreader.so");
    EXPECT_EQ(names.size(), 27u);
    for (const auto &n : names)
        EXPECT_EQ(n.rfind("LA", 0), 0u) << n;
}

// Both 0 and an arbitrary id are refused by every handle-taking call, while cleanUp of an unknown
// handle still reports success.
TEST_F(LayoutApi, HandlesAreCheckedIds) {
    const auto &a = api();
    LA_RPTINFO r;
    int32_t n, m;
    char buf[64];
    // The loop runs every call twice, once per bad handle.
    for (LAHANDLE bad : {0u, 0xDEADBEEFu}) {
        EXPECT_EQ(a.extract(bad, "x.xml"), LA_INVALID_HANDLE);
        EXPECT_EQ(a.extractA(bad, "x.xml"), LA_INVALID_HANDLE);
        EXPECT_EQ(a.head(bad, "x.xml", buf, 8, buf, 8, buf, 8), LA_INVALID_HANDLE);
        EXPECT_EQ(a.rptInfo(bad, &r), LA_INVALID_HANDLE);
        EXPECT_EQ(a.numSection(bad, &n), LA_INVALID_HANDLE);
        EXPECT_EQ(a.numLine(bad, 0, &n), LA_INVALID_HANDLE);
        EXPECT_EQ(a.searchRow(bad, "a.1", &n, &m), LA_INVALID_HANDLE);
        EXPECT_EQ(a.numDbTable(bad, &n), LA_INVALID_HANDLE);
        EXPECT_EQ(a.cleanUp(bad), LA_SUCCESS);
    }
    // A cleaned-up handle is unknown from then on.
    LAHANDLE other = 0;
    // initA must hand out a new id, different from the fixture's open handle.
    ASSERT_EQ(a.initA(&other), LA_SUCCESS);
    EXPECT_NE(other, h_);
    EXPECT_EQ(a.cleanUpA(other), LA_SUCCESS);
    // After cleanUpA the id is forgotten, so a call that worked a moment earlier now fails with
    // LA_INVALID_HANDLE.
    EXPECT_EQ(a.numSection(other, &n), LA_INVALID_HANDLE);
}

// errorString accepts handle 0 for general codes; only texts that depend on an extraction need a
// live handle.
TEST_F(LayoutApi, StatusTexts) {
    const auto &a = api();
    char text[512];
    EXPECT_EQ(a.errorString(0, LA_INVALID_HANDLE, text, sizeof text), LA_SUCCESS);
    EXPECT_EQ(text, kHead + "Invalid Layout Extractor (qklayoutreader) object handle.");
    // LA_INVALID_XML asked with handle 0 has no recorded text, so the library falls back to its
    // generic message, which carries no kHead prefix.
    a.errorString(0, LA_INVALID_XML, text, sizeof text);
    EXPECT_STREQ(text, "Unknown error in Layout Extractor (qklayoutreader).");
    a.errorString(h_, LA_INVALID_DBFIELD_TYPE, text, sizeof text);
    EXPECT_EQ(text, kHead + "Invalid database field type.");
    // Cut to the buffer; a size of 0 writes nothing.
    std::memset(text, 'x', sizeof text);
    // A size of 11 leaves room for 10 characters plus the terminator: "Error occu" is the first 10
    // characters of the header.
    EXPECT_EQ(a.errorStringA(0, LA_SUCCESS, text, 11), LA_SUCCESS);
    EXPECT_STREQ(text, "Error occu");
    text[0] = 'x';
    a.errorString(0, LA_SUCCESS, text, 0);
    EXPECT_EQ(text[0], 'x');
    // The last error text stays until the next XML error, also after a success.
    EXPECT_EQ(extract(laytest::baseReport()), LA_SUCCESS);
    // Code 121 belongs to the XML errors, whose text is the last XML message recorded on the
    // handle rather than a fixed one; a fresh handle that has only had a successful extraction has
    // none, hence "".
    EXPECT_EQ(error(121), "");
}

// Before any extraction a handle holds an empty model: no sections, no tables, empty display
// formats.
TEST_F(LayoutApi, EmptyModelAndIndexes) {
    const auto &a = api();
    // Seeded with 7 so that the -1 written for an unknown index is visible.
    int32_t n = 7, m = 7;
    LA_SECTION sec;
    LA_DISPFORMAT d;
    EXPECT_EQ(count(a.numSection), 0);
    EXPECT_EQ(count(a.numDbTable), 0);
    ASSERT_EQ(a.dispFormat(h_, &d), LA_SUCCESS);
    EXPECT_STREQ(d.text[0], "");
    // An empty path and a null path both fail as unreadable XML rather than crashing.
    EXPECT_EQ(a.extract(h_, ""), LA_INVALID_XML);
    EXPECT_EQ(a.extractA(h_, nullptr), LA_INVALID_XML);

    ASSERT_EQ(extract(laytest::baseReport()), LA_SUCCESS);
    int32_t count_ = count(a.numSection);
    // Section indexes are zero-based: -1 and the count itself are both one past a valid end.
    EXPECT_EQ(a.section(h_, -1, &sec), LA_NOT_FOUND);
    EXPECT_EQ(a.section(h_, count_, &sec), LA_NOT_FOUND);
    // A null output pointer is reported as an internal error, not as a missing item.
    EXPECT_EQ(a.section(h_, 0, nullptr), LA_INTERNAL_ERROR);
    EXPECT_EQ(a.rptInfo(h_, nullptr), LA_INTERNAL_ERROR);
    // numLine and numField answer an out-of-range index with LA_SUCCESS and a count of -1, unlike
    // section, line and field, which return LA_NOT_FOUND.
    EXPECT_EQ(a.numLine(h_, count_, &n), LA_SUCCESS);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(a.numField(h_, 0, 99, &n), LA_SUCCESS);
    EXPECT_EQ(n, -1);
    LA_LINE line;
    // Section 0 of the base report has a single line, so line index 1 is already past its end.
    EXPECT_EQ(a.line(h_, 0, 1, &line), LA_NOT_FOUND);
    LA_FIELD f;
    EXPECT_EQ(a.field(h_, 0, 0, 5, &f), LA_NOT_FOUND);
    LA_DBFIELD db;
    // A failed name search still writes -1 to the index.
    EXPECT_EQ(a.dbFieldByName(h_, "no_such_field", &n, &db), LA_NOT_FOUND);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(a.searchTable(h_, "no_such_field", &n), LA_NOT_FOUND);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(a.searchName(h_, "DTLa", &n), LA_SUCCESS);
    // Row ids end in a 1-based line number, but the row written is 0-based: "detail.1.2" gives row
    // 1.
    EXPECT_EQ(a.searchRow(h_, "detail.1.2", &n, &m), LA_SUCCESS);
    EXPECT_EQ(m, 1);
    // Unknown layout: both outputs are set to -1.
    EXPECT_EQ(a.searchRow(h_, "detail.9.1", &n, &m), LA_NOT_FOUND);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(m, -1);
}

// Each required attribute removed or blanked, and each required element
// removed, fails with its code and text.
TEST_F(LayoutApi, MissingRequiredParts) {
    // One row per required part; code is an int so the table can hold codes without named
    // constants, and it is cast to LAStatus when compared.
    const struct {
        const char *path; // "" is the root
        const char *attr; // null: the element itself is removed
        int code;
        const char *message;
    } cases[] = {
        {"", "id", 121, "Invalid report ID in XML file."},
        {"", "date", 123, "Invalid report date in XML file."},
        {"", "lmargin", 125, "Invalid report left margin in XML file."},
        {"", "tmargin", 126, "Invalid report top margin in XML file."},
        {"", "bmargin", 127, "Invalid report bottom margin in XML file."},
        {"", "fmargin", 128, "Invalid report footer margin in XML file."},
        {"", "plen", 129, "Invalid report length in XML file."},
        {"", "pwidth", 130, "Invalid report width in XML file."},
        {"", "font", 131, "Invalid report font in XML file."},
        {"", "cols", 132, "Invalid report columns in XML file."},
        {"", "repexp", 134, "Invalid report REPEXP in XML file."},
        {"head", nullptr, 136, "Missing <head> in XML file."},
        {"head/input_fields/input_field[name=orders.custno]", "name", 137,
         "Invalid input_field name in XML file."},
        {"head/input_fields/input_field[name=orders.custno]", "fldtype", 166,
         "Invalid input_field type in XML file."},
        {"head/input_fields/input_field[name=orders.custno]", "sortseq", 138,
         "Invalid sort sequence in the input_field <orders.custno> in XML file."},
        {"displayformats", nullptr, 350, "Missing <displayformats> in XML file."},
        {"displayformats/dateformat", nullptr, 308, "Invalid date format in XML file."},
        {"displayformats/datesep", nullptr, 300, "Invalid date separator in XML file."},
        {"displayformats/timesep", nullptr, 301, "Invalid time separator in XML file."},
        {"displayformats/thousep", nullptr, 302, "Invalid thousand separator in XML file."},
        {"displayformats/radixchar", nullptr, 303, "Invalid radix character in XML file."},
        {"head/layout[id=detail.1]", "id", 140, "Invalid layout ID in XML file."},
        {"head/layout[id=detail.1]", "need", 141,
         "Invalid number of needed line in layout <detail.1> in XML file."},
        {"head/layout[id=detail.1]", "type", 143, "Invalid type in layout <detail.1> in XML file."},
        {"head/layout/lline[id=detail.1.1]", "id", 148, "Invalid line ID in XML file."},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "fldname", 151,
         "Invalid field name in line <detail.1.1> in XML file."},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "col", 152,
         "Invalid field column in field <orders.amount> in line <detail.1.1> in XML file."},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "width", 153,
         "Invalid field width in field <orders.amount> in line <detail.1.1> in XML file."},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "bold", 155,
         "Invalid bold in field <orders.amount> in line <detail.1.1> in XML file."},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "reverse", 156,
         "Invalid reverse in field <orders.amount> in line <detail.1.1> in XML file."},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "underline", 157,
         "Invalid underline in field <orders.amount> in line <detail.1.1> in XML file."},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "mintext", 159,
         "Invalid min text in field <orders.amount> in line <detail.1.1> in XML file"},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "maxtext", 160,
         "Invalid max text in field <orders.amount> in line <detail.1.1> in XML file."},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "barcode", 161,
         "Invalid barcode in field <orders.amount> in line <detail.1.1> in XML file."},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "color", 162,
         "Invalid colour in field <orders.amount> in line <detail.1.1> in XML file."},
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.amount]", "dlink", 305,
         "Invalid dlink in field <orders.amount> in line <detail.1.1> in XML file."},
        {"head/layout/lline[id=page.head.1]/special[type=Page No.]", "type", 173,
         "Invalid special type in line <page.head.1> in XML file."},
        {"head/layout/lline[id=page.head.1]/special[type=Page No.]", "col", 174,
         "Invalid column in special type <Page No.> in line <page.head.1> in XML file."},
        {"head/layout/lline[id=page.head.1]/special[type=Page No.]", "width", 175,
         "Invalid width in special type <Page No.> in line <page.head.1> in XML file."},
        {"head/layout/lline[id=page.head.1]/special[type=Page No.]", "height", 181,
         "Invalid height in special type <Page No.> in line <page.head.1> in XML file."},
        {"head/layout/lline[id=page.head.1]/text[col=30]", "col", 184,
         "Invalid column in line <page.head.1> in XML file."},
    };
    // Each attribute case runs twice, once removed and once set to two spaces, so whitespace-only
    // values must count as missing; element cases run only once.
    for (const auto &c : cases) {
        for (bool blank : {false, true}) {
            if (c.attr == nullptr && blank)
                continue;
            XmlElem doc = laytest::baseReport();
            if (c.attr == nullptr) {
                ASSERT_TRUE(doc.erase(c.path)) << c.path;
            } else {
                // An empty path selects the root element itself.
                XmlElem *e = *c.path == 0 ? &doc : doc.select(c.path);
                ASSERT_NE(e, nullptr) << c.path;
                if (blank)
                    e->set(c.attr, "  ");
                else
                    e->remove(c.attr);
            }
            std::string what =
                std::string(c.path) + " " + (c.attr ? c.attr : "") + (blank ? " blank" : " missing");
            EXPECT_EQ(extract(doc), c.code) << what;
            // The text is asked for with the same code that came back, so kHead plus the row's
            // message must be what the library recorded.
            EXPECT_EQ(error(static_cast<LAStatus>(c.code)), kHead + c.message) << what;
            // A failed extraction must leave no partial model: no sections and no database fields.
            EXPECT_EQ(count(api().numSection), 0) << what;
            EXPECT_EQ(count(api().numDbField), 0) << what;
        }
    }
}

// Values that are present but unusable fail with the same codes and texts as missing ones.
TEST_F(LayoutApi, InvalidValues) {
    const struct {
        const char *path;
        const char *attr;
        const char *value;
        int code;
        const char *message;
    } cases[] = {
        {"head/layout[id=before.orders.custno.1]", "id", "before.1", 146,
         "Invalid group by field in layout <before.1> in XML file."},
        {"head/input_fields/input_field[name=orders.custno]", "sortseq", "5000", 138,
         "Invalid sort sequence in the input_field <orders.custno> in XML file."},
        {"head/input_fields/input_field[name=orders.custno]", "sortseq", "-3", 138,
         "Invalid sort sequence in the input_field <orders.custno> in XML file."},
        // A field type without a type letter has no database column.
        {"head/layout/lline[id=detail.1.1]/field[fldname=orders.ref]", "fldtype", "Currency", 120,
         "Invalid database field type."},
    };
    for (const auto &c : cases) {
        XmlElem doc = laytest::baseReport();
        // Every path here exists in the base report, so select is not checked for null.
        doc.select(c.path)->set(c.attr, c.value);
        EXPECT_EQ(extract(doc), c.code) << c.value;
        EXPECT_EQ(error(static_cast<LAStatus>(c.code)), kHead + c.message) << c.value;
    }
    // Without layouts.
    XmlElem doc = laytest::baseReport();
    // erase removes one matching element per call and returns false once none is left, so the
    // empty loop removes every layout.
    while (doc.erase("head/layout")) {
    }
    EXPECT_EQ(extract(doc), 139);
    EXPECT_EQ(error(139), kHead + "Missing <layout> in XML file.");
}

// A report without user_info still extracts, with the locale falling back to ISO-8859-1.
TEST_F(LayoutApi, MissingUserInfoFallsBack) {
    XmlElem doc = laytest::baseReport();
    doc.erase("user_info");
    ASSERT_EQ(extract(doc), LA_SUCCESS);
    LA_USERINFO u;
    ASSERT_EQ(api().userInfo(h_, &u), LA_SUCCESS);
    EXPECT_STREQ(u.locale, "ISO-8859-1");
    // Although the extraction succeeded, the warning is recorded as the XML error text and
    // returned for code 121, whose own message is about the report id.
    EXPECT_EQ(error(121), kHead + "Missing <user_info> in XML file.");
}

// Each extraction replaces the whole model rather than adding to it.
TEST_F(LayoutApi, SecondExtractionReplacesTheModel) {
    ASSERT_EQ(extract(laytest::baseReport()), LA_SUCCESS);
    XmlElem small = withHead({input("a", "99")}, {layout("detail.1", "Detail", "", {plainField("a", 1)})});
    ASSERT_EQ(extract(small), LA_SUCCESS);
    EXPECT_EQ(count(api().numSection), 1);
    // One field plus the marker the section adds gives 2 database fields.
    EXPECT_EQ(count(api().numDbField), 2);
    XmlElem broken = laytest::baseReport();
    broken.remove("id");
    // A failing extraction empties the model too: counts drop to 0 and the report info reads back
    // as blanks, with -1 for the left margin.
    EXPECT_EQ(extract(broken), 121);
    EXPECT_EQ(count(api().numSection), 0);
    EXPECT_EQ(count(api().numDbField), 0);
    LA_RPTINFO r;
    ASSERT_EQ(api().rptInfo(h_, &r), LA_SUCCESS);
    EXPECT_STREQ(r.reportId, "");
    EXPECT_EQ(r.leftMargin, -1);
}

// A database table holds at most 50 fields: 49 fields plus the marker make 50 and one table, 50
// plus the marker make 51 and a second table.
TEST_F(LayoutApi, DatabaseTablesOfFiftyFields) {
    for (int fields : {49, 50}) {
        std::vector<XmlElem> inputs, items;
        for (int i = 0; i < fields; ++i) {
            inputs.push_back(input("f" + std::to_string(i), "99"));
            // Columns 1, 3, 5, ... with width 1 keep the fields from overlapping; the last of 50
            // sits at column 99.
            items.push_back(plainField("f" + std::to_string(i), i * 2 + 1, 1));
        }
        ASSERT_EQ(extract(withHead(inputs, {layout("detail.1", "Detail", "", items)})), LA_SUCCESS);
        EXPECT_EQ(count(api().numDbField), fields + 1); // and the section's marker
        EXPECT_EQ(count(api().numDbTable), fields == 49 ? 1 : 2);
    }
    LA_DBFIELD db;
    int32_t index = -1, table = -1;
    ASSERT_EQ(api().dbFieldByName(h_, "f49", &index, &db), LA_SUCCESS);
    // The marker is entry 0, so f0..f49 are entries 1..50 and f49, the 51st field, is the first
    // column of table 1.
    EXPECT_EQ(index, 50);
    EXPECT_EQ(db.table, 1);
    EXPECT_EQ(db.column, 0);
    EXPECT_EQ(api().searchTable(h_, "f49", &table), LA_SUCCESS);
    EXPECT_EQ(table, 1);
}

// Sort fields with no layout of their own get generated sections named by kind, level and the
// suffix "a".
TEST_F(LayoutApi, GroupSectionsAreCompleted) {
    // Header, Detail and Footer with two sort levels: headers for both levels
    // with their group-by fields, no footers.
    ASSERT_EQ(extract(withHead({input("cust", "1"), input("order", "2"), input("amt", "99")},
                               {layout("ph", "Header", "", {text(1, "Orders")}),
                                layout("detail.1", "Detail", "", {plainField("amt", 1)}),
                                layout("pf", "Footer", "", {text(1, "end")})})),
              LA_SUCCESS);
    std::vector<std::string> names;
    for (const auto &s : sections())
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"PHa", "GH1a", "GH2a", "DTLa", "PFa"}));
    LA_SECTION gh;
    // Section 1 is the generated header of level 1, made from the "before." prefix, the sort field
    // name and ".1", and flagged as having its group-by field added.
    ASSERT_EQ(api().section(h_, 1, &gh), LA_SUCCESS);
    EXPECT_STREQ(gh.layoutId, "before.cust.1");
    EXPECT_EQ(gh.groupByAdded, 1);
    // The generated section's only line holds a field of the sort field itself.
    LA_FIELD fake = field(1, 0, 0);
    EXPECT_STREQ(fake.dbName, "cust");
    EXPECT_EQ(fake.width, 4);
    EXPECT_EQ(fake.height, 0);
    LA_LINE line;
    ASSERT_EQ(api().line(h_, 1, 0, &line), LA_SUCCESS);
    EXPECT_STREQ(line.lineId, "before.cust.1.1");

    // GH1, GH2, Detail, GF2, GF1 with three sort levels: a GF of level 3
    // before the GF of level 2, no GH of level 3.
    ASSERT_EQ(extract(withHead({input("a", "1"), input("b", "2"), input("c", "3")},
                               {layout("before.a.1", "Before.field", "1", {plainField("a", 1)}),
                                layout("before.b.1", "Before.field", "2", {plainField("b", 1)}),
                                layout("detail.1", "Detail", "", {plainField("c", 1)}),
                                layout("after.b.1", "After.field", "2", {plainField("b", 1)}),
                                layout("after.a.1", "After.field", "1", {plainField("a", 1)})})),
              LA_SUCCESS);
    names.clear();
    for (const auto &s : sections())
        names.push_back(std::string(s.name) + ":" + s.layoutId);
    EXPECT_EQ(names, (std::vector<std::string>{"GH1a:before.a.1", "GH2a:before.b.1", "DTLa:detail.1",
                                               "GF3a:after.c.1", "GF2a:after.b.1", "GF1a:after.a.1"}));
}

// Box-drawing text in a header is split into runs of line characters and runs of other text;
// neighbouring line runs merge into one field.
TEST_F(LayoutApi, BoxLinesAreMergedAndCut) {
    const std::string h5 = "\u2500\u2500\u2500\u2500\u2500", h3 = "\u2500\u253C\u2500";
    ASSERT_EQ(
        extract(withHead({}, {layout("ph", "Header", "",
                                     {text(10, h5), text(15, h3), text(30, "a\u2502b \u2502 \u2500\u2500x"),
                                      text(40, "A\U0001F600B\u2500C\u2502D")})})),
        LA_SUCCESS);
    int32_t n = 0;
    ASSERT_EQ(api().numField(h_, 0, 0, &n), LA_SUCCESS);
    std::vector<std::string> got;
    for (int32_t i = 0; i < n; ++i) {
        LA_FIELD f = field(0, 0, i);
        std::string c;
        for (const char *p = f.content; *p; ++p)
            c += *p == 1 ? '-' : *p == 2 ? '|' : *p;
        got.push_back(std::to_string(f.column) + "/" + std::to_string(f.width) + ":" + c);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"10/8:--------", "30/1:a", "31/1:|", "32/2:b ", "34/1:|",
                                             "36/2:--", "38/1:x",
                                             // U+1F600 is "??" in the report's code page
                                             "40/4:A??B", "44/1:-", "45/1:C", "46/1:|", "47/1:D"}));
}

// Two names of 71 characters, equal in their first 70, must still yield distinct database columns,
// each name cut to at most 63 characters.
TEST_F(LayoutApi, LongNamesKeepTheirOwnColumns) {
    const std::string base(70, 'n');
    XmlElem doc = withHead(
        {input(base + "1", "99", "Long"), input(base + "2", "99", "Long")},
        {layout("detail.1", "Detail", "",
                {plainField(base + "1", 1).set("fldtype", "Long").set("dlink", "Yes").set("dc_expr", "x"),
                 plainField(base + "2", 10).set("fldtype", "Long").set("difo", "%d")})});
    // The first field has dlink set to "Yes" and a dc_expr, and the model gives it a separate
    // print value column.
    ASSERT_EQ(extract(doc), LA_SUCCESS);
    std::set<std::string> names;
    int32_t n = count(api().numDbField);
    for (int32_t i = 0; i < n; ++i) {
        LA_DBFIELD db;
        ASSERT_EQ(api().dbField(h_, i, &db), LA_SUCCESS);
        EXPECT_LE(std::strlen(db.name), 63u);
        names.insert(db.name);
    }
    EXPECT_EQ(n, 4); // marker, value, print value, second value
    EXPECT_EQ(names.size(), 4u);
    LA_FIELD first = field(0, 0, 0), second = field(0, 0, 1);
    // The print value column and the two value columns all have different names, so a shortened
    // name never collides.
    EXPECT_STRNE(first.dbName, first.printValueName);
    EXPECT_STRNE(first.dbName, second.dbName);
    int32_t index = -1;
    LA_DBFIELD db;
    EXPECT_EQ(api().dbFieldByName(h_, first.printValueName, &index, &db), LA_SUCCESS);
    // The print value column is typed 'S' even though its field is a Long.
    EXPECT_EQ(db.type, 'S');
}

// head reads only the identifying values of another file and leaves the handle's model as it was.
TEST_F(LayoutApi, ReportHeadOnly) {
    ASSERT_EQ(extract(laytest::baseReport()), LA_SUCCESS);
    XmlElem other = laytest::baseReport();
    other.set("id", "R200").set("desc", "Another report");
    std::string otherFile = path("other.xml");
    ASSERT_TRUE(laytest::writeReport(otherFile, other));
    char id[4], date[64], desc[64];
    std::memset(date, 'x', sizeof date);
    // A 4-byte id buffer holds "R20" plus the terminator, and a date size of 0 writes nothing, as
    // the 'x' fill shows.
    ASSERT_EQ(api().head(h_, otherFile.c_str(), id, sizeof id, date, 0, desc, sizeof desc), LA_SUCCESS);
    EXPECT_STREQ(id, "R20");
    EXPECT_EQ(date[0], 'x');
    EXPECT_STREQ(desc, "Another report");
    // The A variant cuts the same way: 8 bytes give "Another" and its terminator.
    ASSERT_EQ(api().headA(h_, otherFile.c_str(), id, sizeof id, date, sizeof date, desc, 8), LA_SUCCESS);
    EXPECT_STREQ(id, "R20");
    EXPECT_STREQ(desc, "Another");
    LA_RPTINFO r;
    ASSERT_EQ(api().rptInfo(h_, &r), LA_SUCCESS);
    EXPECT_STREQ(r.reportId, "R100"); // the model is untouched
    other.remove("date");
    ASSERT_TRUE(laytest::writeReport(otherFile, other));
    // head checks its values like extract does: a missing date gives the same 123.
    EXPECT_EQ(api().head(h_, otherFile.c_str(), id, sizeof id, date, sizeof date, desc, sizeof desc), 123);
    EXPECT_EQ(api().head(h_, "", id, sizeof id, date, sizeof date, desc, sizeof desc), LA_INVALID_XML);
}

// Elements nested beyond the bound are refused as the scanner meets them,
// wherever they are (a skipped body still costs the scanner a level each),
// with a text that says why; sort groups nested as deep as the body extractor
// allows are still read.
TEST_F(LayoutApi, DeeplyNestedElementsAreRefusedBeforeTheDocumentIsBuilt) {
    const std::string doc = laytest::toXml(laytest::baseReport());
    // Builds levels opening tags followed by as many closing tags; reserve sizes the string once,
    // since the million-level case would otherwise grow it many times.
    auto nested = [](const char *name, int levels, const char *attributes) {
        std::string open = std::string("<") + name + attributes + ">", close = std::string("</") + name + ">";
        std::string text;
        text.reserve(static_cast<size_t>(levels) * (open.size() + close.size()));
        for (int i = 0; i < levels; ++i)
            text += open;
        for (int i = 0; i < levels; ++i)
            text += close;
        return text;
    };
    const struct Case {
        const char *what, *before;
        std::string inserted;
        bool refused;
    } cases[] = {
        {"a million levels in the head", "</head>", nested("x", 1000000, ""), true},
        {"100,000 levels in the body", "</body>", nested("x", 100000, ""), true},
        {"1,025 levels in the head", "</head>", nested("x", 1025, ""), true},
        {"300 sort groups in the body", "</body>", nested("sortgroup", 300, " id=\"1\""), false},
    };
    for (const Case &c : cases) {
        std::string xml = doc;
        size_t at = xml.find(c.before);
        ASSERT_NE(at, std::string::npos) << c.what;
        // The nesting goes in just before the closing tag of head or body, so it is counted on top
        // of the depth of its parent elements.
        xml.insert(at, c.inserted);
        // All cases write to the same file name, so each overwrites the previous document.
        std::string file = writeFile("deep.xml", xml);
        LAStatus st = api().extract(h_, file.c_str());
        if (!c.refused) {
            EXPECT_EQ(st, LA_SUCCESS) << c.what << ": " << error(st);
            continue;
        }
        EXPECT_EQ(st, LA_INVALID_XML) << c.what;
        // The refusal text names the file and the bound of 1024 levels; 1,025 levels of x alone
        // already exceed it.
        EXPECT_EQ(error(st),
                  kHead + "Invalid XML file " + file + ": its elements are nested deeper than 1024 levels.")
            << c.what;
        // head goes through the same scanner and refuses the file as well, although it reads only
        // the root's attributes.
        char id[64], date[64], desc[1024];
        EXPECT_EQ(api().head(h_, file.c_str(), id, sizeof id, date, sizeof date, desc, sizeof desc),
                  LA_INVALID_XML)
            << c.what;
    }
}

// Escaped characters are text however many a report holds (more references
// to the predefined entities than the bound on entity expansions): in the
// body, which the layout extractor leaves out but still reads, and in the
// values of the head that the model keeps.
TEST_F(LayoutApi, EscapedCharactersAreTextHoweverMany) {
    // Each case pairs head values with body rows whose text the serializer writes as character
    // references.
    const struct Case {
        const char *what;
        std::string description, help, bodyText;
        int bodyRows;
    } cases[] = {
        {"10,500 rows of the body each holding A&B", "Orders by customer", "Orders of the month", "A&B",
         10500},
        {"the head's description and help text, 9,000 rows of the body", std::string(1000, '<'),
         std::string(1000, '&'), "\"", 9000},
    };
    for (const Case &c : cases) {
        XmlElem doc = laytest::baseReport();
        doc.set("desc", c.description).set("helptxt", c.help);
        XmlElem row("e");
        row.text = c.bodyText;
        for (int i = 0; i < c.bodyRows; ++i)
            doc.select("body")->add(row);
        std::string file = writeFile("escaped.xml", laytest::toXml(doc));

        LAStatus st = api().extract(h_, file.c_str());
        ASSERT_EQ(st, LA_SUCCESS) << c.what << ": " << error(st);
        LA_RPTINFO r;
        ASSERT_EQ(api().rptInfo(h_, &r), LA_SUCCESS);
        // The head values must come back as the literal characters: 1,000 '<' stay 1,000 '<', not
        // the references they were written as.
        EXPECT_EQ(r.description, c.description) << c.what;
        EXPECT_EQ(r.helpText, c.help) << c.what;
        // desc has room for the 1,000-character description plus its terminator.
        char id[64], date[64], desc[1024];
        ASSERT_EQ(api().head(h_, file.c_str(), id, sizeof id, date, sizeof date, desc, sizeof desc),
                  LA_SUCCESS)
            << c.what;
        EXPECT_EQ(desc, c.description) << c.what;
    }
}

TEST_F(LayoutApi, RejectedDocuments) {
    // The head element is never closed, so the document is not well-formed.
    std::string bad = writeFile("bad.xml", "<?xml version=\"1.0\"?>\n<report id=\"R1\"><head></report>\n");
    EXPECT_EQ(api().extract(h_, bad.c_str()), LA_INVALID_XML);
    // The parse error text names the file that failed.
    EXPECT_EQ(error(LA_INVALID_XML), kHead + "Invalid XML file.  MSXml.dll fails to parse " + bad + ".");
    std::string missing = path("missing.xml");
    // A file that does not exist fails with the same code as a malformed one.
    EXPECT_EQ(api().extract(h_, missing.c_str()), LA_INVALID_XML);
    // An internal entity is refused before it expands: 145 KB that would
    // grow to 900 MB of help text.
    std::string amplified =
        writeFile("amplified.xml", laytest::withAmplifiedEntity(laytest::baseReport(), "helptxt"));
    EXPECT_EQ(api().extract(h_, amplified.c_str()), LA_INVALID_XML);
    EXPECT_EQ(error(LA_INVALID_XML),
              kHead + "Invalid XML file.  MSXml.dll fails to parse " + amplified + ".");

    // An external entity is never fetched: its text does not reach the model.
    std::string secret = writeFile("secret.txt", "TOPSECRET");
    XmlElem doc = laytest::baseReport();
    doc.set("helptxt", "help:&ext;");
    std::string xml =
        laytest::toXml(doc, "<!DOCTYPE report [<!ENTITY ext SYSTEM \"file://" + secret + "\">]>\n");
    // The serializer escapes '&'; put the reference back.
    xml.replace(xml.find("help:&amp;ext;"), 14, "help:&ext;");
    std::string file = writeFile("entity.xml", xml);
    LAStatus st = api().extract(h_, file.c_str());
    // Either outcome is accepted, rejection or success; if the report is read, its help text must
    // not hold the file's contents.
    if (st == LA_SUCCESS) {
        LA_RPTINFO r;
        ASSERT_EQ(api().rptInfo(h_, &r), LA_SUCCESS);
        EXPECT_EQ(std::string(r.helpText).find("TOPSECRET"), std::string::npos) << r.helpText;
    } else {
        EXPECT_EQ(st, LA_INVALID_XML);
    }
}
