/*
 * Builds report documents in memory as trees of XmlElem, edits them by slash-separated paths and
 * turns them into XML text or a file. The anonymous helpers el, field, special, text, layout, line
 * and row assemble baseReport: its head holds input fields and layouts, and its body holds rows
 * keyed by line id. The reportWith functions start from that base and append extra Detail layouts
 * under head. select and erase split a path into steps and search the tree depth-first in document
 * order. toXml walks the tree with write, escaping each attribute value and text, and
 * withAmplifiedEntity and writeReport both build on toXml.
 */
#include "reportfixture.h"

#include <fstream>

namespace laytest {

namespace {

// One step of a path: a name and an optional [attr=value].
bool matches(const XmlElem &e, const std::string &step) {
    // Worked example: for "layout[id=detail.1]", open is 6 and the name part "layout" must equal
    // e.name. eq is 9, so attr is "id" and value is substr(10, 19-9-2), which is "detail.1"
    // without the closing bracket.
    size_t open = step.find('[');
    if (step.substr(0, open) != e.name)
        return false;
    // A step without a bracket matches on the element name alone.
    if (open == std::string::npos)
        return true;
    size_t eq = step.find('=', open);
    std::string attr = step.substr(open + 1, eq - open - 1);
    std::string value = step.substr(eq + 1, step.size() - eq - 2);
    const std::string *have = e.get(attr);
    // A missing attribute never matches, not even a step whose value is empty.
    return have != nullptr && *have == value;
}

// Depth-first search for steps[i..] among the descendants of from, returning the first full match
// in document order. from itself is never tested against a step.
XmlElem *find(XmlElem &from, const std::vector<std::string> &steps, size_t i) {
    for (auto &child : from.children) {
        if (matches(child, steps[i])) {
            if (i + 1 == steps.size())
                return &child;
            // When the rest of the path fails below this child, the search goes on, so a later
            // sibling or deeper element can still complete it.
            if (XmlElem *hit = find(child, steps, i + 1))
                return hit;
        }
        // Searching the child's subtree with the same step lets every step match at any depth
        // below the previous one, not only among direct children.
        if (XmlElem *hit = find(child, steps, i))
            return hit;
    }
    return nullptr;
}

// Splits only on '/' outside brackets, so "head/layout[id=a/b]" gives the two steps "head" and
// "layout[id=a/b]".
std::vector<std::string> split(const std::string &path) {
    std::vector<std::string> steps;
    size_t start = 0, depth = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] == '[')
            ++depth;
        if (i < path.size() && path[i] == ']')
            --depth;
        // The i == path.size() case flushes the final step, so an empty path yields one empty step
        // and a trailing '/' yields an empty last step.
        if (i == path.size() || (path[i] == '/' && depth == 0)) {
            steps.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return steps;
}

// Indents one space per level and writes attributes in their stored order, each value escaped and
// in double quotes.
void write(const XmlElem &e, std::string &out, int depth) {
    out += std::string(depth * 1, ' ') + "<" + e.name;
    for (const auto &[k, v] : e.attrs)
        out += " " + k + "=\"" + escape(v) + "\"";
    // An element with neither children nor text becomes a self-closing tag.
    if (e.children.empty() && e.text.empty()) {
        out += "/>\n";
        return;
    }
    out += ">";
    if (!e.children.empty()) {
        out += "\n";
        for (const auto &c : e.children)
            write(c, out, depth + 1);
        // The closing tag is indented only after child lines, so an element with text alone stays
        // on one line, as in <e>120.50</e>.
        out += std::string(depth * 1, ' ');
    }
    out += escape(e.text) + "</" + e.name + ">\n";
}

// Plain constructor for an element with given attributes and children; the text stays empty.
XmlElem el(const std::string &name, std::vector<std::pair<std::string, std::string>> attrs,
           std::vector<XmlElem> children = {}) {
    XmlElem e(name);
    e.attrs = std::move(attrs);
    e.children = std::move(children);
    return e;
}

// A single-attribute element such as <locale value="..."/>, used for the user_info and
// displayformats entries.
XmlElem value(const std::string &name, const std::string &v) { return el(name, {{"value", v}}); }

// The sortseq values "1" and "2" on custno and orderno match the sortseq of the Before.field and
// After.field layouts; "99" is given to every other input field.
XmlElem inputField(const std::string &name, const std::string &type, const std::string &seq) {
    return el("input_field", {{"name", name}, {"fldtype", type}, {"sortseq", seq}});
}

// A field with every attribute; changes override the defaults.
XmlElem field(const std::string &name, const std::string &col, const std::string &width,
              const std::string &type, std::vector<std::pair<std::string, std::string>> changes = {}) {
    // The order of this list is the attribute order written out. Each change goes through set,
    // which replaces a default in place and keeps its position, while an unknown key is appended
    // at the end.
    XmlElem f = el("field", {{"fldname", name},   {"col", col},       {"width", width},
                             {"align", ""},       {"bold", "No"},     {"reverse", "No"},
                             {"underline", "No"}, {"suppr_iv", "No"}, {"mintext", "0"},
                             {"maxtext", "0"},    {"barcode", "0"},   {"color", "Black"},
                             {"font", ""},        {"fldtype", type},  {"flddesc", name + " of the order"},
                             {"aggrfunc", ""},    {"aggrexpr", ""},   {"fld_iv", ""},
                             {"domain", ""},      {"dlink", "No"},    {"difo", ""},
                             {"dc_expr", ""}});
    for (const auto &[k, v] : changes)
        f.set(k, v);
    return f;
}

XmlElem special(const std::string &type, const std::string &col, const std::string &width,
                std::vector<std::pair<std::string, std::string>> changes = {}) {
    // Same scheme as field: defaults in output order, and changes replace or append through set.
    XmlElem s = el("special", {{"type", type},
                               {"col", col},
                               {"width", width},
                               {"color", ""},
                               {"bold", "No"},
                               {"reverse", "No"},
                               {"underline", "No"},
                               {"label", ""},
                               {"height", "1"},
                               {"align", ""},
                               {"fill", ""}});
    for (const auto &[k, v] : changes)
        s.set(k, v);
    return s;
}

XmlElem text(const std::string &col, const std::string &content) {
    return el("text", {{"col", col}, {"content", content}});
}

// Every layout gets need "1" and an empty font. page defaults to "No", and in the base report only
// the custno Before.field layout passes "Yes".
XmlElem layout(const std::string &id, const std::string &type, const std::string &sortseq,
               std::vector<XmlElem> lines, const std::string &page = "No") {
    return el("layout",
              {{"id", id}, {"need", "1"}, {"page", page}, {"type", type}, {"font", ""}, {"sortseq", sortseq}},
              std::move(lines));
}

XmlElem line(const std::string &id, std::vector<XmlElem> items) {
    return el("lline", {{"id", id}}, std::move(items));
}

// Writes one "e" child per value, in the order of the items in the line layoutId. For example,
// detail.1.1 has five fields, so its row carries five values.
XmlElem row(const std::string &layoutId, const std::string &rc, std::vector<std::string> values) {
    XmlElem r = el("row", {{"layout", layoutId}, {"rc", rc}});
    for (auto &v : values) {
        XmlElem e("e");
        e.text = v;
        r.children.push_back(e);
    }
    return r;
}

} // namespace

