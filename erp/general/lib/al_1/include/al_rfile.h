// Remote files through the ERP file server: "machine!file_path" and
// ":user:passwd:kse@machine!file_path" names open as streams whose transfers are commands to the
// file server fs<release> on that machine, attached once per host and logon name.
#pragma once

#include "al_strm.h"

#include <cstdint>

// File-server commands.
#define RF_OPEN 100
#define RF_CLOSE 101
#define RF_READ 102
#define RF_WRITE 103
#define RF_SEEK 104
#define RF_ACCESS 105
#define RF_FSTAT 108
#define RF_END 127

// One attached file server.
struct host_node {
    char host[32];
    char logon_name[32];    // "" for "machine!file_path" names
    STRM *in;               // replies
    STRM *out;              // commands
    struct host_node *next; // newest first
};

// Finds or attaches the file server of a remote name; null for a local name or a failed attach.
struct host_node *host_node(const char *name);
// Expands the name like sopen and gives the node of the first candidate that yields one.
struct host_node *host_explode_node(const char *name);

// expanded holds the candidate's expanded form (256 bytes) and receives "host!" and the server's
// expanded path.
int r_open(STRM *s, const char *name, char *expanded, int oflags, int perm);
int r_read(intptr_t handle, void *buf, int count);
int r_write(intptr_t handle, const void *buf, int count);
long r_lseek(intptr_t handle, long offset, int whence);
int r_close(intptr_t handle);
int r_path_cmd(int command, const char *name, int mode);
// The file status of a remote stream into status (a struct stat).
int r_fstat(STRM *s, void *status);
// Ends every file-server connection.
void host_node_detach_all();
// The socket or pipe descriptor of an IPC connection record, or -1 (the IPC layer's).
int ipc_stream_fd(intptr_t connection);
