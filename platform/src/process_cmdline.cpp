// Command lines split by the Windows rules, and programs found by name.
#include "qkwin/library.h"
#include "qkwin/posixfile.h"
#include "qkwin/process.h"
#include "qkwin/root.h"

#include <cstdlib>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isFile(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isExecutable(const std::string &path) { return isFile(path) && ::access(path.c_str(), X_OK) == 0; }

// The name without a trailing ".exe" first (when it has one), then as given.
std::vector<std::string> candidates(const std::string &name) {
    std::vector<std::string> out;
    // A name longer than four characters ending in ".exe" in any case, such as "Tool.EXE", yields
    // "Tool" first and then "Tool.EXE"; the bare name ".exe" yields only itself.
    if (name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        out.push_back(name.substr(0, name.size() - 4));
    out.push_back(name);
    return out;
}

std::string executableFolder() { return withoutTrailingSeparators(moduleFolder(nullptr)); }

} // namespace

// A line that is empty or only blanks gives no arguments; otherwise the first entry is always the
// program, even when it is empty.
std::vector<std::string> splitCommandLine(const std::string &line) {
    std::vector<std::string> args;
    size_t i = 0, n = line.size();
    while (i < n && isBlank(line[i]))
        ++i;
    if (i == n)
        return args;

    // The program: quotes group, backslashes are path separators.
    std::string program;
    bool quoted = false;
    // In the program a quote only toggles grouping and is dropped, and a backslash is kept as it
    // stands, so "C:\My Apps\x.exe" in quotes gives C:\My Apps\x.exe.
    for (; i < n && (quoted || !isBlank(line[i])); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            program += line[i];
    }
    args.push_back(program);

    for (;;) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i == n)
            break;
        std::string arg;
        quoted = false;
        while (i < n && (quoted || !isBlank(line[i]))) {
            char c = line[i];
            if (c == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // A run of backslashes before a quote gives half as many backslashes; an odd run
                // also makes the quote literal. For example, three backslashes and a quote give
                // one backslash and a quote. With an even run, i stays on the quote, so the next
                // pass toggles quoting.
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (c == '"') {
                // Inside quotes, a doubled quote gives one literal quote and keeps the argument
                // quoted.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(arg);
    }
    return args;
}

std::string quoteCommandLine(const std::vector<std::string> &args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (i > 0)
            out += ' ';
        // The first argument is quoted only for blanks, because the splitter keeps its backslashes
        // and quotes literal. An empty argument is never plain, so it becomes "".
        bool plain = !a.empty() && a.find_first_of(i == 0 ? " \t" : " \t\"") == std::string::npos;
        if (plain) {
            out += a;
            continue;
        }
        if (i == 0) {
            out += '"' + a + '"';
            continue;
        }
        out += '"';
        size_t backslashes = 0;
        for (char c : a) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            backslashes = 0;
            out += c;
        }
        out.append(2 * backslashes, '\\'); // before the closing quote
        out += '"';
    }
    return out;
}

// A name with a slash is tried only as given, and it only needs to be a regular file. A bare name
// is searched for an executable in our own folder first, then in each PATH entry in order. The
// result is empty when nothing matches.
std::string findProgram(const std::string &name) {
    std::string path = toPosixPath(name);
    if (path.empty())
        return "";
    if (path.find('/') != std::string::npos) {
        for (const auto &c : candidates(path))
            if (isFile(c))
                return c;
        return "";
    }
    std::vector<std::string> folders;
    std::string own = executableFolder();
    if (!own.empty())
        folders.push_back(own);
    if (const char *env = std::getenv("PATH")) {
        std::string list = env;
        size_t start = 0;
        for (;;) {
            auto colon = list.find(':', start);
            std::string folder =
                list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            // An empty PATH entry, as in "a::b", stands for the current folder.
            folders.push_back(folder.empty() ? "." : folder);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    for (const auto &folder : folders)
        for (const auto &c : candidates(path)) {
            std::string full = folder + "/" + c;
            if (isExecutable(full))
                return full;
        }
    return "";
}

} // namespace qk
