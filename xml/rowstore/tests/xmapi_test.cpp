// The row store through its entry points, bound by name from the output
// folder as the body extractor binds it; files compared byte for byte.
#include "rowstorebinding.h"
#include "xmapi.h"

#include "qktest.h"
#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

// The binding every test shares: made on the first call with the binaries' folder and a trailing
// '/', and never deleted, so it stays loaded for the whole run.
RowStoreBinding &xm() {
    static RowStoreBinding *b = [] {
        auto *binding = new RowStoreBinding;
        binding->setPath((qk::test::binDir() + "/").c_str());
        return binding;
    }();
    return *b;
}

// Each int becomes one char, so the expected memo bytes can hold NULs and small length bytes that
// a string literal would stop at or hide; {4,0,0,0,'a'} gives five chars.
std::string bytes(const std::initializer_list<int> &list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// Each test gets an empty "db/" folder under the fixture's root and at most one handle in h_,
// which TearDown cleans up even when an assertion ended the test early.
class RowStore : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // The folder path ends in '/', the form the database takes; a table's file is this text
        // plus "<name>.csv".
        folder_ = root() + "/db/";
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // h_ stays 0 when no handle was made or a test already cleaned it up and reset it.
        if (h_ != 0)
            xm().XMCleanupDatabase(h_);
        RootFixture::TearDown();
    }
    void open() {
        ASSERT_EQ(xm().XMInitDatabase(&h_, XM_TYPE_TEXT_TABLES, 1252, 0), XM_SUCCESS);
        ASSERT_EQ(xm().XMCreateDatabase(h_, folder_.c_str(), "", ""), XM_SUCCESS);
    }
    static void intl(const char *name, const std::string &value) {
        // Writes one value of the user's international settings; the test that uses it calls it
        // before open(), so the database opened there sees the new separator and date form.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0);
        // The data size counts the terminating NUL, as REG_SZ data does.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }
    // A file of the database folder by name, e.g. file("t.csv").
    std::string file(const std::string &name) const { return readFile(folder_ + name); }

    XMHANDLE h_ = 0;
    std::string folder_;
};

TEST(RowStoreFrame, NullAndUnknownHandles) {
    RowStoreBinding &b = xm();
    // Handle 0 and an id that names no database get XM_INVALID_HANDLE from every entry point, so
    // the paths and names passed here do not matter.
    for (XMHANDLE h : {0u, 0x7777u}) {
        int32_t flag = 0;
        EXPECT_EQ(b.XMCleanupDatabase(h), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMCreateDatabase(h, "/tmp/", "", ""), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMIsDatabaseOpen(h, &flag), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMOpenDatabase(h, "/tmp/", "", "", "", ""), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMCloseDatabase(h), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMIsTableExist(h, "t", &flag), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMDeleteTable(h, "t"), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMCreateTable(h, "t", "k", 'C', 10, 0), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMOpenTable(h, "t"), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMCloseActiveTable(h), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMCreateField(h, "f", 'C', 10, 0), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMBeginNewRecord(h), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMCommitRecord(h), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMSeekRecord(h, 0, 0), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMPutStringField(h, "f", "x"), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMPutNumericField(h, "f", 1.0), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMPutDateTimeField(h, "f", 2024, 1, 1, 0, 0, 0), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMPutBooleanField(h, "f", 1), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMPutNullField(h, "f"), XM_INVALID_HANDLE);
        EXPECT_EQ(b.XMPutMemoField(h, "f", "x"), XM_INVALID_HANDLE);
    }
    // With nowhere to store the new handle, init answers the same status as a bad handle.
    EXPECT_EQ(b.XMInitDatabase(nullptr, XM_TYPE_TEXT_TABLES, 0, 0), XM_INVALID_HANDLE);
}

TEST_F(RowStore, InitRefusesOtherTypes) {
    // h starts non-zero to show that a refused init writes 0 into it rather than leaving it as it
    // was.
    XMHANDLE h = 5;
    EXPECT_EQ(xm().XMInitDatabase(&h, '2', 0, 0), XM_UNDEFINED_TYPE);
    EXPECT_EQ(h, 0u);
}

// For handle 0 or an unknown one the code chooses the text, with the prefix where the code has a
// text; codes without one give the unknown-error line. A live handle answers its own error text
// whatever code is passed, here "No error" as nothing has failed.
TEST_F(RowStore, StatusTexts) {
    open();
    const std::string prefix = "Error in Xml Database Module:\n";
    const struct {
        XMHANDLE handle;
        XMStatus code;
        std::string text;
    } cases[] = {
        {0, XM_SUCCESS, prefix + "No error in Xml Database Module."},
        {0, XM_INVALID_HANDLE, prefix + "Invalid Xml Database Module handle."},
        {0, XM_NO_MEMORY, prefix + "Out of memory in Xml Database Module."},
        {0, XM_UNDEFINED_TYPE, prefix + "Undefined database type.  This module supports either ODBC or MDB."},
        {0, XM_FAILED, "Unknown qkrowstore error."},
        {0x7777, XM_WRITE_FAILED, "Unknown qkrowstore error."},
        {h_, XM_FAILED, "No error in Xml Database Module."},
        {h_, 1234, "No error in Xml Database Module."},
    };
    for (const auto &c : cases) {
        char buffer[256];
        // Filling with 'x' first means a text not ended by NUL would run on into the x's and fail
        // the compare.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(xm().XMGetErrorString(c.handle, c.code, buffer, sizeof buffer), XM_SUCCESS);
        EXPECT_EQ(std::string(buffer), c.text) << c.code;
    }
    // A short buffer gets what fits and the NUL; the size is 16-bit.
    char small[8];
    std::memset(small, 'x', sizeof small);
    // Size 6 leaves room for five characters and the NUL at small[5]; small[6] still 'x' shows
    // nothing was written past the size.
    EXPECT_EQ(xm().XMGetErrorString(0, XM_FAILED, small, 6), XM_SUCCESS);
    EXPECT_STREQ(small, "Unkno");
    EXPECT_EQ(small[6], 'x');
    // 0x10003 cut to 16 bits is 3: two characters and the NUL.
    EXPECT_EQ(xm().XMGetErrorString(0, XM_FAILED, small, 0x10000 + 3), XM_SUCCESS);
    EXPECT_STREQ(small, "Un");
    EXPECT_EQ(xm().XMGetErrorString(0, XM_FAILED, nullptr, 10), XM_SUCCESS);
}

