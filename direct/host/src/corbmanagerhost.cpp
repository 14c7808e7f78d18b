#include "corbmanagerhost.h"

#include "cworkersettings.h"

#include "qkwin/namedpipe.h"
#include "qkwin/process.h"

#include <string>

OrbOptions hostOrbOptions() {
    std::string path = qk::pipeSocketPath("qkdirecthost-" + std::to_string(GetCurrentProcessId()));
    if (path.empty()) // no folder of ours for the socket: the ORB is not to start
        return {{"endPoint", "giop:unix:/nonexistent/qkdirecthost"}};
    return {{"endPoint", "giop:unix:" + path}};
}

COrbManager &getOrbManager() {
    static COrbManager manager([] { getWorkerSettings().read(); }, hostOrbOptions);
    return manager;
}
