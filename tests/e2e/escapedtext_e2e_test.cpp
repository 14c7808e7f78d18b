// Reports whose values hold many escaped characters (&amp; &lt; &gt; &quot;
// &apos;, more of them than the bound on expansions of declared entities), or
// are written in several pieces (text, CDATA sections, comments), on the
// whole road: the ERP's ProcessXML through vh run by the service
// manager, VHQuorvel, the job portal and the worker (layout, template,
// publication), then the enterprise server's run of the combined report
// through the engine and the XML report driver, which extracts the body
// again. Every value comes back from the run as it was before escaping.
#include "bdapi.h"
#include "laapi.h"
#include "portaltest.h"
#include "reportfixture.h"
#include "vhclient.h"
#include "vhharness.h"
#include "vhquorvel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace {

size_t references(const std::string &text) {
    size_t n = 0;
    for (char c : text)
        n += std::string_view("&<>\"'").find(c) != std::string_view::npos ? 1 : 0;
    return n;
}

// The reply of a ProcessXML request read from what vh sent after its
// acknowledgements: status and elements; ok false when it is not one.
struct VhReply {
    bool ok = false;
    long status = 0;
    std::vector<std::string> elements;
    std::string bytes; // what vh answered, each NUL as '|', for a failure's message
};

VhReply parseReply(const std::string &bytes) {
    VhReply r;
    size_t at = 0;
    auto text = [&](std::string &out) {
        size_t end = bytes.find('\0', at);
        if (end == std::string::npos)
            return false;
        out = bytes.substr(at, end - at);
        at = end + 1;
        return true;
    };
    auto number = [&](long &out) {
        std::string t;
        if (!text(t) || t.empty() || t.find_first_not_of("-0123456789") != std::string::npos)
            return false;
        out = std::stol(t);
        return true;
    };
    std::string word;
    long fileSize = 0, count = 0;
    if (!text(word) || word != "Reply" || !number(fileSize) || fileSize < 0)
        return r;
    at += static_cast<size_t>(fileSize);
    if (!number(r.status) || !number(count))
        return r;
    for (long i = 0; i < count; ++i) {
        long size = 0;
        if (!number(size) || size < 0 || at + static_cast<size_t>(size) > bytes.size())
            return r;
        std::string element = bytes.substr(at, static_cast<size_t>(size));
        at += static_cast<size_t>(size);
        if (!element.empty() && element.back() == '\0')
            element.pop_back();
        r.elements.push_back(element);
    }
    r.ok = true;
    return r;
}

// What the run read of the report's records: the company name and the note of each.
struct RunValues {
    std::vector<std::string> companies, notes;
    long rows = -1;
};

