// Resource tables, resource files and setting a resource by name.
#include "al_resource.h"

#include "al_alloc.h"
#include "al_init.h"
#include "al_log.h"
#include "al_number.h"
#include "al_strm.h"
#include "al_user.h"
#include "al_wutil.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kLineMax = 1024;         // 1023 bytes and the terminator
constexpr int kUndefinedFirst = 32;    // first room of the table of undefined keys, doubled as it fills
constexpr int kFaultyLinesLogged = 20; // faulty lines logged per file; the rest are counted

// Registered tables in search order, up to RES_MAX_TABLES. Each table is an array ended by an
// entry whose key is null or empty.
res_entry *g_tables[RES_MAX_TABLES];
int g_ntables = 0;

// Keys read from files that no table knows, as text resources. The table doubles its room when
// full, so n keys cost O(n) bytes and O(log n) reallocations. An entry's value points at a slot
// that must not move with the table: the slots are kept in blocks, one block per growth, of the
// size the growth added.
res_entry *g_undefined = nullptr;
int g_nundefined = 0;
int g_undefined_room = 0;
char **g_undefined_slots = nullptr; // the next free slot of the current block
int g_slots_left = 0;
std::vector<char **> g_slot_blocks; // every block, to free them

// While set by al_load_resources_adding, set_resource turns unknown keys into undefined text
// resources instead of failing.
bool g_adding = false;
// Set while loading a file whose opened path contains "!"; al_resource_loading_remote reports it.
bool g_loading_remote = false;

bool tracing() { return (al_debug_level & 0x800) != 0; }

bool is_text_type(uint32_t flags) {
    // RES_HANDLER is masked off, so a handler entry is classed by its underlying type.
    uint32_t type = flags & RES_TYPE & ~RES_HANDLER;
    return type == RES_TEXT || type == RES_STRPTR;
}

// A null table, or a key not found before the terminating entry, gives nullptr.
res_entry *find_in(res_entry *table, const char *key) {
    for (res_entry *e = table; e && e->key && e->key[0]; e++)
        if (strcmp(e->key, key) == 0)
            return e;
    return nullptr;
}

// Registered tables are searched before the undefined keys, in registration order, so the first
// table declaring a key wins.
res_entry *find_entry(const char *key) {
    for (int i = 0; i < g_ntables; i++)
        if (res_entry *e = find_in(g_tables[i], key))
            return e;
    for (int i = 0; i < g_nundefined; i++)
        if (strcmp(g_undefined[i].key, key) == 0)
            return &g_undefined[i];
    return nullptr;
}

// Room grows 32, 64, 128..., adding slot blocks of 32, 32, 64... entries. It returns nullptr on
// size overflow or allocation failure and leaves the count unchanged.
res_entry *add_undefined(const char *key) {
    if (g_nundefined == g_undefined_room) {
        // This keeps the doubled room times sizeof(res_entry) within an int.
        if (g_undefined_room > INT_MAX / 2 / static_cast<int>(sizeof(res_entry)))
            return nullptr;
        int room = g_undefined_room ? g_undefined_room * 2 : kUndefinedFirst;
        auto *grown =
            static_cast<res_entry *>(mem_realloc(g_undefined, room * static_cast<int>(sizeof(res_entry))));
        if (!grown)
            return nullptr;
        // Slots for the entries the growth added, in one block.
        int added = room - g_undefined_room;
        auto *slots = static_cast<char **>(mem_alloc(added * static_cast<int>(sizeof(char *)),
                                                     MEM_GENERAL | MEM_FREEABLE | MEM_ZERO, nullptr));
        if (!slots) {
            // The grown table keeps its old room: entries past it are never used.
            g_undefined = grown;
            return nullptr;
        }
        if (tracing())
            fprintf(stderr,
                    g_undefined ? "Created space for %d extra undefined resources\n"
                                : "Created space for %d undefined resources\n",
                    added);
        g_undefined = grown;
        g_undefined_room = room;
        g_slot_blocks.push_back(slots);
        g_undefined_slots = slots;
        g_slots_left = added;
    }
    res_entry *e = &g_undefined[g_nundefined++];
    *e = res_entry{};
    e->key = mem_strdup(key, MEM_GENERAL | MEM_FREEABLE, nullptr);
    // Each entry gets its own slot from the current block; that slot does not move when
    // g_undefined is reallocated.
    e->value = g_undefined_slots++;
    g_slots_left--;
    e->flags = RES_STRPTR;
    if (tracing())
        fprintf(stderr, "Inserted undefined resource '%s'\n", key);
    return e;
}

