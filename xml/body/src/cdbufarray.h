// CDBufArray: the records of a report between two writes to the database:
// one pending record that the parser may still change, the stored records
// (in a paged store) with a complete mark each, and the running record
// number that keys every written record.
//
// Each record carries its filled map (which of its values a level or a
// footer set). The pending record's map lies beside it; a stored record's
// map is kept as one more text behind its values, a bit per field, so it
// pages to disk with the record; the map of the newest written record stays
// until another record is buffered, the only written one that footers and
// summaries still look at.
#pragma once

#include "cdpagedrecordstore.h"
#include "laapi.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CDExtractorDB;

using CDRecord = std::vector<std::string>;
using CDFilled = std::vector<char>;

class CDBufArray {
  public:
    explicit CDBufArray(int pageSize = CDPagedRecordStore::kPageSize) : store_(pageSize) {}

    void setLayout(LAHANDLE layout);
    void clear();
    void setFieldCount(int n) { fields_ = n; }
    int fieldCount() const { return fields_; }

    // A record of N empty values, made from the memory of one stored before.
    std::unique_ptr<CDRecord> newRecord();
    // A map of N unset fields, made from the memory of one stored before.
    CDFilled newFilled();
    // Stores the pending record with its map (when any) and makes record,
    // with filled as its map, the pending one.
    int setPending(std::unique_ptr<CDRecord> record, CDFilled filled = {});
    int storeRecord(const CDRecord *record);
    void discardPending();
    CDRecord *pending() { return pending_.get(); }
    int storedCount() const { return store_.count(); }
    uint32_t recordNumber() const { return recordNumber_; }
    CDPagedRecordStore &store() { return store_; }

    // Filled maps: the pending record's (null without one), a copy of stored
    // record r's and its replacement, and the newest written record's (null
    // when none was written or a record was buffered since).
    CDFilled *pendingFilled() { return pending_ ? &pendingFilled_ : nullptr; }
    int storedFilled(int r, CDFilled &out);
    int setStoredFilled(int r, const CDFilled &map);
    CDFilled *writtenFilled() { return written_ ? &*written_ : nullptr; }

    // Stored record r's map as kept, a bit per field (valid until another
    // stored record is looked at), and whether field f's bit is set there.
    int storedBits(int r, std::string_view &bits);
    static bool bitSet(std::string_view bits, int f) {
        return f >= 0 && static_cast<size_t>(f) / 8 < bits.size() &&
               ((static_cast<unsigned char>(bits[static_cast<size_t>(f) / 8]) >> (f % 8)) & 1) != 0;
    }
    // Sets the bits of fields in stored record r's map.
    int markStored(int r, const std::vector<int> &fields);
    // A footer into stored record r: its filled values (replacing the
    // record's when overwrite is set or the record's is empty), and its
    // filled fields marked in the record's map.
    int mergeIntoStored(int r, const CDRecord &values, const CDFilled &filled, bool overwrite);

    int getValue(int r, int f, std::string &out);
    // With map, the record's filled map is replaced too.
    int updateStored(int r, const CDRecord &values, const CDFilled &filled, bool overwrite,
                     const CDFilled *map = nullptr);
    int updatePending(const CDRecord &values, const CDFilled &filled, bool overwrite);
    int appendToPending(const std::vector<std::string> &values, const std::vector<std::string> &printValues,
                        const std::vector<int> &valueFields, const std::vector<int> &printValueFields);
    void markComplete(int mark);
    bool allComplete() const;
    int writeAll(CDExtractorDB *writer, bool waitForComplete);

  private:
    // From this many records on, a one-table write prepares the next
    // records while it writes.
    static constexpr int kPipelinedRecords = 1024;
    // writeOneTable's answer when no thread could be started (nothing written).
    static constexpr int kNoThread = -1;

    int store(CDRecord &&record, const CDFilled &filled);
    int writeOneTable(CDExtractorDB *writer, std::optional<CDFilled> &newest);

    CDPagedRecordStore store_;
    LAHANDLE layout_ = 0;
    int fields_ = 0;
    uint32_t recordNumber_ = 0;
    std::unique_ptr<CDRecord> pending_, spare_;
    std::vector<std::string_view> texts_; // views of one record at a time
    // Memory kept between records: a map's bits, a record being rebuilt.
    std::string bits_, rebuilt_;
    CDFilled pendingFilled_, spareFilled_;
    int pendingComplete_ = 0;
    std::vector<char> complete_;
    std::optional<CDFilled> written_;
};
