/*
 * Buffers a report's records between database writes: a pending record the caller still edits, and
 * stored records in a paged store, each followed by its filled map packed as one extra text. A
 * footer merge over stored records on pages not in memory is queued in deferred_ and applied when
 * get or getForUpdate next reaches that page; pageMerged_ tracks how far each page has got.
 * pageBits_ ORs together the maps of each page so that searches can skip whole pages, and
 * leftMaps_ caches the maps of the page just left so that looking back does not reload it.
 * writeAll stores the pending record, then writes everything through a spool, a two-thread
 * pipeline or one record at a time, and resets the store.
 */
#include "cdbufarray.h"

#include "bdapi.h"
#include "bdbindings.h"
#include "bdruntime.h"
#include "bodytext.h"
#include "cdextractordb.h"
#include "cdrecordspool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

// Tests the C string, so a value with an embedded NUL is judged only up to that NUL.
bool blank(const std::string &s) { return isBlank(s.c_str()); }

// A filled value of values replaces the record's when overwrite is set or
// the record's is empty.
bool replaces(std::string_view old, size_t f, const CDRecord &values, const CDFilled &filled,
              bool overwrite) {
    // Example: with f 2 and filled[2] set, an old value "x" is kept unless overwrite is set, while
    // an old "" is replaced. An index past either vector never replaces.
    return f < values.size() && f < filled.size() && filled[f] && (overwrite || old.empty());
}

// A filled map as the text behind a stored record's values: a bit per field.
void packFilled(const CDFilled &map, size_t n, std::string &bits) {
    // A map of n fields takes (n+7)/8 zeroed bytes, e.g. 2 bytes for n 10. Field f goes to bit f%8
    // of byte f/8, so field 9 sets bit 1 of byte 1.
    bits.assign((n + 7) / 8, '\0');
    // A map shorter than n leaves the remaining bits clear; entries past n are ignored.
    size_t m = std::min(n, map.size());
    for (size_t f = 0; f < m; ++f)
        bits[f / 8] = static_cast<char>(bits[f / 8] | ((map[f] != 0) << (f % 8)));
}

std::string packFilled(const CDFilled &map, size_t n) {
    std::string bits;
    packFilled(map, n, bits);
    return bits;
}

// Fields whose byte lies past bits stay 0, so an empty text gives n unset fields.
void unpackFilled(std::string_view bits, size_t n, CDFilled &map) {
    map.assign(n, 0);
    for (size_t f = 0; f < n && f / 8 < bits.size(); ++f)
        map[f] = (bits[f / 8] >> (f % 8)) & 1;
}

} // namespace

// clear() zeroes layout_, so the new layout must be set after it.
void CDBufArray::setLayout(LAHANDLE layout) {
    clear();
    layout_ = layout;
}

// fields_, the spare record and map, and the scratch buffers are kept for reuse.
void CDBufArray::clear() {
    complete_.clear();
    pending_.reset();
    pendingFilled_.clear();
    written_.reset();
    pendingComplete_ = 0;
    resetStore();
    recordNumber_ = 0;
    layout_ = 0;
}

// deferredBase_ returns to 0 together with the emptied pageMerged_, so merge numbering restarts.
void CDBufArray::resetStore() {
    store_.reset();
    pageBits_.clear();
    deferred_.clear();
    deferredBase_ = 0;
    pageMerged_.clear();
    leftPage_ = -1;
    leftMaps_.clear();
}

// No page loaded, or r on the current page, means the store will not switch pages, so the cache is
// left alone. Otherwise each current-page record's map is copied in order, mapBytes() bytes each.
void CDBufArray::willReach(int r) {
    const int size = store_.pageSize(), current = store_.currentPage();
    if (current < 0 || r / size == current)
        return;
    // The page in memory has taken every merge that reaches it.
    leftPage_ = -1;
    leftMaps_.clear();
    // The last page may be partial: with page size 256, page 3 and 900 records, records 768 to 899
    // are copied.
    const int first = current * size, end = std::min(storedCount(), first + size);
    try {
        for (int i = first; i < end; ++i) {
            const CDStoredRecord *record = nullptr;
            // One record without a map of exactly mapBytes() bytes abandons the whole cache, since
            // offsets k * mapBytes() would no longer line up.
            if (store_.get(i, &record) != PS_OK || record->size() <= static_cast<size_t>(fields_) ||
                record->last().size() != mapBytes()) {
                leftMaps_.clear(); // not kept: the page is read when a map is needed
                return;
            }
            leftMaps_.append(record->last());
        }
    } catch (const std::bad_alloc &) {
        leftMaps_.clear();
        return;
    }
    // Set only once every map of the page has been copied.
    leftPage_ = current;
}

