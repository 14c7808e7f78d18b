#include "cdataparser.h"

#include "bdapi.h"
#include "bdbindings.h"
#include "bdruntime.h"
#include "bodytext.h"
#include "cdbodyrecorder.h"
#include "cdconverter.h"
#include "textutil.h"
#include "xmldom.h"
#include "xmlstream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <system_error>

namespace {

// Row layout ids remembered before the memory starts over.
constexpr size_t kRowIdsKept = 4096;

int groupNumberOf(const char *name) { return leadingNumber(name); }

bool blank(const std::string &s) { return isBlank(s.c_str()); }

} // namespace

CDataParser::~CDataParser() {
    endRecording();
    spool_.finish();
    releaseLog();
}

int CDataParser::init(CDConverter *converter, LAHANDLE layout, XMHANDLE rowStore, const char *xmlPath,
                      const char *table) {
    converter_ = converter;
    layout_ = layout;
    rowStore_ = rowStore;
    int status = loadBody(xmlPath);
    if (status == BD_SUCCESS) {
        writer_.init(layout, rowStore, table, converter->kind(), false);
        if (!stagedTables_.empty())
            writer_.writeTo(stagedTables_);
        buf_.setLayout(layout);
        groupValues_.clear();
        groupFields_.clear();
        markers_.clear();
        fakeCounters_.clear();
        if (bd::laGetRptInfo(layout, &rpt_) != LA_SUCCESS || rpt_.reportId[0] == '\0' ||
            rpt_.reportDate[0] == '\0')
            status = BD_INVALID_LAYOUT_HANDLE;
    }
    return status == BD_SUCCESS ? status : bodyRead(status);
}

// The first pass: the whole document is read and what the walk needs of its
// body recorded on the tape. For a large document it runs beside the walk,
// which then writes only into staged tables before the pass has found the
// whole document well formed, and holds back what it logs until then, so
// that the log tells only what a well-formed document makes it tell; for a
// small one it runs first.
int CDataParser::loadBody(const char *xmlPath) {
    // A cursor of an earlier run reads no more of the tape made anew.
    cursor_.reset();
    int status = tape_.create();
    if (status != BD_SUCCESS)
        return status;
    xmlPath_ = xmlPath != nullptr ? xmlPath : "";
    recorded_.reset();
    {
        std::lock_guard<std::mutex> hold(endedLock_);
        recordingEnded_ = wellFormed_ = false;
    }
    spoolWrites_ = false;
    flaggedGroups_.clear();
    flaggedKnown_ = flaggedGroupsOf(layout_, flaggedGroups_);
    int codePage = xmlCodePage();
    if (readsBesideWalk(xmlPath_.c_str())) {
        try {
            recording_ = std::thread([this, codePage] { record(codePage); });
            // Writes in the middle of the body need not wait for the pass.
            spoolWrites_ = true;
            holdLog();
            return BD_SUCCESS;
        } catch (const std::system_error &) {
            // No thread to be had: the pass runs first.
        }
    }
    record(codePage);
    return recordingResult();
}

// A header that starts a page and shows no more than its group marks the
// records of its group with its marker field; the first such header of a
// group counts.
void CDataParser::addHeaderMarker(LAHANDLE layout, int s, const LA_SECTION &sect,
                                  std::map<int, std::string> &markers) {
    int g = groupNumberOf(sect.name);
    if (std::strcmp(sect.kind, "GH") != 0 || !sect.newPage || sect.markerField[0] == '\0' || markers.count(g))
        return;
    int32_t lines = 0, count = 0;
    bd::laGetNumLineInSection(layout, s, &lines);
    for (int l = 0; l < lines; ++l) {
        int32_t fieldsInLine = 0;
        bd::laGetNumFieldInLine(layout, s, l, &fieldsInLine);
        count += fieldsInLine;
    }
    if (count == 0 || (count < 2 && sect.groupByAdded))
        markers.emplace(g, sect.markerField);
}

