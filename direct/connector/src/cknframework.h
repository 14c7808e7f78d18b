// The framework use count: the first KNInitFramework (and the first after
// the count went back to 0) reads the settings; the count releases nothing.
#pragma once

#include "cknsettings.h"

#include <cstdint>
#include <mutex>

class CKnFramework {
  public:
    void init(CKnSettings &settings);
    void free();
    void kill();
    uint32_t count();

  private:
    std::mutex m_lock;
    uint32_t m_count = 0;
};
