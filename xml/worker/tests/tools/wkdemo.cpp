// The job worker's part of make demo: makes the standard folders, the viewer
// user and its group on the enterprise server (through qkpublisher; the
// administrator's and the viewer's passwords come on stdin, a line each),
// then sends qkjobrunner the requests the job portal would: add a
// template, process the ERP report with it, and a distribute URL of the run
// for the viewer. Prints each reply.
//
//   wkdemo SERVER ADMIN REPORT.xml TEMPLATE
#include "enterpriseclientbinding.h"
#include "workerclient.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using namespace wktest;

// Sends one request to a new worker and prints its reply; the reply.
Reply request(const char *what, const Bytes &message) {
    WorkerProcess worker;
    Reply r;
    if (worker.start() && worker.send(message))
        r = worker.reply();
    worker.closeInput();
    int exit = worker.wait();
    std::printf("%s: reply %u", what, r.header.code);
    for (size_t i = 0; i < r.fields.size(); ++i)
        std::printf(i == 0 ? " \"%s\"" : ", \"%s\"", r.text(i).c_str());
    std::printf(" (exit %d)\n", exit);
    return r;
}

bool prepareServer(const char *server, const char *admin, const std::string &password,
                   const std::string &viewerPassword) {
    EnterpriseClientBinding es;
    es.setPath(QK_BIN_DIR "/");
    ESHANDLE h = 0;
    if (es.ESInitServer(admin, password.c_str(), server, "guardNative", &h) != ES_SUCCESS) {
        std::fprintf(stderr, "wkdemo: the administrator's logon failed\n");
        return false;
    }
    int32_t root = -1, id = -1;
    bool ok = es.ESAddFolder(h, "Kelm TLX", 0, &root) == ES_SUCCESS;
    for (const char *title : {"Reports", "Templates", "Combined"})
        ok = ok && es.ESAddFolder(h, title, root, &id) == ES_SUCCESS;
    ok = ok && es.ESAddGroup(h, "TLX Viewers", "", &id) == ES_SUCCESS;
    ESStatus added = es.ESAddUser(h, "viewer", viewerPassword.c_str(), "", "", &id);
    ok = ok && (added == ES_SUCCESS || added == ES_ALREADY_EXISTS) &&
         es.ESAddUserToGroup(h, "viewer", "TLX Viewers") == ES_SUCCESS;
    es.ESCleanupServer(h);
    if (ok)
        std::printf("folders Kelm TLX/Reports, Templates and Combined, and the user viewer in TLX Viewers, "
                    "made on the server\n");
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: wkdemo SERVER ADMIN REPORT.xml TEMPLATE (the password on stdin)\n");
        return 2;
    }
    std::string password, viewerPassword;
    std::getline(std::cin, password);
    std::getline(std::cin, viewerPassword);
    if (!prepareServer(argv[1], argv[2], password, viewerPassword))
        return 1;
    request("add template \"Standard\"",
            message(PIPE_ADD_TEMPLATE, {"Standard", "the demo's template", argv[4], Field::flag(0)}));
    Reply r = request("process XML", message(PIPE_PROCESS_XML, {argv[3], "Standard", "jdoe", nullptr}));
    if (r.header.code != PIPE_PROCESS_XML + 1)
        return 1;
    std::string result = r.text(0);
    request("distribute URL for the viewer",
            message(PIPE_DISTRIBUTE_URL, {result.c_str(), "", nullptr, "html"}));
    return 0;
}
