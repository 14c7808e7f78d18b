// The driver in the test process, as the engine loads it: its life cycle, the
// forwarding to TLXOdbc with the handles swapped (a recording build of
// TLXOdbc shows what it received), and the protected local file.
#include "xdfixture.h"

#include "engrecords.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using xdtest::driver;
using xdtest::DriverTest;

// Fixture for calling the driver's entries directly in the test process. The driver stays loaded
// between tests, so TearDown must return it to the uninitialised state.
class InProcess : public DriverTest {
  protected:
    // The last n lines TLXOdbc recorded, each ending with a line feed.
    static std::string lastCalls(const std::string &file, size_t n = 1) {
        // Worked example: with 5 recorded lines and n = 2, i runs over 3 and 4. With fewer lines
        // than n, every line is returned. Text after the last line feed is not a line, so an
        // unfinished record line is ignored.
        std::vector<std::string> calls = xdtest::lines(readFile(file));
        std::string last;
        for (size_t i = calls.size() > n ? calls.size() - n : 0; i < calls.size(); ++i)
            last += calls[i] + "\n";
        return last;
    }
    // Terminates even when the test never initialised or failed halfway, so the next test's init
    // starts fresh. Unsetting TLX_RECORD keeps one test's record path from reaching the TLXOdbc
    // loaded by a later test.
    void TearDown() override {
        driver().SQLTermPhysicalDatabase(nullptr);
        ::unsetenv("TLX_RECORD");
        DriverTest::TearDown();
    }
    // Initialises the driver with TLXOdbc from a folder of the tests ("": the
    // driver's own folder): the result, the error text in error.
    SQLResult init(const std::string &tlxFolder, std::string *error = nullptr) {
        // The folder is joined as QK_TESTS_DIR + "/" + folder + "/", so "tlxrecord" becomes
        // ".../tlxrecord/". The setting is written before SQLInitPhysicalDatabase reads it.
        if (!tlxFolder.empty())
            wktest::setString(xdtest::kTlx, "Load Path", std::string(QK_TESTS_DIR) + "/" + tlxFolder + "/");
        // Zero-filled so error reads "" when the driver writes no text.
        char text[SQL_ERROR_TEXT_SIZE] = {};
        SQLResult r = driver().SQLInitPhysicalDatabase(text);
        if (error)
            *error = text;
        return r;
    }
    // A logon to a copy of the memo folder (kind 4).
    SQLServerHandle logonTextFolder() {
        // Works on a copy below the test root, so the shared data folder is never touched.
        fs::copy(QK_XMLDRIVER_DATA "/memo", path("memo"));
        SQLLogonRecord record = xdtest::logonRecord("_XML_", "", "_ISRC=4;_IVAL=" + path("memo"));
        SQLServerHandle h = nullptr;
        char text[SQL_ERROR_TEXT_SIZE] = {};
        // EXPECT rather than ASSERT because a helper returning a value cannot ASSERT. On failure h
        // stays nullptr, and callers catch that with ASSERT_NE.
        EXPECT_EQ(driver().SQLLogOnSQLServerVer16(&record, &h, nullptr, 1, text), SQL_OK) << text;
        return h;
    }
    SQLTableHandle openTable(SQLServerHandle h, const char *name) {
        SQLTableHandle t = nullptr;
        // The recognised flag is passed but not checked here; only the returned handle matters to
        // callers.
        uint16_t recognised = 0;
        char text[SQL_ERROR_TEXT_SIZE] = {};
        EXPECT_EQ(
            driver().SQLOpenDataFileIfRecognizedVer19(h, nullptr, name, 0, nullptr, &recognised, &t, text),
            SQL_OK)
            << text;
        return t;
    }
};

