/*
 * Runs the two database-profile dialogs over a DialogModel. runProfileDialog connects the model's
 * init, edit, selection and command callbacks to a ProfileDialog. ProfileDialog keeps
 * CKPProfileDialogData in step with the edits, and its ProfileRows loads and saves the list view's
 * rows as CDbProfileList files. The Open and Save buttons run runProfileNameDialog, which lists
 * the profile files of a folder, returns a chosen name and, when saving, asks before overwriting
 * an existing file. Handlers end by reading the edits back into the data and recomputing which
 * controls are enabled.
 */
#include "ckpprofiledialog.h"

#include "cdbprofilelist.h"
#include "ckpdialog.h"
#include "ckpdriver.h"
#include "ckplogondialog.h"
#include "ckplogoninfo.h"
#include "dafilehelpers.h"
#include "sfilesys.h"

#include <vector>

namespace {

// The profile dialog's controls are 13441 to 13451; the name dialog's are 13461 to 13464.
enum : int32_t {
    kProfileEdit = 13441,
    kFirstEdit = 13442,
    kSecondEdit = 13443,
    kThirdEdit = 13444,
    kAddButton = 13445,
    kRemoveButton = 13446,
    kUpButton = 13447,
    kDownButton = 13448,
    kOpenButton = 13449,
    kSaveButton = 13450,
    kRowList = 13451,
    kSaveCaption = 13461,
    kOpenCaption = 13462,
    kNameEdit = 13463,
    kNameList = 13464,
};

// One flag per dialog, each passed to CKPDialogRun when that dialog runs.
std::atomic<bool> profileDialogBusy{false};
std::atomic<bool> profileNameDialogBusy{false};

// Works on a copy, so the caller's string stays untouched.
SAnsiString trimmed(SAnsiString text) {
    text.trimLeft();
    text.trimRight();
    return text;
}

// Copies exactly length bytes rather than stopping at the first NUL.
std::string str(const SAnsiString &text) { return std::string(text.c_str(), text.length()); }

// The rows of the list view.
class ProfileRows {
  public:
    explicit ProfileRows(qk::DialogModel &dialog) : m_dialog(dialog) {}

    bool load(const SAnsiString &name) {
        // The list is cleared first, so a failed read leaves it empty rather than showing the
        // previous profile.
        while (m_dialog.rowCount(kRowList) > 0)
            m_dialog.deleteRow(kRowList, 0);
        SAnsiString path;
        CDbProfileList list;
        // Fails when the name gives no profile path or the file cannot be read.
        if (!makeProfilePath(name.c_str(), path) || !list.read(path.c_str()))
            return false;
        for (int i = 0; i < list.getCount(); i++)
            m_dialog.insertRow(kRowList, -1,
                               {str(list.getFirst(i)), str(list.getSecond(i)), str(list.getThird(i))});
        return true;
    }

    bool save(const SAnsiString &name) {
        SAnsiString path;
        if (!makeProfilePath(name.c_str(), path))
            return false;
        CDbProfileList list;
        for (int i = 0; i < m_dialog.rowCount(kRowList); i++) {
            std::vector<std::string> row = m_dialog.row(kRowList, i);
            // Pads short rows with empty strings so that indexes 0 to 2 exist, and drops any extra
            // columns.
            row.resize(3);
            list.addEntry(row[0].c_str(), row[1].c_str(), row[2].c_str()); // a blank field is left out
        }
        return list.write(path.c_str());
    }

    // A row with any field blank after trimming is dropped without notice. atEnd false puts the
    // row at the top.
    void insert(const SAnsiString &first, const SAnsiString &second, const SAnsiString &third, bool atEnd) {
        SAnsiString a = trimmed(first), b = trimmed(second), c = trimmed(third);
        if (a.isEmpty() || b.isEmpty() || c.isEmpty())
            return;
        m_dialog.insertRow(kRowList, atEnd ? -1 : 0, {str(a), str(b), str(c)});
    }

  private:
    qk::DialogModel &m_dialog;
};

} // namespace

bool isValidCompanySelection(const char *text) {
    SAnsiString selection(text);
    // "*" is accepted as it is; any other text must pass isValidCompanyList.
    return selection == "*" || isValidCompanyList(selection.c_str());
}

namespace {

// The handlers of the profile dialog over the profile being edited: its name,
// its rows in the list and the three edits of a new row.
class ProfileDialog {
  public:
    ProfileDialog(CKPProfileDialogData &data, qk::DialogModel &dialog) : data_(data), rows_(dialog) {}

    // Sets the column headers from resource strings and copies the data into the three edits. It
    // then lists the profile, which itself reads data_ rather than the edits.
    void init(qk::DialogModel &m) {
        m.setColumns(kRowList, {str(getResMgr().loadString(13330)), str(getResMgr().loadString(13331)),
                                str(getResMgr().loadString(13332))});
        m.setText(kFirstEdit, data_.first.c_str());
        m.setText(kSecondEdit, data_.second.c_str());
        m.setText(kThirdEdit, data_.third.c_str());
        showProfile(m);
        update(m);
    }

