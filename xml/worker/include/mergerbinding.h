// The report merger (qktemplatemerge) bound by name: its 4 fnKm entries; a
// call through an unbound entry answers 0 (fnKmGetObject, fnKmCmbRpt) or
// does nothing.
#pragma once

#include "clibrarybinding.h"
#include "kmapi.h"

#define QK_MERGER_ENTRIES(X)                                                                                 \
    X(fnKmGetObject)                                                                                         \
    X(fnKmFreeObject)                                                                                        \
    X(fnKmGetError)                                                                                          \
    X(fnKmCmbRpt)

QK_DEFINE_BINDING(MergerBinding, "qktemplatemerge.dll", QK_MERGER_ENTRIES, 0);