TEST_F(RowStore, OpenNeedsAnExistingPath) {
    ASSERT_EQ(xm().XMInitDatabase(&h_, XM_TYPE_TEXT_TABLES, 0, 0), XM_SUCCESS);
    int32_t isOpen = -1;
    EXPECT_EQ(xm().XMIsDatabaseOpen(h_, &isOpen), XM_SUCCESS);
    EXPECT_EQ(isOpen, 0);
    // A missing folder is refused and the handle stays closed, which is why creating a table right
    // after answers XM_FAILED.
    EXPECT_EQ(xm().XMCreateDatabase(h_, (root() + "/missing/").c_str(), "", ""), XM_PATH_NOT_FOUND);
    EXPECT_EQ(xm().XMCreateTable(h_, "t", "k", 'C', 0, 0), XM_FAILED);
    // Opening an existing folder needs no tables in it.
    EXPECT_EQ(xm().XMOpenDatabase(h_, folder_.c_str(), "", "", "", ""), XM_SUCCESS);
    EXPECT_EQ(xm().XMIsDatabaseOpen(h_, &isOpen), XM_SUCCESS);
    EXPECT_EQ(isOpen, 1);
    EXPECT_FALSE(fs::exists(folder_ + "t.csv"));
    EXPECT_EQ(xm().XMCloseDatabase(h_), XM_SUCCESS);
    EXPECT_EQ(xm().XMIsDatabaseOpen(h_, &isOpen), XM_SUCCESS);
    EXPECT_EQ(isOpen, 0);
}

