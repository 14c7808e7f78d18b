// The library's internal report of a failed consistency check. The caller
// carries on after the report.
#pragma once

#include <source_location>

// module: the source module ("sstring", "refcount", ...); condition: the text
// of the violated condition; message: further text, or null. The report names
// the caller's line.
void utilityAssert(const char *module, const char *condition, const char *message = nullptr,
                   std::source_location where = std::source_location::current());
