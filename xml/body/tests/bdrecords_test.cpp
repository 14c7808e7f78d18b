// Records of the body extractor through the real layout extractor and row
// store: groups and footers, merged rows, skipped rows, fake group values,
// wide layouts and long bodies.
#include "bodyfixture.h"

#include "qktest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace bodytest;

class BodyRecordsTest : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_TRUE(libs.load());
    }
    Libs libs;
};

TEST_F(BodyRecordsTest, NestedGroupsFootersAndDuplicates) {
    Extraction e = extract(libs, root(), sampleReport());
    ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
    Table t = readTable(e.folder + "R_KXTable_0.csv");
    ASSERT_EQ(t.rows.size(), 4u);
    const char *customers[] = {"1001.000000000000000", "1001.000000000000000", "1001.000000000000000",
                               "1002.000000000000000"};
    const char *orders[] = {"5001", "5001", "5002", "6001"};
    // The customer footer's count reaches every record of its group, also
    // those buffered before the footer arrived.
    const char *counts[] = {"3.000000000000000", "3.000000000000000", "3.000000000000000",
                            "1.000000000000000"};
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(t.cell(r, "R_KEY"), std::to_string(r) + ".000000000000000");
        EXPECT_EQ(t.cell(r, "orders_custno"), customers[r]);
        EXPECT_EQ(t.cell(r, "orders_orderno"), orders[r]);
        EXPECT_EQ(t.cell(r, "KX_KXNumOfRec_3"), counts[r]);
        EXPECT_EQ(t.cell(r, "Company Name"), "Acme Ltd");
        EXPECT_EQ(t.cell(r, "Customer:_KXLabel_1"), "Customer:");
    }
    // Both detail lines of a record in one record; a blank reference of a
    // suppress-if-duplicate field takes the one before.
    EXPECT_EQ(t.cell(0, "orders_prio_KXPrintValue"), "High");
    EXPECT_EQ(t.cell(1, "orders_ref"), "A-17");
    EXPECT_EQ(t.cell(1, "orders_amount"), "-30.000000000000000");
    // The memo and its continuation row joined by a line feed.
    EXPECT_EQ(readMemo(e.folder + "R.mmo", t.cell(0, "orders_note")), "First delivery\nto the back door");
    EXPECT_EQ(readMemo(e.folder + "R.mmo", t.cell(1, "orders_note")), "Credit \"late\"");
    EXPECT_EQ(t.cell(2, "orders_note"), "");
}

// Each amount reaches the tables as the nearest double to its text, written
// with fifteen decimals: the number the ERP sent, never a neighbour of it.
TEST_F(BodyRecordsTest, AmountsReachTheTablesAsTheNumbersTheERPSent) {
    std::vector<std::string> amounts = {"4.92490",       "90.3298", "42977311312.79158", "9316127091.499751",
                                        "1,234,567.891", "(0.1)",   "27.128911-",        "8839.8916"};
    std::mt19937 random(77);
    for (int n = 0; n < 120; ++n) {
        std::string text = std::to_string(1 + random() % 999999999);
        text.insert(text.size() - std::min<size_t>(text.size() - 1, random() % 7), ".");
        amounts.push_back(text);
    }
    std::vector<XmlElem> rows;
    for (size_t i = 0; i < amounts.size(); ++i)
        for (XmlElem &r : detail(std::to_string(i + 1), amounts[i], "A", "n"))
            rows.push_back(r);
    Extraction e =
        extract(libs, root(), reportWithBody({sortgroup("1", "1001", {sortgroup("2", "5001", rows)})}));
    ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
    Table t = readTable(e.folder + "R_KXTable_0.csv");
    ASSERT_EQ(t.rows.size(), amounts.size());
    for (size_t i = 0; i < amounts.size(); ++i) {
        std::string plain;
        for (char c : amounts[i])
            if (c != ',' && c != '(' && c != ')' && c != '-')
                plain += c;
        double nearest = std::strtod(plain.c_str(), nullptr);
        bool negative = amounts[i].find_first_of("(-") != std::string::npos;
        char want[400];
        std::snprintf(want, sizeof want, "%.15f", negative ? -nearest : nearest);
        EXPECT_EQ(t.cell(i, "orders_amount"), want) << amounts[i];
    }
}

