/*
 * Converts a Job to and from a JSON report tagged with a fixed format name, and loads and saves
 * such reports as files. reportText walks the summary, margins, optional printer and export,
 * tables, links, groups and areas down to section objects. Byte strings become code points 0–255
 * so the output is valid UTF-8. Reading parses with size and depth limits, then JobReader rebuilds
 * the job through Obj, which demands each key and rejects unknown ones. Every problem becomes a
 * Garbled detail, and parseReport and loadReportFile turn that into kErrBadFile. saveReportFile
 * writes a temporary file, then renames it over the target.
 */
#include "pefile.h"

#include "qkwin/codepage.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qvpe {

using json = nlohmann::json;

namespace {

constexpr const char *kFormat = "qvpe-report-1";
constexpr int kMaxDepth = 16;
// A limit on the total over all sections of one report, counted in readSection, not per section.
constexpr size_t kMaxObjects = 100000;
constexpr size_t kMaxEmbedded = 1000;

// Bytes as the characters of their codes (valid UTF-8 for the writer).
std::string fromBytes(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Each byte becomes one code point, so byte 0xE9 turns into the two UTF-8 bytes C3 A9.
    for (unsigned char b : bytes)
        qk::appendUtf8(out, b);
    return out;
}

// What makes a report text garbled, without the file's name.
struct Garbled {
    std::string detail;
};

// Being [[noreturn]] lets callers such as kindOf end without a return after it.
[[noreturn]] void garbled(const std::string &detail) { throw Garbled{detail}; }

// Characters 0 to 255 back to bytes; the parser has checked the UTF-8.
std::string toBytes(const std::string &text, const std::string &where) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            // Reverses fromBytes: C3 A9 gives ((0xC3 & 3) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 =
            // 0xE9. A lead byte above C3 means a code point above 255 and is rejected.
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            garbled(where + ": a character above 255");
        }
    }
    return out;
}

// One JSON object read strictly: every key read once, no other key.
class Obj {
  public:
    // Keeps only a reference, so an Obj must not outlive the json it reads.
    Obj(const json &j, std::string where) : j_(j), where_(std::move(where)) {
        if (!j_.is_object())
            garbled(where_ + ": not an object");
    }

    const json &at(const std::string &key) {
        auto it = j_.find(key);
        if (it == j_.end())
            garbled(where_ + ": " + key + " missing");
        // Every read marks its key, which is what done() checks.
        seen_.insert(key);
        return *it;
    }
    bool isNull(const std::string &key) { return at(key).is_null(); }
    int64_t number(const std::string &key, int64_t min, int64_t max) {
        return numberOf(at(key), key, min, max);
    }
    // The range check runs before the cast, so the cast cannot wrap.
    int16_t i16(const std::string &key) { return static_cast<int16_t>(number(key, -32768, 32767)); }
    int32_t i32(const std::string &key) { return static_cast<int32_t>(number(key, INT32_MIN, INT32_MAX)); }
    std::string text(const std::string &key, size_t max = kMaxText) { return textOf(at(key), key, max); }
    const json &array(const std::string &key, size_t max) {
        const json &a = at(key);
        if (!a.is_array() || a.size() > max)
            garbled(where_ + ": " + key + " is not a list of at most " + std::to_string(max));
        return a;
    }
    const std::string &where() const { return where_; }
    void done() const {
        // seen_ only holds keys found in j_, so equal sizes already prove every key was read; the
        // slow scan runs only to name an unread key.
        if (seen_.size() != j_.size())
            for (const auto &item : j_.items())
                if (seen_.count(item.key()) == 0)
                    garbled(where_ + ": unknown key " + item.key());
    }

