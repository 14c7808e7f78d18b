// The remote start through rexec: the input is everything the far side answers, played back by a
// peer on a loopback listener that the services file names as "KelmRexec": the rexec daemon's
// status byte (and error line), then the boot program's and the server's answers to the start
// handshake. The start must succeed exactly when the answers are the expected ones, and a failed
// start must leave no connection behind.
#include <string>

#include "al_date.h"
#include "al_strm.h"
#include "erpnet.h"
#include "fuzzsupport.h"
#include "ipc.h"
#include "replypeer.h"

namespace {

int g_listener = -1;

const std::string kStarted("\0ipc_boot oke\0server oke\0", 25);

} // namespace

extern "C" void qkFuzzInit(int *, char ***) {
    qk::fuzz::setUpErpRuntime();
    int port = 0;
    g_listener = qk::fuzz::loopbackListener(&port);
    if (g_listener < 0)
        __builtin_trap();
    qk::fuzz::writeFile("etc/services", "KelmRexec " + std::to_string(port) + "/tcp\n");
    char scrambled[40];
    if (al_scramble_password("letmein", scrambled) != 0)
        __builtin_trap();
    qk::fuzz::writeFile("kse/lib/user/rfuzz", "127.0.0.1 /r/kse ann " + std::string(scrambled) + " no no\n");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string reply(reinterpret_cast<const char *>(data), size);
    qk::fuzz::ReplyPeer peer(reply, g_listener);
    bool lost = false;
    int rc = -1;
    STRM *streams[2] = {nullptr, nullptr};
    try {
        rc = ipc_open_server("127.0.0.1!db", streams, 1, 0, nullptr);
    } catch (const qk::fuzz::ConnectionLost &) {
        lost = true;
    }
    bool started = reply.compare(0, kStarted.size(), kStarted) == 0;
    if ((rc == 0) != started)
        __builtin_trap();
    if (rc == 0) {
        sclose(streams[0]);
        sclose(streams[1]);
    }
    if (!lost && ipc_connection_list())
        __builtin_trap(); // a failed start kept its connection
    qk::fuzz::closeClientState();
    if (!peer.finish())
        __builtin_trap(); // the client kept the connection
    return 0;
}
