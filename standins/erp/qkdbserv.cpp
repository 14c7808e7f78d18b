// The ERP database server stand-in: serves one client connection with the request protocol of
// the ERP database client (servers, sessions, coded messages, dictionaries, permissions and
// database views over SQLite tables), and builds its databases from tab-separated files.
//
//   qkdbserv [--root DIR] PID FLAGS COUNTER 0      started locally, named pipe
//   qkdbserv [--root DIR] PID FLAGS HOST PORTTEXT  started locally, TCP
//   qkdbserv --stdio ROOT                          under the boot program (start handshake first)
//   qkdbserv --load ROOT DB                        builds ROOT/dbdata/DB.sqlite
//
// The root is --root, else $KSE; it never comes from the client. The connection ends after
// DET_SERVER or when the client is silent for 600 s.
#include "dbserv.h"
#include "serverconn.h"

#include "qkwin/program.h"

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kUsage = "usage: qkdbserv [--root DIR] PID FLAGS COUNTER 0 | PID FLAGS HOST PORT\n"
                               "       qkdbserv --stdio ROOT | --load ROOT DB\n"
                               "  The ERP database server stand-in: serves one client over SQLite tables\n"
                               "  (the root is --root, else $KSE); --load builds ROOT/dbdata/DB.sqlite.\n";

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkdbserv", kUsage))
        return 0;
    // A view's rows are built again at each run: the heap is kept rather than returned and faulted in anew.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    bool folderGiven = argc > 2 && !qk::program::looksLikeOption(argv[2]);
    if (argc == 4 && strcmp(argv[1], "--load") == 0 && folderGiven)
        return dbserv::load_database(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "--stdio") == 0 && folderGiven)
        return serverconn::boot_handshake(0, 1) ? dbserv::serve(0, 1, argv[2]) : 1;
    std::string root;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--root") == 0 && folderGiven) {
        root = argv[2];
        first = 3;
    } else if (const char *kse = getenv("KSE")) {
        root = kse;
    }
    if (argc - first < 4 || root.empty() || qk::program::looksLikeOption(argv[first]))
        return qk::program::usageError(kUsage);
    int s = serverconn::connect_client(argv + first);
    if (s < 0) {
        fprintf(stderr, "qkdbserv: cannot reach the client (errno %d)\n", errno);
        return 1;
    }
    return dbserv::serve(s, s, root);
}