    int64_t numberOf(const json &v, const std::string &key, int64_t min, int64_t max) const {
        if (!v.is_number_integer())
            garbled(where_ + ": " + key + " is not an integer");
        // An unsigned value above INT64_MAX would wrap in get<int64_t>, so it is rejected first.
        if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX))
            garbled(where_ + ": " + key + " out of range");
        int64_t n = v.get<int64_t>();
        if (n < min || n > max)
            garbled(where_ + ": " + key + " out of range");
        return n;
    }
    std::string textOf(const json &v, const std::string &key, size_t max) const {
        if (!v.is_string())
            garbled(where_ + ": " + key + " is not a text");
        // Bytes are counted after conversion, so the limit applies to bytes: an escaped "é" counts
        // as one.
        std::string bytes = toBytes(v.get_ref<const std::string &>(), where_ + "." + key);
        if (bytes.size() > max)
            garbled(where_ + ": " + key + " is too long");
        return bytes;
    }

  private:
    const json &j_;
    std::string where_;
    std::set<std::string> seen_;
};

// Option maps: keys "1" to "99".
int optionKey(const std::string &key, const std::string &where) {
    // "7" and "99" pass. "", "0", "07", "100" and "-1" fail, and rejecting leading zeros keeps two
    // keys from naming one option.
    if (key.empty() || key.size() > 2 || key[0] == '0' ||
        key.find_first_not_of("0123456789") != std::string::npos)
        garbled(where + ": option " + key);
    return std::stoi(key);
}

json writeFormats(const Formats &formats) {
    json out = json::object();
    for (const auto &[option, v] : formats) {
        json value = v.type == 4 ? json(fromBytes(v.text)) : json(v.number);
        out[std::to_string(option)] = {{"type", v.type}, {"value", value}};
    }
    return out;
}

Formats readFormats(const json &j, const std::string &where) {
    if (!j.is_object())
        garbled(where + ": formats not an object");
    Formats formats;
    for (const auto &item : j.items()) {
        int option = optionKey(item.key(), where);
        Obj o(item.value(), where + ".formats." + item.key());
        Value v;
        // The range admits 3, 5 and 6, but only 2, 4 and 7 carry a value; the others end in the
        // garbled branch.
        v.type = static_cast<int16_t>(o.number("type", 2, 7));
        if (v.type == 2)
            v.number = o.i32("value");
        else if (v.type == 7)
            v.number = o.i16("value");
        else if (v.type == 4)
            v.text = o.text("value", 255);
        else
            garbled(o.where() + ": value type");
        o.done();
        formats[option] = v;
    }
    return formats;
}

json writeFormulas(const Formulas &formulas) {
    json out = json::object();
    for (const auto &[option, text] : formulas)
        out[std::to_string(option)] = fromBytes(text);
    return out;
}

Formulas readFormulas(Obj &parent, const std::string &key) {
    const json &j = parent.at(key);
    if (!j.is_object())
        garbled(parent.where() + ": formulas not an object");
    Formulas formulas;
    for (const auto &item : j.items()) {
        std::string text = parent.textOf(item.value(), key + "." + item.key(), kMaxText);
        // An empty formula text is refused; an option is either absent or holds text.
        if (text.empty())
            garbled(parent.where() + ": empty formula");
        formulas[optionKey(item.key(), parent.where())] = text;
    }
    return formulas;
}

json writeFont(const Font &f) {
    return {{"face", fromBytes(f.face)}, {"family", f.family},       {"pitch", f.pitch},
            {"charSet", f.charSet},      {"pointSize", f.pointSize}, {"italic", f.italic},
            {"underline", f.underline},  {"strikeOut", f.strikeOut}, {"weight", f.weight},
            {"color", f.color}};
}

Font readFont(const json &j, const std::string &where) {
    Obj o(j, where + ".font");
    Font f;
    f.face = o.text("face", 63);
    f.family = o.i16("family");
    f.pitch = o.i16("pitch");
    f.charSet = o.i16("charSet");
    f.pointSize = o.i16("pointSize");
    f.italic = o.i16("italic");
    f.underline = o.i16("underline");
    f.strikeOut = o.i16("strikeOut");
    f.weight = o.i16("weight");
    f.color = o.i32("color");
    o.done();
    return f;
}

