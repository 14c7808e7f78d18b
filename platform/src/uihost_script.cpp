// The UI script reader and the scripted UI host with its record.
#include "qkwin/uihost.h"

#include "qkwin/codepage.h"
#include "qkwin/posixfile.h"

#include "line_parser.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

// Larger scripts are refused before anything is read.
constexpr size_t kMaxScriptSize = 4 * 1024 * 1024;

// Script and record texts are UTF-8, while the dialog model holds ANSI text; these convert in both
// directions through UTF-16.
std::string utf8ToAnsi(std::string_view text) { return toNarrow(CP_ACP, toWide(CP_UTF8, text)); }
std::string ansiToUtf8(std::string_view text) { return toNarrow(CP_UTF8, toWide(CP_ACP, text)); }

// Builds a UiScript through LineParser's parseLines, which hands each line's tokens to statement
// and calls finish at the end of the text.
class ScriptParser : public detail::LineParser {
  public:
    bool run(std::string_view source, std::string *error) { return parseLines(source, error); }
    UiScript script;

  private:
    void statement(std::vector<detail::LineToken> &t) override;
    void finish() override;
    // The dialog whose actions are being read, or null between dialogs. openLine_ is its line,
    // used for the missing "end" error.
    UiScript::Dialog *open_ = nullptr;
    int openLine_ = 0;
};

// Reads one statement of the script grammar. Dialog blocks ("dialog <id>" … "end") hold type,
// click, check and select actions. box and folder statements stand outside any dialog and queue
// answers in script order, e.g. "box yes", "folder cancel", "check 12 off", "select 5 2".
void ScriptParser::statement(std::vector<detail::LineToken> &t) {
    const std::string &keyword = word(t, 0, "a statement").value;
    if (keyword == "dialog") {
        if (open_)
            fail("\"dialog\" inside dialog " + std::to_string(open_->id));
        auto id = static_cast<uint32_t>(number(t, 1, "dialog id", 0, UINT32_MAX));
        expectEnd(t, 2);
        open_ = &script.dialogs.emplace_back(UiScript::Dialog{id, {}});
        openLine_ = line_;
    } else if (keyword == "end") {
        if (!open_)
            fail("\"end\" without a dialog");
        expectEnd(t, 1);
        open_ = nullptr;
    } else if (keyword == "box") {
        if (open_)
            fail("\"box\" inside dialog " + std::to_string(open_->id));
        const std::string &answer = word(t, 1, "ok, yes or no").value;
        if (answer == "ok")
            script.answers.push_back(IDOK);
        else if (answer == "yes")
            script.answers.push_back(IDYES);
        else if (answer == "no")
            script.answers.push_back(IDNO);
        else
            fail("unknown box answer '" + answer + "' (ok, yes or no)");
        expectEnd(t, 2);
    } else if (keyword == "folder") {
        if (open_)
            fail("\"folder\" inside dialog " + std::to_string(open_->id));
        // A text token is queued as a path, converted to ANSI. The word cancel queues a browse
        // that the user cancelled.
        if (t.size() > 1 && t[1].isText)
            script.folders.emplace_back(utf8ToAnsi(text(t, 1, "folder path")));
        else if (word(t, 1, "a folder text or cancel").value == "cancel")
            script.folders.emplace_back(std::nullopt);
        else
            fail("expected a folder text or cancel");
        expectEnd(t, 2);
    } else if (keyword == "type" || keyword == "click" || keyword == "check" || keyword == "select") {
        if (!open_)
            fail("\"" + keyword + "\" outside a dialog");
        UiScript::Action a{};
        a.line = line_;
        a.control = static_cast<int32_t>(number(t, 1, "control id", INT32_MIN, INT32_MAX));
        size_t count = 2;
        if (keyword == "type") {
            a.verb = UiScript::Verb::Type;
            a.text = text(t, 2, "typed text");
            count = 3;
        } else if (keyword == "click") {
            a.verb = UiScript::Verb::Click;
        } else if (keyword == "check") {
            a.verb = UiScript::Verb::Check;
            if (t.size() > 2) {
                const std::string &state = word(t, 2, "on or off").value;
                if (state != "on" && state != "off")
                    fail("expected on or off, found '" + state + "'");
                a.on = state == "on";
                count = 3;
            }
        } else {
            a.verb = UiScript::Verb::Select;
            if (t.size() > 2 && t[2].isText) {
                a.byText = true;
                a.text = text(t, 2, "item text");
            } else {
                // An index of -1 is allowed; performing it clears the selection through
                // DialogModel::select.
                a.index = static_cast<int>(number(t, 2, "item index", -1, INT32_MAX));
            }
            count = 3;
        }
        expectEnd(t, count);
        open_->actions.push_back(std::move(a));
    } else {
        fail("unknown statement '" + keyword + "'");
    }
}

