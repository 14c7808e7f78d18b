#include "cdrecordspool.h"

#include "bdapi.h"
#include "bdruntime.h"
#include "bodytext.h"
#include "cdextractordb.h"
#include "cdpagedrecordstore.h"

#include <algorithm>
#include <new>
#include <span>
#include <system_error>

int writeRecordsTo(CDExtractorDB *writer, int tables, size_t values, uint32_t first, int count,
                   const std::function<int(int r, std::vector<std::string_view> &texts)> &texts) {
    auto close = [writer](int status) {
        int closed = writer->closeTable();
        return status == BD_SUCCESS ? closed : status;
    };
    // A report of one table keeps it open for all the records; with more,
    // each record opens each table in turn. A record's calls are all
    // prepared before any is made, so that a failure to prepare one never
    // leaves a part of it written.
    const bool keepOpen = tables == 1 && count > 0;
    int status = BD_SUCCESS;
    if (keepOpen && (status = writer->openTable(0)) != BD_SUCCESS)
        return close(status);
    std::vector<std::string_view> views;
    CDRowCalls calls;
    for (int r = 0; r < count; ++r) {
        if (texts(r, views) != BD_SUCCESS)
            return keepOpen ? close(BD_INTERNAL_ERROR) : BD_INTERNAL_ERROR;
        // Table j takes the values of fields j * 50 to j * 50 + 49 that the
        // record has, in column order.
        std::span<const std::string_view> all(views.data(), std::min(values, views.size()));
        calls.clear();
        status = writer->prepareWholeRecord(first + static_cast<uint32_t>(r), tables, all, !keepOpen, calls);
        size_t done = 0;
        if (status == BD_SUCCESS)
            status = writer->makeCalls(calls, &done);
        if (status != BD_SUCCESS)
            return close(status);
    }
    if (keepOpen && (status = close(BD_SUCCESS)) != BD_SUCCESS)
        return status;
    return BD_SUCCESS;
}

CDRecordSpool::~CDRecordSpool() { finish(); }

bool CDRecordSpool::start(CDExtractorDB *writer, int tables, size_t values, std::function<bool()> allowed) {
    if (started() || tape_.create() != BD_SUCCESS)
        return false;
    writer_ = writer;
    tables_ = tables;
    values_ = values;
    allowed_ = std::move(allowed);
    status_ = BD_SUCCESS;
    // Every column is looked up here: the thread then asks the layout nothing.
    for (int j = 0; j < tables; ++j) {
        size_t first = static_cast<size_t>(j) * kColumnsPerTable;
        writer->lookUpColumns(j, first < values ? std::min(values - first, size_t{kColumnsPerTable}) : 0);
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        tape_.close();
        return false;
    }
    return true;
}

void CDRecordSpool::beginBatch(uint32_t first, int count) {
    bd::logMark(CDLogHold::kBatch);
    tape_.putCount(static_cast<uint64_t>(count));
    tape_.putCount(first);
}

void CDRecordSpool::put(const CDStoredRecord &record) { tape_.putText(record.bytes()); }

void CDRecordSpool::endBatch() { tape_.flush(); }

int CDRecordSpool::finish() {
    if (!started())
        return BD_SUCCESS;
    int written = tape_.finish();
    thread_.join();
    tape_.close();
    int status = status_.load();
    return status != BD_SUCCESS ? status : written;
}

void CDRecordSpool::run() {
    // Without the permission (a malformed document) nothing is written.
    if (!allowed_())
        return;
    bd::holdLog(logHold_);
    int status = writeBatches();
    if (status != BD_SUCCESS) {
        bd::logMark(CDLogHold::kStop);
        status_ = status;
    }
    bd::holdLog(nullptr);
}

int CDRecordSpool::writeBatches() {
    CDBodyTape::Reader reader(tape_);
    CDStoredRecord record;
    std::string bytes;
    try {
        uint64_t count = 0, first = 0;
        while (reader.getCount(count)) {
            bd::logMark(CDLogHold::kBatch);
            if (!reader.getCount(first))
                return BD_INTERNAL_ERROR;
            int status =
                writeRecordsTo(writer_, tables_, values_, static_cast<uint32_t>(first),
                               static_cast<int>(count), [&](int, std::vector<std::string_view> &texts) {
                                   size_t used = 0;
                                   if (!reader.getText(bytes) ||
                                       !CDStoredRecord::fromBytes(bytes.data(), bytes.size(), record, &used))
                                       return BD_INTERNAL_ERROR;
                                   record.views(texts);
                                   return BD_SUCCESS;
                               });
            if (status != BD_SUCCESS)
                return status;
        }
    } catch (const std::bad_alloc &) {
        return BD_NO_MEMORY;
    }
    return BD_SUCCESS;
}
