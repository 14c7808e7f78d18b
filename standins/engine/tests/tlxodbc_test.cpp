// TLXOdbc: its readers against hand-written files, and the driver through
// qkengine on golden tables, schema.ini and data-source files.
#include "tlxdsn.h"
#include "tlxschema.h"
#include "tlxtable.h"
#include "tlxvalue.h"

#include "qktest.h"

#include <filesystem>
#include <fstream>

namespace {

using tlx::ColumnType;

// Hand-written files for these readers; the TlxDriver fixture copies every file in this folder
// into its own folder.
const std::string kData = std::string(QK_ENGINE_DATA) + "/tlx";

// The whole file as bytes; a path that cannot be opened gives an empty text.
std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each case is parsed on its own. Section and key names match in any case, comment and blank lines
// are skipped, other sections are ignored, and a later DefaultDir replaces an earlier one; a file
// with only DBQ takes its folder from DBQ.
TEST(TlxReaders, DataSourceFiles) {
    const std::string textDsn = "[ODBC]\r\nDRIVER=Microsoft Text Driver (*.txt; *.csv)\r\nUID=admin\r\n"
                                "DefaultDir=/data/out\r\nDBQ=/data/out\r\n";
    const struct {
        std::string text;
        bool ok;
        const char *folderOrError;
    } cases[] = {
        {textDsn, true, "/data/out"},
        {"; comment\n\n[odbc]\ndriver = microsoft text driver (*.txt; *.csv)\nDBQ=/only/dbq\n", true,
         "/only/dbq"},
        {"[Other]\nDefaultDir=/x\n[ODBC]\nDRIVER=Microsoft Text Driver (*.txt; "
         "*.csv)\nDefaultDir=/a\nDefaultDir=/b\n",
         true, "/b"},
        {"DRIVER=x\n", false, "the data-source file has no [ODBC] section"},
        {"[ODBC]\nDRIVER=Microsoft dBase Driver (*.dbf)\n", false,
         "unknown driver \"Microsoft dBase Driver (*.dbf)\""},
        {"[ODBC]\nDRIVER=Microsoft Text Driver (*.txt; *.csv)\n", false,
         "the data source names no folder (DefaultDir or DBQ)"},
        {"[ODBC]\nno equals sign\n", false, "line 2 is no key=value line"},
        {"[ODBC]\nDefaultDir=/a\x01\n", false, "line 2 holds a control character"},
        {"[ODBC\n", false, "line 1: a section name without its ']'"},
        {std::string(tlx::kMaxDsnSize + 1, ' '), false, "the data-source file is larger than 64 KiB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        tlx::DataSource source;
        std::string error;
        EXPECT_EQ(tlx::parseDataSource(c.text, source, &error), c.ok);
        // On success only the folder is compared; on failure only the error text is.
        EXPECT_EQ(c.ok ? source.folder : error, c.folderOrError);
    }
    tlx::DataSource access;
    // The Access driver's file parses, keeping its driver kind and DBQ; the logon refuses it
    // later, as RefusesWhatItCannotRead shows.
    ASSERT_TRUE(tlx::parseDataSource("[ODBC]\r\nDRIVER=Microsoft Access Driver (*.mdb)\r\nDBQ=/r.mdb\r\n",
                                     access, nullptr));
    EXPECT_EQ(access.driver, tlx::DsnDriver::Access);
    EXPECT_EQ(access.dbq, "/r.mdb");
}

TEST(TlxReaders, SchemaIni) {
    std::vector<tlx::SchemaTable> tables;
    std::string error;
    // The schema file in the data folder must parse into exactly two tables.
    ASSERT_TRUE(tlx::parseSchemaIni(fileText(kData + "/schema.ini"), tables, &error)) << error;
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].file, "ORD_KXTable_0.csv");
    // Every column of the first table, whether Float, Char, Date or LongChar, carries width 255.
    EXPECT_EQ(tables[0].columns, (std::vector<tlx::SchemaColumn>{{"ORD_KEY", ColumnType::Float, 255},
                                                                 {"custno", ColumnType::Char, 255},
                                                                 {"amount", ColumnType::Float, 255},
                                                                 {"shipped", ColumnType::Date, 255},
                                                                 {"remark", ColumnType::LongChar, 255}}));
    // The second column's name holds quote characters, and this Char column keeps its own width of
    // 8.
    EXPECT_EQ(tables[1].columns[1], (tlx::SchemaColumn{"say \"hi\"", ColumnType::Char, 8}));

