// CDataParser: turns the XML body of a report into flat records of the
// layout's database fields: it walks sort groups and rows, merges rows that
// belong together (subsections, memo continuations), assembles each record
// from the report, page, group and detail levels, back-fills footer values
// into buffered records and writes them through CDExtractorDB.
//
// The body is read in two streaming passes, so memory stays bounded whatever
// its size: a first pass parses the whole document once and records what the
// walk reads on a tape; run walks the tape, looking ahead past the nodes it
// skips to the next sibling only. The first pass may run beside the walk;
// no status but that of the parse is answered before it has found the
// whole document well formed, and only staged tables are written before.
#pragma once

#include "cdbodytape.h"
#include "cdbufarray.h"
#include "cdextractordb.h"
#include "cdloghold.h"
#include "cdrecordspool.h"
#include "laapi.h"
#include "xmapi.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

class CDConverter;

// The open record of one level (report, page, group, detail).
struct CDInfoRecord {
    std::string sectionName;
    int groupNumber = 0;
    CDRecord values;
    CDFilled filled;
    // The filled fields, in the order they were first filled.
    std::vector<int> set;

    void fill(int f) {
        if (!filled[f]) {
            filled[f] = 1;
            set.push_back(f);
        }
    }
};

// Per section: its counted fields, per line the fields present there, and
// the database fields they name, resolved once.
struct CDSectInfo {
    struct Field {
        std::string valueName, printName;
        bool suppress = false, printValue = false, memo = false;
        // Database field numbers (-1: none) of the value name as it stands,
        // of the print-value name (with the print-value flag), and of a
        // summary that the report evaluates itself.
        int valueField = -1, printField = -1, summaryField = -1;
        bool blankValue = false, summary = false;
    };
    struct Entry {
        int field;
        int order;
        bool continued = false; // the field was on the line before too
    };
    std::vector<Field> fields;
    std::vector<std::vector<Entry>> lines;
    int expected = 0;
    std::string layoutId;
    int markerField = -1;
    std::vector<int> summaries; // the summaryField of each summary, when any
};

// A row layout id's parts: the base id (the section's layout id) and the
// subsection number.
struct CDRowId {
    std::string base;
    int sub = 0;
};

struct CDRowInfo {
    bool valid = false;
    int section = -1;
    LA_SECTION sect{};
    int rc = 0;
    std::string groupValue;
    std::string_view kind() const { return sect.kind; }
};

class CDataParser {
  public:
    // pageSize and cellLimit other than the defaults are for tests.
    explicit CDataParser(int pageSize = CDPagedRecordStore::kPageSize, size_t cellLimit = kMaxCellBytes)
        : cellLimit_(cellLimit), buf_(pageSize) {}
    virtual ~CDataParser();
    CDataParser(const CDataParser &) = delete;
    CDataParser &operator=(const CDataParser &) = delete;

    int init(CDConverter *converter, LAHANDLE layout, XMHANDLE rowStore, const char *xmlPath,
             const char *table);
    int run();
    void reset();
    // Before init: the report's tables are written under these names, which
    // are published only once the document is known to be well formed; so
    // the writing need not wait for that.
    void writeTo(std::vector<std::string> tables) { stagedTables_ = std::move(tables); }
    // After run: whether the first pass read the whole document well formed.
    virtual bool documentWellFormed();
    // After run: the records written whole to every report table.
    uint64_t wholeRecords() const { return writer_.wholeRecords(); }
    // Whether the first pass over the document at xmlPath runs beside the
    // walk (so the walk's writes go to staged tables); without a log, from
    // passBesideFrom bytes on (for tests; small documents are read first:
    // a thread and the hand-over cost more than the pass).
    virtual bool readsBesideWalk(const char *xmlPath) const;
    void passBesideFrom(long bytes) { passBesideFrom_ = bytes; }

  protected:
    using Strings = std::vector<std::string>;

    // Sort groups nested deeper than this are refused: real reports nest a
    // few levels, and the walk recurses once per level.
    static constexpr int kMaxGroupDepth = 256;
    // A marker or group-by field that a group does not name.
    static constexpr int kNoField = -2;

