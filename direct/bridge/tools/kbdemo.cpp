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

// Looks up an entry of the loaded library by name and casts it to its function-pointer type; a
// missing name is reported and comes back null.
template <class T> T bind(HMODULE module, const char *name) {
    T entry = reinterpret_cast<T>(GetProcAddress(module, name));
    if (!entry)
        std::fprintf(stderr, "kbdemo: %s missing\n", name);
    return entry;
}

// The bridge's entries the demo calls, bound by name as the driver binds them.
struct Bridge {
    decltype(&KBInitFramework) init;
    decltype(&KBFreeFramework) freeFramework;
    decltype(&KBGetError) getError;
    decltype(&KBCreateBridgeObject) create;
    decltype(&KBDestroyBridgeObject) destroy;
    decltype(&KBLogonKelm) logon;
    decltype(&KBLogoffKelm) logoff;
    decltype(&KBGetUserProfile) profile;
    decltype(&KBGetUserLangDesc) language;
    decltype(&KBFetchTableList) tableList;
    decltype(&KBFreeTableList) freeTableList;
    decltype(&KBBeginQuery) begin;
    decltype(&KBFetchQuery) fetch;
    decltype(&KBGetFieldValues) values;
    decltype(&KBFreeFieldValues) freeValues;
    decltype(&KBEndQuery) end;
    // Null until create fills it; failed and the end of main pass its address to destroy.
    KbHandle handle = nullptr;

    // All entries or none, as the driver takes them.
    bool load(HMODULE kb) {
        // Every lookup runs even after a miss, so each missing name is reported before load
        // returns false.
        init = bind<decltype(init)>(kb, "KBInitFramework");
        freeFramework = bind<decltype(freeFramework)>(kb, "KBFreeFramework");
        getError = bind<decltype(getError)>(kb, "KBGetError");
        create = bind<decltype(create)>(kb, "KBCreateBridgeObject");
        destroy = bind<decltype(destroy)>(kb, "KBDestroyBridgeObject");
        logon = bind<decltype(logon)>(kb, "KBLogonKelm");
        logoff = bind<decltype(logoff)>(kb, "KBLogoffKelm");
        profile = bind<decltype(profile)>(kb, "KBGetUserProfile");
        language = bind<decltype(language)>(kb, "KBGetUserLangDesc");
        tableList = bind<decltype(tableList)>(kb, "KBFetchTableList");
        freeTableList = bind<decltype(freeTableList)>(kb, "KBFreeTableList");
        begin = bind<decltype(begin)>(kb, "KBBeginQuery");
        fetch = bind<decltype(fetch)>(kb, "KBFetchQuery");
        values = bind<decltype(values)>(kb, "KBGetFieldValues");
        freeValues = bind<decltype(freeValues)>(kb, "KBFreeFieldValues");
        end = bind<decltype(end)>(kb, "KBEndQuery");
        return init && freeFramework && getError && create && destroy && logon && logoff && profile &&
               language && tableList && freeTableList && begin && fetch && values && freeValues && end;
    }

    // Shows a failed step with the bridge's error and releases the bridge.
    int failed(const char *what, uint32_t status) {
        // Zeroed so that an argument left unset stays null; only the first argument is shown.
        KnErrorRecord error{};
        getError(handle, &error);
        std::printf("%s: status %u (%s)\n", what, status, error.args[0] ? error.args[0] : "");
        // Releases the bridge object and then the framework, so callers return straight after.
        destroy(&handle);
        freeFramework();
        return 1;
    }
};

// Logs on as "tester" and shows the user's profile.
uint32_t logOn(Bridge &kb, const char *installation, const char *port, const std::string &password) {
    KnLogonRecord record{};
    // The version code "42b7" is checked against the build (DS_VERSION otherwise).
    record.ver = "42b7";
    record.srv = "127.0.0.1";
    record.kse = installation;
    record.usr = "tester";
    // Points into the caller's string, which outlives the logon call.
    record.pwd = password.c_str();
    record.impName = "";
    // Empty impersonation and profile names mean none.
    record.dbpName = "";
    record.proto = 1;
    // atoi of a non-number gives port 0.
    record.port = std::atoi(port);
    uint32_t status = kb.logon(kb.handle, &record);
    if (status != DS_OK)
        return status;
    KnUserRecord user{};
    // Profile texts can be null when empty, hence the fallbacks in the printf below.
    kb.profile(kb.handle, &user);
    const char *lang = nullptr;
    kb.language(kb.handle, &lang);
    std::printf("logged on: user %s, type %c, package combination %s, language %c (%s)\n",
                user.userName ? user.userName : "", user.userType ? user.userType : ' ',
                user.packComb ? user.packComb : "", user.userLang ? user.userLang : ' ', lang ? lang : "");
    return DS_OK;
}