TEST_F(BodyRecordsTest, UnknownRowsAndWrongElementCountsAreSkipped) {
    Extraction e = extract(libs, root(), skippedRowsReport());
    ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
    Table t = readTable(e.folder + "R_KXTable_0.csv");
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.cell(0, "orders_ref"), "A");
    EXPECT_EQ(t.cell(1, "orders_ref"), "C");
    EXPECT_EQ(t.cell(1, "R_KEY"), "1.000000000000000");
}

// A row of the same layout and rc as the row before continues that record's
// memo fields; one that cannot (it holds more than the memo fields) is a
// second record sharing the rc, and the report is refused with a text naming
// the row's layout, its section and the rc instead of losing the first.
TEST_F(BodyRecordsTest, RecordsSharingAnRcAreRefusedNotDropped) {
    auto report = [](std::vector<XmlElem> rows) {
        return reportWithBody({sortgroup("1", "7", {sortgroup("2", "8", std::move(rows))})});
    };
    struct {
        const char *what;
        std::vector<XmlElem> rows;
        int status;
        const char *text;
        size_t records;
    } cases[] = {
        {"the first line repeated",
         {row("detail.1.1", "1", {"1", "01-03-24", "A", "1", "800"}),
          row("detail.1.1", "1", {"2", "01-03-24", "B", "1", "800"}), row("detail.1.2", "1", {"n", "2"})},
         BD_MEMO_MERGE_FAILED,
         "Two rows of layout <detail.1.1> (section DTLa) share record counter rc=\"1\"",
         0},
        {"the memo line repeated whole",
         {row("detail.1.1", "3", {"1", "01-03-24", "A", "1", "800"}), row("detail.1.2", "3", {"n", "2"}),
          row("detail.1.2", "3", {"m", "2"})},
         BD_MEMO_MERGE_FAILED,
         "<detail.1.2> (section DTLa) share record counter rc=\"3\"",
         0},
        // A memo line repeated with its memo alone continues the memo.
        {"a memo continuation",
         {row("detail.1.1", "1", {"1", "01-03-24", "A", "1", "800"}), row("detail.1.2", "1", {"n", "2"}),
          row("detail.1.2", "1", {"more"})},
         BD_SUCCESS,
         "",
         1},
    };
    for (auto &c : cases) {
        std::filesystem::remove_all(root() + "/db");
        Extraction e = extract(libs, root(), report(c.rows));
        EXPECT_EQ(e.extracted, c.status) << c.what << ": " << e.error;
        EXPECT_NE(std::string(e.error).find(c.text), std::string::npos) << c.what << ": " << e.error;
        if (c.status == BD_SUCCESS) {
            EXPECT_EQ(readTable(e.folder + "R_KXTable_0.csv").rows.size(), c.records) << c.what;
        }
    }
}

TEST_F(BodyRecordsTest, FakeGroupValuesCountWhenTheBodyGivesNone) {
    Extraction e = extract(libs, root(), fakeGroupValuesReport());
    ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
    Table t = readTable(e.folder + "R_KXTable_0.csv");
    ASSERT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(t.cell(0, "orders_orderno"), "1");
    EXPECT_EQ(t.cell(1, "orders_orderno"), "2");
    EXPECT_EQ(t.cell(2, "orders_orderno"), "77");
}

TEST_F(BodyRecordsTest, FakeGroupByRecordAtTableCreation) {
    Extraction e = extract(libs, root(), reportWithBody({}), 1);
    ASSERT_EQ(e.created, BD_SUCCESS);
    ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
    Table t = readTable(e.folder + "R_KXTable_0.csv");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.cell(0, "R_KEY"), "4294967295.000000000000000");
    EXPECT_EQ(t.cell(0, "orders_ref"), "dummy");
    EXPECT_EQ(t.cell(0, "orders_amount"), "0.000000000000000");
    EXPECT_EQ(t.cell(0, "orders_odate"), "1999-01-01 00:00:00");
    // A memo of a text-table database is written as a string there.
    EXPECT_EQ(t.cell(0, "orders_note"), "dummy");
}