// An unclosed dialog is reported at the line where it was opened, not at the end of the text.
void ScriptParser::finish() {
    if (open_) {
        line_ = openLine_;
        fail("dialog " + std::to_string(open_->id) + " has no \"end\"");
    }
}

// The action as the script wrote it, texts quoted; a password edit's text
// as "***".
std::string actionText(const UiScript::Action &a, bool masked) {
    // Puts a backslash before each quote and backslash, so the text a"b is written as "a\"b".
    auto quoted = [](std::string_view s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string id = std::to_string(a.control);
    switch (a.verb) {
    case UiScript::Verb::Type:
        // Only a non-empty password text is masked, so an empty typed text still shows as "".
        return "type " + id + " " + quoted(masked && !a.text.empty() ? "***" : a.text);
    case UiScript::Verb::Click:
        return "click " + id;
    case UiScript::Verb::Check:
        // The on state is written as a bare "check <id>".
        return "check " + id + (a.on ? "" : " off");
    case UiScript::Verb::Select:
        return "select " + id + " " + (a.byText ? quoted(a.text) : std::to_string(a.index));
    }
    return {};
}

// Accepts null, so actionText can be called for an action whose control does not exist.
bool isPassword(const ControlState *c) {
    return c && c->kind == ControlKind::Edit && (c->style & StylePassword);
}

// The states of a dialog as the record keeps them: UTF-8, passwords masked.
std::vector<ControlState> snapshot(const DialogModel &dialog) {
    // Works on a copy: the dialog keeps its ANSI texts, and only the record gets UTF-8 with
    // password texts masked.
    std::vector<ControlState> states = dialog.controls();
    for (ControlState &c : states) {
        c.text = isPassword(&c) && !c.text.empty() ? "***" : ansiToUtf8(c.text);
        for (ListItem &item : c.items)
            item.text = ansiToUtf8(item.text);
        for (std::string &header : c.columns)
            header = ansiToUtf8(header);
        for (auto &row : c.rows)
            for (std::string &cell : row)
                cell = ansiToUtf8(cell);
    }
    return states;
}

// Checks one radio button and clears the others of its group: the radio
// buttons around it up to one that starts a group or a control of another kind.
void checkRadio(DialogModel &dialog, int32_t id) {
    // For example, with radios A (starting a group), B and C followed by an edit, clicking C walks
    // back from C to A and then forward from A to C. C ends up checked and A and B cleared; the
    // edit stops the forward walk.
    const auto &controls = dialog.controls();
    size_t at = 0;
    while (at < controls.size() && controls[at].id != id)
        ++at;
    size_t first = at;
    while (first > 0 && !(controls[first].style & StyleStartGroup) &&
           controls[first - 1].kind == ControlKind::Radio)
        --first;
    for (size_t i = first; i < controls.size() && controls[i].kind == ControlKind::Radio; ++i) {
        if (i > first && (controls[i].style & StyleStartGroup))
            break;
        dialog.setChecked(controls[i].id, i == at);
    }
}

// With an onCommand handler, every click and check goes to that handler. Without one, only IDOK
// and IDCANCEL have an effect, ending the dialog with their own id.
void command(DialogModel &dialog, int32_t id) {
    if (dialog.onCommand)
        dialog.onCommand(dialog, id);
    else if (id == IDOK || id == IDCANCEL)
        dialog.end(id);
}

// Nesting depth of the dialogs this thread runs.
thread_local int tDepth = 0;

// Every control gets id, kind, text, enabled and visible. The checked state, items (as text and
// data pairs), selection, columns and rows are added only for the kinds that use them.
nlohmann::ordered_json controlJson(const ControlState &c) {
    nlohmann::ordered_json j = {{"id", c.id},
                                {"kind", controlKindName(c.kind)},
                                {"text", c.text},
                                {"enabled", c.enabled},
                                {"visible", c.visible}};
    if (c.kind == ControlKind::Check || c.kind == ControlKind::Radio)
        j["checked"] = c.checked;
    if (c.kind == ControlKind::Combo || c.kind == ControlKind::List) {
        auto &items = j["items"] = nlohmann::ordered_json::array();
        for (const ListItem &item : c.items)
            items.push_back({item.text, item.data});
        j["selected"] = c.selected;
    }
    if (c.kind == ControlKind::ListView) {
        j["columns"] = c.columns;
        j["rows"] = c.rows;
        j["selected"] = c.selected;
    }
    return j;
}

} // namespace

