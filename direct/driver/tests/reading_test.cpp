// Building and reading a set of tables through a session whose rows are kept
// in memory: rows, companies, lookups, failures, memos and server values.
#include "buildfixture.h"
#include "ckpreading.h"
#include "ckpsqlexprparser.h"
#include "ckpsqlgenerator.h"

#include <gtest/gtest.h>

#include <fstream>

using nlohmann::json;
using qktest::Build;
using qktest::Cell;
using qktest::intCell;
using qktest::textCell;

namespace {

// Loads the shared table definitions. Each test's case JSON is built against them.
json tables() {
    std::ifstream in(std::string(QK_SOURCE_DIR) + "/tests/data/generator_cases.json");
    return json::parse(in)["tables"];
}

class Reading : public ::testing::Test {
  protected:
    // Each buffer gets one spare element at the end. The read bytes are filled with 0xEE, the null
    // flags with 7 and the index bytes with 0. Any slot the reader skips or overruns then shows up
    // in the checks.
    void make(const std::string &caseJson) {
        build = std::make_unique<Build>(tables(), json::parse(caseJson));
        readBuffers.clear();
        readNulls.clear();
        indexBuffers.clear();
        indexNulls.clear();
        for (size_t t = 0; t < build->records.tables.size(); ++t) {
            readBuffers.emplace_back(build->records.readSizes[t] + 1, 0xEE);
            readNulls.emplace_back(build->records.tables[t]->readCount + 1, 7);
            indexBuffers.emplace_back(build->records.indexSizes[t] + 1, 0);
            indexNulls.emplace_back(build->records.tables[t]->indexCount + 1, 7);
        }
    }
    // Runs the build and execution on the in-memory session, with no text-only output; a failure's
    // message lands in error.
    KPResult start(const CKPExpressions &expressions = {}, const SQLOptionsRecord *options = nullptr) {
        return CKPReading::buildAndExecute(&build->session, build->input, options, expressions, false,
                                           nullptr, error);
    }
    PhysDbFileHandle *table(size_t t) { return build->handles[t].get(); }
    CKPReadBuffers buffers(size_t t) {
        return {readBuffers[t].data(), readNulls[t].data(), indexBuffers[t].data(), indexNulls[t].data()};
    }
    // The read fields of a table, decoded: texts, numbers, "null".
    std::vector<std::string> row(size_t t) {
        std::vector<std::string> out;
        const SQLTableRecord &record = *build->records.tables[t];
        size_t n = 0;
        for (uint16_t i = 0; i < record.fieldCount; ++i) {
            const SQLFieldRecord &f = record.fields[i];
            // n counts only read-buffer fields, so each null flag lines up with its field's
            // position in the read buffer.
            if (!f.inReadBuffer)
                continue;
            qkeng::FieldValue v =
                qkeng::decodeValue(f, readBuffers[t].data() + f.readOffset, readNulls[t][n++] != 0);
            using K = qkeng::FieldValue::Kind;
            if (v.kind == K::Null)
                out.push_back("null");
            else if (v.kind == K::Number) {
                char text[32];
                // %g prints whole numbers without decimals, so 42 reads back as "42".
                std::snprintf(text, sizeof text, "%g", v.number);
                out.push_back(text);
            } else
                out.push_back(v.text);
        }
        return out;
    }
    // Reads the next row of a table; its record-read flag.
    uint16_t read(size_t t, KPResult expected = KP_OK) {
        // The flag starts at 9, so a read that never writes it is caught.
        uint16_t recordRead = 9;
        EXPECT_EQ(CKPReading::readNext(table(t), buffers(t), recordRead, nullptr, 0, nullptr, error),
                  expected)
            << error;
        return recordRead;
    }

