/*
 * Tests report generation from XML layouts. The fixture generates a report from a layout and reads
 * the saved file back as JSON into report_, and these tests check its tables and links, margins,
 * section heights and formulas, groups, boxes and lines, field formats, printer orientation, logon
 * strings, length limits on names, the logon record and the error texts. The helpers make variants
 * of the base layout by copying its detail layout, its group header or its input field, or by
 * replacing a layout's lines with given texts.
 */
#include "templatefixture.h"

#include "cregistrykey.h"
#include "testsupport.h"

#include "qkwin/registry.h"

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

using namespace tgtest;

class Generator : public GeneratorFixture {
  protected:
    // The default printer "Laser", with the device-mode fields given.
    static void defaultPrinter(DWORD fields) {
        std::string key = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Laser";
        xmltest::setString(HKEY_LOCAL_MACHINE, key.c_str(), "Printer Driver", "Laser Driver");
        xmltest::setString(HKEY_LOCAL_MACHINE, key.c_str(), "Port", "LPT1:");
        xmltest::setDword(HKEY_LOCAL_MACHINE, key.c_str(), "DevModeFields", fields);
        xmltest::setString(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
                           "Device", "Laser,winspool,LPT1:");
    }
};

// The base layout with each given attribute set on its root, overwriting any value already there.
XmlElem withReport(const std::vector<std::pair<std::string, std::string>> &attributes) {
    XmlElem r = laytest::baseReport();
    for (const auto &[k, v] : attributes)
        r.set(k, v);
    return r;
}

// The detail layout repeated, n layouts in all (detail.1 to detail.n).
XmlElem withDetails(int n) {
    XmlElem r = laytest::baseReport();
    auto &layouts = r.select("head")->children;
    size_t at = 0;
    // Finds the first layout whose id is detail.1; the loop has no bound, so the base layout has
    // to contain one.
    while (layouts[at].get("id") == nullptr || *layouts[at].get("id") != "detail.1")
        ++at;
    XmlElem detail = layouts[at];
    for (int k = 2; k <= n; ++k) {
        XmlElem copy = detail;
        std::string id = "detail." + std::to_string(k);
        copy.set("id", id);
        // Each line keeps the part of its id after the first eight characters, the length of
        // "detail.1", so detail.1.3 becomes detail.k.3.
        for (XmlElem &line : copy.children)
            line.set("id", id + line.get("id")->substr(8));
        // Copy k goes to position at + k - 1, just after copy k - 1, so the layouts stay in the
        // order detail.1, detail.2 and so on up to detail.n.
        layouts.insert(layouts.begin() + static_cast<long>(at) + k - 1, copy);
    }
    return r;
}

// Sort levels 3 to n added to the fixture's two, each with a group header.
XmlElem withGroups(int n) {
    XmlElem r = laytest::baseReport();
    // The orders.ref input field and the first order-number header serve as templates for each
    // added sort level.
    XmlElem input = *r.select("head/input_fields/input_field[name=orders.ref]");
    XmlElem header = *r.select("head/layout[id=before.orders.orderno.1]");
    for (int k = 3; k <= n; ++k) {
        std::string name = "orders.g" + std::to_string(k);
        // The new input field takes sort sequence k, and its header copy takes the same sequence
        // with ids built from the new field's name.
        r.select("head/input_fields")->add(input).set("name", name).set("sortseq", std::to_string(k));
        XmlElem copy = header;
        copy.set("id", "before." + name + ".1").set("sortseq", std::to_string(k));
        copy.children[0].set("id", "before." + name + ".1.1");
        r.select("head")->add(copy);
    }
    return r;
}

XmlElem withText(const std::string &layout, std::vector<std::pair<std::string, std::string>> lines) {
    XmlElem r = laytest::baseReport();
    XmlElem *l = r.select("head/layout[id=" + layout + "]");
    // The layout's lines are replaced: each pair becomes one line holding one text at the given
    // column, with ids numbered from 1.
    l->children.clear();
    int n = 0;
    for (const auto &[col, text] : lines) {
        XmlElem line("lline");
        line.set("id", layout + "." + std::to_string(++n));
        line.add(XmlElem("text")).set("col", col).set("content", text);
        l->add(line);
    }
    return r;
}

