// Support shared by the fuzz targets: a scratch $QK_ROOT for the whole run and
// the input written to a file for parsers that read files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qk::fuzz {

// The process-wide scratch root: a temporary $QK_ROOT (with $TMPDIR inside
// it), made on first call and removed at exit. The support's own
// LLVMFuzzerInitialize makes it before the first input, then calls the
// target's qkFuzzInit() if it defines one.
const std::string &scratchRoot();

// Writes the input to a file below the scratch root (replacing it) and returns
// its path; name is a plain file name.
std::string writeInput(const uint8_t *data, size_t size, const std::string &name);

// Puts the input in an in-memory file kept open for the whole run (one per
// process, named at the first call) and returns a path that opens it, for
// parsers that read a file by name: no file is made per input. Where the
// system has no such file, as writeInput.
std::string writeInputInMemory(const uint8_t *data, size_t size, const std::string &name);

// Ends the run as a crash when a property of the input's result fails.
inline void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// Writes text to a path below the scratch root, making folders on the way.
std::string writeFile(const std::string &rel, const std::string &content);

} // namespace qk::fuzz

// Optional set-up of a target, run once before the first input.
extern "C" void qkFuzzInit(int *argc, char ***argv) __attribute__((weak));
