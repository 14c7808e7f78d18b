// Files that one action leaves for a later one in a temporary folder: made
// exclusively, private to their user, and read back only when they still are.
#pragma once

#include "qkwin/posixfile.h"

#include <string>

namespace setup {

// Creates an empty file exclusively (qk::PrivateOpen::exclusive, mode 0600);
// false when anything is already at the path (a link included).
bool createPrivateFile(const std::string &path);

using qk::isOwnPrivateFile;

} // namespace setup
