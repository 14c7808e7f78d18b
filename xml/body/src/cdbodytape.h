// CDBodyTape: what the body walk reads of a report body, recorded by one
// streaming pass over the document (CDBodyRecorder) into a temporary file and
// read back in the same order by the walk: per node of a walk level (the
// body's children and a sort group's) one item, the texts already in the
// layout's code page. The file is unlinked at once, so it never outlives the
// process, and memory holds a buffer or two whatever the body's size.
//
// The walk may read while the pass still writes (from another thread): the
// writer tells which part of the tape is final (before the item of the
// outermost sort group still open whose page-break flag the walk needs, a
// fact written at its end), and a reader waits for that part to grow or for
// the writer to finish.
//
// Items, each a tag byte and its fields (a count is a variable-length
// number, a text its length and bytes, a flag one byte):
//   Skip count                   nodes the walk passes over
//   Unknown flag text            another node: whether its name converts, the name
//   Group pagebreak text flag text
//                                a sort group: whether a "pagebreak" is among
//                                its children, its id, whether its group value
//                                converts, the value; its children follow, then End
//   Row text text text           a row: layout, rc, sv; then its Elem and
//                                BadName items, then RowEnd
//   Elem state text text         an "e" of a row: whether its text converts
//                                (or is too long to keep), the text, its pv
//   BadName                      a child of a row whose name does not convert
//   End                          the end of a sort group's children or the body's
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A new file in the temporary folder (0600), unlinked at once; its
// descriptor, or -1.
int openUnlinkedTempFile();

class CDBodyTape {
  public:
    enum Tag : uint8_t { kSkip = 1, kUnknown, kGroup, kRow, kElem, kBadName, kRowEnd, kEnd };
    // The state of an Elem's text.
    enum TextState : uint8_t { kTextFailed = 0, kTextOk = 1, kTextTooLong = 2 };
    static constexpr uint64_t kAll = UINT64_MAX;

    CDBodyTape() = default;
    ~CDBodyTape();
    CDBodyTape(const CDBodyTape &) = delete;
    CDBodyTape &operator=(const CDBodyTape &) = delete;

    // A fresh empty tape in the temporary folder; BD_SUCCESS or BD_NO_TEMP_FILE.
    int create();
    void close();

    // Writing, by one thread. A failed write marks the tape failed; nothing
    // is written after.
    // Forgets everything written (only while no part of it is final).
    void clear();
    void putTag(Tag tag);
    void putCount(uint64_t n);
    void putFlag(bool flag);
    void putByte(uint8_t byte);
    void putText(const std::string &text);
    // Where the next byte goes, and a byte written there before changed
    // (never in the final part).
    uint64_t position() const { return written_ + out_.size(); }
    void patch(uint64_t at, uint8_t byte);
    // The bytes before limit are final once written (kAll: all of them).
    void setFinalLimit(uint64_t limit) { limit_ = limit; }
    // How much of the tape a reader may read now.
    uint64_t finalSize() {
        std::lock_guard<std::mutex> lock(lock_);
        return final_;
    }
    bool failed() const { return failed_; }
    // Writes what is buffered, so that readers may read it (up to the final
    // limit).
    void flush() { flushOut(); }
    // Writes what is buffered and ends the writing: all of the tape is
    // final. BD_SUCCESS or BD_TEMP_WRITE_FAILED.
    int finish();

    // Reads the final part from a given offset, waiting for it to grow
    // while the writer has not finished. Each get is false at the end of the
    // tape or when it cannot be read.
    class Reader {
      public:
        explicit Reader(CDBodyTape &tape, uint64_t from = 0) : tape_(tape), next_(from) {}
        bool getTag(Tag &tag) {
            uint8_t byte = 0;
            bool ok = getByte(byte);
            tag = static_cast<Tag>(byte);
            return ok;
        }
        bool getCount(uint64_t &n);
        bool getFlag(bool &flag) {
            uint8_t byte = 0;
            bool ok = getByte(byte);
            flag = byte != 0;
            return ok;
        }
        bool getText(std::string &text);
        bool getByte(uint8_t &byte) {
            if (at_ < in_.size()) {
                byte = static_cast<uint8_t>(in_[at_++]);
                return true;
            }
            return getBytes(&byte, 1);
        }
        // The offset of the next byte to be read.
        uint64_t offset() const { return next_ - (in_.size() - at_); }
        // No byte left, once the writer has finished.
        bool atEnd() { return !fill(1); }

      private:
        bool fill(size_t need);
        bool getBytes(void *to, size_t n);

        CDBodyTape &tape_;
        uint64_t next_; // file offset after in_
        std::vector<char> in_;
        size_t at_ = 0;
    };

  private:
    void flushOut();
    void publish(bool done);
    // Waits until the final part reaches past offset or the writing ended;
    // the final size then, and whether it can be read.
    bool waitFinal(uint64_t offset, uint64_t &finalSize);

    int fd_ = -1;
    // The writer's own.
    bool failed_ = false;
    uint64_t written_ = 0; // bytes in the file
    uint64_t limit_ = kAll;
    std::vector<char> out_;
    // Shared with the readers.
    std::mutex lock_;
    std::condition_variable grown_;
    uint64_t final_ = 0;
    bool done_ = false;
    bool readable_ = true;
};

// One row as recorded.
struct CDTapeRow {
    struct Child {
        bool badName = false; // a child whose name does not convert
        bool ok = true;       // its text converts
        bool tooLong = false; // its text is longer than a value may be
        std::string value, pv;
    };
    std::string layout, rc, sv;
    // The first count entries are the row's; the others keep their memory
    // for the rows read later.
    std::vector<Child> children;
    size_t count = 0;
};

// One item of a walk level. Items are handed between the walk and the
// cursor's queue by swapping, so their texts keep their memory.
struct CDTapeItem {
    CDBodyTape::Tag tag = CDBodyTape::kEnd;
    uint64_t count = 0;      // Skip
    bool ok = true;          // Unknown: the name converts; Group: the value converts
    bool pageBreak = false;  // Group
    std::string name, value; // Unknown: name; Group: id and value
    CDTapeRow row;           // Row
    uint64_t end = 0;        // the tape offset after the item (a Group's children)

    void swap(CDTapeItem &other) noexcept;
};

// Reads the items of a tape, level by level, with the look-ahead of the
// walk: past the nodes that it passes over to the next node, which stays
// queued until the walk takes it. Read failures and the end of the tape give
// BD_INTERNAL_ERROR.
class CDTapeCursor {
  public:
    explicit CDTapeCursor(CDBodyTape &tape, uint64_t from = 0) : reader_(tape, from) {}

    // The next item (a Group's children follow it, up to their End).
    int next(CDTapeItem &out);
    // The next item, left queued.
    int peek(const CDTapeItem **out);
    // The first item after the queued Skip items, left queued with them.
    int peekPastSkips(const CDTapeItem **out);
    // Takes the item that peekPastSkips gave, dropping the Skip items before.
    void takePeeked(CDTapeItem &out);
    // Whether the tape holds no item at all (the document had no body).
    bool atEmptyTape();

  private:
    static constexpr size_t kSlots = 4;
    int read(CDTapeItem &out);
    // Queued item i (0 the first), and a new one at the end.
    CDTapeItem &queued(size_t i) { return slots_[(head_ + i) % kSlots]; }
    int readQueued();
    void drop(CDTapeItem &out);

    CDBodyTape::Reader reader_;
    // The queue: a few items whose texts keep their memory from row to row.
    CDTapeItem slots_[kSlots];
    size_t head_ = 0, queued_ = 0;
};