uint32_t showTables(Bridge &kb) {
    char **names = nullptr, **descriptions = nullptr;
    uint32_t count = 0;
    // Company 100, no patterns (null, 0) and descriptions on (1); count tells how many entries
    // both arrays hold.
    uint32_t status = kb.tableList(kb.handle, &names, &descriptions, &count, 100, nullptr, 0, 1);
    if (status != DS_OK)
        return status;
    std::printf("tables of company 100 (%u):\n", count);
    for (uint32_t i = 0; i < count; i++)
        std::printf("  %-10s %s\n", names[i], descriptions[i]);
    // The list is handed back with the same count it was read with.
    kb.freeTableList(&names, &descriptions, count);
    return DS_OK;
}

// Runs the demo's query of orders and their customers and shows its rows;
// what names a failed step, or null.
uint32_t showOrders(Bridge &kb, const char *&what) {
    // The six texts in order: select, from, where, order by, group by and misc, the last two
    // empty.
    KnQueryRecord query{
        "o.orno,o.amnt,c.nama", "tdsls040 o, tcmcs010 c", "o.cuno = c.cuno", "o.orno", "", ""};
    std::printf("query: SELECT %s FROM %s WHERE %s ORDER BY %s, company 100\n", query.select, query.from,
                query.where, query.orderBy);
    uint32_t id = 0, status;
    // what is set before each step so that main can name the one that failed.
    what = "the query";
    if ((status = kb.begin(kb.handle, &id, &query, 100)) != DS_OK)
        return status;
    what = "the row";
    // The loop runs until fetch returns anything but DS_OK; that status is printed as the end of
    // the rows, not returned as a failure.
    while ((status = kb.fetch(kb.handle, id)) == DS_OK) {
        uint32_t n = 0;
        void **buffers = nullptr;
        uint32_t *sizes = nullptr;
        // Values of all selected columns in select order, strings trimmed on both sides.
        if ((status = kb.values(kb.handle, id, &n, &buffers, &sizes, KN_TRIM_BOTH)) != DS_OK)
            return status;
        int32_t orno = 0;
        double amnt = 0;
        // A row is shown only when three values came and the first two have the sizes of int32_t
        // and double; their bytes are copied out rather than read through a cast pointer.
        if (n == 3 && sizes[0] == 4 && sizes[1] == 8) {
            std::memcpy(&orno, buffers[0], 4);
            std::memcpy(&amnt, buffers[1], 8);
            std::printf("  order %4d  amount %10.2f  customer %s\n", orno, amnt,
                        buffers[2] ? static_cast<char *>(buffers[2]) : "");
        }
        // Each row's buffers are released before the next fetch.
        kb.freeValues(n, &buffers, &sizes);
    }
    std::printf("  (end of rows: status %u)\n", status);
    kb.end(kb.handle, id);
    // Null on success, so main has nothing to name.
    what = nullptr;
    return DS_OK;
}

} // namespace

int main(int argc, char **argv) {
    // Exactly three arguments: the library folder, the installation folder and the login port.
    if (argc != 4) {
        std::fprintf(stderr, "usage: kbdemo BIN-FOLDER ERP-FOLDER LOGIN-PORT\n");
        return 2;
    }
    // The proxy library is loaded by its full path, the folder plus "/qkdirectproxy.so".
    HMODULE module = LoadLibraryA((std::string(argv[1]) + "/qkdirectproxy.so").c_str());
    if (!module) {
        std::fprintf(stderr, "kbdemo: qkdirectproxy.so not loaded\n");
        return 1;
    }
    Bridge kb;
    if (!kb.load(module))
        return 1;
    std::string password;
    // The password is read as one line before any bridge call.
    std::getline(std::cin, password);

    uint32_t status = kb.init();
    // create runs only when init returned DS_OK; status holds whichever call failed.
    if (status != DS_OK || (status = kb.create(&kb.handle)) != DS_OK)
        return kb.failed("the bridge object", status);
    std::printf("bridge object created: the host process qkdirecthost runs the connector qkdirectlink42b7\n");
    if ((status = logOn(kb, argv[2], argv[3], password)) != DS_OK)
        return kb.failed("log on", status);
    if ((status = showTables(kb)) != DS_OK)
        return kb.failed("table list", status);
    const char *what = nullptr;
    if ((status = showOrders(kb, what)) != DS_OK)
        return kb.failed(what, status);
    // Orderly end: log off, destroy the bridge object, then free the framework.
    kb.logoff(kb.handle);
    kb.destroy(&kb.handle);
    kb.freeFramework();
    std::printf("logged off; the host process has ended\n");
    return 0;
}