    // The passes over the body: reading the document (57 when it is not well
    // formed) and walking its body, then writing what is left; and the status
    // of a call once the document has been read (57 for a malformed one,
    // else status).
    virtual int loadBody(const char *xmlPath);
    virtual int walkBody();
    virtual int bodyRead(int status);

    // Parts of the walk that do not depend on how the body is read.
    // A sort group of number g opens: its value, its group-by field and, with
    // headerMarker, the marker of its group header go on the stacks.
    void openGroup(int g, const std::string &value, bool headerMarker);
    int closeGroup(int g);
    // The fake group value that a row of a fake group-by section starts with;
    // the row's section kind ("" for an unknown layout).
    int startRow(const std::string &layoutId, Strings &values, Strings &prints, std::string &kind);
    bool isLaterSubsection(const std::string &nextId, const std::string &layoutId);
    // A following row of the same record (same base id and rc) joined to the
    // current one: a later subsection appends its elements, a row of the
    // same layout id continues the memo fields. current and memo follow.
    int joinContinuation(std::string &current, std::vector<int> &memo, const std::string &id,
                         const Strings &more, const Strings &morePrints, Strings &values, Strings &prints);
    // Element k of the row id that follows current (of the same record) is
    // too long: logged with the field it would have joined; BD_NO_MEMORY.
    int continuationTooLong(const std::string &current, const std::vector<int> &memo, const std::string &id,
                            const Strings &values, size_t k);
    // A sort group g that would open level depth + 1, beyond the bound:
    // logged, its text naming the level and the bound; BD_INVALID_XML_DATA.
    int groupsTooDeep(int g, int depth);
    // A row of layoutId and rc was followed by one of the same layout and rc
    // that is no continuation of its memo fields: two records that share an
    // rc. Refused (BD_MEMO_MERGE_FAILED, its text naming the section and the
    // rc) rather than dropping the record.
    int memoJoinFailed(const std::string &layoutId, int rc, int position);
    // The collected row processed, with the subsection state and its logs.
    int finishRow(const std::string &kind, const std::string &layoutId, int rc, Strings &values,
                  Strings &prints, const std::string &sv, bool &firstRow, int position);
    // last: the write at the end of the body.
    int writeRecords(bool waitForComplete, bool last = false);
    // The section of a row layout id and its index; null when the layout has none.
    const LA_SECTION *sectionOfRow(const std::string &layoutId, int *index);
    // Valid until trimRowCaches, which the walk calls between rows.
    const CDRowId &rowId(const std::string &layoutId);
    void trimRowCaches();
    int findMemoFields(const std::string &layoutId, std::vector<int> &positions, int *lineStart = nullptr);
    // A value that would be longer than a record keeps: element k of the
    // values of a row of layoutId, or database field f. Logged with its
    // field; BD_NO_MEMORY.
    int elementTooLong(const std::string &layoutId, size_t k);
    int fieldTooLong(int f);
    size_t cellLimit() const { return cellLimit_; }

    CDConverter *converter_ = nullptr;
    LAHANDLE layout_ = 0;

  private:
    // What the first pass ended with.
    struct Recorded {
        bool parsed = false;
        std::string error;
        int tape = 0;
        bool reported = false;
    };
    void record(int codePage);
    void endRecording();
    int recordingResult();
    static void addHeaderMarker(LAHANDLE layout, int s, const LA_SECTION &sect,
                                std::map<int, std::string> &markers);
    static bool flaggedGroupsOf(LAHANDLE layout, std::set<int> &out);
    // What the walk and the spool log is held back while the pass runs
    // beside the walk (with a log on), and released at the end.
    void holdLog();
    void releaseLog();
    // A failure of the spool as the walk meets it: the walk's messages from
    // the failed batch to here are left out of the log.
    int spoolFailure(int status);
    // Waits until the first pass has ended; whether it found the document
    // well formed (any thread). Whether it has ended and found it not.
    bool waitWellFormed();
    bool knownMalformed();
    // Whether a row of group g's header is among the group's children, which
    // the tape holds from offset children.
    bool hasGroupHeaderRow(uint64_t children, int g);

