// Support of the fuzz targets of the ERP runtime's network clients: an ERP root and user for the
// run, and a way back from a lost connection.
//
// A lost connection ends the process by design (ipc_connection_lost runs the loss hooks and the
// exit handlers, then exits). The targets register an exit handler that throws ConnectionLost
// instead, so a short reply ends only the input that carried it; the target catches it and closes
// what the client left open with closeClientState().
#pragma once

namespace qk::fuzz {

struct ConnectionLost {};

// Once per run: $KSE below the scratch root, the ERP user "fuzz" (lib/user/ufuzz) read in, and the
// exit handler that throws ConnectionLost.
void setUpErpRuntime();

// Closes every remote-file stream, detaches the file servers and closes every IPC connection that
// is still open, as after a lost connection. Leaves nothing to flush that could be lost again.
void closeClientState();

} // namespace qk::fuzz
