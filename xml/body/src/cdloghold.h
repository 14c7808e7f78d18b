// CDLogHold: error log messages held back while the walk runs beside the
// first pass, so that the log of a document reads as if the pass had run
// first: released in order once the document is known well formed, dropped
// when it is not. Memory holds up to a bound; beyond it the messages go on
// in an unlinked temporary file.
//
// The walk's thread and the spool's thread each hold their own. The walk
// marks where it hands a batch to the spool and where it meets a failure
// of the spool's writing; the spool marks where each batch starts and
// where its writing stopped. Released together, the spool's messages of a
// batch come where the walk handed it over, and what the walk logged after
// a failed batch until it met the failure is left out, as the walk would
// have stopped at the write itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

class CDLogHold {
  public:
    enum Kind : char { kText = 't', kBatch = 'b', kStop = 's', kResume = 'r' };
    static constexpr size_t kMemoryBound = 1 << 20;

    explicit CDLogHold(size_t memoryBound = kMemoryBound) : bound_(memoryBound) {}
    ~CDLogHold() { clear(); }
    CDLogHold(const CDLogHold &) = delete;
    CDLogHold &operator=(const CDLogHold &) = delete;

    void add(Kind kind, std::string_view text = {});
    // Forgets everything; nothing more is held until clear().
    void drop();
    void clear();
    bool dropped() const { return dropped_; }
    // Whether part of it went to the temporary file.
    bool spilled() const { return file_ != nullptr; }

    // Reads the entries back in order (after the last add).
    bool next(Kind &kind, std::string &text);

  private:
    bool spill();

    size_t bound_;
    std::string memory_;
    FILE *file_ = nullptr;
    uint64_t fileBytes_ = 0; // written whole to the file; while reading, left there
    bool dropped_ = false, reading_ = false, spillFailed_ = false;
    size_t readAt_ = 0;
};

// Prints walk's messages with spool's messages of each batch at the mark
// where walk handed it over (see above).
void releaseInOrder(CDLogHold &walk, CDLogHold &spool, const std::function<void(const std::string &)> &print);
