// The UI host's window front end with wxWidgets.
#include "qkwin/uiwx.h"

#include "qkwin/codepage.h"

#include <wx/listctrl.h>
#include <wx/wx.h>

#include <cstdlib>
#include <map>

namespace qk {

namespace {

// Text passes through wide characters in both directions: from the ANSI code page to UTF-8 for wx,
// and from wx's UTF-8 back to the ANSI code page.
wxString fromAnsi(const std::string &text) {
    return wxString::FromUTF8(toNarrow(CP_UTF8, toWide(CP_ACP, text)).c_str());
}
std::string toAnsi(const wxString &text) { return toNarrow(CP_ACP, toWide(CP_UTF8, text.utf8_string())); }

// One shown dialog: the widgets of the model's controls, kept in step with it.
class ModelDialog : public wxDialog {
  public:
    // Builds the window from the model's caption, size and controls, all in dialog units. It then
    // copies the model's states into the new widgets.
    ModelDialog(DialogModel &model, const char *const *icon)
        : wxDialog(nullptr, wxID_ANY, fromAnsi(model.caption()), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE | wxMINIMIZE_BOX),
          model_(model) {
        if (icon) {
            wxIcon image{icon};
            SetIcon(image); // large, small and minimised
        }
        SetClientSize(ConvertDialogToPixels(wxSize(model.width(), model.height())));
        for (const ControlState &c : model.controls())
            make(c);
        // The close box runs as an IDCANCEL command, so the model's handler treats it like a
        // Cancel button. The event is not skipped, so the window stays open unless the model ends.
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &) { command(IDCANCEL); });
        pull();
    }

    // Runs the model's handler of a command, then shows its states.
    void command(int32_t id) {
        // Without an onCommand handler, only IDOK and IDCANCEL do anything: each ends the model
        // with its own id. Other commands only refresh the widgets.
        if (model_.onCommand)
            model_.onCommand(model_, id);
        else if (id == IDOK || id == IDCANCEL)
            model_.end(id);
        afterHandler();
    }

    // Shows the model's states; texts change without change events.
    void refresh() { pull(); }

  private:
    void make(const ControlState &c) {
        // Dialog units are converted with the dialog's font, so the layout scales with it.
        wxPoint at = ConvertDialogToPixels(wxPoint(c.x, c.y));
        wxSize size = ConvertDialogToPixels(wxSize(c.width, c.height));
        wxString text = fromAnsi(c.text);
        wxWindow *w = nullptr;
        switch (c.kind) {
        case ControlKind::Button: {
            auto *b = new wxButton(this, wxID_ANY, text, at, size);
            if (c.style & StyleDefault)
                b->SetDefault();
            b->Bind(wxEVT_BUTTON, [this, id = c.id](wxCommandEvent &) { command(id); });
            w = b;
            break;
        }
        case ControlKind::Edit: {
            long style = 0;
            if (c.style & StylePassword)
                style |= wxTE_PASSWORD;
            if (c.style & StyleReadOnly)
                style |= wxTE_READONLY;
            if (c.style & StyleMultiline)
                style |= wxTE_MULTILINE;
            auto *e = new wxTextCtrl(this, wxID_ANY, text, at, size, style);
            // Each edit copies its text into the model before onEditChange runs, so the handler
            // sees the new text. pull writes text with ChangeValue, which raises no wxEVT_TEXT, so
            // no loop of events starts.
            e->Bind(wxEVT_TEXT, [this, id = c.id, e](wxCommandEvent &) {
                model_.setText(id, toAnsi(e->GetValue()));
                if (model_.onEditChange)
                    model_.onEditChange(model_, id);
                afterHandler();
            });
            w = e;
            break;
        }
        case ControlKind::Check: {
            auto *b = new wxCheckBox(this, wxID_ANY, text, at, size);
            // The new check state is stored in the model first, then handled as a command with the
            // control's id.
            b->Bind(wxEVT_CHECKBOX, [this, id = c.id, b](wxCommandEvent &) {
                model_.setChecked(id, b->GetValue());
                command(id);
            });
            w = b;
            break;
        }
        case ControlKind::Radio: {
            auto *b = new wxRadioButton(this, wxID_ANY, text, at, size,
                                        (c.style & StyleStartGroup) ? wxRB_GROUP : 0);
            // wx unchecks the other buttons of the group itself, so every radio button's state is
            // copied back into the model, not just this one's.
            b->Bind(wxEVT_RADIOBUTTON, [this, id = c.id](wxCommandEvent &) {
                for (auto &[other, otherId] : ids_)
                    if (auto *r = dynamic_cast<wxRadioButton *>(other))
                        model_.setChecked(otherId, r->GetValue());
                command(id);
            });
            w = b;
            break;
        }
        case ControlKind::Combo:
        case ControlKind::List: {
            // wxChoice and wxListBox share the wxControlWithItems base, so pull fills both the
            // same way; a Combo becomes a wxChoice, which has no edit field.
            wxControlWithItems *list =
                c.kind == ControlKind::Combo
                    ? static_cast<wxControlWithItems *>(new wxChoice(this, wxID_ANY, at, size))
                    : new wxListBox(this, wxID_ANY, at, size);
            list->Bind(c.kind == ControlKind::Combo ? wxEVT_CHOICE : wxEVT_LISTBOX,
                       [this, id = c.id, list](wxCommandEvent &) { selected(id, list->GetSelection()); });
            w = list;
            break;
        }
        case ControlKind::ListView: {
            auto *view = new wxListCtrl(this, wxID_ANY, at, size, wxLC_REPORT | wxLC_SINGLE_SEL);
            view->Bind(wxEVT_LIST_ITEM_SELECTED,
                       [this, id = c.id](wxListEvent &e) { selected(id, static_cast<int>(e.GetIndex())); });
            w = view;
            break;
        }
        case ControlKind::Group:
            w = new wxStaticBox(this, wxID_ANY, text, at, size);
            // Sent to the bottom of its siblings so the box does not cover the controls it frames.
            w->Lower();
            break;
        case ControlKind::Static:
            w = new wxStaticText(this, wxID_ANY, text, at, size);
            break;
        }
        if (w)
            ids_.emplace_back(w, c.id);
    }

