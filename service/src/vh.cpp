// vh: the ERP report-request service. Run by the service manager it serves
// requests on its TCP port until it is stopped; with an option it manages its
// own service entry.
#include "svcframe.h"
#include "vh_msg.h"
#include "vhserver.h"

#include "qkwin/program.h"
#include "qkwin/root.h"
#include "qkwin/sigpipe.h"

#include <csignal>
#include <cstdio>
#include <strings.h>

namespace {

// A limit on file sizes fails a write (of a received file, of an event), which is then reported and
// the received file removed, instead of ending the program. Set before the first event below.
[[maybe_unused]] const bool g_fileSizeLimitFailsWrites = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;

// The state folder is decided first, by this program's own code, before the event below touches the
// state: what root says when it works there as the folder's user is then this program's to log
// (vh -start).
[[maybe_unused]] const std::string g_stateRoot = qk::stateRoot();

// Registers the event source and writes "started" before main runs, and
// "stopped" when the program ends: for every run, the command-line ones too.
VHError g_events;

// How the program runs as the service, for --help: the unit runs it in the foreground.
constexpr const char *kServiceRun =
    "Without an option vh runs as the service: in the background when -start starts it, or\n"
    "in the foreground under systemd, as the unit service/systemd/vh.service runs it\n"
    "(Type=notify, ExecStart= the path of vh without an argument).\n";

// The service's own version option: "-V" or "/V", in any case; like its other
// options it ignores what follows.
bool versionOption(int argc, char **argv) {
    return argc >= 2 && (argv[1][0] == '-' || argv[1][0] == '/') && ::strcasecmp(argv[1] + 1, "V") == 0;
}

} // namespace

int main(int argc, char **argv) {
    static char name[] = "Vuvo Kelm Server";
    // Its messages (a notice, "started", "stopping") may go to a pipe whose reader has gone.
    qk::keepRunningWhenOutputCloses();
    using qk::program::StandardOption;
    StandardOption standard = qk::program::standardOption(argc, argv);
    if (standard == StandardOption::Version || versionOption(argc, argv)) {
        qk::program::printVersion("vh");
        return 0;
    }
    if (standard == StandardOption::Help) { // the framework's own usage, as "-help" prints it, and the run
        static char help[] = "-help";
        char *args[] = {argv[0], help, nullptr};
        int code = SvcMain(name, false, 2, args, ValeHarbordInit, ValeHarbordRun);
        std::fputs(kServiceRun, stdout);
        return code;
    }
    return SvcMain(name, false, argc, argv, ValeHarbordInit, ValeHarbordRun);
}