TEST_F(BodyRecordsTest, WideLayoutGivesThreeTablesAndTheirSchema) {
    Extraction e = extract(libs, root(), wideBodyReport());
    ASSERT_EQ(e.created, BD_SUCCESS);
    ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
    size_t widths[] = {51, 51, 21};
    for (int j = 0; j < 3; ++j) {
        Table t = readTable(e.folder + "R_KXTable_" + std::to_string(j) + ".csv");
        EXPECT_EQ(t.header.size(), widths[j]) << j;
        ASSERT_EQ(t.rows.size(), 2u) << j;
        // The parts of one record share its key in every table.
        EXPECT_EQ(t.rows[0][0], "0.000000000000000");
        EXPECT_EQ(t.rows[1][0], "1.000000000000000");
        for (const auto &r : t.rows)
            EXPECT_EQ(r.size(), widths[j]);
    }
    std::string schema = readFile(e.folder + "schema.ini");
    for (const char *line :
         {"[R_KXTable_0.csv]\r\nColNameHeader=True\r\nFormat=TabDelimited\r\nMaxScanRows=25\r\n"
          "CharacterSet=ANSI\r\nCol1=\"R_KEY\" Float\r\nCol2=\"report_head\" Float\r\n",
          "Col51=\"orders_x28\" Char Width 255\r\n[R_KXTable_1.csv]",
          "[R_KXTable_2.csv]\r\nColNameHeader=True\r\n", "Col21=\"orders_region\" Char Width 255\r\n"})
        EXPECT_NE(schema.find(line), std::string::npos) << line;
    Table last = readTable(e.folder + "R_KXTable_2.csv");
    EXPECT_EQ(last.cell(1, "orders_x94"), "v94");
    EXPECT_TRUE(schema.size() > 2 && schema.substr(schema.size() - 2) == "\r\n");
}

TEST_F(BodyRecordsTest, LongBodyPagesRecordsToDisk) {
    // 30,721 records wait for the page footer in one group: the first page
    // goes to a page file and comes back when the group footer fills them.
    const int count = 30721;
    Extraction e = extract(libs, root(), longBodyReport(count));
    ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
    Table t = readTable(e.folder + "R_KXTable_0.csv");
    ASSERT_EQ(t.rows.size(), static_cast<size_t>(count));
    EXPECT_EQ(t.cell(0, "KX_KXNumOfRec_3"), "30721.000000000000000");
    EXPECT_EQ(t.cell(count - 1, "KX_KXNumOfRec_3"), "30721.000000000000000");
    EXPECT_EQ(t.cell(count - 1, "R_KEY"), "30720.000000000000000");
    EXPECT_EQ(t.cell(30000, "orders_amount"), "30001.000000000000000");
}

TEST_F(BodyRecordsTest, SortGroupsNestedBeyondTheBoundAreRefused) {
    // 256 levels are read; 257 and 1,000 are refused instead of exhausting the stack. 40,000 (a 1.2 MB body)
    // nest deeper than the layout extractor reads a document: it is refused before the body is.
    Extraction e = extract(libs, root(), nestedGroupsReport(256));
    ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
    Table t = readTable(e.folder + "R_KXTable_0.csv");
    ASSERT_EQ(t.rows.size(), 1u);
    EXPECT_EQ(t.cell(0, "orders_ref"), "A");

    // The refusal says how deep they go and what the bound is, not that the
    // body is missing.
    for (int n : {257, 1000}) {
        Extraction refused = extract(libs, root(), nestedGroupsReport(n));
        EXPECT_EQ(refused.extracted, BD_INVALID_XML_DATA) << n;
        EXPECT_NE(std::string(refused.error).find("nested deeper than the 256 levels"), std::string::npos)
            << refused.error;
        EXPECT_NE(std::string(refused.error).find("opens level 257."), std::string::npos) << refused.error;
    }
    std::string deep = nestedGroupsReport(40000);
    EXPECT_GT(deep.size(), 1200000u);
    EXPECT_EQ(extract(libs, root(), deep).created, -1);
}