// Example with page size 256 and leftPage_ 2 (base 512): a merge of records 500 to 600 ORs its
// bits into the cached maps of 512 to 600. Bits longer than a map are cut to mapBytes().
void CDBufArray::orLeftMaps(int first, int last, std::string_view bits) {
    if (leftPage_ < 0)
        return;
    const int size = store_.pageSize(), base = leftPage_ * size;
    const size_t n = std::min(bits.size(), mapBytes());
    for (int i = std::max(first, base); i <= std::min(last, base + size - 1); ++i) {
        const size_t at = static_cast<size_t>(i - base) * mapBytes();
        for (size_t b = 0; b < n && at + b < leftMaps_.size(); ++b)
            leftMaps_[at + b] = static_cast<char>(leftMaps_[at + b] | bits[b]);
    }
}

// When the cached page is in memory again, the store holds its current maps, so the cache is not
// used. The view points into leftMaps_ and lasts until willReach rebuilds it.
bool CDBufArray::leftMap(int r, std::string_view &bits) const {
    const int size = store_.pageSize();
    if (leftPage_ < 0 || r / size != leftPage_ || leftPage_ == store_.currentPage())
        return false;
    const size_t at = static_cast<size_t>(r % size) * mapBytes();
    // A record past the end of the copied maps is not cached.
    if (at + mapBytes() > leftMaps_.size())
        return false;
    bits = std::string_view(leftMaps_).substr(at, mapBytes());
    return true;
}

// Waiting merges land on r's page first, so a read never sees a record without a footer already
// merged over it. A store failure becomes BD_INTERNAL_ERROR.
int CDBufArray::get(int r, const CDStoredRecord **out) {
    int status = mergeDeferred(r);
    if (status != BD_SUCCESS)
        return status;
    return store_.get(r, out) == PS_OK ? BD_SUCCESS : BD_INTERNAL_ERROR;
}

int CDBufArray::getForUpdate(int r, CDStoredRecord **out) {
    int status = mergeDeferred(r);
    if (status != BD_SUCCESS)
        return status;
    return store_.getForUpdate(r, out) == PS_OK ? BD_SUCCESS : BD_INTERNAL_ERROR;
}

// The merges that record r's page has not taken, in the order they came;
// then those that every page has taken are dropped.
int CDBufArray::mergeDeferred(int r) {
    // Runs before the store is touched, so the page in memory has its maps cached if reading r
    // loads another page.
    willReach(r);
    const int size = store_.pageSize();
    // pageMerged_[page] is the global number of the first merge this page has not taken.
    const size_t page = static_cast<size_t>(r / size);
    const size_t end = deferredBase_ + deferred_.size();
    // A negative r, a page never stored, or a page already up to date needs nothing.
    if (r < 0 || page >= pageMerged_.size() || pageMerged_[page] >= end)
        return BD_SUCCESS;
    const int pageFirst = static_cast<int>(page) * size, pageLast = pageFirst + size - 1;
    // Merges dropped before were taken by every page they reach.
    for (size_t k = std::max(pageMerged_[page], deferredBase_); k < end; ++k) {
        const Deferred &d = deferred_[k - deferredBase_];
        for (int i = std::max(d.first, pageFirst); i <= std::min(d.last, pageLast); ++i) {
            CDStoredRecord *record = nullptr;
            if (store_.getForUpdate(i, &record) != PS_OK)
                return BD_INTERNAL_ERROR;
            int status = mergeInto(record, d.merge, d.values);
            if (status != BD_SUCCESS)
                return status;
        }
    }
    // The page now has every merge queued so far.
    pageMerged_[page] = end;
    // Merges are dropped from the front only while every page they reach has taken them; the first
    // one that some page still needs stops the dropping, so that numbering by position stays
    // valid.
    while (!deferred_.empty()) {
        const Deferred &d = deferred_.front();
        for (int p = d.first / size; p <= d.last / size; ++p)
            if (pageMerged_[static_cast<size_t>(p)] <= deferredBase_)
                return BD_SUCCESS;
        deferred_.pop_front();
        ++deferredBase_;
    }
    return BD_SUCCESS;
}