// Replaces the first attribute named attr in place, or appends it, so attribute order is the order
// of first setting. The returned *this allows calls to be chained.
XmlElem &XmlElem::set(const std::string &attr, const std::string &v) {
    for (auto &[k, old] : attrs)
        if (k == attr) {
            old = v;
            return *this;
        }
    attrs.emplace_back(attr, v);
    return *this;
}

// The pointer points into attrs; a later set that appends, or a remove, can invalidate it. Returns
// null when the attribute is absent.
const std::string *XmlElem::get(const std::string &attr) const {
    for (const auto &[k, v] : attrs)
        if (k == attr)
            return &v;
    return nullptr;
}

// Removes only the first entry named attr; does nothing when there is none.
void XmlElem::remove(const std::string &attr) {
    for (auto it = attrs.begin(); it != attrs.end(); ++it)
        if (it->first == attr) {
            attrs.erase(it);
            return;
        }
}

// The returned reference points into children, so the next add to this element can invalidate it.
XmlElem &XmlElem::add(XmlElem child) {
    children.push_back(std::move(child));
    return children.back();
}

// The path is relative to this element, which is never matched itself; returns null when no
// element completes the path.
XmlElem *XmlElem::select(const std::string &path) { return find(*this, split(path), 0); }

// Removes the first child matching the last step from the parent selected by the steps before it.
// Only that parent's direct children are scanned.
bool XmlElem::erase(const std::string &path) {
    std::vector<std::string> steps = split(path);
    std::string last = steps.back();
    steps.pop_back();
    // The parent path is path minus its last step and the '/' before it, so
    // "head/layout[id=page.foot]" selects "head". A single-step path uses this as the parent.
    XmlElem *parent = steps.empty() ? this : select(path.substr(0, path.size() - last.size() - 1));
    if (parent == nullptr)
        return false;
    for (auto it = parent->children.begin(); it != parent->children.end(); ++it)
        if (matches(*it, last)) {
            parent->children.erase(it);
            return true;
        }
    // Returns false when the parent path matches nothing or no direct child of the parent matches
    // the last step.
    return false;
}

