// qkinstallcfg: the install-time configurator. A plain program without a
// window: it prints only its usage text and writes the rest to its log.
#include "installcfg.h"

int main(int argc, char **argv) { return runInstallCfg(argc, argv) == 0 ? 0 : 255; }
