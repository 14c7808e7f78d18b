// vh: the ERP report-request service. Run by the service manager it serves
// requests on its TCP port until it is stopped; with an option it manages its
// own service entry.
#include "svcframe.h"
#include "vh_msg.h"
#include "vhserver.h"

#include <csignal>

namespace {

// A limit on file sizes fails a write (of a received file, of an event), which is then reported and
// the received file removed, instead of ending the program. Set before the first event below.
[[maybe_unused]] const bool g_fileSizeLimitFailsWrites = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;

// Registers the event source and writes "started" before main runs, and
// "stopped" when the program ends: for every run, the command-line ones too.
VHError g_events;

} // namespace

int main(int argc, char **argv) {
    static char name[] = "Vuvo Kelm Server";
    return SvcMain(name, false, argc, argv, ValeHarbordInit, ValeHarbordRun);
}
