// The program callbacks of vh: the service's start and run, the listener and
// the processor affinity.
#pragma once

#include "qkwin/types.h"

inline constexpr const char *kVhServiceName = "Vuvo Kelm Server";
inline constexpr const char *kVhTcpService = "InfoKelmService";
// Connections served at once (see ConnectionSlots): when all are taken, a new
// connection takes the slot of the slowest one whose request is still
// arriving, or is refused with an error line.
inline constexpr int kMaxConnections = 64;

// Reads the settings, adds the program's folder to the library search and
// starts the listener thread; false (with an error event) when it cannot.
bool ValeHarbordInit();
// Waits for the stop event.
void ValeHarbordRun(HANDLE stopEvent);
// Thread entry: accepts connections for the life of the process, one thread each; never waits for a
// slot, so no connection is left ungreeted.
void SocketListener(int listeningSocket);
// Applies the mask configured under ProcessAffinity for the service (or its
// "default"), writing 0 for each value that is missing; true when nothing had
// to change or the mask was set.
bool Win32ProcessAffinity(const char *serviceName);
