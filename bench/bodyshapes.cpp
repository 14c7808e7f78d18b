/*
 * Builds the report files the benchmarks read: a layout tree taken from the fixture's base report
 * and changed per shape, and a body of rows streamed to disk until a size or row goal is met.
 * writeReport looks up the shape's maker by name and writes the layout alone to its own file. It
 * then serializes the same report with a placeholder in its body and writes the text before the
 * placeholder, the shape's rows through a Body, and the text after it. Body buffers its output and
 * writes it out in pieces of about 1 MiB, so even a 1 GB body never sits in memory whole. shapes()
 * exposes the makers' names and descriptions.
 */
#include "bodyshapes.h"

#include "reportfixture.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <tuple>

namespace bodyshapes {

namespace {

using laytest::XmlElem;

// ---- layouts: the fixture's base report, changed per shape ----

// A copy of the element at path in the base report.
XmlElem baseElement(const std::string &path) {
    // The base report is built once, on the first call; every call selects from that one tree and
    // returns a copy, so changes a caller makes to the result never reach the base.
    static XmlElem base = laytest::baseReport();
    XmlElem *e = base.select(path);
    // A path that matches nothing gives an empty element rather than a null.
    return e != nullptr ? *e : XmlElem();
}

XmlElem inputField(const std::string &name, const std::string &type, const std::string &seq) {
    // The orders.ref input field is the template: only name, type and sort sequence change, and
    // every other attribute stays as in the base.
    XmlElem f = baseElement("head/input_fields/input_field[name=orders.ref]");
    f.set("name", name).set("fldtype", type).set("sortseq", seq);
    return f;
}

// A field of a line; changes override the attributes of a plain string field.
XmlElem field(const std::string &name, int col, int width, const std::string &type,
              std::initializer_list<std::pair<std::string, std::string>> changes = {}) {
    // The detail line's orders.ref field is the template; the print value settings are reset, and
    // the changes are applied last so they override any attribute set here, such as fldtype or a
    // difo mask.
    XmlElem f = baseElement("head/layout[id=detail.1]/lline[id=detail.1.1]/field[fldname=orders.ref]");
    f.set("fldname", name)
        .set("col", std::to_string(col))
        .set("width", std::to_string(width))
        .set("fldtype", type)
        .set("flddesc", name)
        .set("suppr_iv", "No")
        .set("fld_iv", "");
    for (const auto &[k, v] : changes)
        f.set(k, v);
    return f;
}

XmlElem recordCount(int col) {
    // A copy of the custno footer's record count, moved to col.
    return baseElement("head/layout[id=after.orders.custno.1]/lline/special[type=Number of Records]")
        .set("col", std::to_string(col));
}

XmlElem line(const std::string &id, std::vector<XmlElem> items) {
    // A new element rather than a copy, so a line has only its id and the items given.
    XmlElem l("lline");
    l.set("id", id);
    l.children = std::move(items);
    return l;
}

XmlElem layout(const std::string &id, const std::string &type, const std::string &sortseq,
               std::vector<XmlElem> lines) {
    // The detail layout is copied for its remaining attributes; its lines are replaced whole.
    XmlElem l = baseElement("head/layout[id=detail.1]");
    l.set("id", id).set("type", type).set("sortseq", sortseq);
    l.children = std::move(lines);
    return l;
}

// The report must have a head element; the result of select is dereferenced without a check.
XmlElem &head(XmlElem &report) { return *report.select("head"); }

void addInputs(XmlElem &report, std::initializer_list<XmlElem> fields) {
    // The report must have head/input_fields; the pointer is used without a check.
    XmlElem *inputs = report.select("head/input_fields");
    for (const XmlElem &f : fields)
        inputs->add(f);
}

// The layout with id placed before the layout with id before.
void insertLayout(XmlElem &report, XmlElem layout, const std::string &before) {
    auto &children = head(report).children;
    // The first child of head whose id equals before wins; a child without an id is passed over.
    for (auto it = children.begin(); it != children.end(); ++it)
        if (const std::string *id = it->get("id"); id != nullptr && *id == before) {
            children.insert(it, std::move(layout));
            return;
        }
    // When no child has that id the layout goes last in head.
    children.push_back(std::move(layout));
}

// ---- bodies ----

// One cell of a row: its text and, for a field with a print value, the pv.
struct Cell {
    // The implicit constructors let a row's cells be written as a brace list of string literals
    // and strings.
    Cell(const char *t) : text(t) {}
    Cell(std::string t) : text(std::move(t)) {}
    Cell(std::string t, const char *p) : text(std::move(t)), pv(p) {}
    std::string text;
    // Null means no pv attribute is written for the cell.
    const char *pv = nullptr;
};

// Writes a body as the test fixture writes reports: one element to a line,
// indented one blank per level (the body's rows at level 2).
class Body {
  public:
    explicit Body(FILE *file) : file_(file) {}