long parse_number(const char *value, uint32_t flags) {
    int base = (flags & RES_OCTAL) ? 8 : (flags & RES_HEX) ? 16 : 10;
    // Unparsable text gives 0, and trailing characters are ignored: "12ab" in base 10 gives 12,
    // and "ff" with RES_HEX gives 255.
    return strtol(value, nullptr, base);
}

// The program's class: its name in lower case without "." and "*".
std::string program_class() {
    // For example, a program name "My.Prog" gives "myprog".
    std::string cls;
    for (const char *p = al_progname(); *p; p++)
        if (*p != '.' && *p != '*')
            cls += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return cls;
}

void rtrim_blanks(char *text) {
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r'))
        text[--n] = '\0';
}

// Reads "key: value" and "class.key: value" lines and sets each one through set_resource. Returns
// how many were set, or -1 when the program name is unknown or the file can't be opened.
int load_file(const char *path, res_entry *table) {
    if (!al_progname()[0]) {
        Log_mesg(__FILE__, __LINE__, "user", 0, "Program error: progname unknown");
        return -1;
    }
    std::string cls = program_class();
    res_entry *saved[RES_MAX_TABLES];
    int nsaved = 0;
    // With a table, the registered list is swapped for that table alone, so keys resolve only
    // against it. restore puts the saved list back on every later return.
    if (table) {
        if (tracing())
            fprintf(stderr, "Loading a specified resource\n");
        nsaved = g_ntables;
        memcpy(saved, g_tables, sizeof saved);
        g_ntables = 0;
        register_resources(table);
    }
    auto restore = [&] {
        if (table) {
            memcpy(g_tables, saved, sizeof saved);
            g_ntables = nsaved;
        }
    };
    // A leading "@" opens the rest as a plain path in text mode; other paths go through sopen_kse.
    STRM *s = path[0] == '@' ? sopen(path + 1, "rt") : sopen_kse("%s", path);
    if (!s) {
        restore();
        return -1;
    }
    char opened[256];
    sopen_path(opened, sizeof opened);
    bool was_remote = g_loading_remote;
    // The flag's previous value is saved so that a nested load restores it.
    g_loading_remote = strchr(opened, '!') != nullptr;
    if (tracing())
        fprintf(stderr, "Loading resource file %s (class = %s)\n", opened, cls.c_str());

    int count = 0;
    int faulty = 0; // faulty lines of this file; the first kFaultyLinesLogged are logged
    char line[kLineMax];
    for (int number = 1; sgets(line, sizeof line, s); number++) {
        // A line longer than the limit is cut: the rest of it is skipped.
        if (strlen(line) == sizeof line - 1) {
            char rest[kLineMax];
            while (sgets(rest, sizeof rest, s) && strlen(rest) == sizeof rest - 1) {
            }
        }
        char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p || *p == '#' || *p == '!' || *p == '\r')
            continue;
        // A leading "." or "*" is dropped, as in "*key: v".
        if (*p == '.' || *p == '*')
            p++;
        char *colon = strchr(p, ':');
        if (!colon) {
            if (++faulty <= kFaultyLinesLogged)
                Log_mesg(__FILE__, __LINE__, "resource", 0, "Missing ':' at line %d of %s\n", number, opened);
            continue;
        }
        *colon = '\0';
        char *key = p;
        // The colon is already replaced by a terminator, so only the key part is searched. For
        // "MyProg.width: 10" in program myprog, the classes match case-insensitively and the key
        // becomes "width".
        char *sep = strpbrk(p, ".*");
        if (sep) {
            *sep = '\0';
            std::string line_class;
            for (const char *c = p; *c; c++)
                line_class += static_cast<char>(tolower(static_cast<unsigned char>(*c)));
            if (line_class != cls) {
                if (tracing())
                    fprintf(stderr, "Skip %s.%s\n", p, sep + 1);
                continue;
            }
            key = sep + 1;
        }
        char *value = colon + 1;
        while (*value == ' ' || *value == '\t')
            value++;
        rtrim_blanks(value);
        // A key with an empty value counts as faulty and is not set.
        if (!*value) {
            if (++faulty <= kFaultyLinesLogged)
                Log_mesg(__FILE__, __LINE__, "resource", 0, "Unexpected end of line at line %d in file %s\n",
                         number, opened);
            continue;
        }
        // Unknown keys fail unless g_adding is set, so such lines are neither counted nor logged.
        if (set_resource(key, value, 1) == 0)
            count++;
    }
    sclose(s);
    if (faulty > kFaultyLinesLogged)
        Log_mesg(__FILE__, __LINE__, "resource", 0, "%d more faulty lines in %s not logged\n",
                 faulty - kFaultyLinesLogged, opened);
    g_loading_remote = was_remote;
    restore();
    return count;
}

} // namespace

