// CDPagedRecordStore: the records buffered between two writes to the report
// database, one page of them in memory and the others in temporary page
// files, so that a long report does not have to fit in memory while footers
// can still change records stored before them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One record: its texts in one buffer as the page file holds them (a 16-bit
// count, then per text a 16-bit length with the NUL, the bytes and the NUL),
// so that a page is saved and loaded by copying and a record costs little
// more than its texts. A text too long for the 16-bit length (a long memo)
// is kept whole in a continuation form: the length 0, then a 32-bit length
// with the NUL, the bytes and the NUL.
class CDStoredRecord {
    friend class CDPagedRecordStore;

  public:
    // The longest text of the 16-bit form.
    static constexpr size_t kShortText = 65534;

    CDStoredRecord() { assign({}); }
    CDStoredRecord(std::initializer_list<std::string_view> texts) {
        assign(std::span<const std::string_view>(texts.begin(), texts.size()));
    }
    explicit CDStoredRecord(std::span<const std::string_view> texts) { assign(texts); }

    void assign(std::span<const std::string_view> texts);
    // The same, built in spare (whose memory is reused) and swapped in:
    // texts may view this record. spare then holds the old bytes.
    void assign(std::span<const std::string_view> texts, std::string &spare);
    // Texts replaced, each given as the view of this record's text it
    // replaces and the new text, in the order of the record: the record is
    // built in spare (kept by the caller for its memory) and copied back,
    // the texts between copied as they are.
    struct Change {
        std::string_view old, text;
    };
    void replace(std::span<const Change> changes, std::string &spare);
    size_t size() const;
    // Text i (NUL-terminated); "" when i is out of range. Walks the texts
    // before it.
    std::string_view operator[](size_t i) const;
    // Text i replaced (the record is rebuilt).
    void set(size_t i, std::string_view text);
    // Every text in order.
    template <class F> void forEach(F f) const {
        size_t n = size();
        const char *p = bytes_.data() + 2;
        for (size_t i = 0; i < n; ++i) {
            size_t header = 2, length = textLengthAt(p, &header);
            f(i, std::string_view(p + header, length - 1));
            p += header + length;
        }
    }
    // The texts into out, as views into this record.
    void views(std::vector<std::string_view> &out) const;
    // The texts of the given indexes (ascending) into out, in their order.
    void views(std::span<const int> indexes, std::vector<std::string_view> &out) const;
    // The last text, and its bytes to change in place (its length stays),
    // found without walking the texts before it; empty without texts.
    std::string_view last() const;
    std::span<char> lastBytes();

    // Assignment of text i, as (*record)[i] = "text".
    class TextRef {
      public:
        TextRef(CDStoredRecord &record, size_t i) : record_(record), i_(i) {}
        TextRef &operator=(std::string_view text) {
            record_.set(i_, text);
            return *this;
        }
        operator std::string_view() const { return static_cast<const CDStoredRecord &>(record_)[i_]; }

      private:
        CDStoredRecord &record_;
        size_t i_;
    };
    TextRef operator[](size_t i) { return TextRef(*this, i); }

    // The record in the page file's form, and a record read from it: false
    // when the bytes do not hold a whole record (*used: its length).
    const std::string &bytes() const { return bytes_; }
    static bool fromBytes(const char *data, size_t available, CDStoredRecord &out, size_t *used);

  private:
    static size_t lengthAt(const char *p) {
        return static_cast<unsigned char>(p[0]) | static_cast<size_t>(static_cast<unsigned char>(p[1])) << 8;
    }
    static size_t length32At(const char *p) { return lengthAt(p) | lengthAt(p + 2) << 16; }
    // The length (with the NUL) of the text whose length word is at p, and
    // the size of its length words.
    static size_t textLengthAt(const char *p, size_t *header) {
        size_t length = lengthAt(p);
        if (length != 0) {
            *header = 2;
            return length;
        }
        *header = 6;
        return length32At(p + 2);
    }
    // The size of the length words of a text of n bytes.
    static size_t headerOf(size_t n) { return n <= kShortText ? 2 : 6; }
    // Writes the length words and the text with its NUL at p; past them.
    static char *putText(char *p, std::string_view text);

    std::string bytes_;
    // Where the last text's length words are (0 without texts).
    size_t lastAt_ = 0;
};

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
    bool dropped = false; // left unsaved by a reading to the end: no longer to be read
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
    int pageSize() const { return pageSize_; }
    int pageCount() const { return static_cast<int>(pages_.size()); }
    int currentPage() const { return current_; }
    const std::string &pageFilePath(int page) const { return pages_[page].path; }

    // Appends a record (taken over), or one of the texts given.
    int add(CDStoredRecord &&record);
    int add(std::span<const std::string_view> texts);
    // Record i, valid until another page is selected.
    int get(int i, const CDStoredRecord **out);
    // Record i for changing: its page is marked changed.
    int getForUpdate(int i, CDStoredRecord **out);
    // Frees the records and every page, deleting their files.
    void reset();
    // The records are read once more in order, up to a reset: a page left
    // for a later one is not saved, and cannot be read again.
    void readToTheEnd() { readToTheEnd_ = true; }

  private:
    template <class Fill> int append(Fill fill);
    int selectPage(int page);
    // Saves the current page (unless a reading to the end leaves it for
    // page next) and lets it go.
    int savePage(int next = -1);
    int loadPage(int page);
    int makePageFileName(std::string &path);

    int pageSize_;
    std::string prefix_;
    int count_ = 0;
    int current_ = -1;
    bool readToTheEnd_ = false;
    std::vector<CDPageFile> pages_;
    std::vector<CDStoredRecord> records_;
    // Memory kept between page changes, so that moving between pages reuses
    // it rather than freeing it and touching fresh memory again: the records
    // of the pages saved (their texts take those of the page loaded or
    // started next, so that no more records than a page holds are kept), the
    // blocks a page file is read and written through. All dropped at reset.
    std::vector<CDStoredRecord> spare_;
    std::string readBuffer_, writeBlock_;
};
