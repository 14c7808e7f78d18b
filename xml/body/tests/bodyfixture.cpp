#include "bodyfixture.h"

#include "qktest.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bodytest {

XmlElem node(const std::string &name) { return XmlElem(name); }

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

XmlElem sortgroup(const std::string &id, const std::string &value, std::vector<XmlElem> children) {
    XmlElem g("sortgroup");
    g.set("id", id).set("groupvalue", value);
    g.children = std::move(children);
    return g;
}

XmlElem reportWithBody(std::vector<XmlElem> body) {
    XmlElem report = laytest::baseReport();
    XmlElem *b = report.select("body");
    b->children = std::move(body);
    return report;
}

std::vector<XmlElem> detail(const std::string &rc, const std::string &amount, const std::string &ref,
                            const std::string &note) {
    XmlElem line1 = row("detail.1.1", rc, {amount, "01-03-24", ref, "1", "800"});
    line1.children[3].set("pv", "Open");
    XmlElem line2 = row("detail.1.2", rc, {note, "2"});
    line2.children[1].set("pv", "High");
    return {line1, line2};
}

XmlElem sampleReport() {
    auto order = [](const std::string &no, std::vector<XmlElem> details, const std::string &total) {
        std::vector<XmlElem> rows{row("before.orders.orderno.1.1", "1", {})};
        for (auto &d : details)
            rows.push_back(d);
        rows.push_back(row("after.orders.orderno.1.1", "1", {total}));
        return sortgroup("2", no, rows);
    };
    std::vector<XmlElem> first = detail("1", "120.50", "A-17", "First delivery");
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

template <class T> static bool bind(HMODULE m, const char *name, T &out) {
    out = reinterpret_cast<T>(GetProcAddress(m, name));
    return out != nullptr;
}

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

std::string Table::cell(size_t r, const std::string &column) const {
    for (size_t c = 0; c < header.size(); ++c)
        if (header[c] == column)
            return r < rows.size() && c < rows[r].size() ? rows[r][c] : std::string();
    return std::string();
}

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Tab-separated cells, each quoted or empty, lines ended by CR LF.
Table readTable(const std::string &path) {
    std::string text = readFile(path);
    std::vector<std::vector<std::string>> lines(1);
    std::string cellText;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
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
    if (lines.back().empty())
        lines.pop_back();
    Table t;
    if (!lines.empty()) {
        t.header = lines[0];
        t.rows.assign(lines.begin() + 1, lines.end());
    }
    return t;
}

std::string readMemo(const std::string &memoPath, const std::string &cellText) {
    std::string data = readFile(memoPath);
    size_t at = static_cast<size_t>(std::strtoul(cellText.c_str(), nullptr, 10));
    if (at + 4 > data.size())
        return "<bad offset>";
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i)
        len |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    if (len == 0 || at + 4 + len > data.size())
        return "<bad length>";
    return data.substr(at + 4, len - 1);
}

Extraction extract(Libs &libs, const std::string &root, const XmlElem &report, int fakeGroupBy) {
    return extract(libs, root, laytest::toXml(report), fakeGroupBy);
}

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
    libs.errorString(h, static_cast<BDStatus>(out.extracted), out.error, sizeof out.error);
    libs.cleanUp(h);
    libs.laCleanUp(la);
    return out;
}

} // namespace bodytest
