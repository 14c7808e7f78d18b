/*
 * Holds the process's single table of bridge objects, made on first use.
 */
#include "kbhandles.h"

KbHandleTable<CBridgeObject> &getBridgeHandles() {
    static KbHandleTable<CBridgeObject> table;
    return table;
}
