#include "physdbfilehandle.h"

#include "ckpsqlengine.h"

PhysDbFileHandle::~PhysDbFileHandle() { reset(); }

KPResult PhysDbFileHandle::setAlias(const char *name) {
    if (!name || !alias.isEmpty() || effectiveAlias() == name)
        return KP_OK;
    try {
        alias = name;
    } catch (const SBadAlloc &) {
        return KP_NO_MEMORY;
    }
    return KP_OK;
}

void PhysDbFileHandle::reset() {
    delete engine;
    engine = nullptr;
    readInfo.clear();
}
