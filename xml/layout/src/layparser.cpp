/*
 * Parses a layout XML document into the CLayModel of a converter. open parses the file, skipping
 * the body and capping the nesting depth, and resets the per-document state. parse must come after
 * it: it reads the locale and sets the code page, then reads the report attributes, input fields,
 * display formats and layouts. Each layout becomes a section whose lines hold fields. Missing
 * group header and footer sections are then created, every section is named, and any group field
 * that no line holds is added. Every error goes through fail, which stores the message on the
 * converter and returns the status, and the first failing step ends the parse. sortList_ holds
 * input-field names by sort level, while fieldNames_ and fieldNameSet_ hold the engine names of
 * all fields read.
 */
#include "layparser.h"

#include "dispformat.h"
#include "laruntime.h"
#include "layconverter.h"
#include "textutil.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace lay {

namespace {

// The default font of the report when its font attribute gives no size or class.
constexpr const char *kDefaultFont = "Small (17.1 cpi)";
// Upper bound for the content of a merged box-line run in addTextPiece; anything longer is cut to
// 1023 bytes.
constexpr int kMaxContent = 1023;
// Elements nest a few levels in the layout and one level per sort group in
// the body, whose extractor refuses more than 256 groups: a document deeper
// than this is refused before it is built.
constexpr int kMaxElementDepth = 1024;
// Sort sequences of input fields: 0 to kMaxSortSeq, and kUnsorted for none.
constexpr int kMaxSortSeq = 98;
// A sortseq of exactly 99 means the input field takes no slot in sortList_.
constexpr int kUnsorted = 99;

// atoi gives 0 for empty or non-numeric text, so a blank but allowed attribute reads as 0.
int number(const std::string &text) { return std::atoi(text.c_str()); }
// Only the exact text "Yes" gives 1; "yes", "No" and blank all give 0.
int flag(const std::string &text) { return text == "Yes" ? 1 : 0; }
bool blank(const std::string &text) { return isBlank(text.c_str()); }
// The 0x01 byte marks box-line text, which addText and addTextPiece cut out and merge.
bool allOnes(const std::string &text) { return isAllChar(text.c_str(), '\x01'); }

// Together with "Date", these are the types that settleDisplay resolves a display format for.
bool isNumericType(const std::string &t) {
    return t == "Byte" || t == "Integer" || t == "Long" || t == "Float" || t == "Double";
}

// The null check lets callers pass the previous section of index 0, which does not exist.
bool is(const CLaySection *s, const char *kind) { return s != nullptr && s->kind == kind; }

} // namespace

CLayParser::CLayParser(CLayConverter *converter) : converter_(converter) {
    // The layout is in the report's head; its body, which may be far larger
    // than memory, is read and checked but not kept.
    xml_.setSkippedElement("body");
    // A deeper document makes the parse fail with depthExceeded set, which open reports as text
    // 20208.
    xml_.setMaxDepth(kMaxElementDepth);
}

CLayParser::~CLayParser() { close(); }

// The destructor calls this too, so the lists are emptied and the model pointer dropped however
// the parser ends.
void CLayParser::close() {
    sortList_.deleteAll();
    fieldNames_.deleteAll();
    fieldNameSet_.clear();
    inputNames_.clear();
    model_ = nullptr;
    xml_.forgetPath();
}

unsigned CLayParser::codePage() const { return static_cast<unsigned>(xmlCodePage()); }

// The message is stored only when there is a converter. The code is returned in any case, so
// callers can write return fail(...).
LAStatus CLayParser::fail(LAStatus code, unsigned textId, const char *a1, const char *a2) {
    if (converter_ != nullptr)
        converter_->setLastError(textId, a1, a2);
    return code;
}

// The converter is checked here because readLocale and the later steps call converter_ without
// checking it.
LAStatus CLayParser::open(const char *path) {
    if (converter_ == nullptr)
        return LA_INTERNAL_ERROR;
    sortList_.deleteAll();
    fieldNames_.deleteAll();
    fieldNameSet_.clear();
    inputNames_.clear();
    counter_ = 0;
    // A null path becomes empty text, so the parser and the error texts always get a valid string.
    path_ = path == nullptr ? "" : path;
    if (!xml_.parse(path_.c_str())) {
        logPrint("XML Error: %s\n", xml_.getErrorText());
        // Too deep a document gives text 20208 with the path and the limit as its arguments; any
        // other parse error gives 20206 with the path alone.
        if (xml_.depthExceeded())
            return fail(LA_INVALID_XML, 20208, path_.c_str(), std::to_string(kMaxElementDepth).c_str());
        return fail(LA_INVALID_XML, 20206, path_.c_str());
    }
    return LA_SUCCESS;
}

// Fails with the given code and text when the attribute is missing, or when it is blank and
// blankAllowed is false. out is written only on success, and markLines goes through to
// getAttribute unchanged.
LAStatus CLayParser::attr(const CXmlNode &node, const char *name, std::string &out, bool blankAllowed,
                          LAStatus code, unsigned textId, const char *a1, const char *a2, int markLines) {
    CStrBuf value;
    if (!node.getAttribute(name, value, markLines))
        return fail(code, textId, a1, a2);
    if (!blankAllowed && isBlank(value.getText()))
        return fail(code, textId, a1, a2);
    out = value.getText();
    return LA_SUCCESS;
}

// True only when at least one element of that name is found and the first one is not null; out
// then holds that first element.
bool CLayParser::firstElement(const CXmlNode &parent, const char *name, CXmlNode &out) {
    CXmlNodeList list;
    return parent.getElementsByTagName(name, list) && list.next(out) && !out.isNull();
}

// Never fails. When user_info is missing (text 21080), or its locale is missing or blank (text
// 21081), the text is stored as the last error and logged, and ISO-8859-1 is used. The converter's
// last error can therefore hold this warning after a parse that succeeded.
std::string CLayParser::readLocale(const CXmlNode &root) {
    CXmlNode userInfo, locale;
    CStrBuf value;
    if (!firstElement(root, "user_info", userInfo)) {
        converter_->setLastError(21080);
    } else if (!firstElement(userInfo, "locale", locale) || !locale.getAttribute("value", value) ||
               isBlank(value.getText())) {
        converter_->setLastError(21081);
    } else {
        return value.getText();
    }
    logPrint("XML Warning: Failed to retrieve <user_info> locale information from XML file.\n");
    return "ISO-8859-1";
}

