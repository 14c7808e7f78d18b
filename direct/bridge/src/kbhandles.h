// The process's table of live bridge objects behind the KB handles.
#pragma once

#include "cbridgeobject.h"
#include "kbapi.h"
#include "kbhandletable.h"

KbHandleTable<CBridgeObject> &getBridgeHandles();

inline uintptr_t kbHandleId(KbHandle handle) { return reinterpret_cast<uintptr_t>(handle); }
inline KbHandle kbHandleOf(uintptr_t id) { return reinterpret_cast<KbHandle>(id); }