// A value is all of its element's character data however the document
// splits it: text and CDATA sections in order, comments and processing
// instructions left out. So in a string, a memo and a memo continuation
// alike, read by the well-formedness scan and, given a document type, by the
// full parse.
TEST_F(BodyRecordsTest, ValuesInSeveralPiecesAreReadWhole) {
    const struct Case {
        const char *what, *content, *value;
    } cases[] = {
        {"text, CDATA, text", "a<![CDATA[<&>]]>b", "a<&>b"},
        {"text, comment, escaped text", "a<!--c-->&amp;b", "a&b"},
        {"CDATA sections around an instruction", "<![CDATA[x]]><?pi y?><![CDATA[]]>z", "xz"},
        {"a comment first", "<!--c-->x", "x"},
    };
    for (const Case &c : cases) {
        // The reference, the note and a continuation of the note each hold the pieces.
        XmlElem report = oneRecordReport("@", "@", {row("detail.1.2", "1", {"@"})}, true);
        for (const char *prolog : {"", "<!DOCTYPE report>\n"}) {
            SCOPED_TRACE(std::string(c.what) + (*prolog != '\0' ? ", with a document type" : ""));
            std::string xml = laytest::toXml(report, prolog);
            for (size_t at; (at = xml.find("<e>@</e>")) != std::string::npos;)
                xml.replace(at + 3, 1, c.content);
            std::filesystem::remove_all(root() + "/db");
            Extraction e = extract(libs, root(), xml);
            ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
            Table t = readTable(e.folder + "R_KXTable_0.csv");
            ASSERT_EQ(t.rows.size(), 1u);
            EXPECT_EQ(t.cell(0, "orders_ref"), c.value);
            EXPECT_EQ(readMemo(e.folder + "R.mmo", t.cell(0, "orders_note")),
                      std::string(c.value) + "\n" + c.value);
        }
    }
}

// A memo of 64 KiB and more is kept whole however it arrives: in one
// element, in memo continuation rows, or in rows of its record that follow a
// page break. A string longer than a table line holds is refused, never cut.
TEST_F(BodyRecordsTest, LongValuesAreKeptWholeOrRefused) {
    const std::string big(256 * 1024, 'm'), part1(30000, 'a'), part2(30000, 'b'), part3(30000, 'c');
    std::vector<XmlElem> pageBreaks = noteAfterPageBreak(part2), more = noteAfterPageBreak(part3);
    pageBreaks.insert(pageBreaks.end(), more.begin(), more.end());
    struct {
        const char *what;
        XmlElem report;
        int status;
        std::string note;
    } cases[] = {
        {"one element", oneRecordReport("A", big), BD_SUCCESS, big},
        {"continuation rows",
         oneRecordReport("A", part1, {row("detail.1.2", "1", {part2}), row("detail.1.2", "1", {part3})},
                         true),
         BD_SUCCESS, part1 + "\n" + part2 + "\n" + part3},
        {"rows after a page break", oneRecordReport("A", part1, pageBreaks), BD_SUCCESS,
         part1 + "\n" + part2 + "\n" + part3},
        {"a string longer than a table line", oneRecordReport(std::string(100 * 1024, 'r'), "n"),
         BD_DATABASE_ERROR, ""},
    };
    for (auto &c : cases) {
        std::filesystem::remove_all(root() + "/db");
        Extraction e = extract(libs, root(), c.report);
        EXPECT_EQ(e.extracted, c.status) << c.what << ": " << e.error;
        if (e.extracted != BD_SUCCESS || c.status != BD_SUCCESS)
            continue;
        Table t = readTable(e.folder + "R_KXTable_0.csv");
        ASSERT_EQ(t.rows.size(), 1u) << c.what;
        std::string note = readMemo(e.folder + "R.mmo", t.cell(0, "orders_note"));
        EXPECT_EQ(note.size(), c.note.size()) << c.what;
        EXPECT_TRUE(note == c.note) << c.what;
    }
}

// Why a text table is not whole records only ("" when it is): every line
// ends in CR LF and holds as many cells as the header.
std::string cutRecords(const std::string &path) {
    const std::string text = readFile(path);
    if (!text.empty() && text.compare(text.size() - 2, 2, "\r\n") != 0)
        return "the table ends without a line end";
    Table t = readTable(path);
    for (size_t r = 0; r < t.rows.size(); ++r)
        if (t.rows[r].size() != t.header.size())
            return "record " + std::to_string(r) + " has " + std::to_string(t.rows[r].size()) + " of " +
                   std::to_string(t.header.size()) + " cells";
    return "";
}

