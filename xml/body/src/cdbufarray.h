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

#include "bdapi.h"
#include "cdpagedrecordstore.h"
#include "laapi.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CDExtractorDB;
struct CDRowCalls;
class CDRecordSpool;

// The longest value of a record, in bytes: a longer text (of one element, or
// joined from several rows) refuses the report rather than being cut.
constexpr size_t kMaxCellBytes = size_t{64} << 20;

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
    // The newest stored record whose map carries (a test of its bits) in
    // *found, -1 when none does. A page whose records' maps together do not
    // carry is passed over unread.
    template <class Carries> int newestStoredWhere(Carries carries, int *found);
    // Sets the bits of fields in the maps of stored records first to last.
    int markStored(int first, int last, const std::vector<int> &fields);
    // A footer into stored records first to last: its filled values
    // (replacing a record's when overwrite is set or the record's is
    // empty), and its filled fields marked in the record's map. Records on
    // pages other than the one in memory take it when their page is next
    // read, so that a footer over many pages does not read them all now.
    int mergeIntoStored(int first, int last, const CDRecord &values, const CDFilled &filled, bool overwrite);

    int getValue(int r, int f, std::string &out);
    // With map, the record's filled map is replaced too.
    int updateStored(int r, const CDRecord &values, const CDFilled &filled, bool overwrite,
                     const CDFilled *map = nullptr);
    int updatePending(const CDRecord &values, const CDFilled &filled, bool overwrite);
    // A value that would grow past limit bytes is not appended: BD_NO_MEMORY,
    // with its field in *tooLong.
    int appendToPending(const std::vector<std::string> &values, const std::vector<std::string> &printValues,
                        const std::vector<int> &valueFields, const std::vector<int> &printValueFields,
                        size_t limit, int *tooLong);
    void markComplete(int mark);
    bool allComplete() const;
    // Writes the stored records (and the pending one) through writer, or
    // with spool hands them over to be written there.
    int writeAll(CDExtractorDB *writer, bool waitForComplete, CDRecordSpool *spool = nullptr);

  private:
    // From this many records on, a write prepares the next records while it
    // writes.
    static constexpr int kPipelinedRecords = 1024;
    // writePipelined's answer when no thread could be started (nothing written).
    static constexpr int kNoThread = -1;

    int store(CDRecord &&record, const CDFilled &filled);
    int writePipelined(CDExtractorDB *writer, int tables, std::optional<CDFilled> &newest);
    // The steps of writePipelined: the batches it shares between its two
    // threads, the preparing thread's loop, and the calls of one record.
    struct Pipeline;
    void prepareBatches(Pipeline &pipeline, std::optional<CDFilled> &newest);
    int prepareStored(const Pipeline &pipeline, int r, std::vector<std::string_view> &texts,
                      CDRowCalls &calls, std::optional<CDFilled> &newest);
    // Adds bits to the map of stored record r's page.
    void orPageBits(int r, std::string_view bits);
    // Before stored record r is reached in the store: when its page is not
    // the one in memory, the maps of the records of the one in memory are
    // kept as leftMaps_.
    void willReach(int r);
    // Stored record r's map as kept in leftMaps_; false when it is not kept
    // there (or its page is the one in memory).
    bool leftMap(int r, std::string_view &bits) const;
    // A merge of stored records first to last left for the pages not in
    // memory: the kept maps of those records take its bits now, as the
    // records will when their page is next read.
    void orLeftMaps(int first, int last, std::string_view bits);
    // Stored record r, its page first given the merges left for it.
    int get(int r, const CDStoredRecord **out);
    int getForUpdate(int r, CDStoredRecord **out);
    int mergeDeferred(int r);
    void resetStore();

    // A footer's merge, prepared once for all the records it reaches: its
    // filled fields (ascending), its map as bits, and whether it has values
    // at all (without, a record's map alone changes).
    struct Merge {
        std::vector<int> fields;
        std::string bits;
        bool overwrite = false;
        bool hasValues = false;
    };
    void prepareMerge(const CDRecord &values, const CDFilled &filled, bool overwrite, Merge &out) const;
    int mergeInto(CDStoredRecord *record, const Merge &merge, const CDRecord &values);

    // A merge left for the pages it has not reached yet.
    struct Deferred {
        int first = 0, last = 0;
        CDRecord values;
        Merge merge;
    };
    // At most this many merges wait; with more, every page takes them.
    static constexpr size_t kMaxDeferred = 64;

    CDPagedRecordStore store_;
    LAHANDLE layout_ = 0;
    int fields_ = 0;
    uint32_t recordNumber_ = 0;
    std::unique_ptr<CDRecord> pending_, spare_;
    std::vector<std::string_view> texts_; // views of one record at a time
    // Memory kept between records: a map's bits, a record being rebuilt.
    std::string bits_, rebuilt_;
    std::vector<CDStoredRecord::Change> changes_;
    Merge merge_;
    CDFilled pendingFilled_, spareFilled_;
    int pendingComplete_ = 0;
    std::vector<char> complete_;
    std::optional<CDFilled> written_;
    // Per page of the store, every bit set in the maps of its records (a
    // bit cleared since may still be set here).
    std::vector<std::string> pageBits_;
    // The merges that wait, numbered from deferredBase_ on, and per page
    // the number of the first it has not taken.
    std::deque<Deferred> deferred_;
    size_t deferredBase_ = 0;
    std::vector<size_t> pageMerged_;
    // The maps of the records of the page left last for another, as they
    // were then, with the bits of the merges left for that page since. A
    // footer looks back for the newest record that carries its marker: for
    // a group begun on the page before, it would otherwise read that page
    // back, and then the page it left again for the next record.
    int leftPage_ = -1;
    std::string leftMaps_; // record k of the page: mapBytes() bytes from k * mapBytes()
    size_t mapBytes() const { return (static_cast<size_t>(fields_) + 7) / 8; }
};

template <class Carries> int CDBufArray::newestStoredWhere(Carries carries, int *found) {
    *found = -1;
    const int size = store_.pageSize();
    for (int r = storedCount() - 1; r >= 0; --r) {
        const size_t page = static_cast<size_t>(r / size);
        if ((r == storedCount() - 1 || r % size == size - 1) && page < pageBits_.size() &&
            !carries(std::string_view(pageBits_[page]))) {
            r = static_cast<int>(page) * size; // then on to the page before
            continue;
        }
        std::string_view bits;
        if (storedBits(r, bits) != BD_SUCCESS)
            return BD_INTERNAL_ERROR;
        if (carries(bits)) {
            *found = r;
            break;
        }
    }
    return BD_SUCCESS;
}
