// Remote files through the ERP file server: the transfer functions of remote streams.
//
// This is the least the stream layer needs: no file server is attached yet, so every remote
// operation fails with errno EHOSTUNREACH.
#pragma once

#include <cstdint>

struct STRM;

int r_open(STRM *s, const char *name, char *expanded, int oflags, int perm);
int r_read(intptr_t handle, void *buf, int count);
int r_write(intptr_t handle, const void *buf, int count);
long r_lseek(intptr_t handle, long offset, int whence);
int r_close(intptr_t handle);
int r_path_cmd(int command, const char *name, int mode);
int r_fstat(STRM *s, void *status);
// Ends every file-server connection.
void host_node_detach_all();
// The socket or pipe descriptor of an IPC connection record, or -1.
int ipc_stream_fd(intptr_t connection);
