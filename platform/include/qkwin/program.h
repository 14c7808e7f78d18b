// What every program answers beside its own options: "--help" prints its
// usage and "--version" one line with the build's version, both on standard
// output with exit code 0. Only the first argument is looked at, so a
// program's own options and its protocol with a parent stay as they are.
#pragma once

namespace qk::program {

// The version of this build; one value for every program, set in the
// top-level build file.
const char *version();

// Prints "<name> <version>" and a line end on standard output.
void printVersion(const char *name);

enum class StandardOption { None, Help, Version };

// Which standard option the first argument is, if any.
StandardOption standardOption(int argc, char **argv);

// When the first argument is "--help" or "--version", prints the usage text
// or the version line on standard output and returns true: the caller then
// exits with 0. usage holds whole lines.
bool answerStandardOption(int argc, char **argv, const char *name, const char *usage);

// The usage text on standard error; returns 2, the exit code of a bad command line.
int usageError(const char *usage);

// True when a word given where a folder, file or number belongs looks like an
// option ("-x", "--x"); "-" alone (standard input) is not one.
bool looksLikeOption(const char *word);

} // namespace qk::program