// Each page entry only gains bits and grows to the longest map seen, so it covers every bit of its
// records' maps; newestStoredWhere relies on this to skip pages.
void CDBufArray::orPageBits(int r, std::string_view bits) {
    const size_t page = static_cast<size_t>(r / store_.pageSize());
    if (page >= pageBits_.size())
        pageBits_.resize(page + 1);
    std::string &all = pageBits_[page];
    if (all.size() < bits.size())
        all.resize(bits.size(), '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        all[i] = static_cast<char>(all[i] | bits[i]);
}

// Reuses the record stored last, resized to fields_ and with each value emptied but its capacity
// kept; without a spare a new one is allocated.
std::unique_ptr<CDRecord> CDBufArray::newRecord() {
    std::unique_ptr<CDRecord> record = std::move(spare_);
    if (!record)
        return std::make_unique<CDRecord>(static_cast<size_t>(fields_));
    record->resize(static_cast<size_t>(fields_));
    for (std::string &value : *record)
        value.clear();
    return record;
}

// assign overwrites the spare's old contents with fields_ zeros.
CDFilled CDBufArray::newFilled() {
    CDFilled filled = std::move(spareFilled_);
    filled.assign(static_cast<size_t>(fields_), 0);
    return filled;
}

// The old pending record's values move into the store, its complete mark joins complete_, and its
// emptied container and map become the spares. If storing fails, the old pending record stays and
// record is dropped.
int CDBufArray::setPending(std::unique_ptr<CDRecord> record, CDFilled filled) {
    if (pending_) {
        int status = store(std::move(*pending_), pendingFilled_);
        if (status != BD_SUCCESS)
            return status;
        complete_.push_back(static_cast<char>(pendingComplete_));
        spare_ = std::move(pending_);
        spareFilled_ = std::move(pendingFilled_);
    }
    pending_ = std::move(record);
    pendingFilled_ = std::move(filled);
    // A default empty map becomes fields_ unset entries.
    pendingFilled_.resize(static_cast<size_t>(fields_), 0);
    pendingComplete_ = 0;
    // A new pending record means the newest written record's map is forgotten; passing null, as
    // writeAll does, keeps it.
    if (pending_)
        written_.reset();
    return BD_SUCCESS;
}

// Copied because store consumes its record; no map is given, so every bit is stored clear.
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
        // A record is stored as fields_ values followed by one map text, so the map is always at
        // index fields_ and is last(). Missing values are stored empty and extra ones dropped.
        // texts_ holds views into record and bits_, which must outlive the add call.
        packFilled(filled, static_cast<size_t>(fields_), bits_);
        texts_.assign(static_cast<size_t>(fields_) + 1, std::string_view());
        for (size_t f = 0; f < record.size() && f < static_cast<size_t>(fields_); ++f)
            texts_[f] = record[f];
        texts_.back() = bits_;
        // The new record's index is the current count.
        const int r = store_.count();
        // Adding may load a new page, so the page being left caches its maps first.
        willReach(r);
        // Any store status other than PS_OK is logged and reported as BD_NO_MEMORY.
        int status = store_.add(std::span<const std::string_view>(texts_));
        if (status != PS_OK) {
            bd::logPrint("CDBufArray::adderror: %d\n", status);
            return BD_NO_MEMORY;
        }
        orPageBits(r, bits_);
        // A new page has no merge to take.
        if (static_cast<size_t>(r / store_.pageSize()) >= pageMerged_.size())
            pageMerged_.push_back(deferredBase_ + deferred_.size());
    } catch (const std::bad_alloc &) {
        return BD_NO_MEMORY;
    }
    return BD_SUCCESS;
}