TEST_F(InProcess, VersionWithoutLogonAndLibrariesFromTheDriversFolder) {
    // The version is asked before SQLInitPhysicalDatabase or any logon, so it must not depend on
    // either.
    uint16_t major = 0, minor = 0;
    EXPECT_EQ(driver().PhysSQLVersionNumber(&major, &minor, nullptr), SQL_OK);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 17);
    // No "Load Path": TLXOdbc comes from the driver's own folder.
    EXPECT_EQ(init(""), SQL_OK);
    SQLServerHandle h = logonTextFolder();
    ASSERT_NE(h, nullptr);
    char text[SQL_ERROR_TEXT_SIZE] = {};
    EXPECT_EQ(driver().SQLLogOffSQLServer(h, text), SQL_OK);
    // A handle logged off is refused, not followed.
    EXPECT_EQ(driver().SQLLogOffSQLServer(h, text), SQL_FAILED);
    // Preset to 9 so the check proves the driver wrote 0 rather than leaving the value untouched.
    uint16_t answer = 9;
    EXPECT_EQ(driver().SQLCanProcessSelection(&answer, nullptr), SQL_OK);
    EXPECT_EQ(answer, 0);
}

TEST_F(InProcess, ATLXOdbcLackingAnEntryIsNotUsed) {
    std::string error;
    // The "tlxnover60" folder holds a TLXOdbc that lacks an entry, so init fails with SQL_ERROR
    // and the quoted text.
    EXPECT_EQ(init("tlxnover60", &error), SQL_ERROR);
    EXPECT_EQ(error, "Unable to load database dll for connecting to temporary database!");
    uint16_t answer = 9;
    // After the failed init, forwarded queries fail with SQL_FAILED and leave their output (9)
    // untouched.
    EXPECT_EQ(driver().SQLCanReadSortedOrder(&answer, nullptr), SQL_FAILED);
    EXPECT_EQ(answer, 9);
    SQLLogonRecord record = xdtest::logonRecord("_XML_", "", "_ISRC=4;_IVAL=" + root());
    SQLServerHandle h = nullptr;
    // Logon also fails without a handle, and the temp folder stays empty.
    EXPECT_EQ(driver().SQLLogOnSQLServerVer16(&record, &h, nullptr, 1, nullptr), SQL_FAILED);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(tempEntries().empty());
}