// The attributes are read in this fixed order, and the first one that is missing or wrongly blank
// decides the code (121 to 135) and its text. Only user, desc, fontfixed and helptxt may be blank.
LAStatus CLayParser::readReportInfo(const CXmlNode &root, CRptInfo &rpt) {
    LAStatus st;
    std::string v;
    if ((st = attr(root, "id", rpt.reportId, false, 121, 21001)) != LA_SUCCESS ||
        (st = attr(root, "user", rpt.user, true, 122, 21002)) != LA_SUCCESS ||
        (st = attr(root, "date", rpt.reportDate, false, 123, 21003)) != LA_SUCCESS ||
        (st = attr(root, "desc", rpt.description, true, 124, 21004)) != LA_SUCCESS)
        return st;
    // The six page measures are all required, none may be blank, and each is converted with atoi.
    const struct {
        const char *name;
        int32_t *target;
        LAStatus code;
        unsigned textId;
    } margins[] = {{"lmargin", &rpt.leftMargin, 125, 21005},   {"tmargin", &rpt.topMargin, 126, 21006},
                   {"bmargin", &rpt.bottomMargin, 127, 21007}, {"fmargin", &rpt.footerMargin, 128, 21008},
                   {"plen", &rpt.pageLength, 129, 21009},      {"pwidth", &rpt.pageWidth, 130, 21010}};
    for (const auto &m : margins) {
        if ((st = attr(root, m.name, v, false, m.code, m.textId)) != LA_SUCCESS)
            return st;
        *m.target = number(v);
    }
    if ((st = attr(root, "font", rpt.font, false, 131, 21011)) != LA_SUCCESS)
        return st;
    // A font text that yields no size (-1) takes the default font's size, and one that yields no
    // class takes the default font's class. The two checks are made separately.
    rpt.fontSize = fontSizeOf(rpt.font);
    if (rpt.fontSize == -1.0f)
        rpt.fontSize = fontSizeOf(kDefaultFont);
    rpt.fontClass = fontClassOf(rpt.font);
    if (rpt.fontClass.empty())
        rpt.fontClass = fontClassOf(kDefaultFont);
    if ((st = attr(root, "cols", v, false, 132, 21012)) != LA_SUCCESS)
        return st;
    rpt.columns = number(v);
    if ((st = attr(root, "fontfixed", v, true, 133, 21013)) != LA_SUCCESS)
        return st;
    rpt.fixedFont = flag(v);
    if ((st = attr(root, "repexp", v, false, 134, 21014)) != LA_SUCCESS)
        return st;
    rpt.repexp = number(v);
    // helptxt is read last and may be blank; its status becomes the result.
    return attr(root, "helptxt", rpt.helpText, true, 135, 21015);
}

// Sets the code page only on the root node and does not call setXmlCodePage, unlike parse. The
// output strings are written only when every report attribute was read.
LAStatus CLayParser::parseHeadOnly(std::string &id, std::string &date, std::string &desc) {
    CXmlNode root;
    if (!xml_.getRootElement(root))
        return fail(LA_INVALID_XML, 20206, path_.c_str());
    // The attributes are converted with the document's own code page.
    root.setCodePage(static_cast<int>(charsetToCodePage(readLocale(root))));
    CRptInfo rpt;
    LAStatus st = readReportInfo(root, rpt);
    if (st == LA_SUCCESS) {
        id = rpt.reportId;
        date = rpt.reportDate;
        desc = rpt.description;
    }
    return st;
}

LAStatus CLayParser::parse(CLayModel &model) {
    // The read steps below reach the model through model_, which stays set until close.
    model_ = &model;
    CXmlNode root;
    if (!xml_.getRootElement(root))
        return fail(LA_INVALID_XML, 20206, path_.c_str());

    // The locale comes first so that every text of the document, the root's
    // attributes included, is converted with the document's own code page.
    model.locale = readLocale(root);
    // codePage() reads this global value, so every engineSafeName and naming call during the parse
    // uses the document's code page.
    setXmlCodePage(static_cast<int>(charsetToCodePage(model.locale)));
    root.setCodePage(xmlCodePage());

    LAStatus st;
    // The order matters. readInputFields fills inputNames_ and sortList_, which readField and the
    // group-section code use later. readDisplayFormats fills model.disp, which getSpecialInfo and
    // settleDisplay read.
    if ((st = readReportInfo(root, model.rpt)) != LA_SUCCESS || (st = readInputFields(root)) != LA_SUCCESS ||
        (st = readDisplayFormats(root)) != LA_SUCCESS)
        return st;
    logPrint("XML display format is parsed successfully!\n");
    if ((st = readLayouts(root)) != LA_SUCCESS)
        return st;
    logPrint("XML header is parsed successfully!\n");
    // Naming comes after readLayouts, so the group sections that completeGroupSections created
    // also get names. addGroupByFields runs last because it needs fieldNameSet_ filled from every
    // line.
    if ((st = nameSections()) != LA_SUCCESS)
        return st;
    logPrint("QV section names are constructed successfully!\n");
    return addGroupByFields();
}