// One table with every kind of value, compared byte for byte.
TEST_F(RowStore, TableAndMemoBytes) {
    open();
    RowStoreBinding &b = xm();
    // The quote in the key column name is doubled in the header like any quoted cell: KEY"ID
    // becomes "KEY""ID".
    ASSERT_EQ(b.XMCreateTable(h_, "rep_KXTable_1", "KEY\"ID", 'N', 10, 0), XM_SUCCESS);
    for (auto [name, type] : {std::pair{"Na\"me", 'C'},
                              {"Amount", 'N'},
                              {"When", 'D'},
                              {"Flag", 'L'},
                              {"Empty", 'C'},
                              {"Notes", 'M'}})
        ASSERT_EQ(b.XMCreateField(h_, name, type, 10, 2), XM_SUCCESS);
    ASSERT_EQ(b.XMCloseActiveTable(h_), XM_SUCCESS);
    // The header is written when the table stops being active.
    EXPECT_EQ(file("rep_KXTable_1.csv"),
              "\"KEY\"\"ID\"\t\"Na\"\"me\"\t\"Amount\"\t\"When\"\t\"Flag\"\t\"Empty\"\t\"Notes\"\r\n");
    int32_t exists = 0;
    EXPECT_EQ(b.XMIsTableExist(h_, "rep_KXTable_1", &exists), XM_SUCCESS);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(b.XMIsTableExist(h_, "other", &exists), XM_SUCCESS);
    EXPECT_EQ(exists, 0);

    // The header is already in the file, so reopening the table adds no second one.
    ASSERT_EQ(b.XMOpenTable(h_, "rep_KXTable_1"), XM_SUCCESS);
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    // The name in a put does not choose the column: each put adds the next cell in call order, so
    // "KEY" fills the column named KEY"ID. Numbers are fixed with fifteen decimals: 0 becomes
    // 0.000000000000000.
    EXPECT_EQ(b.XMPutNumericField(h_, "KEY", 0), XM_SUCCESS);
    EXPECT_EQ(b.XMPutStringField(h_, "Na\"me", "a\"b"), XM_SUCCESS);
    EXPECT_EQ(b.XMPutNumericField(h_, "Amount", -1.5), XM_SUCCESS);
    EXPECT_EQ(b.XMPutDateTimeField(h_, "When", 2024, 2, 29, 13, 5, 9), XM_SUCCESS);
    // The flag 7 is written as "1"; the 0 below is written as "0".
    EXPECT_EQ(b.XMPutBooleanField(h_, "Flag", 7), XM_SUCCESS);
    EXPECT_EQ(b.XMPutNullField(h_, "Empty"), XM_SUCCESS);
    // "abc" goes to rep.mmo as a four-byte length, low byte first, counting the NUL (4), then the
    // text and NUL; the cell holds the entry's offset, 0 for the first entry.
    EXPECT_EQ(b.XMPutMemoField(h_, "Notes", "abc"), XM_SUCCESS);
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    EXPECT_EQ(b.XMPutNumericField(h_, "KEY", 1), XM_SUCCESS);
    // The LF inside the string becomes CR LF within the quoted cell.
    EXPECT_EQ(b.XMPutStringField(h_, "Na\"me", "line1\nline2"), XM_SUCCESS);
    EXPECT_EQ(b.XMPutNumericField(h_, "Amount", 0.1), XM_SUCCESS);
    EXPECT_EQ(b.XMPutDateTimeField(h_, "When", 1999, 12, 31, 0, 0, 0), XM_SUCCESS);
    EXPECT_EQ(b.XMPutBooleanField(h_, "Flag", 0), XM_SUCCESS);
    // A null text gives the same empty cell as a null put.
    EXPECT_EQ(b.XMPutStringField(h_, "Empty", nullptr), XM_SUCCESS);
    // The first entry took 4 + 4 bytes, so this one is at offset 8; an empty text still gets an
    // entry, of length 1 for its NUL alone.
    EXPECT_EQ(b.XMPutMemoField(h_, "Notes", ""), XM_SUCCESS);
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    // Seek answers success and leaves the written file as it was.
    EXPECT_EQ(b.XMSeekRecord(h_, 3, 4), XM_SUCCESS);
    // Records stay in the line buffer until the close.
    EXPECT_EQ(file("rep_KXTable_1.csv").find("a\"\"b"), std::string::npos);
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);

    EXPECT_EQ(
        file("rep_KXTable_1.csv"),
        "\"KEY\"\"ID\"\t\"Na\"\"me\"\t\"Amount\"\t\"When\"\t\"Flag\"\t\"Empty\"\t\"Notes\"\r\n"
        "\"0.000000000000000\"\t\"a\"\"b\"\t\"-1.500000000000000\"\t\"2024-02-29 13:05:09\"\t\"1\"\t\"\"\t"
        "\"0\"\r\n"
        "\"1.000000000000000\"\t\"line1\r\nline2\"\t\"0.100000000000000\"\t\"1999-12-31 00:00:00\"\t"
        "\"0\"\t\"\"\t\"8\"\r\n");
    EXPECT_EQ(file("rep.mmo"), bytes({4, 0, 0, 0, 'a', 'b', 'c', 0, 1, 0, 0, 0, 0}));
    // The table file is left readable and writable by its owner only.
    EXPECT_EQ(fs::status(folder_ + "rep_KXTable_1.csv").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(RowStore, ConfiguredDecimalSeparator) {
    intl("sDecimal", ",");
    intl("sShortDate", "dd.MM.yyyy");
    open();
    RowStoreBinding &b = xm();
    ASSERT_EQ(b.XMCreateTable(h_, "t", "k", 'N', 0, 0), XM_SUCCESS);
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    EXPECT_EQ(b.XMPutNumericField(h_, "k", 1.5), XM_SUCCESS);
    // 1e20 is written with all its digits, fifteen decimals and the comma.
    EXPECT_EQ(b.XMPutNumericField(h_, "k", 1e20), XM_SUCCESS);
    // Whole values keep their sign, -0.0 included, and get fifteen zero decimals.
    for (double whole : {-42.0, -0.0, 999999999999999.0})
        EXPECT_EQ(b.XMPutNumericField(h_, "k", whole), XM_SUCCESS);
    // The date takes the dd.MM.yyyy form set above; the time keeps the 24-hour form the other test
    // shows.
    EXPECT_EQ(b.XMPutDateTimeField(h_, "d", 2024, 3, 7, 8, 9, 10), XM_SUCCESS);
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    EXPECT_EQ(file("t.csv"),
              "\"1,500000000000000\"\t\"100000000000000000000,000000000000000\"\t"
              "\"-42,000000000000000\"\t\"-0,000000000000000\"\t\"999999999999999,000000000000000\"\t"
              "\"07.03.2024 08:09:10\"\r\n");
}

// Numbers with a fraction are worked out in integers where they can be:
// the text is the one the C++ library gives for fifteen decimals, for values
// of every size, the exact halfway cases (rounded to even) among them.
TEST_F(RowStore, FractionsAsTheLibraryFormatsThem) {
    // Chosen edge cases: 1 + 2^-16 is exactly 1.0000152587890625, sixteen decimals ending in 5, so
    // at fifteen decimals it is a tie, rounded to even: 1.000015258789062. 2^52 - 0.5 and
    // 999999999999999.9 have few bits left for a fraction, and 5e-324, the smallest subnormal,
    // prints as zeros.
    std::vector<double> values{0.5,
                               -0.5,
                               1.0 / 3,
                               12.5,
                               12.51,
                               -1234567.1,
                               4503599627370495.5,
                               1 + std::ldexp(1.0, -16),
                               3 * std::ldexp(1.0, -17),
                               std::ldexp(1.0, -11),
                               std::ldexp(1.0, -12),
                               5e-324,
                               0.9999999999999999,
                               999999999999999.9};
    // A fixed seed, so every run checks the same 3000 values in three families: cents below a
    // million, 53-bit integers scaled by 2^0 down to 2^-69, and integers 1 to 100000 scaled by 2^0
    // down to 2^-63; every other value is negated.
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 3000; ++i) {
        uint64_t bits = random();
        double v = i % 3 == 0 ? static_cast<double>(static_cast<int64_t>(bits % 100000000)) / 100
                   : i % 3 == 1
                       ? std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(bits % 70))
                       : std::ldexp(static_cast<double>(bits % 100000) + 1, -static_cast<int>(bits % 64));
        values.push_back(i % 2 == 0 ? v : -v);
    }
    open();
    RowStoreBinding &b = xm();
    ASSERT_EQ(b.XMCreateTable(h_, "t", "k", 'N', 0, 0), XM_SUCCESS);
    std::string expected;
    for (double v : values) {
        // Whole numbers are skipped: the claim here is about fractions, and whole ones are checked
        // in the separator test.
        if (v == std::trunc(v))
            continue;
        ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
        EXPECT_EQ(b.XMPutNumericField(h_, "k", v), XM_SUCCESS);
        ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
        char text[400];
        // to_chars in fixed form with precision 15 gives the correctly rounded text that the table
        // must match byte for byte; 400 chars hold any of these values.
        auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 15).ptr;
        // With no fields the table has no header, so each record is one quoted cell and CR LF.
        expected += "\"" + std::string(text, end) + "\"\r\n";
    }
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    EXPECT_EQ(file("t.csv"), expected);
}

