// COrbManager: the process-wide, counted owner of the ORB, shared by the host
// process and the bridge library. The first acquisition reads the process's
// settings and initialises the ORB; the release that brings the count to 0
// (or kill) shuts the ORB down and destroys it, so a later acquisition makes
// a new one. Every operation runs under the manager's lock.
#pragma once

#include "knapi.h"
#include "orbcompat.h"

#include <mutex>

#include <cstdint>
#include <functional>

class COrbManager {
  public:
    // readSettings runs at each first acquisition, before the ORB is
    // initialised; options gives the process's ORB options at that moment.
    COrbManager(std::function<void()> readSettings, std::function<OrbOptions()> options);
    virtual ~COrbManager();
    COrbManager(const COrbManager &) = delete;
    COrbManager &operator=(const COrbManager &) = delete;

    // Counts one use; the first initialises the ORB. 200, or the status of
    // initOrb with the count unchanged.
    DirectStatus acquire();
    // Drops one use; the last ends the ORB. Nothing at 0.
    void release();
    // Drops every use and ends the ORB. Nothing at 0.
    void kill();
    // Initialises the ORB, with a configuration file when one is named.
    // 200; 203 when the name cannot be taken; 2010 when the ORB refuses.
    DirectStatus initOrb(const char *configFileName);

    // The ORB while acquired (not duplicated), else nil.
    CORBA::ORB_ptr getOrb();
    uint16_t getUseCount();

  private:
    void endOrb();

    std::recursive_mutex m_lock;
    uint16_t m_useCount = 0;
    CORBA::ORB_ptr m_orb = nullptr;
    std::function<void()> m_readSettings;
    std::function<OrbOptions()> m_options;
};
