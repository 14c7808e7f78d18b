// The logged-on user as the bridge keeps it: filled by the remote login, the
// ERP generation read right after it.
#pragma once

#include <cstdint>
#include <string>

struct CUserProfile {
    std::string packComb;
    std::string userName;
    char userType = 0;
    char userLang = 0;
    std::string userLocale;
    std::string userZone;
    uint32_t kelmVersion = 0;
};
