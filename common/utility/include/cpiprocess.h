// CPIProcess: a child process started from a program path and a set of
// command-line arguments, without a shell and without a PATH search of a
// relative path beyond the platform's own rule. The bridge starts its host
// process with it.
#pragma once

#include "cparamlineargs.h"
#include "sstring.h"

#include "qkwin/types.h"

class CPIProcess {
  public:
    CPIProcess() = default;
    CPIProcess(const CPIProcess &) = delete;
    CPIProcess &operator=(const CPIProcess &) = delete;
    virtual ~CPIProcess() { close(); }

    // Starts the program with the arguments. The command line is the path in
    // double quotes (unchanged when it starts with one), a blank and the
    // arguments' text. On success the child's handle and id are kept in
    // process (closed first). False when the start fails.
    static bool start(const SAnsiString &program, const CParamLineArgs &args, CPIProcess &process,
                      bool inheritHandles);
    // The command line start runs.
    static SAnsiString commandLine(const SAnsiString &program, const CParamLineArgs &args);

    // Closes the handle when it is valid; handle and id are all bits set again.
    void close();

    HANDLE getHandle() const noexcept { return m_handle; }
    DWORD getProcessId() const noexcept { return m_processId; }

  private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    DWORD m_processId = 0xFFFFFFFFu;
};
