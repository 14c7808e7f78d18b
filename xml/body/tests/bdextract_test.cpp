// The body extractor: its paged record store, value checks, and the BD entry
// points bound by name, extracting fixture reports through the real layout
// extractor and row store.
#include "bdapi.h"
#include "bodyfixture.h"
#include "cdbufarray.h"
#include "cdextractordb.h"
#include "cdpagedrecordstore.h"
#include "laapi.h"
#include "reportfixture.h"

#include "qktest.h"
#include "qkwin/library.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

namespace {

std::string readAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class PagedStoreTest : public qk::test::RootFixture {};

TEST_F(PagedStoreTest, PageFileFormatAndSwapKeepChanges) {
    CDPagedRecordStore store(2);
    ASSERT_EQ(store.add({"a", ""}), PS_OK);
    ASSERT_EQ(store.add({"b", "x"}), PS_OK);
    ASSERT_EQ(store.add({"c", "y"}), PS_OK); // starts page 1, saves page 0
    ASSERT_EQ(store.pageCount(), 2);
    std::string page0 = store.pageFilePath(0);
    EXPECT_NE(page0.find("FSA"), std::string::npos);
    std::string bytes = readAll(page0);
    std::string expected("\x02\0\0\0"
                         "\x02\0"
                         "\x02\0a\0"
                         "\x01\0\0"
                         "\x02\0"
                         "\x02\0b\0"
                         "\x02\0x\0",
                         23);
    EXPECT_EQ(bytes, expected);
    CDStoredRecord *r = nullptr;
    ASSERT_EQ(store.getForUpdate(0, &r), PS_OK);
    (*r)[1] = "total";
    const CDStoredRecord *c = nullptr;
    ASSERT_EQ(store.get(2, &c), PS_OK); // swaps page 0 out again
    // A loaded page's records reuse those of the page saved before: none
    // keeps a text of the other page.
    EXPECT_EQ(c->bytes(), CDStoredRecord({"c", "y"}).bytes());
    ASSERT_EQ(store.get(1, &c), PS_OK);
    EXPECT_EQ(c->bytes(), CDStoredRecord({"b", "x"}).bytes());
    ASSERT_EQ(store.get(0, &c), PS_OK);
    EXPECT_EQ((*c)[1], "total");
    EXPECT_EQ(store.get(3, &c), PS_BAD_INDEX);
    store.reset();
    EXPECT_FALSE(std::filesystem::exists(page0));
}

// A last reading in order does not save the pages it leaves: a changed
// page left behind cannot be read again (rather than read as it was saved).
TEST_F(PagedStoreTest, ReadingToTheEndLeavesPagesUnsaved) {
    CDPagedRecordStore store(2);
    for (const char *text : {"a", "b", "c", "d", "e"})
        ASSERT_EQ(store.add({text}), PS_OK);
    CDStoredRecord *r = nullptr;
    ASSERT_EQ(store.getForUpdate(1, &r), PS_OK); // page 0 loaded and changed
    (*r)[0] = "B";
    std::string saved = readAll(store.pageFilePath(0));
    store.readToTheEnd();
    const CDStoredRecord *c = nullptr;
    std::string texts;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(store.get(i, &c), PS_OK);
        texts += (*c)[0];
    }
    EXPECT_EQ(texts, "aBcde");
    EXPECT_EQ(readAll(store.pageFilePath(0)), saved);
    EXPECT_EQ(store.get(1, &c), PS_BAD_INDEX);
    store.reset();
    ASSERT_EQ(store.add({"x"}), PS_OK);
    ASSERT_EQ(store.get(0, &c), PS_OK);
    EXPECT_EQ((*c)[0], "x");
}