// A missing head fails with 136. A missing input_fields element, or one with no input_field, is
// not an error and leaves the model with no input fields and an empty sort key.
LAStatus CLayParser::readInputFields(const CXmlNode &root) {
    CXmlNode head, inputFields, node;
    if (!firstElement(root, "head", head))
        return fail(136, 21016);
    // Cleared first, so the sort key stays empty unless some field has a sortseq from 1 to 98.
    model_->rpt.sortKey.clear();
    CXmlNodeList list;
    if (!firstElement(head, "input_fields", inputFields) ||
        !inputFields.getElementsByTagName("input_field", list))
        return LA_SUCCESS;
    int highest = 0;
    while (list.next(node)) {
        auto field = std::make_unique<CInputField>();
        std::string seq;
        LAStatus st;
        if ((st = attr(node, "name", field->name, false, 137, 21017)) != LA_SUCCESS ||
            (st = attr(node, "fldtype", field->type, false, 166, 21079)) != LA_SUCCESS ||
            (st = attr(node, "sortseq", seq, false, 138, 21018, field->name.c_str())) != LA_SUCCESS)
            return st;
        // Blank entries pad sortList_ up to k entries before the name is added, so a name lands at
        // index k when the list was shorter. For example, fields with sortseq 1 and then 3 give
        // ["", F1, "", F3]. When the list already has more than k entries, the name is appended at
        // the end.
        int k = number(seq);
        if (k != kUnsorted) {
            // A sort sequence stands for a group level; a few levels at most.
            if (k < 0 || k > kMaxSortSeq)
                return fail(138, 21018, field->name.c_str());
            while (sortList_.count() < k)
                if (!sortList_.addString(""))
                    return LA_NO_MEMORY;
            if (!sortList_.addString(field->name.c_str()))
                return LA_NO_MEMORY;
            // The sort key comes from the field with the highest sortseq above 0; on a tie the
            // first such field keeps it.
            if (k > 0 && k > highest) {
                model_->rpt.sortKey = engineSafeName(field->name, codePage());
                highest = k;
            }
        }
        // The unique_ptr is released only after a successful add, so a field that the list refuses
        // is freed.
        if (!model_->inputFields.add(field.get()))
            return LA_NO_MEMORY;
        // readField uses this set to give input fields their engine-safe name instead of a
        // numbered non-database name.
        inputNames_.insert(field->name);
        field.release();
    }
    return LA_SUCCESS;
}

// displayformats and each of its five elements are required, and each element must have a value
// attribute; an empty value takes the fallback from the table.
LAStatus CLayParser::readDisplayFormats(const CXmlNode &root) {
    CXmlNode formats;
    if (!firstElement(root, "displayformats", formats))
        return fail(350, 21069);
    const struct {
        const char *element;
        int index;
        const char *fallback;
        LAStatus code;
        unsigned textId;
    } rows[] = {{"dateformat", LA_DF_DATEFORMAT, "DDMMYY", 308, 21078},
                {"datesep", LA_DF_DATESEP, "-", 300, 21070},
                {"timesep", LA_DF_TIMESEP, ":", 301, 21071},
                {"thousep", LA_DF_THOUSEP, ",", 302, 21072},
                {"radixchar", LA_DF_RADIX, ".", 303, 21073}};
    for (const auto &row : rows) {
        CXmlNode node;
        CStrBuf value;
        if (!firstElement(formats, row.element, node))
            return fail(row.code, row.textId);
        if (!node.getAttribute("value", value))
            return fail(row.code, row.textId);
        // For example, <datesep value=""/> leaves "-" as the date separator.
        model_->disp[row.index] = *value.getText() != 0 ? value.getText() : row.fallback;
    }
    // The date-time separator is not read from the document; it is always one space, and
    // settleDisplay uses it as the weekday separator of dates.
    model_->disp[LA_DF_DATETIMESEP] = " ";
    return LA_SUCCESS;
}

// Layouts are read in document order, and at least one is required (code 139).
LAStatus CLayParser::readLayouts(const CXmlNode &root) {
    CXmlNode head, node;
    CXmlNodeList layouts;
    if (!firstElement(root, "head", head))
        return fail(136, 21016);
    if (!head.getElementsByTagName("layout", layouts) || layouts.isEmpty())
        return fail(139, 21021);
    while (layouts.next(node)) {
        LAStatus st = readLayout(node);
        if (st != LA_SUCCESS)
            return st;
    }
    // Group sections are completed only once every layout is in, because the check looks at each
    // section's neighbour in the final order.
    return completeGroupSections();
}

// id, need and type are required; page, font and sortseq may be blank, and a blank sortseq becomes
// 0.
LAStatus CLayParser::readLayout(const CXmlNode &node) {
    auto sec = std::make_unique<CLaySection>();
    std::string v;
    LAStatus st;
    if ((st = attr(node, "id", sec->layoutId, false, 140, 21030)) != LA_SUCCESS)
        return st;
    const char *id = sec->layoutId.c_str();
    sec->markerField = engineSafeName(sec->layoutId, codePage());
    if ((st = attr(node, "need", v, false, 141, 21023, id)) != LA_SUCCESS)
        return st;
    sec->need = number(v);
    if ((st = attr(node, "page", v, true, 142, 21024, id)) != LA_SUCCESS)
        return st;
    sec->newPage = flag(v);
    if ((st = attr(node, "type", sec->layoutType, false, 143, 21025, id)) != LA_SUCCESS)
        return st;
    sec->kind = sectionKindOf(sec->layoutType);
    if ((st = attr(node, "font", sec->font, true, 144, 21026, id)) != LA_SUCCESS)
        return st;
    sec->fontSize = fontSizeOf(sec->font);
    sec->fontClass = fontClassOf(sec->font);
    if ((st = attr(node, "sortseq", v, true, 145, 21027, id)) != LA_SUCCESS)
        return st;
    sec->sortSeq = number(v);
    // A group header or footer must yield a group field from its layout id; otherwise the layout
    // fails with 146.
    if (sec->kind == "GH" || sec->kind == "GF") {
        sec->docGroupField = groupFieldOf(sec->layoutId);
        if (sec->docGroupField.empty())
            return fail(146, 21028, id);
        sec->groupField = engineSafeName(sec->docGroupField, codePage());
    } else if (sec->kind == "PF") {
        // Any page-footer layout sets the report's pageFooter flag.
        model_->rpt.pageFooter = 1;
    }

    CXmlNodeList lines;
    CXmlNode lineNode;
    // A layout with no lline elements is accepted as a section without lines.
    if (node.getElementsByTagName("lline", lines)) {
        while (lines.next(lineNode)) {
            if ((st = readLine(lineNode, *sec)) != LA_SUCCESS)
                return st;
        }
    }
    // insertSection chooses the slot from the kind and sortSeq. If any step before this fails, the
    // section is never put into the model.
    st = insertSection(sec.get());
    if (st == LA_SUCCESS)
        sec.release();
    return st;
}

