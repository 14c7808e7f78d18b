/*
 * Implements the print-job model: it builds errors with standard texts, reads and writes option
 * tables, and provides the Job that owns tables, links, groups, areas, sections and objects. Areas
 * sit in a map keyed by area code and hold their sections through unique_ptr, so a Section's
 * address stays fixed while sections are inserted. Sections point back to their area and list
 * object ids, and objects live in a separate id-keyed map and point to their section. Section
 * codes are never stored: section() and codeOf translate between a section and its area code plus
 * 25 times its index.
 */
#include "pemodel.h"

#include <algorithm>
#include <cstring>

namespace qvpe {

namespace {

// The position of each name is its special kind, so specialKind and specialName both rely on this
// order.
const char *const kSpecialNames[kSpecialKinds] = {
    "PrintDate", "PrintTime",    "ModificationDate", "ModificationTime", "DataDate",
    "DataTime",  "RecordNumber", "PageNumber",       "GroupNumber",      "TotalPageCount",
};

// Codes without a case, such as kErrInjected, fall back to the generic text.
const char *standardText(int16_t code) {
    switch (code) {
    case kErrNotOpen:
        return "The print engine is not open.";
    case kErrBadJob:
        return "Invalid print job number.";
    case kErrBadArgument:
        return "Invalid argument";
    case kErrBadSize:
        return "Invalid record size.";
    case kErrNoSection:
        return "No such section.";
    case kErrNoObject:
        return "No such object.";
    case kErrBadField:
        return "Invalid field name";
    case kErrNoFile:
        return "Unable to open the report file";
    case kErrBadFile:
        return "The report file is invalid";
    case kErrWrite:
        return "Unable to write the report file";
    case kErrNotSupported:
        return "Not supported by the print engine";
    case kErrNoText:
        return "No such text handle.";
    case kErrLimit:
        return "Limit reached";
    case kErrNotSet:
        return "Option not set.";
    default:
        return "Print engine error.";
    }
}

// The area kind is the thousands digit of a section code; 0 and 6 are rejected.
bool isAreaKind(int area) {
    return area == 1 || area == 2 || area == 3 || area == 4 || area == 5 || area >= 7;
}

} // namespace

// Listed in the same order as SectionOptions, so entry i names options[i].
const char *const kSectionOptionNames[kSectionOptions] = {
    "visible",
    "newPageBefore",
    "newPageAfter",
    "keepTogether",
    "suppressBlankSection",
    "resetPageNumberAfter",
    "printAtBottomOfPage",
    "underlaySection",
    "freeFormPlacement",
    "reserveMinimumPageFooter",
    "keepWithNextSection",
    "backgroundColorIndex",
    "cssClassIndex",
};
const char *const kGroupOptionNames[kGroupOptions] = {
    "condition",      "sortDirection",      "repeatGroupHeader",  "keepGroupTogether",
    "groupSortOrder", "topOrBottomNGroups", "discardOtherGroups", "hierarchicalSorting",
    "indentUnits",    "customizeGroupName", "groupNameSource",
};
const char *const kGroupTextNames[kGroupTexts] = {"fieldName", "sortFieldName", "parentFieldName",
                                                  "otherGroupsName", "groupNameFieldName"};

// For example, error(kErrBadArgument, "option 0") carries the text "Invalid argument: option 0";
// an empty detail leaves the standard text alone.
PEError error(int16_t code, const std::string &detail) {
    std::string text = standardText(code);
    if (!detail.empty())
        text += ": " + detail;
    return PEError(code, text);
}

// strnlen stops after kMaxText + 1 bytes, so an overlong text is found without scanning all of it:
// 32766 bytes pass and 32767 throw 502.
std::string checkedText(const char *text, const char *what) {
    if (text == nullptr)
        throw error(kErrBadArgument, std::string(what) + " is missing");
    size_t n = ::strnlen(text, kMaxText + 1);
    if (n > kMaxText)
        throw error(kErrBadArgument, std::string(what) + " is too long");
    return std::string(text, n);
}

namespace {

int checkedOption(int option) {
    if (option < 1 || option > kMaxOption)
        throw error(kErrBadArgument, "option " + std::to_string(option));
    return option;
}

} // namespace

const Value &formatOf(const Formats &formats, int option) {
    auto it = formats.find(checkedOption(option));
    if (it == formats.end())
        throw error(kErrNotSet);
    return it->second;
}

void setFormat(Formats &formats, int option, const Value &value) { formats[checkedOption(option)] = value; }

std::string formulaOf(const Formulas &formulas, int option) {
    auto it = formulas.find(checkedOption(option));
    return it == formulas.end() ? std::string() : it->second;
}

// Clearing also validates the option, so an out-of-range option throws 502 whether the text is
// empty or not.
void setFormula(Formulas &formulas, int option, const std::string &text) {
    if (text.empty())
        formulas.erase(checkedOption(option));
    else
        formulas[checkedOption(option)] = text;
}

const char *specialName(int kind) { return kind >= 0 && kind < kSpecialKinds ? kSpecialNames[kind] : ""; }

int specialKind(const std::string &name) {
    for (int k = 0; k < kSpecialKinds; ++k)
        if (name == kSpecialNames[k])
            return k;
    return -1;
}

// The trailing return covers values outside the enumerators.
const char *kindName(Kind kind) {
    switch (kind) {
    case Kind::Text:
        return "text";
    case Kind::Database:
        return "database";
    case Kind::Special:
        return "special";
    case Kind::Summary:
        return "summary";
    case Kind::Picture:
        return "picture";
    case Kind::Line:
        return "line";
    case Kind::Box:
        return "box";
    }
    return "";
}

// Lines and boxes are normalised so that width and height are never negative; a line from (10,50)
// to (30,20) gives x 10, y 20, w 20, h 30.
void Object::bounds(int32_t &x, int32_t &y, int32_t &w, int32_t &h) const {
    if (placeable()) {
        x = left, y = top, w = width, h = height;
        return;
    }
    bool isLine = kind == Kind::Line;
    int32_t x1 = isLine ? line.left : box.left, x2 = isLine ? line.right : box.right;
    int32_t y1 = isLine ? line.top : box.top, y2 = isLine ? line.bottom : box.bottom;
    x = std::min(x1, x2);
    y = std::min(y1, y2);
    w = std::max(x1, x2) - x;
    h = std::max(y1, y2) - y;
}

// Adds the offset to the line and the box coordinates alike, whatever the kind; left and top are
// not changed.
void Object::shift(int32_t dx, int32_t dy) {
    int32_t *xs[] = {&line.left, &line.right, &box.left, &box.right};
    int32_t *ys[] = {&line.top, &line.bottom, &box.top, &box.bottom};
    for (int32_t *v : xs)
        *v += dx;
    for (int32_t *v : ys)
        *v += dy;
}

// Every job starts with areas 1000, 2000, 4000, 7000 and 8000, each holding one section. Areas
// 3000+n and 5000+n come only from addGroup.
Job::Job() {
    for (int code : {1000, 2000, 4000, 7000, 8000}) {
        addArea(code);
        addSection(code, -1);
    }
}

Job::~Job() = default;

// operator[] creates the area when it is absent and keeps an existing area's sections.
void Job::addArea(int code) {
    Area &a = areas_[code];
    a.code = code;
}

void Job::addTable(const Table &table) {
    if (tables_.size() >= kMaxTables)
        throw error(kErrLimit, "too many tables");
    if (table.name.empty())
        throw error(kErrBadArgument, "empty table name");
    Table t = table;
    // The default alias is the name up to its first dot, so "orders.dbf" gives "orders"; a name
    // with no dot is used whole.
    if (t.alias.empty())
        t.alias = t.name.substr(0, t.name.find('.'));
    tables_.push_back(t);
}

void Job::setAlias(int index, const std::string &alias) {
    if (index < 0 || static_cast<size_t>(index) >= tables_.size())
        throw error(kErrBadArgument, "no table " + std::to_string(index));
    // Dots and braces are refused because checkDatabaseField splits "{alias.field}" at the first
    // dot and strips the braces.
    if (alias.empty() || alias.find_first_of(".{}") != std::string::npos)
        throw error(kErrBadArgument, "invalid alias");
    for (size_t i = 0; i < tables_.size(); ++i)
        if (static_cast<int>(i) != index && tables_[i].alias == alias)
            throw error(kErrBadArgument, "alias in use: " + alias);
    tables_[index].alias = alias;
}

void Job::setLink(const Link &link) {
    int n = static_cast<int>(tables_.size());
    if (link.source < 0 || link.source >= n || link.destination < 0 || link.destination >= n ||
        link.source == link.destination)
        throw error(kErrBadArgument, "invalid link tables");
    // A link for the same source and destination pair is replaced in place and keeps its position;
    // any other link is appended.
    for (Link &l : links_)
        if (l.source == link.source && l.destination == link.destination) {
            l = link;
            return;
        }
    links_.push_back(link);
}

bool Job::hasAlias(const std::string &alias) const {
    return std::any_of(tables_.begin(), tables_.end(), [&](const Table &t) { return t.alias == alias; });
}

// The name needs an opening brace, a closing brace, a dot with at least one byte between it and
// the closing brace, and a known alias before the dot. "{t.x}" passes when t is an alias; "{t.}"
// fails.
void Job::checkDatabaseField(const std::string &name) const {
    size_t dot = name.find('.');
    if (name.size() < 4 || name.front() != '{' || name.back() != '}' || dot == std::string::npos ||
        dot + 2 > name.size() - 1 || !hasAlias(name.substr(1, dot - 1)))
        throw error(kErrBadField, name);
}

// Special field names such as "PageNumber" are accepted before any database check.
void Job::checkFieldName(const std::string &name) const {
    if (specialKind(name) < 0)
        checkDatabaseField(name);
}

void Job::addGroup(const Group &group) {
    if (group.number < 0 || group.number >= kMaxGroups)
        throw error(kErrBadArgument, "group number " + std::to_string(group.number));
    if (groups_.count(group.number) != 0)
        throw error(kErrBadArgument, "group " + std::to_string(group.number) + " exists");
    checkDatabaseField(group.field);
    groups_[group.number] = group;
    // Each group gets areas 3000+n and 5000+n with one section each; these are added only after
    // the number and field have passed their checks.
    for (int base : {3000, 5000}) {
        addArea(base + group.number);
        addSection(base + group.number, -1);
    }
}

Group &Job::group(int number) {
    auto it = groups_.find(number);
    if (it == groups_.end())
        throw error(kErrBadArgument, "no group " + std::to_string(number));
    return it->second;
}

Area &Job::area(int code) {
    auto it = areas_.find(code);
    if (it == areas_.end())
        throw error(kErrNoSection);
    return it->second;
}

// A code splits into area kind, group offset (rest % 25) and section index (rest / 25). For 3027
// the area kind is 3, the area key is 3002 and the section index is 1. Indexes up to 39 with
// offsets up to 24 fit in rest 0 to 999.
Section &Job::section(int code) {
    int area = code / 1000, rest = code % 1000;
    if (code < 0 || !isAreaKind(area))
        throw error(kErrNoSection);
    auto it = areas_.find(area * 1000 + rest % 25);
    size_t index = static_cast<size_t>(rest / 25);
    if (it == areas_.end() || index >= it->second.sections.size())
        throw error(kErrNoSection);
    return *it->second.sections[index];
}

// An index of -1 appends. Sections are heap-held so that objects' section pointers and codeOf's
// pointer comparison stay valid when later sections are inserted before them.
Section &Job::addSection(int areaCode, int index) {
    Area &a = area(areaCode);
    int count = static_cast<int>(a.sections.size());
    if (index == -1)
        index = count;
    if (index < 0 || index > count)
        throw error(kErrBadArgument, "section index " + std::to_string(index));
    if (count >= kMaxSections)
        throw error(kErrLimit, "40 sections in area " + std::to_string(areaCode));
    auto s = std::make_unique<Section>();
    s->area = &a;
    Section &made = *s;
    a.sections.insert(a.sections.begin() + index, std::move(s));
    return made;
}

// The inverse of section(): the area code plus 25 times the position. For the second section of
// area 3002 this gives 3027, and -1 if the section is not in its area's list.
int Job::codeOf(const Section &section) {
    const auto &list = section.area->sections;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == &section)
            return section.area->code + 25 * static_cast<int>(i);
    return -1;
}