// Page files are read in blocks: a record across a block's end or longer
// than a block reads back whole, a page file cut short fails.
TEST_F(PagedStoreTest, LongRecordsReadBackAcrossBlocks) {
    auto longRecord = [](int texts, char c) {
        std::vector<std::string> values(static_cast<size_t>(texts), std::string(60000, c));
        std::vector<std::string_view> views(values.begin(), values.end());
        return CDStoredRecord(views);
    };
    CDPagedRecordStore store(2);
    ASSERT_EQ(store.add(longRecord(10, 'a')), PS_OK); // 600 KB
    ASSERT_EQ(store.add(longRecord(20, 'b')), PS_OK); // 1.2 MB, past the first block
    ASSERT_EQ(store.add({"c"}), PS_OK);               // saves page 0
    const CDStoredRecord *r = nullptr;
    ASSERT_EQ(store.get(0, &r), PS_OK);
    EXPECT_EQ(r->bytes(), longRecord(10, 'a').bytes());
    ASSERT_EQ(store.get(1, &r), PS_OK);
    EXPECT_EQ(r->bytes(), longRecord(20, 'b').bytes());
    ASSERT_EQ(store.get(2, &r), PS_OK); // page 1 in memory
    std::filesystem::resize_file(store.pageFilePath(0), 700000);
    EXPECT_EQ(store.get(0, &r), PS_READ_FAILED);
}

// A page's records grow as they come, up to the page size: records past the
// first room, across pages and changed on a page saved before read back as
// written.
TEST_F(PagedStoreTest, PagesGrowToTheirSizeAndReadBack) {
    const int pageSize = 700, records = 1500; // three pages, the last part full
    CDPagedRecordStore store(pageSize);
    for (int i = 0; i < records; ++i)
        ASSERT_EQ(store.add({std::to_string(i), "v"}), PS_OK);
    ASSERT_EQ(store.pageCount(), 3);
    CDStoredRecord *r = nullptr;
    ASSERT_EQ(store.getForUpdate(pageSize - 1, &r), PS_OK);
    (*r)[1] = "changed";
    const CDStoredRecord *c = nullptr;
    for (int i = records - 1; i >= 0; --i) {
        ASSERT_EQ(store.get(i, &c), PS_OK);
        ASSERT_EQ((*c)[0], std::to_string(i));
        ASSERT_EQ((*c)[1], i == pageSize - 1 ? "changed" : "v") << i;
    }
    ASSERT_EQ(store.add({"last"}), PS_OK); // page 2 selected again
    ASSERT_EQ(store.get(records, &c), PS_OK);
    EXPECT_EQ((*c)[0], "last");
}

// A text too long for the 16-bit length keeps its whole length through a
// page file and through texts replaced around and in place of it.
TEST_F(PagedStoreTest, LongTextsAreKeptWhole) {
    const std::string longA(200000, 'a'), longB(70000, 'b');
    CDPagedRecordStore store(1);
    ASSERT_EQ(store.add({"x", longA, "y"}), PS_OK);
    ASSERT_EQ(store.add({"z"}), PS_OK); // saves page 0
    CDStoredRecord *r = nullptr;
    ASSERT_EQ(store.getForUpdate(0, &r), PS_OK);
    const CDStoredRecord &loaded = *r;
    EXPECT_TRUE(loaded[1] == longA);
    EXPECT_EQ(loaded[2], "y");
    std::string spare;
    std::string_view texts[] = {loaded[0], loaded[1], loaded[2]};
    CDStoredRecord::Change changes[] = {{texts[0], longB}, {texts[1], "short"}, {texts[2], longA}};
    r->replace(changes, spare);
    EXPECT_EQ(r->bytes(), CDStoredRecord({longB, "short", longA}).bytes());
    const CDStoredRecord *c = nullptr;
    ASSERT_EQ(store.get(1, &c), PS_OK); // saves the changed page 0
    ASSERT_EQ(store.get(0, &c), PS_OK);
    std::vector<std::string_view> views;
    c->views(views);
    ASSERT_EQ(views.size(), 3u);
    EXPECT_TRUE(views[0] == longB && views[1] == "short" && views[2] == longA);
}

