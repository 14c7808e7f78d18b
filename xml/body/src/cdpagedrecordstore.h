// CDPagedRecordStore: the records buffered between two writes to the report
// database, one page of them in memory and the others in temporary page
// files, so that a long report does not have to fit in memory while footers
// can still change records stored before them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One record: its value texts in field-number order.
using CDStoredRecord = std::vector<std::string>;

enum PagedStoreStatus {
    PS_OK = 2000,
    PS_NO_MEMORY = 2001,
    PS_BAD_INDEX = 2002,
    PS_NO_TEMP_NAME = 2003,
    PS_WRITE_FAILED = 2004,
    PS_READ_FAILED = 2005,
};

// A page's temporary file: empty until the page is first saved.
struct CDPageFile {
    std::string path;
    bool changed = true;
};

class CDPagedRecordStore {
  public:
    static constexpr int kPageSize = 30720;

    // pageSize other than the default is for tests.
    explicit CDPagedRecordStore(int pageSize = kPageSize, const char *prefix = "FSA");
    ~CDPagedRecordStore();
    CDPagedRecordStore(const CDPagedRecordStore &) = delete;
    CDPagedRecordStore &operator=(const CDPagedRecordStore &) = delete;

    int count() const { return count_; }
    int pageCount() const { return static_cast<int>(pages_.size()); }
    int currentPage() const { return current_; }
    const std::string &pageFilePath(int page) const { return pages_[page].path; }

    // Appends a record (taken over).
    int add(CDStoredRecord &&record);
    // Record i, valid until another page is selected.
    int get(int i, const CDStoredRecord **out);
    // Record i for changing: its page is marked changed.
    int getForUpdate(int i, CDStoredRecord **out);
    // Frees the records and every page, deleting their files.
    void reset();

  private:
    int selectPage(int page);
    int savePage();
    int loadPage(int page);
    int makePageFileName(std::string &path);

    int pageSize_;
    std::string prefix_;
    int count_ = 0;
    int current_ = -1;
    std::vector<CDPageFile> pages_;
    std::vector<CDStoredRecord> records_;
};