json writeObject(const Object &o) {
    json j = {{"kind", kindName(o.kind)},
              {"formats", writeFormats(o.formats)},
              {"formulas", writeFormulas(o.formulas)}};
    // The reader asks the same placeable() and hasFont() questions, so both sides agree on which
    // keys exist, and done() rejects extras.
    if (o.placeable()) {
        j["left"] = o.left;
        j["top"] = o.top;
        j["width"] = o.width;
        j["height"] = o.height;
    }
    if (o.hasFont())
        j["font"] = writeFont(o.font);
    switch (o.kind) {
    case Kind::Text: {
        j["text"] = fromBytes(o.text);
        json embedded = json::array();
        for (const Embedded &e : o.embedded)
            embedded.push_back({{"start", e.start},
                                {"end", e.end},
                                {"name", fromBytes(e.name)},
                                {"formats", writeFormats(e.formats)},
                                {"formulas", writeFormulas(e.formulas)}});
        j["embedded"] = embedded;
        break;
    }
    case Kind::Database:
        j["field"] = fromBytes(o.text);
        break;
    case Kind::Special:
        j["special"] = o.number;
        break;
    case Kind::Summary:
        j["field"] = fromBytes(o.text);
        j["operation"] = o.number;
        break;
    case Kind::Picture:
        j["file"] = fromBytes(o.text);
        break;
    case Kind::Line:
        // update merges these keys into the object beside the common ones.
        j.update({{"left", o.line.left},
                  {"top", o.line.top},
                  {"right", o.line.right},
                  {"bottom", o.line.bottom},
                  {"lineStyle", o.line.lineStyle},
                  {"lineWidth", o.line.lineWidth},
                  {"color", o.line.color},
                  {"expandToNextSection", o.line.expand}});
        break;
    case Kind::Box:
        j.update({{"left", o.box.left},
                  {"top", o.box.top},
                  {"right", o.box.right},
                  {"bottom", o.box.bottom},
                  {"lineStyle", o.box.lineStyle},
                  {"lineWidth", o.box.lineWidth},
                  {"lineColor", o.box.lineColor},
                  {"fillColor", o.box.fillColor},
                  {"dropShadow", o.box.dropShadow},
                  {"extendToBottom", o.box.extendToBottom},
                  {"closeAtPageBreak", o.box.closeAtPageBreak},
                  {"cornerEllipseWidth", o.box.cornerWidth},
                  {"cornerEllipseHeight", o.box.cornerHeight}});
        break;
    }
    return j;
}

// Named 16-bit values (and texts) as one JSON object.
template <size_t N>
void writeNamed(json &out, const std::array<int16_t, N> &values, const char *const *names) {
    for (size_t i = 0; i < N; ++i)
        out[names[i]] = values[i];
}
template <size_t N>
void writeNamed(json &out, const std::array<std::string, N> &texts, const char *const *names) {
    for (size_t i = 0; i < N; ++i)
        out[names[i]] = fromBytes(texts[i]);
}

} // namespace

