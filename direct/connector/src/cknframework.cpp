/*
 * Counts framework users under one mutex: only an init that finds the count at zero reads the
 * settings, free stops at zero, and kill resets it.
 */
#include "cknframework.h"

void CKnFramework::init(CKnSettings &settings) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_count == 0)
        settings.read();
    m_count++;
}

void CKnFramework::free() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_count > 0)
        m_count--;
}

void CKnFramework::kill() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_count = 0;
}

uint32_t CKnFramework::count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}
