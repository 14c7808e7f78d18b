// The resource text source: parsed line by line into a table, then put
// through the data-file writer and loader, so a compiled source and a loaded
// file are built by one path.
#include "qkwin/resource.h"

#include "line_parser.h"

#include <algorithm>
#include <map>

namespace qk {

namespace {

using detail::LineToken;

// One control line of a dialog. Controls are kept in the order the source gives them. `style`
// stays 0 when the line has no ninth token, because the statement builds it as `Control c{}`.
struct Control {
    ControlKind kind;
    int32_t id;
    std::string text;
    int16_t x, y, width, height;
    uint32_t style;
};

// `line` is where the dialog's header stands and is quoted in duplicate-id and missing-"end"
// messages. `controlLines` records only control ids other than -1.
struct Dialog {
    int line;
    std::string caption;
    int16_t width, height;
    std::vector<Control> controls;
    std::map<int32_t, int> controlLines; // control id to the line that defines it
};

// style() searches this table by exact name. A name that matches no entry leaves the bit at 0,
// which style() reports as unknown.
constexpr struct {
    std::string_view name;
    uint32_t bit;
} kStyleNames[] = {
    {"default", StyleDefault},       {"disabled", StyleDisabled}, {"hidden", StyleHidden},
    {"readonly", StyleReadOnly},     {"password", StylePassword}, {"number", StyleNumber},
    {"multiline", StyleMultiline},   {"sorted", StyleSorted},     {"report", StyleReport},
    {"startgroup", StyleStartGroup},
};

// LineParser calls statement() with each line's tokens and finish() after the last line. run()
// wraps parseLines, and build() then turns the collected maps into a ResourceTable. State passes
// from line to line through the fields: open_ points into dialogs_ and continued_ into strings_.
class Parser : public detail::LineParser {
  public:
    bool run(std::string_view source, std::string *error) { return parseLines(source, error); }
    std::unique_ptr<ResourceFile> build(std::string *error) const;

  private:
    void statement(std::vector<LineToken> &tokens) override;
    void finish() override;
    uint32_t style(const std::string &words) const;