// Sort level 1 groups by orders.custno and level 2 by orders.orderno. Each layout's lines carry
// ids that the body's rows name in their layout attribute.
XmlElem baseReport() {
    const std::string boxTop =
        "\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u252C\u2500\u2500\u2500\u2500\u2500\u2510";
    const std::string boxMid = "\u2502 Cust \u2502 Order\u2502";
    XmlElem head = el(
        "head", {},
        {el("input_fields", {},
            {inputField("orders.custno", "Long", "1"), inputField("orders.orderno", "Long", "2"),
             inputField("orders.amount", "Double", "99"), inputField("orders.odate", "Date", "99"),
             inputField("orders.ref", "String", "99"), inputField("orders.note", "Text", "99"),
             inputField("orders.status", "Enumerated", "99"), inputField("orders.region", "String", "99"),
             inputField("orders.prio", "Integer", "99")}),
         layout("report.head", "Before.report", "",
                {line("report.head.1", {special("Company Name", "1", "30"), text("40", "Order report")})}),
         layout("page.head", "Header", "",
                {line("page.head.1", {special("Date", "1", "10"), text("30", "Orders by customer"),
                                      special("Page No.", "70", "5", {{"label", "Page"}})}),
                 line("page.head.2", {text("1", boxTop)}), line("page.head.3", {text("1", boxMid)})}),
         layout("before.orders.custno.1", "Before.field", "1",
                {line("before.orders.custno.1.1",
                      {special("Label", "1", "10", {{"label", "Customer:"}}),
                       field("orders.custno", "12", "8", "Long", {{"difo", "%@ZZZZZZZ9@"}})})},
                "Yes"),
         layout("before.orders.orderno.1", "Before.field", "2",
                {line("before.orders.orderno.1.1", {text("3", "Order")})}),
         layout(
             "detail.1", "Detail", "",
             {line("detail.1.1", {field("orders.amount", "1", "12", "Double", {{"difo", "%@ZZZ,ZZ9V.99-@"}}),
                                  field("orders.odate", "14", "10", "Date", {{"difo", "%D(%d.%m.%Y)"}}),
                                  field("orders.ref", "25", "12", "String",
                                        {{"suppr_iv", "Yes"}, {"fld_iv", "orders.ref"}}),
                                  field("orders.status", "38", "10", "Enumerated",
                                        {{"domain", "tcord.stat"},
                                         {"dlink", "Yes"},
                                         {"dc_expr", "stat_desc"},
                                         {"suppr_iv", "Yes"},
                                         {"fld_iv", "orders.region"}}),
                                  field("margin.calc", "50", "8", "Long", {{"difo", "%d"}})}),
              line("detail.1.2", {field("orders.note", "1", "300", "String"),
                                  field("orders.prio", "60", "4", "Integer",
                                        {{"dlink", "Yes"}, {"dc_expr", "prio_desc"}, {"difo", "%@Z9@"}})})}),
         layout("after.orders.orderno.1", "After.field", "2",
                {line("after.orders.orderno.1.1",
                      {field("orders.amount", "1", "12", "Double",
                             {{"aggrfunc", "Total"}, {"aggrexpr", "1"}, {"difo", "%@ZZZ,ZZ9V.99@"}})})}),
         layout("after.orders.custno.1", "After.field", "1",
                {line("after.orders.custno.1.1",
                      {special("Number of Records", "1", "6"),
                       field("orders.amount", "10", "12", "Double",
                             {{"aggrfunc", "Maximum"}, {"difo", "%@ZZZ,ZZ9V.99@"}})})}),
         layout("page.foot", "Footer", "",
                {line("page.foot.1", {text("1", "continued"), special("Time", "70", "8")})}),
         layout(
             "report.foot", "After.report", "",
             {line("report.foot.1",
                   {special("Report Description", "1", "40"),
                    field("orders.amount", "50", "14", "Double",
                          {{"aggrfunc", "Total"}, {"aggrexpr", "1"}, {"difo", "%@ZZZ,ZZZ,ZZ9V.99@"}})})})});

    // The order group for 5001 nests inside the customer group below. Its rows give the
    // Before.field label line, both Detail lines and the After.field total.
    XmlElem detailGroup = el("sortgroup", {{"id", "2"}, {"groupvalue", "5001"}},
                             {row("before.orders.orderno.1.1", "1", {"5001"}),
                              row("detail.1.1", "1", {"120.50", "01.03.2024", "A-17", "1", "800"}),
                              row("detail.1.2", "1", {"First delivery", "2"}),
                              row("after.orders.orderno.1.1", "1", {"120.50"})});
    // Indices by position: children[1] is the detail.1.1 row and its children[3] is the status
    // value "1". children[2].children[1] is the prio value "2" in detail.1.2. Reordering the rows
    // or values shifts these indices.
    detailGroup.children[1].children[3].set("pv", "Open");
    detailGroup.children[2].children[1].set("pv", "High");
    // The sortgroup ids 1 and 2 match the sortseq of the GH and GF layouts. The page.head.1 and
    // page.foot.1 rows carry no values.
    XmlElem body = el("body", {},
                      {row("report.head.1", "1", {"Acme Ltd"}), row("page.head.1", "1", {}),
                       el("sortgroup", {{"id", "1"}, {"groupvalue", "1001"}},
                          {row("before.orders.custno.1.1", "1", {"Customer:", "1001"}), detailGroup,
                           row("after.orders.custno.1.1", "1", {"1", "120.50"})}),
                       row("page.foot.1", "1", {}), row("report.foot.1", "1", {"Order report", "120.50"})});

    // The root's children are user_info, displayformats, head and body, in that order.
    return el("report",
              {{"id", "R100"},
               {"user", "jdoe"},
               {"date", "2024-03-01 10:00:00 UTC"},
               {"desc", "Orders by customer"},
               {"lmargin", "2"},
               {"tmargin", "3"},
               {"bmargin", "3"},
               {"fmargin", "1"},
               {"plen", "66"},
               {"pwidth", "132"},
               {"font", "Middle (12 cpi)"},
               {"cols", "1"},
               {"fontfixed", "Yes"},
               {"repexp", "0"},
               {"helptxt", "Orders of the month"}},
              {el("user_info", {}, {value("locale", "ISO-8859-1")}),
               el("displayformats", {},
                  {value("dateformat", "DDMMYY"), value("datesep", "-"), value("timesep", ":"),
                   value("thousep", ","), value("radixchar", ".")}),
               head, body});
}

