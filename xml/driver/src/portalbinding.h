// The job portal (qkjobportal) bound by name: all 28 entries of its family.
// The driver calls KGGetFile and KGGetErrorString; a call through an unbound
// entry answers 2002 (KGGetErrorString then writes nothing). The library is
// loaded on the first call and stays loaded to the end of the process.
#pragma once

#include "clibrarybinding.h"
#include "kgapi.h"

QK_DEFINE_BINDING(PortalBinding, "qkjobportal.dll", QK_JOBPORTAL_ENTRIES, KG_BAD_ARGUMENTS);