// A value that cannot be converted answers XM_FAILED yet leaves a null cell, so later cells keep
// their columns, and the record is committed and written; this differs from a value refused for
// size, which drops its record.
TEST_F(RowStore, InvalidValuesBecomeNullCells) {
    open();
    RowStoreBinding &b = xm();
    ASSERT_EQ(b.XMCreateTable(h_, "t", "k", 'N', 0, 0), XM_SUCCESS);
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    // Month 13, 30 February in a non-leap year and hour 24 are each refused.
    EXPECT_EQ(b.XMPutDateTimeField(h_, "d", 2024, 13, 1, 0, 0, 0), XM_FAILED);
    EXPECT_EQ(b.XMPutDateTimeField(h_, "d", 2023, 2, 30, 0, 0, 0), XM_FAILED);
    EXPECT_EQ(b.XMPutDateTimeField(h_, "d", 2024, 1, 1, 24, 0, 0), XM_FAILED);
    // 65537 taken as 16-bit is 1.
    EXPECT_EQ(b.XMPutDateTimeField(h_, "d", 2024, 65537, 1, 0, 0, 0), XM_SUCCESS);
    // 1e60 cannot be converted, while 1e20 in the separator test is written.
    EXPECT_EQ(b.XMPutNumericField(h_, "n", 1e60), XM_FAILED);
    EXPECT_EQ(b.XMPutStringField(h_, "s", "x"), XM_SUCCESS);
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    // Six puts, six cells: three nulls, the date with month 1, the null for 1e60, then "x".
    EXPECT_EQ(file("t.csv"), "\"\"\t\"\"\t\"\"\t\"2024-01-01 00:00:00\"\t\"\"\t\"x\"\r\n");
}

TEST_F(RowStore, RefusalsOfTheTableOperations) {
    open();
    RowStoreBinding &b = xm();
    // With no table made yet, a field answers XM_NO_ACTIVE_TABLE and puts and commit answer
    // XM_NO_LINE_BUFFER.
    EXPECT_EQ(b.XMCreateField(h_, "f", 'C', 0, 0), XM_NO_ACTIVE_TABLE);
    EXPECT_EQ(b.XMPutStringField(h_, "f", "x"), XM_NO_LINE_BUFFER);
    EXPECT_EQ(b.XMPutMemoField(h_, "f", "x"), XM_NO_LINE_BUFFER);
    EXPECT_EQ(b.XMCommitRecord(h_), XM_NO_LINE_BUFFER);
    // A table needs a key column name: empty and null are refused.
    EXPECT_EQ(b.XMCreateTable(h_, "t", "", 'C', 0, 0), XM_FAILED);
    EXPECT_EQ(b.XMCreateTable(h_, "t", nullptr, 'C', 0, 0), XM_FAILED);
    // A line end in a name would write new sections into schema.ini.
    for (const char *bad : {"", "../t", "a/b", "..", "t]\r\n[x", "t\nColNameHeader=False"})
        EXPECT_EQ(b.XMCreateTable(h_, bad, "k", 'C', 0, 0), XM_FAILED) << bad;
    // None of the refused names put its line-end text into schema.ini.
    EXPECT_EQ(file("schema.ini").find("ColNameHeader=False"), std::string::npos);
    // An existing file under the name gives XM_TABLE_EXISTS and is left untouched.
    writeFile("db/old.csv", "x");
    EXPECT_EQ(b.XMCreateTable(h_, "old", "k", 'C', 0, 0), XM_TABLE_EXISTS);
    EXPECT_EQ(file("old.csv"), "x");
    ASSERT_EQ(b.XMCreateTable(h_, "t", "k", 'C', 0, 0), XM_SUCCESS);
    ASSERT_EQ(b.XMCloseActiveTable(h_), XM_SUCCESS);
    // Closing the table leaves none active, so fields are refused again.
    EXPECT_EQ(b.XMCreateField(h_, "f", 'C', 0, 0), XM_NO_ACTIVE_TABLE);
    // A table with no fields has no header line.
    EXPECT_EQ(file("t.csv"), "");
}