    void editChanged(qk::DialogModel &m, int32_t id) {
        // Only the company edit is checked as it changes. Text that fails the check is replaced by
        // data_.third, the last accepted value.
        if (id == kThirdEdit) {
            // Invalid typing in the company selection is undone.
            SAnsiString text = dialogText(m, kThirdEdit);
            if (isValidCompanySelection(text.c_str()))
                data_.third = text;
            else
                m.setText(kThirdEdit, data_.third.c_str());
        }
        // readBack runs after the check, so data_.third takes the restored text when the typing
        // was refused.
        readBack(m);
        update(m);
    }

    void selectionChanged(qk::DialogModel &m) { update(m); }

    void command(qk::DialogModel &m, int32_t id) {
        switch (id) {
        case IDOK:
            // OK stores the final trimmed edit values before ending, so the caller sees the
            // profile name as shown.
            readBack(m);
            m.end(IDOK);
            return;
        case IDCANCEL:
            m.end(IDCANCEL);
            return;
        case kAddButton:
            addRow(m);
            break;
        case kRemoveButton:
            if (m.selection(kRowList) >= 0)
                m.deleteRow(kRowList, m.selection(kRowList));
            // The selection is cleared after any removal attempt, and update then disables Remove,
            // Up and Down.
            m.select(kRowList, -1);
            break;
        case kUpButton:
        case kDownButton:
            moveRow(m, id == kUpButton ? -1 : 1);
            break;
        case kOpenButton:
        case kSaveButton:
            openOrSave(m, id == kSaveButton);
            break;
        default:
            break;
        }
        // Other commands end by syncing the data with the edits and recomputing enabled states;
        // unknown ids only do this.
        readBack(m);
        update(m);
    }

  private:
    // Enables what the state allows.
    void update(qk::DialogModel &m) {
        // OK needs a profile name. Add needs all three edits non-empty after readBack's trimming.
        m.enable(IDOK, !data_.profileName.isEmpty());
        m.enable(kAddButton, !data_.first.isEmpty() && !data_.second.isEmpty() && !data_.third.isEmpty());
        bool selected = m.selection(kRowList) >= 0;
        m.enable(kRemoveButton, selected);
        m.enable(kUpButton, selected);
        m.enable(kDownButton, selected);
    }

    // Takes the edits' values, trimmed, into the data.
    void readBack(qk::DialogModel &m) {
        data_.profileName = trimmed(dialogText(m, kProfileEdit));
        data_.first = trimmed(dialogText(m, kFirstEdit));
        data_.second = trimmed(dialogText(m, kSecondEdit));
        data_.third = trimmed(dialogText(m, kThirdEdit));
    }

    // Lists the named profile's rows; a profile that cannot be read leaves
    // no name and a first row made of the edits.
    void showProfile(qk::DialogModel &m) {
        // A failed load clears the name, so the dialog shows the edits as the only row and OK
        // stays disabled until a name is typed.
        if (!rows_.load(data_.profileName))
            data_.profileName = SAnsiString();
        if (data_.profileName.isEmpty())
            rows_.insert(data_.first, data_.second, data_.third, false);
        m.setText(kProfileEdit, data_.profileName.c_str());
    }

    // A row of the edits: one for every company ("*") goes last, others
    // first; the edits are cleared.
    void addRow(qk::DialogModel &m) {
        readBack(m);
        // A row for every company ("*") goes last so that specific rows come before it. An
        // incomplete row is dropped by insert, but the edits are still cleared.
        rows_.insert(data_.first, data_.second, data_.third, data_.third == "*");
        // command's readBack after this empties data_.first to data_.third, which disables Add.
        m.setText(kFirstEdit, "");
        m.setText(kSecondEdit, "");
        m.setText(kThirdEdit, "");
    }

    // Swaps the selected row with its neighbour above (-1) or below (1).
    static void moveRow(qk::DialogModel &m, int step) {
        int selected = m.selection(kRowList);
        int other = selected + step;
        // Nothing moves without a selection or past either end: Up on row 0 gives other -1 and
        // returns.
        if (selected < 0 || other < 0 || other >= m.rowCount(kRowList))
            return;
        std::vector<std::string> a = m.row(kRowList, selected), b = m.row(kRowList, other);
        m.setRow(kRowList, selected, b);
        m.setRow(kRowList, other, a);
        // The selection follows the moved row, so repeated clicks keep moving the same row.
        m.select(kRowList, other);
    }