// The groups whose page-break flag the walk needs at their start: those
// with a header marker (see openGroup). Only these keep the walk waiting for
// their end. False when the layout cannot tell.
bool CDataParser::flaggedGroupsOf(LAHANDLE layout, std::set<int> &out) {
    int32_t sections = 0;
    if (bd::laGetNumSection(layout, &sections) != LA_SUCCESS)
        return false;
    std::map<int, std::string> markers;
    for (int s = 0; s < sections; ++s) {
        LA_SECTION sect{};
        if (bd::laGetSection(layout, s, &sect) != LA_SUCCESS)
            return false;
        addHeaderMarker(layout, s, sect, markers);
    }
    for (const auto &marker : markers)
        out.insert(marker.first);
    return true;
}

bool CDataParser::readsBesideWalk(const char *xmlPath) const {
    struct stat st {};
    return xmlPath != nullptr && ::stat(xmlPath, &st) == 0 && st.st_size >= passBesideFrom_;
}

void CDataParser::holdLog() {
    if (!bd::logEnabled())
        return;
    walkLog_.clear();
    spoolLog_.clear();
    bd::holdLog(&walkLog_);
    spool_.holdLogIn(&spoolLog_);
    holdingLog_ = true;
}

// Once the walk and the spool have ended: what they held is logged in order
// when the document is well formed, else dropped.
void CDataParser::releaseLog() {
    if (!holdingLog_)
        return;
    bd::holdLog(nullptr);
    spool_.holdLogIn(nullptr);
    holdingLog_ = false;
    if (documentWellFormed()) {
        bd::LogBatch batch;
        releaseInOrder(walkLog_, spoolLog_, bd::logWrite);
    }
    walkLog_.clear();
    spoolLog_.clear();
}

int CDataParser::spoolFailure(int status) {
    if (status != BD_SUCCESS)
        bd::logMark(CDLogHold::kResume);
    return status;
}

void CDataParser::record(int codePage) {
    Recorded result;
    try {
        CDBodyRecorder recorder(tape_, codePage, cellLimit_, flaggedKnown_ ? &flaggedGroups_ : nullptr);
        CXmlStream stream;
        result.parsed = stream.parse(xmlPath_.c_str(), recorder) != 0;
        result.error = stream.getErrorText();
    } catch (...) {
        result.parsed = false;
        result.error = "the XML parser failed";
    }
    result.tape = tape_.finish();
    bool wellFormed = result.parsed && result.tape == BD_SUCCESS;
    recorded_ = std::move(result);
    std::lock_guard<std::mutex> hold(endedLock_);
    recordingEnded_ = true;
    wellFormed_ = wellFormed;
    ended_.notify_all();
}

bool CDataParser::waitWellFormed() {
    std::unique_lock<std::mutex> hold(endedLock_);
    ended_.wait(hold, [this] { return recordingEnded_; });
    return wellFormed_;
}

bool CDataParser::knownMalformed() {
    std::lock_guard<std::mutex> hold(endedLock_);
    return recordingEnded_ && !wellFormed_;
}

void CDataParser::endRecording() {
    if (recording_.joinable())
        recording_.join();
}

// The outcome of the first pass, once it has ended: BD_SUCCESS, the tape's
// failure, or BD_XML_PARSE_FAILED for a malformed document (logged once).
int CDataParser::recordingResult() {
    endRecording();
    if (!recorded_)
        return BD_INTERNAL_ERROR;
    if (recorded_->tape != BD_SUCCESS)
        return recorded_->tape;
    if (!recorded_->parsed) {
        if (!recorded_->reported) {
            // Of a malformed document the log tells only this, whatever the
            // walk beside the pass met.
            if (holdingLog_)
                walkLog_.drop();
            bd::logWrite(recorded_->error + "\n");
            converter_->setError(15057, xmlPath_.c_str());
            recorded_->reported = true;
        }
        return BD_XML_PARSE_FAILED;
    }
    return BD_SUCCESS;
}

bool CDataParser::documentWellFormed() {
    endRecording();
    return recorded_ && recorded_->parsed && recorded_->tape == BD_SUCCESS;
}

int CDataParser::bodyRead(int status) {
    int recorded = recordingResult();
    return recorded != BD_SUCCESS ? recorded : status;
}

bool CDataParser::hasGroupHeaderRow(uint64_t children, int g) {
    CDTapeCursor scan(tape_, children);
    CDTapeItem item;
    for (int depth = 0; scan.next(item) == BD_SUCCESS;) {
        if (item.tag == CDBodyTape::kEnd && depth-- == 0)
            return false;
        if (item.tag == CDBodyTape::kGroup)
            ++depth;
        if (item.tag == CDBodyTape::kRow && depth == 0) {
            int s = -1;
            const LA_SECTION *sect = sectionOfRow(item.row.layout, &s);
            if (sect != nullptr && std::strcmp(sect->kind, "GH") == 0 && groupNumberOf(sect->name) == g)
                return true;
        }
    }
    return false;
}