TEST_F(RowStore, HeaderLines) {
    open();
    RowStoreBinding &b = xm();
    ASSERT_EQ(b.XMCreateTable(h_, "t", "k", 'C', 0, 0), XM_SUCCESS);
    ASSERT_EQ(b.XMCreateField(h_, "a", 'C', 0, 0), XM_SUCCESS);
    // Header lines are written when a record begins, while records stay buffered until the close,
    // so both header lines end up before every record.
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    // The header reaches the file when the first record begins.
    EXPECT_EQ(file("t.csv"), "\"k\"\t\"a\"\r\n");
    // Answers are not checked: only the cells matter here.
    b.XMPutStringField(h_, "k", "1");
    b.XMPutStringField(h_, "a", "x");
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    // A field created after the first record starts a new header line.
    ASSERT_EQ(b.XMCreateField(h_, "b", 'C', 0, 0), XM_SUCCESS);
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    b.XMPutStringField(h_, "k", "2");
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    // Another table opened without fields gets no header; switching keeps
    // the first table's buffered records.
    ASSERT_EQ(b.XMOpenTable(h_, "u"), XM_SUCCESS);
    // Opening a name never created adds it as a table: u.csv exists at the end.
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    b.XMPutStringField(h_, "k", "u1");
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    // Back in t no field was added, so no third header is written.
    ASSERT_EQ(b.XMOpenTable(h_, "t"), XM_SUCCESS);
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    b.XMPutStringField(h_, "k", "3");
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    // The records hold only the cells put, so the lines of "2" and "3" are one cell wide under the
    // two-column headers.
    EXPECT_EQ(file("t.csv"), "\"k\"\t\"a\"\r\n\"k\"\t\"b\"\r\n\"1\"\t\"x\"\r\n\"2\"\r\n\"3\"\r\n");
    EXPECT_EQ(file("u.csv"), "\"u1\"\r\n");
}

TEST_F(RowStore, TablesOfOneReportShareTheMemoFile) {
    open();
    RowStoreBinding &b = xm();
    for (const char *table : {"rep_KXTable_1", "rep_KXTable_2"}) {
        ASSERT_EQ(b.XMCreateTable(h_, table, "k", 'N', 0, 0), XM_SUCCESS);
        ASSERT_EQ(b.XMCreateField(h_, "m", 'M', 0, 0), XM_SUCCESS);
        ASSERT_EQ(b.XMCloseActiveTable(h_), XM_SUCCESS);
    }
    const struct {
        const char *table, *text, *cell;
    } puts[] = {{"rep_KXTable_1", "abc", "0"}, {"rep_KXTable_2", "de", "8"}, {"rep_KXTable_1", "f", "15"}};
    for (const auto &p : puts) {
        ASSERT_EQ(b.XMOpenTable(h_, p.table), XM_SUCCESS);
        ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
        ASSERT_EQ(b.XMPutMemoField(h_, "m", p.text), XM_SUCCESS);
        ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    }
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    EXPECT_EQ(file("rep_KXTable_1.csv"), "\"k\"\t\"m\"\r\n\"0\"\r\n\"15\"\r\n");
    EXPECT_EQ(file("rep_KXTable_2.csv"), "\"k\"\t\"m\"\r\n\"8\"\r\n");
    EXPECT_EQ(file("rep.mmo"),
              bytes({4, 0, 0, 0, 'a', 'b', 'c', 0, 3, 0, 0, 0, 'd', 'e', 0, 2, 0, 0, 0, 'f', 0}));
    EXPECT_FALSE(fs::exists(folder_ + "rep_KXTable_1.csv.mmo"));
}

TEST_F(RowStore, ReopenAppendsToExistingMemos) {
    open();
    RowStoreBinding &b = xm();
    ASSERT_EQ(b.XMCreateTable(h_, "plain", "k", 'N', 0, 0), XM_SUCCESS);
    ASSERT_EQ(b.XMCreateField(h_, "m", 'M', 0, 0), XM_SUCCESS);
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMPutMemoField(h_, "m", "abc"), XM_SUCCESS);
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);

    ASSERT_EQ(b.XMOpenDatabase(h_, folder_.c_str(), "", "", "", ""), XM_SUCCESS);
    ASSERT_EQ(b.XMOpenTable(h_, "plain"), XM_SUCCESS);
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    // The entry already in the file is 8 bytes long, so the new one is at offset 8; the table gets
    // no second header.
    ASSERT_EQ(b.XMPutMemoField(h_, "m", "xy"), XM_SUCCESS);
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    // A table name without the report marker keeps ".csv" in the memo name.
    EXPECT_EQ(file("plain.csv.mmo"), bytes({4, 0, 0, 0, 'a', 'b', 'c', 0, 3, 0, 0, 0, 'x', 'y', 0}));
    EXPECT_EQ(file("plain.csv"), "\"k\"\t\"m\"\r\n\"0\"\r\n\"8\"\r\n");
}

TEST_F(RowStore, DeleteTableDropsItsFileAndPendingRecords) {
    open();
    RowStoreBinding &b = xm();
    for (const char *table : {"a", "b"}) {
        ASSERT_EQ(b.XMCreateTable(h_, table, "k", 'N', 0, 0), XM_SUCCESS);
        ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
        ASSERT_EQ(b.XMPutStringField(h_, "k", table), XM_SUCCESS);
        ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    }
    // "b" is active; deleting "a" moves it down in the table lists.
    ASSERT_EQ(b.XMDeleteTable(h_, "a"), XM_SUCCESS);
    EXPECT_FALSE(fs::exists(folder_ + "a.csv"));
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMPutStringField(h_, "k", "b2"), XM_SUCCESS);
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    EXPECT_FALSE(fs::exists(folder_ + "a.csv"));
    EXPECT_EQ(file("b.csv"), "\"b\"\r\n\"b2\"\r\n");
    // Once the database is closed, deleting answers XM_FAILED.
    EXPECT_EQ(b.XMDeleteTable(h_, "b"), XM_FAILED); // closed
}

