// Results of the driver's classes: an engine code (0 success, 2 out of
// memory, 7 failed without text) or a driver status of 3000 and above that
// the entry layer maps to an engine code and its message text.
#pragma once

#include <cstdint>

typedef uint32_t KPResult;

inline constexpr KPResult KP_OK = 0;
inline constexpr KPResult KP_NO_MEMORY = 2;
inline constexpr KPResult KP_FAILED = 7;

// Driver statuses.
enum : KPResult {
    KP_TABLE_NOT_PERMITTED = 3007,
    KP_NO_LEVELS = 3010,
    KP_OUTER_LINK = 3011,
    KP_COMPNR_IN_LINK = 3012,
    KP_COMPNR_IN_SORT = 3013,
    KP_ELEMENT_NOT_ALLOWED = 3014,
    KP_LOOKUP_VALUE = 3016,
    KP_FUNCTION_DEFINITION = 3020,
    KP_UNKNOWN_EXPRESSION = 3021,
    KP_CONVERSION_FAILED = 3030,
    KP_DATETIME_BOUND = 3031,
};

inline bool isDriverStatus(KPResult r) { return r >= 3000; }
