// CDBufArray: the records of a report between two writes to the database:
// one pending record that the parser may still change, the stored records
// (in a paged store) with a complete mark each, and the running record
// number that keys every written record.
#pragma once

#include "cdpagedrecordstore.h"
#include "laapi.h"

#include <cstdint>
#include <memory>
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

    // Stores the pending record (when any) and makes record the pending one.
    int setPending(std::unique_ptr<CDRecord> record);
    int storeRecord(const CDRecord *record);
    void discardPending();
    CDRecord *pending() { return pending_.get(); }
    int storedCount() const { return store_.count(); }
    uint32_t recordNumber() const { return recordNumber_; }
    CDPagedRecordStore &store() { return store_; }

    int getValue(int r, int f, std::string &out);
    int updateStored(int r, const CDRecord &values, const CDFilled &filled, bool overwrite);
    int updatePending(const CDRecord &values, const CDFilled &filled, bool overwrite);
    int appendToPending(const std::vector<std::string> &values, const std::vector<std::string> &printValues,
                        const std::vector<int> &valueFields, const std::vector<int> &printValueFields);
    void markComplete(int mark);
    bool allComplete() const;
    int writeAll(CDExtractorDB *writer, bool waitForComplete);

  private:
    CDPagedRecordStore store_;
    LAHANDLE layout_ = 0;
    int fields_ = 0;
    uint32_t recordNumber_ = 0;
    std::unique_ptr<CDRecord> pending_;
    int pendingComplete_ = 0;
    std::vector<char> complete_;
};
