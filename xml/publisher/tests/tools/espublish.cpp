// Publishes a report on the enterprise server through qkpublisher, as the
// worker does, runs it with the XML logon values of its data (an XML report
// or a folder of text tables) and shows the run's way to its end. For make
// demo; the password comes on stdin.
//
//   espublish BINDIR/ SERVER USER REPORT DATA
#include "enterpriseclientbinding.h"
#include "protectedfile.h"
#include "scramblers.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

EnterpriseClientBinding es;
ESHANDLE session = 0;

int fail(const char *what, ESStatus status) {
    char text[512] = "";
    es.ESGetErrorString(session, status, text, sizeof text);
    std::fprintf(stderr, "espublish: %s: %u %s\n", what, status, text);
    if (session != 0)
        es.ESCleanupServer(session);
    return 1;
}

// A text handed out by qkpublisher, given back at the end.
struct Text {
    ~Text() { es.ESFreeString(&p); }
    char *p = nullptr;
};

std::string doubled(const std::string &text) {
    std::string out;
    for (char c : text)
        out += c == ';' ? std::string(";;") : std::string(1, c);
    return out;
}

// The XML logon values of the run: a folder of text tables is read as it is;
// an XML report is stored in the repository as the worker stores it,
// protected with the key of its reserved name, fetched with a token of one
// logon in its encoded form. 0, or the exit status of a failure.
int logonValues(const char *data, const char *report, const char *place, std::string &database,
                std::string &logonUser) {
    struct stat st;
    if (::stat(data, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::printf("data of the run: the text tables in %s\n", data);
        database = "_ISRC=4;_IVAL=" + doubled(data) + ";";
        logonUser = "_DBUSR=;";
        return 0;
    }
    Text path, first, second, third, key, token;
    if (ESStatus s = es.ESPutFileUniqueNoCommit(session, data, place, "", ".sbx", &path.p, &first.p,
                                                &second.p, &third.p, &key.p);
        s != ES_SUCCESS)
        return fail("data file", s);
    if (ESStatus s = es.ESPutFileCommit(session, key.p); s != ES_SUCCESS)
        return fail("data file", s);
    unsigned char table[kProtectedKeySize], cipher[kProtectedKeySize];
    readProtectedKeyTable(table);
    buildProtectedKey(table, path.p, cipher);
    std::string protectedData = std::string(report) + ".sbx";
    if (!writeProtectedFile(data, protectedData.c_str(), cipher))
        return fail("protected data file", 0);
    ESStatus overwritten = es.ESOverwriteFile(session, protectedData.c_str(), path.p);
    std::remove(protectedData.c_str());
    if (overwritten != ES_SUCCESS)
        return fail("data file", overwritten);
    std::printf("data of the run put at %s\n", path.p);
    if (ESStatus s = es.ESGetLogonToken(session, 1, 1, &token.p); s != ES_SUCCESS)
        return fail("logon token", s);
    std::string raw = token.p != nullptr ? token.p : "";
    std::vector<char> encoded((raw.size() + 2) / 3 * 4 + 8);
    size_t capacity = encoded.size();
    if (!encodeToken(reinterpret_cast<const unsigned char *>(raw.data()), raw.size(), encoded.data(),
                     &capacity))
        return fail("logon token", 0);
    database = "_ISRC=5;_OSRC=4;_IVAL=" + doubled(path.p) + ";";
    logonUser = "_DBUSR=;_ATOK=" + doubled(encoded.data()) + ";";
    return 0;
}

const char *statusName(int32_t status) {
    switch (status) {
    case 9:
        return "pending";
    case 0:
        return "running";
    case 1:
        return "succeeded";
    case 3:
        return "failed";
    default:
        return "other";
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: espublish BINDIR/ SERVER USER REPORT DATA (password on stdin)\n");
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    es.setPath(argv[1]);
    const char *server = argv[2], *user = argv[3], *report = argv[4], *data = argv[5];

    if (ESStatus s = es.ESInitServer(user, password.c_str(), server, "guardNative", &session);
        s != ES_SUCCESS)
        return fail("logon", s);
    std::printf("logged on to %s as %s\n", server, user);
    int32_t root = -1, folder = -1, id = -1;
    if (ESStatus s = es.ESAddFolder(session, "Kelm TLX", 0, &root); s != ES_SUCCESS)
        return fail("folder", s);
    if (ESStatus s = es.ESAddFolder(session, "Combined", root, &folder); s != ES_SUCCESS)
        return fail("folder", s);
    if (ESStatus s = es.ESAddReport(session, "Orders by customer", report, "merged sample", folder, 1, &id);
        s != ES_SUCCESS)
        return fail("report", s);
    Text title, file, description, stamp, place;
    if (ESStatus s = es.ESGetReportInfo(session, id, &title.p, &file.p, &description.p, &stamp.p);
        s != ES_SUCCESS)
        return fail("report information", s);
    std::printf("published \"%s\" in Kelm TLX/Combined: report %d, file %s, updated %s\n", title.p, id,
                file.p, stamp.p);

    if (ESStatus s = es.ESGetFolderPath(session, file.p, &place.p); s != ES_SUCCESS)
        return fail("folder path", s);
    std::string database, logonUser;
    if (int failed = logonValues(data, report, place.p, database, logonUser); failed != 0)
        return failed;
    int32_t instance = -1;
    if (ESStatus s = es.ESScheduleReportNow(session, server, user, "", "", "_XML_", database.c_str(),
                                            logonUser.c_str(), "", id, &instance);
        s != ES_SUCCESS)
        return fail("schedule", s);
    std::printf("scheduled: instance %d\n", instance);
    int32_t status = -1, shown = -2;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (ESStatus s = es.ESCheckReportStatus(session, instance, &status); s != ES_SUCCESS)
            return fail("status", s);
        if (status != shown) {
            std::printf("  run status %d (%s)\n", status, statusName(status));
            std::fflush(stdout);
            shown = status;
        }
        if (status != 9 && status != 0 && status != 8)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("outcome: %s\n", status == 1 ? "the run succeeded" : "the run did not succeed");
    es.ESCleanupServer(session);
    return status == 1 ? 0 : 1;
}
