// Dialog models, the headless UI host and the process's host.
#include "qkwin/uihost.h"

#include "qkwin/codepage.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace qk {

namespace {

// Resource texts arrive as UTF-8, while the model keeps every text in the ANSI code page; the
// conversion goes through UTF-16.
std::string utf8ToAnsi(std::string_view text) { return toNarrow(CP_ACP, toWide(CP_UTF8, text)); }

// Only combo and list boxes keep items; list views keep rows and columns instead.
bool hasItems(const ControlState &c) { return c.kind == ControlKind::Combo || c.kind == ControlKind::List; }

// ASCII letters without case, other bytes as they are.
bool textBefore(std::string_view a, std::string_view b) {
    // For example, "apple" sorts before "Banana". Bytes outside A–Z are compared as unsigned
    // values.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
    });
}

} // namespace

// Creates one ControlState per resource control, in resource order. checkRadio relies on that
// order to find radio groups. enabled and visible come from the style bits; every other field
// keeps its ControlState default.
DialogModel::DialogModel(const ResourceDialog &dialog)
    : id_(dialog.id), caption_(utf8ToAnsi(dialog.caption)), width_(dialog.width), height_(dialog.height) {
    controls_.reserve(dialog.controls.size());
    for (const DialogControl &c : dialog.controls) {
        ControlState s;
        s.kind = c.kind;
        s.id = c.id;
        s.style = c.style;
        s.x = c.x;
        s.y = c.y;
        s.width = c.width;
        s.height = c.height;
        s.text = utf8ToAnsi(c.text);
        s.enabled = !(c.style & StyleDisabled);
        s.visible = !(c.style & StyleHidden);
        controls_.push_back(std::move(s));
    }
}

// Returns null when the table has no dialog with this id.
std::unique_ptr<DialogModel> DialogModel::fromTable(const ResourceTable &table, uint32_t id) {
    const ResourceDialog *dialog = table.dialog(id);
    if (!dialog)
        return nullptr;
    return std::make_unique<DialogModel>(*dialog);
}

void DialogModel::resize(int16_t width, int16_t height) {
    width_ = width;
    height_ = height;
}

