// Paths split as the actions' Windows original splits them: folder (with its
// trailing separator), name and extension (with its dot). Linux paths have
// no drive.
#pragma once

#include <string>

namespace setup {

struct SplitPath {
    std::string folder, name, ext;
    std::string fileName() const { return name + ext; }
};

SplitPath splitPath(const std::string &path);
// The folder joined with the name, a '/' put between when the folder lacks one.
std::string joinPath(const std::string &folder, const std::string &name);
// The parent of a folder path that ends in a separator, with a trailing '/'.
std::string parentFolder(const std::string &folder);

} // namespace setup
