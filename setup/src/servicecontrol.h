// The service layer of the actions: start, stop or delete a service and
// follow its state until it settles; record stopped services in a file and
// start them again; entries of the TCP/IP services file.
#pragma once

#include "qkwin/msi.h"
#include "qkwin/service.h"

#include <string>
#include <vector>

#define QK_SERVICE_DELETE 0
#define QK_SERVICE_START 1
#define QK_SERVICE_STOP 2

DWORD ChangeService(MSIHANDLE h, const char *name, int operation);
DWORD WaitForServiceState(MSIHANDLE h, SC_HANDLE service, DWORD wanted, const char *name);
// The result of the stop; a stopped service is added to the list in the file.
DWORD StopService(MSIHANDLE h, const char *name, const char *file);
UINT RestartStoppedServices(MSIHANDLE h, const char *file);
int ConfServiceFile(int add, MSIHANDLE h, const char *name, const char *port, const char *protocol,
                    const char *alias, const char *comment);
DWORD getServiceFilePath(const char *folder, char *out, DWORD size);

namespace setup {

// The services that StopService listed in the file, in the order they stopped.
std::vector<std::string> stoppedServices(const char *file);

// The name and protocol of a services-file line ("name port/protocol
// aliases # comment"); false for comments and lines without a port field.
bool serviceFileEntry(const std::string &line, std::string &name, std::string &protocol);

} // namespace setup
