// The job portal bound by name from the output folder, as the libraries and
// programs that use it bind it: all 28 entries of its family header.
#pragma once

#include "jobportalbinding.h"

inline JobPortalBinding &kg() {
    static JobPortalBinding *binding = [] {
        auto *b = new JobPortalBinding;
        b->setPath(QK_BIN_DIR "/");
        return b;
    }();
    return *binding;
}
