// Compiled, never linked: the records of the driver interface with 4-byte
// stand-ins for their pointers, so the header's assertions of the documented
// 32-bit offsets and sizes are checked on this machine too.
#include <cstdint>

#define SQLDRIVER_PTR(T) uint32_t
#define SQLDRIVER_RECORDS_ONLY
#include "qkengine/sqldriver.h"

static_assert(sizeof(SQLDRIVER_PTR(char)) == 4, "the 32-bit offsets are checked");
