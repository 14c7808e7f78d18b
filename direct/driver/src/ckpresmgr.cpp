/*
 * Wraps the process's resource manager for the status library and remembers whether init
 * succeeded, so that lookups answer null or empty text until it has and release does nothing.
 */
#include "ckpresmgr.h"

#include "erpresmanager.h"

bool CKPResMgr::init(const char *directory, const char *baseName) {
    m_initialised = CERPResManager::Init(directory, baseName ? baseName : "qkdirectstatus", nullptr);
    return m_initialised && CERPResManager::GetInstance() != nullptr;
}

void CKPResMgr::release() {
    if (m_initialised)
        CERPResManager::Release();
    m_initialised = false;
}

const qk::ResourceTable *CKPResMgr::getInstance() const {
    return m_initialised ? CERPResManager::GetInstance() : nullptr;
}

SAnsiString CKPResMgr::loadString(UINT id) const {
    return m_initialised ? CERPResManager::LoadString(id) : SAnsiString();
}
