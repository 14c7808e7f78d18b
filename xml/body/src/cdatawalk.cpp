// CDataParser: the walk over the body's sort groups and rows, read from the
// tape of the first pass. A row looks ahead past the nodes that the walk
// skips to the next sibling: rows that continue it (later subsections, memo
// continuations) are taken, any other node stays for the walk.
#include "bdapi.h"
#include "bdbindings.h"
#include "bdruntime.h"
#include "bodytext.h"
#include "cdataparser.h"
#include "cdconverter.h"
#include "textutil.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {

// A std::string version of isBlank for the tape's texts.
bool blank(const std::string &s) { return isBlank(s.c_str()); }

// The number a text starts with, as atoi reads it; a text of one to nine
// digits alone, as rows and groups have them, is read here directly.
int decimal(const std::string &text) {
    if (text.empty() || text.size() > 9)
        return std::atoi(text.c_str());
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::atoi(text.c_str());
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

int CDataParser::walkBody() {
    // Each walk starts a new cursor at the beginning of the tape.
    cursor_.emplace(tape_);
    // The tape holds nothing when the document has no body.
    if (cursor_->atEmptyTape())
        return BD_INVALID_BODY;
    const CDTapeItem *first = nullptr;
    int status = cursor_->peek(&first);
    if (status != BD_SUCCESS)
        return status;
    // A body without children writes nothing.
    if (first->tag == CDBodyTape::kEnd)
        return BD_SUCCESS;
    // The walk starts outside any sort group, and the rows before the first group are not first
    // rows.
    status = walkNodes(0, false);
    if (status != BD_SUCCESS)
        return status;
    // Whatever is left is written, complete or not.
    return writeRecords(false, true);
}

// The items of one level, up to its End; depth counts the sort groups around.
int CDataParser::walkNodes(int depth, bool firstRow) {
    CDTapeItem item;
    // position counts the nodes of this level, which row errors report. A skip item stands for
    // count nodes. Example: a skip of 3 at position 4 makes the next node position 7, because the
    // loop adds the last one.
    for (int position = 0;; ++position) {
        int status = cursor_->next(item);
        if (status != BD_SUCCESS)
            return status;
        switch (item.tag) {
        case CDBodyTape::kEnd:
            return BD_SUCCESS;
        case CDBodyTape::kSkip:
            position += static_cast<int>(item.count) - 1;
            break;
        case CDBodyTape::kUnknown:
            // An unknown tag that was read correctly is only warned about. One that failed to read
            // stops the walk.
            if (!item.ok)
                return BD_INVALID_NODE_NAME;
            bd::logPrint("** XML Warning ** Unknown tag <%s>\n", item.name.c_str());
            break;
        case CDBodyTape::kGroup: {
            // A sort group needs a non-blank id. A value that failed to read is reported with the
            // id's number.
            if (blank(item.name))
                return BD_INVALID_SORTGROUP_ID;
            int g = decimal(item.name);
            if (!item.ok) {
                bd::logPrint("** XML Error ** Failed to get sort group value with sortgroup ID = %d\n", g);
                return BD_INVALID_GROUP_VALUE;
            }
            const CDTapeItem *child = nullptr;
            status = cursor_->peek(&child);
            if (status != BD_SUCCESS)
                return status;
            if (child->tag == CDBodyTape::kEnd) {
                // The empty group's End is consumed here, so it does not end the enclosing level.
                // Its status is not checked.
                cursor_->next(item); // a sort group without children is passed over
                break;
            }
            // The nesting limit is checked before the group opens, so the three group stacks never
            // grow past kMaxGroupDepth.
            if (depth >= kMaxGroupDepth)
                return groupsTooDeep(g, depth);
            // A group that starts a page and holds no row of its own group
            // header marks its records with that header's marker.
            openGroup(g, item.value, item.pageBreak && !hasGroupHeaderRow(item.end, g));
            // Rows directly inside the group start as first rows. The group closes only when its
            // contents were walked without error.
            status = walkNodes(depth + 1, true);
            if (status == BD_SUCCESS)
                status = closeGroup(g);
            if (status != BD_SUCCESS)
                return status;
            // After a nested group, later rows of this level are no longer first rows.
            firstRow = false;
            break;
        }
        case CDBodyTape::kRow:
            // The row caches are trimmed before every row.
            trimRowCaches();
            status = handleRow(item.row, position, firstRow);
            if (status != BD_SUCCESS)
                return status;
            break;
        default:
            return BD_INTERNAL_ERROR;
        }
    }
}

int CDataParser::readRowAttrs(const CDTapeRow &row, std::string &layoutId, int &rc, std::string *sv) {
    // A blank layout or a blank record counter is refused. The counter is read with decimal, so a
    // non-numeric rc becomes whatever atoi gives.
    if (blank(row.layout))
        return BD_INVALID_ROW_LAYOUT;
    if (blank(row.rc))
        return BD_INVALID_RECORD_COUNT;
    layoutId = row.layout;
    rc = decimal(row.rc);
    // Rows read only for their attributes pass no sv, so the first row's sv is kept.
    if (sv != nullptr)
        *sv = row.sv;
    return BD_SUCCESS;
}

// The row's "e" children in document order, their texts copied or, from a
// row that is no longer needed, moved. A text too long to keep gives
// BD_NO_MEMORY with its place among the values in *tooLong.
template <class Row>
static int appendElements(Row &&row, std::vector<std::string> &values, std::vector<std::string> &prints,
                          size_t *tooLong) {
    // The checks run per child in this order: bad name, too long, failed text. The children before
    // a failing one stay appended. *tooLong counts the values already present, for example fake
    // group values or earlier subsections: with 4 values present, a too-long third child gives 6.
    try {
        for (size_t i = 0; i < row.count; ++i) {
            auto &&child = std::forward<Row>(row).children[i];
            if (child.badName)
                return BD_INVALID_E;
            if (child.tooLong) {
                *tooLong = values.size();
                return BD_NO_MEMORY;
            }
            if (!child.ok)
                return BD_E_TEXT_FAILED;
            values.push_back(std::forward<decltype(child)>(child).value);
            prints.push_back(std::forward<decltype(child)>(child).pv);
        }
    } catch (const std::bad_alloc &) {
        // An allocation failure gives BD_NO_MEMORY without setting *tooLong.
        return BD_NO_MEMORY;
    }
    return BD_SUCCESS;
}

int CDataParser::readElements(const CDTapeRow &row, Strings &values, Strings &prints, size_t *tooLong) {
    return appendElements(row, values, prints, tooLong);
}

int CDataParser::readElements(CDTapeRow &&row, Strings &values, Strings &prints, size_t *tooLong) {
    return appendElements(std::move(row), values, prints, tooLong);
}

// The row that follows, past the nodes the walk skips (null when the next
// node is no row, or there is none).
int CDataParser::nextRow(const CDTapeItem **found) {
    *found = nullptr;
    const CDTapeItem *next = nullptr;
    // The following node is only peeked. Skips are passed over, and nothing is consumed.
    int status = cursor_->peekPastSkips(&next);
    if (status != BD_SUCCESS)
        return status;
    // A following unknown node that failed to read is an error here too, even though no row is
    // taken.
    if (next->tag == CDBodyTape::kUnknown && !next->ok)
        return BD_INVALID_NODE_NAME;
    if (next->tag == CDBodyTape::kRow)
        *found = next;
    return BD_SUCCESS;
}

int CDataParser::handleRow(CDTapeRow &row, int position, bool &firstRow) {
    // The member buffers are reused for every row, so their capacity carries from one row to the
    // next.
    std::string &layoutId = rowLayout_, &sv = rowSv_, &kind = rowKind_;
    Strings &values = rowValues_, &prints = rowPrints_;
    values.clear();
    prints.clear();
    kind.clear();
    int rc = 0;
    int status = readRowAttrs(row, layoutId, rc, &sv);
    if (status != BD_SUCCESS)
        return status;
    // startRow may put fake group values ahead of the row's elements. When it fails, the elements
    // are not read and its status is returned below.
    status = startRow(layoutId, values, prints, kind);
    // SIZE_MAX means that no element was too long.
    size_t tooLong = SIZE_MAX;
    if (status == BD_SUCCESS)
        status = readElements(std::move(row), values, prints, &tooLong);
    // The too-long check comes first because that case also returns BD_NO_MEMORY, and it needs its
    // own report.
    if (tooLong != SIZE_MAX)
        return elementTooLong(layoutId, tooLong);
    if (status != BD_SUCCESS)
        return status;
    // Subsections: following rows of the same base id with higher numbers.
    for (;;) {
        const CDTapeItem *next = nullptr;
        status = nextRow(&next);
        if (status != BD_SUCCESS)
            return status;
        if (next == nullptr || !isLaterSubsection(next->row.layout, layoutId))
            break;
        status = readElements(next->row, values, prints, &tooLong);
        if (tooLong != SIZE_MAX)
            return elementTooLong(layoutId, tooLong);
        if (status == BD_SUCCESS)
            status = readRowAttrs(next->row, layoutId, rc, nullptr);
        if (status != BD_SUCCESS)
            return status;
        CDTapeItem taken;
        // The peeked row is consumed only after it was fully used.
        cursor_->takePeeked(taken);
    }
    // Memo continuation rows: same layout id and record counter.
    const CDTapeItem *next = nullptr;
    status = nextRow(&next);
    if (status != BD_SUCCESS)
        return status;
    // (layoutId is not blank, so neither is a layout equal to it.)
    if (next != nullptr) {
        // A following row with the same id and the same counter continues this record through its
        // memo lines.
        if (next->row.layout == layoutId && !blank(next->row.rc) && decimal(next->row.rc) == rc) {
            status = combineMemoField(layoutId, rc, values, prints);
            // A failed memo merge is reported with the layout, section and one-based row number.
            if (status == BD_MEMO_MERGE_FAILED)
                return memoJoinFailed(layoutId, rc, position);
            if (status != BD_SUCCESS)
                return status;
        }
    }
    return finishRow(kind, layoutId, rc, values, prints, sv, firstRow, position);
}

// Following rows are taken while they share the base id and rc and their sub is not below the
// current one. Each is joined as a subsection or as memo lines and then consumed. Example: for
// current "X2" with rc 5, another "X2" is a memo line, "X3" a subsection, and "X1" ends the loop.
int CDataParser::combineMemoField(const std::string &layoutId, int rc, Strings &values, Strings &prints) {
    std::string current = layoutId;
    std::vector<int> memo;
    // A failed memo lookup is only logged, and the rows are still joined with the fields it found.
    if (findMemoFields(current, memo) != BD_SUCCESS)
        bd::logPrint("** XML error ** Fail to determine whether <%s> has a memo field\n", current.c_str());
    for (;;) {
        const CDTapeItem *next = nullptr;
        int status = nextRow(&next);
        // No following row, or a failed peek, ends the loop with that status.
        if (status != BD_SUCCESS || next == nullptr)
            return status;
        std::string id;
        int nextRc = 0;
        status = readRowAttrs(next->row, id, nextRc, nullptr);
        if (status != BD_SUCCESS)
            return status;
        const CDRowId &following = rowId(id), &now = rowId(current);
        if (following.base != now.base || nextRc != rc || following.sub < now.sub)
            return BD_SUCCESS;
        Strings more, morePrints;
        size_t tooLong = SIZE_MAX;
        status = readElements(next->row, more, morePrints, &tooLong);
        if (tooLong != SIZE_MAX)
            return continuationTooLong(current, memo, id, values, tooLong);
        if (status == BD_SUCCESS)
            status = joinContinuation(current, memo, id, more, morePrints, values, prints);
        if (status != BD_SUCCESS)
            return status;
        CDTapeItem taken;
        cursor_->takePeeked(taken);
    }
}

// ---- parts shared by every walk ----

void CDataParser::openGroup(int g, const std::string &value, bool headerMarker) {
    // Three parallel stacks get one entry per open group: its value, its group field, and its
    // header marker field. kNoField stands for a missing name. closeGroup pops all three together.
    groupValues_.push_back(value);
    std::string field = groupFieldName(g);
    groupFields_.push_back(field.empty() ? kNoField : fieldIndex(field));
    // Group records of g and inner groups left from an earlier group of the same level close
    // before this one starts.
    closeGroups(g);
    std::string marker = headerMarker ? groupHeaderMarker(g) : std::string();
    markers_.push_back(marker.empty() ? kNoField : fieldIndex(marker));
}

int CDataParser::closeGroup(int g) {
    // The group's markers are set while its value is still on the stacks. Stacks that are out of
    // step are an internal error.
    markGroupClosed(g);
    if (groupValues_.empty() || groupFields_.empty() || markers_.empty())
        return BD_INTERNAL_ERROR;
    groupValues_.pop_back();
    groupFields_.pop_back();
    markers_.pop_back();
    return BD_SUCCESS;
}

int CDataParser::startRow(const std::string &layoutId, Strings &values, Strings &prints, std::string &kind) {
    int sectIdx = -1;
    kind.clear();
    const LA_SECTION *sect = sectionOfRow(layoutId, &sectIdx);
    // An unknown layout leaves kind empty and adds nothing. processRow then finds no section, and
    // finishRow treats the row as a skipped subsection.
    if (sect == nullptr)
        return BD_SUCCESS;
    kind = sect->kind;
    // Sections with groupByAdded get their fake group values first, so these lead the element
    // list.
    return sect->groupByAdded ? addFakeGroupValue(*sect, values, prints) : BD_SUCCESS;
}

bool CDataParser::isLaterSubsection(const std::string &nextId, const std::string &layoutId) {
    const CDRowId &next = rowId(nextId), &now = rowId(layoutId);
    // Example: "X3" after "X2" is later, while "X2" after "X2" is not.
    return next.base == now.base && next.sub > now.sub;
}

int CDataParser::joinContinuation(std::string &current, std::vector<int> &memo, const std::string &id,
                                  const Strings &more, const Strings &morePrints, Strings &values,
                                  Strings &prints) {
    // A later subsection appends its elements, becomes the current id, and brings the memo fields
    // of its own layout.
    if (rowId(id).sub > rowId(current).sub) {
        // A further subsection of the same record continues the merge.
        values.insert(values.end(), more.begin(), more.end());
        prints.insert(prints.end(), morePrints.begin(), morePrints.end());
        current = id;
        memo.clear();
        findMemoFields(current, memo);
        return BD_SUCCESS;
    }
    // A memo line must hold exactly one element per memo field.
    if (more.size() != memo.size()) {
        bd::logPrint("Error: CDataParser::combineMemoField in page %d row <%s>\n", 0, id.c_str());
        bd::logPrint("Error: <# of memo fields> = %d should equal <# of elements> = %d\n",
                     static_cast<int>(memo.size()), static_cast<int>(more.size()));
        bd::logPrint("Error: It is very likely that some elements are missing in the body.\n");
        return BD_MEMO_MERGE_FAILED;
    }
    int lineStart = 0;
    // lineStart is the offset that findMemoFields gives for the memo positions of the current
    // layout within values.
    findMemoFields(current, memo, &lineStart);
    if (memo.empty())
        return BD_SUCCESS;
    // When the last memo field lies past the values, the elements are spread out by
    // spreadMemoElements before the lines are joined.
    if (lineStart + memo.back() >= static_cast<int>(values.size())) {
        bd::logPrint("Warning: CDataParser::combineMemoField in page %d row <%s>\n", 0, id.c_str());
        bd::logPrint(
            "Warning: It is very likely that some fields are suppressed in the memo field or there is "
            "a page break.  Trying to recover.\n");
        int status = spreadMemoElements(values, prints, lineStart, memo);
        if (status != BD_SUCCESS) {
            bd::logPrint("Error: CDataParser::combineMemoField failed to recover <%s> in page %d.\n",
                         id.c_str(), 0);
            return status;
        }
        bd::logPrint("Warning: <%s> in page %d is recovered.\n", id.c_str(), 0);
    }
    // Example: memo fields [1, 3], lineStart 4 and more ["b", ""] give values[5] += "\nb" and
    // leave values[7] unchanged.
    for (size_t k = 0; k < memo.size(); ++k) {
        size_t at = static_cast<size_t>(lineStart + memo[k]);
        if (at >= values.size()) {
            bd::logPrint("Internal Error: CDataParser::combineMemoField in page %d row <%s>\n", 0,
                         id.c_str());
            bd::logPrint("Internal Error: Can't find the memo fields at position %d in the pAVArray. Is the "
                         "memo field list correct?\n",
                         memo[k]);
            return BD_MEMO_MERGE_FAILED;
        }
        if (more[k].empty())
            continue;
        // The joined text, counting the newline, must stay within the cell limit.
        if (values[at].size() + 1 + more[k].size() > cellLimit())
            return elementTooLong(current, at);
        values[at] += "\n";
        values[at] += more[k];
    }
    return BD_SUCCESS;
}

// Element k of a following row of the same record is too long: it would
// have joined the values as a further subsection or a memo continuation.
int CDataParser::continuationTooLong(const std::string &current, const std::vector<int> &memo,
                                     const std::string &id, const Strings &values, size_t k) {
    // A subsection element would follow the current values. Example: with 6 values, element 2 is
    // reported as 8 of the current layout.
    if (rowId(id).sub > rowId(current).sub)
        return elementTooLong(current, values.size() + k);
    int lineStart = 0;
    std::vector<int> positions = memo;
    findMemoFields(current, positions, &lineStart);
    // A memo element is reported at its memo field. An element beyond the memo fields is reported
    // by the following row's own id.
    if (k < positions.size())
        return elementTooLong(current, static_cast<size_t>(lineStart + positions[k]));
    return elementTooLong(id, k);
}

int CDataParser::groupsTooDeep(int g, int depth) {
    std::string text = "Sort groups are nested deeper than the " + std::to_string(kMaxGroupDepth) +
                       " levels that are read: sort group " + std::to_string(g) + " opens level " +
                       std::to_string(depth + 1) + ".";
    bd::logPrint("** XML Error ** %s\n", text.c_str());
    // The detail goes to the converter only when one is set, while the log line is always written.
    if (converter_ != nullptr)
        converter_->setDetail(BD_INVALID_XML_DATA, std::move(text));
    return BD_INVALID_XML_DATA;
}

int CDataParser::memoJoinFailed(const std::string &layoutId, int rc, int position) {
    int s = -1;
    const LA_SECTION *sect = sectionOfRow(layoutId, &s);
    std::string text = "Two rows of layout <" + layoutId + ">";
    if (sect != nullptr)
        text += std::string(" (section ") + sect->name + ")";
    text += " share record counter rc=\"" + std::to_string(rc) +
            "\" and are not one record with its memo lines: each record needs an rc of its own.";
    // position is zero-based, and the message counts rows from 1.
    bd::logPrint("** Error ** Row %d: %s\n", position + 1, text.c_str());
    if (converter_ != nullptr)
        converter_->setDetail(BD_MEMO_MERGE_FAILED, std::move(text));
    return BD_MEMO_MERGE_FAILED;
}

int CDataParser::finishRow(const std::string &kind, const std::string &layoutId, int rc, Strings &values,
                           Strings &prints, const std::string &sv, bool &firstRow, int position) {
    int status = processRow(layoutId, rc, values, prints, sv, firstRow);
    // Only group and detail rows change the subsection state. A success clears any saved skipped
    // row.
    if (kind == "GH" || kind == "DTL" || kind == "GF") {
        if (status == BD_SUCCESS) {
            subsectionComplete_ = true;
            skipped_.reset();
        } else if (status == BD_ELEMENT_COUNT_MISMATCH) {
            subsectionComplete_ = false;
        }
    }
    // A count mismatch of any kind is logged and the row is saved, so a following row can complete
    // it in appendToPrevSubSection. The walk then goes on with success.
    if (status == BD_ELEMENT_COUNT_MISMATCH) {
        bd::logPrint("** Error ** Subsection is skipped in page %d row %d with CurrRowID = %s\n\n", 0,
                     position, layoutId.c_str());
        saveSkippedSubsection(values, prints);
        return BD_SUCCESS;
    }
    // Any other error stops the walk after it is logged.
    if (status != BD_SUCCESS)
        bd::logPrint(
            "** Error ** Unrecoverable error while processing page %d row %d with CurrRowID = %s\n\n", 0,
            position, layoutId.c_str());
    return status;
}
