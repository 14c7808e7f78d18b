#include "ckpfetchoptions.h"

#include "ckpdialog.h"

namespace {
constexpr int32_t kFilterEdit = 13471;
std::atomic<bool> fetchOptionsBusy{false};
} // namespace

// Runs dialog 13470 with one edit for the table filter. data.filter follows the edit on each
// change and is read once more on OK. A null model from the dialog run gives -1 without showing
// anything.
int runFetchOptionsDialog(CKPFetchOptionsDialogData &data) {
    CKPDialogRun run(fetchOptionsBusy, 13470);
    qk::DialogModel *dialog = run.model();
    if (!dialog)
        return -1;
    dialog->onInit = [&](qk::DialogModel &m) {
        m.setText(kFilterEdit, data.filter.c_str());
        m.enable(IDOK, true);
    };
    dialog->onEditChange = [&](qk::DialogModel &m, int32_t id) {
        if (id == kFilterEdit)
            data.filter = dialogText(m, kFilterEdit);
    };
    dialog->onCommand = [&](qk::DialogModel &m, int32_t id) {
        if (id == IDOK) {
            data.filter = dialogText(m, kFilterEdit);
            m.end(IDOK);
        } else if (id == IDCANCEL) {
            m.end(IDCANCEL);
        }
    };
    return run.run();
}
