// qkengine: the report engine stand-in. Loads a database driver by name and
// runs a script of engine calls against it, one JSON object a line per call
// (README.md).
#include "engscript.h"

#include "qkwin/program.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Script size limit: 16 << 20 = 16777216 bytes, or 16 MiB, checked before the file is read into
// memory.
constexpr uintmax_t kMaxScript = 16 << 20;

// Prints the help to stdout for status 0 and to stderr otherwise, then returns the status so
// callers can return it directly.
int usage(int rc) {
    std::fprintf(
        rc ? stderr : stdout,
        "usage: qkengine --driver NAME --script FILE\n"
        "Loads the database driver NAME (a library beside qkengine, a driver name of a report, or a\n"
        "path), checks its interface version, runs the calls of the JSON script FILE and prints one\n"
        "JSON object a line per call. Passwords come from environment variables the script names.\n"
        "Exit status: 0 every call ran, 1 a call could not run or the driver was refused, 2 bad\n"
        "arguments, script or driver library.\n");
    return rc;
}

// Reports a bad argument, script or driver library on stderr and gives exit status 2.
int fail(const std::string &message) {
    std::fprintf(stderr, "qkengine: %s\n", message.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // --version is answered before any other argument is parsed.
    if (qk::program::standardOption(argc, argv) == qk::program::StandardOption::Version) {
        qk::program::printVersion("qkengine");
        return 0;
    }
    std::string driverName, scriptPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return usage(0);
        // --driver and --script each need a following value, and a repeated one keeps the last.
        // Any other argument, or a flag at the end, prints usage with status 2.
        if ((arg == "--driver" || arg == "--script") && i + 1 < argc)
            (arg == "--driver" ? driverName : scriptPath) = argv[++i];
        else
            return usage(2);
    }
    if (driverName.empty() || scriptPath.empty())
        return usage(2);

    std::error_code ec;
    // The error_code overload reports a missing file without throwing; a size error and an open
    // failure share one message.
    auto size = std::filesystem::file_size(scriptPath, ec);
    std::ifstream in(scriptPath, std::ios::binary);
    if (ec || !in)
        return fail(scriptPath + ": cannot be read");
    if (size > kMaxScript)
        return fail(scriptPath + ": larger than 16 MiB");
    std::string text(size, '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // gcount trims the buffer if fewer bytes arrive than file_size reported.
    text.resize(static_cast<size_t>(in.gcount()));
    std::string error;
    auto script = qkeng::CEngineScript::parse(text, &error);
    if (!script)
        return fail(scriptPath + ": " + error);

    qkeng::CEngineDriver driver;
    if (!driver.load(driverName, &error))
        return fail(error);
    // A refused interface version ends with status 1 before any call runs; checkVersion writes its
    // output to stdout.
    if (!qkeng::checkVersion(driver.entries(), std::cout))
        return 1;
    return script->run(driver.entries(), std::cout) ? 0 : 1;
}
