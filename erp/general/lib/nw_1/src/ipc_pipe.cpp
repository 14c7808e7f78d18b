// The local server reached over a new named pipe.
#include "ipc.h"

#include "al_log.h"
#include "al_strm.h"

#include "qkwin/clock.h"
#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/handlefd.h"
#include "qkwin/namedpipe.h"
#include "qkwin/process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Numbers the pipes of this process so each gets its own name. The number is also passed to the
// started server.
int g_pipe_counter = 0;

} // namespace

// Waits for the started process to connect to the pipe; the listener takes only that process.
// Returns the connected descriptor, or -1.
static int wait_connect(const char *command, qk::NamedPipeListener &listener, HANDLE process, DWORD pid) {
    // Polls in 200 ms steps with no overall limit. It ends on a connection, on an accept error
    // other than a timeout, or once the process has exited.
    for (;;) {
        HANDLE h = listener.accept(std::chrono::milliseconds(200), static_cast<pid_t>(pid));
        // The accepted handle is turned into a descriptor for the fd functions.
        if (h)
            return qk::takeHandleDescriptor(h);
        if (GetLastError() != WAIT_TIMEOUT) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0, "ConnectNamedPipe() failed: error %d",
                     static_cast<int>(GetLastError()));
            return -1;
        }
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            Log_mesg(__FILE__, __LINE__, "ipc", 0,
                     "Started process (%s) stopped without connecting to Named Pipe", command);
            return -1;
        }
    }
}

// Creates a named pipe and starts start_path with the command line "<path> <pid> <flags> <counter>
// 0" plus the extra arguments. It then waits for that process to connect. The process handle, the
// thread handle and the listener are closed whether or not the process connected.
int pipe_attach(IpcServerInfo *info, STRM *streams[2], int desktop_mode, int extra_count,
                const char *const *extra) {
    (void)desktop_mode; // no window stations here
    int counter = ++g_pipe_counter;
    char name[64];
    // Example: process 6699 with counter 5 gives "KelmX1a2b.005".
    snprintf(name, sizeof name, "KelmX%x.%03d", static_cast<unsigned>(getpid()), counter);
    qk::NamedPipeListener listener;
    if (!listener.listen(name)) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot create a WIN32 pipe connection",
                 static_cast<int>(GetLastError()));
        return -1;
    }
    std::string line = info->start_path;
    for (int v : {static_cast<int>(getpid()), static_cast<int>(info->flags), counter, 0})
        line += " " + std::to_string(v);
    for (int i = 0; i < extra_count; i++)
        line += std::string(" ") + (extra[i] ? extra[i] : "");
    // CreateProcessA takes a writable command-line buffer, hence the copy.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(info->start_path, buffer.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &si, &pi)) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "Error %d: cannot start Windows Executable '%s'",
                 static_cast<int>(GetLastError()), info->start_path);
        return -1;
    }
    int fd = wait_connect(line.c_str(), listener, pi.hProcess, pi.dwProcessId);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    listener.close();
    if (fd < 0)
        return -1;
    ipc_read_fn rf;
    ipc_write_fn wf;
    ipc_close_fn cf;
    ipc_fd_functions(&rf, &wf, &cf);
    IpcConnection *c = ipc_connection_new(info->flags, -1, rf, wf, cf);
    // No record owns the descriptor yet, so it is closed here on failure.
    if (!c) {
        close(fd);
        return -1;
    }
    // The one pipe descriptor serves both directions.
    c->read_fd = c->write_fd = fd;
    streams[0] = c->read_stream;
    streams[1] = c->write_stream;
    return 0;
}

// Waits on an existing listener and process, passing pid 0. Returns 1 when a connection arrived,
// closing its descriptor at once, and 0 otherwise.
int pipe_wait_connect(const char *command, void *listener, void *process) {
    auto *l = static_cast<qk::NamedPipeListener *>(listener);
    int fd = wait_connect(command, *l, process, 0);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}
