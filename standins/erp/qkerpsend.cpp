// qkerpsend: sends one request to the report-request service as the ERP does
// and prints the service's lines and reply (see README.md).
#include "erpsend.h"

#include "qkwin/program.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace {

constexpr const char *kUsage =
    "usage: qkerpsend --port N [--host H] [--tag T] --class C --function F [--param P]... [--file PATH]\n"
    "                 [--save-file PATH] [--timeout SECONDS]\n"
    "  Sends one request to the report-request service as the ERP does and prints its lines and reply.\n";

int usage() { return qk::program::usageError(kUsage); }

} // namespace

// Each option takes the next argument as its value, so an option given last with no value, or any
// unknown option, ends in the usage message. Exit codes: 2 when the file cannot be read or no
// connection is made, 1 when the saved file cannot be written, else the result of converse.
int main(int argc, char **argv) {
    if (qk::program::answerStandardOption(argc, argv, "qkerpsend", kUsage))
        return 0;
    erpsend::Request request;
    std::string host = "127.0.0.1", filePath, savePath;
    int port = -1, timeout = 120;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // This check runs before the option is matched, so even a recognised option with no value
        // following it is rejected.
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--port")
            port = std::atoi(v.c_str());
        else if (a == "--host")
            host = v;
        else if (a == "--tag")
            request.tag = v;
        else if (a == "--class")
            request.className = v;
        else if (a == "--function")
            request.function = v;
        else if (a == "--param")
            request.params.push_back(v);
        else if (a == "--file")
            filePath = v;
        else if (a == "--save-file")
            savePath = v;
        else if (a == "--timeout")
            timeout = std::atoi(v.c_str());
        else
            return usage();
    }
    // Class and function are required only with the default tag; a request sent with another tag
    // may leave them empty.
    if (port <= 0 || port > 65535 || timeout <= 0 ||
        (request.tag == "ValeHarbor1.0" && (request.className.empty() || request.function.empty())))
        return usage();
    if (!filePath.empty()) {
        std::ifstream in(filePath, std::ios::binary);
        if (!in) {
            std::cerr << "qkerpsend: cannot read " << filePath << "\n";
            return 2;
        }
        std::stringstream bytes;
        bytes << in.rdbuf();
        request.file = bytes.str();
        request.hasFile = true;
    }
    int fd = erpsend::connectTo(host, port);
    if (fd < 0) {
        std::cerr << "qkerpsend: cannot connect to " << host << ":" << port << ": " << std::strerror(errno)
                  << "\n";
        return 2;
    }
    // The timeout is given in seconds on the command line but the channel bounds each wait in
    // milliseconds, e.g. the default 120 becomes 120000.
    erpsend::SocketChannel channel(fd, timeout * 1000);
    erpsend::Limits limits;
    // The file's bytes are kept in the reply only when they are to be saved.
    limits.keepFile = !savePath.empty();
    erpsend::Reply reply;
    int code = erpsend::converse(channel, request, std::cout, &reply, limits);
    ::close(fd);
    // The file is written only when the dialogue ran to its end, so a broken dialogue leaves any
    // existing file at savePath untouched.
    if (code == 0 && !savePath.empty()) {
        std::ofstream out(savePath, std::ios::binary | std::ios::trunc);
        out << reply.file;
        if (!out) {
            std::cerr << "qkerpsend: cannot write " << savePath << "\n";
            return 1;
        }
    }
    return code;
}
