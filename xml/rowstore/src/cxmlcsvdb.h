// CXmlCsvDb: the text-table database. A database is a folder (the path as the
// caller gives it, ending in '/'); each table is "<folder><name>.csv", a line
// of quoted column names and one line of quoted, TAB-separated values per
// record, every line ended by CR LF. Memo texts go to one binary memo file per
// report ("<folder><table name up to _KXTable_>.mmo"), the cell holding the
// entry's offset.
//
// Every table begins with the key column, and a record of the database is
// the lines that share their key: consecutive lines of different tables
// whose first value is the same belong to one record (a report's record
// that spans several tables). Such a record reaches the files whole or not at
// all: record text is buffered per table and memo entries per memo file,
// and both are written together at a boundary, which only ever falls
// between records: once a committed line takes its table's text past just
// over 10,240 bytes, or 64 KiB of memo entries wait, the boundary is written
// when the next record's key arrives (or at close). The memo entries go
// first (so no table line points past its memo file), then every table's
// text. A boundary that fails part way takes every file back to where it
// was before it and drops what was buffered.
//
// A value that cannot be added (a line past the string limit, no memory, a
// memo file that cannot be opened) is refused: the record it belongs to is
// dropped from every table, with its memo entries, and nothing more is
// accepted; the close still writes the whole records before it. A record
// begun and not committed is no record either: at close, or when the next is
// begun, it and the other lines of its key are dropped (a caller that stops
// inside a record leaves it begun, with its key, for that). After any failure
// the close answers it, and the handle's error text names the cause and how
// many records the tables keep.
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
    // Writes the memo entries that wait; 154 when they cannot be (the index
    // of the first memo file that failed and its errno through the pointers).
    XMStatus writeMemos(int *failedAt, int *error);
    // A boundary: the memo entries, then every table's text, all or none.
    XMStatus writeBoundary();
    // Drops what every table and memo file has buffered.
    void dropBuffered();
    // Drops the cells and memo entries of a record begun and not committed
    // (with the other lines of its key, once it has its key).
    void dropOpenRecord();
    // The record's first value (its key) arrives: the lines before it are
    // a whole record when the key is another, and a boundary that is due is
    // written then.
    XMStatus enterRecord(const char *key, size_t length);
    // Drops every line of the record in progress and their memo entries.
    void dropRecordGroup();
    // A value or record that could not be added: its record is dropped and
    // nothing more is accepted. Answers code.
    XMStatus refuse(XMStatus code, const char *where);
    // A boundary that could not be written: what it names (file, reason).
    void writeFailedAt(const char *path, int error);
    // The answer to a call made after a failure.
    XMStatus stopped() const { return XM_HEADER_WRITE_FAILED; }
    // The buffered length of a table's line, and cutting it back.
    size_t lineLengthOf(unsigned short index) const;
    void truncateLine(unsigned short index, size_t length);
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
    // A value was refused or a boundary failed: nothing more is accepted.
    // closeFailure is what the close answers then; a failed write leaves
    // nothing buffered to write.
    bool failed() const { return closeFailure != XM_SUCCESS; }
    bool writeFailed = false;
    // The field of the put being made (named when its value is refused).
    const char *putField = nullptr;
    XMStatus closeFailure = XM_SUCCESS;
    // The record in progress: its key, where each table's lines of it begin
    // (kNoPart: none there yet), and how much each memo file had buffered
    // when it began. recordInGroup: the open record has its key.
    static constexpr size_t kNoPart = static_cast<size_t>(-1);
    bool inGroup = false;
    bool recordInGroup = false;
    std::string groupKey;
    std::vector<size_t> groupStarts;
    std::vector<size_t> groupMemoMarks;
    // A boundary is due at the next record's key.
    bool boundaryDue = false;
    // Whole records buffered, and written since the database was opened.
    uint64_t recordsBuffered = 0;
    uint64_t recordsWritten = 0;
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