TEST_F(Generator, ReportsFromLayouts) {
    using Check = std::function<void(json)>;
    const struct Case {
        const char *what;
        std::function<XmlElem()> layout;
        CTStatus status;
        Check check;
    } cases[] = {
        {"one table: no link, one alias", [] { return laytest::baseReport(); }, CT_SUCCESS,
         [this](json r) {
             ASSERT_EQ(r["tables"].size(), 1u);
             // A single table gets alias KelmXML0 and file R_KXTable_0.csv, and its database
             // string ends with the database folder and a slash.
             EXPECT_EQ(r["tables"][0]["alias"], "KelmXML0");
             EXPECT_EQ(r["tables"][0]["name"], "R_KXTable_0.csv");
             EXPECT_EQ(r["tables"][0]["server"], json({{"dll", "qkxmlsource.dll"},
                                                       {"server", "_XML_"},
                                                       {"database", "_ISRC=4;_IVAL=" + database_ + "/"},
                                                       {"user", "_DBUSR=;"},
                                                       {"password", ""},
                                                       {"extra", ""}}));
             EXPECT_TRUE(r["links"].empty());
             EXPECT_EQ(r["margins"], json({{"left", 576}, {"right", 120}, {"top", 690}, {"bottom", 690}}));
             EXPECT_EQ(r["export"]["file"], output_);
             EXPECT_EQ(r["printer"], nullptr);
         }},
        {"three tables chained", [] { return bodytest::wideReport(80); }, CT_SUCCESS,
         [](json r) {
             // wideReport(80) comes out as three tables linked in a chain, 0 to 1 and 1 to 2, both
             // links with the same options.
             ASSERT_EQ(r["tables"].size(), 3u);
             for (int i = 0; i < 3; ++i) {
                 EXPECT_EQ(r["tables"][i]["alias"], "KelmXML" + std::to_string(i));
                 EXPECT_EQ(r["tables"][i]["name"], "R_KXTable_" + std::to_string(i) + ".csv");
             }
             ASSERT_EQ(r["links"].size(), 2u);
             for (int i = 0; i < 2; ++i)
                 EXPECT_EQ(r["links"][i], json({{"sourceTable", i},
                                                {"destinationTable", i + 1},
                                                {"joinType", 4},
                                                {"lookupType", 1},
                                                {"partialMatch", -1},
                                                {"sourceFieldNames", ""},
                                                {"destinationFieldNames", ""},
                                                {"indexInUse", 1},
                                                {"enforceJoin", 1}}));
         }},
        {"17.1 cpi, 138 characters",
         [] {
             return withReport({{"font", "Small (17.1 cpi)"}, {"pwidth", "138"}});
         },
         CT_SUCCESS,
         [](json r) {
             // A character counts 84 units here: the left margin is 336 plus two characters, the
             // right margin one character, and the first text's left edge 39 characters in.
             EXPECT_EQ(r["margins"],
                       json({{"left", 336 + 2 * 84}, {"right", 84}, {"top", 484}, {"bottom", 484}}));
             EXPECT_EQ(section(r, 1000)["height"], 161);
             EXPECT_EQ(objectsOf(section(r, 1000), "text")[0]["font"]["pointSize"], 7);
             EXPECT_EQ(objectsOf(section(r, 1000), "text")[0]["left"], 39 * 84);
         }},
        {"GH2b and DTL*a",
         [] {
             // Each later subsection adds 25 to its section's code: details 26 and 27 land at 4625
             // and 4650, and the second order-number header at 3001 + 25 = 3026. Formula 58 tests
             // the matching column for null or zero.
             XmlElem r = withDetails(27);
             XmlElem *head = r.select("head");
             XmlElem second = *r.select("head/layout[id=before.orders.orderno.1]");
             second.set("id", "before.orders.orderno.2");
             second.children[0].set("id", "before.orders.orderno.2.1");
             head->add(second);
             return r;
         },
         CT_SUCCESS,
         [](json r) {
             EXPECT_EQ(
                 section(r, 3026)["formulas"]["58"],
                 "isnull({KelmXML0.before_orders_orderno_2}) or {KelmXML0.before_orders_orderno_2} = 0");
             EXPECT_EQ(section(r, 4650)["formulas"]["58"],
                       "isnull({KelmXML0.detail_27}) or {KelmXML0.detail_27} = 0");
             EXPECT_EQ(section(r, 4625)["formulas"]["58"],
                       "isnull({KelmXML0.detail_26}) or {KelmXML0.detail_26} = 0");
         }},
        {"subsection 40", [] { return withDetails(41); }, CT_INVALID_LAYOUT, nullptr},
        {"group 26", [] { return withGroups(26); }, CT_INVALID_LAYOUT, nullptr},
        {"group 25", [] { return withGroups(25); }, CT_SUCCESS,
         [](json r) {
             EXPECT_EQ(r["groups"].size(), 25u);
             EXPECT_EQ(r["groups"][24]["field"], "{KelmXML1.orders_g25}"); // a field of the second table
         }},
        {"absent areas and a footer without header hidden",
         [] {
             // With the report header, the first order-number header and the page footer removed,
             // sections 1000, 3001 and 7000 are hidden and the others stay visible; section 1000
             // has no formulas.
             XmlElem r = laytest::baseReport();
             r.erase("head/layout[id=report.head]");
             r.erase("head/layout[id=before.orders.orderno.1]");
             r.erase("head/layout[id=page.foot]");
             return r;
         },
         CT_SUCCESS,
         [](json r) {
             for (int code : {1000, 3001, 7000})
                 EXPECT_EQ(section(r, code)["options"]["visible"], 0) << code;
             for (int code : {2000, 3000, 4000, 5000, 5001, 8000})
                 EXPECT_EQ(section(r, code)["options"]["visible"], 1) << code;
             EXPECT_TRUE(section(r, 1000)["formulas"].empty());
         }},
        {"footers listed first and descending",
         [] {
             XmlElem r = laytest::baseReport();
             XmlElem *head = r.select("head");
             XmlElem gf1 = *r.select("head/layout[id=after.orders.custno.1]");
             XmlElem gf2 = *r.select("head/layout[id=after.orders.orderno.1]");
             r.erase("head/layout[id=after.orders.custno.1]");
             r.erase("head/layout[id=after.orders.orderno.1]");
             // Both group footers move to just after the first child, the order-number footer
             // ahead of the customer one; the groups still come out customer first, and section
             // 5001 holds one summary.
             head->children.insert(head->children.begin() + 1, gf1);
             head->children.insert(head->children.begin() + 1, gf2);
             return r;
         },
         CT_SUCCESS,
         [](json r) {
             ASSERT_EQ(r["groups"].size(), 2u);
             EXPECT_EQ(r["groups"][0]["field"], "{KelmXML0.orders_custno}");
             EXPECT_EQ(r["groups"][1]["field"], "{KelmXML0.orders_orderno}");
             EXPECT_EQ(objectsOf(section(r, 5001), "summary").size(), 1u);
         }},
        {"a box, and lines",
         [] {
             // Three text lines at column 1 that make one box, two sides and a line of text.
             return withText("page.head", {{"1", "\u250C\u2500\u2500\u2500\u2500\u2510"},
                                           {"1", "\u2502 ab \u2502"},
                                           {"1", "\u2514\u2500\u2500\u2500\u2500\u2518"}});
         },
         CT_SUCCESS,
         [](json r) {
             json s = section(r, 2000);
             auto boxes = objectsOf(s, "box");
             ASSERT_EQ(boxes.size(), 1u);
             EXPECT_EQ(boxes[0]["left"], 60);
             EXPECT_EQ(boxes[0]["top"], 114);
             // Worked: left 60 plus five characters of 120 plus 15 gives a right edge of 675, and
             // the bottom is one line of 229 below the top of 114.
             EXPECT_EQ(boxes[0]["right"], 60 + 5 * 120 + 15);
             EXPECT_EQ(boxes[0]["bottom"], 114 + 229);
             auto lines = objectsOf(s, "line"); // the two sides; the bottom makes none
             ASSERT_EQ(lines.size(), 2u);
             for (const json &l : lines) {
                 EXPECT_EQ(l["expandToNextSection"], 1);
                 // Each side runs from 229 - 114 = 115 to 458 + 114 = 572 and reaches into the
                 // next section.
                 EXPECT_EQ(l["top"], 229 - 114);
                 EXPECT_EQ(l["bottom"], 458 + 114);
             }
             EXPECT_EQ(lines[1]["left"], 60 + 5 * 120);
             // The text inside the box keeps its spaces.
             EXPECT_EQ(objectsOf(s, "text")[0]["text"], " ab ");
         }},
        {"=== a double line, == a text",
         [] {
             return withText("page.foot", {{"3", "==="}, {"3", "=="}});
         },
         CT_SUCCESS,
         [](json r) {
             json s = section(r, 7000);
             auto lines = objectsOf(s, "line");
             ASSERT_EQ(lines.size(), 2u);
             EXPECT_EQ(lines[0]["top"], 91); // 0.4 of a line
             EXPECT_EQ(lines[1]["top"], 137);
             EXPECT_EQ(lines[0]["left"], 300);
             EXPECT_EQ(lines[0]["right"], 300 + 2 * 120);
             ASSERT_EQ(objectsOf(s, "text").size(), 1u);
             EXPECT_EQ(objectsOf(s, "text")[0]["text"], "==");
             EXPECT_EQ(objectsOf(s, "text")[0]["top"], 229);
         }},
        {"a sum in a page footer",
         [] {
             XmlElem r = laytest::baseReport();
             // The report footer's amount field is copied into the page footer's line; it comes
             // out as a text of 14 question marks in color 255, 14 characters wide and without
             // formats, while the footer's other text keeps color 0.
             XmlElem sum = *r.select("head/layout[id=report.foot]/lline/field[fldname=orders.amount]");
             r.select("head/layout[id=page.foot]/lline")->add(sum);
             return r;
         },
         CT_SUCCESS,
         [](json r) {
             auto texts = objectsOf(section(r, 7000), "text");
             ASSERT_EQ(texts.size(), 2u);
             EXPECT_EQ(texts[1]["text"], std::string(14, '?'));
             EXPECT_EQ(texts[1]["font"]["color"], 255);
             EXPECT_EQ(texts[1]["width"], 14 * 120);
             EXPECT_TRUE(texts[1]["formats"].empty());
             EXPECT_EQ(texts[0]["font"]["color"], 0);
         }},
        {"report id with j",
         [] {
             return withReport({{"id", "jR100"}});
         },
         CT_SUCCESS,
         [](json r) {
             // A report id starting with j gives every text in sections 1000, 4000 and 8000 the
             // face MS Mincho.
             for (int code : {1000, 4000, 8000})
                 for (const json &o : objectsOf(section(r, code), "text"))
                     EXPECT_EQ(o["font"]["face"], "MS Mincho");
         }},
    };
    // The cases share one fixture; SCOPED_TRACE names the case in each failure, and the ASSERT
    // stops the test at the first case whose status differs.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CTStatus status = generate(c.layout(), "Orders", "");
        ASSERT_EQ(status, c.status) << errorText(status);
        if (c.check) {
            c.check(report_);
        } else {
            EXPECT_FALSE(std::filesystem::exists(output_));
        }
    }
}