    std::unique_ptr<Build> build;
    std::vector<std::vector<uint8_t>> readBuffers, indexBuffers;
    std::vector<std::vector<uint16_t>> readNulls, indexNulls;
    char error[255] = "";
};

// Tables joined by type 3 links are served by one query whose rows hold the columns of all three
// tables. Reading table 0 moves to the next row, and reading tables 1 and 2 copies their columns
// from the current row.
TEST_F(Reading, ThreeTablesFirstAdvancesOthersCopy) {
    make(R"({"open": [["tord", "t1"], ["tcus", "t2"], ["tgrp", "t3"]],
             "links": [{"first": "t1", "second": "t2", "pairs": [["cust", "code"]], "type": 3},
                       {"first": "t2", "second": "t3", "pairs": [["grp", "id"]], "type": 3}]})");
    build->session.rowsFor = [](const qktest::QueryCall &) {
        return std::vector<std::vector<Cell>>{{intCell(1), intCell(42), textCell("Ann"), textCell("G1")},
                                              {intCell(2), intCell(7), textCell("Bob"), textCell("G2")}};
    };
    ASSERT_EQ(start(), KP_OK) << error;
    EXPECT_EQ(read(0), 1);
    EXPECT_EQ(row(0), (std::vector<std::string>{"1", "42"}));
    EXPECT_EQ(read(1), 1);
    EXPECT_EQ(read(2), 1);
    EXPECT_EQ(row(1), (std::vector<std::string>{"Ann"}));
    EXPECT_EQ(row(2), (std::vector<std::string>{"G1"}));
    EXPECT_EQ(read(1), 1); // copying again does not advance
    EXPECT_EQ(row(1), (std::vector<std::string>{"Ann"}));
    EXPECT_EQ(read(0), 1);
    EXPECT_EQ(read(2), 1);
    EXPECT_EQ(row(0), (std::vector<std::string>{"2", "7"}));
    EXPECT_EQ(row(2), (std::vector<std::string>{"G2"}));
    EXPECT_EQ(read(0), 0); // 536 ends quietly
    EXPECT_EQ(build->session.calls.size(), 1u);
    // Resetting the first table releases the query, after which the session must be idle.
    table(0)->reset();
    EXPECT_TRUE(build->session.idle());
}

// With two companies the query runs once per company, in the listed order, with the same where
// text. rowsFor echoes the company in the first column, so seen shows which run each row came
// from.
TEST_F(Reading, CompaniesInTurnWithTheSameTexts) {
    make(R"({"companies": [100, 200], "open": [["tord", "t1"]],
             "ranges": [{"alias": "t1", "field": "qty", "include": true, "entries": [{"low": {"number": 1}}]}]})");
    build->session.rowsFor = [](const qktest::QueryCall &call) {
        return std::vector<std::vector<Cell>>{{intCell(call.company), intCell(1)},
                                              {intCell(call.company), intCell(2)}};
    };
    ASSERT_EQ(start(), KP_OK) << error;
    std::vector<std::string> seen;
    while (read(0) == 1)
        seen.push_back(row(0)[0] + "/" + row(0)[1]);
    EXPECT_EQ(seen, (std::vector<std::string>{"100/1", "100/2", "200/1", "200/2"}));
    ASSERT_EQ(build->session.calls.size(), 2u);
    EXPECT_EQ(build->session.calls[0].company, 100);
    EXPECT_EQ(build->session.calls[1].company, 200);
    EXPECT_EQ(build->session.calls[0].where, build->session.calls[1].where);
    // An include range with only a low bound of 1 becomes qty>=1.
    EXPECT_EQ(build->session.calls[0].where, "((t1.qty>=1))");
}

