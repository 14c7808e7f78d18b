// The services database: service names to TCP/UDP ports. The machine-state folder's
// etc/services is read before the system's /etc/services, so tests and the demo name their own
// ports without touching the machine's file.
#pragma once

#include <string>

namespace qk {

// The port (host byte order) of a service named by its name or one of its aliases for the
// protocol ("tcp", "udp"; exact, case-sensitive as in the services file), looked up in
// $QK_ROOT/etc/services and then /etc/services; -1 when neither file names it.
int getServiceByName(const char *name, const char *proto);

// The same lookup in one file of the services format; -1 when it lacks the entry or cannot be read.
int getServiceByNameIn(const std::string &file, const char *name, const char *proto);

} // namespace qk
