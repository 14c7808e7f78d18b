// The remote-information file lib/user/r<user> ("host [KELM:port!]kse [account|user] password
// [yes|no yes|no]" lines, passwords scrambled into 32 characters): the input is the file. The
// hosts of its first 8 lines and two fixed ones are looked up.
#include <cstdint>
#include <string>

#include "al_user.h"
#include "erp_runtime.h"
#include "ipc.h"

namespace erp = qk::fuzz::erp;

namespace {
std::string g_file;
}

extern "C" void qkFuzzInit(int *, char ***) {
    erp::init("fzremote");
    g_file = std::string("lib/user/r") + al_user()->user_name;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    erp::writeKse(g_file, in);
    std::vector<std::string> hosts = erp::lineKeys(in, " \t", 8);
    hosts.push_back("alpha");
    hosts.push_back("omega");
    IpcRemoteEntry entry;
    for (const std::string &host : hosts)
        ipc_read_remote_entry(&entry, host.c_str());
    erp::reset();
    return 0;
}
