// The resources of the database layer: the db_resource table, loaded from
// lib/defaults/db_resource and the file named by USR_DBC_RES; every key may be overridden by the
// environment variable of its name in upper case (KDB_DEBUG, TT_SQL_TRACE, ...).
#include "c_resrce.h"
#include "al_resource.h"
#include "dbc.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

dbc_resource_values g_values;

// A change of kdb_debug at run time takes effect at once.
void kdb_debug_changed(res_entry *) {
    fprintf(stderr, "---- KDB_DEBUG set to %#o\n", static_cast<unsigned>(g_values.kdb_debug));
    if (g_values.kdb_debug > 0)
        kdb_debug = g_values.kdb_debug;
}

res_entry g_table[] = {
    {"ssts_set_rows", &g_values.ssts_set_rows, RES_INT | RES_ENV, "-1", 0, nullptr, nullptr, nullptr},
    {"kdb_max_server_schedule", &g_values.kdb_max_server_schedule, RES_INT | RES_ENV, "-1", 0, nullptr,
     nullptr, nullptr},
    {"rds_full", &g_values.rds_full, RES_INT | RES_ENV, "-1", 0, nullptr, nullptr, nullptr},
    {"tt_sql_trace", &g_values.tt_sql_trace, RES_INT | RES_OCTAL | RES_ENV, "-1", 0, nullptr, nullptr,
     nullptr},
    {"kdb_debug", &g_values.kdb_debug, RES_INT | RES_OCTAL | RES_ENV, "-1", 0, nullptr, nullptr, nullptr},
    {"kdb_driver", g_values.kdb_driver, RES_TEXT | RES_VERBATIM | RES_ENV, "", sizeof g_values.kdb_driver,
     nullptr, nullptr, nullptr},
    {"dbcinit", &g_values.dbcinit, RES_INT | RES_OCTAL | RES_ENV, "-1", 0, nullptr, nullptr, nullptr},
    {"", nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr},
};

} // namespace

const dbc_resource_values *dbc_resources() { return &g_values; }

int dbc_load_resources() {
    register_resources(g_table);
    change_resource("kdb_debug", kdb_debug_changed, g_table);
    load_resources("lib/defaults/db_resource", g_table);
    const char *own = getenv("USR_DBC_RES");
    if (own && *own) {
        std::string path = own[0] == '/' ? std::string("@") + own : std::string(own);
        load_resources(path.c_str(), g_table);
    }
    if (g_values.kdb_max_server_schedule < 0)
        g_values.kdb_max_server_schedule = 3;
    if (g_values.dbcinit < 0)
        g_values.dbcinit = 0;
    if (g_values.kdb_debug > 0)
        kdb_debug = g_values.kdb_debug;
    return 0;
}

void dbc_resources_reset_for_test() {
    g_values = dbc_resource_values{};
    for (res_entry *e = g_table; e->key[0]; e++)
        e->flags &= ~(RES_CHANGED | RES_CALLBACK);
}