    int walkNodes(int depth, bool firstRow);
    int handleRow(CDTapeRow &row, int position, bool &firstRow);
    int readElements(const CDTapeRow &row, Strings &values, Strings &prints, size_t *tooLong);
    int readElements(CDTapeRow &&row, Strings &values, Strings &prints, size_t *tooLong);
    int nextRow(const CDTapeItem **found);
    int readRowAttrs(const CDTapeRow &row, std::string &layoutId, int &rc, std::string *sv);
    int combineMemoField(const std::string &layoutId, int rc, Strings &values, Strings &prints);

    int addFakeGroupValue(const LA_SECTION &sect, Strings &values, Strings &prints);
    int processRow(const std::string &layoutId, int rc, Strings &values, Strings &prints,
                   const std::string &sv, bool &firstRow);
    int placeRecord(int sectIdx, const LA_SECTION &sect, int rc, Strings &values, Strings &prints,
                    const std::string &sv, bool firstRow);
    // A complete row on its way to its level's record.
    struct PlacedRow {
        int sectIdx;
        const LA_SECTION &sect;
        int rc;
        Strings &values;
        Strings &prints;
        const std::string &sv;
        bool firstRow;
    };
    // The steps of placeRecord by section kind.
    int placeHeader(const PlacedRow &row, std::optional<CDInfoRecord> &level);
    int placeGroupHeader(const PlacedRow &row);
    bool groupHeaderFlushes(std::string_view name, int g, int sub);
    int openGroupRecord(const PlacedRow &row, int g);
    int placeDetail(const PlacedRow &row);
    int placeGroupFooter(const PlacedRow &row);
    int placePageOrReportFooter(const PlacedRow &row);
    int fillIn(const PlacedRow &row, CDInfoRecord &target);
    // The section kind of the row before ("" when none).
    std::string_view previousKind() const;
    int appendToPrevSubSection(int sectIdx, Strings &values, Strings &prints, bool *merged);
    int fillInRecord(int sectIdx, const LA_SECTION &sect, const Strings &values, const Strings &prints,
                     const std::string &sv, CDInfoRecord &target);
    // The steps of fillInRecord.
    int fillMarkersAndGroups(const CDSectInfo &info, const std::string &sv, CDInfoRecord &target);
    int fillElement(const CDSectInfo::Field &field, bool continued, const std::string &element,
                    const std::string &elementPrint, CDInfoRecord &target);
    bool appendContinued(int f, const std::string &v, CDInfoRecord &target);
    int flushToBufferArray(bool flush);
    int updateBufferArray(std::string_view kind, int groupNumber, const CDInfoRecord &footer);
    int recoverAggrFields(int sectIdx);
    void markGroupClosed(int groupNumber);
    void closeGroups(int groupNumber);

    int findSectInfo(int sectIdx, const LA_SECTION &sect, const CDSectInfo **out);
    int sectionLines(int sectIdx, int32_t *lines);
    int sectInfoOf(int sectIdx, const CDSectInfo **info);
    int fieldIndex(const std::string &name) const;
    std::string groupFieldName(int g) const;
    std::string groupHeaderMarker(int g) const;
    int spreadMemoElements(Strings &values, Strings &prints, int lineStart, const std::vector<int> &memo);
    void saveSkippedSubsection(const Strings &values, const Strings &prints);
    const std::pair<int, LA_SECTION> *layoutIndex(const std::string &baseId);
    const std::vector<int> &groupFooterFieldIndices(int groupNumber);
    int sectionFieldNames(int sectIdx, std::vector<int> &valueFields, std::vector<int> &printFields);
    std::vector<int> summaryFieldIndices(int sectIdx);
    // Whether a record's map carries the marker of a footer of kind (of
    // group g or an outer group for "GF"); the map as the pending record's
    // or as a stored record's bits.
    bool carriesMarker(const CDFilled &map, std::string_view kind, int g) const;
    bool carriesMarker(std::string_view bits, std::string_view kind, int g) const;
    template <class IsSet> bool carriesMarkerOf(IsSet isSet, std::string_view kind, int g) const;
    // The marker fields of footers of kind (of group g or an outer group for
    // "GF").
    const std::vector<int> &footerMarkers(std::string_view kind, int g) const;
    std::string previousValue(int field);
    int subPosition(const std::string &name);
    CDInfoRecord emptyRecord() const;
    // An empty record made from the memory of one given back; a record given
    // back; a level's record given back and gone.
    CDInfoRecord takeRecord();
    void giveBack(CDInfoRecord &&record);
    void dropLevel(std::optional<CDInfoRecord> &level);
    CDInfoRecord &renewFooter(std::string_view name);
    int readLayout();

