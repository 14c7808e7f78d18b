#include "textfile.h"

#include "qkwin/codepage.h"
#include "qkwin/filesys.h"
#include "qkwin/posixfile.h"
#include "qkwin/root.h"

#include <cstring>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace {

const size_t kLineUnit = 511;
// The largest configuration file read.
const size_t kMaxTextFile = 64 * 1024 * 1024;

std::vector<std::string> tokens(const char *pattern) {
    std::vector<std::string> out;
    std::string token;
    for (const char *p = pattern; *p; ++p) {
        if (*p == '[' || *p == ']') {
            if (!token.empty())
                out.push_back(token);
            token.clear();
        } else {
            token.push_back(*p);
        }
    }
    if (!token.empty())
        out.push_back(token);
    return out;
}

// The lines written back: each "\n" as "\r\n". The file made in place of
// the old one keeps what it had (owner, group, mode, ACL, attributes), or for
// a link (replaced, never followed) what the file it points at has; a new
// file has the usual mode of a configuration file that programs of every
// user read. mode >= 0 sets the permission bits.
bool writeLines(const char *path, const std::string &text, int mode = -1) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return qk::rewriteFile(path, out, mode, 0644);
}

} // namespace

bool LineMatchesTokens(char *line, const char *pattern, bool ordered, bool caseSensitive) {
    std::vector<std::string> list = tokens(pattern);
    if (!caseSensitive)
        CharLowerA(line);
    const char *from = line;
    for (std::string &token : list) {
        if (!caseSensitive)
            CharLowerA(token.data());
        const char *found = std::strstr(ordered ? from : line, token.c_str());
        if (!found)
            return false;
        from = found;
    }
    return true;
}

int FindLineInFile(const char *path, const char *pattern, char *line, int *number) {
    std::vector<std::string> lines;
    if (!setup::readTextLines(path, lines))
        return -2;
    for (size_t i = 0; i < lines.size(); ++i) {
        char buffer[512];
        std::memcpy(buffer, lines[i].c_str(), lines[i].size() + 1);
        if (LineMatchesTokens(buffer, pattern, false, false)) {
            if (line)
                std::memcpy(line, buffer, std::strlen(buffer) + 1);
            if (number)
                *number = static_cast<int>(i + 1);
            return 0;
        }
    }
    if (number)
        *number = static_cast<int>(lines.size());
    return -1;
}

int InsertLineInFile(const char *path, const char *text, int number, int mode) {
    std::vector<std::string> lines;
    if (!setup::readTextLines(path, lines))
        return 0;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY))
        return 0;
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (static_cast<int>(i + 1) != number) {
            out += line;
            continue;
        }
        if (mode == QK_LINE_MODE_BEFORE) {
            out.append(text).append("\n").append(line);
        } else if (mode == QK_LINE_MODE_AFTER) {
            out += line;
            if (line.empty() || line.back() != '\n')
                out += "\n";
            out.append(text).append("\n");
        } else if (mode == QK_LINE_MODE_REPLACE) {
            out.append(text).append("\n");
        } else {
            out += line;
        }
    }
    if (number == 0)
        out.append("\n").append(text).append("\n");
    return writeLines(path, out) ? 1 : 0;
}

int DeleteLinesInFile(const char *path, int first, int last) {
    std::vector<std::string> lines;
    if (!setup::readTextLines(path, lines))
        return 0;
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        int n = static_cast<int>(i + 1);
        if (n < first || n > last)
            out += lines[i];
    }
    // A read-only file is written back writable: the file made in its place,
    // never the one a link points at.
    int mode = qk::replacedFileMode(path);
    return writeLines(path, out, mode >= 0 ? mode | S_IWUSR : -1) ? 1 : 0;
}

namespace setup {

bool appendLine(const char *path, const std::string &text) {
    std::vector<std::string> lines;
    if (!readTextLines(path, lines))
        return false;
    std::string out;
    for (const std::string &line : lines)
        out += line;
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return writeLines(path, out + text + "\n");
}

bool readTextLines(const std::string &path, std::vector<std::string> &lines) {
    lines.clear();
    // A regular file only, opened without waiting: a FIFO or device planted at the name fails the
    // action instead of holding it.
    std::optional<std::string> read = qk::readBoundedFile(path, kMaxTextFile);
    if (!read)
        return false;
    const std::string &raw = *read;
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
            text.push_back(raw[i]);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        size_t length = end == std::string::npos ? text.size() - at : end - at + 1;
        if (length > kLineUnit)
            length = kLineUnit;
        lines.push_back(text.substr(at, length));
        at += length;
    }
    return true;
}

} // namespace setup
