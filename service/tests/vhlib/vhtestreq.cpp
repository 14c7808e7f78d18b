// A request library for the service's tests, playing the part of the real
// ones. VHTEST_MODE chooses its exports for the service:
//   0  getDLLPath (its own folder) and getFilename (a new file in $QK_ROOT/received)
//   1  neither
//   2  getFilename answering -1
//   3  getFilename answering -2 with an error text
//   4  getFilename naming a file in /proc, a folder without free space
// Request functions:
//   Echo      replies status 0 with the parameters as elements and the received
//             file as the reply's file, then removes the received file
//   Fail      replies status -1 as an error reply with the parameters as elements
//   Throw     throws a C++ exception
//   Raise     raises its first parameter as an error text of the service
//   NoReply   returns -1 without replying
//   WaitGone  waits (at most 60 s) until the client has gone or stopped sending, then
//             replies as Echo
//   WaitFor   waits (at most 60 s) until the file its first parameter names exists, then
//             replies as Echo
#include "vh_msg.h"
#include "vhcall.h"
#include "workerdata.h"

#include "qkwin/library.h"
#include "qkwin/posixfile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#define VHTEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int echo(VHWorkerData *context, const char *fileName, ParamP *parameters, PReturnResponse reply) {
    bool hasFile = fileName && *fileName;
    int result = reply(*context, hasFile ? fileName : nullptr, *parameters, 0, ret_normal_reply);
    if (hasFile)
        ::unlink(fileName);
    return result;
}

// Whether the peer of a socket has reset the connection or shut its sending side.
bool peerGone(int socket) {
    pollfd p{socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 10) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

} // namespace

VHTEST_EXPORT int Echo(VHWorkerData *context, const char *fileName, ParamP *parameters,
                       PReturnResponse reply) {
    return echo(context, fileName, parameters, reply);
}

VHTEST_EXPORT int Fail(VHWorkerData *context, const char *, ParamP *parameters, PReturnResponse reply) {
    return reply(*context, nullptr, *parameters, -1, ret_error_reply);
}

VHTEST_EXPORT int Throw(VHWorkerData *, const char *, ParamP *, PReturnResponse) {
    throw std::runtime_error("thrown by the request library");
}

VHTEST_EXPORT int Raise(VHWorkerData *, const char *, ParamP *parameters, PReturnResponse) {
    const char *text = (*parameters)[0];
    VHError::log_mesg(__FILE__, __LINE__, "vhtestreq", 0, "%s", text);
}

VHTEST_EXPORT int NoReply(VHWorkerData *, const char *, ParamP *, PReturnResponse) { return -1; }

VHTEST_EXPORT int WaitGone(VHWorkerData *context, const char *fileName, ParamP *parameters,
                           PReturnResponse reply) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!peerGone(context->clientSocket()) && std::chrono::steady_clock::now() < end) {
    }
    return echo(context, fileName, parameters, reply);
}

VHTEST_EXPORT int WaitFor(VHWorkerData *context, const char *fileName, ParamP *parameters,
                          PReturnResponse reply) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::access((*parameters)[0].bytes(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return echo(context, fileName, parameters, reply);
}

#if VHTEST_MODE == 0
VHTEST_EXPORT int getDLLPath(char *folder) {
    static const char anchor = 0;
    std::string path = qk::moduleFolder(&anchor);
    if (!path.empty())
        path.pop_back();
    std::snprintf(folder, 1024, "%s", path.c_str());
    return 0;
}
#endif

#if VHTEST_MODE == 0
VHTEST_EXPORT int getFilename(char *name) {
    static std::atomic<unsigned> next{0};
    const char *root = std::getenv("QK_ROOT");
    if (!root)
        return -1;
    std::string folder = std::string(root) + "/received";
    ::mkdir(folder.c_str(), 0700);
    for (;;) {
        std::snprintf(name, 1024, "%s/in%06u.dat", folder.c_str(), next++);
        if (qk::createEmptyPrivateFile(name))
            return 0;
        if (errno != EEXIST)
            return -1;
    }
}
#elif VHTEST_MODE == 2
VHTEST_EXPORT int getFilename(char *) { return -1; }
#elif VHTEST_MODE == 3
VHTEST_EXPORT int getFilename(char *name) {
    std::snprintf(name, 1024, "No room for the file on this server");
    return -2;
}
#elif VHTEST_MODE == 4
VHTEST_EXPORT int getFilename(char *name) {
    std::snprintf(name, 1024, "/proc/vhtest-received.dat");
    return 0;
}
#endif