    // Each text breaks one rule: a line before any section, a gap in the Col numbers, an unknown
    // type, an unclosed name quote, a Char width outside 1 to 255, a format other than
    // TabDelimited, a repeated column, a section repeated in another case, a section name with a
    // path, and column number 0.
    const struct {
        const char *text, *error;
    } bad[] = {
        {"Col1=x Float\n", "schema.ini line 1: a line before the first section"},
        {"[t.csv]\nCol1=\"a\" Float\nCol3=\"c\" Float\n", "[t.csv] has no Col2"},
        {"[t.csv]\nCol1=\"a\" Integer\n", "schema.ini line 2: unknown column type \"Integer\""},
        {"[t.csv]\nCol1=\"a Float\n", "schema.ini line 2: a column name without its closing quote"},
        {"[t.csv]\nCol1=\"a\" Char Width 300\n",
         "schema.ini line 2: a Char width other than \"Width n\" with n from 1 to 255"},
        {"[t.csv]\nFormat=CSVDelimited\n", "schema.ini line 2: only the format TabDelimited is read"},
        {"[t.csv]\nCol1=a Float\nCol1=b Float\n", "schema.ini line 3: Col1 appears twice"},
        {"[t.csv]\n[T.CSV]\n", "schema.ini line 2: [T.CSV] appears twice"},
        {"[../t.csv]\n", "schema.ini line 1: a table file name that is not a plain name"},
        {"[t.csv]\nCol0=a Float\n", "schema.ini line 2: a column number outside 1 to 4096"},
    };
    for (const auto &b : bad) {
        // tables is reused from the good parse; only the result and the error are checked.
        EXPECT_FALSE(tlx::parseSchemaIni(b.text, tables, &error)) << b.text;
        EXPECT_EQ(error, b.error);
    }
}

class TlxTableFile : public qk::test::RootFixture {
  protected:
    // The records of a table text, and how the reading ended.
    std::vector<std::vector<std::string>> read(const std::string &text, std::string &error) {
        // Writes the text as t.csv, opens it and collects records until next answers anything but
        // Record. error is cleared first, so it stays empty when the reading ends cleanly.
        tlx::CTlxTableReader reader;
        std::vector<std::vector<std::string>> records;
        error.clear();
        EXPECT_TRUE(reader.open(writeFile("t.csv", text), &error));
        std::vector<std::string> cells;
        for (tlx::CTlxTableReader::Read r;
             (r = reader.next(cells, &error)) == tlx::CTlxTableReader::Read::Record;)
            records.push_back(cells);
        return records;
    }
};

TEST_F(TlxTableFile, QuotedCellsLineEndsAndFaults) {
    using Records = std::vector<std::vector<std::string>>;
    std::string error;
    // Cells are split on tabs. A doubled quote inside quotes is one quote, "" is an empty cell,
    // and the blank line between records yields no record.
    EXPECT_EQ(read("\"a\"\t\"b\"\r\n\r\n\"c\"\"d\"\t\"\"\n", error), (Records{{"a", "b"}, {"c\"d", ""}}));
    EXPECT_EQ(error, "");
    // A CRLF inside quotes stays in the cell, a trailing tab adds an empty last cell, and a last
    // record without a line end is still read.
    EXPECT_EQ(read("\"two\r\nlines\"\tplain\t\n\"last\"", error),
              (Records{{"two\r\nlines", "plain", ""}, {"last"}}));
    EXPECT_EQ(read("\"ok\"\n\"open", error), (Records{{"ok"}}));
    EXPECT_EQ(error, "line 2: a quoted cell is not closed");
    // Text after a closing quote ends the reading before the first record is returned.
    EXPECT_EQ(read("\"a\"x\n", error), Records{});
    EXPECT_EQ(error, "line 1: text right after a closing quote");
    // kMaxCells + 1 tabs make kMaxCells + 2 cells, which is more than a record may hold, so the
    // first line is refused.
    EXPECT_EQ(read(std::string(tlx::kMaxCells + 1, '\t'), error), Records{});
    EXPECT_EQ(error, "line 1: a record of more cells than a table can have");
}

