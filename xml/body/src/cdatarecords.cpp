// CDataParser: record assembly, footers and writing.
#include "bdapi.h"
#include "bdbindings.h"
#include "bdruntime.h"
#include "bodytext.h"
#include "cdataparser.h"
#include "cdconverter.h"
#include "textutil.h"

#include <cstring>

namespace {

// Because rfind starts its search at position 0, this is true only when s begins with prefix, and
// an empty prefix always matches. placeHeader uses it to ask whether the last section's name
// begins with the header kind.
bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

} // namespace

// The database fields of a section's counted fields (-1 for none) and of
// their print values (-1 for fields without one).
// The fields of a section, made on first use.
int CDataParser::sectInfoOf(int sectIdx, const CDSectInfo **info) {
    // A cached entry is handed back as a pointer into sectInfo_. On a miss the layout's section is
    // read and findSectInfo supplies *info. A failure of either step is reported as
    // BD_INVALID_LAYOUT_HANDLE.
    auto it = sectInfo_.find(sectIdx);
    if (it != sectInfo_.end()) {
        *info = &it->second;
        return BD_SUCCESS;
    }
    LA_SECTION sect{};
    if (bd::laGetSection(layout_, sectIdx, &sect) != LA_SUCCESS ||
        findSectInfo(sectIdx, sect, info) != BD_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    return BD_SUCCESS;
}

// The two vectors are appended to, not cleared, one entry per field of the section. Callers in
// this file pass them empty, so entry k of each belongs to the same field.
int CDataParser::sectionFieldNames(int sectIdx, std::vector<int> &valueFields,
                                   std::vector<int> &printFields) {
    const CDSectInfo *info = nullptr;
    if (sectInfoOf(sectIdx, &info) != BD_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    for (const auto &f : info->fields) {
        valueFields.push_back(f.valueField);
        printFields.push_back(f.printField);
    }
    return valueFields.size() == printFields.size() ? BD_SUCCESS : BD_ELEMENT_COUNT_MISMATCH;
}

// The database fields of the summaries that the report evaluates itself.
std::vector<int> CDataParser::summaryFieldIndices(int sectIdx) {
    // An unknown section gives an empty list, the same as a section without summaries.
    const CDSectInfo *info = nullptr;
    return sectInfoOf(sectIdx, &info) == BD_SUCCESS ? info->summaries : std::vector<int>();
}

const std::vector<int> &CDataParser::groupFooterFieldIndices(int groupNumber) {
    // The static empty vector lets groups without footer markers get a reference like the others.
    static const std::vector<int> kNone;
    auto it = gfMarkers_.find(groupNumber);
    return it == gfMarkers_.end() ? kNone : it->second;
}

// The open groups are popped from the innermost outward while their number is at least
// groupNumber, and each record goes back to the spare pool. Example: open groups 1, 2, 3 and
// closeGroups(2) leave only group 1 open.
void CDataParser::closeGroups(int groupNumber) {
    while (!groups_.empty() && groups_.back().groupNumber >= groupNumber) {
        giveBack(std::move(groups_.back()));
        groups_.pop_back();
    }
}

// Level records are renewed for nearly every row: their memory goes round.
CDInfoRecord CDataParser::takeRecord() {
    // With no spare record a new one comes from emptyRecord(). Otherwise a recycled record is
    // reset.
    if (spareRecords_.empty())
        return emptyRecord();
    CDInfoRecord r = std::move(spareRecords_.back());
    spareRecords_.pop_back();
    // Only filled fields hold a value.
    for (int f : r.set) {
        r.values[f].clear();
        r.filled[f] = 0;
    }
    r.set.clear();
    r.sectionName.clear();
    r.groupNumber = 0;
    return r;
}

void CDataParser::giveBack(CDInfoRecord &&record) {
    // Only records sized to fields_, with a filled map as long as their values, are kept, and no
    // more than kSpareRecords of them. takeRecord can then index any field without checking. A
    // record that is not kept stays with the caller unmoved.
    if (spareRecords_.size() < kSpareRecords && record.values.size() == static_cast<size_t>(fields_) &&
        record.filled.size() == record.values.size())
        spareRecords_.push_back(std::move(record));
}

void CDataParser::dropLevel(std::optional<CDInfoRecord> &level) {
    // The level's record is recycled and the level is left empty, so later code sees no record for
    // it.
    if (level) {
        giveBack(std::move(*level));
        level.reset();
    }
}

// Rows are first tried as a continuation of the previous subsection. Rows not merged are placed by
// placeRecord. Only GH, DTL and GF rows become the previous row in prev_, while every placed row
// updates lastSectionName_.
int CDataParser::processRow(const std::string &layoutId, int rc, Strings &values, Strings &prints,
                            const std::string &sv, bool &firstRow) {
    // The summary values are cleared at the start of every row, so recoverAggrFields sees only
    // what this row's handling keeps.
    summaryValues_.clear();
    int sectIdx = -1;
    const LA_SECTION *found = sectionOfRow(layoutId, &sectIdx);
    if (found == nullptr)
        return BD_ELEMENT_COUNT_MISMATCH;
    const LA_SECTION &sect = *found;
    int32_t lines = 0;
    // A section whose line count can't be read is rejected as an invalid layout.
    if (sectionLines(sectIdx, &lines) != BD_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    std::string_view name = sect.name, kind = sect.kind;
    // A merge is considered only when this row repeats the previous row's section name and record
    // counter.
    if (prev_.valid && name == prev_.sect.name && rc == prev_.rc) {
        std::vector<int> memo;
        findMemoFields(layoutId, memo);
        // The merge is tried only for layouts with memo fields or for a later subsection (sub
        // above 1).
        if (!memo.empty() || rowId(layoutId).sub > 1) {
            bool merged = false;
            int status = appendToPrevSubSection(sectIdx, values, prints, &merged);
            if (status != BD_SUCCESS)
                return status;
            // Success without a merge happens when values were rebuilt from a skipped subsection.
            // The completed row is then placed like any other.
            if (merged)
                return BD_SUCCESS;
        }
    }
    int status = placeRecord(sectIdx, sect, rc, values, prints, sv, firstRow);
    if (status != BD_SUCCESS)
        return status;
    lastSectionName_ = name;
    // Report and page rows never become the previous row, so prev_ keeps the last group or detail
    // row across them.
    if (kind == "GH" || kind == "DTL" || kind == "GF") {
        prev_.valid = true;
        prev_.section = sectIdx;
        prev_.sect = sect;
        prev_.rc = rc;
        // The innermost open sort group's value is stored so that placeGroupHeader can recognise a
        // repeated header within the same group value.
        prev_.groupValue = groupValues_.empty() ? std::string() : groupValues_.back();
        firstRow = false;
    }
    return BD_SUCCESS;
}

// There are three outcomes. When the previous subsection completed, these values are appended to
// the pending buffer record and *merged is set. When a skipped subsection plus these values make
// up the expected count, values and prints become the joined lists for the caller to place.
// Anything else is logged as a mismatch.
int CDataParser::appendToPrevSubSection(int sectIdx, Strings &values, Strings &prints, bool *merged) {
    *merged = false;
    const CDSectInfo *info = nullptr;
    if (sectInfoOf(sectIdx, &info) != BD_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    // More values than the section has fields is a mismatch before anything is changed.
    if (values.size() > info->fields.size())
        return BD_ELEMENT_COUNT_MISMATCH;
    if (subsectionComplete_) {
        std::vector<int> vf, pf;
        int status = sectionFieldNames(sectIdx, vf, pf);
        if (status != BD_SUCCESS)
            return status;
        int tooLong = -1;
        status = buf_.appendToPending(values, prints, vf, pf, cellLimit_, &tooLong);
        // An internal error from the buffer is reported as a count mismatch, so finishRow skips
        // the subsection rather than stopping the walk.
        if (status == BD_INTERNAL_ERROR)
            return BD_ELEMENT_COUNT_MISMATCH;
        // The too-long position is checked before the other statuses so that the offending field
        // can be reported.
        if (tooLong >= 0)
            return fieldTooLong(tooLong);
        if (status != BD_SUCCESS)
            return status;
        *merged = true;
        return BD_SUCCESS;
    }
    // Example: 3 values saved from a skipped row plus this row's 2, with an expected count of 5,
    // are joined into one full row of 5 values.
    if (skipped_ && skipped_->first.size() + values.size() == static_cast<size_t>(info->expected)) {
        skipped_->first.insert(skipped_->first.end(), values.begin(), values.end());
        skipped_->second.insert(skipped_->second.end(), prints.begin(), prints.end());
        // The joined lists are copied back into the caller's vectors, so placeRecord receives the
        // whole row.
        values = skipped_->first;
        prints = skipped_->second;
        skipped_.reset();
        return BD_SUCCESS;
    }
    if (skipped_) {
        bd::logPrint("Error: CDataParser::appendToPrevSubSection failed to append in row id <%s>\n",
                     info->layoutId.c_str());
        bd::logPrint("Number of elements does not match the layout\n");
    } else {
        bd::logPrint("Internal Error: CDataParser::appendToPrevSubSection in row id <%s>\n",
                     info->layoutId.c_str());
        bd::logPrint(
            "Internal Error: If the previous subsection is invalid, a failed record should be stored.\n");
    }
    // finishRow answers this status by saving the row as a skipped subsection.
    return BD_ELEMENT_COUNT_MISMATCH;
}

// The column letter of a section name, its sub-position (section names are
// the layout's, few).
int CDataParser::subPosition(const std::string &name) {
    // Each name is parsed once, and later calls read the cached column position.
    auto it = subPositions_.find(name);
    if (it == subPositions_.end())
        it = subPositions_.emplace(name, parseColumnLetter(name.c_str())).first;
    return it->second;
}

// A complete row goes to the record of its level: headers renew or extend
// their level's record, details and group headers are handed to the buffer,
// footers fill their values back into the records they close.
int CDataParser::placeRecord(int sectIdx, const LA_SECTION &sect, int rc, Strings &values, Strings &prints,
                             const std::string &sv, bool firstRow) {
    std::string_view kind = sect.kind;
    const PlacedRow row{sectIdx, sect, rc, values, prints, sv, firstRow};
    // The section kind picks the level. Report and page headers have records of their own, and
    // group headers, details and footers go through the buffer.
    if (kind == "RH")
        return placeHeader(row, report_);
    if (kind == "PH") {
        // A page header marks the buffer with markComplete(1) before its record is placed, as a
        // page footer does.
        buf_.markComplete(1);
        return placeHeader(row, page_);
    }
    if (kind == "GH")
        return placeGroupHeader(row);
    if (kind == "DTL")
        return placeDetail(row);
    if (kind == "GF")
        return placeGroupFooter(row);
    if (kind == "PF" || kind == "RF")
        return placePageOrReportFooter(row);
    // Any other kind sets error 15112 on the converter with the kind text and stops with
    // BD_UNKNOWN_GROUP_TYPE.
    converter_->setError(15112, sect.kind);
    return BD_UNKNOWN_GROUP_TYPE;
}

int CDataParser::fillIn(const PlacedRow &row, CDInfoRecord &target) {
    return fillInRecord(row.sectIdx, row.sect, row.values, row.prints, row.sv, target);
}

// Without a previous group or detail row the kind is empty, so every comparison with "GH", "DTL"
// or "GF" fails.
std::string_view CDataParser::previousKind() const { return prev_.valid ? prev_.kind() : std::string_view(); }

// A report or page header row renews its level's record, unless the row
// before was a line of the same header.
int CDataParser::placeHeader(const PlacedRow &row, std::optional<CDInfoRecord> &level) {
    // The level gets a fresh record unless the last placed section's name begins with this
    // header's kind. For example, a second "PH" line after a "PH" section extends the same page
    // record. The replaced record is not recycled.
    if (!level || !startsWith(lastSectionName_, row.sect.kind))
        level = emptyRecord();
    level->sectionName = row.sect.name;
    return fillIn(row, *level);
}

int CDataParser::placeGroupHeader(const PlacedRow &row) {
    std::string_view name = row.sect.name;
    // g is the group number leading the section name, and sub is the section's column letter
    // position.
    int g = leadingNumber(row.sect.name), sub = subPosition(row.sect.name);
    // Any detail record is dropped, so a group header never carries detail values into the buffer.
    dropLevel(detail_);
    std::string groupValue = groupValues_.empty() ? std::string() : groupValues_.back();
    // The same header section under the same group value, after a complete subsection, is treated
    // as a duplicate and left out with a warning.
    if (prev_.valid && prev_.sect.name == name && prev_.groupValue == groupValue && subsectionComplete_) {
        bd::logPrint("XML Warning: <%s> is removed because it is duplicated.\n", row.sect.layoutId);
        return BD_SUCCESS;
    }
    // The flush decision is taken before openGroupRecord changes groups_, since it looks at the
    // groups open now.
    bool flush = groupHeaderFlushes(name, g, sub);
    int status;
    // A later column of the header just opened extends its record.
    if (previousKind() == "GH" && !groups_.empty() && groups_.back().groupNumber == g &&
        subPosition(groups_.back().sectionName) < sub)
        status = fillIn(row, groups_.back());
    else
        status = openGroupRecord(row, g);
    if (status != BD_SUCCESS)
        return status;
    // When flush is false the pending record is replaced by this combined one, not kept beside it.
    return flushToBufferArray(flush);
}

// Whether a group header row of group g (column sub) hands its record to
// the buffer as a record of its own.
bool CDataParser::groupHeaderFlushes(std::string_view name, int g, int sub) {
    // The header's record stands alone in the buffer when any of these holds: there is no previous
    // row, the previous row was the same section, the previous row was a footer or a detail, a
    // group numbered above g is open, or group g is innermost at this column or a later one.
    // Example: right after a group 1 header, a group 2 header returns false, so group 1's pending
    // record is replaced by group 2's, which already holds group 1's values.
    std::string_view prevKind = previousKind();
    bool higherOpen = false;
    for (const auto &gr : groups_)
        higherOpen |= gr.groupNumber > g;
    bool innerSame =
        !groups_.empty() && groups_.back().groupNumber == g && subPosition(groups_.back().sectionName) >= sub;
    return !prev_.valid || prev_.sect.name == name || prevKind == "GF" || prevKind == "DTL" || higherOpen ||
           innerSame;
}

// A new group record of group g, taking the values of the enclosing group's;
// an outermost group first writes what waits before it.
int CDataParser::openGroupRecord(const PlacedRow &row, int g) {
    // g and every inner group close first. When no group is left open, the waiting records are
    // written and the detail record is dropped before the new outermost group starts.
    closeGroups(g);
    if (groups_.empty()) {
        int status = writeRecords(rpt_.pageFooter != 0);
        if (status != BD_SUCCESS)
            return status;
        dropLevel(detail_);
    }
    CDInfoRecord record = takeRecord();
    // The new record copies the enclosing group's values, fill map and set list, so it starts with
    // every outer group value.
    if (!groups_.empty()) {
        record.values = groups_.back().values;
        record.filled = groups_.back().filled;
        record.set = groups_.back().set;
    }
    record.sectionName = row.sect.name;
    record.groupNumber = g;
    groups_.push_back(std::move(record));
    return fillIn(row, groups_.back());
}

// A detail row: a later line of the same record (a higher column, an rc
// not past the one before) extends the detail record, any other starts one.
int CDataParser::placeDetail(const PlacedRow &row) {
    // A footer of group number 1 just before the detail causes the waiting records to be written
    // first.
    std::string_view name = row.sect.name, prevKind = previousKind();
    int sub = subPosition(row.sect.name);
    int prevG = prev_.valid ? leadingNumber(prev_.sect.name) : 0;
    int prevSub = prev_.valid ? subPosition(prev_.sect.name) : 0;
    if (prevKind == "GF" && prevG == 1) {
        int status = writeRecords(rpt_.pageFooter != 0);
        if (status != BD_SUCCESS)
            return status;
    }
    // Example: the previous row was a DTL at column a with rc 7, and this DTL is at column b with
    // rc 7, so it continues that record.
    bool continues = prevKind == "DTL" && prevSub < sub && prev_.rc >= row.rc;
    // A new detail record is started unless the row continues one that still exists.
    if (!(continues && detail_)) {
        dropLevel(detail_);
        detail_.emplace(takeRecord());
    }
    detail_->sectionName = name;
    int status = fillIn(row, *detail_);
    if (status != BD_SUCCESS)
        return status;
    // After a different section, the pending record is kept only when the previous row was a
    // footer. After a group header, or a continuing column, flush is false, so the pending record
    // is replaced by this fuller one. After a different detail that does not continue, flush stays
    // true.
    bool flush = true;
    if (prev_.valid && prev_.sect.name != name && (prevKind != "DTL" || continues))
        flush = prevKind == "GF";
    return flushToBufferArray(flush);
}

// A group footer row: its values go back into the group's buffered records.
int CDataParser::placeGroupFooter(const PlacedRow &row) {
    std::string_view prevKind = previousKind();
    int g = leadingNumber(row.sect.name), sub = subPosition(row.sect.name);
    int prevG = prev_.valid ? leadingNumber(prev_.sect.name) : 0;
    int prevSub = prev_.valid ? subPosition(prev_.sect.name) : 0;
    // After a footer of the same or an outer group, no detail record remains to carry forward.
    if (prevKind == "GF" && prevG <= g)
        dropLevel(detail_);
    // Placement goes on without a new buffer record only when all of these hold: a previous row
    // exists, this is not the group's first row, and any previous footer is an inner group's or an
    // earlier column of this one. Otherwise the current levels are flushed as a new pending record
    // without discarding the pending one.
    bool keepGoing =
        prev_.valid && (prevKind != "GF" || prevG > g || (prevG == g && prevSub < sub)) && !row.firstRow;
    if (!keepGoing) {
        dropLevel(detail_);
        int status = flushToBufferArray(true);
        if (status != BD_SUCCESS)
            return status;
    }
    // The footer's values fill a fresh footer record, are merged into the buffered records, and
    // then any missing summaries are recovered.
    CDInfoRecord &footer = renewFooter(row.sect.name);
    int status = fillIn(row, footer);
    if (status == BD_SUCCESS)
        status = updateBufferArray("GF", g, footer);
    return status == BD_SUCCESS ? recoverAggrFields(row.sectIdx) : status;
}

int CDataParser::placePageOrReportFooter(const PlacedRow &row) {
    std::string_view kind = row.sect.kind;
    // Only the page footer marks the buffer, and only the report footer recovers summaries. Both
    // merge with group number 0.
    if (kind == "PF")
        buf_.markComplete(1);
    CDInfoRecord &footer = renewFooter(row.sect.name);
    int status = fillIn(row, footer);
    if (status == BD_SUCCESS)
        status = updateBufferArray(kind, 0, footer);
    if (status != BD_SUCCESS)
        return status;
    return kind == "RF" ? recoverAggrFields(row.sectIdx) : BD_SUCCESS;
}

// The record that a footer row fills, empty.
CDInfoRecord &CDataParser::renewFooter(std::string_view name) {
    // The previous footer record is recycled, so a reference from an earlier call is no longer
    // valid.
    dropLevel(footer_);
    footer_.emplace(takeRecord());
    footer_->sectionName = name;
    return *footer_;
}

int CDataParser::flushToBufferArray(bool flush) {
    // The record and fill map handed to the buffer are new for every flush.
    std::unique_ptr<CDRecord> record = buf_.newRecord();
    CDFilled filled = buf_.newFilled();
    // The levels from the report down: a value of a lower level replaces
    // those above it, so each field takes the lowest level's that has it.
    const CDInfoRecord *levels[4];
    size_t count = 0;
    auto take = [&](const CDInfoRecord *level, const char *what) {
        if (level == nullptr)
            return;
        // A level of the wrong size is logged and contributes nothing, rather than being indexed
        // out of range.
        if (level->values.size() != static_cast<size_t>(fields_) ||
            level->filled.size() != level->values.size()) {
            bd::logPrint(
                "Internal Error: CDataParser::flushToBufferArray. If %s exists, it should contain the "
                "record.\n",
                what);
            return;
        }
        levels[count++] = level;
    };
    // The order is report, page, innermost group, then detail. Outer groups need no entry because
    // openGroupRecord copied their values into the innermost one. Example: field 5 set to "A" in
    // the report and "B" in the detail ends as "B".
    take(report_ ? &*report_ : nullptr, "report info");
    take(page_ ? &*page_ : nullptr, "page info");
    take(groups_.empty() ? nullptr : &groups_.back(), "group info");
    take(detail_ ? &*detail_ : nullptr, "detail info");
    // The levels from the top: a lower one's value replaces the one above.
    for (size_t k = 0; k < count; ++k)
        for (int f : levels[k]->set) {
            (*record)[f] = levels[k]->values[f];
            filled[f] = 1;
        }
    // Without flush the pending record is discarded, so the new record takes its place rather than
    // following it.
    if (!flush && buf_.pending() != nullptr)
        buf_.discardPending();
    return buf_.setPending(std::move(record), std::move(filled));
}

bool CDataParser::carriesMarker(const CDFilled &map, std::string_view kind, int g) const {
    // For a fill map, indices past its end count as unset. For the bit-string overload,
    // CDBufArray::bitSet reads the bits.
    return carriesMarkerOf([&map](int f) { return f < static_cast<int>(map.size()) && map[f]; }, kind, g);
}

bool CDataParser::carriesMarker(std::string_view bits, std::string_view kind, int g) const {
    return carriesMarkerOf([bits](int f) { return CDBufArray::bitSet(bits, f); }, kind, g);
}

// For a group footer the markers are those of every group numbered g or lower, collected once per
// g in gfCarriers_. Example: markers {1:[10], 2:[11], 3:[12]} give [10, 11] for g = 2. "PF" takes
// the page markers, and any other kind takes the report markers.
const std::vector<int> &CDataParser::footerMarkers(std::string_view kind, int g) const {
    if (kind != "GF")
        return kind == "PF" ? pfMarkers_ : rfMarkers_;
    auto it = gfCarriers_.find(g);
    if (it == gfCarriers_.end()) {
        std::vector<int> fields;
        for (const auto &[group, markers] : gfMarkers_)
            if (group <= g)
                fields.insert(fields.end(), markers.begin(), markers.end());
        it = gfCarriers_.emplace(g, std::move(fields)).first;
    }
    return it->second;
}

// True as soon as one marker field of the footer is set.
template <class IsSet> bool CDataParser::carriesMarkerOf(IsSet isSet, std::string_view kind, int g) const {
    for (int f : footerMarkers(kind, g))
        if (isSet(f))
            return true;
    return false;
}

int CDataParser::updateBufferArray(std::string_view kind, int groupNumber, const CDInfoRecord &footer) {
    // Only group footer values overwrite values already present.
    bool overwrite = kind == "GF";
    if (CDFilled *map = buf_.pendingFilled()) {
        // A pending record that already carries one of the markers is left untouched, and the
        // stored records are not visited either.
        if (carriesMarker(*map, kind, groupNumber))
            return BD_SUCCESS;
        int status = buf_.updatePending(footer.values, footer.filled, overwrite);
        if (status != BD_SUCCESS)
            return status;
        // The footer's filled fields are copied into the pending map, so later footers see them as
        // present.
        for (size_t f = 0; f < map->size() && f < footer.filled.size(); ++f)
            if (footer.filled[f])
                (*map)[f] = 1;
    }
    // With no stored records, the pending record was the only one to update.
    const int last = buf_.storedCount() - 1;
    if (last < 0)
        return BD_SUCCESS;
    // The report footer goes into the newest stored record only; another
    // footer into the stored records after the newest that carries one of
    // its markers.
    int first = last;
    // The report footer leaves the newest stored record alone when that record carries a report
    // marker.
    if (kind == "RF") {
        std::string_view bits;
        int status = buf_.storedBits(last, bits);
        if (status != BD_SUCCESS)
            return status;
        if (carriesMarker(bits, kind, groupNumber))
            return BD_SUCCESS;
    } else {
        int carrier = -1;
        int status = buf_.newestStoredWhere(
            [&](std::string_view bits) { return carriesMarker(bits, kind, groupNumber); }, &carrier);
        if (status != BD_SUCCESS)
            return status;
        // Example: with stored records 0 to 4 and the newest carrier at 2, records 3 and 4 get the
        // footer. With no carrier, carrier is -1 and records 0 to 4 all get it.
        first = carrier + 1;
    }
    return buf_.mergeIntoStored(first, last, footer.values, footer.filled, overwrite);
}

// For each of the section's summaries that the newest record lacks while this row kept a value for
// it, that value is written back into the pending record or the newest stored one.
int CDataParser::recoverAggrFields(int sectIdx) {
    if (summaryValues_.empty())
        return BD_SUCCESS;
    // The newest record's map: the pending record's, the newest stored
    // record's, or the newest written record's.
    CDFilled stored;
    CDFilled *newest = buf_.pendingFilled();
    int last = buf_.storedCount() - 1;
    if (newest == nullptr && last >= 0) {
        // A stored map that can't be read ends recovery quietly with success.
        if (buf_.storedFilled(last, stored) != BD_SUCCESS)
            return BD_SUCCESS;
        newest = &stored;
    } else if (newest == nullptr) {
        newest = buf_.writtenFilled();
    }
    if (newest == nullptr)
        return BD_SUCCESS;
    const CDSectInfo *info = nullptr;
    if (sectInfoOf(sectIdx, &info) != BD_SUCCESS)
        return BD_SUCCESS;
    for (int f : info->summaries) {
        auto kept = summaryValues_.find(f);
        // Summaries already present, or without a kept value, are left as they are.
        if ((*newest)[f] || kept == summaryValues_.end())
            continue;
        const std::string &value = kept->second;
        bd::logPrint("Warning: CDataParser::recoverAggrFields() missing aggregated fields in rowID <%s>\n",
                     info->layoutId.c_str());
        bd::logPrint("Warning: Aggregated field not found in this group.  Trying to recover...\n");
        // The update record is full width with only field f filled, so the merge changes no other
        // field.
        CDRecord values(fields_);
        CDFilled filled(fields_, 0);
        values[f] = value;
        filled[f] = 1;
        if (buf_.pending() != nullptr)
            buf_.updatePending(values, filled, true);
        else if (last >= 0)
            buf_.updateStored(last, values, filled, true);
        (*newest)[f] = 1;
        // The stored map was read into a copy, so the new bit has to be written back.
        if (newest == &stored)
            buf_.setStoredFilled(last, stored);
        bd::logPrint("Warning: Aggregated field recovered.\n");
    }
    return BD_SUCCESS;
}

// The group's markers are set on the newest records back to the first record that already carries
// this group's or an outer group's marker. A pending record that carries one stops the walk at
// once. A stored carrier stops it before the written record.
void CDataParser::markGroupClosed(int groupNumber) {
    const std::vector<int> &markers = groupFooterFieldIndices(groupNumber);
    if (markers.empty())
        return;
    // From the newest record back to the first that carries a marker of
    // this or an outer group; of the written records only the newest can
    // still be looked at.
    auto mark = [&](CDFilled &map) {
        // Returning false tells the caller that a carrier was reached and marking must stop.
        if (carriesMarker(map, "GF", groupNumber))
            return false;
        for (int f : markers)
            map[f] = 1;
        return true;
    };
    if (CDFilled *pending = buf_.pendingFilled(); pending != nullptr && !mark(*pending))
        return;
    int carrier = -1;
    if (buf_.newestStoredWhere([&](std::string_view bits) { return carriesMarker(bits, "GF", groupNumber); },
                               &carrier) != BD_SUCCESS)
        return;
    // Stored records after the newest carrier are marked. With no carrier, carrier + 1 is 0 and
    // every stored record is marked.
    buf_.markStored(carrier + 1, buf_.storedCount() - 1, markers);
    if (carrier >= 0)
        return;
    if (CDFilled *written = buf_.writtenFilled())
        mark(*written);
}