// Ids start at 1 and only increase here. The returned reference stays valid because objects_ is a
// map.
Object &Job::newObject(Section &section, Kind kind) {
    uint32_t id = nextObject_++;
    Object &o = objects_[id];
    o.id = id;
    o.kind = kind;
    o.section = &section;
    section.objects.push_back(id);
    return o;
}

Object &Job::object(uint32_t id) {
    auto it = objects_.find(id);
    if (it == objects_.end())
        throw error(kErrNoObject);
    return it->second;
}

// Reuses the non-const lookup; nothing is modified, and a missing id still throws 505.
const Object &Job::object(uint32_t id) const { return const_cast<Job *>(this)->object(id); }

// The early return keeps the object's place in its list; without it, the id would be removed and
// appended at the end.
void Job::moveObject(Object &o, Section &to) {
    if (o.section == &to)
        return;
    auto &from = o.section->objects;
    from.erase(std::remove(from.begin(), from.end(), o.id), from.end());
    to.objects.push_back(o.id);
    o.section = &to;
}

// For "ab{t.x}c" with a field at [2,7), inserting "{t.y}" at 8 goes after it. Inserting at 2
// shifts the old field to [7,12). Positions 7 and 2 are allowed, but 3 to 6 throw.
void Job::insertEmbedded(Object &o, int position, const std::string &name) {
    checkFieldName(name);
    if (position < 0 || static_cast<size_t>(position) > o.text.size())
        throw error(kErrBadArgument, "position " + std::to_string(position));
    if (o.text.size() + name.size() > kMaxText || name.size() > 511)
        throw error(kErrLimit, "text too long");
    // The loop stops at the first field starting at or after the position, which keeps embedded
    // sorted by start. Any earlier field ending past the position contains it.
    size_t at = 0;
    for (; at < o.embedded.size() && o.embedded[at].start < position; ++at)
        if (o.embedded[at].end > position)
            throw error(kErrBadArgument, "inside an embedded field");
    auto length = static_cast<int32_t>(name.size());
    // Later fields move right by the inserted length so that their offsets still match the text.
    for (size_t k = at; k < o.embedded.size(); ++k) {
        o.embedded[k].start += length;
        o.embedded[k].end += length;
    }
    Embedded field;
    field.start = position;
    field.end = position + length;
    field.name = name;
    o.text.insert(static_cast<size_t>(position), name);
    o.embedded.insert(o.embedded.begin() + static_cast<long>(at), field);
}

} // namespace qvpe
