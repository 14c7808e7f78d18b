/*
 * Keeps a count of users of one ORB. The first acquire reads the settings and creates the ORB;
 * later acquires only count. The last release, or kill, destroys it through destroyOrb. Each
 * public method takes the recursive lock, so initOrb can take it again inside acquire.
 */
#include "corbmanager.h"

#include "sstring.h"

namespace {

// Held while the manager's lock is.
const char kOrbVersion[] = "3.3.2 - Modified by Pellmar Software";

} // namespace

COrbManager::COrbManager(std::function<void()> readSettings, std::function<OrbOptions()> options)
    : m_readSettings(std::move(readSettings)), m_options(std::move(options)) {}

COrbManager::~COrbManager() {
    if (m_orb)
        CORBA::release(m_orb);
}

DirectStatus COrbManager::acquire() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // A failed init leaves the count at 0, so the next acquire reads the settings and tries again.
    if (m_useCount == 0) {
        if (m_readSettings)
            m_readSettings();
        DirectStatus status = initOrb(nullptr);
        if (status != DS_OK)
            return status;
    }
    m_useCount++;
    return DS_OK;
}

void COrbManager::endOrb() {
    // The member is cleared before the destroy, so getOrb returns nil from here on.
    CORBA::ORB_ptr orb = m_orb;
    m_orb = nullptr;
    if (orb)
        destroyOrb(orb);
}

void COrbManager::release() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // A release at a count of 0 does nothing, so the counter cannot wrap below zero.
    if (m_useCount > 0 && --m_useCount == 0)
        endOrb();
}

void COrbManager::kill() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_useCount == 0)
        return;
    m_useCount = 0;
    endOrb();
}

DirectStatus COrbManager::initOrb(const char *configFileName) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    SAnsiString name;
    try {
        name = configFileName;
    } catch (const SBadAlloc &) {
        return DS_NO_MEMORY;
    }
    // With no config file there is one argument, which CORBA_ORB_init drops. With a file, the
    // arguments are "-ORBconfig <name>" and argc is 2.
    const char *argv[2] = {"-ORBthreaded", nullptr};
    int argc = 1;
    if (!name.isEmpty()) {
        argv[0] = "-ORBconfig";
        argv[1] = name.c_str();
        argc = 2;
    }
    CORBA::ORB_ptr orb = CORBA_ORB_init(argc, argv, "", kOrbVersion, m_options ? m_options() : OrbOptions());
    if (m_orb)
        CORBA::release(m_orb);
    m_orb = CORBA::is_nil(orb) ? nullptr : orb;
    return m_orb ? DS_OK : DS_ORB_INIT;
}

CORBA::ORB_ptr COrbManager::getOrb() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_orb ? m_orb : CORBA::ORB::_nil();
}

uint16_t COrbManager::getUseCount() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_useCount;
}
