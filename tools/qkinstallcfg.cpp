// qkinstallcfg: the install-time configurator. A plain program without a
// window: it prints only its usage text and writes the rest to its log.
#include "installcfg.h"
#include "optionreader.h"

#include "qkwin/program.h"

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkinstallcfg", OptionReader::kUsageText))
        return 0;
    return runInstallCfg(argc, argv) == 0 ? 0 : 255;
}