TEST_F(RowStore, RecordTextIsWrittenInBlocksOfJustOver10240Bytes) {
    open();
    RowStoreBinding &b = xm();
    ASSERT_EQ(b.XMCreateTable(h_, "t", "k", 'C', 0, 0), XM_SUCCESS);
    // Each record is 100 bytes: the quoted 97-character value and "\n" (the
    // CR is added when written).
    const std::string value(97, 'v');
    // After 102 records the buffer holds 10200 bytes, not past 10240; the 103rd takes it to 10300,
    // so a boundary is due at record 104's key: 103 lines of 101 bytes with CR, 10403 bytes. No
    // fields means no header, hence 0 before.
    for (int i = 1; i <= 104; ++i) {
        ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
        ASSERT_EQ(b.XMPutStringField(h_, "k", value.c_str()), XM_SUCCESS);
        // The block that the 103rd record completed is written when the
        // next record's first value shows the 103rd whole.
        EXPECT_EQ(fs::file_size(folder_ + "t.csv"), i < 104 ? 0u : 103u * 101) << i;
        ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    }
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    EXPECT_EQ(fs::file_size(folder_ + "t.csv"), 104u * 101);
}

using qk::test::FileSizeLimit;

TEST_F(RowStore, FailedWritesAreReported) {
    open();
    RowStoreBinding &b = xm();
    // Begins a record with its key and a memo (or a null cell) and leaves the commit to the
    // caller, whose answer each case checks.
    auto record = [&](const char *key, const char *memo) {
        ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
        ASSERT_EQ(b.XMPutStringField(h_, "k", key), XM_SUCCESS);
        ASSERT_EQ(memo != nullptr ? b.XMPutMemoField(h_, "m", memo) : b.XMPutNullField(h_, "m"), XM_SUCCESS);
    };
    ASSERT_EQ(b.XMCreateTable(h_, "t", "k", 'C', 0, 0), XM_SUCCESS);
    ASSERT_EQ(b.XMCreateField(h_, "m", 'M', 0, 0), XM_SUCCESS);
    record("1", "abc");
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    // Header and record line are 9 bytes each, 18 in all, so under the 9-byte limit below no
    // append to t.csv fits.
    const std::string table = "\"k\"\t\"m\"\r\n\"1\"\t\"0\"\r\n";
    // The memo file holds 8 bytes, so the limit of 9 leaves room for one byte more.
    const std::string memos = bytes({4, 0, 0, 0, 'a', 'b', 'c', 0});
    ASSERT_EQ(file("t.csv"), table);
    ASSERT_EQ(file("t.csv.mmo"), memos);

    const std::string big(70000, 'm');
    const struct {
        const char *what;
        const char *memo;
        XMStatus commit, close;
    } cases[] = {
        // Memo entries written at close that no longer fit (the memo file
        // holds 8 bytes): the first byte is taken back, and the record that
        // points at them is dropped.
        {"memo at close", "long text", XM_SUCCESS, XM_FAILED},
        // 64 KiB of memo entries make a boundary due; with no record after
        // it, the close writes it and answers.
        {"memo block", big.c_str(), XM_SUCCESS, XM_FAILED},
        // Buffered record text that cannot be written.
        {"record at close", nullptr, XM_SUCCESS, XM_WRITE_FAILED},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(b.XMOpenDatabase(h_, folder_.c_str(), "", "", "", ""), XM_SUCCESS);
        ASSERT_EQ(b.XMOpenTable(h_, "t"), XM_SUCCESS);
        {
            FileSizeLimit limit(9);
            record("2", c.memo);
            EXPECT_EQ(b.XMCommitRecord(h_), c.commit) << c.what;
            // The database is closed all the same.
            EXPECT_EQ(b.XMCloseDatabase(h_), c.close) << c.what;
            int32_t isOpen = -1;
            EXPECT_EQ(b.XMIsDatabaseOpen(h_, &isOpen), XM_SUCCESS);
            EXPECT_EQ(isOpen, 0);
        }
        // Whatever failed, both files are as the first session left them.
        EXPECT_EQ(file("t.csv"), table) << c.what;
        EXPECT_EQ(file("t.csv.mmo"), memos) << c.what;
    }

    // A pending header that cannot be written.
    ASSERT_EQ(b.XMOpenDatabase(h_, folder_.c_str(), "", "", "", ""), XM_SUCCESS);
    ASSERT_EQ(b.XMCreateTable(h_, "u", "k", 'C', 0, 0), XM_SUCCESS);
    ASSERT_EQ(b.XMCreateField(h_, "a", 'C', 0, 0), XM_SUCCESS);
    {
        // With no room at all, the header written as the table stops being active fails; that call
        // answers it, the database close after it answers success, and u.csv stays empty.
        FileSizeLimit limit(0);
        EXPECT_EQ(b.XMCloseActiveTable(h_), XM_HEADER_WRITE_FAILED);
    }
    EXPECT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    EXPECT_EQ(file("u.csv"), "");
}

