#include "cdataparser.h"

#include "bdapi.h"
#include "bdbindings.h"
#include "bdruntime.h"
#include "bodytext.h"
#include "cdconverter.h"
#include "textutil.h"

#include <xercesc/dom/DOMNode.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

std::string text(const CStrBuf &s) { return s.getText(); }

std::string baseId(const std::string &id) {
    CStrBuf out;
    rowBaseId(id.c_str(), out);
    return out.getText();
}

int subNumber(const std::string &id) { return rowSubsectionNumber(id.c_str()); }

int groupNumberOf(const char *name) { return leadingNumber(name); }

bool blank(const std::string &s) { return isBlank(s.c_str()); }

CXmlNode nextSibling(const CXmlNode &n) {
    CXmlNode s;
    s.setCodePage(n.codePage());
    if (!n.isNull())
        s.attach(n.domNode()->getNextSibling());
    return s;
}

CXmlNode firstChild(const CXmlNode &n) {
    CXmlNode s;
    s.setCodePage(n.codePage());
    if (!n.isNull())
        s.attach(n.domNode()->getFirstChild());
    return s;
}

bool skippedName(const std::string &n) {
    return n == "emptyline" || n == "pagebreak" || n == "#comment" || n == "#text";
}

} // namespace

int CDataParser::init(CDConverter *converter, LAHANDLE layout, XMHANDLE rowStore, const char *xmlPath,
                      const char *table) {
    converter_ = converter;
    layout_ = layout;
    rowStore_ = rowStore;
    if (!xml_.parse(xmlPath)) {
        bd::logPrint("%s\n", xml_.getErrorText());
        converter->setError(15057, xmlPath);
        return BD_XML_PARSE_FAILED;
    }
    writer_.init(layout, rowStore, table, converter->kind(), false);
    buf_.setLayout(layout);
    groupValues_.clear();
    groupFields_.clear();
    markers_.clear();
    fakeCounters_.clear();
    if (bd::laGetRptInfo(layout, &rpt_) != LA_SUCCESS || rpt_.reportId[0] == '\0' ||
        rpt_.reportDate[0] == '\0')
        return BD_INVALID_LAYOUT_HANDLE;
    return BD_SUCCESS;
}

