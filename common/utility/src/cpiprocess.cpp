/*
 * Starts a program as a child process, using a command line of the quoted program path followed by
 * the text that CParamLineArgs builds, and stores the new process's handle and id in a CPIProcess.
 * start closes whatever process the object held only after the new one has been created. close
 * returns the object to its no-process state of INVALID_HANDLE_VALUE and id 0xFFFFFFFF.
 */
#include "cpiprocess.h"

#include "sassert_hook.h"

#include "qkwin/error.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
const char kModule[] = "cpiprocess";
}

SAnsiString CPIProcess::commandLine(const SAnsiString &program, const CParamLineArgs &args) {
    SAnsiString line;
    // A program that already starts with a quote is used as it stands, so a quoted path is not
    // quoted twice.
    if (*program.c_str() == '"') {
        line = program;
    } else {
        line = "\"";
        line.append(program);
        line.append("\"");
    }
    line.append(" ");
    SAnsiString argText;
    args.getCommandLine(argText);
    line.append(argText);
    return line;
}

bool CPIProcess::start(const SAnsiString &program, const CParamLineArgs &args, CPIProcess &process,
                       bool inheritHandles) {
    if (program.isEmpty())
        utilityAssert(kModule, "!command.isEmpty()");
    SAnsiString line = commandLine(program, args);
    // CreateProcessA may write into its command-line argument, so it receives a writable copy that
    // includes the terminating zero.
    std::vector<char> buffer(line.c_str(), line.c_str() + std::strlen(line.c_str()) + 1);

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        std::string message = std::string("CreateProcess() failed for commandline [") + line.c_str() +
                              "]. Last error is " + std::to_string(GetLastError());
        utilityAssert(kModule, "false", message.c_str());
        return false;
    }
    process.close();
    process.m_processId = info.dwProcessId;
    process.m_handle = info.hProcess;
    // Only the process handle is kept; the main thread's handle is closed at once.
    CloseHandle(info.hThread);
    return true;
}

void CPIProcess::close() {
    if (m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr)
        CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    m_processId = 0xFFFFFFFFu;
}
