// Table definitions: which database drivers serve a table for a company, read from the
// installation's lib/tabledef6.1 (or, for all tables, from the resource kdb_driver), and the
// process-wide list of the servers that they name.
#pragma once

#include <cstdint>

// Type word of a server: bits 0-5 the class, then the marks.
#define TD_CLASS_MASK 077
#define TD_CLASS_TAM 031
#define TD_CLASS_ISAM 011
#define TD_CLASS_ORACLE 042
#define TD_CLASS_INFORMIX 052
#define TD_CLASS_AUDIT 060
#define TD_CLASS_DB2 022
#define TD_CLASS_MSQL 062
#define TD_CLASS_NSSQL 072
#define TD_CLASS_REMOTE 070 // another machine whose own tabledef decides
#define TD_REMOTE_PATH 0200 // a name with '!' (also the class of such an item)
#define TD_FROM_MACHINE 0100
#define TD_PREFERRED 0x200
#define TD_UNREADABLE 0x400

#define TD_MAX_DRIVERS 10

struct tabledef_file;

struct db_server {
    uint32_t type;
    const char *name;
    const char *specs; // items separated by the byte 1; null for a remote server
    db_server *next;
    tabledef_file *tabledef; // a remote server's own tabledef, once looked up
    int number;              // shown in traces in place of an address
};

struct driver_node {
    db_server *server;
    driver_node *and_next;
    driver_node *or_next; // the alternative
};

struct tabledef_entry {
    const char **patterns; // null-terminated
    int *companies;
    int ncompanies; // -1: every company
    driver_node *drivers;
    tabledef_entry *next;
};

struct tabledef_file {
    const char *cursor;
    tabledef_entry *entries;
    char *text;
    const char *machine; // the lines' machine for a file of another machine, or null
};

struct driver_list {
    uint16_t count;
    driver_node *nodes[TD_MAX_DRIVERS];
};

void tabledef_set_server(const char *spec);
int tabledef_drivers(const char *table, int company, driver_list *out);
driver_node *tabledef_read_driver(const char *table, int company);
driver_node *tabledef_common_driver(const char *table);
bool tabledef_serves(const char *table, const db_server *server);
int tabledef_lists_differ(const driver_node *a, const driver_node *b);
void db_server_dump();

// The first class of the driver table that a driver name names (the rest of the name empty or
// starting with a digit, '.', '_' or '-'), TD_REMOTE_PATH for a name with '!', else
// TD_CLASS_REMOTE.
uint32_t tabledef_driver_class(const char *name);
// The global server list, newest first.
db_server *db_server_list();

// For tests: forgets the loaded tabledefs, the servers and the specified server.
void tabledef_reset_for_test();
