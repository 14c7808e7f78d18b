// Resources: named settings kept in typed program variables, described by resource tables and
// read from resource files ("key: value" lines, optionally "class.key: value").
#pragma once

#include <cstdint>

struct res_entry;
typedef void (*res_handler)(res_entry *entry, const char *value);
typedef void (*res_callback)(res_entry *entry);

// Entry types (flags & RES_TYPE) and modifiers.
#define RES_CHAR 0x1
#define RES_SHORT 0x2
#define RES_LONG 0x4
#define RES_INT 0x8
#define RES_FLOAT 0x10
#define RES_DOUBLE 0x20
#define RES_TEXT 0x40   // in place, at most length - 1 characters
#define RES_STRPTR 0x80 // pointer to a freeable copy
#define RES_BYTE 0x200
#define RES_TYPE 0x2FF
#define RES_HANDLER 0x100 // the value goes to the handler
#define RES_OCTAL 0x400
#define RES_HEX 0x800
#define RES_VERBATIM 0x1000 // no backslash escapes
#define RES_ENV 0x2000      // an environment variable overrides the value
#define RES_CHANGED 0x4000  // set by the runtime: differs from the default
#define RES_CALLBACK 0x8000 // set by the runtime: a change callback is registered

// One row of a resource table; a table ends with an entry whose key is "".
struct res_entry {
    const char *key;
    void *value;
    uint32_t flags;
    const char *deflt;
    int length;          // of a RES_TEXT value
    res_handler handler; // with RES_HANDLER
    const char *env;     // with RES_ENV: the variable, or null/"" for the key in upper case
    res_callback callback;
};

#define RES_MAX_TABLES 5

// Reads a resource file: the number of resources set, or -1. "@path" is opened directly, any
// other path relative to the root (with the remote-root fallback). With a table, only that
// table is registered while the file is read.
int load_resources(const char *path, res_entry *table);
// The same with unknown keys added as text resources.
int al_load_resources_adding(const char *path);
void register_resources(res_entry *table);
int set_resource(const char *key, const char *value, int apply_handler);        // 0 / -1
int change_resource(const char *key, res_callback callback, res_entry *table);  // 0 / -1
int set_resource_entry(res_entry *entry, const char *value, int apply_handler); // 0 / -1

// The value of an undefined (text) resource added from a file, or null.
const char *al_undefined_resource(const char *key);

// Non-zero while the file being loaded came from another host: settings that start programs
// are refused from such files.
int al_resource_loading_remote();
