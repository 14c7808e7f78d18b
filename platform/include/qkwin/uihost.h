// Dialogs and message boxes without a window system.
//
// A DialogModel is made from a dialog of a resource table: its controls with
// their states (text, enabled, visible, checked), the items of drop-down and
// list boxes with their item data, the columns and rows of list views, and the
// selection. The dialog's code sets handlers for initialisation, commands
// (buttons, check boxes, radio buttons), edit changes and selection changes;
// a handler ends the dialog with an end code. Changes the code makes itself
// (setText, select, ...) call no handler.
//
// Texts in a model are narrow text in the ANSI code page, as the dialog code
// reads and writes them; the resource's UTF-8 texts and a script's typed texts
// are converted on the way in, the record's texts back to UTF-8.
//
// One UiHost per process runs the dialogs (uiHost()). Backends:
// - headless, the default: a dialog cannot be shown (-1), an OK box answers
//   IDOK, a Yes/No box IDNO;
// - scripted: actions per dialog id, in order of appearance, run through the
//   handlers, nested dialogs included; box answers in order. It records every
//   dialog and box with the control states after each action, and refuses
//   actions on disabled or hidden controls. QK_UI_SCRIPT=<file> selects it for
//   a process; QK_UI_RECORD=<file> names a file that receives the record.
//
// UI script (UTF-8, one statement a line, '#' or "//" starts a comment; texts
// in double quotes with the escapes of the resource source):
//   dialog 13400              the next run of dialog 13400 takes the lines
//     type 13405 "admin"      replaces an edit's or combo's text; edit change
//     click 13409             a button, check box or radio button; command
//     check 13416             checks a check box or radio button (a click
//     check 13416 off         when its state changes); "off" unchecks a box
//     select 13401 1          item (combo, list) or row (list view) by index,
//     select 13401 "42b7"       -1 for none, or by text (a row's first
//                               column); selection change
//   end
//   box yes                   the next box's answer: ok, yes or no
//   folder "/srv/qe"          the next folder browser's choice; "folder
//                             cancel" cancels it (no entry: cancelled)
// A dialog whose actions run out before it ends ends with -1; a dialog or box
// without a script entry gets the headless answer. Both are recorded.
//
// Record (one JSON object a line): {"event":"init"|"action"|"refused"|"end"|
// "unscripted","dialog":ID,"depth":N,...} with "action", "reason", "result",
// and for init and action the dialog's "size" and "controls"; boxes as
// {"event":"box","text":...,"caption":...,"buttons":"ok"|"yesno","answer":N},
// folder browsers as {"event":"folder","title":...,"folder":...} (no folder
// when cancelled).
// The text of a password edit is recorded as "***" (empty stays empty).
#pragma once

#include "qkwin/resource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7
#endif

namespace qk {

// The buttons of a message box.
enum class BoxButtons { Ok, YesNo };

struct ListItem {
    std::string text;
    intptr_t data = 0;
};

struct ControlState {
    ControlKind kind = ControlKind::Static;
    int32_t id = 0;
    uint32_t style = 0;                          // ControlStyle bits of the resource
    int16_t x = 0, y = 0, width = 0, height = 0; // dialog units, from the resource
    std::string text;
    bool enabled = true;
    bool visible = true;
    bool checked = false;                       // check box, radio button
    std::vector<ListItem> items;                // combo, list
    std::vector<std::string> columns;           // list view headers
    std::vector<std::vector<std::string>> rows; // list view
    int selected = -1;                          // item or row; -1 none
};

class DialogModel {
  public:
    using Handler = std::function<void(DialogModel &, int32_t controlId)>;

    // Caption, size and controls of a resource dialog; controls of style
    // "disabled" or "hidden" start so.
    explicit DialogModel(const ResourceDialog &dialog);
    // The dialog of a table, or null when the table has none of that id.
    static std::unique_ptr<DialogModel> fromTable(const ResourceTable &table, uint32_t id);

    uint32_t id() const { return id_; }
    const std::string &caption() const { return caption_; }
    int16_t width() const { return width_; }
    int16_t height() const { return height_; }
    void resize(int16_t width, int16_t height);

    std::function<void(DialogModel &)> onInit;
    Handler onCommand;         // without one, IDOK and IDCANCEL end the dialog with their id
    Handler onEditChange;      // an edit's or combo's text was changed by the user
    Handler onSelectionChange; // a combo's, list's or list view's selection changed

    // Controls by id. An unknown id reads as empty, unchecked, disabled and
    // without selection; changes to it do nothing.
    const ControlState *control(int32_t id) const;
    const std::vector<ControlState> &controls() const { return controls_; }

    std::string text(int32_t id) const;
    void setText(int32_t id, std::string_view text);
    bool isEnabled(int32_t id) const;
    void enable(int32_t id, bool enabled);
    bool isVisible(int32_t id) const;
    void show(int32_t id, bool visible);
    bool isChecked(int32_t id) const;
    void setChecked(int32_t id, bool checked);

    // Items of a combo or list; a "sorted" one keeps them in text order
    // (ASCII letters compared without case). addItem returns the item's index.
    int addItem(int32_t id, std::string_view text, intptr_t data = 0);
    void clearItems(int32_t id);
    int itemCount(int32_t id) const;
    std::string itemText(int32_t id, int index) const;
    intptr_t itemData(int32_t id, int index) const;

