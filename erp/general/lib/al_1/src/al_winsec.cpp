// Security attributes of the named objects that the runtime shares between its processes.
#include "al_wutil.h"

#include "al_log.h"

#include <cerrno>

int WinSecurityAllowAll(SECURITY_ATTRIBUTES *attributes, void *descriptor) {
    if (!attributes) {
        Log_mesg(__FILE__, __LINE__, "ipc", 0, "InitializeSecurityDescriptor failed: error %d", EINVAL);
        return 0;
    }
    attributes->nLength = sizeof *attributes;
    attributes->lpSecurityDescriptor = descriptor;
    attributes->bInheritHandle = FALSE;
    return 1;
}
