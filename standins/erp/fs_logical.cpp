// Expands logical file names with the ERP runtime's own rules, the root as $KSE.
#include "fs_logical.h"

#include "al_explode.h"

#include <cstdlib>
#include <unistd.h>

std::string fs_logical_name(const std::string &root, const std::string &path) {
    size_t colon = path.find(':');
    size_t kind = path.find("F_");
    if (colon == std::string::npos || kind == std::string::npos || kind > colon)
        return path;
    static bool once = false;
    if (!once) {
        // The definition files are this installation's: no fallback to another machine.
        setenv("KSE", root.c_str(), 1);
        unsetenv("KSE_REM");
        once = true;
    }
    std::string name = "{nofdlog}{nolog}" + path;
    explode_state state{};
    char candidate[256];
    while (_explode("fs", name.c_str(), candidate, 0, &state)) {
        if (access(candidate, F_OK) == 0) {
            _explode("fs", name.c_str(), candidate, 1, &state);
            return candidate;
        }
    }
    return path;
}