TEST_F(Generator, FieldFormatsAndSectionFormulas) {
    ASSERT_EQ(generate(laytest::baseReport(), "Orders", "Of the month"), CT_SUCCESS) << errorText(208);
    // number builds the expected format map keyed by option number as a string; s, l and t make
    // values of type 7, 2 and 4 holding the given value.
    auto number = [](std::vector<std::pair<int, json>> items) {
        json out = json::object();
        for (auto &[option, value] : items)
            out[std::to_string(option)] = value;
        return out;
    };
    auto s = [](int v) { return json({{"type", 7}, {"value", v}}); };
    auto l = [](int v) { return json({{"type", 2}, {"value", v}}); };
    auto t = [](const char *v) { return json({{"type", 4}, {"value", v}}); };

    // The detail section holds seven database fields; the first two carry different sets of format
    // options.
    auto detail = objectsOf(section(report_, 4000), "database");
    ASSERT_EQ(detail.size(), 7u);
    EXPECT_EQ(detail[0]["field"], "{KelmXML0.orders_amount}");
    EXPECT_EQ(detail[0]["formats"], number({{2, s(3)},
                                            {17, l(0)},
                                            {20, l(1)},
                                            {27, t(",")},
                                            {28, t(".")},
                                            {19, s(2)},
                                            {21, l(1)},
                                            {22, s(2)},
                                            {23, s(9)}}));
    EXPECT_EQ(detail[1]["formats"], number({{2, s(1)},
                                            {17, l(0)},
                                            {38, t(".")},
                                            {39, t(".")},
                                            {33, s(1)},
                                            {50, s(2)},
                                            {36, s(0)},
                                            {35, s(0)},
                                            {34, s(1)},
                                            {37, s(2)},
                                            {40, t(" ")}}));
    // Suppressed duplicates: of the field itself, and by another field.
    EXPECT_EQ(detail[2]["formats"], number({{2, s(1)}, {16, l(1)}}));
    // Formula 52 of the fourth field compares the region with its previous value.
    EXPECT_EQ(detail[3]["formulas"]["52"], "Previous ({KelmXML0.orders_region}) = {KelmXML0.orders_region}");
    // A domain text: its print value, without number formats.
    EXPECT_EQ(detail[6]["field"], "{KelmXML0.orders_prio_KXPrintValue}");
    EXPECT_EQ(detail[6]["formats"], number({{2, s(3)}}));
    // The domain field sits on the layout's second line, at 229.
    EXPECT_EQ(detail[6]["top"], 229);

    auto custno = objectsOf(section(report_, 3000), "database")[1];
    // The customer number has the same options as the amount but different values for options 19,
    // 20, 22 and 23.
    EXPECT_EQ(custno["formats"], number({{2, s(3)},
                                         {17, l(0)},
                                         {20, l(0)},
                                         {27, t(",")},
                                         {28, t(".")},
                                         {19, s(1)},
                                         {21, l(1)},
                                         {22, s(0)},
                                         {23, s(11)}}));
    auto time = objectsOf(section(report_, 7000), "special")[0];
    // The page footer's first special field is of kind 1, and the page header's second one is of
    // kind 7.
    EXPECT_EQ(time["special"], 1);
    EXPECT_EQ(time["formats"], number({{2, s(1)},
                                       {17, l(0)},
                                       {49, t(":")},
                                       {48, t(":")},
                                       {43, s(0)},
                                       {44, s(0)},
                                       {45, s(2)},
                                       {41, s(1)}}));
    EXPECT_EQ(objectsOf(section(report_, 2000), "special")[1]["special"], 7);

    // A group header with a new page has both formulas; the details only 58.
    json gh1 = section(report_, 3000);
    EXPECT_EQ(gh1["options"]["newPageBefore"], 1);
    EXPECT_EQ(
        gh1["formulas"],
        json({{"58", "isnull({KelmXML0.before_orders_custno_1}) or {KelmXML0.before_orders_custno_1} = 0"},
              {"60",
               "not isnull({KelmXML0.before_orders_custno_1}) and {KelmXML0.before_orders_custno_1} = 1"}}));
    // The detail height of 458 is two lines of 229, and formula 58 is its only formula.
    EXPECT_EQ(section(report_, 4000)["formulas"].size(), 1u);
    EXPECT_EQ(section(report_, 4000)["height"], 458);
    // The summary takes the title and comments passed to generate.
    EXPECT_EQ(report_["summary"]["title"], "Orders");
    EXPECT_EQ(report_["summary"]["comments"], "Of the month");
    EXPECT_EQ(report_["groups"][0]["options"]["groupSortOrder"], 2);
}

