#include "cdbufarray.h"

#include "bdapi.h"
#include "bdbindings.h"
#include "bdruntime.h"
#include "bodytext.h"
#include "cdextractordb.h"

#include <algorithm>
#include <new>

namespace {

// Texts of a record keep to the page file's 16-bit length with the NUL.
constexpr size_t kMaxValueBytes = CDStoredRecord::kMaxText;

bool blank(const std::string &s) { return isBlank(s.c_str()); }

// A filled value of values replaces the record's when overwrite is set or
// the record's is empty.
bool replaces(std::string_view old, size_t f, const CDRecord &values, const CDFilled &filled,
              bool overwrite) {
    return f < values.size() && f < filled.size() && filled[f] && (overwrite || old.empty());
}

// A filled map as the text behind a stored record's values: a bit per field.
std::string packFilled(const CDFilled &map, size_t n) {
    std::string bits((n + 7) / 8, '\0');
    for (size_t f = 0; f < n && f < map.size(); ++f)
        if (map[f])
            bits[f / 8] = static_cast<char>(bits[f / 8] | (1 << (f % 8)));
    return bits;
}

void unpackFilled(std::string_view bits, size_t n, CDFilled &map) {
    map.assign(n, 0);
    for (size_t f = 0; f < n && f / 8 < bits.size(); ++f)
        map[f] = (bits[f / 8] >> (f % 8)) & 1;
}

} // namespace

void CDBufArray::setLayout(LAHANDLE layout) {
    clear();
    layout_ = layout;
}

void CDBufArray::clear() {
    complete_.clear();
    pending_.reset();
    pendingFilled_.clear();
    written_.reset();
    pendingComplete_ = 0;
    store_.reset();
    recordNumber_ = 0;
    layout_ = 0;
}

std::unique_ptr<CDRecord> CDBufArray::newRecord() {
    std::unique_ptr<CDRecord> record = std::move(spare_);
    if (!record)
        return std::make_unique<CDRecord>(static_cast<size_t>(fields_));
    record->resize(static_cast<size_t>(fields_));
    for (std::string &value : *record)
        value.clear();
    return record;
}

int CDBufArray::setPending(std::unique_ptr<CDRecord> record, CDFilled filled) {
    if (pending_) {
        int status = store(std::move(*pending_), pendingFilled_);
        if (status != BD_SUCCESS)
            return status;
        complete_.push_back(static_cast<char>(pendingComplete_));
        spare_ = std::move(pending_);
    }
    pending_ = std::move(record);
    pendingFilled_ = std::move(filled);
    pendingFilled_.resize(static_cast<size_t>(fields_), 0);
    pendingComplete_ = 0;
    if (pending_)
        written_.reset();
    return BD_SUCCESS;
}

int CDBufArray::storeRecord(const CDRecord *record) {
    if (record == nullptr)
        return BD_INTERNAL_ERROR;
    try {
        return store(CDRecord(*record), CDFilled());
    } catch (const std::bad_alloc &) {
        return BD_NO_MEMORY;
    }
}

// Stores the N values of record and its map.
int CDBufArray::store(CDRecord &&record, const CDFilled &filled) {
    try {
        std::string bits = packFilled(filled, static_cast<size_t>(fields_));
        texts_.assign(static_cast<size_t>(fields_) + 1, std::string_view());
        for (size_t f = 0; f < record.size() && f < static_cast<size_t>(fields_); ++f)
            texts_[f] = record[f];
        texts_.back() = bits;
        int status = store_.add(CDStoredRecord(texts_));
        if (status != PS_OK) {
            bd::logPrint("CDBufArray::adderror: %d\n", status);
            return BD_NO_MEMORY;
        }
    } catch (const std::bad_alloc &) {
        return BD_NO_MEMORY;
    }
    return BD_SUCCESS;
}

void CDBufArray::discardPending() {
    pending_.reset();
    pendingFilled_.clear();
    pendingComplete_ = 0;
}

int CDBufArray::storedFilled(int r, CDFilled &out) {
    const CDStoredRecord *record = nullptr;
    if (store_.get(r, &record) != PS_OK || record->size() <= static_cast<size_t>(fields_))
        return BD_INTERNAL_ERROR;
    unpackFilled((*record)[static_cast<size_t>(fields_)], static_cast<size_t>(fields_), out);
    return BD_SUCCESS;
}

int CDBufArray::setStoredFilled(int r, const CDFilled &map) {
    CDStoredRecord *record = nullptr;
    if (store_.getForUpdate(r, &record) != PS_OK || record->size() <= static_cast<size_t>(fields_))
        return BD_INTERNAL_ERROR;
    record->set(static_cast<size_t>(fields_), packFilled(map, static_cast<size_t>(fields_)));
    return BD_SUCCESS;
}

int CDBufArray::getValue(int r, int f, std::string &out) {
    const CDStoredRecord *record = nullptr;
    if (store_.get(r, &record) != PS_OK || f < 0 || f >= fields_ || f >= static_cast<int>(record->size()))
        return BD_INTERNAL_ERROR;
    out = (*record)[static_cast<size_t>(f)];
    return BD_SUCCESS;
}

