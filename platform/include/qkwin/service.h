// Services: the service control manager's calls and the service side's
// dispatcher, on one machine-state folder.
//
// - The record of a service is the registry key
//   HKLM\SYSTEM\CurrentControlSet\Services\<name> with the values Type, Start,
//   ErrorControl (DWORD), ImagePath (REG_EXPAND_SZ, a command line),
//   DisplayName, ObjectName (REG_SZ) and DependOnService (REG_MULTI_SZ).
//   Service names are compared without regard to case; a name holds 1 to 256
//   characters, none of them '/', '\' or a control character.
// - StartServiceA runs ImagePath detached (a session of its own) with the
//   starter's environment, its standard output and error appended to
//   $QK_ROOT/services/<name>.log, records the process (qk::recordProcess),
//   writes its pid to $QK_ROOT/services/<name>.pid and waits until the
//   program has reached StartServiceCtrlDispatcherA, at most 30 s of system
//   time (ERROR_SERVICE_REQUEST_TIMEOUT, the program then ended). It then
//   waits until the service leaves SERVICE_START_PENDING: running is success;
//   a service that stops (or a process that ends) first is a failed start,
//   with the service's exit code as the error (ERROR_SERVICE_NOT_ACTIVE for
//   none). One that stays start-pending without a new status for its wait
//   hint (at least 1 s), or for 30 s in all, is left starting (success).
//   Starts of a service run one at a time under an OFD lock of
//   $QK_ROOT/services/<name>.start: the check that no process of it runs,
//   the launch and the wait for the new process's first status are one step,
//   so that two starts at once launch one process and the other gets
//   ERROR_SERVICE_ALREADY_RUNNING. A process that reported stopped but has
//   not ended yet is waited for (at most 30 s) before a new one is launched.
// - The service writes its status to $QK_ROOT/services/<name>.status, each
//   time whole (a new file renamed over the old one): one line of the fields
//   "state=N controls=N exit=N specific=N checkpoint=N wait=N pid=N". A status
//   whose process has ended reads as SERVICE_STOPPED; when it had not
//   reported stopped, the first reader rewrites the file as stopped with
//   ERROR_PROCESS_ABORTED (the pid kept) and writes event 7034 ("The <name> service
//   terminated unexpectedly.") of the source "Service Control Manager" to the
//   System log. A zombie counts as ended. A service that reported stopped
//   while its process still runs reads as SERVICE_STOP_PENDING (no controls
//   accepted) until the process has ended: stopped means gone.
// - A stop control is SIGTERM to the recorded process only (its start time
//   must still match); the dispatcher of that process hands it to the
//   service's control handler as SERVICE_CONTROL_STOP.
// - In <name> of the file names, the service name is in lower case.
// Access rights are accepted and not checked; another machine than this one
// gives ERROR_INVALID_PARAMETER.
#pragma once

#include "qkwin/error.h"
#include "qkwin/types.h"

#define ERROR_INVALID_SERVICE_CONTROL 1052L
#define ERROR_SERVICE_REQUEST_TIMEOUT 1053L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_INVALID_SERVICE_ACCOUNT 1057L
#define ERROR_SERVICE_DISABLED 1058L
#define ERROR_SERVICE_CANNOT_ACCEPT_CTRL 1061L
#define ERROR_SERVICE_NOT_ACTIVE 1062L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_SERVICE_SPECIFIC_ERROR 1066L
#define ERROR_PROCESS_ABORTED 1067L
#define ERROR_SERVICE_MARKED_FOR_DELETE 1072L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_INVALID_SERVICE_NAME 1213L

#define SERVICE_KERNEL_DRIVER 0x00000001
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020
#define SERVICE_INTERACTIVE_PROCESS 0x00000100

#define SERVICE_BOOT_START 0x00000000
#define SERVICE_SYSTEM_START 0x00000001
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_DISABLED 0x00000004

#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001

#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_QUERY_CONFIG 0x0001
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_QUERY_STATUS 0x0004
#define SERVICE_START 0x0010
#define SERVICE_STOP 0x0020
#define SERVICE_INTERROGATE 0x0080
#define SERVICE_ALL_ACCESS 0xF01FF
#ifndef DELETE
#define DELETE 0x00010000L
#endif

#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_CONTINUE_PENDING 0x00000005
#define SERVICE_PAUSE_PENDING 0x00000006
#define SERVICE_PAUSED 0x00000007

#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004

#define SERVICE_NO_CHANGE 0xFFFFFFFF
#define SERVICE_CONFIG_DESCRIPTION 1

#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_PAUSE 0x00000002
#define SERVICE_CONTROL_CONTINUE 0x00000003
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005

typedef struct SC_HANDLE__ *SC_HANDLE;
typedef struct SERVICE_STATUS_HANDLE__ *SERVICE_STATUS_HANDLE;

typedef struct _SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

static_assert(sizeof(SERVICE_STATUS) == 28, "SERVICE_STATUS keeps its documented size");

