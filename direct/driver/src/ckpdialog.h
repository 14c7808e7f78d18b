// One run of a dialog of the status resource library. The dialog's data
// lives in its model and the caller's data record, never in a process-wide
// slot; a second dialog of a kind while one runs cannot be shown (-1).
#pragma once

#include "sstring.h"

#include "qkwin/uihost.h"

#include <atomic>
#include <memory>

class CKPDialogRun {
  public:
    // busy: the flag of the dialog's kind.
    CKPDialogRun(std::atomic<bool> &busy, uint32_t dialogId);
    ~CKPDialogRun();
    CKPDialogRun(const CKPDialogRun &) = delete;
    CKPDialogRun &operator=(const CKPDialogRun &) = delete;

    // The model to set handlers on; null when the dialog cannot be shown.
    qk::DialogModel *model() { return m_model.get(); }
    // Runs it modally: its end code, or -1.
    int run();

  private:
    std::atomic<bool> &m_busy;
    bool m_owner = false;
    std::unique_ptr<qk::DialogModel> m_model;
};

// The text of an edit, at most 254 bytes.
SAnsiString dialogText(const qk::DialogModel &dialog, int32_t id);
// An OK box without caption with the message of a status.
void showStatusBox(uint32_t status);
