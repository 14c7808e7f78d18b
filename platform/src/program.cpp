/*
 * Answers the standard --help and --version options and reports usage errors for command-line
 * programs. standardOption looks only at argv[1]; answerStandardOption prints the usage, or the
 * name and QK_VERSION, to stdout, flushes it and returns true so the caller can stop; usageError
 * prints the usage to stderr and gives exit status 2.
 */
#include "qkwin/program.h"

#include <cstdio>
#include <cstring>

#ifndef QK_VERSION
#error "QK_VERSION is set by the build"
#endif

namespace qk::program {

const char *version() { return QK_VERSION; }

void printVersion(const char *name) {
    std::printf("%s %s\n", name, version());
    std::fflush(stdout);
}

StandardOption standardOption(int argc, char **argv) {
    if (argc < 2 || argv[1] == nullptr)
        return StandardOption::None;
    if (std::strcmp(argv[1], "--help") == 0)
        return StandardOption::Help;
    if (std::strcmp(argv[1], "--version") == 0)
        return StandardOption::Version;
    return StandardOption::None;
}

bool answerStandardOption(int argc, char **argv, const char *name, const char *usage) {
    switch (standardOption(argc, argv)) {
    case StandardOption::Help:
        std::fputs(usage, stdout);
        std::fflush(stdout);
        return true;
    case StandardOption::Version:
        printVersion(name);
        return true;
    case StandardOption::None:
        break;
    }
    return false;
}

int usageError(const char *usage) {
    std::fputs(usage, stderr);
    return 2;
}

// A lone "-" is no option, because its second character is the terminator.
bool looksLikeOption(const char *word) { return word != nullptr && word[0] == '-' && word[1] != '\0'; }

} // namespace qk::program
