// The exported custom actions: each runs its action and lets no exception
// out to the installer.
#include "qksetupactions.h"

#include "actions.h"

#define QK_EXPORT_ACTION(name)                                                                               \
    extern "C" __attribute__((visibility("default"))) UINT __stdcall name(MSIHANDLE hInstall) {              \
        try {                                                                                                \
            return setup::name(hInstall);                                                                    \
        } catch (...) {                                                                                      \
            return 0;                                                                                        \
        }                                                                                                    \
    }

QK_SETUP_ACTIONS(QK_EXPORT_ACTION)
