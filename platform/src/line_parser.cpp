// The shared line syntax of our text sources.
#include "line_parser.h"

#include "qkwin/codepage.h"
#include "qkwin/posixfile.h"
#include "qkwin/resource.h"
#include "qkwin/root.h"

#include <cctype>

namespace qk::detail {

namespace {

// Carries the line number and reason from fail up to parseLines, the only place that catches it.
struct LineError {
    int line;
    std::string reason;
};

} // namespace

// Each line bumps line_ before it is checked, tokenized and, if it has any tokens, passed to
// statement. finish runs after the last line. The first fail anywhere unwinds here and becomes
// "line: reason" in *error, with false returned.
bool LineParser::parseLines(std::string_view source, std::string *error) {
    try {
        // A UTF-8 byte order mark is skipped only at the very start of the source.
        if (source.substr(0, 3) == "\xEF\xBB\xBF")
            source.remove_prefix(3);
        size_t pos = 0;
        while (pos < source.size()) {
            ++line_;
            size_t eol = source.find('\n', pos);
            // The last line may lack a newline; a trailing newline adds no empty line, because the
            // loop stops once pos reaches the end. For example, "a\nb" and "a\nb\n" both give the
            // lines "a" and "b".
            std::string_view line = source.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
            pos = eol == std::string_view::npos ? source.size() : eol + 1;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // The whole line is checked, so comment text must be valid UTF-8 too.
            if (!isValidUtf8(line))
                fail("not valid UTF-8");
            std::vector<LineToken> tokens;
            tokenize(line, tokens);
            // Blank and comment-only lines still count in line_, keeping error numbers true to the
            // source.
            if (!tokens.empty())
                statement(tokens);
        }
        finish();
        return true;
    } catch (const LineError &e) {
        if (error)
            *error = std::to_string(e.line) + ": " + e.reason;
        return false;
    }
}

void LineParser::fail(std::string reason) const { throw LineError{line_, std::move(reason)}; }

void LineParser::tokenize(std::string_view line, std::vector<LineToken> &tokens) {
    size_t pos = 0;
    while (pos < line.size()) {
        char ch = line[pos];
        if (ch == ' ' || ch == '\t') {
            ++pos;
            continue;
        }
        // A comment starts only where a token would start, so "a#b" and "a//b" stay single words.
        if (ch == '#' || line.substr(pos, 2) == "//")
            return;
        LineToken t;
        if (ch == '"') {
            t.isText = true;
            pos = readText(line, pos + 1, t.value);
        } else {
            t.isText = false;
            size_t end = pos;
            // Words end only at a space or tab, and a quote inside one is an error, so a"b" fails
            // rather than splitting.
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
size_t LineParser::readText(std::string_view line, size_t pos, std::string &out) {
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
                // \x adds one raw byte, not a code point, so "\xFF" can make text that text()
                // later rejects as invalid UTF-8.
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

// Accepts only an unquoted token at index i, so a quoted "5" is never taken for a word.
const LineToken &LineParser::word(const std::vector<LineToken> &t, size_t i, const char *what) const {
    if (i >= t.size() || t[i].isText)
        fail(std::string("expected ") + what);
    return t[i];
}

const std::string &LineParser::text(const std::vector<LineToken> &t, size_t i, const char *what) const {
    if (i >= t.size() || !t[i].isText)
        fail(std::string("expected ") + what + " in quotes");
    // Checked again because escapes can produce bytes that are not valid UTF-8 even on a valid
    // line.
    if (!detail::isValidUtf8(t[i].value))
        fail(std::string(what) + " is not valid UTF-8");
    return t[i].value;
}

int64_t LineParser::number(const std::vector<LineToken> &t, size_t i, const char *what, int64_t min,
                           int64_t max) const {
    const std::string &s = word(t, i, what).value;
    size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && s[pos] == '-') {
        negative = true;
        ++pos;
    }
    int base = 10;
    // The 0x prefix counts only with a digit after it. "0x" alone is read as decimal and fails on
    // 'x', while "-0x1F" gives -31.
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
        // Accumulation stops past 2^33, keeping value * 16 + 15 far from int64 overflow. The
        // remaining characters are then not checked, so "99999999999x" reports out of range rather
        // than a bad digit.
        if (value > (int64_t{1} << 33))
            break; // beyond every range; reported below
    }
    if (negative)
        value = -value;
    // Both bounds are inclusive.
    if (value < min || value > max)
        fail(std::string(what) + " " + s + " is out of range " + std::to_string(min) + " to " +
             std::to_string(max));
    return value;
}

// count is the number of tokens the statement uses; the first extra token is named in the error.
void LineParser::expectEnd(const std::vector<LineToken> &t, size_t count) const {
    if (t.size() > count)
        fail("unexpected '" + t[count].value + "' at the end of the line");
}

} // namespace qk::detail