TEST(TlxReaders, NumbersAndDatesInThePlatformsFormat) {
    tlx::ValueFormat dots;
    // Each format is a decimal separator, a date pattern and a time pattern; the default one reads
    // yyyy-mm-dd with an optional hh:mm:ss, as the dots cases show.
    tlx::ValueFormat commas{",", "dd.MM.yyyy", "hh:mm:ss tt"};
    tlx::ValueFormat names{".", "dddd, d MMMM yy 'AD'", "H.mm"};
    double n = 0;
    // The dots format accepts spaces around the number and a long fraction: " -12.500000000000000
    // " reads as -12.5.
    EXPECT_TRUE(tlx::parseNumber(" -12.500000000000000 ", dots, n));
    EXPECT_EQ(n, -12.5);
    EXPECT_TRUE(tlx::parseNumber("1,500000000000000", commas, n));
    EXPECT_EQ(n, 1.5);
    // With a comma separator, a dot, a second comma, an exponent, trailing letters, an empty text
    // and a lone sign are all refused.
    for (const char *bad : {"", "-", "1.5", "1,2,3", "1e5", "12a"})
        EXPECT_FALSE(tlx::parseNumber(bad, commas, n)) << bad;

    // The names format matches a day name, a quoted literal and a two-digit year, so "24" becomes
    // 2024 and "99" becomes 1999, and its time part may be left out. The refused texts are 29
    // February of a non-leap year, hour 24, a T between date and time, an AM/PM suffix the format
    // lacks, and slashes where the format has dots.
    const struct {
        const char *text;
        // The format is a reference to one of the three locals above, which outlive the array.
        const tlx::ValueFormat &format;
        bool ok;
        tlx::DateTimeParts parts;
    } dates[] = {
        {"2024-02-29 23:59:59", dots, true, {2024, 2, 29, 23, 59, 59}},
        {"2024-03-01", dots, true, {2024, 3, 1, 0, 0, 0}},
        {"01.03.1999 07:05:00", commas, true, {1999, 3, 1, 7, 5, 0}},
        {"Friday, 1 March 24 AD 9.30", names, true, {2024, 3, 1, 9, 30, 0}},
        {"Monday, 3 May 99 AD", names, true, {1999, 5, 3, 0, 0, 0}},
        {"2023-02-29 00:00:00", dots, false, {}},
        {"2024-03-01 24:00:00", dots, false, {}},
        {"2024-03-01T10:00:00", dots, false, {}},
        {"2024-03-01 10:00:00 PM", dots, false, {}},
        {"01/03/1999", commas, false, {}},
    };
    for (const auto &d : dates) {
        tlx::DateTimeParts parts;
        EXPECT_EQ(tlx::parseDateTime(d.text, d.format, parts), d.ok) << d.text;
        // Parts are compared only for texts that parse.
        if (d.ok) {
            EXPECT_EQ(parts, d.parts) << d.text;
        }
    }
}

class TlxDriver : public qk::test::RootFixture {
  protected:
    // Copies each data file into a tables folder, with $DIR replaced by that folder, so the
    // data-source files there name the place they were copied to.
    void SetUp() override {
        RootFixture::SetUp();
        folder_ = path("tables");
        std::filesystem::create_directories(folder_);
        for (const auto &e : std::filesystem::directory_iterator(kData)) {
            std::string text = readFile(e.path().string());
            for (size_t at; (at = text.find("$DIR")) != std::string::npos;)
                text.replace(at, 4, folder_);
            writeFile("tables/" + e.path().filename().string(), text);
        }
    }
    // qkengine's output of a script against TLXOdbc, the tables' folder as $DIR.
    int run(const std::string &script, std::string &out) {
        // The script gets the same $DIR replacement; qkengine is given the driver by its name,
        // TLXOdbc, rather than by a library path.
        std::string text = script;
        for (size_t at; (at = text.find("$DIR")) != std::string::npos;)
            text.replace(at, 4, folder_);
        int rc =
            qk::test::runProgram(qk::test::binDir() + "/qkengine",
                                 {"--driver", "TLXOdbc", "--script", writeFile("script.json", text)}, &out);
        // The folder is turned back into $DIR in the output, so the golden text does not depend on
        // where the fixture's folder lies.
        for (size_t at; (at = out.find(folder_)) != std::string::npos;)
            out.replace(at, folder_.size(), "$DIR");
        return rc;
    }
    std::string folder_;
};

