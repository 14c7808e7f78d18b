// Processes and anonymous pipes.
//
// Children are started with posix_spawn: only the three standard handles
// reach a child (every descriptor of the layer is close-on-exec), and they are
// set through the spawn alone, never by switching our own. Every child is
// reaped: closing the handle of a child that still runs hands it to a reaper.
// A process handle waits through a pidfd. Ending a process is allowed only for
// processes this project started: our own children, and processes recorded
// under $QK_ROOT with qk::recordProcess.
#pragma once

#include "qkwin/clock.h"
#include "qkwin/error.h"
#include "qkwin/types.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESTDHANDLES 0x00000100

#define DEBUG_PROCESS 0x00000001
#define CREATE_SUSPENDED 0x00000004
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000

#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define SYNCHRONIZE 0x00100000
#define PROCESS_ALL_ACCESS 0x001FFFFF

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
#define STILL_ACTIVE 259

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef DWORD_PTR *PDWORD_PTR;

extern "C" {
// Starts a program. The command line is split by the Windows rules
// (qk::splitCommandLine); the program is lpApplicationName or the first
// token, resolved by qk::findProgram (ERROR_FILE_NOT_FOUND, nothing runs, when
// it is missing). With STARTF_USESTDHANDLES the child's standard input, output
// and error are the given handles (NULL or INVALID_HANDLE_VALUE: /dev/null);
// without it the child shares ours. lpEnvironment is an ANSI block
// "A=1\0B=2\0\0" (NULL: ours); lpCurrentDirectory the child's folder
// (ERROR_DIRECTORY when it is not one). DETACHED_PROCESS and
// CREATE_NEW_PROCESS_GROUP start the child in a session of its own.
// bInheritHandles has no effect: no other descriptor is ever inherited.
// hThread is a handle that waits like hProcess; dwThreadId is the pid.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// An anonymous pipe: a connected pair of Unix stream sockets, close-on-exec,
// each end shut in the direction it does not serve. nSize and the
// inheritance flag are ignored.
BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes, DWORD nSize);

// Waits for a process (or its thread handle) to end. dwMilliseconds is
// system time (scaled, see qkwin/clock.h); INFINITE waits without a limit.
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// STILL_ACTIVE while the process runs. A child's code: its exit status; the
// code given to TerminateProcess when that ended it; 128 + the signal number
// for another signal. A process that is not our child has no status we can
// read: 0 once it ended (or the TerminateProcess code when we ended it).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);

// A handle of a running process (the access is not checked); NULL with
// ERROR_INVALID_PARAMETER when there is no such process.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);

// Ends a process with SIGKILL. Allowed for a child started by CreateProcessA
// (also through an OpenProcess handle of it) and for a process recorded with
// qk::recordProcess whose start time still matches; otherwise
// ERROR_ACCESS_DENIED, as for a process that has already ended.
// GetCurrentProcess() ends this process with the code.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

DWORD GetCurrentProcessId(void);
// The pseudo handle of this process ((HANDLE)-1), understood by
// GetExitCodeProcess and TerminateProcess.
HANDLE GetCurrentProcess(void);

// The processors this process may run on and those of the system, as masks of
// the first 64 processors (the system's: every configured one). Only this
// process: another handle gives ERROR_ACCESS_DENIED.
BOOL GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR lpProcessAffinityMask,
                            PDWORD_PTR lpSystemAffinityMask);
// Sets the mask of every thread of this process (threads started later take
// it from their starter). ERROR_INVALID_PARAMETER for 0 or a mask that names
// a processor the process cannot run on.
BOOL SetProcessAffinityMask(HANDLE hProcess, DWORD_PTR dwProcessAffinityMask);

// Handles of this process's descriptors 0, 1 and 2 for ReadFile, WriteFile and
// STARTUPINFOA; closing one does not close the descriptor.
HANDLE GetStdHandle(DWORD nStdHandle);
}

namespace qk {

// Splits a command line into arguments by the Windows rules: blanks (space,
// tab) separate; "..." groups; 2n backslashes before a quote give n
// backslashes and the quote delimits, 2n+1 give n backslashes and a literal
// quote; other backslashes are literal; "" inside quotes is a literal quote.
// The first token (the program) ends at the next quote when it starts with
// one, else at a blank, and takes backslashes literally.
std::vector<std::string> splitCommandLine(const std::string &commandLine);

// The command line that splitCommandLine reads back as these arguments: the
// program (which may not hold a quote) in double quotes when it holds a blank
// or is empty; every other argument in double quotes when it is empty or holds
// a blank or a quote, with its quotes and the backslashes before them escaped.
std::string quoteCommandLine(const std::vector<std::string> &args);

// The file that a program name stands for ('\' taken as '/'): a name holding a
// '/' is that path; a bare name is looked for in the folder of this process's
// executable, then in the folders of PATH. In each place a trailing ".exe"
// (any case) is dropped when the file without it exists. "" when there is no
// such executable file.
std::string findProgram(const std::string &name);

// Ends a process that TerminateProcess may end, giving it time to end its own
// work: SIGTERM, then SIGKILL (whose exit code is exitCode, as with
// TerminateProcess) when it has not ended within graceMs of system time. A
// child of ours leads a process group of its own: the whole group is asked
// and then killed, so that nothing it started in that group outlives it. True
// once it has ended; false when it is not ours to end or outlives the kill.
bool endProcess(HANDLE process, DWORD graceMs, UINT exitCode);

// Sends a signal to the process group that the process of pidfd leads (its
// pid is the group's number); signal 0 tells whether any of the group is
// left. The pidfd holds the number, so the group cannot be another's; on a
// kernel without group signals through a pidfd, kill(-leader) is used, which
// the caller must do before the leader is reaped. False (errno set) when no
// process of the group is left or it may not be signalled.
bool signalProcessGroup(int pidfd, pid_t leader, int number);

// Records a process that the project started, so that an OpenProcess handle
// may end it: $QK_ROOT/pids/<pid> (0600) holds its start time from
// /proc/<pid>/stat, so a later process with the same pid is not ended.
bool recordProcess(pid_t pid);
void forgetProcess(pid_t pid);
// The folder of the records that recordProcess makes ($QK_ROOT/pids/, with its separator), for a caller
// that looks a record up where the state root can no longer be read (a thread that runs on while the
// process exits): a record of pid is the entry named by its number.
std::string processRecordFolder();

// The processes that descend from ancestor (its children, their children, ...), in any session or
// group, as /proc shows them now; a caller that signals one holds it by a pidfd and checks again.
std::vector<pid_t> descendantsOf(pid_t ancestor);

// The start time of a live process in clock ticks since boot (field 22 of
// /proc/<pid>/stat); false when the process is gone (a zombie too) or unreadable. With the
// pid it tells a process from a later one that reuses the pid.
bool processStartTime(pid_t pid, uint64_t &startTime);

// The fields of /proc/<pid>/stat after the command name (the state first);
// "" when the process is gone.
std::string processStatFields(pid_t pid);

// The state letter of a process ('R', 'S', 'Z' ...), or '\0' when it is gone.
char processState(pid_t pid);

// True while the process runs: it exists and is not a zombie waiting for its
// parent.
bool processRuns(pid_t pid);

} // namespace qk
