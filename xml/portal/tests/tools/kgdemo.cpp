// A caller of the job portal's KG entries for the demo and the tests: it binds
// qkjobportal by name, as the portal's users do, and prints what comes back.
//
//   kgdemo process XML [TEMPLATE [USER]]   KGProcessXML; the result text
//   kgdemo run XML TEMPLATE USER           KGProcessXML, then KGDistributeURL of
//                                          its result for the configured viewer
//   kgdemo templates                       KGListTemplates
//   kgdemo server STATE.db                 the reports and runs kept by the
//                                          enterprise server stand-in (read only)
//   kgdemo rows RUN.jsonl                  the rows that a run of the stand-in
//                                          read through the report's driver
//
// Exit status 0 when every call answered 2000, 1 otherwise, 2 for usage.
#include "portalbinding.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: kgdemo process XML [TEMPLATE [USER]]\n"
                         "       kgdemo run XML TEMPLATE USER\n"
                         "       kgdemo templates\n"
                         "       kgdemo server STATE.db\n"
                         "       kgdemo rows RUN.jsonl\n");
    return 2;
}

// Prints a failed call with the portal's text of its status; true for 2000.
bool report(const char *call, PortalStatus status) {
    if (status == KG_SUCCESS)
        return true;
    char text[1024];
    kg().KGGetErrorString(status, text, sizeof text);
    std::printf("%s: status %u: %s\n", call, status, text);
    return false;
}

int process(const char *xml, const char *templ, const char *user, bool distribute) {
    char result[1024];
    if (!report("KGProcessXML", kg().KGProcessXML(xml, templ, user, nullptr, result, sizeof result)))
        return 1;
    std::printf("KGProcessXML: result \"%s\" (report id, instance id)\n", result);
    if (!distribute)
        return 0;
    char url[1024];
    // No user, password or viewer kind: the configured viewer and viewer kind.
    if (!report("KGDistributeURL", kg().KGDistributeURL(result, nullptr, nullptr, nullptr, url, sizeof url)))
        return 1;
    std::printf("KGDistributeURL: %s\n", url);
    return 0;
}

int templates() {
    char **titles = nullptr;
    uint16_t count = 0;
    if (!report("KGListTemplates", kg().KGListTemplates(&titles, &count)))
        return 1;
    std::printf("KGListTemplates: %u template(s)\n", count);
    for (uint16_t i = 0; i < count; ++i)
        std::printf("  %s\n", titles[i]);
    kg().KGFreeTemplates(titles, count);
    return 0;
}

int server(const char *stateDb) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(stateDb, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "kgdemo: cannot open %s\n", stateDb);
        sqlite3_close(db);
        return 1;
    }
    // Every report with its folder path; its runs below it.
    const char *sql =
        "WITH RECURSIVE path(id, text) AS ("
        " SELECT id, name FROM objects WHERE obtype = 1 AND parent = 0"
        " UNION ALL SELECT o.id, path.text || '/' || o.name FROM objects o JOIN path ON o.parent = path.id"
        " WHERE o.obtype = 1)"
        " SELECT r.id, path.text, r.name,"
        " (SELECT group_concat(i.id || ' status ' || s.status, ', ') FROM objects i JOIN instances s"
        "  ON s.id = i.id WHERE i.parent = r.id)"
        " FROM objects r JOIN path ON r.parent = path.id WHERE r.obtype = 2 ORDER BY path.text, r.name";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "kgdemo: %s\n", sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto column = [&](int i) {
            const unsigned char *t = sqlite3_column_text(stmt, i);
            return std::string(t != nullptr ? reinterpret_cast<const char *>(t) : "");
        };
        std::string runs = column(3);
        std::printf("report %s in %s: \"%s\"%s%s\n", column(0).c_str(), column(1).c_str(), column(2).c_str(),
                    runs.empty() ? "" : "; runs (1 = done): ", runs.c_str());
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return 0;
}

// The engine's output of a run: each table's rows, field by field, and every
// call that did not answer 0.
int rows(const char *runFile) {
    std::ifstream in(runFile);
    if (!in) {
        std::fprintf(stderr, "kgdemo: cannot open %s\n", runFile);
        return 1;
    }
    int failed = 0;
    for (std::string text; std::getline(in, text);) {
        nlohmann::ordered_json line = nlohmann::ordered_json::parse(text, nullptr, false);
        if (!line.is_object())
            continue;
        std::string call = line.value("call", "");
        if (line.contains("values")) {
            std::printf("row %d:\n", line.value("row", 0));
            for (const auto &[field, value] : line["values"].items())
                std::printf("  %-40s %s\n", field.c_str(),
                            value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
        } else if (call == "SQLOpenDataFileIfRecognizedVer19") {
            std::printf("table %s:\n", line.value("table", "").c_str());
        }
        if (line.contains("error") || (line.contains("result") && line["result"] != 0)) {
            ++failed;
            std::printf("%s failed: %s\n", call.c_str(), line.dump().c_str());
        }
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "process" && argc >= 3 && argc <= 5)
        return process(argv[2], argc > 3 ? argv[3] : nullptr, argc > 4 ? argv[4] : nullptr, false);
    if (command == "run" && argc == 5)
        return process(argv[2], argv[3], argv[4], true);
    if (command == "templates" && argc == 2)
        return templates();
    if (command == "server" && argc == 3)
        return server(argv[2]);
    if (command == "rows" && argc == 3)
        return rows(argv[2]);
    return usage();
}
