// Starts vh as a service under $QK_ROOT on a free port, prints "port=N" and
// keeps it running until SIGTERM or SIGINT; then stops and removes it. Arguments "NAME=value" go into the
// service's environment.
#include "vhharness.h"

#include <csignal>
#include <cstdio>

int main(int argc, char **argv) {
    std::vector<std::string> env(argv + 1, argv + argc);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    vhtest::VhService service(env);
    std::string diagnosis;
    if (!service.start(&diagnosis)) {
        std::fprintf(stderr, "vhharness: %s\n", diagnosis.c_str());
        return 1;
    }
    std::printf("port=%d\n", service.port());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return service.stop() ? 0 : 1;
}
