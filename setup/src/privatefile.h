// Files that one action leaves for a later one in a temporary folder: made
// exclusively, private to their user, and read back only when they still are.
#pragma once

#include <string>

namespace setup {

// Creates the file with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600; false when
// anything is already at the path (a link included).
bool createPrivateFile(const std::string &path);
// True for a regular file (not a link) of this process's user that no one
// else may write.
bool isOwnPrivateFile(const std::string &path);

} // namespace setup