// Returns nullopt on a syntax error, with the message in error.
std::optional<UiScript> UiScript::parse(std::string_view text, std::string *error) {
    ScriptParser parser;
    if (!parser.run(text, error))
        return std::nullopt;
    return std::move(parser.script);
}

// kNames is indexed by the Kind value, so its order must follow the enumerators. The dump is one
// line, and invalid UTF-8 is replaced rather than thrown on.
std::string UiEvent::json() const {
    static constexpr const char *kNames[] = {"init",       "action", "refused", "end",
                                             "unscripted", "box",    "folder"};
    nlohmann::ordered_json j = {{"event", kNames[static_cast<int>(kind)]}};
    if (kind == Kind::Folder) {
        j["title"] = caption;
        if (result == IDOK)
            j["folder"] = text;
    } else if (kind == Kind::Box) {
        j["text"] = text;
        j["caption"] = caption;
        j["buttons"] = buttons == BoxButtons::Ok ? "ok" : "yesno";
        j["answer"] = result;
    } else {
        j["dialog"] = dialog;
        j["depth"] = depth;
        if (!action.empty())
            j["action"] = action;
    }
    if (!reason.empty())
        j["reason"] = reason;
    if (kind == Kind::End || kind == Kind::Unscripted)
        j["result"] = result;
    if (kind == Kind::Init || kind == Kind::Action) {
        j["size"] = {width, height};
        auto &states = j["controls"] = nlohmann::ordered_json::array();
        for (const ControlState &c : controls)
            states.push_back(controlJson(c));
    }
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// used_ holds one flag per script dialog, all false at first.
ScriptedUiHost::ScriptedUiHost(UiScript script) : script_(std::move(script)), used_(script_.dialogs.size()) {}

// Every error message starts with the path.
std::unique_ptr<ScriptedUiHost> ScriptedUiHost::fromFile(const std::string &path, std::string *error) {
    auto fail = [&](const std::string &reason) -> std::unique_ptr<ScriptedUiHost> {
        if (error)
            *error = path + ": " + reason;
        return nullptr;
    };
    qk::ReadFailure why = qk::ReadFailure::read;
    std::optional<std::string> text = qk::readBoundedFile(path, kMaxScriptSize, &why);
    if (!text) {
        if (why == qk::ReadFailure::notRegular || why == qk::ReadFailure::tooLarge)
            return fail("not a regular file of at most 4 MiB");
        // Any other read failure is reported with errno's text.
        return fail(std::strerror(errno));
    }
    std::string reason;
    auto script = UiScript::parse(*text, &reason);
    if (!script)
        return fail(reason);
    return std::make_unique<ScriptedUiHost>(std::move(*script));
}

void ScriptedUiHost::setRecordFile(std::string path) {
    std::lock_guard lock(mutex_);
    recordFile_ = std::move(path);
}

std::vector<UiEvent> ScriptedUiHost::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

// True once every scripted dialog has run and every box answer and folder has been used.
bool ScriptedUiHost::finished() const {
    std::lock_guard lock(mutex_);
    for (bool used : used_)
        if (!used)
            return false;
    return nextAnswer_ == script_.answers.size() && nextFolder_ == script_.folders.size();
}

// The record file is appended under the same lock as record_, so the file and the in-memory record
// list events in the same order.
void ScriptedUiHost::add(UiEvent event) {
    std::lock_guard lock(mutex_);
    if (!recordFile_.empty()) {
        qk::appendToPrivateFile(recordFile_, event.json() + "\n");
    }
    record_.push_back(std::move(event));
}

// Returns the first unused dialog with this id, in script order. Each block serves one run, so two
// blocks for the same id serve the first and second runs.
std::optional<UiScript::Dialog> ScriptedUiHost::takeDialog(uint32_t id) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < script_.dialogs.size(); ++i)
        if (!used_[i] && script_.dialogs[i].id == id) {
            used_[i] = true;
            return script_.dialogs[i];
        }
    return std::nullopt;
}

