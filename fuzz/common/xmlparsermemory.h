// The XML parser library's memory for the whole run of a target that parses
// documents: see reuseXmlParserMemory.
#pragma once

namespace qk::fuzz {

// Starts the parser library with a memory manager of the run's own, before any
// library under test starts it (their starts then only count). The manager
// keeps the large blocks that a parse takes and gives back (the buffers of a
// document's reader, one per document) for the next document: under the
// address sanitizer each such block is a fresh mapping and its unmapping,
// which cost more than a small document's parse. Every other block comes from
// the heap and goes back to it, as with the library's own manager, so the
// sanitizers see those as before. Aborts when the library cannot start.
void reuseXmlParserMemory();

} // namespace qk::fuzz
