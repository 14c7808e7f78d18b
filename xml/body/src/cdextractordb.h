// CDExtractorDB: writes single records of the report tables through the row
// store, checking and converting each value by its field's type letter.
#pragma once

#include "laapi.h"
#include "xmapi.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// How blanks are trimmed from strings and memos.
enum TrimMode { TRIM_NONE = 0, TRIM_LEFT = 1, TRIM_RIGHT = 2, TRIM_BOTH = 3 };

// The report table names of a base name: T_KXTable_0 .. T_KXTable_<count-1>.
std::vector<std::string> reportTableNames(const std::string &base, int count);
// The number of a value text: (1,234.50) -1234.5; false when it is none.
bool parseNumberText(const char *text, double *value);
// The number of a currency text ("12.50 $", "$ 5").
bool parseCurrencyText(const char *text, double *value);
// A date text (day-month-year with an optional time, or yyyymmdd).
struct DateTimeValue {
    int year, month, day, hour, minute, second;
};
bool parseDateText(const char *text, DateTimeValue *out);

// The row store calls of one or more records, prepared apart from being
// made, so that the next records can be prepared while these are written.
// Log lines are calls too, so that they keep their order.
struct CDRowCalls {
    enum Op : uint8_t {
        kOpen,
        kBegin,
        kKey,
        kNull,
        kNumber,
        kBoolean,
        kDate,
        kString,
        kMemo,
        kLog,
        kCommit,
        kClose
    };
    struct Call {
        Op op;
        int field;     // the database field (its name), -1 for none; Open: the table
        uint32_t text; // a text's offset in texts (String, Memo, Log; Date: the value)
        double number; // Key, Number; Boolean: 0 or 1
        int32_t date[6];
    };
    std::vector<Call> calls;
    std::string texts;
    size_t records = 0;

    void clear() {
        calls.clear();
        texts.clear();
        records = 0;
    }
};

class CDExtractorDB {
  public:
    // Binds the writer; reads the trim modes from the settings.
    void init(LAHANDLE layout, XMHANDLE rowStore, const char *table, char kind, bool fakeMode);
    // The tables written to instead of the report's own (as many).
    void writeTo(const std::vector<std::string> &tables) {
        if (tables.size() == tables_.size())
            tables_ = tables;
    }
    void reset();

    int openTable(int j);
    int closeTable();
    // The calls of one record of table j (the key, then one value per
    // column, each view ending before a NUL) added to calls, none made yet;
    // then the calls made, up to the first that fails; done counts the
    // records committed. Preparing may go on in another thread while calls
    // are made, once every column of the tables to come has been looked up
    // through lookUpColumns.
    int prepareRecord(uint32_t recordNumber, int j, std::span<const std::string_view> values,
                      CDRowCalls &calls);
    int makeCalls(const CDRowCalls &calls, size_t *done);
    // The calls of a whole record: its part of each of tables report tables
    // in turn (each opened and closed around it with openEach), values the
    // record's values in field order. Nothing is added when a part fails.
    int prepareWholeRecord(uint32_t recordNumber, int tables, std::span<const std::string_view> values,
                           bool openEach, CDRowCalls &calls);
    void lookUpColumns(int j, size_t count);

    // Records whose every table's part was committed since init.
    uint64_t wholeRecords() const { return wholeRecords_; }

    int trimString() const { return trimString_; }
    int trimMemo() const { return trimMemo_; }

  private:
    // A database field as the layout gives it, read on first use: the layout
    // stays the same while the writer is bound.
    struct Field {
        bool known = false, read = false;
        std::string name;
        char type = 0;
        int zeroForBlank = 0;
    };
    const Field &field(int index);
    // One value's calls, converted and checked by its field's type letter.
    void prepareField(int index, const Field &f, const char *value, CDRowCalls &out);
    // A number or currency value's call: the number where the text read as one
    // the row store can hold, else a null and a log line saying why.
    void putNumber(CDRowCalls &out, int index, const Field &f, const char *value, bool parsed, double number,
                   const char *kind);
    uint32_t addText(CDRowCalls &out, const char *text, size_t length);
    // Logs a put or commit that the row store refused, with its cause; 59.
    int refused(const char *what, const char *name, XMStatus status);
    // The put of one value's call (a key, a null, a number, ...); what names
    // the value for the log when it fails.
    XMStatus putValue(const CDRowCalls::Call &call, const char *name, const char *texts, const char *&what);
    void addLog(CDRowCalls &out, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

    LAHANDLE layout_ = 0;
    XMHANDLE rowStore_ = 0;
    std::vector<std::string> tables_;
    std::string table_;
    std::string keyName_;
    std::vector<Field> fields_;
    char kind_ = 0;
    bool fakeMode_ = false;
    int trimString_ = TRIM_NONE;
    int trimMemo_ = TRIM_NONE;
    // The last date text read and what it gave.
    std::string lastDateText_;
    DateTimeValue lastDate_{};
    bool lastDateOk_ = false;
    uint64_t wholeRecords_ = 0;
    char described_[64] = {};
};