// complete_ and the spares are left as they were.
void CDBufArray::discardPending() {
    pending_.reset();
    pendingFilled_.clear();
    pendingComplete_ = 0;
}

// Decoded to one char per field, fields_ long; a record without a map text is an error.
int CDBufArray::storedFilled(int r, CDFilled &out) {
    const CDStoredRecord *record = nullptr;
    if (get(r, &record) != BD_SUCCESS || record->size() <= static_cast<size_t>(fields_))
        return BD_INTERNAL_ERROR;
    unpackFilled(record->last(), static_cast<size_t>(fields_), out);
    return BD_SUCCESS;
}

// Going through getForUpdate lets waiting merges land first, so the new map replaces their bits
// too. Cleared bits stay set in pageBits_.
int CDBufArray::setStoredFilled(int r, const CDFilled &map) {
    CDStoredRecord *record = nullptr;
    if (getForUpdate(r, &record) != BD_SUCCESS || record->size() <= static_cast<size_t>(fields_))
        return BD_INTERNAL_ERROR;
    std::string bits = packFilled(map, static_cast<size_t>(fields_));
    record->set(static_cast<size_t>(fields_), bits);
    orPageBits(r, bits);
    return BD_SUCCESS;
}

// The cached map of the page left last already has the deferred merges' bits, so it answers
// without loading that page; otherwise the record is read, which applies them.
int CDBufArray::storedBits(int r, std::string_view &bits) {
    if (r < storedCount() && leftMap(r, bits))
        return BD_SUCCESS;
    const CDStoredRecord *record = nullptr;
    if (get(r, &record) != BD_SUCCESS || record->size() <= static_cast<size_t>(fields_))
        return BD_INTERNAL_ERROR;
    bits = record->last();
    return BD_SUCCESS;
}

// Out-of-range field numbers are ignored and duplicates set the same bit. With no values the merge
// changes only maps.
int CDBufArray::markStored(int first, int last, const std::vector<int> &fields) {
    CDFilled filled(static_cast<size_t>(fields_), 0);
    for (int f : fields)
        if (f >= 0 && f < fields_)
            filled[static_cast<size_t>(f)] = 1;
    return mergeIntoStored(first, last, CDRecord(), filled, false);
}

// Example: fields_ 4, filled {0,1,1} and values of size 2 give fields {1,2}, hasValues true (field
// 1 has a value) and bits 0b0110.
void CDBufArray::prepareMerge(const CDRecord &values, const CDFilled &filled, bool overwrite,
                              Merge &out) const {
    const size_t n = static_cast<size_t>(fields_);
    out.fields.clear();
    out.overwrite = overwrite;
    out.hasValues = false;
    for (size_t f = 0; f < n && f < filled.size(); ++f)
        if (filled[f]) {
            out.fields.push_back(static_cast<int>(f));
            out.hasValues = out.hasValues || f < values.size();
        }
    packFilled(filled, n, out.bits);
}

