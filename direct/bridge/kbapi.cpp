// The KB entry points: each checks its handle and arguments, calls into the
// bridge's classes, catches what must not escape and answers a DirectStatus.

#define QK_BUILDING_BRIDGE
#include "kbapi.h"

#include "kbframework.h"
#include "kbrecords.h"

KBAPI uint32_t KBInitFramework(void) {
    try {
        return getBridgeOrbManager().acquire();
    } catch (...) {
        return DS_EXCEPTION;
    }
}

KBAPI void KBFreeFramework(void) {
    try {
        getBridgeOrbManager().release();
    } catch (...) {
    }
}

KBAPI void KBKillFramework(void) {
    try {
        getBridgeOrbManager().kill();
    } catch (...) {
    }
}

KBAPI void KBFreeCompDesc(char **text) { kbFreeText(text); }

// One function under both names.
extern "C" __attribute__((visibility("default"), alias("KBFreeCompDesc"))) void KBFreeMemoText(char **text);

KBAPI void KBFreeTableList(char ***names, char ***descriptions, uint32_t count) {
    kbFreeTableList(names, descriptions, count);
}

KBAPI void KBFreeTableDescription(char *description) { kbFreeText(&description); }

KBAPI void KBFreeTableInfo(KbTableInfo **info) { freeTableInfo(info); }

KBAPI void KBFreeFieldValues(uint32_t count, void ***buffers, uint32_t **sizes) {
    kbFreeFieldValues(count, buffers, sizes);
}

KBAPI void KBFreeTableLinkPathInfo(KbLinkPathInfo **info) { freeLinkPathInfo(info); }

// The trace hook: the bridge hands it diagnostic texts; it records nothing.
KBAPI void KBTest(const char *, ...) {}