// A table already registered is ignored, and past the limit the table is logged and not
// registered. Defaults are applied with handlers, except for entries already marked changed, so
// earlier values survive registration.
void register_resources(res_entry *table) {
    if (!table)
        return;
    for (int i = 0; i < g_ntables; i++)
        if (g_tables[i] == table)
            return;
    if (g_ntables == RES_MAX_TABLES) {
        Log_mesg(__FILE__, __LINE__, "resource", 0, "Can't add more resources. Limit is %d arrays\n",
                 RES_MAX_TABLES);
        return;
    }
    g_tables[g_ntables++] = table;
    for (res_entry *e = table; e->key && e->key[0]; e++)
        if (e->deflt && !(e->flags & RES_CHANGED))
            set_resource_entry(e, e->deflt, 1);
}

int load_resources(const char *path, res_entry *table) {
    if (!path)
        return -1;
    return load_file(path, table);
}

// g_adding is restored rather than cleared, so nested calls keep the outer setting.
int al_load_resources_adding(const char *path) {
    bool was = g_adding;
    g_adding = true;
    int n = load_resources(path, nullptr);
    g_adding = was;
    return n;
}

int set_resource(const char *key, const char *value, int apply_handler) {
    if (!key || !value)
        return -1;
    // Returns -1 for a null argument or an unknown key outside adding mode; otherwise returns
    // set_resource_entry's result.
    res_entry *e = find_entry(key);
    if (!e) {
        if (!g_adding)
            return -1;
        e = add_undefined(key);
        if (!e)
            return -1;
    }
    return set_resource_entry(e, value, apply_handler);
}

