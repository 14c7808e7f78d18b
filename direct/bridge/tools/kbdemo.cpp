// The direct-access step of the demo: loads qkdirectproxy by name as the
// report driver does, logs on to the ERP stand-ins' installation through the
// host process, and shows the user, the table list and the rows of one query.
//
//   kbdemo <folder of qkdirectproxy.so> <ERP installation folder> <login port>
//
// The password of the ERP user "tester" comes on standard input.
#include "kbapi.h"

#include "qkwin/library.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

template <class T> T bind(HMODULE module, const char *name) {
    T entry = reinterpret_cast<T>(GetProcAddress(module, name));
    if (!entry)
        std::fprintf(stderr, "kbdemo: %s missing\n", name);
    return entry;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kbdemo BIN-FOLDER ERP-FOLDER LOGIN-PORT\n");
        return 2;
    }
    HMODULE kb = LoadLibraryA((std::string(argv[1]) + "/qkdirectproxy.so").c_str());
    if (!kb) {
        std::fprintf(stderr, "kbdemo: qkdirectproxy.so not loaded\n");
        return 1;
    }
    auto init = bind<decltype(&KBInitFramework)>(kb, "KBInitFramework");
    auto freeFramework = bind<decltype(&KBFreeFramework)>(kb, "KBFreeFramework");
    auto getError = bind<decltype(&KBGetError)>(kb, "KBGetError");
    auto create = bind<decltype(&KBCreateBridgeObject)>(kb, "KBCreateBridgeObject");
    auto destroy = bind<decltype(&KBDestroyBridgeObject)>(kb, "KBDestroyBridgeObject");
    auto logon = bind<decltype(&KBLogonKelm)>(kb, "KBLogonKelm");
    auto logoff = bind<decltype(&KBLogoffKelm)>(kb, "KBLogoffKelm");
    auto profile = bind<decltype(&KBGetUserProfile)>(kb, "KBGetUserProfile");
    auto language = bind<decltype(&KBGetUserLangDesc)>(kb, "KBGetUserLangDesc");
    auto tableList = bind<decltype(&KBFetchTableList)>(kb, "KBFetchTableList");
    auto freeTableList = bind<decltype(&KBFreeTableList)>(kb, "KBFreeTableList");
    auto begin = bind<decltype(&KBBeginQuery)>(kb, "KBBeginQuery");
    auto fetch = bind<decltype(&KBFetchQuery)>(kb, "KBFetchQuery");
    auto values = bind<decltype(&KBGetFieldValues)>(kb, "KBGetFieldValues");
    auto freeValues = bind<decltype(&KBFreeFieldValues)>(kb, "KBFreeFieldValues");
    auto end = bind<decltype(&KBEndQuery)>(kb, "KBEndQuery");
    if (!init || !freeFramework || !getError || !create || !destroy || !logon || !logoff || !profile ||
        !language || !tableList || !freeTableList || !begin || !fetch || !values || !freeValues || !end)
        return 1;

    std::string password;
    std::getline(std::cin, password);
    KbHandle handle = nullptr;
    auto failed = [&](const char *what, uint32_t status) {
        KnErrorRecord error{};
        getError(handle, &error);
        std::printf("%s: status %u (%s)\n", what, status, error.args[0] ? error.args[0] : "");
        destroy(&handle);
        freeFramework();
        return 1;
    };
    uint32_t status = init();
    if (status != DS_OK || (status = create(&handle)) != DS_OK)
        return failed("the bridge object", status);
    std::printf("bridge object created: the host process qkdirecthost runs the connector qkdirectlink42b7\n");

    KnLogonRecord record{};
    record.ver = "42b7";
    record.srv = "127.0.0.1";
    record.kse = argv[2];
    record.usr = "tester";
    record.pwd = password.c_str();
    record.impName = "";
    record.dbpName = "";
    record.proto = 1;
    record.port = std::atoi(argv[3]);
    if ((status = logon(handle, &record)) != DS_OK)
        return failed("log on", status);
    KnUserRecord user{};
    profile(handle, &user);
    const char *lang = nullptr;
    language(handle, &lang);
    std::printf("logged on: user %s, type %c, package combination %s, language %c (%s)\n",
                user.userName ? user.userName : "", user.userType ? user.userType : ' ',
                user.packComb ? user.packComb : "", user.userLang ? user.userLang : ' ', lang ? lang : "");

    char **names = nullptr, **descriptions = nullptr;
    uint32_t count = 0;
    if ((status = tableList(handle, &names, &descriptions, &count, 100, nullptr, 0, 1)) != DS_OK)
        return failed("table list", status);
    std::printf("tables of company 100 (%u):\n", count);
    for (uint32_t i = 0; i < count; i++)
        std::printf("  %-10s %s\n", names[i], descriptions[i]);
    freeTableList(&names, &descriptions, count);

    KnQueryRecord query{
        "o.orno,o.amnt,c.nama", "tdsls040 o, tcmcs010 c", "o.cuno = c.cuno", "o.orno", "", ""};
    std::printf("query: SELECT %s FROM %s WHERE %s ORDER BY %s, company 100\n", query.select, query.from,
                query.where, query.orderBy);
    uint32_t id = 0;
    if ((status = begin(handle, &id, &query, 100)) != DS_OK)
        return failed("the query", status);
    while ((status = fetch(handle, id)) == DS_OK) {
        uint32_t n = 0;
        void **buffers = nullptr;
        uint32_t *sizes = nullptr;
        if ((status = values(handle, id, &n, &buffers, &sizes, KN_TRIM_BOTH)) != DS_OK)
            return failed("the row", status);
        int32_t orno = 0;
        double amnt = 0;
        if (n == 3 && sizes[0] == 4 && sizes[1] == 8) {
            std::memcpy(&orno, buffers[0], 4);
            std::memcpy(&amnt, buffers[1], 8);
            std::printf("  order %4d  amount %10.2f  customer %s\n", orno, amnt,
                        buffers[2] ? static_cast<char *>(buffers[2]) : "");
        }
        freeValues(n, &buffers, &sizes);
    }
    std::printf("  (end of rows: status %u)\n", status);
    end(handle, id);
    logoff(handle);
    destroy(&handle);
    freeFramework();
    std::printf("logged off; the host process has ended\n");
    return 0;
}