int CDBufArray::mergeIntoStored(int first, int last, const CDRecord &values, const CDFilled &filled,
                                bool overwrite) {
    // An empty range does nothing; a range outside the stored records is an error.
    if (first > last)
        return BD_SUCCESS;
    if (first < 0 || last >= storedCount())
        return BD_INTERNAL_ERROR;
    const int size = store_.pageSize(), current = store_.currentPage();
    // A range touching any page other than the one in memory is queued whole; the current page's
    // share is applied right after.
    if (first / size != current || last / size != current) {
        // Bringing every page up to date lets mergeDeferred drop all waiting merges, so the queue
        // stays bounded, at the cost of loading each page.
        if (deferred_.size() >= kMaxDeferred) {
            // Too many wait: every page takes them now.
            for (int p = 0; static_cast<size_t>(p) < pageMerged_.size(); ++p) {
                int status = mergeDeferred(p * size);
                if (status != BD_SUCCESS)
                    return status;
            }
        }
        try {
            // d.values is copied in before prepareMerge, so the merge and its values live as long
            // as the queue entry.
            Deferred &d = deferred_.emplace_back();
            d.first = first;
            d.last = last;
            d.values = values;
            prepareMerge(d.values, filled, overwrite, d.merge);
            // The page bits take the merge now rather than when it lands, so page skipping in
            // newestStoredWhere sees it on pages not yet merged.
            for (int p = first / size; p <= last / size; ++p)
                orPageBits(p * size, d.merge.bits);
            orLeftMaps(first, last, d.merge.bits);
        } catch (const std::bad_alloc &) {
            return BD_NO_MEMORY;
        }
        // The page in memory takes it now.
        if (current >= 0 && static_cast<size_t>(current) < pageMerged_.size())
            return mergeDeferred(current * size);
        return BD_SUCCESS;
    }
    try {
        // Reuses merge_ rather than allocating a Merge for each call.
        prepareMerge(values, filled, overwrite, merge_);
    } catch (const std::bad_alloc &) {
        return BD_NO_MEMORY;
    }
    orPageBits(first, merge_.bits);
    // getForUpdate applies any earlier queued merges to each record first, keeping the merges in
    // order.
    for (int r = first; r <= last; ++r) {
        CDStoredRecord *record = nullptr;
        if (getForUpdate(r, &record) != BD_SUCCESS)
            return BD_INTERNAL_ERROR;
        int status = mergeInto(record, merge_, values);
        if (status != BD_SUCCESS)
            return status;
    }
    return BD_SUCCESS;
}

// The page's map has the merge's bits already.
int CDBufArray::mergeInto(CDStoredRecord *record, const Merge &merge, const CDRecord &values) {
    // A record without its map text is rejected.
    if (record->size() <= static_cast<size_t>(fields_))
        return BD_INTERNAL_ERROR;
    // changes_ collects (old view, new value) pairs, applied in one replace call.
    changes_.clear();
    if (merge.hasValues) {
        std::vector<std::string_view> &texts = texts_;
        // Views only of the merge's fields, so texts[k] belongs to merge.fields[k].
        record->views(merge.fields, texts);
        for (size_t k = 0; k < texts.size(); ++k) {
            size_t f = static_cast<size_t>(merge.fields[k]);
            // The same rule as replaces: a value lands when overwrite is set or the record's is
            // empty.
            if (f < values.size() && (merge.overwrite || texts[k].empty()))
                changes_.push_back({texts[k], values[f]});
        }
    }
    // The map keeps its length: its bytes change in place.
    std::span<char> bits = record->lastBytes();
    for (size_t b = 0; b < bits.size() && b < merge.bits.size(); ++b)
        bits[b] = static_cast<char>(bits[b] | merge.bits[b]);
    if (!changes_.empty())
        record->replace(changes_, rebuilt_);
    return BD_SUCCESS;
}

// Reading applies waiting merges; f must be below fields_ and the record's size.
int CDBufArray::getValue(int r, int f, std::string &out) {
    const CDStoredRecord *record = nullptr;
    if (get(r, &record) != BD_SUCCESS || f < 0 || f >= fields_ || f >= static_cast<int>(record->size()))
        return BD_INTERNAL_ERROR;
    out = (*record)[static_cast<size_t>(f)];
    return BD_SUCCESS;
}

int CDBufArray::updateStored(int r, const CDRecord &values, const CDFilled &filled, bool overwrite,
                             const CDFilled *map) {
    CDStoredRecord *record = nullptr;
    if (getForUpdate(r, &record) != BD_SUCCESS)
        return BD_INTERNAL_ERROR;
    std::vector<std::string_view> &texts = texts_;
    // Replaced entries are pointed at values and the local bits, so both must outlive
    // record->assign.
    record->views(texts);
    bool changed = false;
    for (size_t f = 0; f < texts.size() && f < static_cast<size_t>(fields_); ++f)
        if (replaces(texts[f], f, values, filled, overwrite)) {
            texts[f] = values[f];
            changed = true;
        }
    std::string bits;
    // The map is changed only when the record has a map text. An unchanged map still ORs into the
    // page bits but causes no rewrite.
    if (map != nullptr && texts.size() > static_cast<size_t>(fields_)) {
        bits = packFilled(*map, static_cast<size_t>(fields_));
        changed = changed || bits != texts[static_cast<size_t>(fields_)];
        texts[static_cast<size_t>(fields_)] = bits;
        orPageBits(r, bits);
    }
    if (changed)
        record->assign(texts, rebuilt_);
    return BD_SUCCESS;
}