std::string reportText(const Job &job) {
    json j;
    j["format"] = kFormat;
    const Summary &s = job.summary;
    j["summary"] = {{"author", fromBytes(s.author)},     {"keywords", fromBytes(s.keywords)},
                    {"comments", fromBytes(s.comments)}, {"title", fromBytes(s.title)},
                    {"subject", fromBytes(s.subject)},   {"templateName", fromBytes(s.templateName)},
                    {"category", fromBytes(s.category)}, {"savePreviewPicture", s.savePreviewPicture}};
    j["margins"] = {{"left", job.margins.left},
                    {"right", job.margins.right},
                    {"top", job.margins.top},
                    {"bottom", job.margins.bottom}};
    // printer and export are always written, as null when absent, because the reader calls isNull,
    // which needs the key present.
    j["printer"] = nullptr;
    if (job.printer)
        j["printer"] = {{"driver", fromBytes(job.printer->driver)},
                        {"name", fromBytes(job.printer->name)},
                        {"port", fromBytes(job.printer->port)},
                        {"orientation", job.printer->orientation}};
    j["export"] = nullptr;
    if (job.exportTo)
        j["export"] = {{"format", fromBytes(job.exportTo->format)},
                       {"formatType", job.exportTo->formatType},
                       {"destination", fromBytes(job.exportTo->destination)},
                       {"destinationType", job.exportTo->destinationType},
                       {"file", fromBytes(job.exportTo->file)}};
    json tables = json::array();
    for (const Table &t : job.tables())
        tables.push_back({{"alias", fromBytes(t.alias)},
                          {"name", fromBytes(t.name)},
                          {"descriptiveName", fromBytes(t.descriptiveName)},
                          {"dllName", fromBytes(t.dllName)},
                          {"type", t.type},
                          {"server",
                           {{"dll", fromBytes(t.server.dll)},
                            {"server", fromBytes(t.server.server)},
                            {"database", fromBytes(t.server.database)},
                            {"user", fromBytes(t.server.user)},
                            {"password", fromBytes(t.server.password)},
                            {"extra", fromBytes(t.server.extra)}}}});
    j["tables"] = tables;
    json links = json::array();
    for (const Link &l : job.links())
        links.push_back({{"sourceTable", l.source},
                         {"destinationTable", l.destination},
                         {"joinType", l.joinType},
                         {"lookupType", l.lookupType},
                         {"partialMatch", l.partialMatch},
                         {"sourceFieldNames", fromBytes(l.sourceFields)},
                         {"destinationFieldNames", fromBytes(l.destinationFields)},
                         {"indexInUse", l.indexInUse},
                         {"enforceJoin", l.enforceJoin}});
    j["links"] = links;
    json groups = json::array();
    // groups() is walked in ascending number order, which readGroups requires.
    for (const auto &[number, g] : job.groups()) {
        json options = json::object();
        writeNamed(options, g.options.values, kGroupOptionNames);
        writeNamed(options, g.options.texts, kGroupTextNames);
        groups.push_back({{"group", number},
                          {"field", fromBytes(g.field)},
                          {"condition", g.condition},
                          {"sortDirection", g.sortDirection},
                          {"options", options}});
    }
    j["groups"] = groups;
    json areas = json::array();
    for (const auto &[code, area] : job.areas()) {
        json sections = json::array();
        for (const auto &section : area.sections) {
            json objects = json::array();
            for (uint32_t id : section->objects)
                objects.push_back(writeObject(job.object(id)));
            json options = json::object();
            writeNamed(options, section->options, kSectionOptionNames);
            // The section code comes from Job::codeOf; readSection compares it with the code of
            // the section it rebuilds.
            sections.push_back({{"code", Job::codeOf(*section)},
                                {"height", section->height},
                                {"options", options},
                                {"formulas", writeFormulas(section->formulas)},
                                {"objects", objects}});
        }
        areas.push_back({{"area", code}, {"sections", sections}});
    }
    j["areas"] = areas;
    // Indented by two, with a trailing newline.
    return j.dump(2) + "\n";
}

// Builds a job from a parsed report; a friend of Job.
class JobReader {
  public:
    static std::unique_ptr<Job> read(const json &root) {
        auto job = std::make_unique<Job>();
        Obj r(root, "report");
        // The format name must match exactly; any other tag is refused.
        if (r.text("format") != kFormat)
            garbled("report: format");
        readSummary(*job, r.at("summary"));
        Obj m(r.at("margins"), "margins");
        // A braced list evaluates left to right, so the four values keep this order.
        job->margins = {m.i16("left"), m.i16("right"), m.i16("top"), m.i16("bottom")};
        m.done();
        // isNull goes through at(), so the key must exist even when it is null.
        if (!r.isNull("printer")) {
            Obj p(r.at("printer"), "printer");
            job->printer = std::make_unique<Printer>(
                Printer{p.text("driver"), p.text("name"), p.text("port"), p.i16("orientation")});
            p.done();
        }
        if (!r.isNull("export")) {
            Obj e(r.at("export"), "export");
            job->exportTo = std::make_unique<Export>();
            job->exportTo->format = e.text("format", 63);
            // 0 to UINT32_MAX fits in int64_t, so the narrowing cast is exact.
            job->exportTo->formatType = static_cast<uint32_t>(e.number("formatType", 0, UINT32_MAX));
            job->exportTo->destination = e.text("destination", 63);
            job->exportTo->destinationType =
                static_cast<uint32_t>(e.number("destinationType", 0, UINT32_MAX));
            job->exportTo->file = e.text("file", 259);
            e.done();
        }
        readTables(*job, r.array("tables", kMaxTables));
        readLinks(*job, r.array("links", kMaxTables * kMaxTables));
        readGroups(*job, r.array("groups", kMaxGroups));
        // Five fixed areas plus a header and a footer area for each group give this bound.
        readAreas(*job, r.array("areas", 5 + 2 * kMaxGroups));
        r.done();
        return job;
    }

