#include "xmldriverstate.h"
#include "xmldriverstatus.h"
#include "xmlsource.h"

// Until the job portal is bound, a repository file cannot be fetched.
int fetchRepositoryFile(const char *, const char *, const char *) {
    driverLog("----- ERROR -----\n%s\n-----------------\n", "");
    return XD_GATEWAY_FAILED;
}