// A footer looks back past the page in memory for the newest record that
// carries a marker: the maps of the page left last answer, with the merges
// left for that page since, and the page is not read back for them. Read
// back, its records have the same maps.
TEST_F(PagedStoreTest, MapsOfThePageLeftLastAnswerWithoutReadingItBack) {
    CDBufArray buf(3);
    buf.setFieldCount(2);
    // Records 0-2 on page 0 (record 1 carries field 1), 3 and 4 on page 1.
    for (int r = 0; r <= 5; ++r)
        ASSERT_EQ(buf.setPending(r < 5 ? buf.newRecord() : nullptr, r == 1 ? CDFilled{0, 1} : CDFilled{0, 0}),
                  BD_SUCCESS);
    ASSERT_EQ(buf.storedCount(), 5);
    ASSERT_EQ(buf.store().currentPage(), 1);
    auto carries = [](int f) { return [f](std::string_view bits) { return CDBufArray::bitSet(bits, f); }; };
    int found = -1;
    ASSERT_EQ(buf.newestStoredWhere(carries(1), &found), BD_SUCCESS);
    EXPECT_EQ(found, 1);
    // A merge over records 2-4 is left for page 0 and taken by page 1.
    ASSERT_EQ(buf.mergeIntoStored(2, 4, CDRecord{"total", ""}, CDFilled{1, 0}, true), BD_SUCCESS);
    std::string_view bits;
    for (int r = 0; r < 5; ++r) {
        ASSERT_EQ(buf.storedBits(r, bits), BD_SUCCESS);
        EXPECT_EQ(CDBufArray::bitSet(bits, 0), r >= 2) << r;
    }
    ASSERT_EQ(buf.newestStoredWhere(carries(1), &found), BD_SUCCESS);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(buf.store().currentPage(), 1);
    CDFilled map;
    for (int r = 0; r < 5; ++r) {
        ASSERT_EQ(buf.storedFilled(r, map), BD_SUCCESS);
        EXPECT_EQ(map, (CDFilled{r >= 2, r == 1})) << r;
        std::string value;
        ASSERT_EQ(buf.getValue(r, 0, value), BD_SUCCESS);
        EXPECT_EQ(value, r >= 2 ? "total" : "") << r;
    }
}

TEST(ValueChecks, NumbersAndDates) {
    struct {
        const char *text;
        bool ok;
        double value;
    } numbers[] = {{"(1,234.50)", true, -1234.5},
                   {"12-", true, -12},
                   {"1-2", false, 0},
                   {"+7", true, 7},
                   {"abc", false, 0},
                   {"", false, 0},
                   {"12.50", true, 12.5},
                   {"12,345.67", true, 12345.67},
                   {"1,2.3,4", true, 12.34},
                   {"1.2.3", true, 1.2},
                   {" 8 ", true, 8},
                   {".", false, 0}};
    for (const auto &n : numbers) {
        double v = 0;
        EXPECT_EQ(parseNumberText(n.text, &v), n.ok) << n.text;
        if (n.ok) {
            EXPECT_DOUBLE_EQ(v, n.value) << n.text;
        }
    }
    double v = 0;
    EXPECT_TRUE(parseCurrencyText("12.50 $", &v));
    EXPECT_DOUBLE_EQ(v, 12.5);
    struct {
        const char *text;
        DateTimeValue dt;
    } dates[] = {{"31-12-02 11:30:00 pm", {2002, 12, 31, 23, 30, 0}},
                 {"31-12-02 12:10:00 am", {2002, 12, 31, 0, 10, 0}},
                 {"31-12-02 12:10:00 pm", {2002, 12, 31, 12, 10, 0}},
                 {"31-12-2002 17:05:09", {2002, 12, 31, 17, 5, 9}},
                 {"31-12-2002", {2002, 12, 31, 0, 0, 0}},
                 {"7-3-45", {2045, 3, 7, 0, 0, 0}},
                 {"7-3-46 ", {1946, 3, 7, 0, 0, 0}},
                 {"20240301", {2024, 3, 1, 0, 0, 0}}};
    for (const auto &d : dates) {
        DateTimeValue out{};
        ASSERT_TRUE(parseDateText(d.text, &out)) << d.text;
        EXPECT_EQ(std::tie(out.year, out.month, out.day, out.hour, out.minute, out.second),
                  std::tie(d.dt.year, d.dt.month, d.dt.day, d.dt.hour, d.dt.minute, d.dt.second))
            << d.text;
    }
    DateTimeValue out{};
    EXPECT_FALSE(parseDateText("March", &out));
}

