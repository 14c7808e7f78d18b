// UI scripts of the scripted UI host: the input is a script text. A script
// that parses runs against a dialog with every kind of control, so the host's
// actions see whatever ids, texts and indexes the reader let through.
#include "qkwin/uihost.h"

#include <cstdint>
#include <string>

namespace {

// The resource table is parsed once, on the first call, and every run's dialog is built from it:
// dialog 1 holds one control of each kind, with ids 2 to 10, plus button 1.
const qk::ResourceFile &table() {
    static auto file = qk::ResourceFile::fromSource("version 1\n"
                                                    "dialog 1 \"d\" 10 10\n"
                                                    "control edit 2 \"\" 0 0 1 1 password\n"
                                                    "control combo 3 \"\" 0 0 1 1 sorted\n"
                                                    "control list 4 \"\" 0 0 1 1\n"
                                                    "control listview 5 \"\" 0 0 1 1\n"
                                                    "control check 6 \"\" 0 0 1 1\n"
                                                    "control radio 7 \"\" 0 0 1 1 startgroup\n"
                                                    "control radio 8 \"\" 0 0 1 1\n"
                                                    "control edit 9 \"\" 0 0 1 1 readonly\n"
                                                    "control button 10 \"\" 0 0 1 1 disabled\n"
                                                    "control button 1 \"\" 0 0 1 1\n"
                                                    "end\n");
    return *file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto script = qk::UiScript::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!script)
        return 0;
    qk::ScriptedUiHost host(std::move(*script));
    // The three runs share one host, so its script and its record carry across runs, while each
    // run gets a fresh dialog.
    for (int run = 0; run < 3; ++run) {
        auto dialog = qk::DialogModel::fromTable(table(), 1);
        // The sorted combo 3 gets its items out of order, and listview 5 gets one two-cell row, so
        // the script finds items to pick.
        dialog->onInit = [](qk::DialogModel &d) {
            d.addItem(3, "b", 2);
            d.addItem(3, "a", 1);
            d.addItem(4, "x");
            d.insertRow(5, 0, {"r", "s"});
        };
        // Clicking check 6 raises a yes/no box through the host; button 1 ends the dialog with 1.
        dialog->onCommand = [&host](qk::DialogModel &d, int32_t id) {
            if (id == 6)
                host.messageBox("q", "", qk::BoxButtons::YesNo);
            if (id == 1)
                d.end(1);
        };
        // Any selection change, on whichever control, deletes the listview's selected row.
        dialog->onSelectionChange = [](qk::DialogModel &d, int32_t id) { d.deleteRow(5, d.selection(5)); };
        host.runDialog(*dialog);
    }
    // Every recorded event is turned into JSON, and the text is dropped.
    for (const auto &event : host.record())
        (void)event.json();
    return 0;
}