  private:
    static void readSummary(Job &job, const json &j) {
        Obj s(j, "summary");
        Summary &out = job.summary;
        out.author = s.text("author", 127);
        out.keywords = s.text("keywords", 127);
        out.comments = s.text("comments", 511);
        out.title = s.text("title", 127);
        out.subject = s.text("subject", 127);
        out.templateName = s.text("templateName", 127);
        out.category = s.text("category", 127);
        out.savePreviewPicture = s.i16("savePreviewPicture");
        s.done();
    }

    static void readTables(Job &job, const json &list) {
        for (size_t i = 0; i < list.size(); ++i) {
            Obj t(list[i], "tables[" + std::to_string(i) + "]");
            Table table;
            table.alias = t.text("alias", 255);
            table.name = t.text("name", 255);
            table.descriptiveName = t.text("descriptiveName", 255);
            table.dllName = t.text("dllName", 255);
            table.type = t.i16("type");
            Obj s(t.at("server"), t.where() + ".server");
            table.server = {s.text("dll", 127),  s.text("server", 127),   s.text("database", 127),
                            s.text("user", 127), s.text("password", 127), s.text("extra", 127)};
            s.done();
            t.done();
            // Checked before the push, so hasAlias sees only earlier tables. The alias must be
            // non-empty, unique and free of '.', '{' and '}', and the name non-empty.
            if (table.alias.empty() || table.alias.find_first_of(".{}") != std::string::npos ||
                job.hasAlias(table.alias) || table.name.empty())
                garbled(t.where() + ": alias or name");
            job.tables_.push_back(table);
        }
    }

    static void readLinks(Job &job, const json &list) {
        for (size_t i = 0; i < list.size(); ++i) {
            Obj l(list[i], "links[" + std::to_string(i) + "]");
            Link link;
            link.source = l.i16("sourceTable");
            link.destination = l.i16("destinationTable");
            link.joinType = l.i16("joinType");
            link.lookupType = l.i16("lookupType");
            link.partialMatch = l.i16("partialMatch");
            link.sourceFields = l.text("sourceFieldNames", 63);
            link.destinationFields = l.text("destinationFieldNames", 63);
            link.indexInUse = l.i16("indexInUse");
            link.enforceJoin = l.i16("enforceJoin");
            l.done();
            size_t before = job.links_.size();
            job.setLink(link);
            // A setLink that leaves the count unchanged is taken to mean these tables already had
            // a link.
            if (job.links_.size() == before)
                garbled(l.where() + ": a second link of the same tables");
        }
    }

    static void readGroups(Job &job, const json &list) {
        for (size_t i = 0; i < list.size(); ++i) {
            Obj g(list[i], "groups[" + std::to_string(i) + "]");
            Group group;
            group.number = static_cast<int>(g.number("group", 0, kMaxGroups - 1));
            group.field = g.text("field", 511);
            group.condition = g.i16("condition");
            group.sortDirection = g.i16("sortDirection");
            Obj o(g.at("options"), g.where() + ".options");
            for (size_t k = 0; k < kGroupOptions; ++k)
                group.options.values[k] = o.i16(kGroupOptionNames[k]);
            for (size_t k = 0; k < kGroupTexts; ++k)
                group.options.texts[k] = o.text(kGroupTextNames[k], 511);
            o.done();
            g.done();
            // Numbers must rise strictly. At i > 0 the fresh job already holds the earlier groups,
            // so rbegin() is valid.
            if (i > 0 && group.number <= job.groups_.rbegin()->first)
                garbled(g.where() + ": groups out of order");
            // A PEError thrown by the model check here is turned into Garbled by parse.
            job.checkDatabaseField(group.field);
            job.groups_[group.number] = group;
        }
    }

