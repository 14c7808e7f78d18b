// The job portal bound by name from the output folder, as the libraries and
// programs that use it bind it: all 28 entries of its family header.
#pragma once

#include "clibrarybinding.h"
#include "kgapi.h"

QK_DEFINE_BINDING(PortalTestBinding, "qkjobportal.dll", QK_JOBPORTAL_ENTRIES, KG_BAD_ARGUMENTS);

inline PortalTestBinding &kg() {
    static PortalTestBinding *binding = [] {
        auto *b = new PortalTestBinding;
        b->setPath(QK_BIN_DIR "/");
        return b;
    }();
    return *binding;
}