    // The selected item (combo, list) or row (list view); -1 for none. An
    // index out of range selects nothing.
    int selection(int32_t id) const;
    void select(int32_t id, int index);

    // List view rows. insertRow puts a row at position (at the end when out of
    // range) and returns its index; the selection follows its row.
    void setColumns(int32_t id, std::vector<std::string> headers);
    int insertRow(int32_t id, int position, std::vector<std::string> cells);
    void setRow(int32_t id, int row, std::vector<std::string> cells);
    std::vector<std::string> row(int32_t id, int row) const;
    void deleteRow(int32_t id, int row);
    int rowCount(int32_t id) const;

    // Ends the dialog; the first end code counts.
    void end(int code);
    bool ended() const { return ended_; }
    int endCode() const { return endCode_; }

  private:
    ControlState *find(int32_t id);
    const ListItem *item(int32_t id, int index) const;

    uint32_t id_;
    std::string caption_;
    int16_t width_, height_;
    std::vector<ControlState> controls_;
    bool ended_ = false;
    int endCode_ = -1;
};

class UiHost {
  public:
    virtual ~UiHost() = default;
    // Runs a modal dialog: its end code, or -1 when nothing can be shown.
    virtual int runDialog(DialogModel &dialog) = 0;
    // A message box (texts in the ANSI code page): IDOK for Ok, IDYES or IDNO
    // for YesNo.
    virtual int messageBox(std::string_view text, std::string_view caption, BoxButtons buttons) = 0;
    // The system's folder browser with a title: the folder chosen, or nothing
    // when cancelled (headless: always cancelled).
    virtual std::optional<std::string> browseForFolder(std::string_view title) {
        (void)title;
        return std::nullopt;
    }
};

class HeadlessUiHost : public UiHost {
  public:
    int runDialog(DialogModel &dialog) override;
    int messageBox(std::string_view text, std::string_view caption, BoxButtons buttons) override;
};

// A parsed UI script.
struct UiScript {
    enum class Verb { Type, Click, Check, Select };
    struct Action {
        Verb verb;
        int32_t control;
        std::string text; // Type: the text; Select: the item's text when byText
        bool on = true;   // Check
        bool byText = false;
        int index = -1; // Select by index
        int line = 0;
    };
    struct Dialog {
        uint32_t id;
        std::vector<Action> actions;
    };
    std::vector<Dialog> dialogs;                     // in script order
    std::vector<int> answers;                        // IDOK, IDYES or IDNO, in script order
    std::vector<std::optional<std::string>> folders; // folder browser choices (ANSI); nullopt cancels

    // The script of a text; nullopt with *error = "LINE: reason".
    static std::optional<UiScript> parse(std::string_view text, std::string *error = nullptr);
};

// One line of a scripted host's record.
struct UiEvent {
    enum class Kind { Init, Action, Refused, End, Unscripted, Box, Folder };
    Kind kind = Kind::Init;
    uint32_t dialog = 0;
    int depth = 0;      // 0 for a top-level dialog
    std::string action; // Action, Refused: the script's action
    std::string reason; // Refused, End (why it ended with -1), Box (a refused answer)
    int result = 0;     // End, Unscripted: the end code; Box: the answer
    int16_t width = 0, height = 0;
    std::vector<ControlState> controls; // Init, Action: states after it (password texts masked)
    std::string text, caption;          // Box, UTF-8; Folder: the folder chosen and the title
    BoxButtons buttons = BoxButtons::Ok;

    std::string json() const; // one JSON object, no line end
};

class ScriptedUiHost : public UiHost {
  public:
    explicit ScriptedUiHost(UiScript script);
    // The script of a file; null with *error = "PATH: reason".
    static std::unique_ptr<ScriptedUiHost> fromFile(const std::string &path, std::string *error = nullptr);

    int runDialog(DialogModel &dialog) override;
    int messageBox(std::string_view text, std::string_view caption, BoxButtons buttons) override;
    std::optional<std::string> browseForFolder(std::string_view title) override;

    // Appends every event, as a JSON line, to this file too ("" for none).
    void setRecordFile(std::string path);
    std::vector<UiEvent> record() const;
    // True when every dialog entry and box answer of the script was used.
    bool finished() const;

  private:
    void add(UiEvent event);
    std::optional<UiScript::Dialog> takeDialog(uint32_t id);
    std::string perform(DialogModel &dialog, const UiScript::Action &action);

    mutable std::mutex mutex_;
    UiScript script_;
    std::vector<bool> used_;
    size_t nextAnswer_ = 0;
    size_t nextFolder_ = 0;
    std::vector<UiEvent> record_;
    std::string recordFile_;
};

// The process's UI host: the one set by setUiHost, else the scripted host of
// QK_UI_SCRIPT (its record to QK_UI_RECORD), else the headless one. A script
// that cannot be read is reported on stderr once and the host is headless.
UiHost &uiHost();
// Sets the process's host (null: back to the default); returns the previous
// one that was set.
UiHost *setUiHost(UiHost *host);

} // namespace qk
