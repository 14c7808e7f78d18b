// The query processor's interface: ERP query text taken from parse to the last row through five
// calls, the numbered callbacks through which the caller supplies host-variable values and
// receives column values, and the trace switch TT_SQL_TRACE.
#pragma once

#include <cstdint>

// The handle of a query: an id in the table of live queries (never an address); 0 is none.
typedef uint32_t SqlId;

// Callback numbers of sql_init_func.
#define SQL_FUNC_ERROR 1
#define SQL_FUNC_UNUSED 3
#define SQL_CRT_EXTVAR 5
#define SQL_GET_EXTVAR 6
#define SQL_PUT_EXTVAR 7
#define SQL_WHERE_USED 8
#define SQL_FOR_UPDATE 9

// Kinds of SQL_CRT_EXTVAR.
#define SQL_KIND_VALUE 1  // a host variable or a single column
#define SQL_KIND_RECORD 2 // a whole table record

// Value types of SQL_GET_EXTVAR.
#define SQL_TYPE_LONG 3   // a 32-bit integer in the cell
#define SQL_TYPE_DOUBLE 5 // a double in the cell
#define SQL_TYPE_STRING 6 // a pointer to the characters in the cell, their count in size

// Mode bits of SqlParse.
#define SQL_MODE_QUIET 1
#define SQL_MODE_NO_VALUES 2

// The callbacks' signatures. A handle is pointer-sized; so is the word that SQL_CRT_EXTVAR
// receives as extra for a record item (the caller may keep a table handle there), which is
// handed back to SQL_FOR_UPDATE.
typedef void (*sql_error_fn)(int line, const char *message);
typedef intptr_t (*sql_crt_extvar_fn)(const char *name, uint8_t *kind, intptr_t *extra, int *work, int group);
typedef int (*sql_get_extvar_fn)(intptr_t handle, void *cell, uint8_t *type, int *size);
typedef void (*sql_put_extvar_fn)(intptr_t handle, const void *value, uint16_t type, uint16_t size,
                                  const int32_t *info);
typedef void (*sql_where_used_fn)(const char *table, int kind);
typedef uint32_t (*sql_for_update_fn)(intptr_t word, void *record, int a, int b);
typedef int (*sql_unused_fn)();

// Any callback, as sql_init_func takes and returns it (cast to the slot's signature).
typedef void (*sql_func)();

SqlId SqlParse(const char *text, int transaction, int mode);
int SqlExec(SqlId id, int company);
int SqlFetch(SqlId id);
int SqlBreak(SqlId id);
int SqlClose(SqlId id);

// Replaces a callback; returns the previous one (0 for an unknown number, which is traced).
sql_func sql_init_func(int number, sql_func function);

// Reads the trace switch (the resource tt_sql_trace) once and watches it; run by kdb_logon.
void qp_init_trace();

// The TT_SQL_TRACE flags in force.
extern uint32_t tt_sql_trace;
