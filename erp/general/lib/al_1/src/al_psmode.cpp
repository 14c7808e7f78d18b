// The porting-set mode, decided from where the installation keeps one of its object files.
#include "al_psmode.h"

#include "al_explode.h"
#include "al_log.h"
#include "al_strm.h"
#include "al_user.h"
#include "al_util.h"

#include <cstdio>
#include <cstring>

namespace {

bool g_decided = false;
int g_mode = 0; // 1 = "6.1b", 0 = "6.1c"

} // namespace

// Tries each expansion of logical_name in the order _explode gives them and stops at the first one
// that opens for reading. path is emptied first, so a failure leaves "". On success, sopen_path's
// text is used, or the candidate when that is empty.
int _find_object(const char *logical_name, char *path, int size) {
    if (path && size > 0)
        path[0] = '\0';
    if (!logical_name || !path || size < 1)
        return 0;
    explode_state state = {};
    char candidate[256];
    while (_explode("_find_object", logical_name, candidate, 0, &state)) {
        STRM *s = sopen(candidate, "r");
        if (s) {
            sopen_path(path, size);
            if (!path[0])
                al_strncpy(path, candidate, size - 1, 1);
            sclose(s);
            _explode("_find_object", logical_name, candidate, 1, &state);
            return 1;
        }
    }
    return 0;
}

int obj_find(const char *name, char *path, int size) {
    char logical[300];
    // A null name becomes the logical name "F_OBJ:".
    snprintf(logical, sizeof logical, "F_OBJ:%s", name ? name : "");
    return _find_object(logical, path, size);
}

// After upper-casing, a found path containing TTB40_C or TTB40C_C gives mode 0, and any other
// found path gives 1. The "Install" package combination skips the lookup and gives 0. If the
// object is not found, it logs, returns false and leaves the mode unchanged.
bool determine_psmode() {
    if (strcmp(user_package_comb(), "Install") == 0) {
        g_mode = 0;
        g_decided = true;
        return true;
    }
    char path[512];
    if (!obj_find("ottiex1287", path, sizeof path)) {
        Log_mesg(__FILE__, __LINE__, "determine_psmode", 0, "Could not explode '%s'", "F_OBJ:ottiex1287");
        return false;
    }
    al_strupper(path);
    g_mode = (strstr(path, "TTB40_C") || strstr(path, "TTB40C_C")) ? 0 : 1;
    g_decided = true;
    return true;
}

int al_psmode() { return g_mode; }

void al_psmode_reset_for_test() {
    g_decided = false;
    g_mode = 0;
}