int set_resource_entry(res_entry *e, const char *value, int apply_handler) {
    if (!e || !value)
        return -1;
    // A non-empty environment variable replaces the value. Its name is e->env, or else the key in
    // upper case, e.g. WIDTH for "width".
    if (e->flags & RES_ENV) {
        std::string name;
        if (e->env && e->env[0]) {
            name = e->env;
        } else {
            for (const char *c = e->key; *c; c++)
                name += static_cast<char>(toupper(static_cast<unsigned char>(*c)));
        }
        const char *env = getenv(name.c_str());
        if (env && *env)
            value = env;
    }
    // Only non-text types map yes/true to "1" and no/false to "0", case-insensitively; "TRUE" for
    // a RES_INT stores 1.
    if (!is_text_type(e->flags)) {
        if (strcasecmp(value, "yes") == 0 || strcasecmp(value, "true") == 0)
            value = "1";
        else if (strcasecmp(value, "no") == 0 || strcasecmp(value, "false") == 0)
            value = "0";
    }
    if (tracing())
        fprintf(stderr, "Setting resource '%s' to '%s'\n", e->key, value);
    // This compares pointers: only the default pointer itself, as register_resources passes it,
    // leaves RES_CHANGED clear. An equal string read from a file still sets the flag.
    if (value != e->deflt)
        e->flags |= RES_CHANGED;
    // The handler gets the value after the environment and boolean mapping but before escape
    // decoding, and the entry's own storage is not written.
    if (apply_handler && (e->flags & RES_HANDLER) && e->handler) {
        e->handler(e, value);
        return 0;
    }

    // Escapes are decoded into a bounded copy.
    char decoded[kLineMax];
    const char *text = value;
    uint32_t type = e->flags & RES_TYPE & ~RES_HANDLER;
    if ((type == RES_CHAR || type == RES_TEXT || type == RES_STRPTR) && !(e->flags & RES_VERBATIM)) {
        char bounded[kLineMax];
        // Values longer than 1023 characters are cut before al_unescape.
        snprintf(bounded, sizeof bounded, "%s", value);
        al_unescape(bounded, decoded);
        text = decoded;
    }
    // Only type 0 gets past this with a null value; it reaches the default case and fails.
    if (!e->value && type != 0) {
        // A handler-only entry set without its handler keeps nothing.
        return 0;
    }
    switch (type) {
    case RES_CHAR:
        *static_cast<char *>(e->value) = text[0];
        break;
    case RES_SHORT:
        *static_cast<int16_t *>(e->value) = static_cast<int16_t>(parse_number(text, e->flags));
        break;
    case RES_LONG:
    case RES_INT:
        *static_cast<int32_t *>(e->value) = static_cast<int32_t>(parse_number(text, e->flags));
        break;
    case RES_BYTE:
        *static_cast<unsigned char *>(e->value) = static_cast<unsigned char>(parse_number(text, e->flags));
        break;
    case RES_FLOAT:
        *static_cast<float *>(e->value) = static_cast<float>(al_atof(text));
        break;
    case RES_DOUBLE:
        *static_cast<double *>(e->value) = al_atof(text);
        break;
    case RES_TEXT:
        // length is the buffer size including the terminator: with length 4, "abcdef" is stored as
        // "abc".
        if (e->length > 0)
            snprintf(static_cast<char *>(e->value), static_cast<size_t>(e->length), "%s", text);
        break;
    case RES_STRPTR: {
        // value points at a char* slot. The slot's old string is freed and replaced by a fresh
        // copy that the slot owns.
        char **slot = static_cast<char **>(e->value);
        char *copy = mem_strdup(text, MEM_GENERAL | MEM_FREEABLE, nullptr);
        if (*slot)
            mem_free(*slot);
        *slot = copy;
        break;
    }
    default:
        Log_mesg(__FILE__, __LINE__, "resource", 0, "Bad resource type for '%s'\n", e->key);
        return -1;
    }
    return 0;
}

// Searches only the given table, or else the registered tables in order; undefined keys are never
// searched. A null or unknown key is logged and returns -1.
int change_resource(const char *key, res_callback callback, res_entry *table) {
    res_entry *e = nullptr;
    if (key) {
        if (table) {
            e = find_in(table, key);
        } else {
            for (int i = 0; i < g_ntables && !e; i++)
                e = find_in(g_tables[i], key);
        }
    }
    if (!e) {
        Log_mesg(__FILE__, __LINE__, "change resource", 0, "Resource '%s' not found\n", key ? key : "");
        return -1;
    }
    e->callback = callback;
    e->flags |= RES_CALLBACK;
    return 0;
}

const char *al_undefined_resource(const char *key) {
    // A null key or a key never added gives nullptr.
    for (int i = 0; key && i < g_nundefined; i++)
        if (strcmp(g_undefined[i].key, key) == 0)
            return *static_cast<char **>(g_undefined[i].value);
    return nullptr;
}

int al_resource_loading_remote() { return g_loading_remote ? 1 : 0; }

// For tests: forget the registrations and free the undefined keys with their values.
void al_resource_reset_for_test() {
    g_ntables = 0;
    for (int i = 0; i < g_nundefined; i++) {
        if (char *value = *static_cast<char **>(g_undefined[i].value))
            mem_free(value);
        mem_free(const_cast<char *>(g_undefined[i].key));
    }
    // Slot blocks are freed only after the strings their slots held.
    for (char **block : g_slot_blocks)
        mem_free(block);
    g_slot_blocks.clear();
    if (g_undefined)
        mem_free(g_undefined);
    g_undefined = nullptr;
    g_nundefined = g_undefined_room = 0;
    g_undefined_slots = nullptr;
    g_slots_left = 0;
    g_adding = g_loading_remote = false;
}
