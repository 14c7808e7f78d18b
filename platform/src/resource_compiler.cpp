// The resource text source: parsed line by line into a table, then put
// through the data-file writer and loader, so a compiled source and a loaded
// file are built by one path.
#include "qkwin/resource.h"
#include "qkwin/root.h"

#include <cctype>
#include <map>

namespace qk {

namespace {

struct Token {
    bool isText;       // a quoted text (escapes resolved) or a bare word
    std::string value; // UTF-8
};

struct SourceError {
    int line;
    std::string reason;
};

struct Control {
    ControlKind kind;
    int32_t id;
    std::string text;
    int16_t x, y, width, height;
    uint32_t style;
};

struct Dialog {
    int line;
    std::string caption;
    int16_t width, height;
    std::vector<Control> controls;
    std::map<int32_t, int> controlLines; // control id to the line that defines it
};

constexpr struct {
    std::string_view name;
    uint32_t bit;
} kStyleNames[] = {
    {"default", StyleDefault},       {"disabled", StyleDisabled}, {"hidden", StyleHidden},
    {"readonly", StyleReadOnly},     {"password", StylePassword}, {"number", StyleNumber},
    {"multiline", StyleMultiline},   {"sorted", StyleSorted},     {"report", StyleReport},
    {"startgroup", StyleStartGroup},
};

void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Parser {
  public:
    bool run(std::string_view source, std::string *error);
    std::unique_ptr<ResourceFile> build(std::string *error) const;

  private:
    void tokenize(std::string_view line, std::vector<Token> &tokens);
    size_t readText(std::string_view line, size_t pos, std::string &out);
    void statement(std::vector<Token> &tokens);

    [[noreturn]] void fail(std::string reason) const { throw SourceError{line_, std::move(reason)}; }
    const Token &word(const std::vector<Token> &t, size_t i, const char *what) const;
    const std::string &text(const std::vector<Token> &t, size_t i, const char *what) const;
    int64_t number(const std::vector<Token> &t, size_t i, const char *what, int64_t min, int64_t max) const;
    uint32_t style(const std::string &words) const;
    void expectEnd(const std::vector<Token> &t, size_t count) const;

    int line_ = 0;
    bool haveVersion_ = false;
    uint32_t version_ = 0;
    int languageLine_ = 0;
    std::string language_;
    std::map<uint32_t, std::string> strings_;
    std::map<uint32_t, int> stringLines_;
    std::map<uint32_t, Dialog> dialogs_;
    Dialog *open_ = nullptr; // the dialog between its header and "end"
    uint32_t openId_ = 0;
    std::string *continued_ = nullptr; // the string that a line of texts continues
};

bool Parser::run(std::string_view source, std::string *error) {
    try {
        if (source.substr(0, 3) == "\xEF\xBB\xBF")
            source.remove_prefix(3);
        size_t pos = 0;
        while (pos < source.size()) {
            ++line_;
            size_t eol = source.find('\n', pos);
            std::string_view line = source.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
            pos = eol == std::string_view::npos ? source.size() : eol + 1;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (!detail::isValidUtf8(line))
                fail("not valid UTF-8");
            std::vector<Token> tokens;
            tokenize(line, tokens);
            if (!tokens.empty())
                statement(tokens);
        }
        if (open_) {
            line_ = open_->line;
            fail("dialog " + std::to_string(openId_) + " has no \"end\"");
        }
        if (!haveVersion_) {
            line_ = std::max(line_, 1);
            fail("missing \"version\" line");
        }
        return true;
    } catch (const SourceError &e) {
        if (error)
            *error = std::to_string(e.line) + ": " + e.reason;
        return false;
    }
}

void Parser::tokenize(std::string_view line, std::vector<Token> &tokens) {
    size_t pos = 0;
    while (pos < line.size()) {
        char ch = line[pos];
        if (ch == ' ' || ch == '\t') {
            ++pos;
            continue;
        }
        if (ch == '#' || line.substr(pos, 2) == "//")
            return;
        Token t;
        if (ch == '"') {
            t.isText = true;
            pos = readText(line, pos + 1, t.value);
        } else {
            t.isText = false;
            size_t end = pos;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t') {
                if (line[end] == '"')
                    fail("unexpected '\"' in a word");
                ++end;
            }
            t.value.assign(line.substr(pos, end - pos));
            pos = end;
        }
        tokens.push_back(std::move(t));
    }
}

// Reads a quoted text after its opening quote; returns the position after
// the closing quote.
size_t Parser::readText(std::string_view line, size_t pos, std::string &out) {
    while (true) {
        if (pos >= line.size())
            fail("text without its closing '\"'");
        char ch = line[pos++];
        if (ch == '"')
            break;
        if (ch != '\\') {
            out += ch;
            continue;
        }
        if (pos >= line.size())
            fail("bad escape: '\\' at the end of the line");
        char e = line[pos++];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case '"':
            out += '"';
            break;
        case '\'':
            out += '\'';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x':
        case 'u':
        case 'U': {
            size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            uint32_t value = 0;
            for (size_t i = 0; i < digits; ++i) {
                int h = pos + i < line.size() ? qk::hexDigitValue(line[pos + i]) : -1;
                if (h < 0)
                    fail(std::string("bad escape: \\") + e + " needs " + std::to_string(digits) +
                         " hex digits");
                value = (value << 4) | static_cast<uint32_t>(h);
            }
            pos += digits;
            if (e == 'x') {
                out += static_cast<char>(value);
            } else {
                if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                    fail("bad escape: no character U+" + std::string(line.substr(pos - digits, digits)));
                appendUtf8(out, value);
            }
            break;
        }
        default:
            fail(std::string("bad escape: \\") + e);
        }
    }
    return pos;
}

