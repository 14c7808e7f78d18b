// Server functions: recognising expressions, definitions and the records
// for the engine.
#include "ckpsqlexprparser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Tests CKPSQLExprParser on its four server functions. identify() maps an expression text to a
// function id, and builtinDefinition() gives each id's definition text. getFunctionInfo() and
// formFunctionInfo() turn those definitions, read through a loader callback, into the engine's
// function info records. parseExpression() reports a server expression's type and length from
// CKPServerValues. Definitions collects every built-in text and lends it through a loader, so a
// test can override one definition before parsing.
TEST(Expressions, IdentifiesTheFourFunctions) {
    struct {
        const char *text;
        uint32_t id;
    } cases[] = {
        {"{ fn getcompanynumber ( ) }", KP_FN_COMPANY_NUMBER},
        {"fnGetCompanyName", KP_FN_COMPANY_NAME},
        {"{fn GetReportLanguageCode()}", KP_FN_LANGUAGE_CODE},
        {"\t{fn\r\nGetReportLanguageName()}\f", KP_FN_LANGUAGE_NAME},
        {"{fn GetCompanyNumber(1)}", KP_FN_NONE},
        {"fnGetCompany", KP_FN_NONE},
        {"", KP_FN_NONE},
    };
    // Spacing, case, braces and the bare fn prefix may vary; an argument in the parentheses or a
    // shortened name gives KP_FN_NONE, and so does an empty text.
    for (const auto &c : cases)
        EXPECT_EQ(CKPSQLExprParser::identify(c.text), c.id) << c.text;
    // The case of a type name does not matter ("int32S" gives 4), and an unknown name gives 255.
    EXPECT_EQ(CKPSQLExprParser::typeCode("int32S"), 4);
    EXPECT_EQ(CKPSQLExprParser::typeCode("SameInpt"), 250);
    EXPECT_EQ(CKPSQLExprParser::typeCode("Whatever"), 255);
}

struct Definitions {
    std::map<uint32_t, std::string> texts;
    Definitions() {
        // Collects the built-in definition text of every id from KP_FN_COMPANY_NUMBER to
        // KP_FN_LANGUAGE_NAME.
        for (uint32_t id = KP_FN_COMPANY_NUMBER; id <= KP_FN_LANGUAGE_NAME; ++id) {
            SAnsiString text;
            CKPSQLExprParser::builtinDefinition(id, text);
            texts[id] = text.c_str();
        }
    }
    CKPDefinitionLoader loader() const {
        // The loader captures this, so the Definitions object must outlive every use of it; for an
        // id with no text it returns false and leaves text alone.
        return [this](uint32_t id, SAnsiString &text) {
            auto it = texts.find(id);
            if (it == texts.end())
                return false;
            text = it->second.c_str();
            return true;
        };
    }
};

TEST(Expressions, FunctionInfoRecord) {
    Definitions defs;
    // A definition is lines each ending in a line feed: expression, result type, parameter count,
    // one type line per parameter, then two trailer lines. Here that means two parameters, Int32s
    // and Number, followed by 7 and Y.
    defs.texts[KP_FN_COMPANY_NAME] = "{fn GetCompanyName()}\nString\n2\nInt32s\nNumber\n7\nY\n";
    SQLFunctionInfoRecord *record = nullptr;
    ASSERT_EQ(CKPSQLExprParser::getFunctionInfo(2, &record, defs.loader()), KP_OK);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size, sizeof(SQLFunctionInfoRecord));
    // With argument 2, only list 2 of the six holds entries, one per function; entry 1 is the
    // overridden company-name definition.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(record->lists[i].count, i == 2 ? 4 : 0);
    SQLFunctionInfoEntry *name = record->lists[2].entries[1];
    EXPECT_STREQ(name->text, "{fn GetCompanyName()}");
    EXPECT_EQ(name->resultType, SQL_TYPE_STRING);
    ASSERT_EQ(name->paramCount, 2);
    EXPECT_EQ(name->params[0]->type, SQL_TYPE_INT32S);
    EXPECT_EQ(name->params[1]->type, SQL_TYPE_NUMBER);
    EXPECT_EQ(name->params[1]->size, 4);
    EXPECT_EQ(uint32_t{name->trailer}, 7u); // packed: compared by value
    EXPECT_EQ(record->lists[2].entries[0]->resultType, SQL_TYPE_INT32S);
    CKPSQLExprParser::freeFunctionInfo(record);

    // With argument 1, list 2 stays empty; freeFunctionInfo also accepts null.
    ASSERT_EQ(CKPSQLExprParser::getFunctionInfo(1, &record, defs.loader()), KP_OK);
    EXPECT_EQ(record->lists[2].count, 0);
    CKPSQLExprParser::freeFunctionInfo(record);
    CKPSQLExprParser::freeFunctionInfo(nullptr);

    // A failing call nulls the out pointer even when it held a value.
    record = reinterpret_cast<SQLFunctionInfoRecord *>(1);
    EXPECT_EQ(CKPSQLExprParser::getFunctionInfo(3, &record, defs.loader()), KP_FAILED);
    EXPECT_EQ(record, nullptr);
}

