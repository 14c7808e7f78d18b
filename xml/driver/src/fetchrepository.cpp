/*
 * Copies a file from the job portal's repository to a local path through the portal binding,
 * turning the portal's status into a driver status and writing the portal's text of any failure
 * into the driver log.
 */
#include "jobportalbinding.h"
#include "xmldriverstate.h"
#include "xmldriverstatus.h"
#include "xmlsource.h"

int fetchRepositoryFile(const char *token, const char *repositoryPath, const char *localPath) {
    JobPortalBinding &portal = JobPortalBinding::instance();
    PortalStatus status = portal.KGGetFile(token, repositoryPath, localPath);
    if (status == KG_SUCCESS)
        return XD_SUCCESS;
    // Unbound, the portal writes no text: the entry is logged empty.
    char text[255] = {};
    portal.KGGetErrorString(status, text, static_cast<uint16_t>(sizeof text));
    driverLog("----- ERROR -----\n%s\n-----------------\n", text);
    return XD_GATEWAY_FAILED;
}
