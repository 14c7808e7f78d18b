/*
 * Builds report documents for the body-extractor tests as XmlElem trees and generates random body
 * documents for fuzzing. It also loads the layout and body reader libraries, runs extractions into
 * a folder, and reads back the tab-separated table and the memo file. The report builders start
 * from laytest::baseReport and replace its body with rows made by row, detail and sortgroup.
 * extract and createTables take the same path: the layout reader parses the report first, then its
 * handle goes to the body reader for the folder. readTable, Table::cell and readMemo let a test
 * follow a row's memo cell to its text.
 */
#include "bodyfixture.h"

#include "qktest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace bodytest {

// An element with only a name and no attributes or children, used for non-row tags such as
// pagebreak or emptyline.
XmlElem node(const std::string &name) { return XmlElem(name); }

// Each value becomes the text of one child "e", in order, so an empty list gives a row with no
// elements.
XmlElem row(const std::string &layout, const std::string &rc, const std::vector<std::string> &values) {
    XmlElem r("row");
    r.set("layout", layout).set("rc", rc);
    for (const auto &v : values) {
        XmlElem e("e");
        e.text = v;
        r.children.push_back(e);
    }
    return r;
}

// The children are moved in whole, so nested groups are built bottom-up and passed by value.
XmlElem sortgroup(const std::string &id, const std::string &value, std::vector<XmlElem> children) {
    XmlElem g("sortgroup");
    g.set("id", id).set("groupvalue", value);
    g.children = std::move(children);
    return g;
}

// Replaces every child of the base report's body, so whatever body baseReport carries is dropped
// and only the given rows remain.
XmlElem reportWithBody(std::vector<XmlElem> body) {
    XmlElem report = laytest::baseReport();
    XmlElem *b = report.select("body");
    b->children = std::move(body);
    return report;
}

// One detail record as two rows sharing rc: detail.1.1 holds amount, a fixed date, ref, "1" and
// "800", with pv "Open" on its fourth element. detail.1.2 holds note and "2", with pv "High" on
// its second element.
std::vector<XmlElem> detail(const std::string &rc, const std::string &amount, const std::string &ref,
                            const std::string &note) {
    XmlElem line1 = row("detail.1.1", rc, {amount, "01-03-24", ref, "1", "800"});
    line1.children[3].set("pv", "Open");
    XmlElem line2 = row("detail.1.2", rc, {note, "2"});
    line2.children[1].set("pv", "High");
    return {line1, line2};
}

// Each order wraps its details between the orderno header and footer rows inside a level-2 group.
// Customer 1001 has orders 5001 and 5002 and customer 1002 has order 6001.
XmlElem sampleReport() {
    auto order = [](const std::string &no, std::vector<XmlElem> details, const std::string &total) {
        std::vector<XmlElem> rows{row("before.orders.orderno.1.1", "1", {})};
        for (auto &d : details)
            rows.push_back(d);
        rows.push_back(row("after.orders.orderno.1.1", "1", {total}));
        return sortgroup("2", no, rows);
    };
    std::vector<XmlElem> first = detail("1", "120.50", "A-17", "First delivery");
    // A second detail.1.2 with the same rc 1 follows the record's two rows as a continuation of
    // its note.
    first.push_back(row("detail.1.2", "1", {"to the back door"}));
    std::vector<XmlElem> second = detail("2", "(30.00)", "", "Credit \"late\"");
    for (auto &r : second)
        first.push_back(r);
    return reportWithBody(
        {row("report.head.1", "1", {"Acme Ltd"}), row("page.head.1", "1", {}),
         sortgroup("1", "1001",
                   {row("before.orders.custno.1.1", "1", {"Customer:", "1001"}),
                    order("5001", first, "90.50"), order("5002", detail("1", "1,000", "B-2", ""), "1000"),
                    row("after.orders.custno.1.1", "1", {"3", "1,000.00"})}),
         sortgroup("1", "1002",
                   {row("before.orders.custno.1.1", "1", {"Customer:", "1002"}),
                    order("6001", detail("1", "5", "C-9", "Last"), "5"),
                    row("after.orders.custno.1.1", "1", {"1", "5.00"})}),
         row("page.foot.1", "1", {}), row("report.foot.1", "1", {"Order report", "1095.50"})});
}