    static void readAreas(Job &job, const json &list) {
        // The areas a job of these groups has, in ascending order.
        std::vector<int> expected = {1000, 2000};
        for (const auto &g : job.groups_)
            expected.push_back(3000 + g.first);
        expected.push_back(4000);
        for (const auto &g : job.groups_)
            expected.push_back(5000 + g.first);
        expected.push_back(7000);
        expected.push_back(8000);
        if (list.size() != expected.size())
            garbled("areas: not those of the job");
        // Starts from no areas, so only the listed ones are added, in file order.
        job.areas_.clear();
        size_t objectCount = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            Obj a(list[i], "areas[" + std::to_string(i) + "]");
            // The range check keeps the value small; it then has to equal the expected code at
            // this position.
            if (a.number("area", 0, 9000) != expected[i])
                garbled(a.where() + ": area " + std::to_string(expected[i]) + " expected");
            job.addArea(expected[i]);
            const json &sections = a.array("sections", kMaxSections);
            if (sections.empty())
                garbled(a.where() + ": no section");
            for (size_t n = 0; n < sections.size(); ++n) {
                Section &section = job.addSection(expected[i], -1);
                readSection(job, section, sections[n], a.where() + ".sections[" + std::to_string(n) + "]",
                            objectCount);
            }
            a.done();
        }
    }

    static void readSection(Job &job, Section &section, const json &j, const std::string &where,
                            size_t &objectCount) {
        Obj s(j, where);
        // The stored code must equal the one the job gives the section just added, so sections
        // must appear in the order the job numbers them.
        if (s.number("code", 0, 9000) != Job::codeOf(section))
            garbled(where + ": code");
        section.height = static_cast<int16_t>(s.number("height", 0, 32767));
        Obj o(s.at("options"), where + ".options");
        for (size_t k = 0; k < kSectionOptions; ++k)
            section.options[k] = o.i16(kSectionOptionNames[k]);
        o.done();
        section.formulas = readFormulas(s, "formulas");
        const json &objects = s.array("objects", kMaxObjects);
        // A running total across all sections, compared against the shared limit.
        objectCount += objects.size();
        if (objectCount > kMaxObjects)
            garbled(where + ": too many objects");
        for (size_t k = 0; k < objects.size(); ++k)
            readObject(job, section, objects[k], where + ".objects[" + std::to_string(k) + "]");
        s.done();
    }

    static Kind kindOf(const std::string &name, const std::string &where) {
        for (Kind k :
             {Kind::Text, Kind::Database, Kind::Special, Kind::Summary, Kind::Picture, Kind::Line, Kind::Box})
            if (name == kindName(k))
                return k;
        garbled(where + ": kind " + name);
    }

    static void readObject(Job &job, Section &section, const json &j, const std::string &where) {
        Obj o(j, where);
        // The object is added to the section before its fields are read; if reading fails, the
        // whole job is dropped.
        Object &obj = job.newObject(section, kindOf(o.text("kind", 16), where));
        obj.formats = readFormats(o.at("formats"), where);
        obj.formulas = readFormulas(o, "formulas");
        if (obj.placeable()) {
            obj.left = o.i32("left");
            obj.top = o.i32("top");
            obj.width = o.i32("width");
            obj.height = o.i32("height");
        }
        if (obj.hasFont())
            obj.font = readFont(o.at("font"), where);
        switch (obj.kind) {
        case Kind::Text:
            obj.text = o.text("text");
            readEmbedded(job, obj, o.array("embedded", kMaxEmbedded), where);
            break;
        case Kind::Database:
            obj.text = o.text("field", 511);
            job.checkDatabaseField(obj.text);
            break;
        case Kind::Special:
            // Only 0 to kSpecialKinds - 1 are accepted.
            obj.number = static_cast<int16_t>(o.number("special", 0, kSpecialKinds - 1));
            break;
        case Kind::Summary:
            obj.text = o.text("field", 511);
            job.checkDatabaseField(obj.text);
            obj.number = o.i16("operation");
            break;
        case Kind::Picture:
            obj.text = o.text("file", 255);
            if (obj.text.empty())
                garbled(where + ": empty file");
            break;
        case Kind::Line:
            // Aggregate order follows the struct members, not the order of the JSON keys.
            obj.line = {
                o.i16("lineStyle"), o.i16("expandToNextSection"), o.i32("left"), o.i32("top"), o.i32("right"),
                o.i32("bottom"),    o.i32("lineWidth"),           o.i32("color")};
            break;
        case Kind::Box:
            obj.box = {o.i16("lineStyle"),
                       o.i16("dropShadow"),
                       o.i16("extendToBottom"),
                       o.i16("closeAtPageBreak"),
                       o.i32("left"),
                       o.i32("top"),
                       o.i32("right"),
                       o.i32("bottom"),
                       o.i32("lineWidth"),
                       o.i32("lineColor"),
                       o.i32("fillColor"),
                       o.i32("cornerEllipseWidth"),
                       o.i32("cornerEllipseHeight")};
            break;
        }
        o.done();
    }

    // Fields in text order, apart, inside the text, each holding its name.
    static void readEmbedded(Job &job, Object &obj, const json &list, const std::string &where) {
        // Fields must come in order without overlap: each start is at least the previous end, and
        // each end is above its start and within the text.
        int32_t after = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            Obj e(list[i], where + ".embedded[" + std::to_string(i) + "]");
            Embedded field;
            field.start =
                static_cast<int32_t>(e.number("start", after, static_cast<int64_t>(obj.text.size())));
            field.end =
                static_cast<int32_t>(e.number("end", field.start + 1, static_cast<int64_t>(obj.text.size())));
            field.name = e.text("name", 511);
            field.formats = readFormats(e.at("formats"), e.where());
            field.formulas = readFormulas(e, "formulas");
            e.done();
            // The slice must spell the name: for text "Hi {x}!" a field with start 3 and end 6
            // must be named "{x}".
            if (obj.text.compare(field.start, field.end - field.start, field.name) != 0)
                garbled(e.where() + ": the text does not hold the field's name");
            job.checkFieldName(field.name);
            after = field.end;
            obj.embedded.push_back(field);
        }
    }
};

