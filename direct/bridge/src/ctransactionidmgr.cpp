/*
 * Hands out bridge transaction ids by counting upward, skipping 0 and any id still mapped, and
 * keeps each id's host id until it is removed.
 */
#include "ctransactionidmgr.h"

#include "kbtrace.h"

uint32_t CTransactionIdMgr::getNewId() {
    for (;;) {
        uint32_t candidate = m_nextId;
        // A candidate of 0xFFFFFFFF is returned while the counter moves on to 1.
        m_nextId = candidate == 0xFFFFFFFFu ? 1 : candidate + 1;
        if (candidate != 0 && !m_map.count(candidate))
            return candidate;
        if (candidate != 0)
            kbTrace("CTransactionIdMgr::getNewId: %d still in use!\n", candidate);
    }
}

// A duplicate id is refused, and its first mapping is kept.
bool CTransactionIdMgr::add(uint32_t id, uint32_t remoteId) { return m_map.emplace(id, remoteId).second; }

bool CTransactionIdMgr::lookup(uint32_t id, uint32_t &remoteId) const {
    auto it = m_map.find(id);
    if (it == m_map.end())
        return false;
    remoteId = it->second;
    return true;
}
