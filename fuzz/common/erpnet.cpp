#include "erpnet.h"

#include "fuzzsupport.h"

#include "al_init.h"
#include "al_rfile.h"
#include "al_strm.h"
#include "al_user.h"
#include "ipc.h"

#include <cstdlib>
#include <string>

namespace qk::fuzz {

namespace {

std::string g_root;

void throwLost(void *) { throw ConnectionLost{}; }

} // namespace

void setUpErpRuntime() {
    if (!g_root.empty())
        return;
    g_root = scratchRoot() + "/kse";
    writeFile("kse/log/.keep", "");
    writeFile("kse/tmp/.keep", "");
    writeFile("kse/lib/user/ufuzz", "compnr: 100\n");
    setenv("KSE", g_root.c_str(), 1);
    setenv("USER", "fuzz", 1);
    setenv("CORE", "1", 1); // no crash handler of the runtime: the sanitizers report
    al_init("fuzz");
    if (init_user() != 0)
        std::abort();
    if (al_on_exit(throwLost, nullptr) != 0)
        std::abort();
}

void closeClientState() {
    // A remote stream whose node goes away must not talk to it again.
    for (STRM *s = stream_list(); s;) {
        STRM *next = s->next;
        if (s->flags & SF_REMOTE) {
            s->node = nullptr;
            sclose(s);
        }
        s = next;
    }
    host_node_detach_all();
    while (IpcConnection *c = ipc_connection_list()) {
        // sclose passes over a stream that is closed already; the second close frees the record.
        sclose(c->read_stream);
        sclose(c->write_stream);
        if (ipc_connection_list() == c)
            std::abort(); // a record whose streams are gone: nothing would ever free it
    }
}

} // namespace qk::fuzz
