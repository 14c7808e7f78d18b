// Support of the ERP runtime's fuzz targets: the runtime set up once on an ERP root ($KSE) below
// the scratch root, inputs written where the runtime's readers read them, and the runtime's
// state reset after each input so that the next one starts clean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct STRM;

namespace qk::fuzz::erp {

// Once, from the target's qkFuzzInit: $KSE = <scratch root>/kse with log/ and tmp/; the
// runtime's environment variables unset (USER fuzz, CORE set: no crash handler of the
// runtime's own); the runtime started under progname without log destinations (messages are
// formatted, then dropped); then a mark of the permanent memory that reset() goes back to.
void init(const char *progname);

// Writes a file below $KSE (making folders), replacing it; returns its path.
std::string writeKse(const std::string &rel, const std::string &content);
// Removes a file or a folder below $KSE, if there.
void removeKse(const std::string &rel);

// After each input: forgets the character sets, locales, case and sort tables, definition
// tables, resource registrations and undefined keys, the IPC tables and the events; puts back
// the platform locale and LANG; gives back the permanent memory taken since init().
void reset();

// Runs fn with the stdio stream stderr pointed at /dev/null, so that the runtime's traces
// (a case table's "(debug on)", resource tracing) do not flood the fuzzer's log. File
// descriptor 2 is left alone: sanitizer reports still show.
template <typename Fn> void quiet(Fn fn) {
    static FILE *null = std::fopen("/dev/null", "w");
    FILE *saved = stderr;
    if (null)
        stderr = null;
    fn();
    stderr = saved;
}

// The first field of each line of a text (up to max of them, in order, without repeats): the
// text before the first of the stop characters, blanks around it dropped; empty fields and
// lines starting with '#' or '!' skipped. The names a target looks up in the file it was given.
std::vector<std::string> lineKeys(const std::string &text, const char *stops, size_t max);

// A read stream of the runtime over bytes (which must outlive it); closed with closeStream.
STRM *memoryStream(const uint8_t *data, size_t size);
void closeStream(STRM *stream);

// A name that can be a file name in a folder: not empty, no "/" or NUL, not "." or "..".
bool plainFileName(const std::string &name);

} // namespace qk::fuzz::erp
