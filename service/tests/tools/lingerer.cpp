// Test helper: leaves processes behind the way a worker's helper may, and
// writes their pids, one a line, to the file it is given; then it ends,
// unless the way keeps it. Each process left waits for a signal.
//   lingerer WAY PIDFILE
//   group        a child in this process's group; this process ends
//   doublefork   a grandchild in this group; the child and this process end
//   setsidfork   a child makes a session of its own and a grandchild in it,
//                then ends: the grandchild leads no group
//   setsidstay   as setsidfork, but the child stays: its session's grandchild
//                leads no group while it still descends from the worker
//   setpgidfork  a child makes a group of its own and a grandchild in it,
//                then ends
//   setsidchild  a child that leads a session of its own; this process ends
//   subreaper    a child becomes a child subreaper, a child of that child
//                starts a grandchild and ends (the grandchild is the
//                subreaper's again), and the subreaper stays; this process
//                ends
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string g_pidFile;

void note(pid_t pid) {
    if (FILE *f = std::fopen(g_pidFile.c_str(), "a")) {
        std::fprintf(f, "%d\n", static_cast<int>(pid));
        std::fclose(f);
    }
}

// Waits for a signal for ever, having let go of the worker's standard handles (the pipes of its
// request), as a daemon does.
[[noreturn]] void linger() {
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    for (;;)
        ::pause();
}

// A child that does what before says, then tells the parent it is ready through a pipe, which the
// parent waits for: so every process left is noted before the one that made it ends.
template <class Before> pid_t readyChild(Before before) {
    int ready[2];
    if (::pipe(ready) != 0)
        ::_exit(3);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        before();
        (void)!::write(ready[1], "r", 1);
        ::close(ready[1]);
        return 0;
    }
    ::close(ready[1]);
    char byte;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return pid;
}

// A child that lingers once it did what before says; its pid noted.
template <class Before> void lingeringChild(Before before) {
    pid_t pid = readyChild(before);
    if (pid == 0)
        linger();
    note(pid);
}

// A child that does what first says and leaves a lingering grandchild, then ends, or lingers too with
// stay.
template <class First> void grandchild(First first, bool stay) {
    pid_t pid = readyChild([&] {
        first();
        lingeringChild([] {});
    });
    if (pid == 0) {
        if (stay)
            linger();
        ::_exit(0);
    }
    if (stay)
        note(pid);
    else
        ::waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lingerer WAY PIDFILE\n");
        return 2;
    }
    const std::string way = argv[1];
    g_pidFile = argv[2];
    if (way == "group") {
        lingeringChild([] {});
    } else if (way == "doublefork") {
        grandchild([] {}, false);
    } else if (way == "setsidfork" || way == "setsidstay") {
        grandchild([] { ::setsid(); }, way == "setsidstay");
    } else if (way == "setpgidfork") {
        grandchild([] { ::setpgid(0, 0); }, false);
    } else if (way == "setsidchild") {
        lingeringChild([] { ::setsid(); });
    } else if (way == "subreaper") {
        lingeringChild([] {
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
            grandchild([] {}, false);
        });
    } else {
        std::fprintf(stderr, "lingerer: unknown way %s\n", way.c_str());
        return 2;
    }
    return 0;
}
