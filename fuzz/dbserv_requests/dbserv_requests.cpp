// The database-server stand-in's reading of requests: the input is what a client sends on one
// connection; the server reads and answers it, until the input ends or breaks the protocol,
// against a root whose database "erp" holds a few rows of tdsls041, so that views run (as SQLite
// statements or by the evaluator).
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "dbserv.h"
#include "fuzzsupport.h"

namespace {

std::string dbRoot() { return qk::fuzz::scratchRoot() + "/dbroot"; }

} // namespace

extern "C" void qkFuzzInit(int *, char ***) {
    qk::fuzz::writeFile("dbroot/dbdata/erp/tdsls041.tsv", "orno\tpono\titem\tqty\t_compnr\n"
                                                          "1\t1\tA1\t5\t100\n1\t2\tA1\t5\t100\n"
                                                          "1\t3\tB22\t7\t100\n2\t1\tC333\t1\t100\n");
    dbserv::load_database(dbRoot(), "erp");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string root = dbRoot();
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
