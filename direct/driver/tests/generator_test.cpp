// The generator and the engine's planning against the golden table of cases
// in data/generator_cases.json: the engine's records of a build are made with
// the engine stand-in's builders, and each case names the query texts the
// build forms, or the result it fails with.
#include "buildfixture.h"
#include "ckpsqlengine.h"
#include "ckpsqlgenerator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

using nlohmann::json;
using qktest::Build;

namespace {

// The table is read from the source tree; a missing or malformed file makes json::parse throw,
// which fails the test.
json loadCases() {
    std::ifstream in(std::string(QK_SOURCE_DIR) + "/tests/data/generator_cases.json");
    return json::parse(in);
}

// For each case, the build's result and error text are compared first. Only a successful build
// goes on to its query texts, compared in order, and an optional drive step.
TEST(Generator, GoldenCases) {
    json all = loadCases();
    for (const json &c : all["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        Build build(all["tables"], c);
        CKPSQLEngine engine(&build.session);
        char error[255] = "";
        KPResult result = engine.build(build.input, error);
        const json &expect = c["expect"];
        // A case without "result" expects 0.
        ASSERT_EQ(result, expect.value("result", 0u)) << error;
        if (expect.contains("error")) {
            EXPECT_STREQ(error, expect["error"].get<std::string>().c_str());
        }
        if (result != KP_OK)
            continue;
        // The count is asserted first so that indexing expect["queries"] by the engine's query
        // numbers stays within the list.
        ASSERT_EQ(engine.queryCount(), expect["queries"].size());
        for (uint32_t q = 0; q < engine.queryCount(); ++q) {
            const CKPSQLQuery &query = engine.query(q);
            const json &e = expect["queries"][q];
            EXPECT_EQ(query.selectList.c_str(), e["select"].get<std::string>()) << "query " << q;
            EXPECT_EQ(query.tableList.c_str(), e["from"].get<std::string>()) << "query " << q;
            EXPECT_EQ(query.condition.c_str(), e["where"].get<std::string>()) << "query " << q;
            EXPECT_EQ(query.sortOrder.c_str(), e["order"].get<std::string>()) << "query " << q;
        }
        if (c.contains("drive")) {
            // Query 0 on a row of the given values: query 1's texts carry them.
            std::vector<qktest::Cell> row;
            for (const json &v : c["drive"]["row"])
                row.push_back(v.is_string() ? qktest::textCell(v) : qktest::intCell(v));
            CKPSQLQuery &driving = engine.query(0);
            // These vectors hold the pointers that query 0 is given, so they must outlive both
            // queryTexts calls below.
            std::vector<void *> values;
            std::vector<uint32_t> sizes;
            for (auto &cell : row) {
                values.push_back(cell->data());
                sizes.push_back(uint32_t(cell->size()));
            }
            // Marks query 0 as standing on a row, the state in which query 1's texts are formed
            // from its values.
            driving.atEnd = false;
            driving.valueCount = uint32_t(values.size());
            driving.values = values.data();
            driving.valueSizes = sizes.data();
            CKPSQLGenerator::Texts texts;
            bool noRows = true;
            EXPECT_EQ(CKPSQLGenerator::queryTexts(engine.query(1), engine, texts, noRows), KP_OK);
            EXPECT_FALSE(noRows);
            EXPECT_EQ(texts.where.c_str(), c["drive"]["where"].get<std::string>());
            // The pointers are cleared before the vectors go out of scope. With atEnd set, the
            // driving query has no row, and the generator must report that query 1 has nothing to
            // run.
            driving.values = nullptr;
            driving.valueSizes = nullptr;
            driving.atEnd = true;
            EXPECT_EQ(CKPSQLGenerator::queryTexts(engine.query(1), engine, texts, noRows), KP_OK);
            EXPECT_TRUE(noRows);
        }
    }
}

// displayTexts fills a text-only record: each keyword with its line breaks and tab, each clause as
// the engine formed it, and a null for a clause the query lacks. freeDisplayTexts then clears the
// fields.
TEST(Generator, TextOnlyRecord) {
    json all = loadCases();
    Build build(all["tables"], all["cases"][0]);
    CKPSQLEngine engine(&build.session);
    ASSERT_EQ(engine.build(build.input, nullptr), KP_OK);
    SQLQueryTextRecord record{};
    ASSERT_EQ(CKPSQLGenerator::displayTexts(engine.query(0), record), KP_OK);
    EXPECT_STREQ(record.selectKeyword, "SELECT\r\n\t");
    EXPECT_STREQ(record.selectList, "t1.qty,t1.cust,t2.name");
    EXPECT_STREQ(record.fromKeyword, "\r\nFROM\r\n\t");
    EXPECT_STREQ(record.tableList, "tord t1,tcus t2");
    EXPECT_STREQ(record.whereKeyword, "\r\nWHERE\r\n\t");
    EXPECT_STREQ(record.condition, "(t1.cust=t2.code) AND (((t1.qty>=100 AND t1.qty<=200)))");
    EXPECT_STREQ(record.orderKeyword, "\r\nORDER BY\r\n\t");
    EXPECT_STREQ(record.sortOrder, "t1.qty DESC");
    EXPECT_STREQ(record.groupKeyword, "\r\nGROUP BY\r\n\t");
    EXPECT_TRUE(record.groupBy == nullptr);
    CKPSQLGenerator::freeDisplayTexts(record);
    EXPECT_TRUE(record.selectKeyword == nullptr);

    // Empty clauses stay null.
    Build single(all["tables"], json::parse(R"({"open": [["tgrp", "g"]]})"));
    // A build that opens one table has no join condition and no order, so those fields must stay
    // null.
    CKPSQLEngine other(&single.session);
    ASSERT_EQ(other.build(single.input, nullptr), KP_OK);
    ASSERT_EQ(CKPSQLGenerator::displayTexts(other.query(0), record), KP_OK);
    EXPECT_TRUE(record.condition == nullptr);
    EXPECT_TRUE(record.sortOrder == nullptr);
    EXPECT_STREQ(record.tableList, "tgrp g");
    CKPSQLGenerator::freeDisplayTexts(record);
}

} // namespace
