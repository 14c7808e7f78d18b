// The template generator (qktemplategen) bound by name: its 5 CT entries; a
// call through an unbound entry answers 235.
#pragma once

#include "clibrarybinding.h"
#include "ctapi.h"

#define QK_TEMPLATEGEN_ENTRIES(X)                                                                            \
    X(CTGetErrorString)                                                                                      \
    X(CTInitConverter)                                                                                       \
    X(CTCleanUpConverter)                                                                                    \
    X(CTSetZPSInfo)                                                                                          \
    X(CTGenerateReportTemplate)

QK_DEFINE_BINDING(TemplateGenBinding, "qktemplategen.dll", QK_TEMPLATEGEN_ENTRIES, CT_INTERNAL_ERROR);