namespace {

// The base report with more layouts at the end of its head.
XmlElem withLayouts(std::vector<XmlElem> layouts) {
    // select("head") returns the report's head child, so the new layouts come after report.foot in
    // document order.
    XmlElem report = baseReport();
    XmlElem *head = report.select("head");
    for (auto &l : layouts)
        head->add(std::move(l));
    return report;
}

// n fields named by name(i), 100 to a line, in one Detail layout.
template <class Name> XmlElem fieldLayout(int n, Name name) {
    // Worked example: n = 250 gives lines big.1.1 (fields 0 to 99), big.1.2 (100 to 199) and
    // big.1.3 (200 to 249). With n = 0 there are no lines and no fields.
    std::vector<XmlElem> lines;
    for (int i = 0; i < n; ++i) {
        // A new line starts at every multiple of 100, so lines.back() always exists when the field
        // is added.
        if (i % 100 == 0)
            lines.push_back(line("big.1." + std::to_string(i / 100 + 1), {}));
        // Columns are i % 100 * 5 + 1, so 1, 6, 11 and so on up to 496. With width 4, the fields
        // on one line never share a column.
        lines.back().add(field(name(i), std::to_string(i % 100 * 5 + 1), "4", "String"));
    }
    return layout("big.1", "Detail", "", std::move(lines));
}

} // namespace