// The ref input and the note field are copied by value as templates, so each added pair changes
// only the attributes set below. Field i is named orders.x<i>, sits at column 100+i and is a
// four-wide String. For example, extra 2 adds orders.x0 at column 100 and orders.x1 at column 101.
XmlElem wideReport(int extra) {
    XmlElem report = laytest::baseReport();
    XmlElem inputs = *report.select("head/input_fields/input_field[name=orders.ref]");
    XmlElem field =
        *report.select("head/layout[id=detail.1]/lline[id=detail.1.2]/field[fldname=orders.note]");
    XmlElem *fields = report.select("head/input_fields");
    XmlElem *line = report.select("head/layout[id=detail.1]/lline[id=detail.1.2]");
    for (int i = 0; i < extra; ++i) {
        std::string name = "orders.x" + std::to_string(i);
        XmlElem in = inputs;
        in.set("name", name);
        fields->add(in);
        XmlElem f = field;
        f.set("fldname", name).set("col", std::to_string(100 + i)).set("fldtype", "String").set("width", "4");
        line->add(f);
    }
    return report;
}

// Two full records (rc 1 and rc 3) surround rows that do not fit the layout: an unknown layout, a
// detail.1.1 with two values instead of five, and emptyline and unknowntag nodes.
XmlElem skippedRowsReport() {
    std::vector<XmlElem> rows{row("report.head.1", "1", {"Acme Ltd"}), row("nosuch.layout.1", "1", {"x"})};
    for (auto &r : detail("1", "1", "A", "n"))
        rows.push_back(r);
    rows.push_back(row("detail.1.1", "2", {"only", "two"}));
    for (auto &r : detail("3", "3", "C", "m"))
        rows.push_back(r);
    rows.push_back(node("emptyline"));
    rows.push_back(node("unknowntag"));
    return reportWithBody({sortgroup("1", "7", {sortgroup("2", "8", rows)})});
}

// Three level-2 groups under one level-1 group. The first two have an empty groupvalue and the
// third has "77", and their refs are R0, R1 and R2 with empty notes.
XmlElem fakeGroupValuesReport() {
    std::vector<XmlElem> body;
    for (int i = 0; i < 3; ++i) {
        std::vector<XmlElem> rows{row("before.orders.orderno.1.1", "1", {})};
        for (auto &r : detail("1", "1", "R" + std::to_string(i), ""))
            rows.push_back(r);
        body.push_back(sortgroup("2", i == 2 ? "77" : "", rows));
    }
    return reportWithBody({sortgroup("1", "1", body)});
}

// Each detail.1.2 carries note and "2", then v0..v94, one value for each of the 95 fields that
// wideReport added to that line.
XmlElem wideBodyReport() {
    XmlElem report = wideReport(95);
    std::vector<std::string> line2{"note", "2"};
    for (int i = 0; i < 95; ++i)
        line2.push_back("v" + std::to_string(i));
    XmlElem *body = report.select("body");
    body->children = {row("detail.1.1", "1", {"1", "01-03-24", "A", "1", "2"}), row("detail.1.2", "1", line2),
                      row("detail.1.1", "2", {"2", "02-03-24", "B", "1", "2"}),
                      row("detail.1.2", "2", line2)};
    return report;
}

// Reserves room for count records of two rows each plus the customer header and footer. The body
// ends with a page foot and has no report foot.
XmlElem longBodyReport(int count) {
    std::vector<XmlElem> rows{row("before.orders.custno.1.1", "1", {"Customer:", "1"})};
    rows.reserve(2 * static_cast<size_t>(count) + 2);
    for (int i = 0; i < count; ++i) {
        std::string rc = std::to_string(i + 1);
        rows.push_back(row("detail.1.1", rc, {rc, "", "R", "1", "2"}));
        rows.push_back(row("detail.1.2", rc, {"", "2"}));
    }
    rows.push_back(row("after.orders.custno.1.1", "1", {std::to_string(count), "99"}));
    return reportWithBody({sortgroup("1", "1", rows), row("page.foot.1", "1", {})});
}