// Returns the first control with this id; a later control that has the same id can't be reached by
// id.
ControlState *DialogModel::find(int32_t id) {
    for (auto &c : controls_)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Shares find's search. The pointer it returns is const, so the model can't be changed through it.
const ControlState *DialogModel::control(int32_t id) const {
    return const_cast<DialogModel *>(this)->find(id);
}

// For an unknown id, the getters return empty, false, 0 or -1 and the setters do nothing, so
// callers need not check the id first.
std::string DialogModel::text(int32_t id) const {
    const ControlState *c = control(id);
    return c ? c->text : std::string();
}

void DialogModel::setText(int32_t id, std::string_view text) {
    if (ControlState *c = find(id))
        c->text = text;
}

bool DialogModel::isEnabled(int32_t id) const {
    const ControlState *c = control(id);
    return c && c->enabled;
}

void DialogModel::enable(int32_t id, bool enabled) {
    if (ControlState *c = find(id))
        c->enabled = enabled;
}

bool DialogModel::isVisible(int32_t id) const {
    const ControlState *c = control(id);
    return c && c->visible;
}

void DialogModel::show(int32_t id, bool visible) {
    if (ControlState *c = find(id))
        c->visible = visible;
}

bool DialogModel::isChecked(int32_t id) const {
    const ControlState *c = control(id);
    return c && c->checked;
}

void DialogModel::setChecked(int32_t id, bool checked) {
    if (ControlState *c = find(id))
        c->checked = checked;
}

// Returns the new item's index, or -1 for an unknown control or one that has no items. A sorted
// control inserts after any equal texts (upper_bound), so equal texts keep their insertion order;
// other controls append.
int DialogModel::addItem(int32_t id, std::string_view text, intptr_t data) {
    ControlState *c = find(id);
    if (!c || !hasItems(*c))
        return -1;
    auto at = c->items.end();
    if (c->style & StyleSorted)
        at = std::upper_bound(
            c->items.begin(), c->items.end(), text,
            [](std::string_view t, const ListItem &item) { return textBefore(t, item.text); });
    int index = static_cast<int>(at - c->items.begin());
    c->items.insert(at, ListItem{std::string(text), data});
    // Keeps the same item selected: with selection 2, an insert at 1 moves it to 3. A selection of
    // -1 never moves, because index is at least 0.
    if (c->selected >= index)
        ++c->selected;
    return index;
}

// Also clears the selection, since no item is left to point at.
void DialogModel::clearItems(int32_t id) {
    if (ControlState *c = find(id); c && hasItems(*c)) {
        c->items.clear();
        c->selected = -1;
    }
}

int DialogModel::itemCount(int32_t id) const {
    const ControlState *c = control(id);
    return c ? static_cast<int>(c->items.size()) : 0;
}

const ListItem *DialogModel::item(int32_t id, int index) const {
    const ControlState *c = control(id);
    if (!c || index < 0 || static_cast<size_t>(index) >= c->items.size())
        return nullptr;
    return &c->items[static_cast<size_t>(index)];
}

std::string DialogModel::itemText(int32_t id, int index) const {
    const ListItem *i = item(id, index);
    return i ? i->text : std::string();
}

intptr_t DialogModel::itemData(int32_t id, int index) const {
    const ListItem *i = item(id, index);
    return i ? i->data : 0;
}

int DialogModel::selection(int32_t id) const {
    const ControlState *c = control(id);
    return c ? c->selected : -1;
}

// An index outside the items (or rows, for a list view) clears the selection to -1. A combo's text
// follows its selection and is emptied when the selection is cleared.
void DialogModel::select(int32_t id, int index) {
    ControlState *c = find(id);
    if (!c)
        return;
    size_t count = c->kind == ControlKind::ListView ? c->rows.size() : c->items.size();
    c->selected = index >= 0 && static_cast<size_t>(index) < count ? index : -1;
    if (c->kind == ControlKind::Combo)
        c->text = c->selected >= 0 ? c->items[static_cast<size_t>(c->selected)].text : std::string();
}

void DialogModel::setColumns(int32_t id, std::vector<std::string> headers) {
    if (ControlState *c = find(id); c && c->kind == ControlKind::ListView)
        c->columns = std::move(headers);
}

// A position outside 0..rowCount appends the row. A selection at or after the insert point moves
// down by one.
int DialogModel::insertRow(int32_t id, int position, std::vector<std::string> cells) {
    ControlState *c = find(id);
    if (!c || c->kind != ControlKind::ListView)
        return -1;
    if (position < 0 || static_cast<size_t>(position) > c->rows.size())
        position = static_cast<int>(c->rows.size());
    c->rows.insert(c->rows.begin() + position, std::move(cells));
    if (c->selected >= position)
        ++c->selected;
    return position;
}

void DialogModel::setRow(int32_t id, int row, std::vector<std::string> cells) {
    ControlState *c = find(id);
    if (c && row >= 0 && static_cast<size_t>(row) < c->rows.size())
        c->rows[static_cast<size_t>(row)] = std::move(cells);
}

std::vector<std::string> DialogModel::row(int32_t id, int row) const {
    const ControlState *c = control(id);
    if (!c || row < 0 || static_cast<size_t>(row) >= c->rows.size())
        return {};
    return c->rows[static_cast<size_t>(row)];
}

// Deleting the selected row clears the selection; a selection below the deleted row moves up by
// one.
void DialogModel::deleteRow(int32_t id, int row) {
    ControlState *c = find(id);
    if (!c || row < 0 || static_cast<size_t>(row) >= c->rows.size())
        return;
    c->rows.erase(c->rows.begin() + row);
    if (c->selected == row)
        c->selected = -1;
    else if (c->selected > row)
        --c->selected;
}

int DialogModel::rowCount(int32_t id) const {
    const ControlState *c = control(id);
    return c ? static_cast<int>(c->rows.size()) : 0;
}

// Only the first call takes effect, so the first end code a handler gives is the one runDialog
// returns.
void DialogModel::end(int code) {
    if (ended_)
        return;
    ended_ = true;
    endCode_ = code;
}

// Runs nothing and reports -1.
int HeadlessUiHost::runDialog(DialogModel &) { return -1; }

// Answers at once, without any user: OK for an OK box, No for any other.
int HeadlessUiHost::messageBox(std::string_view, std::string_view, BoxButtons buttons) {
    return buttons == BoxButtons::Ok ? IDOK : IDNO;
}

namespace {

// The host set by setUiHost. While it is null, uiHost uses the default host.
std::atomic<UiHost *> chosenHost{nullptr};

// The choice is made once, on the first call: the host is headless unless QK_UI_SCRIPT names a
// script that loads. A load error is printed to stderr, and the headless host is used instead.
// Changes to the environment after the first call have no effect.
UiHost &defaultHost() {
    static UiHost *host = []() -> UiHost * {
        static HeadlessUiHost headless;
        const char *script = std::getenv("QK_UI_SCRIPT");
        if (!script || !*script)
            return &headless;
        std::string error;
        // Static, so the scripted host outlives this call and stays valid for the rest of the
        // program.
        static std::unique_ptr<ScriptedUiHost> scripted = ScriptedUiHost::fromFile(script, &error);
        if (!scripted) {
            std::fprintf(stderr, "QK_UI_SCRIPT: %s\n", error.c_str());
            return &headless;
        }
        if (const char *record = std::getenv("QK_UI_RECORD"); record && *record)
            scripted->setRecordFile(record);
        return scripted.get();
    }();
    return *host;
}

} // namespace

UiHost &uiHost() {
    if (UiHost *host = chosenHost.load())
        return *host;
    return defaultHost();
}

// Returns the host it replaces. Passing null restores the default host. The caller keeps ownership
// and must keep the host alive while it is in use.
UiHost *setUiHost(UiHost *host) { return chosenHost.exchange(host); }

} // namespace qk
