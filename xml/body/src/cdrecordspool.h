// CDRecordSpool: records that the walk would write in the middle of a
// report, written instead by a thread of its own while the walk goes on.
// The walk hands each batch over in the order it would have written them,
// with the record number of its first; they wait in a temporary file (so
// memory holds a buffer or two whatever their number) until the writing may
// begin (at once into staged tables, else once the whole document is known
// to be well formed), and are then
// written with exactly the calls that the walk would have made. A failure
// stops the writing; nothing after it is written.
#pragma once

#include "bdapi.h"
#include "cdbodytape.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

class CDExtractorDB;
class CDLogHold;
class CDStoredRecord;

class CDRecordSpool {
  public:
    CDRecordSpool() = default;
    ~CDRecordSpool();
    CDRecordSpool(const CDRecordSpool &) = delete;
    CDRecordSpool &operator=(const CDRecordSpool &) = delete;

    // Starts the thread that writes through writer (tables report tables of
    // values fields); allowed() blocks until the writing may begin and
    // answers whether it may. False (nothing started) when no temporary
    // file or thread can be had.
    bool start(CDExtractorDB *writer, int tables, size_t values, std::function<bool()> allowed);
    bool started() const { return thread_.joinable(); }
    // What the thread logs goes to hold (set before start), each batch and a
    // stop marked.
    void holdLogIn(CDLogHold *hold) { logHold_ = hold; }

    // A batch of count records, numbered from first, handed over in order.
    void beginBatch(uint32_t first, int count);
    void put(const CDStoredRecord &record);
    void endBatch();

    // The first failure of the writing so far (BD_SUCCESS while none): the
    // walk stops at it as it would have at its own write.
    int status() const { return status_.load(); }
    // Waits until every batch handed over is written, or the writing
    // stopped; its status. Nothing can be handed over after.
    int finish();

  private:
    void run();
    int writeBatches();

    CDBodyTape tape_;
    CDExtractorDB *writer_ = nullptr;
    int tables_ = 0;
    size_t values_ = 0;
    std::function<bool()> allowed_;
    CDLogHold *logHold_ = nullptr;
    std::thread thread_;
    std::atomic<int> status_{BD_SUCCESS};
};

// The calls of a write of records first + 0 .. count - 1 of tables report
// tables, each record's texts given by texts(r); the walk's writes and the
// spool's make exactly these. BD_SUCCESS or the first failure.
int writeRecordsTo(CDExtractorDB *writer, int tables, size_t values, uint32_t first, int count,
                   const std::function<int(int r, std::vector<std::string_view> &texts)> &texts);