// A type 4 link runs a separate lookup query for each row of t1, with a where clause built from
// that row's cust value. This gives three calls: one for t1 and one per t1 row.
TEST_F(Reading, LookupQueryRerunPerDrivingRow) {
    make(R"({"open": [["tord", "t1"], ["tcus", "t2"]],
             "links": [{"first": "t1", "second": "t2", "pairs": [["cust", "code"]], "type": 4}]})");
    build->session.rowsFor = [](const qktest::QueryCall &call) {
        if (call.from == "tord t1")
            return std::vector<std::vector<Cell>>{{intCell(1), intCell(42)}, {intCell(2), intCell(7)}};
        if (call.where == "(t2.code=42)")
            return std::vector<std::vector<Cell>>{{textCell("Ann")}};
        return std::vector<std::vector<Cell>>{};
    };
    ASSERT_EQ(start(), KP_OK) << error;
    EXPECT_EQ(read(0), 1);
    EXPECT_EQ(read(1), 1);
    EXPECT_EQ(row(1), (std::vector<std::string>{"Ann"}));
    EXPECT_EQ(read(0), 1);
    EXPECT_EQ(read(1), 1);
    EXPECT_EQ(row(0), (std::vector<std::string>{"2", "7"}));
    EXPECT_EQ(row(1), (std::vector<std::string>{"null"})); // no match: delivered with nulls
    EXPECT_EQ(read(0), 0);
    ASSERT_EQ(build->session.calls.size(), 3u);
    EXPECT_EQ(build->session.calls[1].where, "(t2.code=42)");
    EXPECT_EQ(build->session.calls[2].where, "(t2.code=7)");
    EXPECT_EQ(build->session.calls[1].select, "t2.name");
}

// The first row's first cell holds two raw bytes where the other row gives a number. It arrives as
// null and is logged, and the row's second value still arrives.
TEST_F(Reading, BridgeFailureMidReadAndUnconvertibleValues) {
    make(R"({"open": [["tord", "t1"]]})");
    build->session.rowsFor = [](const qktest::QueryCall &) {
        Cell shortValue = std::vector<uint8_t>{1, 2};
        return std::vector<std::vector<Cell>>{{shortValue, intCell(5)}, {intCell(1), intCell(2)}};
    };
    // The second fetch from the session fails, so the second read ends with result 1, no record,
    // and the bridge status in error.
    build->session.failFetchAt = 2;
    ASSERT_EQ(start(), KP_OK) << error;
    EXPECT_EQ(read(0), 1);
    EXPECT_EQ(row(0), (std::vector<std::string>{"null", "5"}));
    EXPECT_EQ(build->session.logLines,
              (std::vector<std::string>{"########## copyFieldsIntoReadBuffer: unable to convert value 1 6"}));
    EXPECT_EQ(read(0, 1), 0);
    EXPECT_STREQ(error, "bridge status 900");
}

TEST_F(Reading, IndexFieldsOfTheLastTableKeepTheErpFormat) {
    make(R"({"open": [["tord", "t1"], ["tcus", "t2"]], "index": {"t1": ["qty"], "t2": ["code", "name"]},
             "links": [{"first": "t1", "second": "t2", "pairs": [["cust", "code"]], "type": 3}]})");
    build->session.rowsFor = [](const qktest::QueryCall &call) {
        EXPECT_EQ(call.select, "t1.qty,t1.cust,t2.name,t2.code");
        return std::vector<std::vector<Cell>>{{intCell(1), intCell(42), textCell("Ann"), intCell(42)}};
    };
    ASSERT_EQ(start(), KP_OK) << error;
    EXPECT_EQ(read(0), 1);
    EXPECT_EQ(read(1), 1);
    // Only the last table fills its index buffer: code (4 bytes), then name (31).
    EXPECT_EQ(indexNulls[0][0], 7);
    // The two index fields of t2 get flag 0, and the spare flag keeps 7.
    EXPECT_EQ(indexNulls[1], (std::vector<uint16_t>{0, 0, 7}));
    int32_t code;
    // code is read as 4 bytes at the start of the index buffer, and name as text right after it at
    // offset 4.
    std::memcpy(&code, indexBuffers[1].data(), 4);
    EXPECT_EQ(code, 42);
    EXPECT_STREQ(reinterpret_cast<char *>(indexBuffers[1].data() + 4), "Ann");
}

