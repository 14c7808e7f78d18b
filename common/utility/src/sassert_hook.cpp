/*
 * Passes a failed check to SAssertFailed with the caller's line unless SAssertEnabled turns the
 * module off; a null message selects the overload that takes none.
 */
#include "sassert_hook.h"

#include "sdebugsettings.h"

void utilityAssert(const char *module, const char *condition, const char *message,
                   std::source_location where) {
    if (!SAssertEnabled(module))
        return;
    int line = static_cast<int>(where.line());
    if (message)
        SAssertFailed(module, line, condition, message);
    else
        SAssertFailed(module, line, condition);
}
