// qkrc: builds a resource data file, or a compiled-in C++ table, from a
// resource text source.
#include "qkwin/program.h"
#include "qkwin/resource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Printed after every usage error and for --help; the exit statuses it lists are the values main
// returns.
constexpr const char *kUsage = "usage: qkrc SOURCE -o FILE\n"
                               "       qkrc SOURCE --cpp FILE.cpp --name SYMBOL\n"
                               "Builds a resource data file (-o) and/or a C++ source defining the\n"
                               "compiled-in table SYMBOL (--cpp, --name; SYMBOL may be ns::name).\n"
                               "Exit status: 0 done, 1 error in the source or an output, 2 usage.\n";

// Prints the message and then the whole usage on standard error, and returns 2.
int usage(const std::string &message) {
    std::fprintf(stderr, "qkrc: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// A C++ name, optionally qualified: identifiers joined by "::".
bool isSymbol(const std::string &s) {
    // Takes one "::"-separated part per turn: "ns::name" passes, while "::name" and "a::" fail on
    // an empty part and "a:::b" fails because its second part is ":b".
    size_t pos = 0;
    while (true) {
        size_t end = s.find("::", pos);
        std::string part = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // A part may not be empty or start with a digit, and may hold only ASCII letters, digits
        // and '_'.
        if (part.empty() || (part[0] >= '0' && part[0] <= '9'))
            return false;
        for (char ch : part)
            if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                  ch == '_'))
                return false;
        if (end == std::string::npos)
            return true;
        pos = end + 2;
    }
}

// Writes text through a temporary file and a rename.
bool writeText(const std::string &path, const std::string &text) {
    // The temporary file sits next to the target, so the rename replaces the target in one step: a
    // failed write leaves the old file as it was.
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing first makes a failure to flush the buffered text show up in the stream state
        // checked below.
        out.close();
        if (!out) {
            std::fprintf(stderr, "qkrc: %s: cannot write: %s\n", temp.c_str(), std::strerror(errno));
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "qkrc: %s: cannot replace: %s\n", path.c_str(), std::strerror(errno));
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkrc", kUsage))
        return 0;
    std::string source, output, cpp, symbol;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value; it fails when there is none or when the
        // value is empty, so "-o ''" counts as missing.
        auto value = [&](std::string &target) {
            if (i + 1 >= argc)
                return false;
            target = argv[++i];
            return !target.empty();
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-o") {
            if (!value(output))
                return usage("-o needs a file");
        } else if (arg == "--cpp") {
            if (!value(cpp))
                return usage("--cpp needs a file");
        } else if (arg == "--name") {
            if (!value(symbol))
                return usage("--name needs a symbol");
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else if (source.empty()) {
            source = arg;
        } else {
            return usage("more than one source");
        }
    }
    if (source.empty())
        return usage("no source");
    // Checked in this order, so that a --name without --cpp is still validated and then has no
    // effect by itself.
    if (output.empty() && cpp.empty())
        return usage("nothing to do: give -o or --cpp");
    if (!cpp.empty() && symbol.empty())
        return usage("--cpp needs --name");
    if (!symbol.empty() && !isSymbol(symbol))
        return usage("bad symbol " + symbol);

    // Read in binary so that fromSource gets the bytes unchanged, line endings included.
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qkrc: %s: cannot read: %s\n", source.c_str(), std::strerror(errno));
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto table = qk::ResourceFile::fromSource(text.str(), &error);
    if (!table) {
        // Printed as the source name followed by ':' and the parser's text, without the "qkrc:"
        // prefix.
        std::fprintf(stderr, "%s:%s\n", source.c_str(), error.c_str());
        return 1;
    }
    // The data file is written first; if it fails, no C++ file is written, but a C++ failure
    // leaves an already written data file in place.
    if (!output.empty() && !qk::writeResourceFile(*table, output, &error)) {
        std::fprintf(stderr, "qkrc: %s\n", error.c_str());
        return 1;
    }
    if (!cpp.empty() && !writeText(cpp, qk::resourceCppSource(*table, symbol)))
        return 1;
    return 0;
}
