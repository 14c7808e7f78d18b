/*
 * Turns a parsed layout into print-engine groups, sections and objects for one job. setUp must run
 * before build. build reads the report info, chooses the font, the orientation and the margins,
 * then walks the sections in layout order but holds group footers back until the others are done.
 * Each section is given an area and a section code, then its fields become text, field, summary,
 * special, line, box or placeholder objects on a character grid, and last its height, visibility
 * and suppress formulas are set. Flags for the areas and groups that were seen feed hideMissing.
 * Engine and layout errors go to the owning converter's text.
 */
#include "ccvtqvtemplatecreator.h"

#include "ccvtqvconverter.h"
#include "cregistrykey.h"
#include "layoutreaderbinding.h"
#include "pebinding.h"
#include "pxrecords.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace tg {

// Truncation toward zero, kept inside int.
int truncate(double v) {
    // A NaN compares unequal to itself and becomes 0. Values outside int are clamped.
    if (!(v == v))
        return 0;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

int multiply(int a, int b) {
    // The product is taken in 64 bits and then clamped, so large sizes saturate instead of
    // wrapping.
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(a) * b, INT_MIN, INT_MAX));
}

// Units per character: at 10 cpi pointSize is 12 and charWidth is 12 × 12 = 144. At 17.1 cpi, 120
// / 17.1 ≈ 7.02 gives 7 and charWidth 84.
int pointSize(double cpi) { return truncate(120.0 / cpi); }
int charWidth(double cpi, int n) { return multiply(multiply(n, pointSize(cpi)), 12); }
// At 10 cpi one line is 12 × 20 × 1.15 = 276.
int lineHeight(double cpi, int n) { return truncate(120.0 / cpi * n * 20 * 1.15); }

} // namespace tg

using tg::charWidth;
using tg::lineHeight;

namespace {

LayoutReaderBinding &layout() { return LayoutReaderBinding::instance(); }

// The reference font of the page-width test and the left margin.
constexpr double kSmallCpi = static_cast<double>(17.1f);
// The page-width limit in small-font characters: 138 × 84 = 11592 units.
constexpr int kPortraitCharacters = 138;
// Caps the run of '?' in a placeholder, whatever the field's width.
constexpr size_t kMaxPlaceholder = 32766;

// Engine margins and heights are 16-bit, so values are clamped into that range.
int16_t to16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// The area number becomes the thousands of a section code. An unknown kind gives 0, and its
// section is skipped.
int areaOfKind(const char *kind) {
    static const struct {
        const char *kind;
        int area;
    } kAreas[] = {{"RH", 1}, {"PH", 2}, {"GH", 3}, {"DTL", 4}, {"GF", 5}, {"PF", 7}, {"RF", 8}};
    for (const auto &a : kAreas)
        if (std::strcmp(kind, a.kind) == 0)
            return a.area;
    return 0;
}

bool isGroupArea(int area) { return area == 3 || area == 5; }

// The first run of digits of a section name; 0 without one.
int groupNumber(const char *name) {
    const char *p = name;
    while (*p != '\0' && (*p < '0' || *p > '9'))
        ++p;
    long long d = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        d = std::min(d * 10 + (*p - '0'), 1000000LL);
    return static_cast<int>(d);
}

// The subsection index of a section name: its first lower-case letter (a =
// 0) plus 26 times the distance from the first '*' to that letter; negative
// when the '*' stands after the letter.
int subsectionIndex(const char *name) {
    const char *letter = name;
    while (*letter != '\0' && (*letter < 'a' || *letter > 'z'))
        ++letter;
    if (*letter == '\0')
        return 0;
    const char *star = std::strchr(name, '*');
    // For example, "b" gives 1 and "*b" gives 1 + 26 = 27, while "b*" gives 1 - 26 = -25, which
    // identify refuses.
    return (*letter - 'a') + (star != nullptr ? 26 * static_cast<int>(letter - star) : 0);
}

// The font character set of a report character-set name.
int16_t fontCharSet(const char *name) {
    static const struct {
        const char *prefix;
        int16_t charSet;
    } kSets[] = {
        {"BIG5", 136},     {"GB2312", 134},   {"ISO-8859-1", 0}, {"ISO88591", 0},
        {"ISO88592", 238}, {"ISO88595", 204}, {"ISO88596", 178}, {"ISO88597", 161},
        {"ISO88598", 177}, {"ISO88599", 162}, {"ISO8859B", 222}, {"ISO8859D", 186},
        {"JOHAB", 130},    {"WANSUNG", 129},  {"KANJIEUC", 128}, {"SHIFTJIS", 128},
    };
    // The first prefix that matches wins. A name no prefix matches gives 1.
    for (const auto &s : kSets)
        if (std::strncmp(name, s.prefix, std::strlen(s.prefix)) == 0)
            return s.charSet;
    return 1;
}

// The face of a report's language, named by the first character of its id.
const char *languageFace(char c) {
    static const struct {
        char c;
        const char *face;
    } kFaces[] = {{'n', "MingLiU"}, {'o', "MS Song"}, {'j', "MS Mincho"}, {'k', "Gulim Che"}};
    for (const auto &f : kFaces)
        if (f.c == c)
            return f.face;
    // The face used when no entry above matches the id's first character.
    return "Courier New";
}

bool isAll(const char *text, char c) {
    // Empty text answers false, so empty content is never taken for a line or a run of marks.
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (*text != c)
            return false;
    return true;
}

bool is(const char *text, const char *value) { return std::strcmp(text, value) == 0; }

bool isNumberType(const char *type) {
    return is(type, "Byte") || is(type, "Integer") || is(type, "Long") || is(type, "Float") ||
           is(type, "Double");
}

bool isIntegerType(const char *type) { return is(type, "Byte") || is(type, "Integer") || is(type, "Long"); }

} // namespace

