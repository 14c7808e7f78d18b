// The server table lib/ipc_info ("name protocol path" or "name a b c protocol path" lines; the
// path may hold ${KSE}): the input is the file. The names of its first 8 lines and a few fixed
// ones are looked up as local servers, and a remote and a malformed server name are parsed.
#include <cstdint>
#include <string>

#include "erp_runtime.h"
#include "ipc.h"

namespace erp = qk::fuzz::erp;

extern "C" void qkFuzzInit(int *, char ***) { erp::init("fzipcinfo"); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    erp::writeKse("lib/ipc_info", in);
    std::vector<std::string> names = erp::lineKeys(in, " \t", 8);
    for (const char *fixed : {"dbserv", "qkfileserv", "six"})
        names.push_back(fixed);
    IpcServerInfo info;
    for (const std::string &name : names)
        ipc_find_server(name.c_str(), &info);
    ipc_find_server("host!dbserv", &info);
    ipc_find_server(":user:short@host!dbserv", &info);
    erp::reset();
    return 0;
}