RunValues runValues(const std::string &jsonl) {
    RunValues v;
    std::istringstream lines(jsonl);
    std::string line;
    auto valueEnding = [](const nlohmann::json &values, const std::string &suffix) {
        for (const auto &[key, value] : values.items())
            if (key.size() >= suffix.size() &&
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
                return value.is_string() ? value.get<std::string>() : std::string("<not a text>");
        return std::string("<missing>");
    };
    while (std::getline(lines, line)) {
        nlohmann::json step = nlohmann::json::parse(line, nullptr, false);
        if (step.is_discarded() || !step.contains("call"))
            continue;
        if (step["call"] == "SQLReadNextRecurringRecord") {
            v.companies.push_back(valueEnding(step["values"], ".Company Name"));
            v.notes.push_back(valueEnding(step["values"], ".orders_note"));
        } else if (step["call"] == "read" && step.contains("rows")) {
            v.rows = step["rows"].get<long>();
        }
    }
    return v;
}

class EscapedTextRoad : public kgtest::RoadTest {
  protected:
    // Runs through the engine and the XML report driver log on with the
    // run's token: real time, as tokens keep their lifetime.
    EscapedTextRoad() { timeScale_ = "1"; }

    void TearDown() override {
        service_.reset();
        RoadTest::TearDown();
    }

    void startAll() {
        startRoad({"--engine", qk::test::binDir() + "/qkengine"});
        std::string received = path("received");
        ASSERT_EQ(::mkdir(received.c_str(), 0700), 0);
        RegStringSet(kVhQuorvelSubkey, "TempDir", received.c_str());
        service_ = std::make_unique<vhtest::VhService>();
        std::string diagnosis;
        ASSERT_TRUE(service_->start(&diagnosis)) << diagnosis;
        addTemplate("Standard");
    }

    // The sample report with the company name and one detail record of
    // customer 1001, order 5001 per note, each given as the element's content
    // is written; prolog goes before the root element.
    std::string report(const std::string &company, const std::vector<std::string> &notes,
                       const std::string &prolog = "") {
        std::string body =
            "<body>\n"
            " <row layout=\"report.head.1\" rc=\"1\"><e>" +
            company +
            "</e></row>\n"
            " <row layout=\"page.head.1\" rc=\"1\"/>\n"
            " <sortgroup id=\"1\" groupvalue=\"1001\">\n"
            "  <row layout=\"before.orders.custno.1.1\" rc=\"1\"><e>Customer:</e><e>1001</e></row>\n"
            "  <sortgroup id=\"2\" groupvalue=\"5001\">\n"
            "   <row layout=\"before.orders.orderno.1.1\" rc=\"1\"><e>5001</e></row>\n";
        for (size_t i = 0; i < notes.size(); ++i) {
            std::string rc = std::to_string(i + 1);
            body += "   <row layout=\"detail.1.1\" rc=\"" + rc + "\"><e>1.00</e><e>01-03-2024</e><e>A-" + rc +
                    "</e><e pv=\"Open\">1</e><e>800</e></row>\n"
                    "   <row layout=\"detail.1.2\" rc=\"" +
                    rc + "\"><e>" + notes[i] + "</e><e pv=\"High\">2</e></row>\n";
        }
        body += "   <row layout=\"after.orders.orderno.1.1\" rc=\"1\"><e>1.00</e></row>\n"
                "  </sortgroup>\n"
                "  <row layout=\"after.orders.custno.1.1\" rc=\"1\"><e>" +
                std::to_string(notes.size()) +
                "</e><e>1.00</e></row>\n"
                " </sortgroup>\n"
                " <row layout=\"page.foot.1\" rc=\"1\"/>\n"
                " <row layout=\"report.foot.1\" rc=\"1\"><e>Order report</e><e>1.00</e></row>\n"
                "</body>";
        std::string xml = readFile(QK_SAMPLE_REPORT);
        size_t from = xml.find("<body>"), to = xml.find("</body>");
        EXPECT_TRUE(from != std::string::npos && to != std::string::npos);
        xml.replace(from, to + 7 - from, body);
        xml.insert(xml.find("<report"), prolog);
        return xml;
    }

    // One ProcessXML request of the ERP with the template "Standard", sent
    // through vh as the ERP sends it.
    VhReply processXml(const std::string &xml) {
        std::string answer =
            vhtest::dialogue(service_->port(), "VHQuorvel", "ProcessXML", {"Standard", "erpuser", "NULL"},
                             &xml, std::chrono::seconds(240));
        const std::string acknowledged = vhtest::acknowledgements(true);
        VhReply reply;
        if (answer.compare(0, acknowledged.size(), acknowledged) == 0)
            reply = parseReply(answer.substr(acknowledged.size()));
        reply.bytes = answer;
        std::replace(reply.bytes.begin(), reply.bytes.end(), '\0', '|');
        return reply;
    }

    // What the enterprise server's run read of the report sent through
    // ProcessXML, which must answer success.
    RunValues run(const std::string &xml) {
        VhReply reply = processXml(xml);
        EXPECT_TRUE(reply.ok) << reply.bytes << workerLog();
        EXPECT_EQ(reply.status, 0) << (reply.elements.empty() ? "" : reply.elements.back()) << workerLog();
        size_t id = reply.elements.size() == 1 ? reply.elements[0].find("&id=") : std::string::npos;
        if (id == std::string::npos) {
            ADD_FAILURE() << "no instance in the reply " << reply.bytes;
            return {};
        }
        int32_t instance = std::atoi(reply.elements[0].c_str() + id + 4);
        return runValues(readFile(path("enterprise/runs/" + std::to_string(instance) + ".jsonl")));
    }

    std::unique_ptr<vhtest::VhService> service_;
};

TEST_F(EscapedTextRoad, ValuesWithManyEscapedCharactersComeBackFromTheRunAsTheyWere) {
    startAll();
    auto numbered = [](int n, const std::string &text) {
        std::vector<std::string> notes;
        for (int i = 1; i <= n; ++i)
            notes.push_back(std::to_string(i) + " " + text);
        return notes;
    };
    const struct Case {
        const char *what;
        std::string company;
        std::vector<std::string> notes;
    } cases[] = {
        {"one value with 10,001 &amp;", "Acme Ltd", {std::string(10001, '&')}},
        {"10,200 &lt; over 200 rows", "Acme Ltd", numbered(200, std::string(51, '<'))},
        {"30,000 &quot; over 3 rows", "Acme Ltd", numbered(3, std::string(10000, '"'))},
        {"10,500 rows each holding A&B", "Smith & Sons", numbered(10500, "A&B")},
        {"all five over 2,001 rows", "<Smith & Sons> 'quoted' \"too\"", numbered(2001, "<'a' & \"b\">")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t count = references(c.company);
        for (const std::string &note : c.notes)
            count += references(note);
        ASSERT_GT(count, 10000u);

        std::vector<std::string> notes;
        for (const std::string &note : c.notes)
            notes.push_back(laytest::escape(note, true));
        RunValues read = run(report(laytest::escape(c.company, true), notes));
        EXPECT_EQ(read.rows, static_cast<long>(c.notes.size()));
        ASSERT_EQ(read.notes.size(), c.notes.size());
        for (size_t i = 0; i < c.notes.size(); ++i) {
            ASSERT_EQ(read.notes[i], c.notes[i]) << "record " << i;
            ASSERT_EQ(read.companies[i], c.company) << "record " << i;
        }
    }
    expectNothingLeft();
}

// A value written in several pieces comes back whole: all of its element's
// character data, text and CDATA sections in order, comments and processing
// instructions left out, whether the document is read by the
// well-formedness scan or, given a document type, by the full parse.
TEST_F(EscapedTextRoad, ValuesInSeveralPiecesComeBackWhole) {
    startAll();
    const struct Case {
        const char *what, *content, *value, *prolog;
    } cases[] = {
        {"text, CDATA, text", "a<![CDATA[<&>]]>b", "a<&>b", ""},
        {"text, comment, escaped text", "a<!--c-->&amp;b", "a&b", ""},
        {"both, with a document type", "<!--c-->a<![CDATA[<&>]]><?pi x?>&amp;b", "a<&>&b",
         "<!DOCTYPE report>\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunValues read = run(report(c.content, {c.content, "plain"}, c.prolog));
        EXPECT_EQ(read.rows, 2);
        EXPECT_EQ(read.notes, (std::vector<std::string>{c.value, "plain"}));
        EXPECT_EQ(read.companies, (std::vector<std::string>{c.value, c.value}));
    }
    expectNothingLeft();
}

// A record that the run's tables cannot take (a string longer than a table
// line holds) fails the request; the next report of the same layout reads
// back whole, none of the failed one's cut record joined to it.
TEST_F(EscapedTextRoad, ARecordTheTablesCannotTakeFailsTheRequestAndNotTheNext) {
    startAll();
    VhReply failed = processXml(report(std::string(70000, 'c'), {"cut"}));
    ASSERT_TRUE(failed.ok) << failed.bytes;
    EXPECT_NE(failed.status, 0) << workerLog();
    RunValues read = run(report("Acme Ltd", {"whole"}));
    EXPECT_EQ(read.rows, 1);
    EXPECT_EQ(read.notes, (std::vector<std::string>{"whole"}));
    EXPECT_EQ(read.companies, (std::vector<std::string>{"Acme Ltd"}));
    expectNothingLeft();
}

// The sample report's layout with extra String fields orders.x0 ... on the
// second detail line (the layout then spans extra / 50 + 1 tables), and a
// body of records in one order group, each {company, ref, note, extras}.
struct Record {
    std::string ref, note;
    std::vector<std::string> extras;
};

std::string sampleWith(const std::string &company, const std::vector<Record> &records, int extra = 0) {
    std::ifstream sample(QK_SAMPLE_REPORT, std::ios::binary);
    std::string xml((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    std::string inputs, fields;
    for (int i = 0; i < extra; ++i) {
        std::string name = "orders.x" + std::to_string(i);
        inputs += "   <input_field name=\"" + name + "\" fldtype=\"String\" sortseq=\"99\"/>\n";
        fields += "    <field fldname=\"" + name + "\" col=\"" + std::to_string(100 + i) +
                  "\" width=\"4\" align=\"\" bold=\"No\" reverse=\"No\" underline=\"No\" suppr_iv=\"No\" "
                  "mintext=\"0\" maxtext=\"0\" barcode=\"0\" color=\"Black\" font=\"\" fldtype=\"String\" "
                  "flddesc=\"x\" aggrfunc=\"\" aggrexpr=\"\" fld_iv=\"\" domain=\"\" dlink=\"No\" difo=\"\" "
                  "dc_expr=\"\"/>\n";
    }
    xml.insert(xml.find("  </input_fields>"), inputs);
    size_t line = xml.find("<lline id=\"detail.1.2\">");
    xml.insert(xml.find("   </lline>", line), fields);
    std::string body =
        "<body>\n <row layout=\"report.head.1\" rc=\"1\"><e>" + company +
        "</e></row>\n <row layout=\"page.head.1\" rc=\"1\"/>\n"
        " <sortgroup id=\"1\" groupvalue=\"1001\">\n"
        "  <row layout=\"before.orders.custno.1.1\" rc=\"1\"><e>Customer:</e><e>1001</e></row>\n"
        "  <sortgroup id=\"2\" groupvalue=\"5001\">\n"
        "   <row layout=\"before.orders.orderno.1.1\" rc=\"1\"><e>5001</e></row>\n";
    for (size_t i = 0; i < records.size(); ++i) {
        std::string rc = std::to_string(i + 1);
        body += "   <row layout=\"detail.1.1\" rc=\"" + rc + "\"><e>1.00</e><e>01-03-2024</e><e>" +
                records[i].ref +
                "</e><e pv=\"Open\">1</e><e>800</e></row>\n   <row layout=\"detail.1.2\" rc=\"" + rc +
                "\"><e>" + records[i].note + "</e><e pv=\"High\">2</e>";
        for (const std::string &x : records[i].extras)
            body += "<e>" + x + "</e>";
        body += "</row>\n";
    }
    body += "   <row layout=\"after.orders.orderno.1.1\" rc=\"1\"><e>1.00</e></row>\n  </sortgroup>\n"
            " </sortgroup>\n <row layout=\"page.foot.1\" rc=\"1\"/>\n</body>";
    size_t from = xml.find("<body>"), to = xml.find("</body>");
    xml.replace(from, to + 7 - from, body);
    return xml;
}

// The body extractor in this process, on a report of the sample's layout:
// its answer and error text.
int extractHere(const std::string &root, const std::string &xml, std::string *error) {
    static HMODULE la = LoadLibraryA((qk::test::binDir() + "/qklayoutreader.so").c_str());
    static HMODULE bd = LoadLibraryA((qk::test::binDir() + "/qkbodyreader.so").c_str());
    auto laInit = reinterpret_cast<PFN_LAInitConverter>(GetProcAddress(la, "LAInitConverter"));
    auto laExtract = reinterpret_cast<PFN_LAExtractLayout>(GetProcAddress(la, "LAExtractLayout"));
    auto laCleanUp = reinterpret_cast<PFN_LACleanUpConverter>(GetProcAddress(la, "LACleanUpConverter"));
    auto init = reinterpret_cast<PFN_BDInitConverter>(GetProcAddress(bd, "BDInitConverter"));
    auto create = reinterpret_cast<PFN_BDCreateTable>(GetProcAddress(bd, "BDCreateTable"));
    auto extract = reinterpret_cast<PFN_BDExtractData>(GetProcAddress(bd, "BDExtractData"));
    auto text = reinterpret_cast<PFN_BDGetErrorString>(GetProcAddress(bd, "BDGetErrorString"));
    auto cleanUp = reinterpret_cast<PFN_BDCleanUpConverter>(GetProcAddress(bd, "BDCleanUpConverter"));
    const std::string folder = root + "/here/", path = root + "/here.xml";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(path, std::ios::binary) << xml;
    LAHANDLE layout = 0;
    BDHANDLE h = 0;
    laInit(&layout);
    int status = laExtract(layout, path.c_str()) == LA_SUCCESS ? BD_SUCCESS : -1;
    init(&h, 'e');
    if (status == BD_SUCCESS)
        status = create(h, layout, folder.c_str(), "R", 0);
    if (status == BD_SUCCESS)
        status = extract(h, layout, path.c_str(), folder.c_str(), "R");
    char buffer[2048] = {};
    text(h, static_cast<BDStatus>(status), buffer, sizeof buffer);
    *error = buffer;
    cleanUp(h);
    laCleanUp(layout);
    return status;
}

// A value the tables cannot take fails the request, whatever its type: the
// number after a company name that just fits its line (found here with the
// body extractor, whose text names the refused field), a reference too long
// for any line in the third record, a value of a record's second table in a
// layout of three. The worker's log says which records the tables kept: those
// before the failing one, in every table.
TEST_F(EscapedTextRoad, ARefusedValueOfAnyTypeFailsTheRequest) {
    startAll();
    auto refusedField = [&](size_t length) {
        std::string error;
        int status = extractHere(root(), sampleWith(std::string(length, 'c'), {{"A-1", "x", {}}}), &error);
        size_t at = error.find("value of field ");
        return status == BD_SUCCESS      ? std::string()
               : at == std::string::npos ? std::string("?")
                                         : error.substr(at + 15, error.find(' ', at + 15) - at - 15);
    };
    size_t fits = 1000, cut = 70000;
    while (cut - fits > 1) {
        size_t middle = (fits + cut) / 2;
        (refusedField(middle).empty() ? fits : cut) = middle;
    }
    size_t numberCut = 0;
    for (size_t length = cut; length < cut + 600 && numberCut == 0; ++length)
        if (refusedField(length) == "orders_custno")
            numberCut = length;
    ASSERT_NE(numberCut, 0u) << "no company name leaves the customer number to be refused";

    std::vector<std::string> wide(95, std::string(200, 'w'));
    std::vector<std::string> tooWide = wide;
    tooWide[40] = std::string(70000, 'w');
    const struct Case {
        const char *what;
        std::string xml;
        const char *kept;
    } cases[] = {
        {"a number refused", sampleWith(std::string(numberCut, 'c'), {{"A-1", "x", {}}}),
         "keep the 0 records"},
        {"a text in the third record",
         sampleWith("Acme", {{"A-1", "x", {}}, {"A-2", "y", {}}, {std::string(70000, 'r'), "z", {}}}),
         "keep the 2 records"},
        {"the second table's part of the second record",
         sampleWith("Acme", {{"A-1", "x", wide}, {"A-2", "y", tooWide}, {"A-3", "z", wide}}, 95),
         "keep the 1 records"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VhReply failed = processXml(c.xml);
        ASSERT_TRUE(failed.ok) << failed.bytes;
        EXPECT_NE(failed.status, 0) << workerLog();
        std::string log = workerLog();
        EXPECT_NE(log.find(c.kept), std::string::npos) << log;
    }
    RunValues read = run(report("Acme Ltd", {"whole"}));
    EXPECT_EQ(read.rows, 1);
    expectNothingLeft();
}

} // namespace