TEST_F(Reading, RecordLookupByLinkFields) {
    make(R"({"open": [["tcus", "t2"]]})");
    std::string problem;
    // code and grp become the link fields of t2, in that order, matching the two values passed
    // below.
    ASSERT_TRUE(build->records.setLinkFields(build->records.tables[0], {"code", "grp"}, &problem)) << problem;
    build->session.rowsFor = [](const qktest::QueryCall &) {
        return std::vector<std::vector<Cell>>{{textCell("Ann")}};
    };
    ASSERT_EQ(start(), KP_OK) << error;
    int32_t values[2] = {42, 9};
    uint16_t nulls[2] = {0, 1}, recordRead = 0;
    ASSERT_EQ(CKPReading::lookupMatching(table(0), values, nulls, true, buffers(0), recordRead, error),
              KP_OK);
    EXPECT_EQ(recordRead, 1);
    // grp's null flag is 1, so its value 9 is ignored and the clause compares it with 0.
    EXPECT_EQ(build->session.calls.back().where, "(t2.code=42 AND t2.grp=0)");
    // Without the look-up flag the set reads on.
    ASSERT_EQ(CKPReading::lookupMatching(table(0), values, nulls, false, buffers(0), recordRead, error),
              KP_OK);
    // With the look-up flag false, lookupMatching still returns KP_OK but reports no record read.
    EXPECT_EQ(recordRead, 0);
}