    // Appended as given, with no indentation or escaping, so callers pass text already escaped.
    void text(const std::string &t) { out_ += t; }
    void row(int depth, const std::string &layout, const std::string &rc, std::initializer_list<Cell> cells) {
        // Copies the list into a vector so both overloads share one writer.
        row(depth, layout, rc, std::vector<Cell>(cells));
    }
    void row(int depth, const std::string &layout, const std::string &rc, const std::vector<Cell> &cells) {
        // Counts every row written, headers and footers included, which is what rows() and the
        // fill test of writeReport see.
        ++rows_;
        // Example: row(2, "page.head.1", "1", {}) writes two blanks, then <row
        // layout="page.head.1" rc="1"/> and a newline.
        out_.append(static_cast<size_t>(depth), ' ');
        out_ += "<row layout=\"" + layout + "\" rc=\"" + rc + "\"";
        if (cells.empty()) {
            out_ += "/>\n";
            // An empty row returns before flushSome, so only rows with cells can trigger a write.
            return;
        }
        out_ += ">\n";
        for (const Cell &c : cells) {
            out_.append(static_cast<size_t>(depth) + 1, ' ');
            out_ += "<e";
            if (c.pv != nullptr)
                out_ += std::string(" pv=\"") + c.pv + "\"";
            out_ += ">" + c.text + "</e>\n";
        }
        out_.append(static_cast<size_t>(depth), ' ');
        out_ += "</row>\n";
        // Keeps the buffer near 1 MiB plus one row.
        flushSome();
    }
    void open(int depth, int id, const std::string &value) {
        out_.append(static_cast<size_t>(depth), ' ');
        // A group's header adds no row to the count.
        out_ += "<sortgroup id=\"" + std::to_string(id) + "\" groupvalue=\"" + value + "\">\n";
    }
    void close(int depth) {
        out_.append(static_cast<size_t>(depth), ' ');
        out_ += "</sortgroup>\n";
    }
    long rows() const { return rows_; }
    // Includes bytes still buffered, so the fill test sees the body's true length before a flush.
    uint64_t size() const { return written_ + out_.size(); }
    bool flush() {
        // Once a write fails, ok_ stays false and later writes are skipped; written_ still
        // advances, so size() keeps growing and the fill loop still ends.
        ok_ = ok_ && std::fwrite(out_.data(), 1, out_.size(), file_) == out_.size();
        written_ += out_.size();
        out_.clear();
        return ok_;
    }

  private:
    void flushSome() {
        // 1 << 20 is 1,048,576 bytes.
        if (out_.size() > (1 << 20))
            flush();
    }