TEST_F(Generator, FontOptionsSettingNamesTheFace) {
    // A Font Options value named j under the XML line key names the face used for a report whose
    // id starts with j.
    xmltest::setString(HKEY_LOCAL_MACHINE, (std::string(kXmlLineKey) + "\\Font Options").c_str(), "j",
                       "Courier Custom");
    XmlElem r = laytest::baseReport();
    r.set("id", "jR100");
    ASSERT_EQ(generate(r), CT_SUCCESS);
    EXPECT_EQ(objectsOf(section(report_, 1000), "text")[0]["font"]["face"], "Courier Custom");
}

TEST_F(Generator, PrinterOrientationFollowsThePageWidth) {
    // With no default printer, or with one whose DevModeFields holds only DM_PAPERSIZE, printer
    // stays null; with DM_ORIENTATION, width 138 gives orientation 1 and width 139 gives 2.
    const struct {
        DWORD fields; // ~0u: no printer
        const char *width;
        json printer;
    } cases[] = {
        {~0u, "138", nullptr},
        {DM_PAPERSIZE, "138", nullptr},
        {DM_ORIENTATION, "138",
         json({{"driver", "Laser Driver"}, {"name", "Laser"}, {"port", "LPT1:"}, {"orientation", 1}})},
        {DM_ORIENTATION, "139",
         json({{"driver", "Laser Driver"}, {"name", "Laser"}, {"port", "LPT1:"}, {"orientation", 2}})},
    };
    for (const auto &c : cases) {
        if (c.fields != ~0u)
            defaultPrinter(c.fields);
        ASSERT_EQ(generate(withReport({{"font", "Small (17.1 cpi)"}, {"pwidth", c.width}})), CT_SUCCESS);
        EXPECT_EQ(report_["printer"], c.printer) << c.fields << " " << c.width;
    }
}

