// CDataParser: turns the XML body of a report into flat records of the
// layout's database fields: it walks sort groups and rows, merges rows that
// belong together (subsections, memo continuations), assembles each record
// from the report, page, group and detail levels, back-fills footer values
// into buffered records and writes them through CDExtractorDB.
#pragma once

#include "cdbufarray.h"
#include "cdextractordb.h"
#include "laapi.h"
#include "xmapi.h"
#include "xmldom.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

class CDConverter;

// The open record of one level (report, page, group, detail).
struct CDInfoRecord {
    std::string sectionName;
    int groupNumber = 0;
    CDRecord values;
    CDFilled filled;
};

// Per section: its counted fields and, per line, the fields present there.
struct CDSectInfo {
    struct Field {
        std::string valueName, printName;
        bool suppress = false, printValue = false, memo = false;
    };
    struct Entry {
        int field;
        int order;
    };
    std::vector<Field> fields;
    std::vector<std::vector<Entry>> lines;
    int expected = 0;
};

struct CDRowInfo {
    bool valid = false;
    int section = -1;
    LA_SECTION sect{};
    int rc = 0;
    std::string groupValue;
    std::string kind() const { return sect.kind; }
};

class CDataParser {
  public:
    // pageSize other than the default is for tests.
    explicit CDataParser(int pageSize = CDPagedRecordStore::kPageSize) : buf_(pageSize) {}

    int init(CDConverter *converter, LAHANDLE layout, XMHANDLE rowStore, const char *xmlPath,
             const char *table);
    int run();
    void reset();

  private:
    using Strings = std::vector<std::string>;

    // Sort groups nested deeper than this are refused as a malformed body:
    // real reports nest a few levels, and the walk recurses once per level.
    static constexpr int kMaxGroupDepth = 256;

    // Siblings are followed node by node: a DOM child list answers an index
    // in linear time. depth counts the sort groups around first.
    int walkNodes(const CXmlNode &first, int depth, bool firstRow);
    int handleRow(CXmlNode &current, int position, bool &firstRow);
    int readElements(const CXmlNode &row, Strings &values, Strings &prints);
    int nextRowNode(const CXmlNode &from, CXmlNode &found);
    int readRowAttrs(const CXmlNode &row, std::string &layoutId, int &rc, std::string *sv);
    int combineMemoField(CXmlNode &current, const std::string &layoutId, int rc, Strings &values,
                         Strings &prints);
    int addFakeGroupValue(const LA_SECTION &sect, Strings &values, Strings &prints);
    int processRow(const std::string &layoutId, int rc, Strings &values, Strings &prints,
                   const std::string &sv, bool &firstRow);
    int placeRecord(int sectIdx, const LA_SECTION &sect, int rc, Strings &values, Strings &prints,
                    const std::string &sv, bool firstRow);
    int appendToPrevSubSection(int sectIdx, Strings &values, Strings &prints, bool *merged);
    int fillInRecord(int sectIdx, const LA_SECTION &sect, const Strings &values, const Strings &prints,
                     const std::string &sv, CDInfoRecord &target);
    int flushToBufferArray(bool flush);
    int updateBufferArray(const std::string &kind, int groupNumber, const CDInfoRecord &footer);
    int recoverAggrFields(int sectIdx);
    void markGroupClosed(int groupNumber);
    int writeRecords(bool waitForComplete);
    void closeGroups(int groupNumber);

    int findSectInfo(int sectIdx, const LA_SECTION &sect, const CDSectInfo **out);
    int fieldIndex(const std::string &name) const;
    int sectionOfRow(const std::string &layoutId, int *index, LA_SECTION *sect);
    std::string groupFieldName(int g);
    std::string groupHeaderMarker(int g);
    int findMemoFields(const std::string &layoutId, std::vector<int> &positions, int *lineStart = nullptr);
    int spreadMemoElements(Strings &values, Strings &prints, int lineStart, const std::vector<int> &memo);
    void saveSkippedSubsection(const Strings &values, const Strings &prints);
    int layoutIndex(const std::string &baseId, int *index, LA_SECTION *sect);
    const std::vector<int> &groupFooterFieldIndices(int groupNumber);
    int sectionFieldNames(int sectIdx, std::vector<int> &valueFields, std::vector<int> &printFields);
    std::vector<int> summaryFieldIndices(int sectIdx);
    bool hasPageBreak(const CXmlNode &first);
    bool hasGroupHeaderRow(const CXmlNode &first, int g);
    bool carriesMarker(const CDFilled &map, const std::string &kind, int g) const;
    std::string previousValue(int field);
    CDInfoRecord emptyRecord() const;

    CDConverter *converter_ = nullptr;
    LAHANDLE layout_ = 0;
    XMHANDLE rowStore_ = 0;
    LA_RPTINFO rpt_{};
    int fields_ = 0;
    int highestGroup_ = 0;
    CXmlParser xml_;
    CDExtractorDB writer_;
    CDBufArray buf_;

    std::map<std::string, int> fieldIndex_;
    std::map<std::string, std::pair<int, LA_SECTION>> layoutIndex_;
    std::map<int, std::string> groupFieldNames_, groupHeaderMarkers_;
    std::map<int, CDSectInfo> sectInfo_;
    // Row layout id to its line's memo positions and where the line's
    // elements begin in the row's list.
    std::map<std::string, std::vector<int>> m_memoFieldMap;
    std::map<std::string, int> m_memoFieldExistMap;
    std::map<int, int> fakeCounters_;
    std::map<int, std::vector<int>> gfMarkers_; // group number -> GF marker fields
    std::vector<int> pfMarkers_, rfMarkers_;

    Strings groupValues_, groupFields_, markers_;

    std::optional<CDInfoRecord> report_, page_, detail_;
    std::vector<CDInfoRecord> groups_;
    CDRowInfo prev_;
    std::string lastSectionName_;
    bool subsectionComplete_ = true;
    std::optional<std::pair<Strings, Strings>> skipped_;
    std::vector<CDFilled> filledMaps_;
    std::map<int, std::string> summaryValues_;
};
