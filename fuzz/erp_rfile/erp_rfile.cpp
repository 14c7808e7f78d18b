// Remote files: the input is everything the file server answers, played back by a peer on the
// other end of a socket pair. The file server is attached through the remote files' attach seam,
// which here makes an IPC connection record over the pair as the IPC layer does, so a short reply
// is a lost connection as in use. The client runs a fixed session: the commands of the golden
// conversations fs_read.hex and fs_write.hex (with a file status after the reads), then a file
// read line by line through the stream layer. No reply may make it take more than it asked for.
#include <cstring>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <vector>

#include "al_rfile.h"
#include "al_strm.h"
#include "al_testhooks_rfile.h"
#include "erpnet.h"
#include "ipc.h"
#include "replypeer.h"

namespace {

std::string g_reply;
std::vector<std::unique_ptr<qk::fuzz::ReplyPeer>> g_peers;

// The first file server attached answers with the input, any other with nothing.
int attachOverSocketPair(const char *, STRM *streams[2]) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    g_peers.push_back(std::make_unique<qk::fuzz::ReplyPeer>(g_peers.empty() ? g_reply : "", -1, sv[1]));
    ipc_read_fn rf;
    ipc_write_fn wf;
    ipc_close_fn cf;
    ipc_fd_functions(&rf, &wf, &cf);
    IpcConnection *c = ipc_connection_new(IPC_F_OURS | IPC_F_REMOTE | IPC_F_TCP, -1, rf, wf, cf);
    if (!c) {
        close(sv[0]);
        return -1;
    }
    c->read_fd = c->write_fd = sv[0];
    streams[0] = c->read_stream;
    streams[1] = c->write_stream;
    return 0;
}

STRM *remoteStream() {
    return stream_new(0, "r+", SF_REMOTE, STRM_REMOTE_BUFSIZ, r_read, r_write, r_lseek, r_close, nullptr);
}

// A read never reports more than it was asked for.
void readAtMost(STRM *s, int count) {
    char buf[128];
    if (r_read(s->handle, buf, count) > count)
        __builtin_trap();
}

void session() {
    STRM *s = remoteStream();
    char expanded[256] = "h!${KSE}/lib/tabledef6.1";
    r_open(s, "h!${KSE}/lib/tabledef6.1", expanded, AL_O_RDONLY, 0666);
    if (!memchr(expanded, '\0', sizeof expanded))
        __builtin_trap();
    readAtMost(s, 100);
    readAtMost(s, 100);
    r_lseek(s->handle, 1, SEEK_SET);
    readAtMost(s, 2);
    struct stat st;
    r_fstat(s, &st);
    r_close(s->handle);
    r_path_cmd(RF_ACCESS, "h!lib/tabledef6.1", 4);
    r_path_cmd(RF_ACCESS, "h!lib/none", 0);

    STRM *w = remoteStream();
    strcpy(expanded, "h!lib/out.txt");
    r_open(w, "h!lib/out.txt", expanded, AL_O_WRONLY | AL_O_CREAT | AL_O_TRUNC, 0644);
    r_write(w->handle, "hello", 5);
    r_lseek(w->handle, 0, SEEK_END);
    r_close(w->handle);
    STRM *again = remoteStream();
    strcpy(expanded, "h!lib/out.txt");
    r_open(again, "h!lib/out.txt", expanded, AL_O_WRONLY | AL_O_EXCL | AL_O_CREAT, 0600);
    for (STRM *t : {s, w, again}) {
        t->node = nullptr; // what the server still holds open goes with the connection
        sclose(t);
    }

    if (STRM *lines = sopen("h!${KSE}/lib/tabledef6.1", "r")) {
        char line[64];
        while (sgets(line, sizeof line, lines)) {
        }
        stream_fstat(lines, &st);
        sclose(lines);
    }
    host_node_detach_all();
}

} // namespace

extern "C" void qkFuzzInit(int *, char ***) {
    qk::fuzz::setUpErpRuntime();
    rfile_set_attach(attachOverSocketPair);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_reply.assign(reinterpret_cast<const char *>(data), size);
    try {
        session();
    } catch (const qk::fuzz::ConnectionLost &) {
    }
    qk::fuzz::closeClientState();
    for (auto &peer : g_peers)
        if (!peer->finish())
            __builtin_trap(); // the client kept the connection
    g_peers.clear();
    return 0;
}
