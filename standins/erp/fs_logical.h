// Logical file names for the file-server stand-in: a path such as "{package=P}F_BRDD:name", which
// a client sends when its definition files lie on this machine, becomes the file that the
// installation's definition files name, as the ERP's own file server finds it.
#pragma once

#include <string>

// The first existing candidate of a logical name under root, or the path unchanged when it is no
// logical name (or names nothing that exists).
std::string fs_logical_name(const std::string &root, const std::string &path);
