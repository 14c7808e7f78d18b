// A string-table text in the ANSI code page.
#pragma once

#include <string>

namespace qk {
class ResourceTable;
}

namespace xmlsupport {

// The text of id converted from the table's UTF-8; "" with *found false when
// the table has none. May throw std::bad_alloc.
std::string resourceText(const qk::ResourceTable &table, unsigned int id, bool *found = nullptr);

} // namespace xmlsupport