TEST_F(Generator, DatabaseLogonStrings) {
    // A ';' of the path is doubled; the 128-byte limit counts the doubled text.
    std::string folder = path("a;b");
    std::filesystem::create_directories(folder);
    database_ = folder;
    ASSERT_EQ(generate(laytest::baseReport()), CT_SUCCESS) << errorText(208);
    EXPECT_EQ(report_["tables"][0]["server"]["database"], "_ISRC=4;_IVAL=" + root() + "/a;;b/");

    std::string fixedPart = "_ISRC=4;_IVAL=" + root() + "/";
    // Worked: with a fixed part of 27 bytes, room is 100; plain takes 99 bytes plus the slash and
    // fits exactly, while doubled has 50 semicolons that double to 100 bytes, plus the slash makes
    // 101.
    size_t room = 127 - fixedPart.size(); // bytes of the folder name and its '/'
    std::string plain(room - 1, 'x'), doubled((room - 1) / 2 + 1, ';');
    for (const auto &[name, status] :
         {std::pair{plain, CT_SUCCESS}, std::pair{doubled, CT_SERVERINFO_OVERFLOW}}) {
        std::filesystem::create_directories(path(name));
        database_ = path(name);
        EXPECT_EQ(generate(laytest::baseReport()), status) << name.size();
    }
    // A folder that does not exist is refused, and its text carries the converter's prefix.
    database_ = path("missing");
    EXPECT_EQ(generate(laytest::baseReport()), CT_INVALID_DATABASE);
    EXPECT_EQ(
        errorText(CT_INVALID_DATABASE),
        "Error occured in QXCvt (Quorvel XML Converter) module:\nInvalid database filename or table name.");
}

