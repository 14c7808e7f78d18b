/*
 * Splits a path at its last slash or backslash and its file part at the last dot, and joins or
 * climbs folders while keeping a trailing separator.
 */
#include "pathsplit.h"

#include "qkwin/posixfile.h"

namespace setup {

SplitPath splitPath(const std::string &path) {
    SplitPath out;
    auto slash = path.find_last_of("/\\");
    out.folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = file.rfind('.');
    out.name = dot == std::string::npos ? file : file.substr(0, dot);
    out.ext = dot == std::string::npos ? "" : file.substr(dot);
    return out;
}

std::string joinPath(const std::string &folder, const std::string &name) {
    return qk::withTrailingSeparator(folder) + name;
}

// Drops the last character, the trailing separator, and then splits: "C:/a/b/" becomes "C:/a/b",
// whose folder is "C:/a/".
std::string parentFolder(const std::string &folder) {
    std::string f = folder;
    if (!f.empty())
        f.pop_back();
    return splitPath(f).folder;
}

} // namespace setup
