// The print jobs of the print-engine stand-in: tables, links, groups, areas
// of ordered sections, and the objects in them. Operations that a caller can
// get wrong throw PEError with the engine's error code and text.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvpe {

enum ErrorCode : int16_t {
    kErrNotOpen = 500,
    kErrBadJob = 501,
    kErrBadArgument = 502,
    kErrBadSize = 503,
    kErrNoSection = 504,
    kErrNoObject = 505,
    kErrBadField = 506,
    kErrNoFile = 507,
    kErrBadFile = 508,
    kErrWrite = 509,
    kErrNotSupported = 510,
    kErrNoText = 511,
    kErrLimit = 512,
    kErrNotSet = 513,
    kErrInjected = 599,
};

struct PEError : std::runtime_error {
    int16_t code;
    PEError(int16_t c, const std::string &text) : std::runtime_error(text), code(c) {}
};

// The error of a code with its standard text, and a detail after ": ".
PEError error(int16_t code, const std::string &detail = "");

constexpr size_t kMaxText = 32766;
constexpr int kMaxSections = 40;
constexpr int kMaxGroups = 25;
constexpr size_t kMaxTables = 255;
constexpr int kMaxOption = 99;
constexpr int kSpecialKinds = 10;

// A text that may be handed to the engine: at most kMaxText bytes.
std::string checkedText(const char *text, const char *what);
// The name of a special field kind, "" when there is none.
const char *specialName(int kind);
// The kind of a special field's name, -1 when it is none.
int specialKind(const std::string &name);

// A typed option value: 2 long, 4 text, 7 short.
struct Value {
    int16_t type = 0;
    int32_t number = 0;
    std::string text;
    bool operator==(const Value &) const = default;
};
using Formats = std::map<int, Value>;
using Formulas = std::map<int, std::string>;

// Options 1 to 99 (502 otherwise). A format never set gives 513; a formula
// never set reads as ""; an empty text removes a formula.
const Value &formatOf(const Formats &formats, int option);
void setFormat(Formats &formats, int option, const Value &value);
std::string formulaOf(const Formulas &formulas, int option);
void setFormula(Formulas &formulas, int option, const std::string &text);

struct Font {
    std::string face = "Arial";
    int16_t family = 0, pitch = 0, charSet = 0, pointSize = 10, italic = 0, underline = 0, strikeOut = 0,
            weight = 400;
    int32_t color = 0;
    bool operator==(const Font &) const = default;
};

struct Embedded {
    int32_t start = 0, end = 0;
    std::string name;
    Formats formats;
    Formulas formulas;
    bool operator==(const Embedded &) const = default;
};

enum class Kind { Text, Database, Special, Summary, Picture, Line, Box };
const char *kindName(Kind kind);

struct LineShape {
    int16_t lineStyle = 0, expand = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0, lineWidth = 0, color = 0;
    bool operator==(const LineShape &) const = default;
};

struct BoxShape {
    int16_t lineStyle = 0, dropShadow = 0, extendToBottom = 0, closeAtPageBreak = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0, lineWidth = 0, lineColor = 0, fillColor = 0,
            cornerWidth = 0, cornerHeight = 0;
    bool operator==(const BoxShape &) const = default;
};

struct Section;

struct Object {
    uint32_t id = 0;
    Section *section = nullptr;
    Kind kind = Kind::Text;
    int32_t left = 0, top = 0, width = 0, height = 0;
    Font font;
    Formats formats;
    Formulas formulas;
    std::string text;   // text; field name of database and summary fields; picture file
    int16_t number = 0; // special kind; summary operation; text kind
    std::vector<Embedded> embedded;
    LineShape line;
    BoxShape box;

    bool hasFont() const { return kind != Kind::Picture && kind != Kind::Line && kind != Kind::Box; }
    bool placeable() const { return kind != Kind::Line && kind != Kind::Box; }
    // The placement: the rectangle a line or box spans.
    void bounds(int32_t &x, int32_t &y, int32_t &w, int32_t &h) const;
    // Moves a line or box by dx, dy.
    void shift(int32_t dx, int32_t dy);
};

