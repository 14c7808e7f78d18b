// The enterprise report server stand-in (README.md describes it):
//
//   qkentserv --root DIR --port N [--accounts FILE] [--run-ms N] [--runs N]
//             [--run-outcome S] [--engine FILE] [--fail IFACE.OP[:N]]...
//
// Binds 127.0.0.1 (port 0: an ephemeral port) and prints "port=N". Registers
// the session manager's class, served by qkentobjects.so beside this program,
// in the registry of DIR (which becomes $QK_ROOT). State lives in
// DIR/enterprise/. With --engine, runs execute their report through that
// engine stand-in (qkengine). SIGTERM or SIGINT ends it.
#include "entaccounts.h"
#include "entrun.h"
#include "entscheduler.h"
#include "entserver.h"
#include "entsocket.h"
#include "entstore.h"
#include "entwire.h"

#include "enterprise/entobjects.h"
#include "qkwin/library.h"
#include "qkwin/program.h"
#include "qkwin/registry.h"
#include "qkwin/root.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Connections served at a time: every worker of a busy request service holds a few.
constexpr int kMaxClients = 256;
// A connection may idle between requests this long; a request, once begun,
// must arrive whole within kRequestLimit (system time).
constexpr std::chrono::minutes kIdleLimit{10};
constexpr std::chrono::seconds kRequestLimit{30};

// Set only by onStop; the accept loop reads it after accept4 is interrupted by the signal.
volatile sig_atomic_t stopRequested = 0;

void onStop(int) { stopRequested = 1; }

struct Options {
    std::string root, accounts, engine;
    int port = -1;
    long runMs = 1000;
    long runs = 4; // runs executing at once
    // outcome stays empty unless --run-outcome is given; faults collects every --fail value in
    // order.
    std::optional<int32_t> outcome;
    std::vector<std::string> faults;
};

constexpr const char *kUsage =
    "usage: qkentserv --root DIR --port N [--accounts FILE] [--run-ms N] [--runs N]\n"
    "                 [--run-outcome STATUS] [--engine FILE] [--fail IFACE.OP[:N]]...\n"
    "  The enterprise report server stand-in on 127.0.0.1 (port 0: any free port, printed as\n"
    "  \"port=N\"); its state lives in DIR/enterprise. SIGTERM or SIGINT ends it.\n";

// Prints the message, then exits with the status that qk::program::usageError returns for the
// usage text.
[[noreturn]] void usage(const char *message) {
    std::fprintf(stderr, "qkentserv: %s\n", message);
    std::exit(qk::program::usageError(kUsage));
}

// Accepts only a whole base-10 number from low to high. "80x", an empty text or a value outside
// long's range (errno ERANGE) all fail.
bool number(const char *text, long low, long high, long &out) {
    errno = 0;
    char *end = nullptr;
    out = std::strtol(text, &end, 10);
    return errno == 0 && *text != '\0' && *end == '\0' && out >= low && out <= high;
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Every option takes a value, so an option given last without one is an error.
        if (i + 1 >= argc)
            usage(("missing value of " + arg).c_str());
        const char *value = argv[++i];
        // A value that looks like an option counts as a missing value. --run-outcome is the
        // exception, because its range includes negative numbers.
        if (qk::program::looksLikeOption(value) && arg != "--run-outcome")
            usage(("missing value of " + arg).c_str());
        long n = 0;
        // A repeated option overrides the earlier value, except --fail, which accumulates.
        if (arg == "--root") {
            o.root = value;
        } else if (arg == "--port") {
            if (!number(value, 0, 65535, n))
                usage("bad port");
            o.port = static_cast<int>(n);
        } else if (arg == "--accounts") {
            o.accounts = value;
        } else if (arg == "--run-ms") {
            if (!number(value, 0, 24L * 3600 * 1000, n))
                usage("bad run time");
            o.runMs = n;
        } else if (arg == "--runs") {
            if (!number(value, 1, 256, n))
                usage("bad number of runs at once (1 to 256)");
            o.runs = n;
        } else if (arg == "--run-outcome") {
            if (!number(value, INT32_MIN, INT32_MAX, n))
                usage("bad run outcome");
            o.outcome = static_cast<int32_t>(n);
        } else if (arg == "--engine") {
            o.engine = value;
        } else if (arg == "--fail") {
            o.faults.push_back(value);
        } else {
            usage(("unknown option " + arg).c_str());
        }
    }
    if (o.root.empty() || o.port < 0)
        usage("--root and --port are required");
    return o;
}

// The class of the session manager, served by qkentobjects.so beside this program.
bool registerClass(std::string &error) {
    std::string folder = qk::moduleFolder(nullptr);
    if (folder.empty()) {
        error = "cannot find this program's folder";
        return false;
    }
    std::string library = folder + "qkentobjects.so";
    // Writes HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32 with the library path as its default
    // value and Apartment as its threading model. This is how activating the session manager's
    // class finds qkentobjects.so.
    std::string key = "CLSID\\" + qk::com::guidText(ent::CLSID_SessionMgr) + "\\InprocServer32";
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != ERROR_SUCCESS) {
        error = "cannot register the session manager's class";
        return false;
    }
    static const char kModel[] = "Apartment";
    // Both value sizes include the terminating NUL of the REG_SZ text.
    bool ok = RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE *>(library.c_str()),
                             static_cast<DWORD>(library.size() + 1)) == ERROR_SUCCESS &&
              RegSetValueExA(k, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE *>(kModel),
                             sizeof kModel) == ERROR_SUCCESS;
    RegCloseKey(k);
    if (!ok)
        error = "cannot write the session manager's class";
    return ok;
}