    bool haveVersion_ = false;
    uint32_t version_ = 0;
    int languageLine_ = 0;
    std::string language_;
    std::map<uint32_t, std::string> strings_;
    std::map<uint32_t, int> stringLines_;
    std::map<uint32_t, Dialog> dialogs_;
    // This pointer stays valid while the dialog is open, because std::map never moves its elements
    // when other keys are inserted. No "dialog" or "string" line is accepted while it is set.
    Dialog *open_ = nullptr; // the dialog between its header and "end"
    uint32_t openId_ = 0;
    // Only a "string" line or a text-only line sets this, and every statement clears it first.
    // Text lines therefore continue a string only when they follow it directly or follow another
    // text line.
    std::string *continued_ = nullptr; // the string that a line of texts continues
};

// Runs once after the last line. For an unclosed dialog, line_ is moved to the dialog's header so
// the message points there. std::max keeps the reported line at least 1, as for a source with no
// lines.
void Parser::finish() {
    if (open_) {
        line_ = open_->line;
        fail("dialog " + std::to_string(openId_) + " has no \"end\"");
    }
    if (!haveVersion_) {
        line_ = std::max(line_, 1);
        fail("missing \"version\" line");
    }
}

// Splits the words at '|' and ORs the matching bits: "default|disabled" gives StyleDefault |
// StyleDisabled. An empty piece, as in "a||b" or a trailing '|', matches no name and is reported
// as unknown.
uint32_t Parser::style(const std::string &words) const {
    uint32_t bits = 0;
    size_t pos = 0;
    while (pos <= words.size()) {
        size_t bar = words.find('|', pos);
        std::string_view name =
            std::string_view(words).substr(pos, bar == std::string::npos ? bar : bar - pos);
        uint32_t bit = 0;
        for (const auto &s : kStyleNames)
            if (s.name == name)
                bit = s.bit;
        if (!bit)
            fail("unknown style '" + std::string(name) + "'");
        bits |= bit;
        if (bar == std::string::npos)
            break;
        pos = bar + 1;
    }
    return bits;
}

// The pending continuation is taken and cleared before anything else, so any statement that is not
// a text line ends it.
void Parser::statement(std::vector<LineToken> &t) {
    std::string *continued = continued_;
    continued_ = nullptr;
    // A line that starts with text appends all its tokens to the string opened earlier. continued_
    // is then restored so a further text line keeps appending.
    if (t[0].isText) {
        if (!continued)
            fail("text without a \"string\" statement before it");
        for (size_t i = 0; i < t.size(); ++i)
            *continued += text(t, i, "text");
        continued_ = continued;
        return;
    }
    const std::string &keyword = t[0].value;
    // Until "version" has been seen every other keyword is rejected. Afterwards only a second
    // "version" is an error.
    if (!haveVersion_ && keyword != "version")
        fail("the first statement must be \"version\"");

    if (keyword == "version") {
        if (haveVersion_)
            fail("second \"version\" line");
        version_ = static_cast<uint32_t>(number(t, 1, "version number", 0, UINT32_MAX));
        expectEnd(t, 2);
        haveVersion_ = true;
    } else if (keyword == "language") {
        // A nonzero languageLine_ marks that a language was already given, and it also names that
        // line in the message.
        if (languageLine_)
            fail("second \"language\" line (first on line " + std::to_string(languageLine_) + ")");
        language_ = word(t, 1, "language code").value;
        if (!detail::isValidResourceLanguage(language_))
            fail("bad language code '" + language_ + "'");
        expectEnd(t, 2);
        languageLine_ = line_;
    } else if (keyword == "string") {
        if (open_)
            fail("\"string\" inside a dialog");
        auto id = static_cast<uint32_t>(number(t, 1, "string id", 0, UINT32_MAX));
        if (auto it = stringLines_.find(id); it != stringLines_.end())
            fail("duplicate string id " + std::to_string(id) + " (first on line " +
                 std::to_string(it->second) + ")");
        std::string value = text(t, 2, "string text");
        // Every text token after the id is joined: `string 5 "ab" "cd"` stores "abcd".
        for (size_t i = 3; i < t.size(); ++i)
            value += text(t, i, "string text");
        stringLines_[id] = line_;
        // The stored element's address is kept so that following text lines can append to it in
        // place.
        continued_ = &(strings_[id] = std::move(value));
    } else if (keyword == "dialog") {
        if (open_)
            fail("\"dialog\" inside dialog " + std::to_string(openId_));
        auto id = static_cast<uint32_t>(number(t, 1, "dialog id", 0, UINT32_MAX));
        // Dialog ids are checked against dialogs_ itself, and the message quotes the first
        // definition's line from its header.
        if (auto it = dialogs_.find(id); it != dialogs_.end())
            fail("duplicate dialog id " + std::to_string(id) + " (first on line " +
                 std::to_string(it->second.line) + ")");
        Dialog d{};
        d.line = line_;
        d.caption = text(t, 2, "dialog caption");
        d.width = static_cast<int16_t>(number(t, 3, "dialog width", 0, INT16_MAX));
        d.height = static_cast<int16_t>(number(t, 4, "dialog height", 0, INT16_MAX));
        expectEnd(t, 5);
        // open_ addresses the map's element, not the local `d`, which has been moved from.
        open_ = &(dialogs_[id] = std::move(d));
        openId_ = id;
    } else if (keyword == "control") {
        if (!open_)
            fail("\"control\" outside a dialog");
        Control c{};
        const std::string &kindName = word(t, 1, "control kind").value;
        auto kind = controlKindFromName(kindName);
        if (!kind)
            fail("unknown control kind '" + kindName + "'");
        c.kind = *kind;
        // -1 is allowed in addition to non-negative ids. Controls with id -1 skip the duplicate
        // check, so any number of them may share it.
        c.id = static_cast<int32_t>(number(t, 2, "control id", -1, INT32_MAX));
        c.text = text(t, 3, "control text");
        c.x = static_cast<int16_t>(number(t, 4, "control x", INT16_MIN, INT16_MAX));
        c.y = static_cast<int16_t>(number(t, 5, "control y", INT16_MIN, INT16_MAX));
        c.width = static_cast<int16_t>(number(t, 6, "control width", 0, INT16_MAX));
        c.height = static_cast<int16_t>(number(t, 7, "control height", 0, INT16_MAX));
        // The style token is optional. expectEnd(t, 9) rejects anything after it.
        if (t.size() > 8)
            c.style = style(word(t, 8, "style").value);
        expectEnd(t, 9);
        if (c.id != -1) {
            if (auto it = open_->controlLines.find(c.id); it != open_->controlLines.end())
                fail("duplicate control id " + std::to_string(c.id) + " in dialog " +
                     std::to_string(openId_) + " (first on line " + std::to_string(it->second) + ")");
            open_->controlLines[c.id] = line_;
        }
        open_->controls.push_back(std::move(c));
    } else if (keyword == "end") {
        if (!open_)
            fail("\"end\" without a dialog");
        expectEnd(t, 1);
        open_ = nullptr;
    } else {
        fail("unknown statement '" + keyword + "'");
    }
}

// Copies the maps into vectors in ascending id order. controls is reserved to the dialog count so
// emplace_back never reallocates, and the element each `list` names keeps its address for the
// whole loop.
std::unique_ptr<ResourceFile> Parser::build(std::string *error) const {
    std::vector<ResourceString> strings;
    strings.reserve(strings_.size());
    for (const auto &[id, value] : strings_)
        strings.push_back({id, value});
    std::vector<std::vector<DialogControl>> controls;
    std::vector<ResourceDialog> dialogs;
    controls.reserve(dialogs_.size());
    for (const auto &[id, d] : dialogs_) {
        auto &list = controls.emplace_back();
        for (const auto &c : d.controls)
            list.push_back({c.kind, c.id, c.text, c.x, c.y, c.width, c.height, c.style});
        dialogs.push_back({id, d.caption, d.width, d.height, list});
    }
    ResourceTable table(version_, language_, strings, dialogs);
    std::string reason;
    // The table is written as data-file bytes and read back with fromBytes, so anything the loader
    // rejects fails here too. The error is prefixed with line_, the last line parsed.
    auto file = ResourceFile::fromBytes(resourceFileBytes(table), &reason);
    if (!file && error)
        *error = std::to_string(line_) + ": " + reason;
    return file;
}

} // namespace

// Returns null when parsing fails; otherwise it returns whatever build gives.
std::unique_ptr<ResourceFile> ResourceFile::fromSource(std::string_view source, std::string *error) {
    Parser parser;
    if (!parser.run(source, error))
        return nullptr;
    return parser.build(error);
}

} // namespace qk