// Texts sit at columns 1, 3, 5 and so on up to 2n-1, each a single "x", all in the one line
// big.1.1.
XmlElem reportWithLongLine(int n) {
    std::vector<XmlElem> texts;
    texts.reserve(n);
    for (int i = 0; i < n; ++i)
        texts.push_back(text(std::to_string(i * 2 + 1), "x"));
    return withLayouts({layout("big.1", "Detail", "", {line("big.1.1", std::move(texts))})});
}

XmlElem reportWithFields(int n) {
    return withLayouts({fieldLayout(n, [](int i) { return "big.f" + std::to_string(i); })});
}

XmlElem reportWithLongNames(int n) {
    // Names are 70 'n' characters followed by the index, so they first differ at the 71st
    // character.
    const std::string prefix(70, 'n');
    return withLayouts({fieldLayout(n, [&prefix](int i) { return prefix + std::to_string(i); })});
}

// Layouts big.1 to big.n each hold one line, big.k.1, with the text "x" at column 1.
XmlElem reportWithLayouts(int n) {
    std::vector<XmlElem> layouts;
    layouts.reserve(n);
    for (int i = 0; i < n; ++i) {
        std::string id = "big." + std::to_string(i + 1);
        layouts.push_back(layout(id, "Detail", "", {line(id + ".1", {text("1", "x")})}));
    }
    return withLayouts(std::move(layouts));
}

// With the default false, an apostrophe stays literal. Attribute values are always written in
// double quotes, so that is enough for write.
std::string escape(const std::string &s, bool apostrophes) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += apostrophes ? "&apos;" : "'";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The prolog goes in verbatim and unescaped between the declaration and the root, which may need
// its own trailing newline.
std::string toXml(const XmlElem &root, const std::string &prolog) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prolog;
    write(root, out, 0);
    return out;
}

// The value is set to a placeholder and replaced only after toXml, so the '&' of each reference
// escapes escape() instead of becoming "&amp;". The root is copied, so the caller's tree is
// unchanged.
std::string withAmplifiedEntity(const XmlElem &root, const std::string &attr) {
    XmlElem doc = root;
    doc.set(attr, "@refs@");
    std::string xml =
        toXml(doc, "<!DOCTYPE " + root.name + " [<!ENTITY big \"" + std::string(100 * 1024, 'x') + "\">]>\n");
    std::string refs;
    // That gives 9,000 references of 5 characters, or 45,000 characters, which expand to 9,000 ×
    // 102,400 = 921,600,000 characters.
    for (int i = 0; i < 9000; ++i)
        refs += "&big;";
    // The 6 matches the length of "@refs@", which set guarantees is present.
    xml.replace(xml.find("@refs@"), 6, refs);
    return xml;
}

bool writeReport(const std::string &path, const XmlElem &root, const std::string &prolog) {
    // Opened in binary mode, so each "\n" is written as a single LF.
    std::ofstream f(path, std::ios::binary);
    f << toXml(root, prolog);
    // Reports the stream state right after writing: false if opening or writing failed.
    return static_cast<bool>(f);
}

} // namespace laytest
