// The report model that a converter holds: report and user information,
// display formats, input fields and the sections with their lines and
// fields. Texts are kept whole here and cut to their record widths only when
// a record is copied out.
#pragma once

#include "cchunklist.h"
#include "laapi.h"

#include <cstdint>
#include <string>

namespace lay {

// Slots per chunk of every list of the model.
inline constexpr unsigned short kSlots = 256;

struct CLayField : public CListItem {
    std::string dbName, printValueName, docName, dupKeyField, colour, font, fontClass, fieldType, description,
        aggrFunction, aggrExpression, content, specialType, specialLabel, align, domain, difo, dcExpr,
        decimalSymbol, thousandsSymbol, timeSeparator, dateSeparator1, dateSeparator2, weekdaySeparator,
        textBeforeDate, textAfterDate;
    char kind = 0;
    int32_t column = -1, width = -1, height = -1, minText = -1, maxText = -1, barcode = -1;
    int16_t decimals = -1, rounding = -1, negativeFormat = -1, dateOrder = -1, dayFormat = -1,
            monthFormat = -1, yearFormat = -1, weekdayFormat = -1, weekdayPosition = -1;
    float fontSize = -1.0f;
    int32_t suppressDuplicates = 0, blankWhenZero = 0, bold = 0, reverse = 0, underline = 0, fill = 0,
            displayLink = 0, thousandsUsed = 0, numberOption = 1, printValue = 0;

    void copyTo(LA_FIELD &out) const;
};

struct CLayLine : public CListItem {
    std::string id;
    COwnerList fields{kSlots}; // CLayField
    CLayField *field(int i) const {
        return static_cast<CLayField *>(fields.getAt(static_cast<unsigned short>(i)));
    }
};

struct CLaySection : public CListItem {
    std::string name, kind, groupField, markerField, layoutId, layoutType, docGroupField, font, fontClass;
    int32_t groupByAdded = 0, newPage = 0, need = -1, sortSeq = -1;
    float fontSize = -1.0f;
    COwnerList lines{kSlots}; // CLayLine

    CLayLine *line(int i) const {
        return static_cast<CLayLine *>(lines.getAt(static_cast<unsigned short>(i)));
    }
    void copyTo(LA_SECTION &out) const;
};

struct CInputField : public CListItem {
    std::string name, type;
};

struct CRptInfo {
    std::string reportId, reportDate, user, description, font, fontClass, helpText, sortKey;
    int32_t leftMargin = -1, topMargin = -1, bottomMargin = -1, footerMargin = -1, pageLength = -1,
            pageWidth = -1, columns = -1, repexp = -1;
    float fontSize = -1.0f;
    int32_t fixedFont = 0, pageFooter = 0;

    void copyTo(LA_RPTINFO &out) const;
};

struct CLayModel {
    CRptInfo rpt;
    std::string locale;             // the document's character set
    std::string disp[6];            // empty until a layout was extracted
    COwnerList sections{kSlots};    // CLaySection
    COwnerList inputFields{kSlots}; // CInputField

    CLaySection *section(int i) const {
        return static_cast<CLaySection *>(sections.getAt(static_cast<unsigned short>(i)));
    }
    CInputField *inputField(int i) const {
        return static_cast<CInputField *>(inputFields.getAt(static_cast<unsigned short>(i)));
    }
    int sectionCount() const { return sections.count(); }
    void clear();

    // Index of the first section whose layout id (or section name) equals the
    // text; -1 when none does.
    int findSectionByLayoutId(const char *layoutId) const;
    int findSectionByName(const char *name) const;
    // The section and line of a body row id: the line with that id in a
    // section of the row's layout id. False when there is none.
    bool findRow(const char *rowId, int &section, int &line) const;
};

// One entry of the database-field list.
struct CDbField : public CListItem {
    std::string name;
    int32_t type = 0, table = 0, column = 0;
    int16_t size = 128, decimals = 0;
    int32_t zeroForBlank = 0;

    void copyTo(LA_DBFIELD &out) const;
};

// Appends item at the end and moves it down to index pos (the list keeps
// the order of the others). 0 when the list cannot take it.
int insertAt(CChunkList &list, CListItem *item, int pos);

} // namespace lay
