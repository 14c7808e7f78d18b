// CXmlCsvDb: the text-table database. A database is a folder (the path as the
// caller gives it, ending in '/'); each table is "<folder><name>.csv", a line
// of quoted column names and one line of quoted, TAB-separated values per
// record, every line ended by CR LF. Memo texts go to one binary memo file per
// report ("<folder><table name up to _KXTable_>.mmo"), the cell holding the
// entry's offset. Record text is buffered per table, memo entries per memo
// file; both are written together at a boundary: when a committed record
// takes its table's text past just over 10,240 bytes, when 64 KiB of memo
// entries wait, and at close. The memo entries go first (so no table line
// points past its memo file), then every table's text. A boundary that
// fails part way takes every file back to where it was before it, drops
// what was buffered and answers (154 for memo entries, 168 for record text):
// the files hold the records of the earlier boundaries, each whole. A record
// that is begun and not committed is no record: at close, or when the next
// is begun, its cells and memo entries are dropped. After a failure (a value
// refused, a boundary that failed) the close writes nothing more.
#pragma once

#include "cchunklist.h"
#include "cstrbuf.h"
#include "ctabledatabase.h"

#include "qkwin/locale.h"

#include <string>
#include <unordered_map>
#include <vector>

class CTableFile;

class CXmlCsvDb : public CTableDatabase {
  public:
    // A line buffer is written out once a committed record takes it past
    // this many bytes.
    static constexpr unsigned int kFlushSize = 10240;
    // Memo entries are written at a commit once this many bytes wait.
    static constexpr size_t kMemoBlock = 65536;

    CXmlCsvDb();
    ~CXmlCsvDb() override;

    void reset() override;
    XMStatus cleanup() override;
    void configure(int32_t option) override;
    XMStatus openDatabase(const char *path) override;
    XMStatus closeDatabase() override;
    int isDatabaseOpen() const override { return isOpen; }
    XMStatus createTable(const char *name, const char *keyName, char keyType, int32_t keyWidth,
                         int32_t keyDecimals) override;
    XMStatus deleteTable(const char *name) override;
    XMStatus openTable(const char *name, int32_t unused) override;
    XMStatus closeActiveTable() override;
    int hasActiveTable() const override { return activeFile != nullptr; }
    int isTableExist(const char *name) const override;
    XMStatus createField(const char *name, char type, int32_t width, int32_t decimals) override;
    XMStatus beginNewRecord() override;
    XMStatus seekRecord(int32_t first, int32_t second) override;
    XMStatus commitRecord() override;
    void trace(const char *format, ...) override __attribute__((format(printf, 2, 3)));
    int isRecordOpen() const override { return 1; }
    XMStatus putStringField(const char *name, const char *text) override;
    XMStatus putNumericField(const char *name, double value) override;
    XMStatus putNumericField2(const char *name, double value) override;
    XMStatus putDateTimeField(const char *name, int16_t year, int16_t month, int16_t day, int16_t hour,
                              int16_t minute, int16_t second) override;
    XMStatus putBooleanField(const char *name, int32_t flag) override;
    XMStatus putMemoField(const char *name, const char *text) override;
    XMStatus putNullField(const char *name) override;

  private:
    // The path of a table: folder, name and ".csv"; 153 when it does not fit.
    XMStatus tablePathOf(const char *name, CStrBuf &path) const;
    // The memo file path of the active table path.
    XMStatus memoPathOf(CStrBuf &path) const;
    // Index of path in the table lists (searched from the end), -1 when absent.
    int findTable(const char *path, bool fromEnd) const;
    // Opens (or finds) the memo file of path; its file through *file.
    XMStatus openMemoFile(const CStrBuf &path, CTableFile **file);
    // Adds a table to the three lists and makes it active.
    XMStatus addTable(const CStrBuf &path, CTableFile *file);
    XMStatus writePendingHeader(XMStatus failure);
    // One cell: a TAB unless it is the record's first, then the value in
    // double quotes (quotes inside already doubled).
    XMStatus appendValue(const char *value, size_t length);
    XMStatus appendText(const char *text);
    // A null cell in place of a value that could not be converted or
    // written, so the record keeps its width; 154 (or the append's failure).
    XMStatus appendNullAfterFailure();
    // Writes a table's buffered text; 150 when it cannot be.
    XMStatus flushTable(unsigned short index);
    // Writes the memo entries that wait; 154 when they cannot be.
    XMStatus writeMemos();
    // A boundary: the memo entries, then every table's text, all or none.
    XMStatus writeBoundary();
    // Drops what every table and memo file has buffered.
    void dropBuffered();
    // Drops the cells and memo entries of a record begun and not committed.
    void dropOpenRecord();
    CStrBuf *activeLine() const;
    // What is known of the active table: forgotten whenever it or the lists
    // change.
    void forgetActive();
    void forgetMemoFile();
    void forgetFormats();

    int isOpen = 0;
    CStrBuf folder;
    CStrBuf tablePath;
    CStrBuf keyName;
    CStrBuf header;
    int16_t activeIndex = -1;
    int firstValue = 0;
    CChunkList tablePaths{256};
    CChunkList tableFiles{256};
    CChunkList lineBuffers{256};
    CTableFile *activeFile = nullptr;
    CChunkList memoPaths{256};
    CChunkList memoFiles{256};
    char decimalSeparator[10] = ".";
    size_t decimalSeparatorLength = 1;
    // The active table's line length (-1: unknown), and the memo file of the
    // table whose memo was written last (null: none).
    int32_t lineLength = -1;
    // The active table's line buffer, while its length is known.
    CStrBuf *knownLine = nullptr;
    std::string memoFileTable;
    CTableFile *memoFile = nullptr;
    // Bytes of memo entries not yet written, in all memo files.
    size_t memoWaiting = 0;
    // The record begun and not committed: its table's index (-1: none), where
    // its cells start in that table's line, and how much each memo file had
    // buffered when it began.
    int recordTable = -1;
    size_t recordStart = 0;
    std::vector<size_t> recordMemoMarks;
    // A value was refused or a boundary failed: nothing more is written.
    bool failed = false;
    // The date and time texts formatted since the database was opened, by
    // their numbers: reports repeat their dates. Up to kFormatsKept each,
    // then they start over.
    using FormatCache = std::unordered_map<int64_t, std::string>;
    static constexpr size_t kFormatsKept = 16384;
    FormatCache dates, times;
    // The text of a date (or time) by its key, formatted on first use; null
    // when it cannot be formatted.
    const std::string *formatted(FormatCache &cache, int64_t key, const SYSTEMTIME &st, bool date);
};
