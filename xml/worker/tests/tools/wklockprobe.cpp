// Takes a worker lock and keeps it: wklockprobe <lock folder> <lock name>
// <depth> prints "acquired" or "held" and exits without releasing.
#include "cjobworker.h"
#include "workerprocess.h"
#include "workerstatus.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: wklockprobe <lock folder> <lock name> <depth>\n");
        return 2;
    }
    wk::setFolders(nullptr, argv[1]);
    CJobWorker worker;
    bool acquired = false;
    if (worker.acquireLock(argv[2], std::atoi(argv[3]), &acquired) != WK_SUCCESS)
        return 1;
    std::printf("%s\n", acquired ? "acquired" : "held");
    return 0;
}
