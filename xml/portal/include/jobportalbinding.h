// The job portal (qkjobportal) bound by name: all 28 KG entries, plain and T
// forms; a call through an unbound entry answers KG_BAD_ARGUMENTS (2002).
#pragma once

#include "clibrarybinding.h"
#include "kgapi.h"

QK_DEFINE_BINDING(JobPortalBinding, "qkjobportal.dll", QK_JOBPORTAL_ENTRIES, KG_BAD_ARGUMENTS);