int CDBufArray::updateStored(int r, const CDRecord &values, const CDFilled &filled, bool overwrite,
                             const CDFilled *map) {
    CDStoredRecord *record = nullptr;
    if (store_.getForUpdate(r, &record) != PS_OK)
        return BD_INTERNAL_ERROR;
    std::vector<std::string_view> &texts = texts_;
    record->views(texts);
    bool changed = false;
    for (size_t f = 0; f < texts.size() && f < static_cast<size_t>(fields_); ++f)
        if (replaces(texts[f], f, values, filled, overwrite)) {
            texts[f] = values[f];
            changed = true;
        }
    std::string bits;
    if (map != nullptr && texts.size() > static_cast<size_t>(fields_)) {
        bits = packFilled(*map, static_cast<size_t>(fields_));
        changed = changed || bits != texts[static_cast<size_t>(fields_)];
        texts[static_cast<size_t>(fields_)] = bits;
    }
    if (changed)
        *record = CDStoredRecord(texts);
    return BD_SUCCESS;
}

int CDBufArray::updatePending(const CDRecord &values, const CDFilled &filled, bool overwrite) {
    if (!pending_)
        return BD_INTERNAL_ERROR;
    CDRecord &target = *pending_;
    for (size_t f = 0; f < target.size() && f < static_cast<size_t>(fields_); ++f)
        if (replaces(target[f], f, values, filled, overwrite))
            target[f] = values[f].substr(0, kMaxValueBytes);
    return BD_SUCCESS;
}

int CDBufArray::appendToPending(const std::vector<std::string> &values,
                                const std::vector<std::string> &printValues,
                                const std::vector<int> &valueFields,
                                const std::vector<int> &printValueFields) {
    if (!pending_ || values.size() != printValues.size() || valueFields.size() != printValueFields.size() ||
        valueFields.size() < values.size())
        return BD_INTERNAL_ERROR;
    CDRecord &record = *pending_;
    for (size_t i = 0; i < values.size(); ++i) {
        int vf = valueFields[i];
        if (!values[i].empty() && vf >= 0 && vf < static_cast<int>(record.size())) {
            if (!blank(record[vf]))
                record[vf] += "\n";
            record[vf] += values[i];
        }
        int pf = printValueFields[i];
        if (!printValues[i].empty() && pf >= 0 && pf < static_cast<int>(record.size())) {
            if (!blank(record[pf]))
                record[pf] += " ";
            record[pf] += printValues[i];
        }
    }
    return BD_SUCCESS;
}

void CDBufArray::markComplete(int mark) {
    for (char &c : complete_)
        c = static_cast<char>(mark);
    pendingComplete_ = mark;
}

bool CDBufArray::allComplete() const {
    for (char c : complete_)
        if (!c)
            return false;
    return true;
}

int CDBufArray::writeAll(CDExtractorDB *writer, bool waitForComplete) {
    if (writer == nullptr)
        return BD_INTERNAL_ERROR;
    int status = setPending(nullptr);
    if (status != BD_SUCCESS)
        return status;
    if (waitForComplete && !allComplete())
        return BD_SUCCESS;
    int32_t tables = 0;
    if (bd::laGetNumDBTable(layout_, &tables) != LA_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    const size_t values = static_cast<size_t>(fields_);
    std::optional<CDFilled> newest;
    std::vector<std::string_view> &texts = texts_;
    auto close = [writer](int status) {
        int closed = writer->closeTable();
        return status == BD_SUCCESS ? closed : status;
    };
    // A report of one table keeps it open for all the records; with more,
    // each record opens each table in turn.
    const bool keepOpen = tables == 1 && store_.count() > 0;
    if (keepOpen && (status = writer->openTable(0)) != BD_SUCCESS)
        return close(status);
    for (int r = 0; r < store_.count(); ++r) {
        const CDStoredRecord *record = nullptr;
        if (store_.get(r, &record) != PS_OK)
            return keepOpen ? close(BD_INTERNAL_ERROR) : BD_INTERNAL_ERROR;
        record->views(texts);
        // Table j takes the values of fields j * 50 to j * 50 + 49 that the
        // record has, in column order.
        std::span<const std::string_view> all(texts.data(), std::min(values, texts.size()));
        for (int j = 0; j < tables; ++j) {
            size_t first = std::min(all.size(), static_cast<size_t>(j) * kColumnsPerTable);
            size_t count = std::min(all.size() - first, static_cast<size_t>(kColumnsPerTable));
            status = keepOpen ? BD_SUCCESS : writer->openTable(j);
            if (status == BD_SUCCESS)
                status = writer->insertRecord(recordNumber_, j, all.subspan(first, count));
            if (!keepOpen || status != BD_SUCCESS)
                status = close(status);
            if (status != BD_SUCCESS)
                return status;
        }
        ++recordNumber_;
        if (r + 1 == store_.count() && texts.size() > values)
            unpackFilled(texts[values], values, newest.emplace());
    }
    if (keepOpen && (status = close(BD_SUCCESS)) != BD_SUCCESS)
        return status;
    if (newest)
        written_ = std::move(newest);
    store_.reset();
    complete_.clear();
    return BD_SUCCESS;
}