TEST_F(TlxDriver, ReadsTheChainOfTablesLinkedOnTheirKey) {
    std::string out;
    // The script and its golden output sit one folder above the table data.
    ASSERT_EQ(run(readFile(kData + "/../tlx_read.json"), out), 0) << out;
    EXPECT_EQ(out, readFile(kData + "/../tlx_read.jsonl"));
}

TEST_F(TlxDriver, RefusesWhatItCannotRead) {
    // The Access driver, a broken schema.ini, an unknown table, unlinked tables.
    // A folder without schema.ini holds no tables yet (they may be made later).
    for (const char *folder : {"empty", "broken"}) {
        // Each folder gets a text-driver data-source file that names it; only broken receives a
        // schema.ini, and that one fails on its first line.
        std::filesystem::create_directories(path(folder));
        writeFile(std::string(folder) + ".dsn",
                  "[ODBC]\nDRIVER=Microsoft Text Driver (*.txt; *.csv)\nDefaultDir=" + path(folder) + "\n");
    }
    writeFile("broken/schema.ini", "Col1=x Float\n");
    std::string out;
    // Driver refusals are step results, not script faults, so the run still ends with status 0.
    EXPECT_EQ(run(R"({"steps": [
        {"call": "SQLLogOnSQLServerVer16", "session": "a", "logon": {"databaseName": "FILEDSN=$DIR/access.dsn"}},
        {"call": "SQLLogOnSQLServerVer16", "session": "b", "logon": {"databaseName": "FILEDSN=)" +
                      path("broken.dsn") + R"("}},
        {"call": "SQLLogOnSQLServerVer16", "session": "e", "logon": {"databaseName": "FILEDSN=)" +
                      path("empty.dsn") + R"("}},
        {"call": "SQLFetchTableNameListVer19", "session": "e"},
        {"call": "SQLLogOnSQLServerVer16", "session": "t", "logon": {"databaseName": "FILEDSN=$DIR/text.dsn"}},
        {"call": "SQLOpenDataFileIfRecognizedVer19", "session": "t", "table": "NOPE"},
        {"call": "SQLOpenTableEx", "session": "t", "table": "ord_kxtable_0", "handle": "a"},
        {"call": "SQLOpenTableEx", "session": "t", "table": "ORD_KXTable_1.csv", "handle": "b"},
        {"call": "read", "session": "t", "tables": ["a", "b"]},
        {"call": "read", "session": "t", "tables": ["b", "a"], "links": [{"first": "a", "second": "b",
         "fields": [["ORD_KEY", "ORD_KEY"]], "joinType": 7}]},
        {"call": "SQLLogOffSQLServer", "session": "e"},
        {"call": "SQLLogOffSQLServer", "session": "t"}]})",
                  out),
              0);
    std::vector<std::string> lines;
    // Splits the output into lines at each '\n'; a last line without one would be dropped.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    // Fifteen lines, the first of them the version step.
    ASSERT_EQ(lines.size(), 15u) << out;
    auto has = [&](size_t line, const std::string &part) {
        EXPECT_NE(lines[line].find(part), std::string::npos) << lines[line];
    };
    // The Access data source is refused with result 1 and no handle, and its text names the driver
    // as unavailable.
    has(1, R"("result":1,"handle":false)");
    has(1, "The Microsoft Access driver is not available");
    // The broken schema.ini fails the logon, and the error carries the file's path and line.
    has(2, R"("result":1,"handle":false)");
    has(2, "/schema.ini line 1: a line before the first section");
    // A folder without schema.ini still logs on and then lists no tables.
    has(3, R"("result":0,"handle":true)");
    has(4, R"("result":0,"count":0,"names":[])");
    // An unknown table name gives result 1, recognised 0 and no handle.
    has(6, R"("result":1,"recognised":0,"opened":false,"errorText":"The table NOPE is not in)");
    // Reading two opened tables with no link between them is refused.
    has(9, R"("errorText":"The table ORD_KXTable_1.csv is not linked)");
    // A link whose join type is not the equal one is refused.
    has(11, R"("errorText":"TLXOdbc links tables only on equal keys.")");
    // Both sessions that logged on are logged off with result 0.
    has(13, R"("call":"SQLLogOffSQLServer","session":"e","result":0)");
    has(14, R"("call":"SQLLogOffSQLServer","session":"t","result":0)");
}

} // namespace
