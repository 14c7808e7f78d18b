// Test seam of the remote files: attach file servers through a function of the test instead of
// the IPC layer. Null restores the IPC layer.
#pragma once

struct STRM;

using rfile_attach_fn = int (*)(const char *server, STRM *streams[2]);
void rfile_set_attach(rfile_attach_fn fn);
// The list of attached file servers, newest first.
struct host_node *rfile_node_list();
