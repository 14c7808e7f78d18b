// The program callbacks of vh: the service's start and run, the listener and
// the processor affinity.
#pragma once

#include "qkwin/types.h"

inline constexpr const char *kVhServiceName = "Vuvo Kelm Server";
inline constexpr const char *kVhTcpService = "InfoKelmService";
// How long a stop waits for the requests being served (system time) before it
// ends them. With the end of those requests and their workers (kStopCutMs) it
// stays well under the stop timeout of systemd/vh.service and the wait of
// vh -stop (30 s each): the rest is room for the process's own end on a busy
// host.
inline constexpr int kStopDrainMs = 20000;

// Reads the settings, adds the program's folder to the library search and
// starts the listener thread; false (with an error event) when it cannot.
bool ValeHarbordInit();
// Waits for the stop event; then stops accepting, ends the connections whose
// requests are still arriving, lets the requests being served finish within
// kStopDrainMs and ends the rest with an error line, and the workers that
// they started (endRequestsLeft); one event says how many requests the stop
// ended.
void ValeHarbordRun(HANDLE stopEvent);
// Thread entry: accepts connections until the stop, one thread each (see
// Listener); greets every connection at once, so none is left ungreeted.
void SocketListener(int listeningSocket);
// Applies the mask configured under ProcessAffinity for the service (or its
// "default"), writing 0 for each value that is missing; true when nothing had
// to change or the mask was set.
bool Win32ProcessAffinity(const char *serviceName);