TEST_F(InProcess, EveryForwardedEntryReachesTLXOdbcWithItsOwnHandles) {
    // The recording TLXOdbc appends each call to this file; the variable must be set before init
    // loads it.
    std::string record = path("tlx.record");
    ::setenv("TLX_RECORD", record.c_str(), 1);
    ASSERT_EQ(init("tlxrecord"), SQL_OK);
    SQLServerHandle h = logonTextFolder();
    SQLTableHandle t = openTable(h, "X_KXTable_0.csv");
    ASSERT_NE(t, nullptr);
    // TLXOdbc's own handles, as it handed them out.
    std::string text = readFile(record), s, tt;
    for (const std::string &l : xdtest::lines(text)) {
        if (l.starts_with("TLXLogonSQLServerWithConnectString out="))
            s = l.substr(l.find('=') + 1);
        if (l.starts_with("SQLOpenDataFileIfRecognizedVer19 "))
            tt = l.substr(l.rfind('=') + 1);
    }
    ASSERT_FALSE(s.empty());
    ASSERT_FALSE(tt.empty());
    // The driver hands out its own server handle, not TLXOdbc's, so the swap is observable.
    EXPECT_NE(s, std::to_string(reinterpret_cast<uintptr_t>(h)));

    const qkeng::DriverEntries &e = driver();
    uint16_t a16 = 0, b16 = 0, c16 = 0;
    uint32_t a32 = 0;
    char *text1 = nullptr;
    void *info = nullptr;
    SQLTableRecord *tableRecord = nullptr;
    SQLIndexInfoRecord *indexRecord = nullptr;
    SQLJoinOptionRecord *options[4] = {};
    SQLFunctionInfoRecord *functions = nullptr;
    SQLLogonRecord logon{};
    unsigned char buffer[64] = {};
    uint16_t nulls[4] = {};
    char error[SQL_ERROR_TEXT_SIZE] = {};
    // Expected suffixes of a record line: none for entries without handles, " s=<s>", " t=<tt>",
    // or both, in that order.
    const std::string none, server = " s=" + s, table = " t=" + tt, both = server + table;
    // Rows run in order and share state. tableRecord comes from SQLFetchDataFileInfo and is used
    // by the index and query rows. text1, info and functions are filled by a fetch row and
    // released by the following free row. buffer is filled by the reads before the memo rows use
    // it.
    const struct {
        const char *entry;
        std::string handles;
        std::function<void()> call;
    } rows[] = {
        {"SQLCanRecognizeDataFile", none, [&] { e.SQLCanRecognizeDataFile(&a16, nullptr); }},
        {"SQLCanFetchDataFileInfo", none, [&] { e.SQLCanFetchDataFileInfo(&a16, nullptr); }},
        {"SQLCanFetchDataFileIndexInfo", none, [&] { e.SQLCanFetchDataFileIndexInfo(&a32, nullptr); }},
        {"SQLCanBuildIndex", none, [&] { e.SQLCanBuildIndex(&a32, nullptr); }},
        {"SQLCanFetchNRecurringRecords", none, [&] { e.SQLCanFetchNRecurringRecords(&a16, nullptr); }},
        {"SQLServerCompatible", none, [&] { e.SQLServerCompatible(&a16, &b16, &c16, nullptr); }},
        {"SQLCanReadSortedOrder", none, [&] { e.SQLCanReadSortedOrder(&a16, nullptr); }},
        {"SQLCanReadRangeOfValues", none, [&] { e.SQLCanReadRangeOfValues(&a16, nullptr); }},
        {"SQLCanUseRecordLocking", none, [&] { e.SQLCanUseRecordLocking(&a16, &b16, nullptr); }},
        {"SQLCanUseFileLocking", none, [&] { e.SQLCanUseFileLocking(&a16, &b16, nullptr); }},
        {"SQLFetchJoinOptionInfo", none, [&] { e.SQLFetchJoinOptionInfo(options, 4, &a16, nullptr); }},
        {"SQLFreeJoinOptionInfo", none, [&] { e.SQLFreeJoinOptionInfo(options, a16, nullptr); }},
        {"SQLFetchMemoField", none, [&] { e.SQLFetchMemoField(nullptr, nullptr, &text1); }},
        {"SQLFreeMemoField", none, [&] { e.SQLFreeMemoField(&text1, nullptr); }},
        {"SQLPromptForTableParams", none, [&] { e.SQLPromptForTableParams(nullptr, nullptr, nullptr); }},
        {"SQLFreeTableParamInfo", none, [&] { e.SQLFreeTableParamInfo(&info, nullptr); }},
        {"SQLCanDoServerSideProcess", none, [&] { e.SQLCanDoServerSideProcess(&a16, nullptr); }},
        {"SQLCanProcessSelection", none, [&] { e.SQLCanProcessSelection(&a16, nullptr); }},
        {"SQLCanProcessSorting", none, [&] { e.SQLCanProcessSorting(&a16, nullptr); }},
        {"SQLCheckThreadSafeModeForDriver", none, [&] { e.SQLCheckThreadSafeModeForDriver(&a16, nullptr); }},
        {"SQLFreeStdProcParamInfo", none, [&] { e.SQLFreeStdProcParamInfo(&info, nullptr); }},
        {"SQLFetchConnectInfo", server, [&] { e.SQLFetchConnectInfo(h, &logon, error); }},
        {"SQLGetQuoteCharInfoFromServer", server,
         [&] { e.SQLGetQuoteCharInfoFromServer(h, &text1, nullptr); }},
        {"SQLFreeQuoteCharInfoFromServer", none, [&] { e.SQLFreeQuoteCharInfoFromServer(text1, nullptr); }},
        {"SQLGetFunctionInfoFromServer", server,
         [&] { e.SQLGetFunctionInfoFromServer(h, &functions, 3, error); }},
        {"SQLFreeFunctionInfoFromServer", none, [&] { e.SQLFreeFunctionInfoFromServer(functions, nullptr); }},
        {"SQLSetThreadSafeModeForDriver", server, [&] { e.SQLSetThreadSafeModeForDriver(h, 1, nullptr); }},
        {"SQLFetchDataFileInfo", table, [&] { e.SQLFetchDataFileInfo(t, nullptr, &tableRecord, error); }},
        {"SQLFreeDataFileInfo", none, [&] { e.SQLFreeDataFileInfo(&tableRecord, nullptr); }},
        {"SQLFetchDataFileInfoVer70", table,
         [&] { e.SQLFetchDataFileInfoVer70(t, nullptr, &tableRecord, nullptr, error); }},
        {"SQLFetchDataFileIndexInfo", table,
         [&] { e.SQLFetchDataFileIndexInfo(t, tableRecord, &indexRecord, nullptr); }},
        {"SQLFreeDataFileIndexInfo", none, [&] { e.SQLFreeDataFileIndexInfo(&indexRecord, nullptr); }},
        {"SQLNRecurringRecordsToRead", table, [&] { e.SQLNRecurringRecordsToRead(t, &a32, nullptr); }},
        {"SQLUseRecordLocking", table, [&] { e.SQLUseRecordLocking(t, 1); }},
        {"SQLUseFileLocking", table, [&] { e.SQLUseFileLocking(t, 1); }},
        {"SQLFetchTableParamInfo", table, [&] { e.SQLFetchTableParamInfo(t, &info, nullptr); }},
        {"SQLFetchStdProcParamInfo", table, [&] { e.SQLFetchStdProcParamInfo(t, nullptr, &info, nullptr); }},
        {"SQLBuildAndExecSQLQueryVer20", both,
         [&] {
             // Sets the read offsets in tableRecord before the query, because the reads and the
             // memo row locate fields through fields[i].readOffset.
             qkeng::layoutReadBuffer(*tableRecord);
             e.SQLBuildAndExecSQLQueryVer20(h, nullptr, &t, &tableRecord, nullptr, nullptr, nullptr, nullptr,
                                            1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, error);
         }},
        {"SQLReadFlatRecord", both,
         [&] { e.SQLReadFlatRecord(h, t, buffer, nulls, nullptr, nullptr, &a16, error); }},
        {"SQLReadFlatRecord20", both,
         [&] {
             e.SQLReadFlatRecord20(h, t, buffer, nulls, nullptr, nullptr, &a16, &a32, nullptr, 0, nullptr,
                                   error);
         }},
        {"SQLReadNextRecurringRecord", both,
         [&] { e.SQLReadNextRecurringRecord(h, t, buffer, nulls, nullptr, nullptr, &a16, &a32, error); }},
        {"SQLReadNextRecurringRecord20", both,
         [&] {
             e.SQLReadNextRecurringRecord20(h, t, buffer, nulls, nullptr, nullptr, &a16, &a32, nullptr, 0,
                                            nullptr, error);
         }},
        {"SQLLookupMatchingRecurringRecord", both,
         [&] {
             e.SQLLookupMatchingRecurringRecord(h, t, nullptr, nullptr, 0, 1, buffer, nulls, nullptr, nullptr,
                                                &a16, error);
         }},
        {"SQLGetThreadSafeModeForDriver", both, [&] { e.SQLGetThreadSafeModeForDriver(h, t, &a16); }},
        // The four reads reached the third row, whose cell "12a" is no offset.
        {"SQLFetchPersistentMemoField", table + "\nSQLFreePersistentMemoField",
         [&] {
             // Field 1's cell is read from buffer at its read offset and passed on as the memo
             // reference.
             SQLMemoCell cell = qkeng::memoCellAt(buffer + tableRecord->fields[1].readOffset);
             EXPECT_EQ(e.SQLFetchPersistentMemoField(t, &cell, &text1, error), SQL_OK);
             EXPECT_STREQ(text1, "12a");
         }},
        // The driver's own free: nothing more reaches TLXOdbc.
        {"SQLFetchPersistentMemoField", table + "\nSQLFreePersistentMemoField",
         [&] { e.SQLFreePersistentMemoField(nullptr, &text1, nullptr); }},
        {"SQLTermDataFileForReading", table, [&] { e.SQLTermDataFileForReading(t, nullptr); }},
        {"SQLFreeSQLQueryVer110", none, [&] { e.SQLFreeSQLQueryVer110(nullptr, nullptr); }},
        {"SQLBuildAndExecSQLQueryVer70", both,
         [&] {
             e.SQLBuildAndExecSQLQueryVer70(h, nullptr, &t, &tableRecord, nullptr, nullptr, nullptr, nullptr,
                                            1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                            nullptr, 0, nullptr, nullptr, 0, nullptr, error);
         }},
        {"SQLCancelExecution", both,
         [&] { e.SQLCancelExecution(h, nullptr, &t, nullptr, 1, nullptr, nullptr); }},
        {"SQLFreeDataFileInfo", none, [&] { e.SQLFreeDataFileInfo(&tableRecord, nullptr); }},
        {"SQLCloseDataFile", both, [&] { e.SQLCloseDataFile(h, &t, error); }},
    };
    for (const auto &row : rows) {
        row.call();
        // The number of line feeds in expected sets how many trailing record lines are compared.
        // For example, "SQLFetchPersistentMemoField t=…\nSQLFreePersistentMemoField\n" compares
        // the last two. The second memo row expects the same two lines, which shows the free added
        // none.
        std::string expected = row.entry + row.handles + "\n";
        EXPECT_EQ(lastCalls(record, std::count(expected.begin(), expected.end(), '\n')), expected);
    }
    // SQLCloseDataFile cleared the caller's table handle.
    EXPECT_EQ(t, nullptr);
    // A cleared handle is closed at once: nothing reaches TLXOdbc.
    size_t calls = xdtest::lines(readFile(record)).size();
    // The close with a cleared handle must still report SQL_OK.
    EXPECT_EQ(e.SQLCloseDataFile(h, &t, error), SQL_OK);
    EXPECT_EQ(xdtest::lines(readFile(record)).size(), calls);
    EXPECT_EQ(e.SQLLogOffSQLServer(h, error), SQL_OK);
    // Logoff is forwarded with TLXOdbc's server handle s, not h.
    EXPECT_EQ(lastCalls(record), "TLXLogoffSQLServer" + server + "\n");
}

