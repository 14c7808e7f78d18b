// The service framework of vh: the program's start and command line, the
// service entry points and the manager's commands.
#pragma once

#include "qkwin/service.h"

// Runs the program: no argument hands the service to the dispatcher; an
// option (after '-' or '/', case ignored; only the first argument counts)
// installs, removes, starts or stops the service, prints the usage (? or
// help) or does nothing (V). Returns the exit code. The flag has no effect.
int SvcMain(char *serviceName, bool flag, int argc, char **argv, bool (*init)(),
            void (*run)(HANDLE stopEvent));

// Called by the dispatcher; argv[0] is the service name.
void service_main(DWORD argc, LPSTR *argv);
// The control handler: stop and interrogate.
void service_ctrl(DWORD code);
// Sets and reports the status: controls accepted is "stop" in every state but
// start-pending. A failed report goes to the event log.
BOOL ReportStatusToSCMgr(DWORD state, DWORD checkpoint, DWORD waitHint);
// Reports stop-pending with the next stop checkpoint and seconds as its hint.
void SvcReportPendingStop(int seconds);

// The manager's commands; each returns the exit code.
int ServiceInstall();
int ServiceRemove();
int DoStartService();
int DoStopService();