    void selected(int32_t id, int index) {
        model_.select(id, index);
        if (model_.onSelectionChange)
            model_.onSelectionChange(model_, id);
        afterHandler();
    }

    // Runs after every handler: it shows the states the handler set, then ends the modal loop once
    // the model has ended. During onInit the window is not modal yet, so runDialog checks ended()
    // itself.
    void afterHandler() {
        pull();
        if (model_.ended() && IsModal())
            EndModal(model_.endCode());
    }

    void pull() {
        for (auto &[w, id] : ids_) {
            // Controls the model no longer reports are left as they are.
            const ControlState *c = model_.control(id);
            if (!c)
                continue;
            w->Enable(c->enabled);
            w->Show(c->visible);
            wxString text = fromAnsi(c->text);
            if (auto *e = dynamic_cast<wxTextCtrl *>(w)) {
                // Text is replaced only when it differs, so the caret of the edit being typed in
                // is not reset.
                if (e->GetValue() != text)
                    e->ChangeValue(text);
            } else if (auto *b = dynamic_cast<wxCheckBox *>(w)) {
                b->SetValue(c->checked);
            } else if (auto *r = dynamic_cast<wxRadioButton *>(w)) {
                r->SetValue(c->checked);
            } else if (auto *list = dynamic_cast<wxControlWithItems *>(w)) {
                // Lists are rebuilt on every pull; the selection is set again only when the model
                // has one (selected >= 0).
                list->Clear();
                for (const ListItem &item : c->items)
                    list->Append(fromAnsi(item.text));
                if (c->selected >= 0)
                    list->SetSelection(c->selected);
            } else if (auto *view = dynamic_cast<wxListCtrl *>(w)) {
                // ClearAll removes the columns too, so the headers are rebuilt. A row's first cell
                // creates the item, and the later cells fill its columns.
                view->ClearAll();
                for (size_t col = 0; col < c->columns.size(); ++col)
                    view->InsertColumn(static_cast<long>(col), fromAnsi(c->columns[col]));
                for (size_t row = 0; row < c->rows.size(); ++row)
                    for (size_t col = 0; col < c->rows[row].size(); ++col) {
                        if (col == 0)
                            view->InsertItem(static_cast<long>(row), fromAnsi(c->rows[row][0]));
                        else
                            view->SetItem(static_cast<long>(row), static_cast<int>(col),
                                          fromAnsi(c->rows[row][col]));
                    }
                if (c->selected >= 0)
                    view->SetItemState(c->selected, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            }
        }
    }

    DialogModel &model_;
    std::vector<std::pair<wxWindow *, int32_t>> ids_;
};

} // namespace

// A display counts as present only when DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool hasDisplay() {
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char *value = std::getenv(name); value && *value)
            return true;
    return false;
}

std::unique_ptr<WxUiHost> WxUiHost::create() {
    if (!hasDisplay())
        return nullptr;
    // wxEntryStart takes argc by reference and argv as writable strings, so static storage keeps
    // them valid beyond this call.
    static int argc = 1;
    static char name[] = "qk";
    static char *argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp());
    // A failed initialisation returns nullptr, just as a missing display does.
    if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit())
        return nullptr;
    return std::unique_ptr<WxUiHost>(new WxUiHost());
}

// Undoes create in reverse order: the app's OnExit first, then wxEntryCleanup.
WxUiHost::~WxUiHost() {
    if (wxTheApp)
        wxTheApp->OnExit();
    wxEntryCleanup();
}

int WxUiHost::runDialog(DialogModel &dialog) {
    // The window is built before onInit runs, so the handler works on a model whose widgets
    // already exist. A model ended during init returns without the window ever being shown.
    ModelDialog window(dialog, icon_);
    if (dialog.onInit)
        dialog.onInit(dialog);
    if (dialog.ended())
        return dialog.endCode();
    window.CentreOnScreen();
    window.refresh(); // the states that init set

    int code = window.ShowModal();
    // The model's end code wins; ShowModal's code is used only when the window ended without the
    // model ending.
    return dialog.ended() ? dialog.endCode() : code;
}

int WxUiHost::messageBox(std::string_view text, std::string_view caption, BoxButtons buttons) {
    // An Ok box shows an error icon. Every other BoxButtons value is shown as Yes/No with a
    // question icon.
    long style = buttons == BoxButtons::Ok ? (wxOK | wxICON_ERROR) : (wxYES_NO | wxICON_QUESTION);
    int answer = wxMessageBox(fromAnsi(std::string(text)), fromAnsi(std::string(caption)), style);
    // An Ok box always reports IDOK, however it was closed.
    if (buttons == BoxButtons::Ok)
        return IDOK;
    return answer == wxYES ? IDYES : IDNO;
}

} // namespace qk