// QueryServiceConfigA's record; its texts follow it in the caller's buffer.
typedef struct _QUERY_SERVICE_CONFIGA {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPSTR lpBinaryPathName;
    LPSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPSTR lpDependencies;
    LPSTR lpServiceStartName;
    LPSTR lpDisplayName;
} QUERY_SERVICE_CONFIGA, *LPQUERY_SERVICE_CONFIGA;

typedef struct _SERVICE_DESCRIPTIONA {
    LPSTR lpDescription;
} SERVICE_DESCRIPTIONA, *LPSERVICE_DESCRIPTIONA;

typedef void (*LPSERVICE_MAIN_FUNCTIONA)(DWORD dwNumServicesArgs, LPSTR *lpServiceArgVectors);
typedef void (*LPHANDLER_FUNCTION)(DWORD dwControl);

typedef struct _SERVICE_TABLE_ENTRYA {
    LPSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
} SERVICE_TABLE_ENTRYA, *LPSERVICE_TABLE_ENTRYA;

extern "C" {
// The manager of this machine (lpMachineName NULL or empty). Close every
// handle of this family with CloseServiceHandle.
SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);

// Writes a new record: ERROR_SERVICE_EXISTS when the name has one,
// ERROR_INVALID_NAME for a bad name, ERROR_INVALID_PARAMETER without a
// program. Only own-process services (the interactive bit accepted); the
// account is kept as ObjectName ("LocalSystem" when NULL), a password never.
SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName,
                         DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                         LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                         LPCSTR lpDependencies, LPCSTR lpServiceStartName, LPCSTR lpPassword);

// ERROR_SERVICE_DOES_NOT_EXIST without a record; the registry's error (access
// denied, a damaged or unreadable registry) when the record cannot be read.
SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

// Removes the record, the pid and the status files. A service that still
// runs keeps running, but can no longer be controlled through the manager;
// stop it first. ERROR_SERVICE_MARKED_FOR_DELETE when the record is gone.
BOOL DeleteService(SC_HANDLE hService);

// Starts the service as described above. ERROR_SERVICE_ALREADY_RUNNING while
// its process runs, ERROR_SERVICE_DISABLED, ERROR_FILE_NOT_FOUND when the
// program is missing, the service's exit code when it stopped while starting. Arguments for the service are
// not supported (ERROR_NOT_SUPPORTED when dwNumServiceArgs is not 0).
BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR *lpServiceArgVectors);

// SERVICE_CONTROL_STOP signals the process and waits (at most 30 s of system
// time) until the service has reported a new status or ended, then returns
// it; SERVICE_CONTROL_INTERROGATE returns the current status. A stopped
// service (one that reported stopped is first waited for until its process
// has ended): ERROR_SERVICE_NOT_ACTIVE; a state that does not accept the stop:
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL; other controls:
// ERROR_INVALID_SERVICE_CONTROL.
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
// The status as the service last reported it (state, check point, wait hint);
// before its first report, SERVICE_START_PENDING with check point 0 and a
// wait hint of 2000 ms; SERVICE_STOPPED once its process has ended.
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);

// Changes the record: SERVICE_NO_CHANGE and NULL texts keep a setting; the
// password is never kept. Checks as CreateServiceA; the record gone:
// ERROR_SERVICE_MARKED_FOR_DELETE. A running service keeps running as it was
// started.
BOOL ChangeServiceConfigA(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                          LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                          LPCSTR lpDependencies, LPCSTR lpServiceStartName, LPCSTR lpPassword,
                          LPCSTR lpDisplayName);
// SERVICE_CONFIG_DESCRIPTION only (else ERROR_INVALID_LEVEL): the value
// "Description" of the record; a NULL text keeps it, "" removes it.
BOOL ChangeServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo);
// The record in the caller's buffer; ERROR_INSUFFICIENT_BUFFER with the size
// needed in *pcbBytesNeeded when it is short.
BOOL QueryServiceConfigA(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGA lpServiceConfig, DWORD cbBufSize,
                         LPDWORD pcbBytesNeeded);

// The service side. Runs the first entry's service main on a thread of its
// own and returns once that function has returned (TRUE). Meanwhile the
// calling thread blocks SIGTERM in every thread it starts and turns each
// SIGTERM into SERVICE_CONTROL_STOP for the registered handler. A program
// started by systemd (a unit of Type=notify, which sets NOTIFY_SOCKET) runs
// its service the same way in the foreground, named as the table's first
// entry: it writes no status file but tells systemd "READY=1" once the service
// reports running, "STOPPING=1" once it reports stop-pending, and a STATUS
// text. A program that neither started gets
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT at once. Both start marks are
// removed from the environment, so programs the service starts see neither.
// Call it before the program starts threads of its own: a thread that does
// not block SIGTERM would let it end the process.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA *lpServiceStartTable);
// Inside the service main: the status handle of the service the dispatcher
// runs (the name is that of the record; another name gives
// ERROR_SERVICE_DOES_NOT_EXIST).
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc);
// Writes the status file; ERROR_INVALID_DATA for an unknown state.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);
}