// Performs one action; "" when done, else why it was refused.
std::string ScriptedUiHost::perform(DialogModel &dialog, const UiScript::Action &a) {
    // Checks run in this order: existence, then visibility, then enabled state; only then does the
    // verb matter.
    const ControlState *c = dialog.control(a.control);
    std::string id = std::to_string(a.control);
    if (!c)
        return "no control " + id;
    if (!c->visible)
        return "control " + id + " is hidden";
    if (!c->enabled)
        return "control " + id + " is disabled";
    ControlKind kind = c->kind;
    switch (a.verb) {
    case UiScript::Verb::Type:
        if (kind != ControlKind::Edit && kind != ControlKind::Combo)
            return "control " + id + " takes no text";
        if (c->style & StyleReadOnly)
            return "control " + id + " is read-only";
        // The model keeps ANSI text. onEditChange runs after the text is stored, so it sees the
        // new value.
        dialog.setText(a.control, utf8ToAnsi(a.text));
        if (dialog.onEditChange)
            dialog.onEditChange(dialog, a.control);
        return {};
    case UiScript::Verb::Click:
        // A click toggles a check box, checks a radio within its group, or only commands a button;
        // every accepted click then reaches command.
        if (kind == ControlKind::Check)
            dialog.setChecked(a.control, !c->checked);
        else if (kind == ControlKind::Radio)
            checkRadio(dialog, a.control);
        else if (kind != ControlKind::Button)
            return "control " + id + " cannot be clicked";
        command(dialog, a.control);
        return {};
    case UiScript::Verb::Check:
        if (kind != ControlKind::Check && kind != ControlKind::Radio)
            return "control " + id + " cannot be checked";
        if (kind == ControlKind::Radio && !a.on)
            return "radio button " + id + " cannot be unchecked";
        // A control already in the wanted state counts as done, and no command is sent for it.
        if (c->checked == a.on)
            return {};
        if (kind == ControlKind::Radio)
            checkRadio(dialog, a.control);
        else
            dialog.setChecked(a.control, a.on);
        command(dialog, a.control);
        return {};
    case UiScript::Verb::Select: {
        if (kind != ControlKind::Combo && kind != ControlKind::List && kind != ControlKind::ListView)
            return "control " + id + " has no items";
        int count = kind == ControlKind::ListView ? dialog.rowCount(a.control) : dialog.itemCount(a.control);
        int index = a.index;
        // Matching by text compares a list view's first cell or an item's text exactly; the first
        // match wins.
        if (a.byText) {
            std::string wanted = utf8ToAnsi(a.text);
            index = -1;
            for (int i = 0; i < count && index < 0; ++i) {
                std::string have;
                if (kind == ControlKind::ListView) {
                    auto cells = dialog.row(a.control, i);
                    have = cells.empty() ? std::string() : cells[0];
                } else {
                    have = dialog.itemText(a.control, i);
                }
                if (have == wanted)
                    index = i;
            }
            if (index < 0)
                return "control " + id + " has no item \"" + a.text + "\"";
        } else if (index >= count) {
            return "control " + id + " has no item " + std::to_string(index);
        }
        dialog.select(a.control, index);
        if (dialog.onSelectionChange)
            dialog.onSelectionChange(dialog, a.control);
        return {};
    }
    }
    return "unknown action";
}

