// qkdirecthost: serves one KelmInterface object for the bridge that started
// it, announced in the file qk_<pid>.ior, until it is told to end or its
// parent process is gone. Command line: -parentid <pid>.
#include "corbmanagerhost.h"
#include "cparamlineargs.h"
#include "cparentmonitor.h"
#include "cworkerlog.h"
#include "cworkersettings.h"
#include "cworkerthread.h"
#include "dafilehelpers.h"
#include "registry.h"

#include "qkwin/process.h"
#include "qkwin/program.h"

#include <memory>
#include <new>
#include <string>

namespace {

// The arguments as one command line, an argument with a blank in quotes.
SAnsiString commandLine(int argc, char **argv) {
    SAnsiString text;
    for (int i = 0; i < argc; i++) {
        std::string a = argv[i];
        bool quote = a.find_first_of(" \t") != std::string::npos;
        if (i > 0)
            text.append(" ");
        text.append(quote ? ("\"" + a + "\"").c_str() : a.c_str());
    }
    return text;
}

int WinMain(const SAnsiString &line) {
    CParamLineArgs args(line);
    SAnsiString value;
    DWORD parentId = 0;
    if (!args.getValue("parentid", value) || !Registry::parseUnsigned(value, parentId))
        return -1;

    COrbManager &orb = getOrbManager();
    DirectStatus status = orb.acquire();
    if (status != DS_OK) {
        getWorkerLog().writeStatus(status);
        orb.release();
        return -1;
    }
    SAnsiString name("qk_");
    name.append(SAnsiString(static_cast<unsigned long>(GetCurrentProcessId())));
    SAnsiString iorFileName;
    if (!MakeFileName(getWorkerSettings().pathTemp.c_str(), name.c_str(), ".ior", iorFileName)) {
        getWorkerLog().writeStatus(DS_NO_MEMORY);
        orb.release();
        return -1;
    }
    std::shared_ptr<CWorkerThread> worker(new (std::nothrow) CWorkerThread(iorFileName));
    if (!worker || !worker->start()) {
        getWorkerLog().writeStatus(DS_NO_MEMORY);
        orb.release();
        RemoveFile(iorFileName.c_str());
        return -1;
    }
    int result = 0;
    {
        CParentMonitor monitor(static_cast<uint32_t>(parentId), worker);
        if (monitor.run() != 200) {
            getWorkerLog().writeStatus(DS_NO_MEMORY);
            result = -1;
        }
    }
    // The worker tears its servant and adapter down before the ORB ends.
    worker->join();
    worker.reset();
    orb.release();
    return result;
}

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(
            argc, argv, "qkdirecthost",
            "usage: qkdirecthost -parentid <pid>\n"
            "  Started by the direct-access bridge: serves one ERP session for the\n"
            "  process <pid> until told to end or until that process is gone.\n"))
        return 0;
    return WinMain(commandLine(argc, argv)) & 0xFF;
}