// A failure inside a record (a value the row store refuses, a memo entry or
// record text that cannot be written) leaves whole records only: the
// records of the extraction before stay as they were, the cut record is in
// neither the table nor the memo file, and an extraction appended after it
// reads back whole.
TEST_F(BodyRecordsTest, AFailureInsideARecordLeavesWholeRecordsOnly) {
    const struct Case {
        const char *what;
        std::string ref, note;
        bool limited; // a file size limit that the body's record fits and the tables' files pass
    } cases[] = {
        {"a value the row store refuses", std::string(70000, 'r'), "memo of the cut record", false},
        {"a memo entry that cannot be written", "A", std::string(100000, 'n'), true},
        {"record text that cannot be written", std::string(20000, 'r'), "n", true},
    };
    const std::string folder = root() + "/db/", xml = root() + "/report.xml";
    const std::string table = folder + "R_KXTable_0.csv", memos = folder + "R.mmo";
    // One extraction appended to the tables, under a file size limit when one is given.
    auto append = [&](const XmlElem &report, const char *prolog, size_t limit = 0) {
        std::ofstream(xml, std::ios::binary) << laytest::toXml(report, prolog);
        LAHANDLE la = 0;
        libs.laInit(&la);
        EXPECT_EQ(libs.laExtract(la, xml.c_str()), LA_SUCCESS);
        BDHANDLE h = 0;
        libs.init(&h, 'e');
        int status;
        {
            std::optional<qk::test::FileSizeLimit> limited;
            if (limit > 0)
                limited.emplace(limit);
            status = libs.extract(h, la, xml.c_str(), folder.c_str(), "R");
        }
        libs.cleanUp(h);
        libs.laCleanUp(la);
        return status;
    };
    for (const Case &c : cases)
        for (const char *prolog : {"", "<!DOCTYPE report>\n"}) {
            SCOPED_TRACE(std::string(c.what) + (*prolog != '\0' ? ", with a document type" : ""));
            std::filesystem::remove_all(folder);
            std::filesystem::create_directories(folder);
            std::ofstream(xml, std::ios::binary)
                << laytest::toXml(oneRecordReport("first", "f", {}, true), prolog);
            ASSERT_EQ(createTables(libs, xml, folder), BD_SUCCESS);
            ASSERT_EQ(append(oneRecordReport("first", std::string(2000, 'f'), {}, true), prolog), BD_SUCCESS);
            const std::string tableBefore = readFile(table), memosBefore = readFile(memos);
            const size_t value = std::max(c.ref.size(), c.note.size());
            EXPECT_EQ(append(oneRecordReport(c.ref, c.note, {}, true), prolog,
                             c.limited ? value + std::min(tableBefore.size(), memosBefore.size()) / 2 : 0),
                      BD_DATABASE_ERROR);
            EXPECT_EQ(cutRecords(table), "");
            EXPECT_TRUE(readFile(table) == tableBefore);
            EXPECT_TRUE(readFile(memos) == memosBefore) << "memo entries without their record";

            EXPECT_EQ(append(oneRecordReport("good", "its note", {}, true), prolog), BD_SUCCESS);
            EXPECT_EQ(cutRecords(table), "");
            Table t = readTable(table);
            ASSERT_EQ(t.rows.size(), 2u);
            EXPECT_EQ(t.cell(0, "orders_ref"), "first");
            EXPECT_EQ(t.cell(1, "orders_ref"), "good");
            EXPECT_EQ(readMemo(memos, t.cell(1, "orders_note")), "its note");
        }
}