// Runs on its own thread for each connection. It reads a frame, decodes it, hands it to the
// connection's handler and writes the reply. It stops when readFrame returns anything but ok, when
// a frame is malformed or when a write fails, and it closes the socket on every exit.
void serve(int fd, entserv::ServerContext &context) {
    entserv::CConnection connection(context);
    std::string payload;
    for (;;) {
        entwire::ReadResult r = entwire::readFrame(fd, payload, kIdleLimit, kRequestLimit);
        if (r != entwire::ReadResult::ok)
            break;
        entwire::Request request;
        if (!entwire::decodeRequest(reinterpret_cast<const uint8_t *>(payload.data()), payload.size(),
                                    request))
            break; // a malformed frame ends the connection
        std::string reply = entwire::encodeReply(connection.handle(request));
        // An empty encoding is treated as a reply too large to encode. The caller still gets an
        // answer carrying its call id and E_OUTOFMEMORY.
        if (reply.empty()) {
            entwire::Reply tooLarge;
            tooLarge.callId = request.callId;
            tooLarge.hresult = E_OUTOFMEMORY;
            reply = entwire::encodeReply(tooLarge);
        }
        if (!entwire::writeAll(fd, reply, kRequestLimit))
            break;
    }
    ::close(fd);
}

} // namespace

int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkentserv", kUsage))
        return 0;
    Options options = parse(argc, argv);
    ::setenv("QK_ROOT", options.root.c_str(), 1);
    // Root on a state handed to a user works there as that user from the start, so that what it
    // makes is that user's.
    options.root = qk::stateRoot();

    // The store lives under the root that qk::stateRoot() returned, not under the --root text as
    // given.
    entserv::CEntStore store;
    std::string error;
    if (!store.open(options.root + "/enterprise", error)) {
        std::fprintf(stderr, "qkentserv: %s\n", error.c_str());
        return 1;
    }
    // Accounts are applied only when a file is named. A read or apply error ends the program
    // before anything listens.
    if (!options.accounts.empty()) {
        entserv::Accounts accounts;
        if (!entserv::readAccounts(options.accounts, accounts, error) ||
            !store.applyAccounts(accounts, error)) {
            std::fprintf(stderr, "qkentserv: %s\n", error.c_str());
            return 1;
        }
    }
    // A bad --fail value ends the program through usage, like any option error.
    entserv::CFaults faults;
    for (const std::string &spec : options.faults)
        if (!faults.add(spec))
            usage(("bad fault " + spec).c_str());
    // The class is registered before listening, so it exists before any client can connect.
    if (!registerClass(error)) {
        std::fprintf(stderr, "qkentserv: %s\n", error.c_str());
        return 1;
    }

    // Close-on-exec keeps the listening socket out of any program this process starts.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    socklen_t length = sizeof address;
    // getsockname reads back the bound address, so with --port 0 the port the kernel chose is the
    // one printed.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, kMaxClients) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::fprintf(stderr, "qkentserv: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    int port = ntohs(address.sin_port);

    // Without --engine, executor stays empty and execute is left unset. The lambda refers to
    // executor, which lives in main's frame until the process ends.
    entserv::CTokens tokens;
    std::optional<entserv::CRunExecutor> executor;
    entserv::CScheduler::Executor execute;
    if (!options.engine.empty()) {
        executor.emplace(store, options.engine, options.root + "/enterprise/runs");
        execute = [&executor](int32_t instance) { return executor->execute(instance); };
    }
    entserv::CScheduler scheduler(store, std::chrono::milliseconds(options.runMs), options.outcome, execute,
                                  static_cast<unsigned>(options.runs));
    // Instances passed to the callback are queued with scheduler.add. The address text carries the
    // actual bound port.
    entserv::ServerContext context{store, tokens, faults, "127.0.0.1:" + std::to_string(port),
                                   [&scheduler](int32_t instance) { scheduler.add(instance); }};
    scheduler.start();

    // sa_flags stays zero, without SA_RESTART, so a signal makes a blocked accept4 fail with EINTR
    // and the loop re-checks stopRequested.
    struct sigaction stop {};
    stop.sa_handler = onStop;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);

    // "port=N" is printed only after the store, the class, the listener, the scheduler and the
    // signal handlers are ready, so whoever reads this line can connect at once.
    std::printf("port=%d\n", port);
    std::fflush(stdout);

    std::atomic<int> clients{0};
    while (!stopRequested) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Any other accept error ends the loop and shuts the server down.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            break;
        }
        // The count is shared with the detached threads, which decrement it when they finish. At
        // kMaxClients a new connection is closed at once.
        if (clients.load() >= kMaxClients) {
            std::fprintf(stderr, "qkentserv: too many connections, one refused\n");
            ::close(fd);
            continue;
        }
        ++clients;
        // Threads are detached and capture context and clients by reference; main never joins
        // them.
        std::thread([fd, &context, &clients] {
            serve(fd, context);
            --clients;
        }).detach();
    }
    scheduler.stop();
    // std::_Exit runs no destructors, so the store, scheduler and context that detached threads
    // may still use are never torn down under them. stderr is flushed first because _Exit need not
    // flush streams.
    std::fflush(stderr);
    // Connections still open end with the process.
    std::_Exit(0);
}
