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
constexpr size_t kMaxValueBytes = 65534;

bool blank(const std::string &s) { return isBlank(s.c_str()); }

int update(CDRecord &target, const CDRecord &values, const CDFilled &filled, bool overwrite) {
    size_t n = std::min({target.size(), values.size(), filled.size()});
    for (size_t f = 0; f < n; ++f)
        if (filled[f] && (overwrite || target[f].empty()))
            target[f] = values[f].substr(0, kMaxValueBytes);
    return BD_SUCCESS;
}

} // namespace

void CDBufArray::setLayout(LAHANDLE layout) {
    clear();
    layout_ = layout;
}

void CDBufArray::clear() {
    complete_.clear();
    pending_.reset();
    pendingComplete_ = 0;
    store_.reset();
    recordNumber_ = 0;
    layout_ = 0;
}

int CDBufArray::setPending(std::unique_ptr<CDRecord> record) {
    if (pending_) {
        int status = storeRecord(pending_.get());
        if (status != BD_SUCCESS)
            return status;
        complete_.push_back(static_cast<char>(pendingComplete_));
    }
    pending_ = std::move(record);
    pendingComplete_ = 0;
    return BD_SUCCESS;
}

int CDBufArray::storeRecord(const CDRecord *record) {
    if (record == nullptr)
        return BD_INTERNAL_ERROR;
    try {
        CDStoredRecord copy(static_cast<size_t>(fields_));
        for (size_t f = 0; f < copy.size() && f < record->size(); ++f)
            copy[f] = (*record)[f].substr(0, kMaxValueBytes);
        int status = store_.add(std::move(copy));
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
    pendingComplete_ = 0;
}

int CDBufArray::getValue(int r, int f, std::string &out) {
    const CDStoredRecord *record = nullptr;
    if (store_.get(r, &record) != PS_OK || f < 0 || f >= static_cast<int>(record->size()))
        return BD_INTERNAL_ERROR;
    out = (*record)[f];
    return BD_SUCCESS;
}

int CDBufArray::updateStored(int r, const CDRecord &values, const CDFilled &filled, bool overwrite) {
    CDStoredRecord *record = nullptr;
    if (store_.getForUpdate(r, &record) != PS_OK)
        return BD_INTERNAL_ERROR;
    return update(*record, values, filled, overwrite);
}

int CDBufArray::updatePending(const CDRecord &values, const CDFilled &filled, bool overwrite) {
    if (!pending_)
        return BD_INTERNAL_ERROR;
    return update(*pending_, values, filled, overwrite);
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
    std::vector<std::vector<std::string>> lists(static_cast<size_t>(tables > 0 ? tables : 0));
    for (int r = 0; r < store_.count(); ++r) {
        const CDStoredRecord *record = nullptr;
        if (store_.get(r, &record) != PS_OK)
            return BD_INTERNAL_ERROR;
        for (size_t f = 0; f < record->size(); ++f) {
            size_t t = f / kColumnsPerTable;
            if (t < lists.size())
                lists[t].push_back((*record)[f]);
        }
        for (int j = 0; j < tables; ++j) {
            status = writer->openTable(j);
            if (status == BD_SUCCESS)
                status = writer->insertRecord(recordNumber_, j, lists[j]);
            int closed = writer->closeTable();
            if (status == BD_SUCCESS)
                status = closed;
            if (status != BD_SUCCESS)
                return status;
            lists[j].clear();
        }
        ++recordNumber_;
    }
    store_.reset();
    complete_.clear();
    return BD_SUCCESS;
}