// The line goes into the section before its elements are read, so on a later failure it stays in
// the section that readLayout then leaves out of the model.
LAStatus CLayParser::readLine(const CXmlNode &node, CLaySection &section) {
    auto line = std::make_unique<CLayLine>();
    LAStatus st;
    if ((st = attr(node, "id", line->id, false, 148, 21031)) != LA_SUCCESS)
        return st;
    CLayLine &ln = *line;
    // A refused line gives LA_INTERNAL_ERROR, while refused fields give LA_NO_MEMORY.
    if (!section.lines.add(line.get()))
        return LA_INTERNAL_ERROR;
    line.release();
    const char *lineId = ln.id.c_str();

    CXmlNodeList elements;
    CXmlNode element;
    // "*" takes every child element, and the tag name then chooses the reader.
    if (!node.getElementsByTagName("*", elements))
        return fail(149, 21032, lineId);
    while (elements.next(element)) {
        CStrBuf name;
        if (!element.getNodeName(name))
            return fail(150, 21033, lineId);
        auto field = std::make_unique<CLayField>();
        std::string tag = name.getText();
        if (tag == "field")
            st = readField(element, ln, *field);
        else if (tag == "special")
            st = getSpecialInfo(element, ln, *field);
        else if (tag == "text")
            st = readText(element, ln, *field);
        else {
            // Unknown elements are logged and skipped; they add no field and no name.
            logPrint("Unsupported field type\n");
            continue;
        }
        if (st != LA_SUCCESS)
            return st;
        // Every field read is recorded under its engine name, text fields included; readText sets
        // no dbName, so a text records its empty name.
        if (!fieldNames_.addString(field->dbName.c_str()))
            return LA_NO_MEMORY;
        fieldNameSet_.insert(field->dbName);
        // A text is passed to addText, which owns it from then on and may split it into several
        // fields; any other field is added whole.
        if (tag == "text") {
            if ((st = addText(ln, field.release())) != LA_SUCCESS)
                return st;
        } else {
            if (!ln.fields.add(field.get()))
                return LA_NO_MEMORY;
            field.release();
        }
    }
    return LA_SUCCESS;
}

// Only col is required. The width is the byte length of the content, and the height is always 1,
// the alignment Left and the kind 'T'.
LAStatus CLayParser::readText(const CXmlNode &node, const CLayLine &line, CLayField &f) {
    std::string v;
    LAStatus st;
    const char *lineId = line.id.c_str();
    if ((st = attr(node, "col", v, false, 184, 21067, lineId)) != LA_SUCCESS)
        return st;
    f.column = number(v);
    if ((st = attr(node, "content", f.content, true, 185, 21068, lineId, nullptr, 1)) != LA_SUCCESS)
        return st;
    f.width = static_cast<int32_t>(f.content.size());
    f.height = 1;
    f.align = "Left";
    f.kind = 'T';
    return LA_SUCCESS;
}

// Adds a copy of from with the given content, column and width equal to the content length. When
// mergeRuns is set and a 0x01 run starts exactly where the line's last field, also a 'T' run of
// 0x01, ends, the run is appended to that field instead. For example, a last run at column 10 of
// width 5 ends at 15, so a run of 3 at column 15 makes it width 8.
LAStatus CLayParser::addTextPiece(CLayLine &line, const CLayField &from, const std::string &content,
                                  int column, bool mergeRuns) {
    if (mergeRuns && allOnes(content) && line.fields.count() > 0) {
        CLayField *last = line.field(line.fields.count() - 1);
        if (last->kind == 'T' && allOnes(last->content) && last->column + last->width == column) {
            last->content += content;
            if (last->content.size() > static_cast<size_t>(kMaxContent))
                last->content.resize(kMaxContent);
            last->width = static_cast<int32_t>(last->content.size());
            return LA_SUCCESS;
        }
    }
    auto piece = std::make_unique<CLayField>(from);
    piece->content = content;
    piece->column = column;
    piece->width = static_cast<int32_t>(content.size());
    if (!line.fields.add(piece.get()))
        return LA_NO_MEMORY;
    piece.release();
    return LA_SUCCESS;
}

// addText owns text. An all-0x01 text becomes one run that may merge. A text with 0x02 is split at
// each 0x02: every non-blank part is added, cut further when it holds 0x01, and every 0x02 becomes
// a one-byte field at its own column. Other text holding 0x01 is cut into runs. Any other text is
// added as the field itself. In the split cases only copies enter the line, and owned frees the
// original.
LAStatus CLayParser::addText(CLayLine &line, CLayField *text) {
    std::unique_ptr<CLayField> owned(text);
    const std::string content = text->content;
    LAStatus st;

    // Cuts a text into runs of 0x01 (box lines, merged with a box line that
    // ends where they begin) and the non-blank pieces between them.
    auto cutRuns = [&](const std::string &part, int column) -> LAStatus {
        // For example, "ab" followed by two 0x01 bytes and " c", at column 5, gives "ab" at 5, a
        // run of two at 7 and " c" at 9. Blank stretches between runs are dropped, but the columns
        // keep their places.
        size_t i = 0;
        while (i < part.size()) {
            size_t j = i;
            bool run = part[i] == '\x01';
            while (j < part.size() && (part[j] == '\x01') == run)
                ++j;
            std::string piece = part.substr(i, j - i);
            if (run || !blank(piece)) {
                LAStatus s = addTextPiece(line, *text, piece, column + static_cast<int>(i), run);
                if (s != LA_SUCCESS)
                    return s;
            }
            i = j;
        }
        return LA_SUCCESS;
    };

    if (allOnes(content))
        return addTextPiece(line, *text, content, text->column, true);
    if (content.find('\x02') != std::string::npos) {
        size_t i = 0;
        // The test is <= so that the part after the last 0x02 is also visited. For example, "ab",
        // 0x02, "cd" at column 4 gives "ab" at 4, 0x02 at 6 and "cd" at 7, after which i becomes 6
        // and the loop ends.
        while (i <= content.size()) {
            size_t j = content.find('\x02', i);
            if (j == std::string::npos)
                j = content.size();
            std::string piece = content.substr(i, j - i);
            if (!blank(piece)) {
                // Parts without 0x01 are added with mergeRuns false, so they never merge with a
                // box-line run.
                st = piece.find('\x01') != std::string::npos
                         ? cutRuns(piece, text->column + static_cast<int>(i))
                         : addTextPiece(line, *text, piece, text->column + static_cast<int>(i), false);
                if (st != LA_SUCCESS)
                    return st;
            }
            if (j < content.size() &&
                (st = addTextPiece(line, *text, "\x02", text->column + static_cast<int>(j), false)) !=
                    LA_SUCCESS)
                return st;
            i = j + 1;
        }
        return LA_SUCCESS;
    }
    if (content.find('\x01') != std::string::npos)
        return cutRuns(content, text->column);
    // Plain text goes into the line as the parsed field itself, not as a copy.
    if (!line.fields.add(owned.get()))
        return LA_NO_MEMORY;
    owned.release();
    return LA_SUCCESS;
}

