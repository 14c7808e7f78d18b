// The line syntax of our text sources (the resource source, the UI script):
// UTF-8, one statement a line, words and quoted texts with C-like escapes
// (\\ \n \r \t \0 \" \' \xHH \uXXXX \UXXXXXXXX), '#' or "//" starts a
// comment. A parser derives from LineParser and handles one statement at a
// time; the first failure ends the parse with "LINE: reason".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qk::detail {

struct LineToken {
    bool isText;       // a quoted text (escapes resolved) or a bare word
    std::string value; // UTF-8
};

class LineParser {
  public:
    virtual ~LineParser() = default;

  protected:
    // Hands every line that holds a token to statement(), then calls finish().
    // False with *error = "LINE: reason" on the first failure.
    bool parseLines(std::string_view source, std::string *error);

    virtual void statement(std::vector<LineToken> &tokens) = 0;
    // After the last line; may fail (set line_ first to name a line).
    virtual void finish() {}

    [[noreturn]] void fail(std::string reason) const;
    // Token i as a word, a quoted text (valid UTF-8) or a number (decimal or
    // 0x hex, a leading '-' allowed) within [min, max].
    const LineToken &word(const std::vector<LineToken> &t, size_t i, const char *what) const;
    const std::string &text(const std::vector<LineToken> &t, size_t i, const char *what) const;
    int64_t number(const std::vector<LineToken> &t, size_t i, const char *what, int64_t min,
                   int64_t max) const;
    // Fails when the line has more than count tokens.
    void expectEnd(const std::vector<LineToken> &t, size_t count) const;

    int line_ = 0; // the line being parsed

  private:
    void tokenize(std::string_view line, std::vector<LineToken> &tokens);
    size_t readText(std::string_view line, size_t pos, std::string &out);
};

} // namespace qk::detail