TEST_F(InProcess, AProtectedFileStaysItsCopyGoesAtLogoff) {
    ASSERT_EQ(init(""), SQL_OK);
    std::string xml = writeReport("report.xml");
    fs::create_directories(path("keep"));
    // The key is built from the target name, so the file must be written at its final path.
    std::string sbx = protect(xml, path("keep/Report42.sbx"));
    // Kind 2 reads a protected file; "_DBUSR=;" gives an empty user entry.
    SQLLogonRecord record = xdtest::logonRecord("_XML_", "_DBUSR=;", "_ISRC=2;_IVAL=" + sbx);
    SQLServerHandle h = nullptr;
    char error[SQL_ERROR_TEXT_SIZE] = {};
    ASSERT_EQ(driver().SQLLogOnSQLServerVer16(&record, &h, nullptr, 1, error), SQL_OK) << error;
    // The deciphered copy (0600) and the output folder (0700) live as long as the logon.
    std::vector<std::string> entries = tempEntries();
    // Exactly two entries while logged on: the deciphered .xml copy and the output folder.
    ASSERT_EQ(entries.size(), 2u);
    for (const std::string &name : entries) {
        bool copy = name.ends_with(".xml");
        // The copy must be owner read/write only (0600); any other entry is the folder, owner all
        // (0700).
        EXPECT_EQ(fs::status(temp_ + name).permissions(),
                  copy ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_all)
            << name;
        if (copy) {
            EXPECT_EQ(readFile(temp_ + name), readFile(xml));
        }
    }
    // Logoff removes both temp entries but never the protected source.
    ASSERT_EQ(driver().SQLLogOffSQLServer(h, error), SQL_OK);
    EXPECT_TRUE(tempEntries().empty());
    EXPECT_TRUE(fs::exists(sbx));

    // A renamed file is deciphered with another key; a cut file is incomplete.
    fs::copy_file(sbx, path("keep/Other42.sbx"));
    std::string bytes = readFile(sbx);
    // Dropping the last 3 bytes leaves a file too short to be complete.
    writeFile("keep/Cut42.sbx", bytes.substr(0, bytes.size() - 3));
    for (const char *file : {"keep/Other42.sbx", "keep/Cut42.sbx"}) {
        record = xdtest::logonRecord("_XML_", "", "_ISRC=2;_IVAL=" + path(file));
        // h still holds the handle already logged off. The expectation below shows a failed logon
        // writes nullptr back.
        EXPECT_EQ(driver().SQLLogOnSQLServerVer16(&record, &h, nullptr, 1, error), SQL_ERROR) << file;
        EXPECT_STREQ(error, "The source XML file is corrupted or not provided by a trusted source!");
        EXPECT_EQ(h, nullptr);
        // A refused file leaves no deciphered copy or folder behind.
        EXPECT_TRUE(tempEntries().empty()) << file;
    }
}

} // namespace