// Each customer gets two orders whose group value is the id followed by the order number, for
// example "10012". A page foot, pagebreak and page head follow each customer. With withLogs, every
// third customer's amounts become "n/a-<id>" (customer 3 gives "n/a-1003") and a "mystery" node
// follows each pagebreak; otherwise customer 2, order 1 has amount "21".
XmlElem pageFootersReport(int customers, bool withLogs) {
    std::vector<XmlElem> body{row("report.head.1", "1", {"Acme Ltd"}), row("page.head.1", "1", {})};
    for (int c = 1; c <= customers; ++c) {
        std::string id = std::to_string(1000 + c);
        std::vector<XmlElem> rows{row("before.orders.custno.1.1", "1", {"Customer:", id})};
        for (int o = 1; o <= 2; ++o) {
            std::vector<XmlElem> order{row("before.orders.orderno.1.1", "1", {})};
            std::string amount = withLogs && c % 3 == 0 ? "n/a-" + id : std::to_string(c * 10 + o);
            for (auto &r : detail(std::to_string(o), amount, "R" + id, "note " + id))
                order.push_back(r);
            order.push_back(row("after.orders.orderno.1.1", "1", {std::to_string(c * 10 + o)}));
            rows.push_back(sortgroup("2", id + std::to_string(o), order));
        }
        rows.push_back(row("after.orders.custno.1.1", "1", {"2", "9"}));
        body.push_back(sortgroup("1", id, rows));
        body.push_back(row("page.foot.1", "1", {}));
        body.push_back(node("pagebreak"));
        if (withLogs)
            body.push_back(node("mystery"));
        body.push_back(row("page.head.1", "1", {}));
    }
    body.push_back(row("report.foot.1", "1", {"Order report", "99"}));
    return reportWithBody(body);
}

// One record, rc 1, in customer 1001 and order 5001, with the given rows appended after it.
// memoNote sets the orders.note field's type to Text.
XmlElem oneRecordReport(const std::string &ref, const std::string &note, std::vector<XmlElem> more,
                        bool memoNote) {
    std::vector<XmlElem> rows = detail("1", "1", ref, note);
    rows.insert(rows.end(), more.begin(), more.end());
    XmlElem report = reportWithBody({sortgroup("1", "1001", {sortgroup("2", "5001", rows)})});
    if (memoNote)
        report.select("head/layout[id=detail.1]/lline[id=detail.1.2]/field[fldname=orders.note]")
            ->set("fldtype", "Text");
    return report;
}

// The note text is the sixth element, after five empty ones, in a detail.1.2 row placed after a
// page foot and head.
std::vector<XmlElem> noteAfterPageBreak(const std::string &text) {
    return {row("page.foot.1", "1", {}), row("page.head.1", "1", {}),
            row("detail.1.2", "1", {"", "", "", "", "", text})};
}

// Works on the XML text: the one group's opening tag and the first closing tag are each replaced
// by n copies, giving n nested groups around the record. n of 0 removes the group. This relies on
// toXml writing the opening tag exactly as in open.
std::string nestedGroupsReport(int n) {
    std::string xml = laytest::toXml(reportWithBody({sortgroup("1", "7", detail("1", "5", "A", "n"))}));
    const std::string open = "<sortgroup id=\"1\" groupvalue=\"7\">", close = "</sortgroup>";
    std::string opens, closes;
    opens.reserve(open.size() * static_cast<size_t>(n));
    closes.reserve(close.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        opens += open;
        closes += close;
    }
    xml.replace(xml.find(open), open.size(), opens);
    xml.replace(xml.find(close), close.size(), closes);
    return xml;
}

namespace {

// Builds one generated body: rows of the fuzz layout with the right element
// counts most of the time, in three sort levels, among odd nodes.
class BodyMaker {
  public:
    // The seed alone decides the sequence, so the same seed gives the same documents.
    explicit BodyMaker(unsigned seed) : random_(seed) {}

    // Zero to three heading rows, one tree from level(0), zero to two trailing rows, then one of
    // 20 wrappers. Cases 6 to 19 all take the default, so about 70% of documents are plain reports
    // with an XML declaration and an empty head.
    std::string document() {
        std::string body;
        for (int i = pick(4); i > 0; --i)
            body += row(oneOf({"report.head.1", "page.head.1", "page.head.2", "page.head.3"}), "1");
        body += level(0);
        for (int i = pick(3); i > 0; --i)
            body += row(oneOf({"page.foot.1", "report.foot.1", "page.head.1"}), "1");
        switch (pick(20)) {
        case 0:
            return "<body>" + body + "</body>";
        case 1: // the first body below the root is the body
            return "<body><x><body>" + body + "</body></x></body>";
        case 2: // default attributes from the document's own declarations
            return "<!DOCTYPE report [<!ATTLIST row rc CDATA \"1\">]><report><body>" + body +
                   "</body></report>";
        case 3: // not well formed
            return "<report><body>" + body;
        case 4:
            return "<!DOCTYPE report [<!ENTITY x \"y\">]><report><body>" + body + "</body></report>";
        case 5:
            return "<!DOCTYPE report [<!ENTITY ext SYSTEM \"none\">]><report>&ext;<body>&ext;" + body +
                   "</body></report>";
        default:
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report><head/><body>" + body +
                   "</body></report>";
        }
    }

