// The database-server stand-in's reading of requests: the input is what a client sends on one
// connection; the server reads and answers it against a root without databases, until the
// input ends or breaks the protocol.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "dbserv.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string root = qk::fuzz::scratchRoot() + "/dbroot";
    std::string path = qk::fuzz::writeInput(data, size, "requests");
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in >= 0 && out >= 0)
        dbserv::serve(in, out, root);
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    return 0;
}
