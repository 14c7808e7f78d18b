// The configurator's run: command line, logon, the four passes over the
// configuration file, clean-up. Returns the exit code, 0 or -1.
#pragma once

int runInstallCfg(int argc, char **argv);
