/*
 * Copies the model's records out into the fixed LA_ records of the API, empties the model, and
 * finds sections and rows in it. Each copyTo zeroes its whole output record first and then copies
 * every text through put, which cuts it to the width of the destination array, and every number as
 * it stands. insertAt places an item at a chosen index of a chunk list by appending it and
 * swapping it backwards. The lookups scan in index order and return the first match.
 */
#include "laymodel.h"

#include "dispformat.h"
#include "textutil.h"

#include <cstring>

namespace lay {

namespace {
// N is deduced from the destination array, so each text is cut to exactly its record width and no
// call has to pass a size.
template <size_t N> void put(char (&dst)[N], const std::string &src) { strCopyN(dst, src.c_str(), N); }
} // namespace

void CLayField::copyTo(LA_FIELD &o) const {
    // Zeroing first leaves every byte that the lines below do not write at zero, padding included,
    // so the record never carries leftover memory.
    std::memset(&o, 0, sizeof o);
    put(o.dbName, dbName);
    put(o.printValueName, printValueName);
    put(o.docName, docName);
    put(o.dupKeyField, dupKeyField);
    put(o.colour, colour);
    put(o.font, font);
    put(o.fontClass, fontClass);
    put(o.fieldType, fieldType);
    put(o.description, description);
    put(o.aggrFunction, aggrFunction);
    put(o.aggrExpression, aggrExpression);
    put(o.content, content);
    put(o.specialType, specialType);
    put(o.specialLabel, specialLabel);
    put(o.align, align);
    put(o.domain, domain);
    put(o.difo, difo);
    put(o.dcExpr, dcExpr);
    put(o.decimalSymbol, decimalSymbol);
    put(o.thousandsSymbol, thousandsSymbol);
    put(o.timeSeparator, timeSeparator);
    put(o.dateSeparator1, dateSeparator1);
    put(o.dateSeparator2, dateSeparator2);
    put(o.weekdaySeparator, weekdaySeparator);
    put(o.textBeforeDate, textBeforeDate);
    put(o.textAfterDate, textAfterDate);
    o.kind = kind;
    o.column = column;
    o.width = width;
    o.height = height;
    o.minText = minText;
    o.maxText = maxText;
    o.barcode = barcode;
    o.decimals = decimals;
    o.rounding = rounding;
    o.negativeFormat = negativeFormat;
    o.dateOrder = dateOrder;
    o.dayFormat = dayFormat;
    o.monthFormat = monthFormat;
    o.yearFormat = yearFormat;
    o.weekdayFormat = weekdayFormat;
    o.weekdayPosition = weekdayPosition;
    o.fontSize = fontSize;
    o.suppressDuplicates = suppressDuplicates;
    o.blankWhenZero = blankWhenZero;
    o.bold = bold;
    o.reverse = reverse;
    o.underline = underline;
    o.fill = fill;
    o.displayLink = displayLink;
    o.thousandsUsed = thousandsUsed;
    o.numberOption = numberOption;
    o.printValue = printValue;
}

void CLaySection::copyTo(LA_SECTION &o) const {
    std::memset(&o, 0, sizeof o);
    put(o.name, name);
    put(o.kind, kind);
    put(o.groupField, groupField);
    put(o.markerField, markerField);
    put(o.layoutId, layoutId);
    put(o.layoutType, layoutType);
    put(o.docGroupField, docGroupField);
    put(o.font, font);
    put(o.fontClass, fontClass);
    o.groupByAdded = groupByAdded;
    o.newPage = newPage;
    o.need = need;
    o.sortSeq = sortSeq;
    o.fontSize = fontSize;
}

void CRptInfo::copyTo(LA_RPTINFO &o) const {
    std::memset(&o, 0, sizeof o);
    put(o.reportId, reportId);
    put(o.reportDate, reportDate);
    put(o.user, user);
    put(o.description, description);
    put(o.font, font);
    put(o.fontClass, fontClass);
    put(o.helpText, helpText);
    put(o.sortKey, sortKey);
    o.leftMargin = leftMargin;
    o.topMargin = topMargin;
    o.bottomMargin = bottomMargin;
    o.footerMargin = footerMargin;
    o.pageLength = pageLength;
    o.pageWidth = pageWidth;
    o.columns = columns;
    o.repexp = repexp;
    o.fontSize = fontSize;
    o.fixedFont = fixedFont;
    o.pageFooter = pageFooter;
}

void CDbField::copyTo(LA_DBFIELD &o) const {
    std::memset(&o, 0, sizeof o);
    put(o.name, name);
    o.type = type;
    o.table = table;
    o.column = column;
    o.size = size;
    o.decimals = decimals;
    o.zeroForBlank = zeroForBlank;
}

void CLayModel::clear() {
    // Assigning a fresh CRptInfo restores its defaults: -1 for the margins, page sizes, columns,
    // repexp and font size, and 0 for the two flags.
    rpt = CRptInfo();
    locale.clear();
    // The display formats become empty again, the state the model has before any layout was
    // extracted.
    for (auto &d : disp)
        d.clear();
    sections.deleteAll();
    inputFields.deleteAll();
}

// The item is appended, then swapped back one slot at a time. For example, inserting X at pos 1
// into [A,B,C] gives [A,B,C,X], then [A,B,X,C], then [A,X,B,C]. A pos at or past the last index
// leaves the item at the end.
int insertAt(CChunkList &list, CListItem *item, int pos) {
    // On failure the item is not in the list, so the caller keeps it; the callers release their
    // unique_ptr only after success.
    if (!list.add(item))
        return 0;
    for (int i = list.count() - 1; i > pos; --i)
        list.swap(static_cast<unsigned short>(i - 1), static_cast<unsigned short>(i));
    return 1;
}

int CLayModel::findSectionByLayoutId(const char *layoutId) const {
    for (int i = 0; i < sectionCount(); ++i)
        if (strCompare(section(i)->layoutId.c_str(), layoutId) == 0)
            return i;
    return -1;
}

int CLayModel::findSectionByName(const char *name) const {
    for (int i = 0; i < sectionCount(); ++i)
        if (strCompare(section(i)->name.c_str(), name) == 0)
            return i;
    return -1;
}

bool CLayModel::findRow(const char *rowId, int &sectionIndex, int &lineIndex) const {
    // A null row id is treated as empty text when the layout id is derived from it.
    const std::string layoutId = layoutIdOfRow(rowId == nullptr ? "" : rowId);
    for (int s = 0; s < sectionCount(); ++s) {
        const CLaySection *sec = section(s);
        if (strCompare(sec->layoutId.c_str(), layoutId.c_str()) != 0)
            continue;
        for (int l = 0; l < sec->lines.count(); ++l) {
            const CLayLine *ln = sec->line(l);
            // A null line ends the whole search with false; it is not skipped.
            if (ln == nullptr)
                return false;
            if (strCompare(ln->id.c_str(), rowId) == 0) {
                sectionIndex = s;
                lineIndex = l;
                return true;
            }
        }
    }
    return false;
}

} // namespace lay