// type, col, width and height are required; color, the flags, label, align and fill may be blank.
// Every message carries the special type and the line id.
LAStatus CLayParser::getSpecialInfo(const CXmlNode &node, const CLayLine &line, CLayField &f) {
    std::string v;
    LAStatus st;
    const char *lineId = line.id.c_str();
    if ((st = attr(node, "type", f.specialType, false, 173, 21056, lineId)) != LA_SUCCESS)
        return st;
    const std::string &type = f.specialType;
    const char *t = type.c_str();
    if ((st = attr(node, "col", v, false, 174, 21057, t, lineId)) != LA_SUCCESS)
        return st;
    f.column = number(v);
    if ((st = attr(node, "width", v, false, 175, 21058, t, lineId)) != LA_SUCCESS)
        return st;
    f.width = number(v);
    if ((st = attr(node, "color", f.colour, true, 176, 21059, t, lineId)) != LA_SUCCESS)
        return st;
    if ((st = attr(node, "bold", v, true, 177, 21060, t, lineId)) != LA_SUCCESS)
        return st;
    f.bold = flag(v);
    if ((st = attr(node, "reverse", v, true, 178, 21061, t, lineId)) != LA_SUCCESS)
        return st;
    f.reverse = flag(v);
    if ((st = attr(node, "underline", v, true, 179, 21062, t, lineId)) != LA_SUCCESS)
        return st;
    f.underline = flag(v);
    if ((st = attr(node, "label", f.specialLabel, true, 180, 21063, t, lineId)) != LA_SUCCESS)
        return st;
    if ((st = attr(node, "height", v, false, 181, 21064, t, lineId)) != LA_SUCCESS)
        return st;
    f.height = number(v);
    // A height of 0 becomes 1 with a warning; any other value is kept.
    if (f.height == 0) {
        f.height = 1;
        logPrint("Warning: CLayParser::getSpecialInfo() Height shouldn't equal 0.\n");
        logPrint("Warning: Type = %s; LineID = %s\n", t, lineId);
    }
    if ((st = attr(node, "align", f.align, true, 182, 21065, t, lineId)) != LA_SUCCESS)
        return st;
    // A blank alignment gets a default only for the listed types; other special types keep it
    // blank.
    if (blank(f.align)) {
        if (type == "Company Name" || type == "Date" || type == "Time" || type == "Report Description" ||
            type == "Label")
            f.align = "Left";
        else if (type == "Company Number" || type == "Number of Records" || type == "Page No.")
            f.align = "Right";
    }
    if ((st = attr(node, "fill", v, true, 183, 21066, t, lineId)) != LA_SUCCESS)
        return st;
    f.fill = flag(v);

    // Company name, company number and report description become 'D' String fields named after
    // their type. A label becomes a 'D' String named from its label text and the counter, which
    // open resets to 0. The record count becomes a 'D' Long with a fixed number format. Every
    // other special type is an 'S' field, and Date and Time take their separators and date order
    // from the display formats.
    if (type == "Company Name" || type == "Company Number" || type == "Report Description") {
        f.kind = 'D';
        f.dbName = engineSafeName(type, codePage());
        f.fieldType = "String";
    } else if (type == "Label") {
        f.kind = 'D';
        f.dbName = labelName(f.specialLabel, nextCounter(), codePage());
        f.fieldType = "String";
    } else if (type == "Number of Records") {
        f.kind = 'D';
        f.dbName = numOfRecName("KX", nextCounter(), codePage());
        f.fieldType = "Long";
        f.decimals = 0;
        f.rounding = 11;
        f.negativeFormat = 0;
        f.thousandsUsed = 0;
        f.numberOption = 0;
    } else {
        f.kind = 'S';
        if (type == "Date") {
            f.dateSeparator1 = f.dateSeparator2 = model_->disp[LA_DF_DATESEP];
            f.dateOrder = dateOrderCode(model_->disp[LA_DF_DATEFORMAT]);
        } else if (type == "Time") {
            f.timeSeparator = model_->disp[LA_DF_TIMESEP];
        }
    }
    return LA_SUCCESS;
}

bool CLayParser::isInputField(const std::string &name) const { return inputNames_.count(name) != 0; }