TEST_F(Generator, OutputNamesThatWouldBeCutAreRefused) {
    // The name is 259 bytes minus the root and its slash, so the whole path is 259 bytes, which is
    // accepted; one byte more is refused with CT_EXPORTOPTIONS_OVERFLOW rather than cut.
    output_ = path(std::string(259 - root().size() - 1, 'o'));
    ASSERT_EQ(output_.size(), 259u);
    EXPECT_EQ(generate(laytest::baseReport()), CT_SUCCESS);
    output_ += "x";
    EXPECT_EQ(generate(laytest::baseReport()), CT_EXPORTOPTIONS_OVERFLOW);
}

TEST_F(Generator, LogonRecordFirstAndChecked) {
    CTHANDLE fresh = 0;
    ASSERT_EQ(generator().CTInitConverter(&fresh, 'e'), CT_SUCCESS);
    // The swap makes generate use the new converter, which has no logon record yet, while fresh
    // holds the fixture's one.
    std::swap(fresh, converter_);
    EXPECT_EQ(generate(laytest::baseReport()), CT_ZPS_NOT_SET);
    ZPS_INFO logon = logonRecord();
    // A group count of 257 and a wrong record size are both refused with CT_ENGINE_ERROR, and the
    // converter is still without a record afterwards.
    logon.groupCount = 257;
    EXPECT_EQ(generator().CTSetZPSInfo(converter_, &logon), CT_ENGINE_ERROR);
    logon = logonRecord();
    logon.size = 1428;
    EXPECT_EQ(generator().CTSetZPSInfo(converter_, &logon), CT_ENGINE_ERROR);
    EXPECT_EQ(generate(laytest::baseReport()), CT_ZPS_NOT_SET);
    logon = logonRecord();
    std::memset(logon.password, 'p', sizeof logon.password); // cut to 131 characters in the copy
    EXPECT_EQ(generator().CTSetZPSInfo(converter_, &logon), CT_SUCCESS);
    EXPECT_EQ(generate(laytest::baseReport()), CT_SUCCESS);
    // Swapped back so that the fixture keeps its own converter; the new one is freed, after which
    // a second clean-up and handle 0 both answer CT_INVALID_HANDLE.
    std::swap(fresh, converter_);
    EXPECT_EQ(generator().CTCleanUpConverter(fresh), CT_SUCCESS);
    EXPECT_EQ(generator().CTCleanUpConverter(fresh), CT_INVALID_HANDLE);
    EXPECT_EQ(generator().CTSetZPSInfo(0, &logon), CT_INVALID_HANDLE);
}