// A processing instruction is no element, whatever its target: in a row it
// is no value, between records no row or sort group, in a group no page
// break. Both records read back whole through both parse paths.
TEST_F(BodyRecordsTest, ProcessingInstructionsAreNoElements) {
    const struct Case {
        const char *what, *before, *instruction;
    } cases[] = {
        {"an \"e\" among a row's values", "<e>01-03-24</e>", "<?e?>"},
        {"an \"e\" with data beside a \"pv\"", "<e>01-03-24</e>", "<?e x?><?pv a?>"},
        {"a \"row\" between records", "<row layout=\"detail.1.1\" rc=\"2\"",
         "<?row layout=\"detail.1.1\" rc=\"7\"?>"},
        {"a \"sortgroup\" between records", "<row layout=\"detail.1.1\" rc=\"2\"",
         "<?sortgroup id=\"2\" groupvalue=\"9\"?>"},
        {"a \"pagebreak\" in a group", "<row layout=\"detail.1.1\" rc=\"1\"", "<?pagebreak?>"},
    };
    std::vector<XmlElem> records = detail("1", "1", "A", "first");
    std::vector<XmlElem> second = detail("2", "2", "B", "second");
    records.insert(records.end(), second.begin(), second.end());
    const XmlElem report = reportWithBody({sortgroup("1", "1001", {sortgroup("2", "5001", records)})});
    for (const Case &c : cases)
        for (const char *prolog : {"", "<!DOCTYPE report>\n"}) {
            SCOPED_TRACE(std::string(c.what) + (*prolog != '\0' ? ", with a document type" : ""));
            std::string xml = laytest::toXml(report, prolog);
            size_t at = xml.find(c.before, xml.find("<body"));
            ASSERT_NE(at, std::string::npos);
            xml.insert(at, c.instruction);
            std::filesystem::remove_all(root() + "/db");
            Extraction e = extract(libs, root(), xml);
            ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
            Table t = readTable(e.folder + "R_KXTable_0.csv");
            ASSERT_EQ(t.rows.size(), 2u);
            EXPECT_EQ(t.cell(0, "orders_ref"), "A");
            EXPECT_EQ(readMemo(e.folder + "R.mmo", t.cell(0, "orders_note")), "first");
            EXPECT_EQ(t.cell(1, "orders_ref"), "B");
            EXPECT_EQ(readMemo(e.folder + "R.mmo", t.cell(1, "orders_note")), "second");
            EXPECT_EQ(t.cell(1, "orders_amount"), "2.000000000000000");
        }
}

// Escaped characters are text however many a body holds (more references
// to the predefined entities than the bound on entity expansions): the body
// extractor reads it, with the layout taken from a report without them, and
// keeps every value as it was before escaping.
TEST_F(BodyRecordsTest, EscapedCharactersAreTextHoweverMany) {
    std::vector<XmlElem> more;
    for (int i = 1; i < 200; ++i)
        more.push_back(row("detail.1.2", "1", {std::string(51, '<')}));
    std::string joined(51, '<');
    for (int i = 1; i < 200; ++i)
        joined += "\n" + std::string(51, '<');
    const struct Case {
        const char *what;
        XmlElem report;
        std::string note;
    } cases[] = {
        {"one note of 10,001 &amp;", oneRecordReport("R&D", std::string(10001, '&'), {}, true),
         std::string(10001, '&')},
        {"10,200 &lt; over 200 rows of one memo", oneRecordReport("R&D", std::string(51, '<'), more, true),
         joined},
    };
    std::string layoutFile = writeFile("layout.xml", laytest::toXml(oneRecordReport("A", "n", {}, true)));
    LAHANDLE la = 0;
    libs.laInit(&la);
    ASSERT_EQ(libs.laExtract(la, layoutFile.c_str()), LA_SUCCESS);
    for (const Case &c : cases) {
        std::string body = writeFile("escaped.xml", laytest::toXml(c.report));
        std::string folder = root() + "/db/";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        BDHANDLE h = 0;
        libs.init(&h, 'e');
        ASSERT_EQ(libs.createTable(h, la, folder.c_str(), "R", 0), BD_SUCCESS);
        BDStatus st = libs.extract(h, la, body.c_str(), folder.c_str(), "R");
        char text[512];
        libs.errorString(h, st, text, sizeof text);
        libs.cleanUp(h);
        ASSERT_EQ(st, BD_SUCCESS) << c.what << ": " << text;
        Table t = readTable(folder + "R_KXTable_0.csv");
        ASSERT_EQ(t.rows.size(), 1u) << c.what;
        EXPECT_EQ(t.cell(0, "orders_ref"), "R&D") << c.what;
        EXPECT_TRUE(readMemo(folder + "R.mmo", t.cell(0, "orders_note")) == c.note) << c.what;
    }
    libs.laCleanUp(la);
}

