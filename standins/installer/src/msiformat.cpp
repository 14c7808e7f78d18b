/*
 * Expands installer templates in one left-to-right pass. Formatter keeps a single cursor into the
 * text, and parse calls itself at each '[', so inner brackets are expanded before the outer one is
 * resolved. resolve maps the finished bracket content to a record field or a FormatContext
 * callback, and an empty callback yields "".
 */
#include "msiformat.h"

#include <algorithm>
#include <cctype>

namespace qkmsi {
namespace {

// Deeper nesting than this is read as plain text.
constexpr int kMaxDepth = 64;

class Formatter {
  public:
    Formatter(const std::string &text, const Record *record, const FormatContext &context)
        : s_(text), record_(record), context_(context) {}

    std::string run() {
        bool closed = false;
        return parse(0, closed);
    }

  private:
    // Text up to the end, or (inside a bracket) up to its closing bracket,
    // which is consumed and reported through closed.
    std::string parse(int depth, bool &closed) {
        std::string out;
        while (i_ < s_.size()) {
            char c = s_[i_];
            // A ']' at depth 0 is plain text. Inside a bracket it ends this level.
            if (c == ']' && depth > 0) {
                ++i_;
                closed = true;
                return out;
            }
            // Past kMaxDepth, '[' is copied instead of opening another level.
            if (c != '[' || depth >= kMaxDepth) {
                out += c;
                ++i_;
                continue;
            }
            // "[\x]": the character x as it stands.
            if (i_ + 3 < s_.size() && s_[i_ + 1] == '\\' && s_[i_ + 3] == ']') {
                out += s_[i_ + 2];
                i_ += 4;
                continue;
            }
            ++i_;
            bool innerClosed = false;
            // In "[[NAME]]" the inner level resolves NAME, say to X. The outer level then resolves
            // X as a property, and that value is appended without being parsed again.
            std::string inner = parse(depth + 1, innerClosed);
            // An unclosed bracket is put back as '[' plus its already expanded content.
            if (innerClosed)
                out += resolve(inner);
            else
                out += "[" + inner;
        }
        return out;
    }

    std::string resolve(const std::string &name) const {
        auto call = [](const auto &f, const std::string &arg) { return f ? f(arg) : std::string(); };
        if (!name.empty() &&
            std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // More than five digits reads as empty, which keeps stoul within unsigned range.
            if (name.size() > 5)
                return {};
            unsigned n = static_cast<unsigned>(std::stoul(name));
            return record_ ? record_->text(n) : std::string();
        }
        if (name.size() > 1 && name[0] == '%')
            return call(context_.environment, name.substr(1));
        if (name.size() > 1 && (name[0] == '#' || name[0] == '!'))
            return call(context_.filePath, name.substr(1));
        if (name.size() > 1 && name[0] == '$')
            return call(context_.componentFolder, name.substr(1));
        if (isPropertyName(name))
            return call(context_.property, name);
        // "[ ]" and "[%]" stay as written.
        return "[" + name + "]";
    }

    const std::string &s_;
    const Record *record_;
    const FormatContext &context_;
    // The one cursor is shared by every recursion level, so a nested parse resumes its caller just
    // past the closing bracket.
    size_t i_ = 0;
};

} // namespace

// "A.b_1" passes; "1A" and "a-b" fail.
bool isPropertyName(const std::string &name) {
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'))
            return false;
    return true;
}

std::string formatTemplate(const std::string &text, const Record *record, const FormatContext &context) {
    return Formatter(text, record, context).run();
}

std::string formatRecord(const Record &record, const FormatContext &context) {
    if (!record.isNull(0))
        return formatTemplate(record.text(0), &record, context);
    std::string out;
    for (unsigned i = 1; i <= record.fieldCount(); ++i)
        out += std::to_string(i) + ": " + record.text(i) + " ";
    return out;
}

} // namespace qkmsi