  private:
    // Modulo of the generator output gives a value in [0, n); n must be positive. chance(p) is
    // true for about p in 100 calls.
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return pick(100) < percent; }
    std::string oneOf(std::initializer_list<const char *> items) {
        return *(items.begin() + pick(static_cast<int>(items.size())));
    }

    // One of 20 texts, including entity references and raw UTF-8, then each of five variations
    // with 1 chance in 50. Case 4 replaces the text with a run of x from kGeneratedCellLimit - 8
    // to kGeneratedCellLimit + 7 long, around that limit.
    std::string value() {
        std::string v = oneOf({"",
                               " ",
                               "1",
                               "2.5",
                               "(30.00)",
                               "1,000.00",
                               "31-12-99",
                               "01-03-24",
                               "R1",
                               "x&amp;y",
                               "&lt;a&gt;",
                               "caf&#xE9;",
                               "T",
                               "memo text",
                               "12- ",
                               "  pad  ",
                               "&#x1F600;",
                               "line1\nline2",
                               "\xC3\xA9t\xC3\xA9",
                               "\xE2\x94\x80\xE2\x94\x82"});
        switch (pick(50)) {
        case 0:
            return "<![CDATA[" + v + "]]>";
        case 1:
            return "<!--c-->" + v;
        case 2:
            return "<?pi data?>" + v;
        case 3:
            return "<b>" + v + "</b>" + v;
        case 4:
            return std::string(kGeneratedCellLimit - 8 + static_cast<size_t>(pick(16)), 'x');
        default:
            return v;
        }
    }

    // With elements -1, a known layout gets its count from kCounts and others get 0. One time in
    // five a random count from 0 to 6 replaces it, so element counts often do not match. Layout
    // and rc are each left out 1% of the time.
    std::string row(const std::string &layout, const std::string &rc, int elements = -1) {
        static const std::pair<const char *, int> kCounts[] = {
            {"report.head.1", 1}, {"before.orders.custno.1.1", 2}, {"detail.1.1", 5},
            {"detail.1.2", 2},    {"after.orders.orderno.1.1", 1}, {"after.orders.custno.1.1", 2},
            {"report.foot.1", 2}};
        if (elements < 0) {
            elements = 0;
            for (const auto &[id, n] : kCounts)
                if (layout == id)
                    elements = n;
            if (chance(20))
                elements = pick(7);
        }
        std::string out = "<row";
        if (!chance(1))
            out += " layout=\"" + layout + "\"";
        if (!chance(1))
            out += " rc=\"" + rc + "\"";
        if (chance(20))
            out += " sv=\"" + oneOf({"L1", "L2", "", " 7"}) + "\"";
        out += ">";
        // Each element is empty 10% of the time, carries a pv 20% of the time, and is followed by
        // a comment, space, stray element, instruction or newline 5% of the time.
        for (int i = 0; i < elements; ++i) {
            std::string pv = chance(20) ? " pv=\"" + oneOf({"Open", "High", "", "Low"}) + "\"" : "";
            out += chance(10) ? "<e" + pv + "/>" : "<e" + pv + ">" + value() + "</e>";
            if (chance(5))
                out += oneOf({"<!--x-->", " ", "<other/>", "<?e?>", "\n"});
        }
        return out + "</row>";
    }

    // Filler nodes that can sit between rows: whitespace, page markers, comments, instructions,
    // CDATA and an unknown tag holding a row.
    std::string between() {
        return oneOf({"\n ", "<emptyline/>", "<pagebreak/>", "<!-- page -->", "<?pagebreak?>", " ", "\n",
                      "<unknowntag a=\"1\"><row layout=\"detail.1.1\" rc=\"1\"/></unknowntag>",
                      "<![CDATA[x]]>", "<!--x-->"});
    }

    // The rows of one detail record: subsections, memo continuations.
    std::string record() {
        // One rc from 1 to 3 is shared by every row of the record. The base is detail.1 80% of the
        // time, otherwise page.head. Two or three subsections follow, numbered from 1.
        std::string rc = std::to_string(1 + pick(3)), out;
        const char *base = chance(80) ? "detail.1" : "page.head";
        for (int s = 1, n = 2 + pick(2); s <= n; ++s) {
            out += row(std::string(base) + "." + std::to_string(s), rc);
            if (chance(30))
                out += between();
        }
        // Half the records get one or two more detail.1.2 rows, each with one element 80% of the
        // time instead of two.
        for (int i = chance(50) ? 1 + pick(2) : 0; i > 0; --i)
            out += row("detail.1.2", rc, chance(80) ? 1 : 2);
        return out;
    }