// The same replacement rule as updateStored, applied in place; the pending map is not touched.
int CDBufArray::updatePending(const CDRecord &values, const CDFilled &filled, bool overwrite) {
    if (!pending_)
        return BD_INTERNAL_ERROR;
    CDRecord &target = *pending_;
    for (size_t f = 0; f < target.size() && f < static_cast<size_t>(fields_); ++f)
        if (replaces(target[f], f, values, filled, overwrite))
            target[f] = values[f];
    return BD_SUCCESS;
}

int CDBufArray::appendToPending(const std::vector<std::string> &values,
                                const std::vector<std::string> &printValues,
                                const std::vector<int> &valueFields, const std::vector<int> &printValueFields,
                                size_t limit, int *tooLong) {
    // Value lists must pair up, and field lists must pair up and cover every value.
    if (!pending_ || values.size() != printValues.size() || valueFields.size() != printValueFields.size() ||
        valueFields.size() < values.size())
        return BD_INTERNAL_ERROR;
    CDRecord &record = *pending_;
    // The text of field f gets the separator (when it is not blank) and text.
    auto append = [&](int f, const char *separator, const std::string &text) {
        if (text.empty() || f < 0 || f >= static_cast<int>(record.size()))
            return true;
        std::string &target = record[static_cast<size_t>(f)];
        bool separated = !blank(target);
        // The separator counts as one byte. Example: limit 10, target "abc", text "defghij": 3+1+7
        // = 11 exceeds it, so f goes to *tooLong. Appends already made in this call stay.
        if (target.size() + separated + text.size() > limit) {
            *tooLong = f;
            return false;
        }
        if (separated)
            target += separator;
        target += text;
        return true;
    };
    // Value i goes to valueFields[i] after a newline, and its print form to printValueFields[i]
    // after a space.
    for (size_t i = 0; i < values.size(); ++i)
        if (!append(valueFields[i], "\n", values[i]) || !append(printValueFields[i], " ", printValues[i]))
            return BD_NO_MEMORY;
    return BD_SUCCESS;
}

// Stored as a char, so allComplete tests only for nonzero.
void CDBufArray::markComplete(int mark) {
    for (char &c : complete_)
        c = static_cast<char>(mark);
    pendingComplete_ = mark;
}

// True with no stored records. The pending mark is not read here; writeAll stores the pending
// record first, so its mark is in complete_.
bool CDBufArray::allComplete() const {
    for (char c : complete_)
        if (!c)
            return false;
    return true;
}

// What the two threads of a pipelined write share: the batches of row
// store calls going round, and how many have been prepared and made.
struct CDBufArray::Pipeline {
    // At most three batches are prepared and not yet made.
    static constexpr size_t kBatches = 3, kRecordsPerBatch = 256, kTextsPerRecord = 1024;
    struct Batch {
        CDRowCalls calls;
        int status = BD_SUCCESS;
        bool last = false;
    };

    CDExtractorDB *writer;
    int tables;
    size_t values;
    int count;
    uint32_t first;
    std::vector<Batch> batches{kBatches};
    std::mutex lock;
    std::condition_variable changed;
    // Running counts: batch i is batches[i % kBatches], and prepared - made is how many wait.
    size_t prepared = 0, made = 0;
    bool stop = false;