const Token &Parser::word(const std::vector<Token> &t, size_t i, const char *what) const {
    if (i >= t.size() || t[i].isText)
        fail(std::string("expected ") + what);
    return t[i];
}

const std::string &Parser::text(const std::vector<Token> &t, size_t i, const char *what) const {
    if (i >= t.size() || !t[i].isText)
        fail(std::string("expected ") + what + " in quotes");
    if (!detail::isValidUtf8(t[i].value))
        fail(std::string(what) + " is not valid UTF-8");
    return t[i].value;
}

int64_t Parser::number(const std::vector<Token> &t, size_t i, const char *what, int64_t min,
                       int64_t max) const {
    const std::string &s = word(t, i, what).value;
    size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && s[pos] == '-') {
        negative = true;
        ++pos;
    }
    int base = 10;
    if (s.size() - pos > 2 && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos >= s.size())
        fail(std::string("expected ") + what + ", found '" + s + "'");
    int64_t value = 0;
    for (; pos < s.size(); ++pos) {
        int d = base == 16 ? qk::hexDigitValue(s[pos])
                           : (std::isdigit(static_cast<unsigned char>(s[pos])) ? s[pos] - '0' : -1);
        if (d < 0)
            fail(std::string("expected ") + what + ", found '" + s + "'");
        value = value * base + d;
        if (value > (int64_t{1} << 33))
            break; // beyond every range; reported below
    }
    if (negative)
        value = -value;
    if (value < min || value > max)
        fail(std::string(what) + " " + s + " is out of range " + std::to_string(min) + " to " +
             std::to_string(max));
    return value;
}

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

void Parser::expectEnd(const std::vector<Token> &t, size_t count) const {
    if (t.size() > count)
        fail("unexpected '" + t[count].value + "' at the end of the line");
}

void Parser::statement(std::vector<Token> &t) {
    std::string *continued = continued_;
    continued_ = nullptr;
    if (t[0].isText) {
        if (!continued)
            fail("text without a \"string\" statement before it");
        for (size_t i = 0; i < t.size(); ++i)
            *continued += text(t, i, "text");
        continued_ = continued;
        return;
    }
    const std::string &keyword = t[0].value;
    if (!haveVersion_ && keyword != "version")
        fail("the first statement must be \"version\"");

    if (keyword == "version") {
        if (haveVersion_)
            fail("second \"version\" line");
        version_ = static_cast<uint32_t>(number(t, 1, "version number", 0, UINT32_MAX));
        expectEnd(t, 2);
        haveVersion_ = true;
    } else if (keyword == "language") {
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
        for (size_t i = 3; i < t.size(); ++i)
            value += text(t, i, "string text");
        stringLines_[id] = line_;
        continued_ = &(strings_[id] = std::move(value));
    } else if (keyword == "dialog") {
        if (open_)
            fail("\"dialog\" inside dialog " + std::to_string(openId_));
        auto id = static_cast<uint32_t>(number(t, 1, "dialog id", 0, UINT32_MAX));
        if (auto it = dialogs_.find(id); it != dialogs_.end())
            fail("duplicate dialog id " + std::to_string(id) + " (first on line " +
                 std::to_string(it->second.line) + ")");
        Dialog d{};
        d.line = line_;
        d.caption = text(t, 2, "dialog caption");
        d.width = static_cast<int16_t>(number(t, 3, "dialog width", 0, INT16_MAX));
        d.height = static_cast<int16_t>(number(t, 4, "dialog height", 0, INT16_MAX));
        expectEnd(t, 5);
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
        c.id = static_cast<int32_t>(number(t, 2, "control id", -1, INT32_MAX));
        c.text = text(t, 3, "control text");
        c.x = static_cast<int16_t>(number(t, 4, "control x", INT16_MIN, INT16_MAX));
        c.y = static_cast<int16_t>(number(t, 5, "control y", INT16_MIN, INT16_MAX));
        c.width = static_cast<int16_t>(number(t, 6, "control width", 0, INT16_MAX));
        c.height = static_cast<int16_t>(number(t, 7, "control height", 0, INT16_MAX));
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
    auto file = ResourceFile::fromBytes(resourceFileBytes(table), &reason);
    if (!file && error)
        *error = std::to_string(line_) + ": " + reason;
    return file;
}

} // namespace

std::unique_ptr<ResourceFile> ResourceFile::fromSource(std::string_view source, std::string *error) {
    Parser parser;
    if (!parser.run(source, error))
        return nullptr;
    return parser.build(error);
}

} // namespace qk
