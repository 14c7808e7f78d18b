// Reports whose values hold many escaped characters (&amp; &lt; &gt; &quot;
// &apos;, more of them than the bound on expansions of declared entities), or
// are written in several pieces (text, CDATA sections, comments), on the
// whole road: the ERP's ProcessXML through vh run by the service
// manager, VHQuorvel, the job portal and the worker (layout, template,
// publication), then the enterprise server's run of the combined report
// through the engine and the XML report driver, which extracts the body
// again. Every value comes back from the run as it was before escaping.
#include "portaltest.h"
#include "reportfixture.h"
#include "vhclient.h"
#include "vhharness.h"
#include "vhquorvel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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

} // namespace