    // Below depth 3, 85% of calls emit one to three groups, each with an optional header, the next
    // level and an optional footer. There is no header at depth 2 because its entry is empty.
    // Otherwise, and always at depth 3, it emits 1 to 15 leaf items: about 15% fillers, 20%
    // records and 65% single rows of any listed layout, including unknown ones, with rc 1 to 4.
    std::string level(int depth) {
        std::string out;
        if (depth < 3 && chance(85)) {
            static const char *const kHeaders[] = {"before.orders.custno.1.1", "before.orders.orderno.1.1",
                                                   ""};
            static const char *const kFooters[] = {"after.orders.custno.1.1", "after.orders.orderno.1.1",
                                                   "after.orders.line.1.1"};
            for (int k = 1 + pick(3); k > 0; --k) {
                std::string inner;
                if (*kHeaders[depth] != '\0' && chance(80))
                    inner += row(kHeaders[depth], "1");
                if (chance(20))
                    inner += between();
                inner += level(depth + 1);
                if (chance(60))
                    inner += row(kFooters[depth], "1");
                // The id is normally depth+1 (1, 2 or 3), but 3% of groups get a blank,
                // non-numeric or zero id.
                std::string id = chance(3) ? oneOf({" ", "x", "", "0"}) : std::to_string(depth + 1);
                out += "<sortgroup id=\"" + id + "\" groupvalue=\"" + oneOf({"", "", "7", "L2", "1001"}) +
                       "\">" + inner + "</sortgroup>" + oneOf({"", "\n", " "});
                if (chance(10))
                    out += "<?sortgroup?>";
            }
            return out;
        }
        for (int n = 1 + pick(15); n > 0; --n) {
            int r = pick(100);
            if (r < 15)
                out += between();
            else if (r < 35)
                out += record();
            else
                out +=
                    row(oneOf({"report.head.1", "page.head.1", "before.orders.custno.1.1",
                               "before.orders.orderno.1.1", "detail.1.1", "detail.1.2", "detail.1.3",
                               "after.orders.line.1.1", "after.orders.orderno.1.1", "after.orders.custno.1.1",
                               "page.foot.1", "report.foot.1", "nosuch.1", "detail.1", "detail.1.0"}),
                        std::to_string(1 + pick(4)));
            if (chance(30))
                out += oneOf({"\n", " ", "\n  "});
        }
        return out;
    }

    // The only state: all choices come from this generator, so output depends on the order of
    // calls.
    std::mt19937 random_;
};

} // namespace

// One maker serves all documents, so body i depends on the seed and on every body before it; the
// same count and seed repeat the same list.
std::vector<std::string> generatedBodies(int count, unsigned seed) {
    BodyMaker maker(seed);
    std::vector<std::string> bodies;
    for (int i = 0; i < count; ++i)
        bodies.push_back(maker.document());
    return bodies;
}

// Casts the looked-up symbol to the pointer type of out; false if the name is not found.
template <class T> static bool bind(HMODULE m, const char *name, T &out) {
    out = reinterpret_cast<T>(GetProcAddress(m, name));
    return out != nullptr;
}

// Both libraries are loaded from the test binary folder before any symbol is bound. The && chain
// stops at the first missing symbol, leaving the later pointers unset, and the result is false.
bool Libs::load() {
    la = LoadLibraryA((qk::test::binDir() + "/qklayoutreader.so").c_str());
    bd = LoadLibraryA((qk::test::binDir() + "/qkbodyreader.so").c_str());
    if (la == nullptr || bd == nullptr)
        return false;
    return bind(la, "LAInitConverter", laInit) && bind(la, "LAExtractLayout", laExtract) &&
           bind(la, "LACleanUpConverter", laCleanUp) && bind(bd, "BDInitConverter", init) &&
           bind(bd, "BDInitConverterA", initA) && bind(bd, "BDCleanUpConverter", cleanUp) &&
           bind(bd, "BDCleanUpConverterA", cleanUpA) && bind(bd, "BDCreateDatabase", createDb) &&
           bind(bd, "BDCreateDatabaseA", createDbA) && bind(bd, "BDCreateTable", createTable) &&
           bind(bd, "BDCreateTableA", createTableA) && bind(bd, "BDExtractData", extract) &&
           bind(bd, "BDExtractDataA", extractA) && bind(bd, "BDGetErrorString", errorString) &&
           bind(bd, "BDGetErrorStringA", errorStringA);
}