// The engine name starts as the engine-safe document name for an input field, or as a numbered
// non-database name otherwise. An aggregate function below can replace it, and settleDisplay can
// replace it again.
LAStatus CLayParser::readField(const CXmlNode &node, const CLayLine &line, CLayField &f) {
    std::string v;
    LAStatus st;
    const char *lineId = line.id.c_str();
    if ((st = attr(node, "fldname", f.docName, false, 151, 21034, lineId)) != LA_SUCCESS)
        return st;
    const std::string &name = f.docName;
    const char *n = name.c_str();
    f.dbName =
        isInputField(name) ? engineSafeName(name, codePage()) : nonDbName(name, nextCounter(), codePage());

    // col and width are numbers, the bold, reverse and underline flags must not be blank, and
    // align (no target) goes into f.align and may be blank. Reading the width also sets the height
    // to 1.
    const struct {
        const char *attr;
        int32_t *target;
        bool isFlag;
        LAStatus code;
        unsigned textId;
    } head[] = {{"col", &f.column, false, 152, 21035},     {"width", &f.width, false, 153, 21036},
                {"align", nullptr, false, 154, 21037},     {"bold", &f.bold, true, 155, 21038},
                {"reverse", &f.reverse, true, 156, 21039}, {"underline", &f.underline, true, 157, 21040}};
    for (const auto &h : head) {
        if (h.target == nullptr) {
            if ((st = attr(node, h.attr, f.align, true, h.code, h.textId, n, lineId)) != LA_SUCCESS)
                return st;
            continue;
        }
        if ((st = attr(node, h.attr, v, false, h.code, h.textId, n, lineId)) != LA_SUCCESS)
            return st;
        *h.target = h.isFlag ? flag(v) : number(v);
        if (h.target == &f.width)
            f.height = 1;
    }
    if ((st = attr(node, "suppr_iv", v, true, 158, 21041, n, lineId)) != LA_SUCCESS)
        return st;
    // A blank suppr_iv is only warned about, and flag reads it as 0.
    if (blank(v)) {
        logPrint("** XML Warning **: suppr_iv shouldn't be empty in field <%s> in line <%s>\n", n, lineId);
        logPrint("** XML Warning **: assume it is not a suppress if duplicate field.\n");
    }
    f.suppressDuplicates = flag(v);
    const struct {
        const char *attr;
        int32_t *target;
        LAStatus code;
        unsigned textId;
    } limits[] = {{"mintext", &f.minText, 159, 21042},
                  {"maxtext", &f.maxText, 160, 21043},
                  {"barcode", &f.barcode, 161, 21044}};
    for (const auto &l : limits) {
        if ((st = attr(node, l.attr, v, false, l.code, l.textId, n, lineId)) != LA_SUCCESS)
            return st;
        *l.target = number(v);
    }
    if ((st = attr(node, "color", f.colour, false, 162, 21045, n, lineId)) != LA_SUCCESS ||
        (st = attr(node, "font", f.font, true, 163, 21046, n, lineId)) != LA_SUCCESS)
        return st;
    f.fontSize = fontSizeOf(f.font);
    f.fontClass = fontClassOf(f.font);
    if ((st = attr(node, "fldtype", f.fieldType, true, 164, 21047, n, lineId)) != LA_SUCCESS)
        return st;
    // For example, a String of width 300 becomes Text; 255 stays String.
    if ((f.fieldType == "String" || f.fieldType == "Multibyte String") && f.width > 255)
        f.fieldType = "Text";
    if ((st = attr(node, "flddesc", f.description, true, 165, 21048, n, lineId)) != LA_SUCCESS ||
        (st = attr(node, "aggrfunc", f.aggrFunction, true, 169, 21052, n, lineId)) != LA_SUCCESS ||
        (st = attr(node, "aggrexpr", f.aggrExpression, true, 170, 21053, n, lineId)) != LA_SUCCESS)
        return st;
    // A blank expression becomes "1", so a Total with no expression counts as a total of the field
    // itself.
    if (blank(f.aggrExpression))
        f.aggrExpression = "1";
    // A self total keeps the engine-safe document name, and any other aggregate gets a numbered
    // summary name. With no aggregate function, the earlier name stands.
    bool selfTotal = f.aggrFunction == "Total" && f.aggrExpression == "1";
    if (!f.aggrFunction.empty())
        f.dbName =
            selfTotal ? engineSafeName(name, codePage()) : summaryName(name, nextCounter(), codePage());
    if ((st = attr(node, "fld_iv", v, true, 171, 21054, n, lineId)) != LA_SUCCESS)
        return st;
    // When duplicates are suppressed and fld_iv is blank, the duplicate key falls back to the
    // field's own name.
    f.dupKeyField = engineSafeName(v, codePage());
    if (f.suppressDuplicates && blank(v)) {
        f.dupKeyField = engineSafeName(name, codePage());
        logPrint("Warning: Field <%s> in line <%s> is a suppress if duplicated field, but its field name is "
                 "empty.\n",
                 n, lineId);
    }
    // domain may be blank, but dlink is required non-blank.
    if ((st = attr(node, "domain", f.domain, true, 304, 21074, n, lineId)) != LA_SUCCESS ||
        (st = attr(node, "dlink", v, false, 305, 21075, n, lineId)) != LA_SUCCESS)
        return st;
    f.displayLink = flag(v);
    if ((st = attr(node, "difo", f.difo, true, 306, 21076, n, lineId)) != LA_SUCCESS ||
        (st = attr(node, "dc_expr", f.dcExpr, true, 307, 21077, n, lineId)) != LA_SUCCESS)
        return st;
    settleDisplay(f, line.id);
    return LA_SUCCESS;
}