// A record lookup on a date or date-and-time link field (each value in its
// field's ERP format), against an ERP that answers every query with a
// record: a date inside the calendar is looked up, one outside it equals
// nothing the field holds and finds no record without a query.
TEST_F(Reading, RecordLookupByDatesOutsideTheCalendarFindsNoRecord) {
    const struct { const char *table, *field; } targets[] = {{"tval", "day"}, {"tord", "stamp"}};
    // yyyymmdd of 10000-01-01, -0001-06-15 (as ConvertVorlan2Native writes
    // it) and a day of year 0; a date and time adds its seconds.
    const int32_t outside[] = {100000101, -9385, 615};
    for (const auto &target : targets) {
        SCOPED_TRACE(std::string(target.table) + "." + target.field);
        make(std::string(R"({"open": [[")") + target.table + R"(", "t"]]})");
        std::string problem;
        ASSERT_TRUE(build->records.setLinkFields(build->records.tables[0], {target.field}, &problem))
            << problem;
        build->session.rowsFor = [](const qktest::QueryCall &) {
            // Every query answers with one row of eight -1 cells, so any query that runs finds a
            // record.
            return std::vector<std::vector<Cell>>{std::vector<Cell>(8, intCell(-1))};
        };
        ASSERT_EQ(start(), KP_OK) << error;
        uint16_t recordRead = 0, noNull = 0;
        // 20240229 is a leap day inside the calendar; it must be looked up by a query.
        int32_t inside[2] = {20240229, 0};
        ASSERT_EQ(CKPReading::lookupMatching(table(0), inside, &noNull, true, buffers(0), recordRead, error),
                  KP_OK)
            << error;
        EXPECT_EQ(recordRead, 1);
        size_t queries = build->session.calls.size();
        for (int32_t date : outside) {
            int32_t value[2] = {date, 0};
            ASSERT_EQ(
                CKPReading::lookupMatching(table(0), value, &noNull, true, buffers(0), recordRead, error),
                KP_OK)
                << date << ": " << error;
            EXPECT_EQ(recordRead, 0) << date << ": " << build->session.calls.back().where;
        }
        // The call count is unchanged, so none of the outside dates issued a query.
        EXPECT_EQ(build->session.calls.size(), queries);
    }
}

TEST_F(Reading, LinkFieldIndexesAreChecked) {
    make(R"({"open": [["tcus", "t2"]]})");
    std::string problem;
    ASSERT_TRUE(build->records.setLinkFields(build->records.tables[0], {"code"}, &problem));
    SQLLinkFieldRecord *record = build->records.linkFields[0];
    uint16_t bad = 40;
    // indexNumbers is overwritten through raw bytes at its offset, so the record now names index
    // 40 and start must reject it.
    std::memcpy(reinterpret_cast<uint8_t *>(record) + offsetof(SQLLinkFieldRecord, indexNumbers), &bad, 2);
    EXPECT_EQ(start(), KP_FAILED);
    // The memo field has no index entry: entries count only the others.
    ASSERT_TRUE(build->records.setLinkFields(build->records.tables[0], {"note"}, &problem) == false);
}

// Both expression styles, "{fn ...}" and the "fn..." names, are defined. Each read must fill in
// the current company's number and name, and "{fn Now()}" is not interpreted but logged.
TEST_F(Reading, ServerFunctionValues) {
    make(R"({"companies": [100, 200], "open": [["tgrp", "g"]]})");
    build->session.companyNames = {"A", "Main"};
    build->session.rowsFor = [](const qktest::QueryCall &) {
        return std::vector<std::vector<Cell>>{{textCell("x")}};
    };
    auto &r = build->records;
    r.addExpressionField("plain", false, SQL_TYPE_NUMBER, 8, 0);
    r.addExpressionField("number", true, SQL_TYPE_INT32S, 4, 8);
    r.addExpressionField("name", true, SQL_TYPE_STRING, 5, 12);
    r.addExpressionField("code1", true, SQL_TYPE_STRING, 1, 17);
    r.addExpressionField("code2", true, SQL_TYPE_STRING, 2, 18);
    r.addExpressionField("number2", true, SQL_TYPE_INT32S, 2, 20);
    r.addExpressionField("other", true, SQL_TYPE_STRING, 2, 22);
    const char *defs[][2] = {{"number", "{fn GetCompanyNumber()}"},     {"name", "{fn GetCompanyName()}"},
                             {"code1", "{fn GetReportLanguageCode()}"}, {"code2", "fnGetReportLanguageCode"},
                             {"number2", "fnGetCompanyNumber"},         {"other", "{fn Now()}"}};
    for (auto &d : defs)
        r.addExpressionDefinition(d[0], d[1]);
    CKPExpressions expressions{r.expressionFields.data(), uint16_t(r.expressionFields.size()),
                               r.expressionDefinitions.data(), uint16_t(r.expressionDefinitions.size())};
    // The 0xAA bytes and the flags of 9 show which values and null flags each read writes.
    std::vector<uint8_t> values(16, 0xAA);
    std::vector<uint16_t> nulls(6, 9);
    SQLOptionsRecord options{};
    options.size = sizeof options;
    options.expressionBuffer = values.data();
    options.expressionNulls = nulls.data();
    ASSERT_EQ(start(expressions, &options), KP_OK) << error;
    std::vector<std::string> seen;
    for (int n = 0; n < 2; ++n) {
        uint16_t recordRead = 0;
        ASSERT_EQ(CKPReading::readNext(table(0), buffers(0), recordRead, r.expressionFields.data(),
                                       uint16_t(r.expressionFields.size()), &options, error),
                  KP_OK);
        int32_t number;
        std::memcpy(&number, values.data(), 4);
        seen.push_back(std::to_string(number) + " " + reinterpret_cast<char *>(values.data() + 4) + " " +
                       std::to_string(nulls[0]) + std::to_string(nulls[1]) + std::to_string(nulls[2]) +
                       std::to_string(nulls[3]) + std::to_string(nulls[4]) + std::to_string(nulls[5]));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(values.data() + 10), 2), std::string("E\0", 2));
    }
    // One row per company arrives, carrying that company's number and its name from companyNames.
    EXPECT_EQ(seen, (std::vector<std::string>{"100 A 001011", "200 Main 001011"}));
    EXPECT_EQ(build->session.logLines.back(),
              "########## copySpecialIntoReadBuffer: unable to interpret expression other.");
}