TEST_F(Generator, ErrorTexts) {
    EXPECT_EQ(errorText(CT_SUCCESS), "Error occured in QXCvt (Quorvel XML Converter) module:\nNo error.");
    ::setenv("QK_PE_FAIL", "PXSetSectionHeight:3", 1);
    EXPECT_EQ(generate(laytest::baseReport()), CT_ENGINE_ERROR);
    EXPECT_EQ(errorText(CT_ENGINE_ERROR),
              "Error occured in Quorvel Reports Print Engine:\nInjected failure of PXSetSectionHeight.");
    char text[64] = "untouched";
    // With handle 0 there is no converter to ask, and the text is "Unknown error."
    generator().CTGetErrorString(0, CT_ENGINE_ERROR, text, sizeof text);
    EXPECT_STREQ(text, "Unknown error.");
    // A 20-byte buffer takes 19 characters and the terminating NUL.
    generator().CTGetErrorString(converter_, CT_SUCCESS, text, 20); // cut, terminated
    EXPECT_STREQ(text, "Error occured in QX");
    ::unsetenv("QK_PE_FAIL");
    // The generation closed its job: the next one works.
    EXPECT_EQ(generate(laytest::baseReport()), CT_SUCCESS);
}

TEST_F(Generator, OwnLayoutHandleFromTheLayoutFile) {
    std::string xml = path("own.xml");
    laytest::writeReport(xml, laytest::baseReport());
    // Layout handle 0 makes the generator read the named layout file; a file that does not exist
    // answers CT_LAYOUT_ERROR, whose text carries the converter's prefix.
    EXPECT_EQ(generator().CTGenerateReportTemplate(converter_, 0, xml.c_str(), database_.c_str(),
                                                   output_.c_str(), "R", "", "", 0),
              CT_SUCCESS);
    EXPECT_EQ(readReport(output_)["summary"]["title"], "");
    EXPECT_EQ(generator().CTGenerateReportTemplate(converter_, 0, path("none.xml").c_str(), database_.c_str(),
                                                   output_.c_str(), "R", "", "", 0),
              CT_LAYOUT_ERROR);
    EXPECT_EQ(errorText(CT_LAYOUT_ERROR).rfind("Error occured in QXCvt (Quorvel XML Converter) module:\n", 0),
              0u);
}

} // namespace
