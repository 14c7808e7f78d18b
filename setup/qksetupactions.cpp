// The exported custom actions: each runs its action and lets no exception
// out to the installer.
#include "qksetupactions.h"

#include "actions.h"

#include "qkwin/guarded.h"

#define QK_EXPORT_ACTION(name)                                                                               \
    extern "C" __attribute__((visibility("default"))) UINT __stdcall name(MSIHANDLE hInstall) {              \
        return qk::guardedOr(0, [hInstall] { return setup::name(hInstall); });                               \
    }

QK_SETUP_ACTIONS(QK_EXPORT_ACTION)