    // Not owned: writeReport opens and closes the file.
    FILE *file_;
    std::string out_;
    uint64_t written_ = 0;
    long rows_ = 0;
    bool ok_ = true;
};

using More = std::function<bool()>;

// The rows that every shape's body starts and ends with.
void reportHead(Body &b) {
    // Every shape but escaped starts with these two rows.
    b.row(2, "report.head.1", "1", {"Acme Ltd"});
    b.row(2, "page.head.1", "1", {});
}

// With no cells the page footer is a self-closing row.
void reportFoot(Body &b, std::initializer_list<Cell> pageFoot = {}) {
    b.row(2, "page.foot.1", "1", pageFoot);
    b.row(2, "report.foot.1", "1", {"Order report", "1250.00"});
}

// The details of the base layout's two lines.
void baseDetail(Body &b, int depth, const std::string &rc, const std::string &note) {
    // Five cells on the first line and two on the second; two of the cells carry a print value.
    b.row(depth, "detail.1.1", rc, {"12.50", "01-03-24", "A-" + rc, Cell("1", "Open"), "800"});
    b.row(depth, "detail.1.2", rc, {note, Cell("2", "High")});
}

// Customers of up to 100 orders each, an order a group of its own, until
// more() is false; detail writes an order's rows at depth 4.
void customers(Body &b, const More &more, const std::function<void(int depth, int order)> &detail,
               const std::function<void(int customer, int order)> &afterOrder = nullptr) {
    // more() is asked before each customer and each order, so the body can stop inside a customer;
    // that customer's footer row and group close are still written, keeping the XML well formed.
    for (int customer = 1; more(); ++customer) {
        b.open(2, 1, std::to_string(customer));
        b.row(3, "before.orders.custno.1.1", "1", {"Customer:", std::to_string(customer)});
        for (int o = 0; o < 100 && more(); ++o) {
            // An order's group value is customer * 1000 + o: customer 3, order 5 gives 3005.
            b.open(3, 2, std::to_string(customer * 1000 + o));
            b.row(4, "before.orders.orderno.1.1", "1", {});
            detail(4, o);
            b.row(4, "after.orders.orderno.1.1", "1", {"12.50"});
            b.close(3);
            // Runs after the order's group is closed, inside the customer's group.
            if (afterOrder)
                afterOrder(customer, o);
        }
        b.row(3, "after.orders.custno.1.1", "1", {"100", "12.50"});
        b.close(2);
    }
}

// The present shape: details of two lines, two sort levels with footers.
XmlElem ordersLayout() { return laytest::baseReport(); }

void ordersBody(Body &b, const More &more) {
    reportHead(b);
    // Same rows as baseDetail but with no print values.
    customers(b, more, [&b](int depth, int o) {
        std::string rc = std::to_string(o + 1);
        b.row(depth, "detail.1.1", rc, {"12.50", "01-03-24", "A-" + rc, "1", "800"});
        b.row(depth, "detail.1.2", rc, {"Delivery note " + rc, "2"});
    });
    reportFoot(b);
}

// Memo-heavy rows: the note (a memo) of every order over several lines,
// a line break inside an element and continuation rows of the memo.
void memoBody(Body &b, const More &more) {
    reportHead(b);
    customers(b, more, [&b](int depth, int o) {
        std::string rc = std::to_string(o + 1);
        // The note holds a literal line break inside its element.
        baseDetail(b, depth, rc,
                   "Delivery note " + rc +
                       ": deliver to the back door between eight and noon\n"
                       "ring twice and wait, the porter is slow to answer");
        static const char *const kLines[] = {
            "Goods were checked on arrival and two crates were found to be damaged in transit",
            "The carrier has been informed and a claim for the damaged goods will follow soon",
            "Replacement parts were ordered from the warehouse in the north with express freight",
            "Invoice to be sent after the replacement parts have been delivered and signed for"};
        // Four continuation rows of the second line, with the same rc as the order.
        for (const char *text : kLines)
            b.row(depth, "detail.1.2", rc, {text});
    });
    reportFoot(b);
}

// Formatted numbers and dates on every row, a memo, one sort group with
// its footer.
XmlElem formattedLayout() {
    XmlElem report = laytest::baseReport();
    // Sequence 99 takes orderno out of the sort, and its header and footer layouts are erased
    // below, so only the custno group is left.
    report.select("head/input_fields/input_field[name=orders.orderno]")->set("sortseq", "99");
    addInputs(report, {inputField("orders.qty", "Long", "99"), inputField("orders.price", "Double", "99")});
    head(report).erase("layout[id=before.orders.orderno.1]");
    head(report).erase("layout[id=after.orders.orderno.1]");
    XmlElem *detail = report.select("head/layout[id=detail.1]");
    // The detail is rebuilt as two lines: five fields with number and date masks, then the note
    // alone at width 300.
    detail->children = {
        line("detail.1.1", {field("orders.qty", 1, 8, "Long", {{"difo", "%@ZZZ,ZZ9@"}}),
                            field("orders.amount", 10, 12, "Double", {{"difo", "%@ZZZ,ZZ9V.99@"}}),
                            field("orders.odate", 23, 10, "Date", {{"difo", "%D(%d-%m-%Y)"}}),
                            field("orders.ref", 34, 10, "String"),
                            field("orders.price", 45, 12, "Double", {{"difo", "%@ZZZ,ZZ9V.99@"}})}),
        line("detail.1.2", {field("orders.note", 1, 300, "String")})};
    return report;
}

// A number with thousands separators and two decimals.
std::string formatted(long cents) {
    std::string whole = std::to_string(cents / 100), out;
    for (size_t i = 0; i < whole.size(); ++i) {
        // Example: 1234567 cents gives whole "12345"; at i = 2, (5 - 2) % 3 is 0, so a comma goes
        // before the third digit, giving "12,345" and then ".67".
        if (i > 0 && (whole.size() - i) % 3 == 0)
            out += ',';
        out += whole[i];
    }
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%02ld", cents % 100);
    return out + fraction;
}

// One order of the formatted shapes: its record line with formatted numbers
// and a date, and the first line of its note.
void formattedOrder(Body &b, const std::string &rc, long n) {
    char date[16];
    // Day 1 to 28, month 1 to 12, year 2000 to 2029; n = 400 gives "09-03-2001".
    std::snprintf(date, sizeof date, "%02ld-%02ld-%04ld", 1 + n % 28, 1 + n / 28 % 12, 2000 + n / 336 % 30);
    std::string qty = formatted((n % 20000 + 1) * 100);
    // Drops ".00", leaving a whole quantity: n = 1234 gives "1,235".
    qty.resize(qty.size() - 3);
    b.row(
        3, "detail.1.1", rc,
        {qty, formatted(n * 37 % 10000000 + 1), date, "R-" + std::to_string(n), formatted(n * 13 % 1000000)});
    // Depth 3 is fixed because the formatted shapes have one group level around the orders.
    b.row(3, "detail.1.2", rc, {"Delivery of order " + std::to_string(n) + ", handle with care"});
}

void formattedBody(Body &b, const More &more) {
    reportHead(b);
    // n counts orders across customers, so dates, references and amounts keep changing from
    // customer to customer.
    long n = 0;
    for (int customer = 1; more(); ++customer) {
        b.open(2, 1, std::to_string(customer));
        b.row(3, "before.orders.custno.1.1", "1", {"Customer:", std::to_string(customer)});
        // Orders get no sort groups of their own here, unlike in customers().
        for (int o = 0; o < 100 && more(); ++o, ++n)
            formattedOrder(b, std::to_string(o + 1), n);
        b.row(3, "after.orders.custno.1.1", "1", {"100", "12,345.67"});
        b.close(2);
    }
    reportFoot(b);
}

// What the service meets most: one sort group around the whole body (so
// every record waits for its footer at the end), formatted numbers and
// %D dates in every row and a memo note over several lines.
XmlElem oneGroupLayout() {
    XmlElem report = formattedLayout();
    // The note becomes a Text field in both the line and the input fields, so the two stay in
    // agreement.
    report.select("head/layout[id=detail.1]/lline[id=detail.1.2]/field[fldname=orders.note]")
        ->set("fldtype", "Text");
    report.select("head/input_fields/input_field[name=orders.note]")->set("fldtype", "Text");
    return report;
}

void oneGroupBody(Body &b, const More &more) {
    reportHead(b);
    // One group is opened for the whole body; its footer comes only after every order.
    b.open(2, 1, "1");
    b.row(3, "before.orders.custno.1.1", "1", {"Customer:", "1"});
    for (long n = 0; more(); ++n) {
        std::string rc = std::to_string(n + 1);
        formattedOrder(b, rc, n);
        // Each order has four rows: formattedOrder's two, then two more lines of its note.
        b.row(3, "detail.1.2", rc, {"ring twice at the back door and wait for the porter"});
        b.row(3, "detail.1.2", rc, {"invoice after delivery"});
    }
    b.row(3, "after.orders.custno.1.1", "1", {"100", "12,345.67"});
    b.close(2);
    reportFoot(b);
}

// Many narrow columns: a third detail line of 44 fields.
constexpr int kNarrowFields = 44;

// The base report with a third detail line of n fields; fieldOf(i) gives
// the name, type and line field of field i.
template <class FieldOf> XmlElem withThirdLine(int n, FieldOf fieldOf) {
    XmlElem report = laytest::baseReport();
    std::vector<XmlElem> fields;
    for (int i = 0; i < n; ++i) {
        // fieldOf returns a tuple of name, type and line field, unpacked here.
        auto [name, type, f] = fieldOf(i);
        // Each new field is also an input field, with sequence 99 so none joins the sort.
        addInputs(report, {inputField(name, type, "99")});
        fields.push_back(std::move(f));
    }
    // The new line follows detail.1's existing lines.
    report.select("head/layout[id=detail.1]")->add(line("detail.1.3", std::move(fields)));
    return report;
}

XmlElem wideLayout() {
    return withThirdLine(kNarrowFields, [](int i) {
        // Fields sit five columns apart, at col 1 + 5i: field 43 starts at col 216.
        std::string name = "narrow.c" + std::to_string(i);
        if (i % 2 == 1)
            return std::make_tuple(name, std::string("Long"),
                                   field(name, 1 + i * 5, 4, "Long", {{"difo", "%@ZZZ9@"}}));
        return std::make_tuple(name, std::string("String"), field(name, 1 + i * 5, 3, "String"));
    });
}

void wideBody(Body &b, const More &more) {
    reportHead(b);
    customers(b, more, [&b](int depth, int o) {
        std::string rc = std::to_string(o + 1);
        baseDetail(b, depth, rc, "Delivery note " + rc);
        std::vector<Cell> cells;
        for (int i = 0; i < kNarrowFields; ++i)
            cells.emplace_back(i % 2 == 1 ? std::to_string((o * 7 + i) % 1000) : std::string("ab"));
        b.row(depth, "detail.1.3", rc, cells);
    });
    reportFoot(b);
}

// Deep sort groups: six levels, each with a header and a footer.
constexpr int kLevels = 6;

XmlElem deepLayout() {
    XmlElem report = laytest::baseReport();
    // custno and orderno leave the sort and their layouts are erased, so the six new levels alone
    // make the groups.
    report.select("head/input_fields/input_field[name=orders.custno]")->set("sortseq", "99");
    report.select("head/input_fields/input_field[name=orders.orderno]")->set("sortseq", "99");
    for (const char *id : {"before.orders.custno.1", "before.orders.orderno.1", "after.orders.orderno.1",
                           "after.orders.custno.1"})
        head(report).erase(std::string("layout[id=") + id + "]");
    // Headers outermost first before the detail, footers innermost first after it.
    for (int k = 1; k <= kLevels; ++k) {
        std::string level = std::to_string(k), name = "level.l" + level, before = "before." + name + ".1";
        // Level k sorts with sequence k, so level 1 is outermost.
        addInputs(report, {inputField(name, "Long", level)});
        // Inserting each header before detail.1 in the order 1 to 6 leaves them outermost first.
        insertLayout(report,
                     layout(before, "Before.field", level,
                            {line(before + ".1", {field(name, 1, 8, "Long", {{"difo", "%@ZZZZZZ9@"}})})}),
                     "detail.1");
    }
    // Each footer is inserted before page.foot in the order 6 down to 1, which leaves them
    // innermost first.
    for (int k = kLevels; k >= 1; --k) {
        std::string level = std::to_string(k), after = "after.level.l" + level + ".1";
        insertLayout(report,
                     layout(after, "After.field", level,
                            {line(after + ".1", {recordCount(1), field("orders.amount", 10, 12, "Double",
                                                                       {{"aggrfunc", "Maximum"},
                                                                        {"difo", "%@ZZZ,ZZ9V.99@"}})})}),
                     "page.foot");
    }
    return report;
}

// Level L opens its group at depth L + 1; value rises with each group opened, so every group value
// in the body differs.
void deepGroup(Body &b, int level, long &value, int &rc) {
    int depth = level + 1;
    std::string name = "level.l" + std::to_string(level);
    b.open(depth, level, std::to_string(++value));
    b.row(depth + 1, "before." + name + ".1.1", "1", {std::to_string(value)});
    // Levels 1 to 5 hold two groups each and level 6 holds three orders, so one top group holds 32
    // innermost groups and 96 orders.
    if (level == kLevels) {
        for (int d = 0; d < 3; ++d) {
            std::string count = std::to_string(++rc);
            baseDetail(b, depth + 1, count, "Note " + count);
        }
    } else {
        for (int g = 0; g < 2; ++g)
            deepGroup(b, level + 1, value, rc);
    }
    // The footer row's count cell is "3" at every level.
    b.row(depth + 1, "after." + name + ".1.1", "1", {"3", "12.50"});
    b.close(depth);
}

void deepBody(Body &b, const More &more) {
    reportHead(b);
    long value = 0;
    // more() is asked only between top groups, so the body passes its goal by at most one top
    // group.
    while (more()) {
        // rc restarts for each top group, running 1 to 96.
        int rc = 0;
        deepGroup(b, 1, value, rc);
    }
    reportFoot(b);
}

// Page breaks and page footers that fill records: a footer with a count and
// a maximum after every 25 orders.
XmlElem pagesLayout() {
    XmlElem report = laytest::baseReport();
    XmlElem *foot = report.select("head/layout[id=page.foot]/lline[id=page.foot.1]");
    // The page footer line gains a record count at col 30 and a maximum of the amount at col 40.
    foot->add(recordCount(30));
    foot->add(
        field("orders.amount", 40, 12, "Double", {{"aggrfunc", "Maximum"}, {"difo", "%@ZZZ,ZZ9V.99@"}}));
    return report;
}

void pagesBody(Body &b, const More &more) {
    reportHead(b);
    customers(
        b, more,
        [&b](int depth, int o) {
            std::string rc = std::to_string(o + 1);
            baseDetail(b, depth, rc, "Delivery note " + rc);
        },
        [&b](int, int o) {
            // Fires after orders 24, 49, 74 and 99 of a customer, so a full customer has four page
            // breaks.
            if (o % 25 != 24)
                return;
            b.row(3, "page.foot.1", "1", {"25", "12.50"});
            // Written as raw text, with its indentation fixed at three blanks.
            b.text("   <pagebreak/>\n");
            b.row(3, "page.head.1", "1", {});
        });
    // The last page footer is written with cells, unlike the empty one of the other shapes.
    reportFoot(b, {"1", "12.50"});
}

// Print values: a third detail line of six linked numbers, each with a pv.
constexpr int kLinked = 6;

XmlElem printValuesLayout() {
    return withThirdLine(kLinked, [](int i) {
        std::string name = "linked.v" + std::to_string(i);
        // Six Integer fields ten columns apart, each linked and with its own dc_expr.
        return std::make_tuple(name, std::string("Integer"),
                               field(name, 1 + i * 10, 4, "Integer",
                                     {{"dlink", "Yes"}, {"dc_expr", name + "_desc"}, {"difo", "%@Z9@"}}));
    });
}

void printValuesBody(Body &b, const More &more) {
    static const char *const kTexts[] = {"Open", "High", "Low", "Closed", "Urgent", "Normal", "Pending"};
    reportHead(b);
    customers(b, more, [&b](int depth, int o) {
        std::string rc = std::to_string(o + 1);
        baseDetail(b, depth, rc, "Delivery note " + rc);
        std::vector<Cell> cells;
        for (int i = 0; i < kLinked; ++i) {
            // v is 0 to 6, an index into the seven texts, and its text becomes the cell's pv.
            int v = (o + i) % 7;
            cells.emplace_back(std::to_string(v), kTexts[v]);
        }
        b.row(depth, "detail.1.3", rc, cells);
    });
    reportFoot(b);
}

// Escaped text in every row, as reports of customers like "Smith & Sons"
// have it: names, references, print values and notes whose '&', '<', '>',
// '"' and '\'' are written as the five predefined references (ten to an
// order, some 350,000 in 20 MB).
void escapedBody(Body &b, const More &more) {
    // The head rows are written here rather than by reportHead because the name must carry an
    // escaped ampersand.
    b.row(2, "report.head.1", "1", {"Smith &amp; Sons"});
    b.row(2, "page.head.1", "1", {});
    customers(b, more, [&b](int depth, int o) {
        std::string rc = std::to_string(o + 1);
        b.row(depth, "detail.1.1", rc,
              {"12.50", "01-03-24", "R&amp;D-" + rc, Cell("1", "Open &amp; due"), "800"});
        b.row(depth, "detail.1.2", rc,
              {"Deliver to &quot;Smith &amp; Sons&quot; &lt;back door&gt;, &apos;ring twice&apos; " + rc,
               Cell("2", "High &amp; urgent")});
    });
    reportFoot(b);
}

struct ShapeMaker {
    // Joins a shape's public name and description with the functions that build its layout and
    // write its body.
    Shape shape;
    XmlElem (*layout)();
    void (*body)(Body &, const More &);
};

const std::vector<ShapeMaker> &makers() {
    // The order here is the order shapes() returns and the benchmarks register; memo and escaped
    // reuse the orders layout.
    static const std::vector<ShapeMaker> all = {
        {{"orders", "details of two lines, two sort levels with footers"}, ordersLayout, ordersBody},
        {{"memo", "memos over several lines and continuation rows"}, ordersLayout, memoBody},
        {{"formatted", "formatted numbers and dates on every row, one sort group"},
         formattedLayout,
         formattedBody},
        {{"wide", "44 narrow columns more per row (69 fields, two tables)"}, wideLayout, wideBody},
        {{"deep", "six sort levels with headers and footers"}, deepLayout, deepBody},
        {{"pages", "page breaks and page footers that fill records"}, pagesLayout, pagesBody},
        {{"printvalues", "six print values more per row"}, printValuesLayout, printValuesBody},
        {{"onegroup", "one sort group, formatted numbers, %D dates and memo lines in every row"},
         oneGroupLayout,
         oneGroupBody},
        {{"escaped", "escaped characters in every row (some 350,000 predefined references)"},
         ordersLayout,
         escapedBody},
    };
    return all;
}

} // namespace

const std::vector<Shape> &shapes() {
    // Built once, on the first call, from the makers.
    static const std::vector<Shape> all = [] {
        std::vector<Shape> out;
        for (const ShapeMaker &m : makers())
            out.push_back(m.shape);
        return out;
    }();
    return all;
}

bool writeReport(const std::string &name, const std::string &path, const std::string &layoutPath, long rows,
                 uint64_t bytes) {
    const ShapeMaker *maker = nullptr;
    // A linear search for the name; an unknown name gives false below.
    for (const ShapeMaker &m : makers())
        if (name == m.shape.name)
            maker = &m;
    if (maker == nullptr)
        return false;
    XmlElem report = maker->layout();
    // Cleared so the layout file carries an empty body.
    report.select("body")->children.clear();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The layout is written before the report, from the same tree.
    if (!laytest::writeReport(layoutPath, report))
        return false;
    // The report's text around its body.
    report.select("body")->text = "@BODY@";
    std::string xml = laytest::toXml(report);
    size_t at = xml.find("@BODY@");
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    Body b(f);
    b.text(xml.substr(0, at) + "\n");
    // Rows are written while either goal is unmet, so passing 0 for one makes only the other
    // count: rows 200000 with bytes 0 stops at 200000 rows counted.
    maker->body(b, [&b, rows, bytes] { return b.rows() < rows || b.size() < bytes; });
    b.text(" " + xml.substr(at + 6));
    // Writes what is left in the buffer; false if any write failed.
    bool ok = b.flush();
    // The result is false when closing fails too.
    return std::fclose(f) == 0 && ok;
}

} // namespace bodyshapes