CTStatus CCvtQVTemplateCreator::setUp(int16_t job, LAHANDLE givenLayout, const char *report, int pageCode,
                                      CCvtQVConverter *owner) {
    // Everything is checked before any member is stored, so a failed setUp leaves no partial
    // state. The face set here stays until prepareReport replaces it.
    if (!pe::validJob(job))
        return CT_ENGINE_ERROR;
    if (givenLayout == 0)
        return CT_INVALID_LAYOUT_HANDLE;
    if (report == nullptr || report[0] == '\0')
        return CT_INVALID_TEMPLATE;
    jobNumber = job;
    layoutHandle = givenLayout;
    converter = owner;
    codePage = pageCode;
    portrait = 1;
    charSet = 1;
    return reportPath.assign(report) && fontName.assign("Courier New") ? CT_SUCCESS : CT_NO_MEMORY;
}

CTStatus CCvtQVTemplateCreator::layoutFailed(LAStatus code, CTStatus status) {
    converter->setLayoutError(code);
    return status;
}

CTStatus CCvtQVTemplateCreator::engineFailed() {
    converter->setEngineError(jobNumber);
    return CT_ENGINE_ERROR;
}

CTStatus CCvtQVTemplateCreator::build() {
    LAStatus got = layout().LAGetRptInfo(layoutHandle, &reportInfo);
    if (got != LA_SUCCESS)
        return layoutFailed(got, CT_LAYOUT_ERROR);
    // The report's font size is used as characters per inch, the base of every width and height
    // below.
    reportCpi = static_cast<double>(reportInfo.fontSize);
    // A report without an id, a date or a font pitch cannot be laid out.
    if (reportInfo.reportId[0] == '\0' || reportInfo.reportDate[0] == '\0' || !(reportCpi > 0))
        return CT_INVALID_LAYOUT;
    CTStatus status = prepareReport();
    if (status == CT_SUCCESS)
        status = setMargins();
    if (status != CT_SUCCESS)
        return status;

    // Reset on each build, so a reused creator hides areas from this layout only.
    reportHeader = pageHeader = details = pageFooter = reportFooter = false;
    groupAdded.fill(false);
    groupHeader.fill(false);
    groupFooter.fill(false);

    int32_t count = 0;
    got = layout().LAGetNumSection(layoutHandle, &count);
    if (got != LA_SUCCESS)
        return layoutFailed(got, CT_LAYOUT_ERROR);
    // Group footers come last, in ascending group number (stable).
    std::vector<std::pair<LA_SECTION, int>> footers;
    for (int32_t i = 0; i < count; ++i) {
        LA_SECTION section;
        got = layout().LAGetSection(layoutHandle, i, &section);
        if (got != LA_SUCCESS)
            return layoutFailed(got, CT_LAYOUT_ERROR);
        if (section.layoutId[0] == '\0')
            return CT_INVALID_LAYOUT;
        // A footer goes before the first kept footer with a larger group number, so equal numbers
        // keep layout order. For example, GF2, GF1, GF2' become GF1, GF2, GF2'. Its layout index i
        // is kept for the later line queries.
        if (is(section.kind, "GF")) {
            int d = groupNumber(section.name);
            auto at = std::find_if(footers.begin(), footers.end(),
                                   [d](const auto &f) { return groupNumber(f.first.name) > d; });
            footers.insert(at, {section, i});
            continue;
        }
        status = buildSection(section, i);
        if (status != CT_SUCCESS)
            return status;
    }
    for (const auto &[section, index] : footers) {
        status = buildSection(section, index);
        if (status != CT_SUCCESS)
            return status;
    }
    return hideMissing();
}

