// Logical file names: options ("{nolog}", "{nosyslog}", "{nofdlog}", "{package=P}", "{cnum=N}"),
// ";" alternatives, and kinds (F_OBJ:name ...) mapped to directories by the definition files
// lib/fd<pacc>.6.1, lib/isamdef6.1 and lib/auditdef6.1 under the root.
#pragma once

#define F_OBJ 0x1
#define F_FORM 0x2
#define F_MENU 0x4
#define F_BRDD 0x8
#define F_SRC 0x10
#define F_AUD 0x20
#define F_TABL 0x40

#define EXPL_NOLOG 0x1
#define EXPL_NOFDLOG 0x2
#define EXPL_NOSYSLOG 0x4

struct def_entry {
    const char *paths; // ":"-separated directories
    const char *key;
};

struct def_table {
    def_entry *entries;
    int count;  // -1 until loaded
    char *host; // host of a remote definition file, or null
    char package[32];
    int loaded;
    def_table *next;
};

// The caller's iteration record; zero it before the first call for a name.
struct explode_state {
    int started;
    int counter; // 1 for the first candidate of an alternative
    int in_progress;
    int kind_seen;
    int options;     // EXPL_*
    int kind;        // F_* or 0
    const char *alt; // the current alternative within name
    char last[256];  // the last candidate
    def_table *table;
    int company;
    // working fields
    const char *name; // the name after its options
    char package[32];
    char host[32];  // host of the current alternative, or ""
    char item[256]; // the current alternative's name part (after "KIND:")
    const char *entry_paths;
};

// Produces the next candidate path of a logical name into out (at most 255 characters):
// 1, or 0 when there are no more (after the messages that the options allow). A non-zero
// stop ends the iteration. caller is the keyword of the messages (the stream layer: "sopen").
// The errno left by the caller's last failed open decides the final message.
int _explode(const char *caller, const char *name, char *out, int stop, explode_state *state);

// Expands ${NAME} references ("/" form of KSE and KSE_TMP); variables after a "!" stay as
// they are up to the next ":". 1, or 0 for a variable without a value or an unclosed reference.
int al_expand_vars(const char *text, char *out, int size = 256);

// The file-device table of a package combination (empty: the user's), loaded on first use.
def_table *fd_table_for(const char *package);

// Reads a definition file into table: 0 / -1.
int def_table_load(def_table *table, const char *path, int is_isam, int remote_is_error);