// An unscripted dialog records -1 without calling onInit. Nesting raises tDepth only while the
// dialog runs, so the outer dialog records depth 0 and a dialog opened from its handler records
// depth 1.
int ScriptedUiHost::runDialog(DialogModel &dialog) {
    int depth = tDepth;
    auto event = [&](UiEvent::Kind kind) {
        UiEvent e;
        e.kind = kind;
        e.dialog = dialog.id();
        e.depth = depth;
        return e;
    };
    auto entry = takeDialog(dialog.id());
    if (!entry) {
        UiEvent e = event(UiEvent::Kind::Unscripted);
        e.result = -1;
        add(std::move(e));
        return -1;
    }
    struct Nesting {
        Nesting() { ++tDepth; }
        ~Nesting() { --tDepth; }
    } nesting;
    auto withStates = [&](UiEvent e) {
        e.width = dialog.width();
        e.height = dialog.height();
        e.controls = snapshot(dialog);
        return e;
    };
    if (dialog.onInit)
        dialog.onInit(dialog);
    add(withStates(event(UiEvent::Kind::Init)));
    for (const auto &action : entry->actions) {
        // The action text is taken before the action runs, so masking depends on the control as it
        // was before the action.
        std::string text = actionText(action, isPassword(dialog.control(action.control)));
        // Once the dialog has ended, each remaining action is still recorded, but as refused.
        std::string refused = dialog.ended() ? "the dialog has ended" : perform(dialog, action);
        UiEvent e = event(refused.empty() ? UiEvent::Kind::Action : UiEvent::Kind::Refused);
        e.action = std::move(text);
        e.reason = std::move(refused);
        // Only a performed action carries the control states; a refused one records just the
        // action and the reason.
        add(e.kind == UiEvent::Kind::Action ? withStates(std::move(e)) : std::move(e));
    }
    UiEvent end = event(UiEvent::Kind::End);
    // When the script runs out first, the dialog is ended with -1, and the record says why.
    if (!dialog.ended()) {
        dialog.end(-1);
        end.reason = "the script ended before the dialog";
    }
    end.result = dialog.endCode();
    add(std::move(end));
    return dialog.endCode();
}

// Each call uses up one queued answer, even one the box refuses. An OK box accepts only ok; a
// yes/no box accepts yes or no. A refused answer, or an empty queue, falls back to OK or No.
int ScriptedUiHost::messageBox(std::string_view text, std::string_view caption, BoxButtons buttons) {
    int fallback = buttons == BoxButtons::Ok ? IDOK : IDNO;
    UiEvent e;
    e.kind = UiEvent::Kind::Box;
    e.text = ansiToUtf8(text);
    e.caption = ansiToUtf8(caption);
    e.buttons = buttons;
    e.result = fallback;
    {
        std::lock_guard lock(mutex_);
        if (nextAnswer_ < script_.answers.size()) {
            int answer = script_.answers[nextAnswer_++];
            bool offered = buttons == BoxButtons::Ok ? answer == IDOK : answer != IDOK;
            if (offered)
                e.result = answer;
            else
                e.reason = "the box does not offer that answer";
        } else {
            e.reason = "no answer in the script";
        }
    }
    int answer = e.result;
    add(std::move(e));
    return answer;
}

// Each call uses up one queued folder. A cancel entry and an empty queue both return nullopt with
// IDCANCEL; only the empty queue records a reason.
std::optional<std::string> ScriptedUiHost::browseForFolder(std::string_view title) {
    UiEvent e;
    e.kind = UiEvent::Kind::Folder;
    e.caption = ansiToUtf8(title);
    e.result = IDCANCEL;
    std::optional<std::string> chosen;
    {
        std::lock_guard lock(mutex_);
        if (nextFolder_ < script_.folders.size())
            chosen = script_.folders[nextFolder_++];
        else
            e.reason = "no folder in the script";
    }
    if (chosen) {
        e.result = IDOK;
        e.text = ansiToUtf8(*chosen);
    }
    add(std::move(e));
    return chosen;
}

} // namespace qk