namespace {

// Throws Garbled.
std::unique_ptr<Job> parse(const std::string &text) {
    // Size is checked before parsing, so oversized input is never parsed.
    if (text.size() > kMaxReportFile)
        garbled("larger than 16 MiB");
    json root;
    try {
        // The callback throws Garbled from inside the parser; it is not a json::exception, so it
        // passes the catch below unchanged.
        root = json::parse(text, [](int depth, json::parse_event_t, json &) {
            if (depth > kMaxDepth)
                garbled("nested too deep");
            return true;
        });
    } catch (const json::exception &e) {
        garbled(e.what());
    }
    try {
        return JobReader::read(root);
    } catch (const PEError &e) {
        // Model rules broken while rebuilding the job become Garbled like any format error.
        garbled(e.what()); // a rule of the model broken
    }
}

} // namespace

std::unique_ptr<Job> parseReport(const std::string &text) {
    try {
        return parse(text);
    } catch (const Garbled &g) {
        // The detail carries no file name here; loadReportFile adds the path itself.
        throw error(kErrBadFile, g.detail);
    }
}

std::unique_ptr<Job> loadReportFile(const std::string &path) {
    std::string posix = qk::toPosixPath(path);
    FILE *f = std::fopen(posix.c_str(), "rb");
    if (f == nullptr)
        throw error(kErrNoFile, path);
    std::string text;
    char buffer[65536];
    size_t n;
    // Reading stops just past the limit, so an oversized file is not read whole and parse then
    // rejects it by size.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        text.append(buffer, n);
        if (text.size() > kMaxReportFile)
            break;
    }
    // The error flag is read before fclose, which would end access to the stream.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        throw error(kErrNoFile, path);
    try {
        return parse(text);
    } catch (const Garbled &g) {
        throw error(kErrBadFile, path + ": " + g.detail);
    }
}

void saveReportFile(const Job &job, const std::string &path) {
    std::string text = reportText(job);
    std::string posix = qk::toPosixPath(path);
    std::string temp = posix + ".XXXXXX";
    // mkstemp fills in the XXXXXX and creates the file beside the target, so the rename replaces
    // the target whole and no half-written report is left under its name.
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw error(kErrWrite, path);
    bool ok = qk::writeAll(fd, text);
    // close runs even after a failed write, and both must succeed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), posix.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw error(kErrWrite, path);
    }
}

} // namespace qvpe