CTStatus CCvtQVTemplateCreator::prepareReport() {
    // Portrait when the page width at the report's pitch fits 11592 units. At 10 cpi, 80
    // characters give 11520 (portrait) and 81 give 11664 (landscape).
    long long width = static_cast<long long>(reportInfo.pageWidth) * charWidth(reportCpi);
    portrait = width <= static_cast<long long>(kPortraitCharacters) * charWidth(kSmallCpi) ? 1 : 0;

    // The font face: a setting named by the report id's first character, else
    // the face of that character's language.
    char first[2] = {reportInfo.reportId[0], '\0'};
    CStrBuf face;
    // A value in the Font Options key, named by the report id's first character, overrides the
    // language face.
    CRegistryKey key(HKEY_LOCAL_MACHINE, (std::string(kXmlLineKey) + "\\Font Options").c_str());
    bool set = key.readString(first, face);
    key.close();
    if (!set)
        face.assign(languageFace(first[0]));
    if (!fontName.assign(face.getText()))
        return CT_NO_MEMORY;

    LA_USERINFO user;
    LAStatus got = layout().LAGetUserInfo(layoutHandle, &user);
    if (got != LA_SUCCESS)
        return layoutFailed(got, CT_LAYOUT_ERROR);
    // The charset comes from the user's locale name, through fontCharSet.
    charSet = fontCharSet(user.locale);
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::setMargins() {
    // The left margin is four small-font characters plus the report's margin. At 10 cpi with
    // margin 5: 4 × 84 + 5 × 144 = 1056. The right margin is one report character.
    int left = charWidth(kSmallCpi, 4) + charWidth(reportCpi, reportInfo.leftMargin);
    int right = charWidth(reportCpi, 1);
    int top = lineHeight(reportCpi, reportInfo.topMargin);
    int bottom = lineHeight(reportCpi, reportInfo.bottomMargin);
    if (!pe::PXSetMargins(jobNumber, to16(left), to16(right), to16(top), to16(bottom)))
        return engineFailed();
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::identify(const LA_SECTION &section, SectionBuild &b) const {
    // Example: kind "GH" with name "GH3b" gives area 3, group 3 and subsection 1, so areaCode is
    // 3000 + 2 = 3002 and code is 3002 + 25 = 3027.
    b.area = areaOfKind(section.kind);
    b.group = 0;
    if (b.area == 0)
        return CT_SUCCESS;
    if (isGroupArea(b.area)) {
        b.group = groupNumber(section.name);
        // A group section without a number gets area 0, so buildSection adds nothing for it.
        if (b.group < 1) { // passed over
            b.area = 0;
            return CT_SUCCESS;
        }
        // Codes hold 25 groups: a larger number would name another group's
        // section.
        if (b.group > PX_MAX_GROUPS)
            return CT_INVALID_LAYOUT;
    }
    int e = subsectionIndex(section.name);
    // A section name whose index is negative or past the engine's per-area limit makes the layout
    // invalid.
    if (e < 0 || e >= PX_MAX_SECTIONS_PER_AREA)
        return CT_INVALID_LAYOUT;
    b.areaCode = static_cast<int16_t>(b.area * 1000 + (b.group > 0 ? b.group - 1 : 0));
    b.code = static_cast<int16_t>(b.areaCode + e * 25);
    // A section without its own font size uses the report's.
    b.cpi = section.fontSize > 0 ? static_cast<double>(section.fontSize) : reportCpi;
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::buildSection(const LA_SECTION &section, int index) {
    SectionBuild b;
    b.s = &section;
    b.index = index;
    CTStatus status = identify(section, b);
    if (status != CT_SUCCESS || b.area == 0)
        return status;
    // These flags tell hideMissing which areas and groups the layout used.
    switch (b.area) {
    case 1:
        reportHeader = true;
        break;
    case 2:
        pageHeader = true;
        break;
    case 3:
        groupHeader[b.group] = true;
        break;
    case 4:
        details = true;
        break;
    case 5:
        groupFooter[b.group] = true;
        break;
    case 7:
        pageFooter = true;
        break;
    default:
        reportFooter = true;
    }
    // The first subsection of a group area adds the engine group once per group number, keyed by
    // the section's group field. The flag is shared, so a group's header and footer add it only
    // once. Any later subsection is added as index (code - areaCode) / 25, for example 3027 gives
    // 1.
    if (b.group > 0 && b.code == b.areaCode && !groupAdded[b.group]) {
        std::string field;
        status = reference(section.groupField, field);
        if (status != CT_SUCCESS)
            return status;
        PXGroupOptions options;
        // Every byte is set to 0xFF first, so the fields not set below are all-ones (-1 where
        // signed).
        std::memset(&options, 0xFF, sizeof options);
        std::memset(options.fieldName, 0, 5 * sizeof options.fieldName);
        options.structSize = sizeof options;
        options.groupSortOrder = 2;
        int16_t g = static_cast<int16_t>(b.group - 1);
        if (!pe::PXAddGroup(jobNumber, g, field.c_str(), 1, 1) ||
            !pe::PXSetGroupOptions(jobNumber, g, &options))
            return engineFailed();
        groupAdded[b.group] = true;
    } else if (b.code != b.areaCode) {
        if (!pe::PXAddSection(jobNumber, b.areaCode, static_cast<int16_t>((b.code - b.areaCode) / 25)))
            return engineFailed();
    }
    int32_t lines = 0;
    LAStatus got = layout().LAGetNumLineInSection(layoutHandle, index, &lines);
    if (got != LA_SUCCESS)
        return layoutFailed(got, CT_INTERNAL_ERROR);
    try {
        // A negative line count is taken as none. Every line starts with height 0, which
        // placeAndFormat then raises.
        b.lines.resize(static_cast<size_t>(std::max(lines, 0)));
        b.lineHeights.assign(b.lines.size(), 0);
    } catch (const std::bad_alloc &) {
        return CT_NO_MEMORY;
    }
    status = buildObjects(b);
    return status == CT_SUCCESS ? finishSection(b) : status;
}

CTStatus CCvtQVTemplateCreator::buildObjects(SectionBuild &b) {
    // All fields of all lines are read before any object is built, because startsBox looks at
    // later lines.
    for (size_t i = 0; i < b.lines.size(); ++i) {
        int32_t fields = 0;
        LAStatus got = layout().LAGetNumFieldInLine(layoutHandle, b.index, static_cast<int32_t>(i), &fields);
        if (got != LA_SUCCESS)
            return layoutFailed(got, CT_LAYOUT_ERROR);
        for (int32_t k = 0; k < fields; ++k) {
            Field field;
            field.line = static_cast<int>(i);
            got = layout().LAGetField(layoutHandle, b.index, static_cast<int32_t>(i), k, &field.f);
            if (got != LA_SUCCESS)
                return layoutFailed(got, CT_LAYOUT_ERROR);
            b.lines[i].push_back(field);
        }
    }
    for (const auto &line : b.lines)
        for (const Field &field : line) {
            CTStatus status = buildField(b, field);
            if (status != CT_SUCCESS)
                return status;
        }
    return CT_SUCCESS;
}

// One field becomes at most one object. Only a failing line or box stops the
// section; any other object that cannot be made, placed or formatted is
// left out.
CTStatus CCvtQVTemplateCreator::buildField(SectionBuild &b, const Field &field) {
    const LA_FIELD &f = field.f;
    bool domainText = f.printValue != 0;
    bool placeholder = false;
    PXOBJECT object = 0;
    std::string ref;
    // A page header or footer field with an aggregate becomes a placeholder. A "Total" of
    // expression "1" becomes a summary of the database field. A 'D' field uses printValueName when
    // printValue is set. 'S' fields map only Date, Time and Page No. Text goes to buildText, and
    // any other kind becomes a placeholder.
    if ((b.area == 2 || b.area == 7) && f.aggrFunction[0] != '\0') {
        placeholder = true;
    } else if (is(f.aggrFunction, "Total") && is(f.aggrExpression, "1") && !domainText) {
        if (reference(f.dbName, ref) == CT_SUCCESS)
            object = pe::PXNewSummaryFieldObject(jobNumber, ref.c_str(), b.code, 0);
    } else if (f.kind == 'D') {
        if (f.dbName[0] != '\0' && reference(domainText ? f.printValueName : f.dbName, ref) == CT_SUCCESS)
            object = pe::PXNewDatabaseFieldObject(jobNumber, b.code, ref.c_str());
    } else if (f.kind == 'S') {
        int16_t special = is(f.specialType, "Date")       ? PX_SPECIAL_PRINT_DATE
                          : is(f.specialType, "Time")     ? PX_SPECIAL_PRINT_TIME
                          : is(f.specialType, "Page No.") ? PX_SPECIAL_PAGE_NUMBER
                                                          : -1;
        if (special >= 0)
            object = pe::PXNewSpecialVarFieldObject(jobNumber, b.code, special);
    } else if (f.kind == 'T') {
        return buildText(b, field);
    } else {
        placeholder = true;
    }
    if (placeholder) {
        // A placeholder is a row of '?' as wide as the field (0 to 32766). It is colored apart
        // from other objects, gets no formats, and is placed as a text object.
        std::string marks(std::min<size_t>(static_cast<size_t>(std::max(f.width, 0)), kMaxPlaceholder), '?');
        object = pe::PXNewTextObjectEx(jobNumber, b.code, marks.c_str(), 0);
    }
    // An object the engine did not make (0) is skipped, and the result of placing it is not
    // checked.
    if (object != 0)
        placeAndFormat(b, field, object, placeholder, placeholder);
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::buildText(SectionBuild &b, const Field &field) {
    const LA_FIELD &f = field.f;
    const char *t = f.content;
    int i = field.line;
    int last = static_cast<int>(b.lines.size()) - 1;
    int col = f.column, width = f.width;
    int cw = charWidth(b.cpi);
    int lh = lineHeight(reportCpi);
    // x is the middle of column col. With cw 144, col 3 gives 72 + 288 = 360. x2 is the middle of
    // the last column, or half a character past x when width is 1. Widths use the section's pitch
    // and heights the report's.
    int x = cw / 2 + cw * (col - 1);
    int x2 = width == 1 ? x + cw - cw / 2 : x + cw * (width - 1);
    if (is(t, "\x02")) {
        bool inBox = std::any_of(b.boxes.begin(), b.boxes.end(),
                                 [col](const auto &box) { return box[0] <= col && col <= box[1]; });
        int y1 = i * lh - (i > 0 ? lh / 2 : 0);
        int y2 = (i + 1) * lh + (i == last ? 0 : lh / 2);
        return newLine(b, x, y1, x, y2, inBox ? 1 : 0);
    }
    if (isAll(t, '\x01')) {
        // A run on the last line at a box's left column is that box's bottom edge, already drawn
        // by the box.
        if (i == last &&
            std::any_of(b.boxes.begin(), b.boxes.end(), [col](const auto &box) { return box[0] == col; }))
            return CT_SUCCESS; // the bottom of a box
        if (startsBox(b, field)) {
            // The box starts mid-line i and is one line tall. Its right edge is the run's last
            // column plus the 15-unit stroke. Its columns are recorded so the verticals inside it
            // expand and its bottom run is skipped.
            auto box = pe::newRecord<PXBoxObjectInfo>();
            box.topSectionCode = box.bottomSectionCode = b.code;
            box.left = x;
            box.top = i * lh + lh / 2;
            box.lineStyle = 1;
            box.right = x + cw * (width - 1) + 15;
            box.bottom = box.top + lh;
            box.lineWidth = 15;
            box.fillColor = -1;
            box.closeAtPageBreak = 1;
            box.cornerEllipseWidth = box.cornerEllipseHeight = -1;
            PXOBJECT object = pe::PXNewBoxObject(jobNumber, &box);
            if (object == 0 || !pe::PXSetBoxObjectInfo(jobNumber, object, &box))
                return engineFailed();
            b.boxes.push_back({col, col + width - 1});
            return CT_SUCCESS;
        }
        // Any other run is a horizontal line through the middle of its line.
        int y = lh / 2 + lineHeight(reportCpi, i);
        return newLine(b, x, y, x2, y, 0);
    }
    if (std::strlen(t) >= 3 && isAll(t, '=')) { // a double line
        int top = lineHeight(reportCpi, i);
        for (double part : {0.4, 0.6}) {
            int y = tg::truncate(top + part * lh);
            CTStatus status = newLine(b, x, y, x2, y, 0);
            if (status != CT_SUCCESS)
                return status;
        }
        return CT_SUCCESS;
    }
    PXOBJECT object = pe::PXNewTextObject(jobNumber, b.code, t);
    if (object != 0)
        placeAndFormat(b, field, object, false, true);
    return CT_SUCCESS;
}

bool CCvtQVTemplateCreator::startsBox(const SectionBuild &b, const Field &field) const {
    int last = static_cast<int>(b.lines.size()) - 1;
    int i = field.line, col = field.f.column, width = field.f.width;
    // A box closes on a later line.
    if (i >= last)
        return false;
    auto holds = [&b](int line, int column, auto test) {
        return std::any_of(b.lines[line].begin(), b.lines[line].end(), [&](const Field &g) {
            return g.f.kind == 'T' && g.f.column == column && test(g.f);
        });
    };
    auto vertical = [](const LA_FIELD &g) { return is(g.content, "\x02"); };
    for (int j = i + 1; j < last; ++j)
        if (!holds(j, col, vertical) || !holds(j, col + width - 1, vertical))
            return false;
    return holds(last, col,
                 [width](const LA_FIELD &g) { return isAll(g.content, '\x01') && g.width == width; });
}

CTStatus CCvtQVTemplateCreator::newLine(SectionBuild &b, int x1, int y1, int x2, int y2, int16_t inBox) {
    auto line = pe::newRecord<PXLineObjectInfo>();
    line.sectionCode = line.endSectionCode = b.code;
    line.lineStyle = 1;
    line.left = x1;
    line.top = y1;
    line.lineWidth = 15;
    line.right = x2;
    line.bottom = y2;
    line.expandToNextSection = inBox;
    // The info is set again on the new object after it is made; a failure of either call stops the
    // section.
    PXOBJECT object = pe::PXNewLineObject(jobNumber, &line);
    if (object == 0 || !pe::PXSetLineObjectInfo(jobNumber, object, &line))
        return engineFailed();
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::placeAndFormat(SectionBuild &b, const Field &field, PXOBJECT object,
                                               bool placeholder, bool isText) {
    const LA_FIELD &f = field.f;
    // The field's own size, if any, overrides the section's pitch for its font, its width per
    // character and its row height.
    double own = f.fontSize > 0 ? static_cast<double>(f.fontSize) : 0;
    auto font = pe::newRecord<PXFontColorInfo>();
    pe::putTextCut(font.faceName, fontName.getText());
    font.fontFamily = 0x30;
    font.fontPitch = 1;
    font.charSet = charSet;
    font.pointSize = to16(tg::pointSize(own > 0 ? own : b.cpi));
    font.isItalic = -1;
    font.isUnderlined = to16(f.underline);
    font.isStruckOut = -1;
    font.weight = f.bold ? 700 : 0;
    font.color = placeholder ? 255 : -2;
    if (!pe::PXSetObjectFontColor(jobNumber, object, &font))
        return engineFailed();
    // A placeholder gets no formats. Any other object gets its number, date or time formats before
    // it is placed.
    if (!placeholder) {
        CTStatus status = setFormats(object, f);
        if (status != CT_SUCCESS)
            return status;
    }
    int cw = charWidth(b.cpi), lh = lineHeight(b.cpi);
    int gw = own > 0 ? charWidth(own) : 0, gh = own > 0 ? lineHeight(own) : 0;
    int rowHeight = gh != 0 ? gh : lh;
    // The object goes on the character grid: left is cw × (column - 1) and top is line × lh. Width
    // -1 is kept as -1, and height -1 means one line. For example, height 2 at 10 cpi with no own
    // size gives 552.
    PXObjectInfo place{sizeof(PXObjectInfo),
                       static_cast<int16_t>(isText ? PX_OBJ_TEXT : PX_OBJ_FIELD),
                       tg::multiply(cw, f.column - 1),
                       tg::multiply(field.line, lh),
                       f.width == -1 ? -1 : tg::multiply(f.width, gw != 0 ? gw : cw),
                       f.height == -1 ? lh : tg::multiply(f.height, rowHeight),
                       b.code};
    if (!pe::PXSetObjectInfo(jobNumber, object, &place))
        return engineFailed();
    int lines = f.height == -1 ? 1 : f.height;
    int end = std::min(static_cast<long long>(b.lines.size()), static_cast<long long>(field.line) + lines);
    for (int r = field.line; r < end; ++r)
        b.lineHeights[r] = std::max(b.lineHeights[r], rowHeight);
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::setFormat(PXOBJECT object, int16_t option, const PXValueInfo &value) {
    if (!pe::PXSetObjectFormat(jobNumber, object, option, &value))
        return engineFailed();
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::setFormats(PXOBJECT object, const LA_FIELD &f) {
    bool domainText = f.printValue != 0;
    // Formats are collected first and then sent in order; the first one the engine refuses stops
    // the object.
    std::vector<std::pair<int16_t, PXValueInfo>> formats;
    if (f.suppressDuplicates) {
        if (f.dupKeyField[0] == '\0')
            return CT_INVALID_LAYOUT;
        // When the test field is another field, a formula is used. For example, with test field B
        // in table 0 it is "Previous ({KelmXML0.B}) = {KelmXML0.B}". When the test field is the
        // field itself, the plain flag is used.
        if (!is(f.dupKeyField, f.dbName)) {
            // Suppressed while the test field keeps its value.
            std::string ref;
            CTStatus status = reference(f.dupKeyField, ref);
            if (status != CT_SUCCESS)
                return status;
            std::string formula = "Previous (" + ref + ") = " + ref;
            if (!pe::PXSetObjectFormatFormula(jobNumber, object, PX_FORMULA_SUPPRESS_IF_DUPLICATED,
                                              formula.c_str()))
                return engineFailed();
        } else {
            formats.emplace_back(PX_FMT_SUPPRESS_IF_DUPLICATED, pe::longValue(1));
        }
    }
    if (f.blankWhenZero != 0)
        formats.emplace_back(PX_FMT_SUPPRESS_IF_ZERO, pe::longValue(1));
    if (f.align[0] != '\0') {
        int16_t align = is(f.align, "Left") ? 1 : is(f.align, "Centered") ? 2 : is(f.align, "Right") ? 3 : 0;
        formats.emplace_back(PX_FMT_ALIGNMENT, pe::shortValue(align));
    }
    // Number formats apply only to fields shown by value. Integer types always get 0 decimals and
    // their own rounding code, whatever the layout says.
    if (!domainText && isNumberType(f.fieldType)) {
        bool integer = isIntegerType(f.fieldType);
        formats.emplace_back(PX_FMT_USE_SYSTEM_DEFAULTS, pe::longValue(0));
        formats.emplace_back(PX_FMT_USE_THOUSANDS_SEPARATOR, pe::longValue(f.thousandsUsed));
        formats.emplace_back(PX_FMT_THOUSANDS_SYMBOL, pe::textValue(f.thousandsSymbol));
        formats.emplace_back(PX_FMT_DECIMAL_SYMBOL, pe::textValue(f.decimalSymbol));
        formats.emplace_back(PX_FMT_NEGATIVE_TYPE, pe::shortValue(f.negativeFormat));
        formats.emplace_back(PX_FMT_USE_LEADING_ZERO, pe::longValue(f.numberOption));
        formats.emplace_back(PX_FMT_DECIMAL_PLACES, pe::shortValue(integer ? 0 : f.decimals));
        formats.emplace_back(PX_FMT_ROUNDING, pe::shortValue(integer ? 11 : f.rounding));
    }
    if (!domainText && (is(f.specialType, "Date") || is(f.fieldType, "Date"))) {
        formats.emplace_back(PX_FMT_USE_SYSTEM_DEFAULTS, pe::longValue(0));
        formats.emplace_back(PX_FMT_DATE_FIRST_SEPARATOR, pe::textValue(f.dateSeparator1));
        formats.emplace_back(PX_FMT_DATE_SECOND_SEPARATOR, pe::textValue(f.dateSeparator2));
        formats.emplace_back(PX_FMT_DATE_ORDER, pe::shortValue(f.dateOrder));
        // Only real Date fields get the day, month, year and weekday parts. A Date special gets
        // just the separators and the order.
        if (is(f.fieldType, "Date")) {
            formats.emplace_back(PX_FMT_DATE_WINDOWS_DEFAULT, pe::shortValue(2));
            formats.emplace_back(PX_FMT_DAY_TYPE, pe::shortValue(f.dayFormat));
            formats.emplace_back(PX_FMT_MONTH_TYPE, pe::shortValue(f.monthFormat));
            formats.emplace_back(PX_FMT_YEAR_TYPE, pe::shortValue(f.yearFormat));
            formats.emplace_back(PX_FMT_DAY_OF_WEEK_TYPE, pe::shortValue(f.weekdayFormat));
            formats.emplace_back(PX_FMT_DAY_OF_WEEK_SEPARATOR, pe::textValue(f.weekdaySeparator));
            if (f.weekdayFormat != 2)
                formats.emplace_back(PX_FMT_DAY_OF_WEEK_POSITION, pe::shortValue(f.weekdayPosition));
            if (f.textBeforeDate[0] != '\0')
                formats.emplace_back(PX_FMT_DATE_PREFIX, pe::textValue(f.textBeforeDate));
            if (f.textAfterDate[0] != '\0')
                formats.emplace_back(PX_FMT_DATE_SUFFIX, pe::textValue(f.textAfterDate));
        }
    }
    if (!domainText && (is(f.specialType, "Time") || is(f.fieldType, "Time"))) {
        formats.emplace_back(PX_FMT_USE_SYSTEM_DEFAULTS, pe::longValue(0));
        formats.emplace_back(PX_FMT_MINUTE_SECOND_SEPARATOR, pe::textValue(f.timeSeparator));
        formats.emplace_back(PX_FMT_HOUR_MINUTE_SEPARATOR, pe::textValue(f.timeSeparator));
        formats.emplace_back(PX_FMT_AM_PM_TYPE, pe::shortValue(0));
        formats.emplace_back(PX_FMT_HOUR_TYPE, pe::shortValue(0));
        formats.emplace_back(PX_FMT_MINUTE_TYPE, pe::shortValue(0));
        formats.emplace_back(PX_FMT_TIME_BASE, pe::shortValue(1));
        // For a Time special, the minute type is sent a second time, 2 after 0, so 2 is the last
        // value the engine receives.
        if (is(f.specialType, "Time"))
            formats.emplace_back(PX_FMT_MINUTE_TYPE, pe::shortValue(2));
    }
    for (const auto &[option, value] : formats) {
        CTStatus status = setFormat(object, option, value);
        if (status != CT_SUCCESS)
            return status;
    }
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::setSectionVisible(int16_t code, int16_t visible, int16_t newPage) {
    PXSectionOptions options;
    // The options are all-ones bytes first, so only visible and newPageBefore are set here.
    std::memset(&options, 0xFF, sizeof options);
    options.structSize = sizeof options;
    options.visible = visible;
    options.newPageBefore = newPage;
    if (!pe::PXSetSectionFormat(jobNumber, code, &options))
        return engineFailed();
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::finishSection(SectionBuild &b) {
    const LA_SECTION &s = *b.s;
    CTStatus status = setSectionVisible(b.code, 1, s.newPage != 0 ? 1 : 0);
    if (status != CT_SUCCESS)
        return status;
    int32_t lines = 0;
    // The line count is read again so the height covers every layout line, even those without
    // objects.
    LAStatus got = layout().LAGetNumLineInSection(layoutHandle, b.index, &lines);
    if (got != LA_SUCCESS)
        return layoutFailed(got, CT_LAYOUT_ERROR);
    int sum = 0;
    for (int h : b.lineHeights)
        sum = std::min(sum + h, INT_MAX / 2);
    int height = std::max(sum, tg::multiply(lines, lineHeight(b.cpi)));
    if (!pe::PXSetSectionHeight(jobNumber, b.code, to16(height)))
        return engineFailed();
    std::string ref;
    status = reference(s.markerField, ref);
    if (status != CT_SUCCESS)
        return status;
    // A section shows only for rows whose marker field is set and non-zero, so the marker field
    // decides which rows print each section.
    std::string suppress = "isnull(" + ref + ") or " + ref + " = 0";
    if (!pe::PXSetSectionFormatFormula(jobNumber, b.code, PX_FORMULA_SUPPRESS_SECTION, suppress.c_str()))
        return engineFailed();
    // The page-break formula is set only for group header, detail and group footer sections marked
    // newPage, and breaks where the marker is 1.
    if (s.newPage != 0 && (is(s.kind, "GH") || is(s.kind, "DTL") || is(s.kind, "GF"))) {
        std::string newPage = "not isnull(" + ref + ") and " + ref + " = 1";
        if (!pe::PXSetSectionFormatFormula(jobNumber, b.code, PX_FORMULA_NEW_PAGE_BEFORE, newPage.c_str()))
            return engineFailed();
    }
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::hideMissing() {
    // Each area's default section (its first code) is hidden when the layout had none for that
    // area. Group areas are handled in the loop below.
    const std::pair<bool, int16_t> areas[] = {
        {reportHeader, 1000}, {pageHeader, 2000}, {details, 4000}, {reportFooter, 8000}, {pageFooter, 7000}};
    for (const auto &[present, code] : areas)
        if (!present) {
            CTStatus status = setSectionVisible(code, 0, -1);
            if (status != CT_SUCCESS)
                return status;
        }
    // A group with only a header has its footer hidden, and one with only a footer has its header
    // hidden. identify refuses numbers above PX_MAX_GROUPS, so only those numbers can be flagged.
    for (int d = 1; d < 256; ++d) {
        int16_t g = static_cast<int16_t>((d - 1) % PX_MAX_GROUPS);
        CTStatus status = CT_SUCCESS;
        if (groupHeader[d] && !groupFooter[d])
            status = setSectionVisible(static_cast<int16_t>(5000 + g), 0, -1);
        else if (groupFooter[d] && !groupHeader[d])
            status = setSectionVisible(static_cast<int16_t>(3000 + g), 0, -1);
        if (status != CT_SUCCESS)
            return status;
    }
    return CT_SUCCESS;
}

CTStatus CCvtQVTemplateCreator::reference(const char *name, std::string &out) const {
    // An empty name gives CT_INTERNAL_ERROR, and a name with no table gives CT_INVALID_LAYOUT.
    if (name == nullptr || name[0] == '\0')
        return CT_INTERNAL_ERROR;
    int32_t table = -1;
    if (layout().LASearchTableID(layoutHandle, name, &table) != LA_SUCCESS || table < 0)
        return CT_INVALID_LAYOUT;
    std::string alias = converter->alias(table);
    if (alias.empty())
        return CT_INVALID_TABLE_NAME;
    // For example, AMOUNT in table 1 becomes "{KelmXML1.AMOUNT}", the form used in every formula
    // and field object.
    out = "{" + alias + "." + name + "}";
    return CT_SUCCESS;
}