void CDataParser::reset() {
    buf_.clear();
    writer_.reset();
    fieldIndex_.clear();
    layoutIndex_.clear();
    groupFieldNames_.clear();
    groupHeaderMarkers_.clear();
    sectInfo_.clear();
    m_memoFieldMap.clear();
    m_memoFieldExistMap.clear();
    gfMarkers_.clear();
    filledMaps_.clear();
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

int CDataParser::run() {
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
    highestGroup_ = 0;
    for (int s = 0; s < sections; ++s) {
        LA_SECTION sect{};
        if (bd::laGetSection(layout_, s, &sect) != LA_SUCCESS)
            return BD_INVALID_LAYOUT_HANDLE;
        std::string kind = sect.kind;
        if (kind == "GH" || kind == "GF")
            highestGroup_ = std::max(highestGroup_, groupNumberOf(sect.name));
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
            gfMarkers_[groupNumberOf(sect.name)].push_back(f);
        else
            (kind == "PF" ? pfMarkers_ : rfMarkers_).push_back(f);
    }
    CXmlNode root;
    if (!xml_.getRootElement(root))
        return BD_NO_ROOT_ELEMENT;
    CXmlNodeList bodies;
    CXmlNode body;
    if (!root.getElementsByTagName("body", bodies) || !bodies.item(0, body)) {
        CStrBuf name;
        root.getNodeName(name);
        if (text(name) != "body")
            return BD_INVALID_BODY;
        body = root;
    }
    CXmlNodeList children;
    if (!body.getChildNodes(children))
        return BD_INVALID_ROW;
    if (children.isEmpty())
        return BD_SUCCESS;
    int status = walkNodes(firstChild(body), 0, false);
    if (status != BD_SUCCESS)
        return status;
    // Whatever is left is written, complete or not.
    return writeRecords(false);
}

int CDataParser::writeRecords(bool waitForComplete) { return buf_.writeAll(&writer_, waitForComplete); }

int CDataParser::walkNodes(const CXmlNode &first, int depth, bool firstRow) {
    int position = 0;
    for (CXmlNode node = first; !node.isNull(); node = nextSibling(node), ++position) {
        CStrBuf nameBuf;
        if (!node.getNodeName(nameBuf))
            return BD_INVALID_NODE_NAME;
        std::string name = text(nameBuf);
        if (name == "sortgroup") {
            CStrBuf id, value;
            node.getAttribute("id", id);
            if (blank(text(id)))
                return BD_INVALID_SORTGROUP_ID;
            int g = std::atoi(id.getText());
            if (!node.getAttribute("groupvalue", value)) {
                bd::logPrint("** XML Error ** Failed to get sort group value with sortgroup ID = %d\n", g);
                return BD_INVALID_GROUP_VALUE;
            }
            CXmlNodeList children;
            if (!node.getChildNodes(children) || children.isEmpty())
                continue;
            if (depth >= kMaxGroupDepth) {
                bd::logPrint("** XML Error ** Sort groups are nested deeper than %d levels\n",
                             kMaxGroupDepth);
                return BD_INVALID_BODY;
            }
            CXmlNode child = firstChild(node);
            groupValues_.push_back(text(value));
            groupFields_.push_back(groupFieldName(g));
            closeGroups(g);
            markers_.push_back(hasPageBreak(child) && !hasGroupHeaderRow(child, g) ? groupHeaderMarker(g)
                                                                                   : std::string());
            int status = walkNodes(child, depth + 1, true);
            if (status != BD_SUCCESS)
                return status;
            markGroupClosed(g);
            if (groupValues_.empty() || groupFields_.empty() || markers_.empty())
                return BD_INTERNAL_ERROR;
            groupValues_.pop_back();
            groupFields_.pop_back();
            markers_.pop_back();
            firstRow = false;
        } else if (name == "row") {
            int status = handleRow(node, position, firstRow);
            if (status != BD_SUCCESS)
                return status;
        } else if (!skippedName(name)) {
            bd::logPrint("** XML Warning ** Unknown tag <%s>\n", name.c_str());
        }
    }
    return BD_SUCCESS;
}

int CDataParser::readRowAttrs(const CXmlNode &row, std::string &layoutId, int &rc, std::string *sv) {
    CStrBuf layout, count;
    row.getAttribute("layout", layout);
    if (blank(text(layout)))
        return BD_INVALID_ROW_LAYOUT;
    row.getAttribute("rc", count);
    if (blank(text(count)))
        return BD_INVALID_RECORD_COUNT;
    layoutId = text(layout);
    rc = std::atoi(count.getText());
    if (sv != nullptr) {
        CStrBuf value;
        sv->clear();
        if (row.hasAttribute("sv") && row.getAttribute("sv", value))
            *sv = text(value);
    }
    return BD_SUCCESS;
}

// The row's "e" children in document order (walked as siblings: a tag-name
// list per row would fill the parser's list cache).
int CDataParser::readElements(const CXmlNode &row, Strings &values, Strings &prints) {
    if (row.isNull())
        return BD_INVALID_E;
    try {
        for (CXmlNode e = firstChild(row); !e.isNull(); e = nextSibling(e)) {
            CStrBuf name, value, pv;
            if (!e.getNodeName(name))
                return BD_INVALID_E;
            if (text(name) != "e")
                continue;
            if (!e.getText(value))
                return BD_E_TEXT_FAILED;
            e.getAttribute("pv", pv);
            values.push_back(text(value));
            prints.push_back(text(pv));
        }
    } catch (const std::bad_alloc &) {
        return BD_NO_MEMORY;
    }
    return BD_SUCCESS;
}

// The next "row" sibling after from (null when the next node that the
// walk does not skip is no row, or there is none).
int CDataParser::nextRowNode(const CXmlNode &from, CXmlNode &found) {
    found = CXmlNode();
    for (CXmlNode node = nextSibling(from); !node.isNull(); node = nextSibling(node)) {
        CStrBuf name;
        if (!node.getNodeName(name))
            return BD_INVALID_NODE_NAME;
        if (skippedName(text(name)))
            continue;
        if (text(name) == "row")
            found = node;
        return BD_SUCCESS;
    }
    return BD_SUCCESS;
}

int CDataParser::handleRow(CXmlNode &current, int position, bool &firstRow) {
    CXmlNode row = current;
    std::string layoutId, sv;
    int rc = 0;
    int status = readRowAttrs(row, layoutId, rc, &sv);
    if (status != BD_SUCCESS)
        return status;
    Strings values, prints;
    int sectIdx = -1;
    LA_SECTION sect{};
    if (sectionOfRow(layoutId, &sectIdx, &sect) == BD_SUCCESS && sect.groupByAdded) {
        status = addFakeGroupValue(sect, values, prints);
        if (status != BD_SUCCESS)
            return status;
    }
    status = readElements(row, values, prints);
    if (status != BD_SUCCESS)
        return status;
    // Subsections: following rows of the same base id with higher numbers.
    for (;;) {
        CXmlNode nextRow;
        status = nextRowNode(current, nextRow);
        if (status != BD_SUCCESS)
            return status;
        if (nextRow.isNull())
            break;
        CStrBuf nl;
        nextRow.getAttribute("layout", nl);
        std::string nextId = text(nl);
        if (baseId(nextId) != baseId(layoutId) || subNumber(nextId) <= subNumber(layoutId))
            break;
        status = readElements(nextRow, values, prints);
        if (status == BD_SUCCESS)
            status = readRowAttrs(nextRow, layoutId, rc, nullptr);
        if (status != BD_SUCCESS)
            return status;
        current = nextRow;
    }
    // Memo continuation rows: same layout id and record counter.
    CXmlNode nextRow;
    status = nextRowNode(current, nextRow);
    if (status != BD_SUCCESS)
        return status;
    if (!nextRow.isNull()) {
        std::string nextId;
        int nextRc = 0;
        if (readRowAttrs(nextRow, nextId, nextRc, nullptr) == BD_SUCCESS && nextId == layoutId &&
            nextRc == rc) {
            status = combineMemoField(current, layoutId, rc, values, prints);
            if (status == BD_MEMO_MERGE_FAILED) {
                bd::logPrint("** Error **: Subsection is skipped. CurrRowID = %s at nextRowIndex = %d\n",
                             layoutId.c_str(), position + 1);
                saveSkippedSubsection(values, prints);
                return BD_SUCCESS;
            }
            if (status != BD_SUCCESS)
                return status;
        }
    }
    std::string kind;
    if (sectIdx >= 0)
        kind = sect.kind;
    status = processRow(layoutId, rc, values, prints, sv, firstRow);
    if (kind == "GH" || kind == "DTL" || kind == "GF") {
        if (status == BD_SUCCESS) {
            subsectionComplete_ = true;
            skipped_.reset();
        } else if (status == BD_ELEMENT_COUNT_MISMATCH) {
            subsectionComplete_ = false;
        }
    }
    if (status == BD_ELEMENT_COUNT_MISMATCH) {
        bd::logPrint("** Error ** Subsection is skipped in page %d row %d with CurrRowID = %s\n\n", 0,
                     position, layoutId.c_str());
        saveSkippedSubsection(values, prints);
        return BD_SUCCESS;
    }
    if (status != BD_SUCCESS)
        bd::logPrint(
            "** Error ** Unrecoverable error while processing page %d row %d with CurrRowID = %s\n\n", 0,
            position, layoutId.c_str());
    return status;
}

int CDataParser::combineMemoField(CXmlNode &currentNode, const std::string &layoutId, int rc, Strings &values,
                                  Strings &prints) {
    std::string current = layoutId;
    std::vector<int> memo;
    if (findMemoFields(current, memo) != BD_SUCCESS)
        bd::logPrint("** XML error ** Fail to determine whether <%s> has a memo field\n", current.c_str());
    for (;;) {
        CXmlNode row;
        int status = nextRowNode(currentNode, row);
        if (status != BD_SUCCESS)
            return status;
        if (row.isNull())
            return BD_SUCCESS;
        std::string id;
        int nextRc = 0;
        status = readRowAttrs(row, id, nextRc, nullptr);
        if (status != BD_SUCCESS)
            return status;
        if (baseId(id) != baseId(current) || nextRc != rc || subNumber(id) < subNumber(current))
            return BD_SUCCESS;
        Strings more, morePrints;
        status = readElements(row, more, morePrints);
        if (status != BD_SUCCESS)
            return status;
        if (subNumber(id) > subNumber(current)) {
            // A further subsection of the same record continues the merge.
            values.insert(values.end(), more.begin(), more.end());
            prints.insert(prints.end(), morePrints.begin(), morePrints.end());
            current = id;
            memo.clear();
            findMemoFields(current, memo);
            currentNode = row;
            continue;
        }
        if (more.size() != memo.size()) {
            bd::logPrint("Error: CDataParser::combineMemoField in page %d row <%s>\n", 0, id.c_str());
            bd::logPrint("Error: <# of memo fields> = %d should equal <# of elements> = %d\n",
                         static_cast<int>(memo.size()), static_cast<int>(more.size()));
            bd::logPrint("Error: It is very likely that some elements are missing in the body.\n");
            return BD_MEMO_MERGE_FAILED;
        }
        int lineStart = 0;
        findMemoFields(current, memo, &lineStart);
        if (memo.empty()) {
            currentNode = row;
            continue;
        }
        if (lineStart + memo.back() >= static_cast<int>(values.size())) {
            bd::logPrint("Warning: CDataParser::combineMemoField in page %d row <%s>\n", 0, id.c_str());
            bd::logPrint(
                "Warning: It is very likely that some fields are suppressed in the memo field or there is "
                "a page break.  Trying to recover.\n");
            status = spreadMemoElements(values, prints, lineStart, memo);
            if (status != BD_SUCCESS) {
                bd::logPrint("Error: CDataParser::combineMemoField failed to recover <%s> in page %d.\n",
                             id.c_str(), 0);
                return status;
            }
            bd::logPrint("Warning: <%s> in page %d is recovered.\n", id.c_str(), 0);
        }
        for (size_t k = 0; k < memo.size(); ++k) {
            size_t at = static_cast<size_t>(lineStart + memo[k]);
            if (at >= values.size()) {
                bd::logPrint("Internal Error: CDataParser::combineMemoField in page %d row <%s>\n", 0,
                             id.c_str());
                bd::logPrint(
                    "Internal Error: Can't find the memo fields at position %d in the pAVArray. Is the "
                    "memo field list correct?\n",
                    memo[k]);
                return BD_MEMO_MERGE_FAILED;
            }
            if (!more[k].empty())
                values[at] += "\n" + more[k];
        }
        currentNode = row;
    }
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

int CDataParser::sectionOfRow(const std::string &layoutId, int *index, LA_SECTION *sect) {
    return layoutIndex(baseId(layoutId), index, sect);
}

// The section of a row base id, cached.
int CDataParser::layoutIndex(const std::string &base, int *index, LA_SECTION *sect) {
    auto it = layoutIndex_.find(base);
    if (it == layoutIndex_.end()) {
        int s = -1;
        LA_SECTION found{};
        if (bd::laSearchLayout(layout_, base.c_str(), &s) != LA_SUCCESS ||
            bd::laGetSection(layout_, s, &found) != LA_SUCCESS)
            return BD_LAYOUT_NOT_FOUND;
        it = layoutIndex_.emplace(base, std::make_pair(s, found)).first;
    }
    *index = it->second.first;
    *sect = it->second.second;
    return BD_SUCCESS;
}

std::string CDataParser::groupFieldName(int g) {
    auto it = groupFieldNames_.find(g);
    if (it != groupFieldNames_.end())
        return it->second;
    std::string name;
    int32_t sections = 0;
    bd::laGetNumSection(layout_, &sections);
    for (int s = 0; s < sections; ++s) {
        LA_SECTION sect{};
        if (bd::laGetSection(layout_, s, &sect) != LA_SUCCESS)
            continue;
        std::string kind = sect.kind;
        if ((kind == "GH" || kind == "GF") && groupNumberOf(sect.name) == g) {
            if (sect.groupByAdded)
                name = sect.groupField;
            break;
        }
    }
    groupFieldNames_[g] = name;
    return name;
}

std::string CDataParser::groupHeaderMarker(int g) {
    auto it = groupHeaderMarkers_.find(g);
    if (it != groupHeaderMarkers_.end())
        return it->second;
    std::string name;
    int32_t sections = 0;
    bd::laGetNumSection(layout_, &sections);
    for (int s = 0; s < sections && name.empty(); ++s) {
        LA_SECTION sect{};
        if (bd::laGetSection(layout_, s, &sect) != LA_SUCCESS || std::string(sect.kind) != "GH" ||
            groupNumberOf(sect.name) != g || !sect.newPage)
            continue;
        int32_t lines = 0, count = 0;
        bd::laGetNumLineInSection(layout_, s, &lines);
        for (int l = 0; l < lines; ++l) {
            int32_t n = 0;
            bd::laGetNumFieldInLine(layout_, s, l, &n);
            count += n;
        }
        if (count == 0 || (count < 2 && sect.groupByAdded))
            name = sect.markerField;
    }
    groupHeaderMarkers_[g] = name;
    return name;
}

bool CDataParser::hasPageBreak(const CXmlNode &first) {
    for (CXmlNode n = first; !n.isNull(); n = nextSibling(n)) {
        CStrBuf name;
        if (n.getNodeName(name) && text(name) == "pagebreak")
            return true;
    }
    return false;
}

bool CDataParser::hasGroupHeaderRow(const CXmlNode &first, int g) {
    for (CXmlNode n = first; !n.isNull(); n = nextSibling(n)) {
        CStrBuf name, layout;
        if (!n.getNodeName(name) || text(name) != "row")
            continue;
        n.getAttribute("layout", layout);
        int s = -1;
        LA_SECTION sect{};
        if (sectionOfRow(text(layout), &s, &sect) == BD_SUCCESS && std::string(sect.kind) == "GH" &&
            groupNumberOf(sect.name) == g)
            return true;
    }
    return false;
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

int CDataParser::findSectInfo(int sectIdx, const LA_SECTION &sect, const CDSectInfo **out) {
    auto it = sectInfo_.find(sectIdx);
    if (it != sectInfo_.end()) {
        *out = &it->second;
        return BD_SUCCESS;
    }
    CDSectInfo info;
    int32_t lines = 0;
    if (bd::laGetNumLineInSection(layout_, sectIdx, &lines) != LA_SUCCESS)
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
    auto [pos, inserted] = sectInfo_.emplace(sectIdx, std::move(info));
    (void)inserted;
    *out = &pos->second;
    return BD_SUCCESS;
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

int CDataParser::fillInRecord(int sectIdx, const LA_SECTION &sect, const Strings &values,
                              const Strings &prints, const std::string &sv, CDInfoRecord &target) {
    if (values.size() != prints.size())
        return BD_INTERNAL_ERROR;
    int32_t lines = 0;
    if (bd::laGetNumLineInSection(layout_, sectIdx, &lines) != LA_SUCCESS)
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
    auto set = [&](const std::string &name, const std::string &value) {
        int f = fieldIndex(name);
        if (f < 0)
            return false;
        target.values[f] = value;
        target.filled[f] = 1;
        return true;
    };
    if (!set(sect.markerField, "1"))
        return BD_FIELD_NOT_FOUND;
    for (const std::string &m : markers_)
        if (!m.empty() && !set(m, "1"))
            return BD_FIELD_NOT_FOUND;
    if (groupValues_.size() != groupFields_.size())
        return BD_INTERNAL_ERROR;
    for (size_t k = 0; k < groupFields_.size(); ++k)
        if (!groupFields_[k].empty() && !set(groupFields_[k], groupValues_[k]))
            return BD_FIELD_NOT_FOUND;
    if (!sv.empty() && rpt_.sortKey[0] != '\0' && !set(rpt_.sortKey, sv))
        bd::logPrint("Fail to set the innermost sortgroup value <%s>\n", sv.c_str());

    size_t k = 0;
    for (size_t l = 0; l < info->lines.size(); ++l) {
        for (const CDSectInfo::Entry &entry : info->lines[l]) {
            if (k >= values.size())
                return BD_INTERNAL_ERROR;
            std::string value = values[k], print = prints[k];
            ++k;
            const CDSectInfo::Field &field = info->fields[entry.field];
            if (blank(field.valueName))
                continue;
            size_t summary = field.valueName.find("_KXCanEvalSummary");
            if (summary != std::string::npos) {
                int f = fieldIndex(field.valueName.substr(0, summary));
                if (f >= 0)
                    summaryValues_[f] = value;
                continue;
            }
            int vf = fieldIndex(field.valueName);
            if (vf < 0)
                return BD_FIELD_NOT_FOUND;
            int pf = -1;
            if (field.printValue) {
                pf = fieldIndex(field.printName);
                if (pf < 0)
                    return BD_FIELD_NOT_FOUND;
            }
            if (field.suppress && blank(value)) {
                value = previousValue(vf);
                if (pf >= 0)
                    print = previousValue(pf);
            }
            bool continued = false;
            if (l > 0)
                for (const CDSectInfo::Entry &e : info->lines[l - 1])
                    continued |= e.field == entry.field;
            if (continued) {
                auto add = [&](int f, const std::string &v) {
                    if (f < 0 || v.empty())
                        return;
                    if (!blank(target.values[f]))
                        target.values[f] += " ";
                    target.values[f] += v;
                    target.filled[f] = 1;
                };
                add(vf, value);
                add(pf, print);
                continue;
            }
            target.values[vf] = value;
            target.filled[vf] = 1;
            if (pf >= 0) {
                if (blank(print) && !blank(value)) {
                    bd::logPrint("** XML Error ** Missing print value in field <%s>\n",
                                 field.valueName.c_str());
                    bd::logPrint("** XML Error ** The actual value will be used\n");
                    print = value;
                }
                target.values[pf] = print;
                target.filled[pf] = 1;
            }
        }
    }
    return BD_SUCCESS;
}