TEST_F(Reading, ReadBufferGoldenBytesAndMemos) {
    make(R"({"companies": [100], "open": [["tval", "v"]]})");
    build->session.rowsFor = [](const qktest::QueryCall &) {
        double amount = 12.34;
        std::vector<uint8_t> a(8);
        std::memcpy(a.data(), &amount, 8);
        return std::vector<std::vector<Cell>>{
            {a, intCell(20240229), textCell("abc"), intCell(9), textCell("memo text")}};
    };
    ASSERT_EQ(start(), KP_OK) << error;
    ASSERT_EQ(read(0), 1);
    // Number 12.34 as 1234.0, the day number of 2024-02-29, "abc" in 21
    // bytes, an ERP text not fetched yet {all ones, 9, company 100}, a memo
    // of the field's store {4, 9, 0}.
    static const char kGolden[] = "0000000000489340"
                                  "d18a2500"
                                  "616263000000000000000000000000000000000000"
                                  "ffffffff0900000064000000"
                                  "040000000900000000000000";
    std::string hex;
    for (size_t i = 0; i < build->records.readSizes[0]; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", readBuffers[0][i]);
        hex += two;
    }
    EXPECT_EQ(hex, kGolden);
    // All five fields are non-null, and the spare flag keeps its 7.
    EXPECT_EQ(readNulls[0], (std::vector<uint16_t>{0, 0, 0, 0, 0, 7}));

    char *text = nullptr;
    // A memo kept in the field's own store comes back as text the caller must release with free.
    EXPECT_EQ(CKPReading::fetchMemo(table(0), SQLMemoCell{4, 9, 0}, &text, error), KP_OK);
    EXPECT_STREQ(text, "memo text");
    std::free(text);
    // A memo cell not yet fetched is read from the session for the given number and company.
    EXPECT_EQ(CKPReading::fetchMemo(table(0), SQLMemoCell{SQL_MEMO_NOT_FETCHED, 9, 100}, &text, error),
              KP_OK);
    EXPECT_STREQ(text, "text 9 of 100");
    std::free(text);
    // Memo number 0 gives no text and still returns KP_OK.
    EXPECT_EQ(CKPReading::fetchMemo(table(0), SQLMemoCell{4, 0, 0}, &text, error), KP_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(CKPReading::fetchMemo(table(0), SQLMemoCell{2, 5, 0}, &text, error), KP_OK); // not a memo field
    EXPECT_EQ(text, nullptr);
    // Memo 20 cannot be read, so the call fails, leaves text null and logs the error.
    EXPECT_EQ(CKPReading::fetchMemo(table(0), SQLMemoCell{4, 20, 0}, &text, error), KP_FAILED);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(build->session.logLines.back(),
              "########## SQLFetchPersistentMemoField: error reading memo field");
    build->session.memoStatus = 700;
    // A nonzero memo status from the session gives result 1 and puts the status in error.
    EXPECT_EQ(CKPReading::fetchMemo(table(0), SQLMemoCell{SQL_MEMO_NOT_FETCHED, 9, 100}, &text, error), 1);
    EXPECT_STREQ(error, "bridge status 700");
}

TEST_F(Reading, TextOnlyBuildRunsNothing) {
    make(R"({"open": [["tgrp", "g"]]})");
    SQLQueryTextRecord record{};
    // With the text-only flag set, the query text is written into record and nothing is run on the
    // session.
    ASSERT_EQ(CKPReading::buildAndExecute(&build->session, build->input, nullptr, {}, true, &record, error),
              KP_OK);
    EXPECT_STREQ(record.selectList, "g.label");
    EXPECT_TRUE(build->session.calls.empty());
    // The display texts in the record must be released through the generator.
    CKPSQLGenerator::freeDisplayTexts(record);
}

TEST_F(Reading, ConvertToNative) {
    make(R"({"open": [["tgrp", "g"]]})");
    SQLFieldRecord field{};
    field.nativeType = 3;
    field.nativeLength = 6;
    char out[6];
    // The field's native length of 6 holds the five characters and the terminating NUL.
    EXPECT_EQ(CKPReading::convertToNative(table(0), "ab\"de", 11, field, out, error), KP_OK);
    EXPECT_STREQ(out, "ab\"de");
    // The same call with 0x10000 added to that argument returns 1 and writes the status text into
    // error.
    EXPECT_EQ(CKPReading::convertToNative(table(0), "abcdef", 0x10000 | 11, field, out, error), 1);
    EXPECT_STREQ(error, "status 3030  ");
}

} // namespace