TEST_F(BodyRecordsTest, UnparsableBodyReportsTheFileName) {
    std::string xml = root() + "/report.xml";
    laytest::writeReport(xml, sampleReport());
    LAHANDLE la = 0;
    libs.laInit(&la);
    ASSERT_EQ(libs.laExtract(la, xml.c_str()), LA_SUCCESS);
    std::string broken = root() + "/broken.xml";
    writeFile("broken.xml", "<report><body>");
    std::string folder = root() + "/db/";
    std::filesystem::create_directories(folder);
    BDHANDLE h = 0;
    libs.init(&h, 'e');
    ASSERT_EQ(libs.createTable(h, la, folder.c_str(), "R", 0), BD_SUCCESS);
    EXPECT_EQ(libs.extractA(h, la, broken.c_str(), folder.c_str(), "R"), BD_XML_PARSE_FAILED);
    char text[512];
    EXPECT_EQ(libs.errorString(h, BD_XML_PARSE_FAILED, text, sizeof text), 100);
    EXPECT_EQ(std::string(text),
              "Error occurred in Body Extractor (qkbodyreader) module:\nInvalid XML file.  "
              "MSXml.dll fails to parse " +
                  broken + ".");
    // A body with an internal entity is refused before it expands.
    std::string amplified = writeFile("amplified.xml", laytest::withAmplifiedEntity(sampleReport(), "id"));
    EXPECT_EQ(libs.extract(h, la, amplified.c_str(), folder.c_str(), "R"), BD_XML_PARSE_FAILED);
    // A kind that the row store does not write fails at the database.
    BDHANDLE other = 0;
    libs.init(&other, 'd');
    EXPECT_EQ(libs.createTable(other, la, folder.c_str(), "R", 0), BD_DATABASE_ERROR);
    libs.cleanUp(other);
    libs.cleanUp(h);
    libs.laCleanUp(la);
}

// The tables are written while the document is read, under staging names
// that only a well-formed document publishes: a body that breaks off after
// many pages of records leaves the tables as they were made and no other
// file; staging names that an ended process left are removed by the next
// extraction, those of a running one stay.
TEST_F(BodyRecordsTest, OnlyAWellFormedDocumentPublishesItsTables) {
    const std::string whole = laytest::toXml(pageFootersReport(3000));
    ASSERT_GT(whole.size(), 1u << 20); // read beside the walk
    std::string xml = writeFile("whole.xml", whole),
                cut = writeFile("cut.xml", whole.substr(0, whole.rfind("</body>")));
    std::string folder = root() + "/db/";
    std::filesystem::create_directories(folder);
    LAHANDLE la = 0;
    libs.laInit(&la);
    ASSERT_EQ(libs.laExtract(la, xml.c_str()), LA_SUCCESS);
    BDHANDLE h = 0;
    libs.init(&h, 'e');
    ASSERT_EQ(libs.createTable(h, la, folder.c_str(), "R", 0), BD_SUCCESS);
    EXPECT_EQ(libs.extract(h, la, cut.c_str(), folder.c_str(), "R"), BD_XML_PARSE_FAILED);
    libs.cleanUp(h);
    libs.laCleanUp(la);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"R.mmo", "R_KXTable_0.csv", "schema.ini"}));
    EXPECT_EQ(readTable(folder + "R_KXTable_0.csv").rows.size(), 0u);

    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string left = ".qkstage-" + std::to_string(ended) + "-1-R_KXTable_0.csv",
                      running = ".qkstage-" + std::to_string(getppid()) + "-1-R_KXTable_0.csv";
    writeFile("db/" + left, "x");
    writeFile("db/" + running, "x");
    Extraction e = extract(libs, root(), whole);
    ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
    EXPECT_EQ(readTable(e.folder + "R_KXTable_0.csv").rows.size(), 6000u);
    EXPECT_FALSE(std::filesystem::exists(e.folder + left));
    EXPECT_TRUE(std::filesystem::exists(e.folder + running));
    std::filesystem::remove(e.folder + running);
    names.clear();
    for (const auto &entry : std::filesystem::directory_iterator(e.folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"R.mmo", "R_KXTable_0.csv", "schema.ini"}));
}

} // namespace