class BodyApiTest : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_TRUE(libs.load());
    }
    bodytest::Libs libs;
};

TEST_F(BodyApiTest, FrameNullHandlesAndTexts) {
    char buf[256];
    EXPECT_EQ(libs.createTable(0, 1, "x/", "T", 0), BD_INVALID_HANDLE);
    BDHANDLE h = 0;
    ASSERT_EQ(libs.init(&h, 'e'), BD_SUCCESS);
    EXPECT_EQ(libs.createTable(h, 0, "x/", "T", 0), BD_INVALID_LAYOUT_HANDLE);
    EXPECT_EQ(libs.createTableA(h, 1, nullptr, "T", 0), BD_INVALID_DATABASE);
    EXPECT_EQ(libs.extract(h, 1, "", "x/", "T"), BD_INVALID_XML_FILENAME);
    EXPECT_EQ(libs.extract(h, 1, "a.xml", "x/", " "), BD_INVALID_TABLENAME);
    EXPECT_EQ(libs.errorString(h, 50, buf, sizeof buf), 100);
    EXPECT_STREQ(buf, "Error occurred in Body Extractor (qkbodyreader) module:\nNo error.");
    EXPECT_EQ(libs.errorString(0, 99, buf, sizeof buf), 100);
    EXPECT_STREQ(buf, "Unknown error in Body Extractor (qkbodyreader).");
    // The A form's private buffer has the caller's size: the text is cut.
    EXPECT_EQ(libs.errorStringA(h, 50, buf, 10), 100);
    EXPECT_STREQ(buf, "Error occ");
    EXPECT_EQ(libs.cleanUp(h), BD_SUCCESS);
    EXPECT_EQ(libs.cleanUp(0), BD_SUCCESS);
}

TEST_F(BodyApiTest, CreateDatabaseByKind) {
    std::string folder = root() + "/db";
    std::filesystem::create_directories(folder);
    char path[256];
    BDHANDLE e = 0, g = 0, d = 0;
    ASSERT_EQ(libs.init(&e, 'e'), BD_SUCCESS);
    // A folder without its trailing separator is accepted and returned as given.
    std::strcpy(path, folder.c_str());
    EXPECT_EQ(libs.createDb(e, path, sizeof path), BD_SUCCESS);
    EXPECT_EQ(std::string(path), folder);
    std::strcpy(path, (root() + "/missing/").c_str());
    EXPECT_EQ(libs.createDb(e, path, sizeof path), BD_INVALID_DATABASE);
    path[0] = '\0';
    EXPECT_EQ(libs.createDb(e, path, sizeof path), BD_INVALID_DATABASE);
    EXPECT_EQ(libs.createDb(0, path, sizeof path), BD_INVALID_HANDLE);
    // Kinds that no database is created for answer success; kinds that the
    // row store does not write fail at the database.
    ASSERT_EQ(libs.initA(&g, 'g'), BD_SUCCESS);
    EXPECT_EQ(libs.createDbA(g, path, sizeof path), BD_SUCCESS);
    ASSERT_EQ(libs.init(&d, 'd'), BD_SUCCESS);
    path[0] = '\0';
    EXPECT_EQ(libs.createDbA(d, path, sizeof path), BD_DATABASE_ERROR);
    for (BDHANDLE h : {e, g, d})
        libs.cleanUpA(h);
}

TEST_F(BodyApiTest, EndToEndMatchesGoldenFiles) {
    bodytest::Extraction e = bodytest::extract(libs, root(), bodytest::sampleReport());
    ASSERT_EQ(e.created, BD_SUCCESS);
    ASSERT_EQ(e.extracted, BD_SUCCESS) << e.error;
    for (const char *name : {"R_KXTable_0.csv", "schema.ini", "R.mmo"}) {
        std::string got = bodytest::readFile(e.folder + name);
        std::string golden = std::string(QK_BODY_DATA) + "/" + name;
        if (getenv("QK_UPDATE_GOLDEN") != nullptr)
            std::ofstream(golden, std::ios::binary) << got;
        EXPECT_EQ(got, bodytest::readFile(golden)) << name;
    }
}

} // namespace