// The 16-bit options of a section, in the order of PXSectionOptions.
constexpr size_t kSectionOptions = 13;
extern const char *const kSectionOptionNames[kSectionOptions];
enum { kVisible = 0 };
using SectionOptions = std::array<int16_t, kSectionOptions>;
constexpr SectionOptions kNewSectionOptions = {1};

struct Area;

struct Section {
    Area *area = nullptr;
    int16_t height = 0;
    SectionOptions options = kNewSectionOptions;
    Formulas formulas;
    std::vector<uint32_t> objects;
};

struct Area {
    int code = 0;
    std::vector<std::unique_ptr<Section>> sections;
};

struct Server {
    std::string dll, server, database, user, password, extra;
};

struct Table {
    std::string alias, name, descriptiveName, dllName;
    int16_t type = 1;
    Server server;
};

struct Link {
    int16_t source = 0, destination = 0, joinType = 0, lookupType = 0, partialMatch = 0, indexInUse = 0,
            enforceJoin = 0;
    std::string sourceFields, destinationFields;
};

// The 16-bit options and the texts of a group, in the order of PXGroupOptions.
constexpr size_t kGroupOptions = 11;
constexpr size_t kGroupTexts = 5;
extern const char *const kGroupOptionNames[kGroupOptions];
extern const char *const kGroupTextNames[kGroupTexts];
struct GroupOptions {
    std::array<int16_t, kGroupOptions> values{};
    std::array<std::string, kGroupTexts> texts;
};

struct Group {
    int number = 0;
    std::string field;
    int16_t condition = 0, sortDirection = 0;
    GroupOptions options;
};

struct Summary {
    std::string author, keywords, comments, title, subject, templateName, category;
    int16_t savePreviewPicture = 0;
};

struct Printer {
    std::string driver, name, port;
    int16_t orientation = 0;
};

struct Export {
    std::string format, destination, file;
    uint32_t formatType = 0, destinationType = 0;
};

struct Margins {
    int16_t left = 0, right = 0, top = 0, bottom = 0;
};

// One print job.
class Job {
  public:
    Job();
    ~Job();
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    // Tables and links.
    void addTable(const Table &table);
    void setAlias(int index, const std::string &alias);
    void setLink(const Link &link);
    const std::vector<Table> &tables() const { return tables_; }
    const std::vector<Link> &links() const { return links_; }
    // A table alias of the job.
    bool hasAlias(const std::string &alias) const;
    // Throws 506 unless the name is "{alias.field}" of this job.
    void checkDatabaseField(const std::string &name) const;
    // Throws 506 unless the name is a database field or a special field's name.
    void checkFieldName(const std::string &name) const;

    // Groups, areas and sections.
    void addGroup(const Group &group);
    Group &group(int number);
    const std::map<int, Group> &groups() const { return groups_; }
    Area &area(int code); // an area code (index 0)
    const std::map<int, Area> &areas() const { return areas_; }
    Section &section(int code);
    Section &addSection(int areaCode, int index);
    static int codeOf(const Section &section);

    // Objects.
    Object &newObject(Section &section, Kind kind);
    Object &object(uint32_t id);
    const Object &object(uint32_t id) const;
    void moveObject(Object &object, Section &to);
    // Inserts a field's name into a text object's text at a byte position (0
    // to the text's length, not inside another field).
    void insertEmbedded(Object &text, int position, const std::string &name);

    Summary summary;
    Margins margins;
    std::unique_ptr<Printer> printer;
    std::unique_ptr<Export> exportTo;

  private:
    friend class JobReader;
    std::vector<Table> tables_;
    std::vector<Link> links_;
    std::map<int, Group> groups_;
    std::map<int, Area> areas_;
    std::map<uint32_t, Object> objects_;
    uint32_t nextObject_ = 1;

    void addArea(int code);
};

} // namespace qvpe
