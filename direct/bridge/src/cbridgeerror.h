// The error record of a bridge object: the last failure's status and up to
// five texts. A successful call never resets it.
#pragma once

#include "knapi.h"

#include <array>
#include <cstdint>
#include <string>

struct CBridgeError {
    uint32_t status = DS_OK;
    std::array<std::string, 5> args;

    // Records the status with the texts (null or missing: none); returns the status.
    uint32_t set(uint32_t newStatus, const char *a1 = nullptr, const char *a2 = nullptr,
                 const char *a3 = nullptr, const char *a4 = nullptr, const char *a5 = nullptr) {
        const char *texts[5] = {a1, a2, a3, a4, a5};
        status = newStatus;
        for (int i = 0; i < 5; i++)
            args[i] = texts[i] ? texts[i] : "";
        return newStatus;
    }
};
