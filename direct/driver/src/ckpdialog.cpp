/*
 * Runs a resource dialog under a busy flag of its kind: the constructor claims the flag and loads
 * the model, run shows it, and the destructor frees the flag only if it claimed it.
 */
#include "ckpdialog.h"

#include "ckpdriver.h"

#include "qkwin/resource.h"

CKPDialogRun::CKPDialogRun(std::atomic<bool> &busy, uint32_t dialogId) : m_busy(busy) {
    // Only the run that turns the flag from false to true owns it; any other run keeps no model,
    // so run gives -1.
    bool expected = false;
    if (!m_busy.compare_exchange_strong(expected, true))
        return;
    m_owner = true;
    if (const qk::ResourceTable *table = getResMgr().getInstance())
        m_model = qk::DialogModel::fromTable(*table, dialogId);
}

CKPDialogRun::~CKPDialogRun() {
    if (m_owner)
        m_busy.store(false);
}

int CKPDialogRun::run() { return m_model ? qk::uiHost().runDialog(*m_model) : -1; }

SAnsiString dialogText(const qk::DialogModel &dialog, int32_t id) {
    std::string text = dialog.text(id);
    if (text.size() > SQL_ERROR_TEXT_SIZE - 1)
        text.resize(SQL_ERROR_TEXT_SIZE - 1);
    return SAnsiString(text.c_str());
}

void showStatusBox(uint32_t status) {
    char text[SQL_ERROR_TEXT_SIZE] = {};
    mapStatus(status, text);
    qk::uiHost().messageBox(text, "", qk::BoxButtons::Ok);
}