TEST(Expressions, MalformedDefinitionsFailWith3020) {
    // Each text is a valid definition broken in one place; each one makes getFunctionInfo report
    // KP_FUNCTION_DEFINITION and hand back no record.
    const char *bad[] = {
        "{fn GetCompanyName()}\nString\n0\n0\nN",    // no line feed at the end
        "{fn GetCompanyName()}\nString\n\n0\nN\n",   // empty count
        "{fn GetCompanyName()}\nString\nx1\n0\nN\n", // not a number
        "{fn GetCompanyName()}\nString\n2\nInt8s\n", // a parameter missing
        "{fn GetCompanyName()}\nString\n0\n",        // trailer missing
    };
    for (const char *text : bad) {
        Definitions defs;
        defs.texts[KP_FN_COMPANY_NAME] = text;
        SQLFunctionInfoRecord *record = nullptr;
        EXPECT_EQ(CKPSQLExprParser::getFunctionInfo(0, &record, defs.loader()), KP_FUNCTION_DEFINITION)
            << text;
        EXPECT_EQ(record, nullptr);
    }
    // Without the trailer a definition may end after its parameters.
    Definitions defs;
    defs.texts[KP_FN_COMPANY_NUMBER] = "{fn GetCompanyNumber()}\nInt32s\n0\n";
    SQLFunctionInfoEntry **entries = nullptr;
    // One entry is built and released with the same count of 1.
    EXPECT_EQ(CKPSQLExprParser::formFunctionInfo(&entries, 1, 0, true, defs.loader()), KP_OK);
    CKPSQLExprParser::freeEntries(entries, 1);
    // With 0 as the second argument the call succeeds and leaves entries null.
    EXPECT_EQ(CKPSQLExprParser::formFunctionInfo(&entries, 0, 0, false, defs.loader()), KP_OK);
    EXPECT_EQ(entries, nullptr);
}

TEST(Expressions, TypesAndLengthsOfServerExpressions) {
    Definitions defs;
    CKPServerValues values;
    values.companyNames = {SAnsiString("A"), SAnsiString("Main")};
    values.languageCode = "E";
    values.languageName = "English";
    // The company number has type 4 and length 4. The texts have type 11 and their length plus
    // one: "E" gives 2, "English" 8, and the company name's 5 is "Main" plus one.
    struct {
        const char *text;
        KPResult result;
        uint16_t type, length;
    } cases[] = {
        {"{fn GetCompanyNumber()}", KP_OK, 4, 4},        {"{fn GetCompanyName()}", KP_OK, 11, 5},
        {"{fn GetReportLanguageCode()}", KP_OK, 11, 2},  {"{fn GetReportLanguageName()}", KP_OK, 11, 8},
        {"{fn Other()}", KP_UNKNOWN_EXPRESSION, 255, 0},
    };
    for (const auto &c : cases) {
        // Preset to 1, which shows that both outputs are written in every case, including the
        // unknown expression's 255 and 0.
        uint16_t type = 1, length = 1;
        EXPECT_EQ(CKPSQLExprParser::parseExpression(c.text, values, defs.loader(), type, length), c.result)
            << c.text;
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
    uint16_t type, length;
    // Overriding the company-number definition with a Number result type makes the same expression
    // unknown.
    defs.texts[KP_FN_COMPANY_NUMBER] = "{fn GetCompanyNumber()}\nNumber\n0\n0\nN\n";
    EXPECT_EQ(CKPSQLExprParser::parseExpression("fnGetCompanyNumber", values, defs.loader(), type, length),
              KP_UNKNOWN_EXPRESSION);
    // With no company names, the name expression still succeeds, with length 0.
    values.companyNames.clear();
    EXPECT_EQ(CKPSQLExprParser::parseExpression("fnGetCompanyName", values, defs.loader(), type, length),
              KP_OK);
    EXPECT_EQ(length, 0);
}

} // namespace