void CDataParser::reset() {
    endRecording();
    spool_.finish();
    releaseLog();
    buf_.clear();
    writer_.reset();
    cursor_.reset();
    tape_.close();
    fieldIndex_.clear();
    layoutIndex_.clear();
    rowIds_.clear();
    rowSections_.clear();
    groupFieldNames_.clear();
    groupHeaderMarkers_.clear();
    sectInfo_.clear();
    sectionLines_.clear();
    subPositions_.clear();
    m_memoFieldMap.clear();
    m_memoFieldExistMap.clear();
    gfMarkers_.clear();
    gfCarriers_.clear();
    spareRecords_.clear();
}

int CDataParser::fieldIndex(const std::string &name) const {
    auto it = fieldIndex_.find(name);
    return it == fieldIndex_.end() ? -1 : it->second;
}

CDInfoRecord CDataParser::emptyRecord() const {
    CDInfoRecord r;
    r.values.assign(fields_, std::string());
    r.filled.assign(fields_, 0);
    return r;
}

// The database fields, the highest group number, the footer markers and the
// group facts of the layout's sections.
int CDataParser::readLayout() {
    int32_t n = 0, sections = 0;
    if (bd::laGetNumDBField(layout_, &n) != LA_SUCCESS ||
        bd::laGetNumSection(layout_, &sections) != LA_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    fields_ = n;
    buf_.setFieldCount(n);
    for (int i = 0; i < n; ++i) {
        LA_DBFIELD f{};
        if (bd::laGetDBField(layout_, i, &f) != LA_SUCCESS)
            return BD_INVALID_LAYOUT_HANDLE;
        fieldIndex_.emplace(f.name, i);
    }
    sortKeyField_ = rpt_.sortKey[0] != '\0' ? fieldIndex(rpt_.sortKey) : kNoField;
    highestGroup_ = 0;
    for (int s = 0; s < sections; ++s) {
        LA_SECTION sect{};
        if (bd::laGetSection(layout_, s, &sect) != LA_SUCCESS)
            return BD_INVALID_LAYOUT_HANDLE;
        std::string kind = sect.kind;
        int g = groupNumberOf(sect.name);
        if (kind == "GH" || kind == "GF") {
            highestGroup_ = std::max(highestGroup_, g);
            // The first section of the number decides its group-by field.
            groupFieldNames_.emplace(g, sect.groupByAdded ? sect.groupField : "");
        }
        addHeaderMarker(layout_, s, sect, groupHeaderMarkers_);
        if (kind != "GF" && kind != "PF" && kind != "RF")
            continue;
        if (sect.markerField[0] == '\0')
            return BD_INVALID_LAYOUT_HANDLE;
        int f = fieldIndex(sect.markerField);
        if (f < 0) {
            bd::logPrint("Error: This layout field %s is not found in the array of DBfields\n",
                         sect.markerField);
            continue;
        }
        if (kind == "GF")
            gfMarkers_[g].push_back(f);
        else
            (kind == "PF" ? pfMarkers_ : rfMarkers_).push_back(f);
    }
    return BD_SUCCESS;
}

int CDataParser::run() {
    int status = readLayout();
    if (status == BD_SUCCESS)
        status = walkBody();
    status = bodyRead(status);
    // What the walk handed over is written (when the document is well
    // formed); a failure there came before anything the walk met after.
    int spooled = spoolFailure(spool_.finish());
    return spooled != BD_SUCCESS ? spooled : status;
}

// Records that still wait for a footer are only stored (and with none to
// write nothing is done), so the walk goes on beside the first pass. Records
// written in the middle of the body while the pass runs beside the walk are
// handed over to the spool, whose thread writes them in the same order with
// the same calls: at once into staged tables, else once the pass has found
// the document well formed; the walk goes on meanwhile. The last write waits
// for them and writes the rest itself.
int CDataParser::writeRecords(bool waitForComplete, bool last) {
    if (waitForComplete) {
        int status = buf_.setPending(nullptr);
        if (status != BD_SUCCESS || buf_.storedCount() == 0 || !buf_.allComplete())
            return status;
    }
    if (spoolWrites_ && !last) {
        // A malformed document, or a failed write, ends the walk here as
        // the write itself would have.
        if (knownMalformed())
            return bodyRead(BD_SUCCESS);
        if (int failed = spool_.status(); failed != BD_SUCCESS)
            return spoolFailure(failed);
        int32_t tables = 0;
        // Staged tables are written at once; others once the document is
        // known to be well formed.
        const bool staged = !stagedTables_.empty();
        if (spool_.started() || (bd::laGetNumDBTable(layout_, &tables) == LA_SUCCESS &&
                                 spool_.start(&writer_, tables, static_cast<size_t>(fields_),
                                              [this, staged] { return staged || waitWellFormed(); })))
            return buf_.writeAll(&writer_, waitForComplete, &spool_);
        // Without a spool the walk writes itself.
        spoolWrites_ = false;
    }
    int status = bodyRead(BD_SUCCESS);
    if (status == BD_SUCCESS)
        status = spoolFailure(spool_.finish());
    return status == BD_SUCCESS ? buf_.writeAll(&writer_, waitForComplete) : status;
}

int CDataParser::addFakeGroupValue(const LA_SECTION &sect, Strings &values, Strings &prints) {
    int g = groupNumberOf(sect.name);
    if (g <= 0 || static_cast<int>(groupValues_.size()) < g)
        return BD_INTERNAL_ERROR;
    std::string element = groupValues_[g - 1];
    if (blank(element)) {
        bd::logPrint("As the group value is provided, we should not need to fake by ourselve.\n");
        int counter = ++fakeCounters_[g];
        element = std::to_string(counter);
        // The group's later rows take the same value.
        groupValues_[g - 1] = element;
    }
    values.insert(values.begin(), element);
    prints.insert(prints.begin(), element);
    return BD_SUCCESS;
}

void CDataParser::trimRowCaches() {
    if (rowIds_.size() >= kRowIdsKept)
        rowIds_.clear();
    if (rowSections_.size() >= kRowIdsKept)
        rowSections_.clear();
}

const CDRowId &CDataParser::rowId(const std::string &layoutId) {
    auto it = rowIds_.find(layoutId);
    if (it != rowIds_.end())
        return it->second;
    CDRowId id;
    CStrBuf base;
    rowBaseId(layoutId.c_str(), base);
    id.base = base.getText();
    id.sub = rowSubsectionNumber(layoutId.c_str());
    return rowIds_.emplace(layoutId, std::move(id)).first->second;
}

const LA_SECTION *CDataParser::sectionOfRow(const std::string &layoutId, int *index) {
    auto it = rowSections_.find(layoutId);
    if (it == rowSections_.end()) {
        it = rowSections_.emplace(layoutId, layoutIndex(rowId(layoutId).base)).first;
    }
    if (it->second == nullptr)
        return nullptr;
    *index = it->second->first;
    return &it->second->second;
}

// The section of a row base id, cached.
const std::pair<int, LA_SECTION> *CDataParser::layoutIndex(const std::string &base) {
    auto it = layoutIndex_.find(base);
    if (it == layoutIndex_.end()) {
        int s = -1;
        LA_SECTION found{};
        if (bd::laSearchLayout(layout_, base.c_str(), &s) != LA_SUCCESS ||
            bd::laGetSection(layout_, s, &found) != LA_SUCCESS)
            return nullptr;
        it = layoutIndex_.emplace(base, std::make_pair(s, found)).first;
    }
    return &it->second;
}

std::string CDataParser::groupFieldName(int g) const {
    auto it = groupFieldNames_.find(g);
    return it == groupFieldNames_.end() ? std::string() : it->second;
}

std::string CDataParser::groupHeaderMarker(int g) const {
    auto it = groupHeaderMarkers_.find(g);
    return it == groupHeaderMarkers_.end() ? std::string() : it->second;
}

// The memo fields of a row layout's line: their positions among the line's
// elements (in element order) and where the line's elements begin.
int CDataParser::findMemoFields(const std::string &layoutId, std::vector<int> &positions, int *lineStart) {
    auto it = m_memoFieldMap.find(layoutId);
    if (it == m_memoFieldMap.end()) {
        std::vector<int> found;
        int start = 0;
        int32_t s = -1, line = -1;
        if (bd::laSearchRowLayout(layout_, layoutId.c_str(), &s, &line) != LA_SUCCESS)
            return BD_LAYOUT_NOT_FOUND;
        LA_SECTION sect{};
        const CDSectInfo *info = nullptr;
        if (bd::laGetSection(layout_, s, &sect) != LA_SUCCESS || findSectInfo(s, sect, &info) != BD_SUCCESS ||
            line < 0 || line >= static_cast<int>(info->lines.size()))
            return BD_INVALID_LAYOUT_HANDLE;
        for (int l = 0; l < line; ++l)
            start += static_cast<int>(info->lines[l].size());
        const auto &entries = info->lines[line];
        for (size_t p = 0; p < entries.size(); ++p)
            if (info->fields[entries[p].field].memo)
                found.push_back(static_cast<int>(p));
        it = m_memoFieldMap.emplace(layoutId, found).first;
        m_memoFieldExistMap[layoutId] = start;
    }
    positions = it->second;
    if (lineStart != nullptr)
        *lineStart = m_memoFieldExistMap[layoutId];
    return BD_SUCCESS;
}

// The line's elements (those from lineStart) put at the memo positions, the
// other positions of the line empty.
int CDataParser::spreadMemoElements(Strings &values, Strings &prints, int lineStart,
                                    const std::vector<int> &memo) {
    if (memo.empty() || lineStart > static_cast<int>(values.size()) ||
        values.size() - lineStart != memo.size())
        return BD_MEMO_MERGE_FAILED;
    Strings lineValues(values.begin() + lineStart, values.end());
    Strings linePrints(prints.begin() + lineStart, prints.end());
    values.resize(lineStart + memo.back() + 1);
    prints.resize(values.size());
    for (size_t p = lineStart; p < values.size(); ++p)
        values[p].clear(), prints[p].clear();
    for (size_t k = 0; k < memo.size(); ++k) {
        values[lineStart + memo[k]] = lineValues[k];
        prints[lineStart + memo[k]] = linePrints[k];
    }
    return BD_SUCCESS;
}

void CDataParser::saveSkippedSubsection(const Strings &values, const Strings &prints) {
    skipped_ = std::make_pair(values, prints);
}

int CDataParser::sectionLines(int sectIdx, int32_t *lines) {
    auto it = sectionLines_.find(sectIdx);
    if (it == sectionLines_.end()) {
        int32_t n = 0;
        if (bd::laGetNumLineInSection(layout_, sectIdx, &n) != LA_SUCCESS)
            return BD_INVALID_LAYOUT_HANDLE;
        it = sectionLines_.emplace(sectIdx, n).first;
    }
    *lines = it->second;
    return BD_SUCCESS;
}

int CDataParser::findSectInfo(int sectIdx, const LA_SECTION &sect, const CDSectInfo **out) {
    auto it = sectInfo_.find(sectIdx);
    if (it != sectInfo_.end()) {
        *out = &it->second;
        return BD_SUCCESS;
    }
    CDSectInfo info;
    int32_t lines = 0;
    if (sectionLines(sectIdx, &lines) != BD_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    info.lines.resize(lines > 0 ? lines : 0);
    for (int l = 0; l < lines; ++l) {
        int32_t count = 0;
        if (bd::laGetNumFieldInLine(layout_, sectIdx, l, &count) != LA_SUCCESS)
            return BD_INVALID_LAYOUT_HANDLE;
        for (int f = 0; f < count; ++f) {
            LA_FIELD field{};
            if (bd::laGetField(layout_, sectIdx, l, f, &field) != LA_SUCCESS)
                return BD_INVALID_LAYOUT_HANDLE;
            if (field.kind != 'D' && field.dbName[0] == '\0')
                continue;
            CDSectInfo::Field entry;
            entry.valueName = field.dbName;
            entry.printName = field.printValueName;
            entry.suppress = field.suppressDuplicates != 0;
            entry.printValue = field.printValue != 0;
            entry.memo = std::strcmp(field.fieldType, "Text") == 0;
            if (!entry.printValue && std::strcmp(field.aggrFunction, "Total") == 0 &&
                std::strcmp(field.aggrExpression, "1") == 0)
                entry.valueName += "_KXCanEvalSummary";
            int height = field.height, order = field.column;
            if (height == 0 && order == 1) {
                height = 1;
                order = -1;
            }
            if (height <= 0)
                continue;
            int id = static_cast<int>(info.fields.size());
            info.fields.push_back(entry);
            for (int k = 0; k < height; ++k) {
                if (l + k >= lines) {
                    bd::logPrint("XML Error: CDataParser::findSectInfo in row ID <%s>\n", sect.layoutId);
                    bd::logPrint("XML Error: Mulitline field's height exceeds the section's height.\n");
                    break;
                }
                info.lines[l + k].push_back({id, order});
                ++info.expected;
            }
        }
    }
    for (auto &line : info.lines)
        std::stable_sort(line.begin(), line.end(),
                         [](const auto &a, const auto &b) { return a.order < b.order; });
    // The names resolved once.
    for (CDSectInfo::Field &field : info.fields) {
        field.blankValue = blank(field.valueName);
        field.valueField = fieldIndex(field.valueName);
        field.printField = field.printValue ? fieldIndex(field.printName) : -1;
        size_t summary = field.valueName.find("_KXCanEvalSummary");
        field.summary = summary != std::string::npos;
        if (field.summary) {
            field.summaryField = fieldIndex(field.valueName.substr(0, summary));
            if (field.summaryField >= 0)
                info.summaries.push_back(field.summaryField);
        }
    }
    for (size_t l = 1; l < info.lines.size(); ++l)
        for (CDSectInfo::Entry &entry : info.lines[l])
            for (const CDSectInfo::Entry &before : info.lines[l - 1])
                entry.continued |= before.field == entry.field;
    info.markerField = fieldIndex(sect.markerField);
    info.layoutId = sect.layoutId;
    auto [pos, inserted] = sectInfo_.emplace(sectIdx, std::move(info));
    (void)inserted;
    *out = &pos->second;
    return BD_SUCCESS;
}

int CDataParser::valueTooLong(const std::string &what) {
    bd::logPrint("** Error ** The value of %s is longer than %zu bytes and cannot be kept whole\n",
                 what.c_str(), cellLimit_);
    return BD_NO_MEMORY;
}

int CDataParser::elementTooLong(const std::string &layoutId, size_t k) {
    int s = -1;
    const LA_SECTION *sect = sectionOfRow(layoutId, &s);
    const CDSectInfo *info = nullptr;
    if (sect != nullptr && findSectInfo(s, *sect, &info) == BD_SUCCESS) {
        for (const auto &line : info->lines) {
            if (k < line.size())
                return valueTooLong("field <" + info->fields[line[k].field].valueName + ">");
            k -= line.size();
        }
    }
    return valueTooLong("element " + std::to_string(k) + " of row <" + layoutId + ">");
}

int CDataParser::fieldTooLong(int f) {
    for (const auto &[name, index] : fieldIndex_)
        if (index == f)
            return valueTooLong("field <" + name + ">");
    return valueTooLong("field " + std::to_string(f));
}

std::string CDataParser::previousValue(int field) {
    CDRecord *pending = buf_.pending();
    if (pending != nullptr && !blank((*pending)[field]))
        return (*pending)[field];
    for (int r = buf_.storedCount() - 1; r >= 0; --r) {
        std::string value;
        if (buf_.getValue(r, field, value) == BD_SUCCESS && !blank(value))
            return value;
    }
    return std::string();
}

// The values of a row written into a level's record: the section's marker,
// the open groups' markers and values, the innermost sort value, then each
// element into its field.
int CDataParser::fillInRecord(int sectIdx, const LA_SECTION &sect, const Strings &values,
                              const Strings &prints, const std::string &sv, CDInfoRecord &target) {
    if (values.size() != prints.size())
        return BD_INTERNAL_ERROR;
    int32_t lines = 0;
    if (sectionLines(sectIdx, &lines) != BD_SUCCESS)
        return BD_INVALID_LAYOUT_HANDLE;
    if (lines <= 0)
        return BD_SUCCESS;
    const CDSectInfo *info = nullptr;
    int status = findSectInfo(sectIdx, sect, &info);
    if (status != BD_SUCCESS)
        return status;
    if (static_cast<int>(values.size()) != info->expected) {
        bd::logPrint(
            "XML Error: CDataParser::fillInRecord - Number of elements in row <%s> doesn't agree with "
            "layout.\n",
            sect.layoutId);
        bd::logPrint(
            "XML Error: <expected # of elements in head> = %d should equal <# of elements in body> = %d\n",
            info->expected, static_cast<int>(values.size()));
        return BD_ELEMENT_COUNT_MISMATCH;
    }
    status = fillMarkersAndGroups(*info, sv, target);
    if (status != BD_SUCCESS)
        return status;
    size_t k = 0;
    for (const auto &line : info->lines) {
        for (const CDSectInfo::Entry &entry : line) {
            if (k >= values.size())
                return BD_INTERNAL_ERROR;
            status = fillElement(info->fields[entry.field], entry.continued, values[k], prints[k], target);
            if (status != BD_SUCCESS)
                return status;
            ++k;
        }
    }
    return BD_SUCCESS;
}

// The section's marker, the markers and group-by values of the open sort
// groups and the innermost sort value.
int CDataParser::fillMarkersAndGroups(const CDSectInfo &info, const std::string &sv, CDInfoRecord &target) {
    auto set = [&](int f, const std::string &value) {
        if (f < 0)
            return false;
        target.values[f] = value;
        target.fill(f);
        return true;
    };
    static const std::string kOne = "1";
    if (!set(info.markerField, kOne))
        return BD_FIELD_NOT_FOUND;
    for (int m : markers_)
        if (m != kNoField && !set(m, kOne))
            return BD_FIELD_NOT_FOUND;
    if (groupValues_.size() != groupFields_.size())
        return BD_INTERNAL_ERROR;
    for (size_t k = 0; k < groupFields_.size(); ++k)
        if (groupFields_[k] != kNoField && !set(groupFields_[k], groupValues_[k]))
            return BD_FIELD_NOT_FOUND;
    if (!sv.empty() && sortKeyField_ != kNoField && !set(sortKeyField_, sv))
        bd::logPrint("Fail to set the innermost sortgroup value <%s>\n", sv.c_str());
    return BD_SUCCESS;
}

// One element and its print value into the field's database fields: a
// summary is only noted, a blank suppress-if-duplicate value takes the one
// before, and a field that continues from the line before is appended to.
int CDataParser::fillElement(const CDSectInfo::Field &field, bool continued, const std::string &element,
                             const std::string &elementPrint, CDInfoRecord &target) {
    if (field.blankValue)
        return BD_SUCCESS;
    if (field.summary) {
        if (field.summaryField >= 0)
            summaryValues_[field.summaryField] = element;
        return BD_SUCCESS;
    }
    int vf = field.valueField, pf = field.printField;
    if (vf < 0 || (field.printValue && pf < 0))
        return BD_FIELD_NOT_FOUND;
    std::string suppressed, suppressedPrint;
    const std::string *value = &element, *print = &elementPrint;
    if (field.suppress && blank(element)) {
        suppressed = previousValue(vf);
        value = &suppressed;
        if (pf >= 0) {
            suppressedPrint = previousValue(pf);
            print = &suppressedPrint;
        }
    }
    if (continued) {
        if (!appendContinued(vf, *value, target))
            return fieldTooLong(vf);
        if (!appendContinued(pf, *print, target))
            return fieldTooLong(pf);
        return BD_SUCCESS;
    }
    target.values[vf] = *value;
    target.fill(vf);
    if (pf >= 0) {
        if (blank(*print) && !blank(*value)) {
            bd::logPrint("** XML Error ** Missing print value in field <%s>\n", field.valueName.c_str());
            bd::logPrint("** XML Error ** The actual value will be used\n");
            print = value;
        }
        target.values[pf] = *print;
        target.fill(pf);
    }
    return BD_SUCCESS;
}

// A field continued from the line before gets the value after a blank;
// false when the cell would grow past its limit.
bool CDataParser::appendContinued(int f, const std::string &v, CDInfoRecord &target) {
    if (f < 0 || v.empty())
        return true;
    bool separated = !blank(target.values[f]);
    if (target.values[f].size() + separated + v.size() > cellLimit_)
        return false;
    if (separated)
        target.values[f] += " ";
    target.values[f] += v;
    target.fill(f);
    return true;
}