    // Opens a profile, or saves the rows as one, under a name the name
    // dialog gives; the profile shown is then that one.
    void openOrSave(qk::DialogModel &m, bool save) {
        CKPProfileNameDialogData nameData;
        nameData.mode = save ? CKPProfileNameDialogData::Save : CKPProfileNameDialogData::Open;
        nameData.directory = getSettings().pathDatabaseProfiles;
        // The current name is passed in, so the name dialog preselects it in its list.
        nameData.name = data_.profileName;
        if (runProfileNameDialog(nameData) != IDOK)
            return;
        // A cancelled dialog or a failed save keeps the old name and rows. A failed load keeps the
        // old name, but load has already emptied the list.
        if (!(save ? rows_.save(nameData.name) : rows_.load(nameData.name)))
            return;
        data_.profileName = nameData.name;
        // The profile is reloaded from its file even after a save, so the list shows what was
        // written.
        showProfile(m);
    }

    CKPProfileDialogData &data_;
    ProfileRows rows_;
};

} // namespace

int runProfileDialog(CKPProfileDialogData &data) {
    CKPDialogRun run(profileDialogBusy, 13440);
    qk::DialogModel *dialog = run.model();
    // Without a model the dialog does not run, and the caller gets -1.
    if (!dialog)
        return -1;
    ProfileDialog profile(data, *dialog);
    // The lambdas capture profile by reference; run.run() returns while profile is still in scope.
    dialog->onInit = [&](qk::DialogModel &m) { profile.init(m); };
    dialog->onEditChange = [&](qk::DialogModel &m, int32_t id) { profile.editChanged(m, id); };
    dialog->onSelectionChange = [&](qk::DialogModel &m, int32_t) { profile.selectionChanged(m); };
    dialog->onCommand = [&](qk::DialogModel &m, int32_t id) { profile.command(m, id); };
    return run.run();
}

int runProfileNameDialog(CKPProfileNameDialogData &data) {
    CKPDialogRun run(profileNameDialogBusy, 13460);
    qk::DialogModel *dialog = run.model();
    if (!dialog)
        return -1;
    // The mode is fixed for the whole run.
    bool save = data.mode == CKPProfileNameDialogData::Save;

    auto update = [&](qk::DialogModel &m) {
        // In Open mode the name edit is disabled, so a name comes only from the list. OK needs a
        // non-empty name in both modes.
        m.enable(kNameEdit, save);
        m.show(kSaveCaption, save);
        m.show(kOpenCaption, !save);
        m.enable(IDOK, !data.name.isEmpty());
    };
    dialog->onInit = [&](qk::DialogModel &m) {
        PIArray<FileProp> entries;
        // A folder that cannot be listed leaves the list empty. An extension of ".dbp" gives the
        // pattern "*.dbp".
        try {
            SAnsiString pattern("*");
            pattern.append(data.extension);
            SFileSys::listing(data.directory, pattern, entries);
        } catch (const SFileSysException &) {
        }
        for (const FileProp &entry : entries)
            if (!entry.isDir)
                m.addItem(kNameList, entry.name.c_str());
        // Selects the first entry that equals the given name exactly, if there is one.
        for (int i = 0; i < m.itemCount(kNameList); i++) {
            if (m.itemText(kNameList, i) == data.name.c_str()) {
                m.select(kNameList, i);
                break;
            }
        }
        m.setText(kNameEdit, data.name.c_str());
        update(m);
    };
    dialog->onSelectionChange = [&](qk::DialogModel &m, int32_t id) {
        if (id == kNameList) {
            int i = m.selection(kNameList);
            if (i >= 0) {
                // The name is cut to SQL_ERROR_TEXT_SIZE - 1 characters before it reaches both the
                // data and the edit.
                std::string text = m.itemText(kNameList, i).substr(0, SQL_ERROR_TEXT_SIZE - 1);
                data.name = text.c_str();
                m.setText(kNameEdit, text);
            }
        }
        update(m);
    };
    dialog->onEditChange = [&](qk::DialogModel &m, int32_t id) {
        if (id == kNameEdit)
            data.name = dialogText(m, kNameEdit);
        update(m);
    };
    dialog->onCommand = [&](qk::DialogModel &m, int32_t id) {
        if (id == IDCANCEL) {
            m.end(IDCANCEL);
            return;
        }
        if (id != IDOK)
            return;
        // The edit's text is the result in both modes, even if it was typed rather than picked.
        data.name = dialogText(m, kNameEdit);
        if (!save) {
            m.end(IDOK);
            return;
        }
        // A save ends only with a valid path, and only after a Yes when that file already exists.
        // Any other outcome leaves the dialog open.
        SAnsiString path;
        // A plain name only: the profile lies in the profile folder.
        if (!MakeProfileFileName(data.directory.c_str(), data.name.c_str(), path))
            return;
        if (FileExists(path.c_str()) && qk::uiHost().messageBox(getResMgr().loadString(13300).c_str(), "",
                                                                qk::BoxButtons::YesNo) != IDYES)
            return;
        m.end(IDOK);
    };
    return run.run();
}