    Pipeline(CDExtractorDB *w, int t, size_t v, int n, uint32_t f)
        : writer(w), tables(t), values(v), count(n), first(f) {
        // The batches' memory is taken here, not by the preparing thread:
        // what a thread allocates stays apart from the memory this one reuses.
        for (Batch &batch : batches) {
            // Example: 10 values and 1 table reserve 256 * 14 = 3584 calls per batch.
            batch.calls.calls.reserve(kRecordsPerBatch * (values + 2 + 2 * static_cast<size_t>(tables)));
            batch.calls.texts.reserve(kRecordsPerBatch * kTextsPerRecord);
        }
    }
    // The next batch to fill, once one is free; null when the writing stopped.
    Batch *nextFree() {
        std::unique_lock<std::mutex> hold(lock);
        // Waits while three batches wait, so a batch still being made is never refilled.
        changed.wait(hold, [&] { return stop || prepared - made < kBatches; });
        return stop ? nullptr : &batches[prepared % kBatches];
    }
    void filled() {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++prepared;
        }
        changed.notify_all();
    }
    // The next batch to make, once it is prepared.
    Batch &nextPrepared() {
        std::unique_lock<std::mutex> hold(lock);
        // No stop test: only the writing thread sets stop, and it stops asking once it has.
        changed.wait(hold, [&] { return prepared > made; });
        return batches[made % kBatches];
    }
    void madeOne(bool failed) {
        {
            std::lock_guard<std::mutex> hold(lock);
            ++made;
            // A failure wakes the preparing thread in nextFree, which then returns null instead of
            // filling more.
            stop = failed;
        }
        changed.notify_all();
    }
};

// The records of the store: a thread of its own prepares the row store calls
// of the records in batches, in the order of the store, while this thread
// makes the calls of the batches before. A report of one table has its table
// open already; with more, each record opens and closes each table in turn.
int CDBufArray::writePipelined(CDExtractorDB *writer, int tables, std::optional<CDFilled> &newest) {
    const size_t values = static_cast<size_t>(fields_);
    for (int j = 0; j < tables; ++j) {
        // Table j takes values from j * kColumnsPerTable; from is clipped to values so the last
        // table's count does not underflow.
        size_t from = std::min(values, static_cast<size_t>(j) * kColumnsPerTable);
        writer->lookUpColumns(j, std::min(values - from, static_cast<size_t>(kColumnsPerTable)));
    }
    // The thread captures pipeline by reference, so it must be joined before this function
    // returns.
    Pipeline pipeline(writer, tables, values, store_.count(), recordNumber_);
    std::thread preparing;
    try {
        preparing = std::thread([&] { prepareBatches(pipeline, newest); });
    } catch (const std::system_error &) {
        // Nothing was prepared or made, so the caller can write the records another way.
        return kNoThread;
    }
    int status = BD_SUCCESS;
    for (bool last = false; !last && status == BD_SUCCESS;) {
        Pipeline::Batch &batch = pipeline.nextPrepared();
        size_t done = 0;
        // A prepare failure recorded in the batch is reported after its calls are made.
        status = writer->makeCalls(batch.calls, &done);
        if (status == BD_SUCCESS)
            status = batch.status;
        // last is read before madeOne frees the batch for refilling.
        last = batch.last;
        pipeline.madeOne(status != BD_SUCCESS);
    }
    preparing.join();
    return status;
}

// The preparing thread: fills batches until the records end, one fails, or
// the writing stops.
void CDBufArray::prepareBatches(Pipeline &pipeline, std::optional<CDFilled> &newest) {
    // Local texts, since this thread must not share texts_.
    std::vector<std::string_view> texts;
    for (int r = 0;;) {
        Pipeline::Batch *batch = pipeline.nextFree();
        if (batch == nullptr)
            return;
        batch->calls.clear();
        batch->status = BD_SUCCESS;
        try {
            // Up to 256 records per batch, stopping at the first one that fails.
            for (size_t k = 0;
                 k < Pipeline::kRecordsPerBatch && r < pipeline.count && batch->status == BD_SUCCESS;
                 ++k, ++r)
                batch->status = prepareStored(pipeline, r, texts, batch->calls, newest);
        } catch (const std::bad_alloc &) {
            batch->status = BD_NO_MEMORY;
        }
        // A failing batch is also the last, so the writer stops after it.
        batch->last = r >= pipeline.count || batch->status != BD_SUCCESS;
        bool last = batch->last;
        // Signalled before returning, so the writer always receives the last batch.
        pipeline.filled();
        if (last)
            return;
    }
}