// Only numeric and Date fields are formatted. A linked field, one whose dlink is Yes and whose
// dc_expr is not empty, needs a print value and gets no format resolved. For an unlinked one, an
// empty difo is logged and marks a print value, but resolution is still tried; a failed resolution
// also marks a print value. Every other type gets no print value.
void CLayParser::settleDisplay(CLayField &f, const std::string &lineId) {
    const char *n = f.docName.c_str();
    const char *l = lineId.c_str();
    const bool formatted = isNumericType(f.fieldType) || f.fieldType == "Date";
    const bool linked = f.displayLink && !f.dcExpr.empty();
    bool needsPrintValue = formatted && linked;
    if (formatted && !linked) {
        if (f.difo.empty()) {
            logPrint("** XML Error ** difo shouldn't be empty in field <%s> line <%s>.\n", n, l);
            needsPrintValue = true;
        }
        int translated;
        // The display-format separators are preset here, and the resolvers may override them.
        const std::string *disp = model_->disp;
        if (f.fieldType == "Date") {
            DateFormat d;
            d.separator1 = d.separator2 = disp[LA_DF_DATESEP];
            d.weekdaySeparator = disp[LA_DF_DATETIMESEP];
            translated = resolveDateFormat(f.difo, d);
            f.dateOrder = d.order;
            f.dayFormat = d.day;
            f.monthFormat = d.month;
            f.yearFormat = d.year;
            f.weekdayFormat = d.weekday;
            f.weekdayPosition = d.weekdayPosition;
            f.dateSeparator1 = d.separator1;
            f.dateSeparator2 = d.separator2;
            f.weekdaySeparator = d.weekdaySeparator;
            f.textBeforeDate = d.textBefore;
            f.textAfterDate = d.textAfter;
        } else {
            NumFormat num;
            num.decimalSymbol = disp[LA_DF_RADIX];
            num.thousandsSymbol = disp[LA_DF_THOUSEP];
            num.timeSeparator = disp[LA_DF_TIMESEP];
            translated = resolveNumFormat(f.difo, num);
            f.decimals = num.decimals;
            f.rounding = num.rounding;
            f.negativeFormat = num.negative;
            f.thousandsUsed = num.thousandsUsed;
            f.numberOption = num.numberOption;
            f.blankWhenZero = num.blankWhenZero;
            f.decimalSymbol = num.decimalSymbol;
            f.thousandsSymbol = num.thousandsSymbol;
            f.timeSeparator = num.timeSeparator;
            // A number format that resolves to a time turns the field into Time, which then aligns
            // Left below.
            if (num.timeFormat)
                f.fieldType = "Time";
        }
        if (!translated) {
            logPrint("** XML Warning ** Fail to resolve difo <%s> in field <%s> in line <%s>.\n",
                     f.difo.c_str(), n, l);
            logPrint("** XML Warning ** Field <%s> in line <%s> is treated as a string field.\n", n, l);
            needsPrintValue = true;
        }
    }
    if (needsPrintValue) {
        f.printValue = 1;
        // A self total, which readField left under its document name, takes a numbered summary
        // name here before the print value name is derived from dbName.
        if (f.aggrFunction == "Total" && f.aggrExpression == "1")
            f.dbName = summaryName(f.docName, nextCounter(), codePage());
        f.printValueName = printValueName(f.dbName);
    } else {
        f.printValue = 0;
        f.printValueName.clear();
    }
    // Defaults apply only to an empty alignment; a type in neither list stays empty. Currency
    // aligns Right even though isNumericType does not cover it.
    if (f.align.empty()) {
        static const char *const left[] = {"String",           "Enumerated",    "Set",  "Text",
                                           "Multibyte String", "UTC Date/Time", "Time", "Date"};
        static const char *const right[] = {"Byte", "Integer", "Long", "Float", "Double", "Currency"};
        for (const char *t : left)
            if (f.fieldType == t)
                f.align = "Left";
        for (const char *t : right)
            if (f.fieldType == t)
                f.align = "Right";
    }
    // Every field read by readField leaves here as a 'D' field, whatever kind it had before.
    f.kind = 'D';
}

// Any kind other than GH or GF is appended at the end. A GH goes before the first section that is
// a GH of higher sortSeq, or a DTL, GF, PF or RF. A GF goes before the first GF of lower sortSeq,
// PF or RF. For example, adding GH2 to [RH, GH1, DTL, GF1, RF] puts it at index 2, just before
// DTL.
LAStatus CLayParser::insertSection(CLaySection *sec) {
    CChunkList &list = model_->sections;
    int pos = list.count();
    for (int i = 0; i < list.count(); ++i) {
        const CLaySection *o = model_->section(i);
        bool before = false;
        if (sec->kind == "GH")
            before = (is(o, "GH") && o->sortSeq > sec->sortSeq) || is(o, "DTL") || is(o, "GF") ||
                     is(o, "PF") || is(o, "RF");
        else if (sec->kind == "GF")
            before = (is(o, "GF") && o->sortSeq < sec->sortSeq) || is(o, "PF") || is(o, "RF");
        else
            break;
        if (before) {
            pos = i;
            break;
        }
    }
    return insertAt(list, sec, pos) ? LA_SUCCESS : LA_INTERNAL_ERROR;
}

// level must be between 1 and the count of sortList_ minus 1, and the entry at that index must not
// be blank. The section gets no lines, need 0 and no new page. For example, a GH at level 2 whose
// entry is X gets the layout id "before.X.1" and the type "Before.field".
LAStatus CLayParser::createGroupSection(const char *kind, int level) {
    const int n = sortList_.count();
    std::string levelText = std::to_string(level);
    if (level < 1 || level > n - 1)
        return fail(186, 21020, levelText.c_str());
    const char *entry =
        static_cast<CStrBuf *>(sortList_.getAt(static_cast<unsigned short>(level)))->getText();
    if (isBlank(entry))
        return fail(187, 21022, levelText.c_str());
    bool header = std::string(kind) == "GH";
    if (!header && std::string(kind) != "GF")
        return LA_INTERNAL_ERROR;
    auto sec = std::make_unique<CLaySection>();
    sec->kind = kind;
    sec->layoutType = header ? "Before.field" : "After.field";
    sec->layoutId = std::string(header ? "before" : "after") + "." + entry + ".1";
    sec->markerField = engineSafeName(sec->layoutId, codePage());
    sec->docGroupField = entry;
    sec->groupField = engineSafeName(entry, codePage());
    sec->need = 0;
    sec->newPage = 0;
    sec->sortSeq = level;
    LAStatus st = insertSection(sec.get());
    if (st == LA_SUCCESS)
        sec.release();
    return st;
}

