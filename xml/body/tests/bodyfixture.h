// Test helpers of the body extractor: reports built on the layout fixture
// with bodies of our own, both libraries bound by name, and the text tables
// read back.
#pragma once

#include "bdapi.h"
#include "laapi.h"
#include "reportfixture.h"

#include "qkwin/library.h"

#include <map>
#include <string>
#include <vector>

namespace bodytest {

using laytest::XmlElem;

XmlElem row(const std::string &layout, const std::string &rc, const std::vector<std::string> &values);
XmlElem sortgroup(const std::string &id, const std::string &value, std::vector<XmlElem> children);
XmlElem node(const std::string &name);

// The fixture's report with the body replaced.
XmlElem reportWithBody(std::vector<XmlElem> body);
// A detail row pair (detail.1.1 and detail.1.2) of the fixture's layout.
std::vector<XmlElem> detail(const std::string &rc, const std::string &amount, const std::string &ref,
                            const std::string &note);

// A whole report as the ERP writes it: report and page headers, two
// customers (1001 with orders 5001 and 5002, 1002 with order 6001), details
// over two lines with a memo that continues on a second row and a blank
// suppress-if-duplicate reference, footers at every level.
XmlElem sampleReport();
// The fixture's report with extra String fields "orders.x<n>" on the second
// detail line, so that the layout has 25 + extra database fields.
XmlElem wideReport(int extra);

// The bodies of the record tests, as whole reports:
// - rows of an unknown layout and with too few elements among good ones,
//   an emptyline and an unknown tag;
XmlElem skippedRowsReport();
// - three order groups of which two have no group value;
XmlElem fakeGroupValuesReport();
// - wideReport(95) with two records;
XmlElem wideBodyReport();
// - count records that wait in one group for the page footer;
XmlElem longBodyReport(int count);
// - one detail record inside n nested sort groups, as the file's text.
std::string nestedGroupsReport(int n);
// - customers whose records a page footer completes, so that they are
//   written in the middle of the body (at the next customer); withLogs:
//   every third customer's amounts are no numbers (logged as its records
//   are written) and an unknown node follows each page (logged by the walk).
XmlElem pageFootersReport(int customers, bool withLogs = false);
// - one record (detail() of rc 1, amount 1, ref and note) in an order of
//   customer 1001, the rows more after it; with memoNote the note's field
//   on its line is a memo ("Text"), so that rows of its layout id and
//   record continue it.
XmlElem oneRecordReport(const std::string &ref, const std::string &note, std::vector<XmlElem> more = {},
                        bool memoNote = false);
// The rows that continue a record's note after a page break (its line's
// elements fill the section's fields in order: the note is the sixth).
std::vector<XmlElem> noteAfterPageBreak(const std::string &text);

// Report bodies for the fixed layout of the body fuzz target (layout.xml
// beside it: three sort levels, a group header that starts a page with only
// its group-by field, a fake group level): count documents made from a fixed
// seed, with nested groups, page breaks inside groups, subsection rows, memo
// continuation rows, comments, emptylines and text between rows, fake group
// values, and odd input (processing instructions, CDATA, unknown tags, rows
// without attributes or with wrong element counts, entities, texts a little
// shorter and longer than kGeneratedCellLimit: the longest value that the
// differential test lets a record keep, so that it reaches the bound with
// small bodies).
constexpr size_t kGeneratedCellLimit = 4096;
std::vector<std::string> generatedBodies(int count, unsigned seed);

struct Libs {
    HMODULE la = nullptr, bd = nullptr;
    PFN_LAInitConverter laInit = nullptr;
    PFN_LAExtractLayout laExtract = nullptr;
    PFN_LACleanUpConverter laCleanUp = nullptr;
    PFN_BDInitConverter init = nullptr, initA = nullptr;
    PFN_BDCleanUpConverter cleanUp = nullptr, cleanUpA = nullptr;
    PFN_BDCreateDatabase createDb = nullptr, createDbA = nullptr;
    PFN_BDCreateTable createTable = nullptr, createTableA = nullptr;
    PFN_BDExtractData extract = nullptr, extractA = nullptr;
    PFN_BDGetErrorString errorString = nullptr, errorStringA = nullptr;

    // false when a library or an entry is missing.
    bool load();
};

// One text table read back: header names and rows of cells.
struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    // The cell of a row by column name ("" when the column is missing).
    std::string cell(size_t row, const std::string &column) const;
};
Table readTable(const std::string &path);
// The memo text at the offset that a memo cell holds.
std::string readMemo(const std::string &memoPath, const std::string &cell);

struct Extraction {
    int created = 0;
    int extracted = 0;
    std::string folder;
    char error[512] = {};
};
// Writes the report below root, extracts its layout and body into root/db/
// with base table name "R".
Extraction extract(Libs &libs, const std::string &root, const XmlElem &report, int fakeGroupBy = 0);
// The same with the report's text as it is written.
Extraction extract(Libs &libs, const std::string &root, const std::string &reportText, int fakeGroupBy = 0);

// Extracts the layout of the report at xmlPath and creates its tables in
// folder with base table name "R": BDCreateTable's status (-1 when the layout
// cannot be extracted).
int createTables(Libs &libs, const std::string &xmlPath, const std::string &folder);
// The names of the files in a folder, sorted.
std::vector<std::string> fileNames(const std::string &folder);

std::string readFile(const std::string &path);

} // namespace bodytest
