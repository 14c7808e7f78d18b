// CTransactionIdMgr: the bridge's transaction ids (1 upwards, 1 again after
// 0xFFFFFFFF, an id still mapped skipped) and their map to the host's ids.
#pragma once

#include <cstdint>
#include <map>

class CTransactionIdMgr {
  public:
    uint32_t getNewId();
    // False when the id is already mapped.
    bool add(uint32_t id, uint32_t remoteId);
    void remove(uint32_t id) { m_map.erase(id); }
    bool lookup(uint32_t id, uint32_t &remoteId) const;

    // For tests: the id that getNewId tries next.
    void setNextId(uint32_t id) { m_nextId = id; }

  private:
    std::map<uint32_t, uint32_t> m_map;
    uint32_t m_nextId = 1;
};
