// Resets of the IPC layer's process-wide state, for the unit tests only.
#pragma once

// Forgets lib/ipc_info, the remote-information file and the local host name.
void ipc_reset_for_test();
// Empties the services cache.
void ipc_services_reset_for_test();
