// A child for the UI host tests: runs a small logon dialog through the
// process's UI host (QK_UI_SCRIPT chooses it), then a Yes/No box, and prints
// "dialog=END user=TEXT box=ANSWER".
#include "qkwin/uihost.h"

#include <cstdio>
#include <cstdlib>

int main() {
    std::string error;
    auto table = qk::ResourceFile::fromSource("version 1\n"
                                              "dialog 100 \"Log on\" 100 60\n"
                                              "control edit 101 \"\" 5 5 80 12\n"
                                              "control button 1 \"OK\" 5 40 40 14 default|disabled\n"
                                              "control button 2 \"Cancel\" 50 40 40 14\n"
                                              "end\n",
                                              &error);
    if (!table) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    auto dialog = qk::DialogModel::fromTable(*table, 100);
    dialog->onEditChange = [](qk::DialogModel &d, int32_t) { d.enable(IDOK, !d.text(101).empty()); };
    int end = qk::uiHost().runDialog(*dialog);
    int box = qk::uiHost().messageBox("Go on?", "", qk::BoxButtons::YesNo);
    std::printf("dialog=%d user=%s box=%d\n", end, dialog->text(101).c_str(), box);
    return 0;
}
