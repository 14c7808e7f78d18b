/*
 * Counts references with atomic increments and decrements. The object deletes itself when Release
 * brings the count to zero, and the destructor reports a count that is not zero.
 */
#include "refcount.h"

#include "sassert_hook.h"

namespace {
const char kModule[] = "refcount";
}

LONG CRefCount::AddRef() { return InterlockedIncrement(&m_lRefCount); }

LONG CRefCount::Release() {
    LONG count = InterlockedDecrement(&m_lRefCount);
    if (count == 0)
        delete this;
    return count;
}

CRefCount::~CRefCount() {
    if (SNonInterlockedRead(&m_lRefCount) != 0)
        utilityAssert(kModule, "SNonInterlockedRead(&m_lRefCount) == 0");
}

void CRefPtrReportNull() { utilityAssert(kModule, "m_p!=NULL"); }