// The calls of stored record r, each of its tables opened and closed around
// its values when the report has more than one; the newest record's map is
// taken from the last.
int CDBufArray::prepareStored(const Pipeline &pipeline, int r, std::vector<std::string_view> &texts,
                              CDRowCalls &calls, std::optional<CDFilled> &newest) {
    const CDStoredRecord *record = nullptr;
    if (get(r, &record) != BD_SUCCESS)
        return BD_INTERNAL_ERROR;
    record->views(texts);
    const size_t values = pipeline.values;
    const int tables = pipeline.tables;
    // Only the values go to the writer; the map text is left out.
    std::span<const std::string_view> all(texts.data(), std::min(values, texts.size()));
    // Record numbers continue from recordNumber_; with more than one table each record opens and
    // closes its tables.
    int status = pipeline.writer->prepareWholeRecord(pipeline.first + static_cast<uint32_t>(r), tables, all,
                                                     tables > 1, calls);
    if (status == BD_SUCCESS && r + 1 == pipeline.count && texts.size() > values)
        unpackFilled(texts[values], values, newest.emplace());
    return status;
}

int CDBufArray::writeAll(CDExtractorDB *writer, bool waitForComplete, CDRecordSpool *spool) {
    if (writer == nullptr)
        return BD_INTERNAL_ERROR;
    // Stores the pending record with its mark; passing null keeps written_.
    int status = setPending(nullptr);
    if (status != BD_SUCCESS)
        return status;
    // While any record is unmarked nothing is written and the records stay buffered.
    if (waitForComplete && !allComplete())
        return BD_SUCCESS;
    int32_t tables = 0;
    if (bd::laGetNumDBTable(layout_, &tables) != LA_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    const size_t values = static_cast<size_t>(fields_);
    const int count = store_.count();
    std::optional<CDFilled> newest;
    // The records are read in order, and the store emptied after.
    store_.readToTheEnd();
    // Each record's texts; the newest record's map kept.
    auto texts = [&](int r, std::vector<std::string_view> &out) {
        const CDStoredRecord *record = nullptr;
        if (get(r, &record) != BD_SUCCESS)
            return static_cast<int>(BD_INTERNAL_ERROR);
        record->views(out);
        if (r + 1 == count && out.size() > values)
            unpackFilled(out[values], values, newest.emplace());
        return static_cast<int>(BD_SUCCESS);
    };
    if (spool != nullptr) {
        // Handed over as they are, for the spool's thread to write.
        spool->beginBatch(recordNumber_, count);
        for (int r = 0; r < count; ++r) {
            const CDStoredRecord *record = nullptr;
            if (get(r, &record) != BD_SUCCESS)
                return BD_INTERNAL_ERROR;
            spool->put(*record);
            if (r + 1 == count && record->size() > values)
                unpackFilled(record->last(), values, newest.emplace());
        }
        spool->endBatch();
    } else if (count >= kPipelinedRecords) {
        // An earlier failure wins over the status of closing.
        auto close = [writer](int status) {
            int closed = writer->closeTable();
            return status == BD_SUCCESS ? closed : status;
        };
        // A single table is opened once here and closed after the write.
        if (tables == 1 && (status = writer->openTable(0)) != BD_SUCCESS)
            return close(status);
        status = writePipelined(writer, tables, newest);
        // Without a thread of its own the records are written one by one.
        if (status == kNoThread)
            status = writeRecordsTo(writer, tables, values, recordNumber_, count, texts);
        else if (tables == 1 || status != BD_SUCCESS)
            status = close(status);
    } else {
        status = writeRecordsTo(writer, tables, values, recordNumber_, count, texts);
    }
    if (status != BD_SUCCESS)
        return status;
    // Numbers continue across writes: 100 then 50 records make the next start 150. On failure this
    // is not reached.
    recordNumber_ += static_cast<uint32_t>(count);
    // Replaced only when the last record carried a map.
    if (newest)
        written_ = std::move(newest);
    resetStore();
    complete_.clear();
    return BD_SUCCESS;
}
