// Helpers of the benchmarks that drive the deliverables bound by name.
#pragma once

#include "qkwin/library.h"

#include <cstdlib>
#include <string>

namespace qkbench {

// A folder for a benchmark's files: name below $QK_ROOT, else below /tmp.
inline std::string workDir(const char *name) {
    const char *root = std::getenv("QK_ROOT");
    return std::string(root != nullptr ? root : "/tmp") + "/" + name;
}

// An entry point of a loaded library as its pointer type.
template <class T> T bind(HMODULE module, const char *name) {
    return reinterpret_cast<T>(GetProcAddress(module, name));
}

} // namespace qkbench