// Walks the sections in their final order and creates the group levels that are missing. A GH
// creates headers for the levels after the previous GH's up to its own. A DTL or GF with no group
// or detail section before it creates headers 1 to n-1. A GF after a GF creates the footers
// between their levels. Any other section after a GF creates footers 1 up to that GF's level. When
// several cases hold, the later one wins.
LAStatus CLayParser::completeGroupSections() {
    const int n = sortList_.count();
    int highest = 0;
    LAStatus st;
    for (int i = 0; i < model_->sectionCount(); ++i) {
        CLaySection *s = model_->section(i);
        const CLaySection *p = i > 0 ? model_->section(i - 1) : nullptr;
        const char *kind = nullptr;
        int a = 0, b = 0;
        if (is(s, "GH")) {
            kind = "GH";
            a = is(p, "GH") ? p->sortSeq + 1 : 1;
            b = s->sortSeq;
        }
        if (is(s, "DTL") && (p == nullptr || (!is(p, "GH") && !is(p, "DTL")))) {
            kind = "GH";
            a = 1;
            b = n;
        }
        if (is(s, "GF") && (p == nullptr || (!is(p, "GH") && !is(p, "GF") && !is(p, "DTL")))) {
            kind = "GH";
            a = 1;
            b = n;
        }
        if (is(s, "GF") && is(p, "GF")) {
            kind = "GF";
            a = s->sortSeq + 1;
            b = p->sortSeq;
        }
        if (!is(s, "GF") && is(p, "GF")) {
            kind = "GF";
            a = 1;
            b = p->sortSeq;
        }
        if (kind != nullptr) {
            // The range excludes b, the level of the existing section; b counts toward highest
            // either way.
            for (int level = a; level < b; ++level)
                if ((st = createGroupSection(kind, level)) != LA_SUCCESS)
                    return st;
            highest = std::max(highest, b);
        }
        // Created sections stand before s: go on behind s.
        while (model_->section(i) != s)
            ++i;
    }
    // For a final GF at level L, footers 1 to L-1 are created, and insertSection places them.
    int count = model_->sectionCount();
    if (count > 0 && is(model_->section(count - 1), "GF")) {
        int level = model_->section(count - 1)->sortSeq;
        for (int k = 1; k < level; ++k)
            if ((st = createGroupSection("GF", k)) != LA_SUCCESS)
                return st;
        highest = std::max(highest, level);
    }
    // Footers are then created for every level above the highest one seen up to n-1. For example,
    // with n = 4 and highest 1, GF 2 and GF 3 are created.
    if (highest > 0 && highest < n - 1)
        for (int k = highest + 1; k <= n - 1; ++k)
            if ((st = createGroupSection("GF", k)) != LA_SUCCESS)
                return st;
    return LA_SUCCESS;
}

// Report, page and detail sections take their kind plus "a". When the section just before, of any
// kind, has the same layout type, they take instead the code after the one letterCodeOf reads from
// its name. Names are cut to 7 characters.
LAStatus CLayParser::nameSections() {
    const int count = model_->sectionCount();
    for (int i = 0; i < count; ++i) {
        CLaySection *s = model_->section(i);
        if (!(is(s, "RH") || is(s, "PH") || is(s, "PF") || is(s, "RF") || is(s, "DTL")))
            continue;
        const CLaySection *p = i > 0 ? model_->section(i - 1) : nullptr;
        if (p != nullptr && p->layoutType == s->layoutType)
            s->name = s->kind + letterCode(letterCodeOf(p->name) + 1);
        else
            s->name = s->kind + "a";
        if (s->name.size() > 7)
            s->name.resize(7);
    }

    // Group sections are numbered by level from both ends at once: each step takes the lower
    // sortSeq of the front and back ends. A higher level raises the number, an equal level shares
    // it, and a lower level fails. For example, [GH1, GH2, GF2, GF1] gets 1, 2, 2, 1. A single
    // group gets 1 when its sortSeq is above 0, else 0.
    std::vector<CLaySection *> groups;
    for (int i = 0; i < count; ++i)
        if (is(model_->section(i), "GH") || is(model_->section(i), "GF"))
            groups.push_back(model_->section(i));
    if (groups.empty())
        return LA_SUCCESS;
    std::vector<int> numbers(groups.size(), 0);
    if (groups.size() == 1) {
        numbers[0] = groups[0]->sortSeq > 0 ? 1 : 0;
    } else {
        size_t lo = 0, hi = groups.size() - 1;
        int m = 0, v = 0;
        while (lo < hi) {
            size_t take = groups[hi]->sortSeq < groups[lo]->sortSeq ? hi-- : lo++;
            int level = groups[take]->sortSeq;
            if (level > m) {
                numbers[take] = v + 1;
                m = level;
            } else if (level == m) {
                numbers[take] = v;
            } else {
                logPrint("Isn't the sortSeq increasing?\n");
                return LA_INTERNAL_ERROR;
            }
            v = numbers[take];
        }
        numbers[lo] = groups[lo]->sortSeq > m ? v + 1 : v;
    }
    for (size_t i = 0; i < groups.size(); ++i)
        groups[i]->name = groups[i]->kind + std::to_string(numbers[i]);
    // The suffix is "a" unless the previous group section has the same layout type and sortSeq; in
    // the example above, this gives GH1a, GH2a, GF2a and GF1a.
    for (size_t i = 0; i < groups.size(); ++i) {
        const CLaySection *p = i > 0 ? groups[i - 1] : nullptr;
        CLaySection *s = groups[i];
        std::string code = "a";
        if (p != nullptr && p->layoutType == s->layoutType && p->sortSeq == s->sortSeq)
            code = letterCode(letterCodeOf(p->name) + 1);
        s->name += code;
    }
    for (CLaySection *s : groups)
        if (s->name.size() > 7)
            s->name.resize(7);
    return LA_SUCCESS;
}

// fieldNameSet_ holds the field names of every line of every section, so a group field counts as
// present when any line holds it. A missing one is inserted as a String at index 0 of the
// section's first line, which is created as "<layout id>.1" if the section has none. Added fields
// do not enter the set, so every section with that missing field gets its own.
LAStatus CLayParser::addGroupByFields() {
    for (int i = 0; i < model_->sectionCount(); ++i) {
        CLaySection *s = model_->section(i);
        if (!(is(s, "GH") || is(s, "GF")) || blank(s->groupField) || fieldNameSet_.count(s->groupField) != 0)
            continue;
        logPrint("Warning: missing groupby field %s in %s.\n", s->docGroupField.c_str(), s->layoutId.c_str());
        s->groupByAdded = 1;
        if (s->lines.count() == 0) {
            auto line = std::make_unique<CLayLine>();
            line->id = s->layoutId + ".1";
            if (!s->lines.add(line.get()))
                return LA_NO_MEMORY;
            line.release();
        }
        CLayLine *line = s->line(0);
        if (line == nullptr)
            return LA_INTERNAL_ERROR;
        auto field = std::make_unique<CLayField>();
        field->docName = s->docGroupField;
        field->dbName = s->groupField;
        field->fieldType = "String";
        field->kind = 'D';
        field->column = 1;
        field->width = 4;
        field->height = 0;
        if (!insertAt(line->fields, field.get(), 0))
            return LA_NO_MEMORY;
        field.release();
        logPrint("Fake field <%s> is added into <%s>\n", s->docGroupField.c_str(), s->layoutId.c_str());
    }
    return LA_SUCCESS;
}

} // namespace lay