// The first header cell with that name decides the column. An unknown column, a row out of range
// or a short row all give an empty string, the same as an empty cell.
std::string Table::cell(size_t r, const std::string &column) const {
    for (size_t c = 0; c < header.size(); ++c)
        if (header[c] == column)
            return r < rows.size() && c < rows[r].size() ? rows[r][c] : std::string();
    return std::string();
}

// The whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Tab-separated cells, each quoted or empty, lines ended by CR LF.
Table readTable(const std::string &path) {
    // lines starts with one empty line so the first cell has a line to go into.
    std::string text = readFile(path);
    std::vector<std::vector<std::string>> lines(1);
    std::string cellText;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote; tabs, CR and LF are kept as
            // text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cellText += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cellText += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '\t') {
            lines.back().push_back(cellText);
            cellText.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            lines.back().push_back(cellText);
            cellText.clear();
            lines.emplace_back();
            ++i;
        } else {
            cellText += c;
        }
    }
    // A final CR LF leaves an empty line behind, which is dropped here.
    if (lines.back().empty())
        lines.pop_back();
    Table t;
    // The first line becomes the header; an empty file gives a table with no header and no rows.
    if (!lines.empty()) {
        t.header = lines[0];
        t.rows.assign(lines.begin() + 1, lines.end());
    }
    return t;
}

// The cell holds a decimal byte offset into the memo file. At that offset sit a 4-byte
// little-endian length and then that many bytes, of which the last is dropped. For example, offset
// 0 with length 7 returns bytes 4 to 9. A non-numeric cell reads as offset 0.
std::string readMemo(const std::string &memoPath, const std::string &cellText) {
    std::string data = readFile(memoPath);
    size_t at = static_cast<size_t>(std::strtoul(cellText.c_str(), nullptr, 10));
    // Failures return marker texts instead of throwing, so a caller comparing notes sees them as a
    // mismatch.
    if (at + 4 > data.size())
        return "<bad offset>";
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i)
        len |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    if (len == 0 || at + 4 + len > data.size())
        return "<bad length>";
    return data.substr(at + 4, len - 1);
}

// Serializes the tree and hands it to the text overload.
Extraction extract(Libs &libs, const std::string &root, const XmlElem &report, int fakeGroupBy) {
    return extract(libs, root, laytest::toXml(report), fakeGroupBy);
}

// Writes the text to root/report.xml and uses root/db/ with prefix "R". The layout reader's handle
// feeds both BDCreateTable and BDExtractData on the same body handle. If the layout fails, created
// is -1 and nothing else runs.
Extraction extract(Libs &libs, const std::string &root, const std::string &reportText, int fakeGroupBy) {
    Extraction out;
    std::string xml = root + "/report.xml";
    std::ofstream(xml, std::ios::binary) << reportText;
    out.folder = root + "/db/";
    std::filesystem::create_directories(out.folder);
    LAHANDLE la = 0;
    libs.laInit(&la);
    if (libs.laExtract(la, xml.c_str()) != LA_SUCCESS) {
        libs.laCleanUp(la);
        out.created = -1;
        return out;
    }
    BDHANDLE h = 0;
    libs.init(&h, 'e');
    out.created = libs.createTable(h, la, out.folder.c_str(), "R", fakeGroupBy);
    out.extracted = libs.extract(h, la, xml.c_str(), out.folder.c_str(), "R");
    // The error text belongs to the extract status, not to the create status.
    libs.errorString(h, static_cast<BDStatus>(out.extracted), out.error, sizeof out.error);
    libs.cleanUp(h);
    libs.laCleanUp(la);
    return out;
}

// Makes only the tables, with fakeGroupBy 0. It returns -1 if the layout cannot be read and
// otherwise BDCreateTable's status.
int createTables(Libs &libs, const std::string &xmlPath, const std::string &folder) {
    LAHANDLE la = 0;
    libs.laInit(&la);
    int status = -1;
    if (libs.laExtract(la, xmlPath.c_str()) == LA_SUCCESS) {
        BDHANDLE h = 0;
        libs.init(&h, 'e');
        status = libs.createTable(h, la, folder.c_str(), "R", 0);
        libs.cleanUp(h);
    }
    libs.laCleanUp(la);
    return status;
}

// Sorted so a test can compare the folder's contents as one list whatever order the directory
// gives.
std::vector<std::string> fileNames(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace bodytest