TEST_F(RowStore, LargeMemosAreWrittenWhole) {
    open();
    RowStoreBinding &b = xm();
    ASSERT_EQ(b.XMCreateTable(h_, "t", "k", 'C', 0, 0), XM_SUCCESS);
    ASSERT_EQ(b.XMBeginNewRecord(h_), XM_SUCCESS);
    // A memo beyond the 16-bit string limit is written whole.
    const std::string big(70000, 'm');
    ASSERT_EQ(b.XMPutMemoField(h_, "m", big.c_str()), XM_SUCCESS);
    ASSERT_EQ(b.XMCommitRecord(h_), XM_SUCCESS);
    ASSERT_EQ(b.XMCloseDatabase(h_), XM_SUCCESS);
    EXPECT_EQ(file("t.csv"), "\"0\"\r\n");
    // 4 bytes of length, then 70000 characters and the NUL.
    EXPECT_EQ(fs::file_size(folder_ + "t.csv.mmo"), 4u + 70001u);
}

// A report's records over three tables (as the body extractor writes them:
// the key, then each table's values), with a memo in the first.
class ReportTables : public RowStore {
  protected:
    static constexpr int kTables = 3;
    static std::string table(int j) { return "rep_KXTable_" + std::to_string(j); }
    void create() {
        open();
        for (int j = 0; j < kTables; ++j) {
            ASSERT_EQ(xm().XMCreateTable(h_, table(j).c_str(), "K", 'N', 8, 0), XM_SUCCESS);
            // Table 0's value is a memo, so its lines stay short and its text goes to rep.mmo; the
            // other two tables hold the value in the line.
            ASSERT_EQ(xm().XMCreateField(h_, "v", j == 0 ? 'M' : 'S', 0, 0), XM_SUCCESS);
            ASSERT_EQ(xm().XMCloseActiveTable(h_), XM_SUCCESS);
        }
    }
    // Record key's part in table j; the first refused call's answer, or 150.
    XMStatus part(int key, int j, const std::string &value, bool commit = true) {
        // Each call runs only after the one before succeeded, so the answer is the first that did
        // not; with commit false the record is left begun.
        RowStoreBinding &b = xm();
        XMStatus s = b.XMOpenTable(h_, table(j).c_str());
        if (s == XM_SUCCESS)
            s = b.XMBeginNewRecord(h_);
        if (s == XM_SUCCESS)
            s = b.XMPutNumericField(h_, "K", key);
        if (s == XM_SUCCESS)
            s = j == 0 ? b.XMPutMemoField(h_, "v", value.c_str())
                       : b.XMPutStringField(h_, "v", value.c_str());
        if (s == XM_SUCCESS && commit)
            s = b.XMCommitRecord(h_);
        return s;
    }
    // The keys of each table, read back; every line must be whole, and every
    // memo cell must point at an entry of the memo file.
    std::vector<std::vector<int>> keys() {
        std::vector<std::vector<int>> all;
        const std::string memo = file("rep.mmo");
        for (int j = 0; j < kTables; ++j) {
            std::string text = file(table(j) + ".csv");
            EXPECT_TRUE(text.empty() || (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n")) << j;
            std::vector<int> k;
            // For an empty file find gives npos, and npos + 2 wraps to 1, not below the size 0, so
            // no line is read.
            size_t at = text.find("\r\n") + 2; // after the header
            while (at < text.size()) {
                size_t end = text.find("\r\n", at);
                std::string line = text.substr(at, end - at);
                // One TAB: key and value; a line cut short or run into the next would show here.
                EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << line.substr(0, 40);
                // atoi starts past the opening quote and stops at the '.', so "3.000000000000000"
                // gives 3.
                k.push_back(std::atoi(line.c_str() + 1));
                if (j == 0) {
                    // The offset starts two past the TAB, after the cell's quote; offset + 4 in
                    // the file means at least the entry's length field was written.
                    unsigned long offset = std::stoul(line.substr(line.find('\t') + 2));
                    EXPECT_LE(offset + 4, memo.size()) << "memo entry of key " << k.back();
                }
                at = end + 2;
            }
            all.push_back(k);
        }
        return all;
    }
    std::string errorText(XMStatus code) {
        char text[512];
        // With a live handle this is the handle's own error text, whatever code is passed.
        xm().XMGetErrorString(h_, code, text, sizeof text);
        return text;
    }
};

// A value that cannot be added (here a 70,000-byte string, past the line
// limit) in the second table's part of record k: the record is left out of
// every table, nothing is accepted after it, and the close writes the k
// records before it whole, says so and answers the failure. The records are
// big enough that buffered text passes a block boundary every few records.
TEST_F(ReportTables, ARefusedValueLeavesOutItsRecordInEveryTable) {
    const std::string big(70000, 'x'), record(3000, 'r');
    for (int k : {0, 1, 2, 3, 4, 5, 8, 13}) {
        SCOPED_TRACE("refused in record " + std::to_string(k));
        // Each k starts from an empty folder and a fresh handle; the old handle is cleaned up and
        // h_ reset so create() makes a new one.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        if (h_ != 0)
            xm().XMCleanupDatabase(h_);
        h_ = 0;
        create();
        for (int key = 0; key < k; ++key)
            for (int j = 0; j < kTables; ++j)
                ASSERT_EQ(part(key, j, record), XM_SUCCESS) << key << "/" << j;
        ASSERT_EQ(part(k, 0, record), XM_SUCCESS);
        // The 70000-byte string is refused as XM_NO_MEMORY, and record k's committed line in table
        // 0 goes with it.
        EXPECT_EQ(part(k, 1, big), XM_NO_MEMORY);
        // Every later call, in record k or the next, is refused; only that it fails is checked.
        EXPECT_NE(part(k, 2, record), XM_SUCCESS);
        EXPECT_NE(part(k + 1, 0, record), XM_SUCCESS);
        XMStatus closed = xm().XMCloseDatabase(h_);
        EXPECT_EQ(closed, XM_FAILED);
        std::string text = errorText(closed);
        EXPECT_NE(text.find("rep_KXTable_1.csv"), std::string::npos) << text;
        // The text names the table whose value was refused and the count of whole records kept.
        EXPECT_NE(text.find("keep the " + std::to_string(k) + " records"), std::string::npos) << text;
        std::vector<int> expected(static_cast<size_t>(k));
        for (int i = 0; i < k; ++i)
            expected[static_cast<size_t>(i)] = i;
        EXPECT_EQ(keys(), std::vector<std::vector<int>>(kTables, expected));
        // An append after it reads back whole.
        ASSERT_EQ(xm().XMOpenDatabase(h_, folder_.c_str(), "", "", "", ""), XM_SUCCESS);
        for (int j = 0; j < kTables; ++j)
            ASSERT_EQ(part(100, j, "after"), XM_SUCCESS);
        ASSERT_EQ(xm().XMCloseDatabase(h_), XM_SUCCESS);
        expected.push_back(100);
        EXPECT_EQ(keys(), std::vector<std::vector<int>>(kTables, expected));
    }
}

// A record begun and not committed is no record: at close (and when the
// next is begun) its lines in the other tables go with it, and the close
// answers success for what it wrote.
TEST_F(ReportTables, ARecordLeftOpenLeavesNoLineElsewhere) {
    create();
    for (int j = 0; j < kTables; ++j)
        ASSERT_EQ(part(0, j, "a"), XM_SUCCESS);
    // Record 1 is committed in table 0 and only begun in table 1; the close drops both, so every
    // table holds key 0 alone.
    ASSERT_EQ(part(1, 0, "b"), XM_SUCCESS);
    ASSERT_EQ(part(1, 1, "b", false), XM_SUCCESS);
    ASSERT_EQ(xm().XMCloseDatabase(h_), XM_SUCCESS);
    EXPECT_EQ(keys(), std::vector<std::vector<int>>(kTables, std::vector<int>{0}));

    ASSERT_EQ(xm().XMOpenDatabase(h_, folder_.c_str(), "", "", "", ""), XM_SUCCESS);
    ASSERT_EQ(part(1, 0, "b"), XM_SUCCESS);
    ASSERT_EQ(part(1, 1, "b", false), XM_SUCCESS);
    // Beginning record 2 in table 0 drops the open record 1 together with its committed line
    // there, so every table reads 0, 2.
    for (int j = 0; j < kTables; ++j)
        ASSERT_EQ(part(2, j, "c"), XM_SUCCESS);
    ASSERT_EQ(xm().XMCloseDatabase(h_), XM_SUCCESS);
    EXPECT_EQ(keys(), std::vector<std::vector<int>>(kTables, std::vector<int>{0, 2}));
}

// A write that fails at a boundary (a file size limit) takes every file back
// to the boundary before: the tables keep the same whole records, and the
// close answers the failure with how many.
TEST_F(ReportTables, AFailedBoundaryKeepsTheTablesAlike) {
    create();
    const std::string record(3000, 'r');
    // Records 0-3 pass a block: they are written at record 4's key.
    for (int key = 0; key < 5; ++key)
        for (int j = 0; j < kTables; ++j)
            ASSERT_EQ(part(key, j, record), XM_SUCCESS);
    // The files hold records 0-3 now; the largest size plus 100 bytes is the limit, smaller than
    // any part of record 4, so the close's boundary fails with its first write.
    uintmax_t largest = fs::file_size(folder_ + "rep.mmo");
    for (int j = 0; j < kTables; ++j)
        largest = std::max(largest, fs::file_size(folder_ + table(j) + ".csv"));
    {
        // Room for less than record 4 in any file.
        FileSizeLimit limit(static_cast<rlim_t>(largest + 100));
        XMStatus closed = xm().XMCloseDatabase(h_);
        EXPECT_NE(closed, XM_SUCCESS);
        std::string text = errorText(closed);
        // The error text carries the system's reason for the failed write and the 4 whole records
        // kept.
        EXPECT_NE(text.find("File too large"), std::string::npos) << text;
        EXPECT_NE(text.find("keep the 4 records"), std::string::npos) << text;
    }
    // Every table was taken back to records 0-3, none with a part of record 4.
    EXPECT_EQ(keys(), std::vector<std::vector<int>>(kTables, std::vector<int>{0, 1, 2, 3}));
}

TEST(RowStoreLibrary, ExportsExactlyTheXMFamily) {
    std::string out;
    std::string lib = qk::test::binDir() + "/qkrowstore.so";
    // nm -D --defined-only lists the symbols the library defines for dynamic linking; the set must
    // equal kNames, no more and no fewer.
    FILE *p = popen(("nm -D --defined-only " + lib).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    std::set<std::string> names;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        // The name is the last word of the line; a line with no space gives rfind npos, and npos +
        // 1 is 0, the whole line.
        names.insert(s.substr(s.rfind(' ') + 1));
    }
    // pclose answering 0 means nm exited with success, so an empty list from a failed run cannot
    // pass as the library's.
    ASSERT_EQ(pclose(p), 0);
    std::set<std::string> expected(std::begin(RowStoreBinding::kNames), std::end(RowStoreBinding::kNames));
    EXPECT_EQ(names, expected);
}

} // namespace
