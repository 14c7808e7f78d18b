// qkinstallcfg: the install-time configurator. A plain program without a
// window: it prints only its usage text (or, for --help, how to run it by
// hand) and writes the rest to its log.
#include "installcfg.h"
#include "optionreader.h"

#include "qkwin/program.h"
#include "qkwin/root.h"

namespace {

// --help: how an administrator runs it by hand on this system. A short
// command line still prints the installer's own usage text.
const char *const kHelpText =
    "usage: qkinstallcfg -u USER -p PASSWORD -a SERVER -t AUTHTYPE -f INIFILE -l LOGFILE\n"
    "\n"
    "Makes the folders, groups and users that the XML report line needs on the enterprise\n"
    "server, and records folder ids in the registry (of $QK_ROOT), from an INI file:\n"
    "  [Folders]    key=title\\title...      a folder path, made where missing\n"
    "  [Groups]     key=name, rights         a group with its server rights\n"
    "  [Users]      user=password, group     a user, added to the group\n"
    "  [FolderIDs]  title\\title=KEY, VALUE   the folder's id written to a registry value\n"
    "\n"
    "  -u, -p    the server's administrator and password (the logon must be an administrator's)\n"
    "  -a        the server (host:port for the stand-in qkentserv)\n"
    "  -t        the authentication type (guardNative)\n"
    "  -f        the INI file; deleted after a finished run, since it holds passwords\n"
    "  -l        the log file (no passwords in it)\n"
    "\n"
    "Exit status: 0 done (see the log for each item), 255 a bad command line or a failed logon or\n"
    "administrator check (the INI file is then kept). The README's \"Set it up by hand\" shows a run.\n";

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkinstallcfg", kHelpText))
        return 0;
    // Root in a service's state folder takes its owner's rights before the files named here are opened.
    qk::stateRoot();
    return runInstallCfg(argc, argv) == 0 ? 0 : 255;
}