    int valueTooLong(const std::string &what);

    size_t cellLimit_;
    long passBesideFrom_ = 1 << 20;
    XMHANDLE rowStore_ = 0;
    LA_RPTINFO rpt_{};
    int fields_ = 0;
    int highestGroup_ = 0;
    int sortKeyField_ = kNoField;
    CDBodyTape tape_;
    std::string xmlPath_;
    std::vector<std::string> stagedTables_;
    std::set<int> flaggedGroups_;
    bool flaggedKnown_ = false;
    std::thread recording_;
    std::optional<Recorded> recorded_;
    std::optional<CDTapeCursor> cursor_;
    CDExtractorDB writer_;
    CDBufArray buf_;
    // A row's id, values and texts as the walk reads it: kept from row to
    // row so that their memory is reused.
    std::string rowLayout_, rowSv_, rowKind_;
    Strings rowValues_, rowPrints_;

    std::map<std::string, int> fieldIndex_;
    std::map<std::string, std::pair<int, LA_SECTION>> layoutIndex_;
    // Per row layout id: its parts and its section (null for none), both
    // taken from the layout once; forgotten between rows when they grow large.
    std::unordered_map<std::string, CDRowId> rowIds_;
    std::unordered_map<std::string, const std::pair<int, LA_SECTION> *> rowSections_;
    // Per group number of the layout's sections: the group-by field of a
    // fake group-by section and the marker of a header that starts a page.
    std::map<int, std::string> groupFieldNames_, groupHeaderMarkers_;
    std::map<int, CDSectInfo> sectInfo_;
    std::unordered_map<std::string, int> subPositions_;
    std::map<int, int32_t> sectionLines_;
    // Row layout id to its line's memo positions and where the line's
    // elements begin in the row's list.
    std::map<std::string, std::vector<int>> m_memoFieldMap;
    std::map<std::string, int> m_memoFieldExistMap;
    std::map<int, int> fakeCounters_;
    std::map<int, std::vector<int>> gfMarkers_; // group number -> GF marker fields
    // group number -> the GF marker fields of that group and the outer ones
    mutable std::map<int, std::vector<int>> gfCarriers_;
    std::vector<int> pfMarkers_, rfMarkers_;

    // One entry per open sort group: its value, and the field numbers of its
    // group-by field and marker (kNoField when it names none, -1 for a name
    // that is no database field).
    Strings groupValues_;
    std::vector<int> groupFields_, markers_;

    std::optional<CDInfoRecord> report_, page_, detail_, footer_;
    std::vector<CDInfoRecord> groups_;
    static constexpr size_t kSpareRecords = 16;
    std::vector<CDInfoRecord> spareRecords_;
    CDRowInfo prev_;
    std::string lastSectionName_;
    bool subsectionComplete_ = true;
    std::optional<std::pair<Strings, Strings>> skipped_;
    std::map<int, std::string> summaryValues_;

    // The end of the first pass, for the spool's thread.
    std::mutex endedLock_;
    std::condition_variable ended_;
    bool recordingEnded_ = false, wellFormed_ = false;
    // Writes in the middle of the body go to the spool (the first pass runs
    // beside the walk). Last, so that its thread ends first.
    bool spoolWrites_ = false;
    bool holdingLog_ = false;
    CDLogHold walkLog_, spoolLog_;
    CDRecordSpool spool_;
};
