// The configurator's configuration file: the input is the file's text. Every
// section is read to its end through the getters. The first line, split at blanks,
// is also read as a command line.
#include "cfglog.h"
#include "iniparser.h"
#include "optionreader.h"

#include "fuzzsupport.h"

#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    CfgLog log;
    log.open(qk::fuzz::scratchRoot() + "/cfg.log");
    IniParser ini(text, log);
    std::string a, b, c;
    while (ini.GetNextFolder(a)) {
    }
    while (ini.GetNextGroup(a, b)) {
    }
    while (ini.GetNextUser(a, b, c)) {
    }
    while (ini.GetNextFolderID(a, b, c)) {
    }

    std::istringstream first(text.substr(0, text.find('\n')));
    std::vector<std::string> args{"qkinstallcfg"};
    for (std::string word; first >> word;)
        args.push_back(word);
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Fewer than 8 entries only print the usage text.
    if (args.size() >= 8) {
        OptionReader options;
        options.read(static_cast<int>(args.size()), argv.data());
    }
    return 0;
}
