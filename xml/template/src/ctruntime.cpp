/*
 * Keeps the template generator's per-process state in one heap object made on first use: the once
 * flag that guards setting the layout folder, and the table of converters. Each text lookup calls
 * startLibrary first, so the resource module is chosen before any string is read.
 */
#include "ctruntime.h"

#include "ccvtqvconverter.h"
#include "fileutil.h"
#include "layoutreaderbinding.h"
#include "resdll.h"

#include <mutex>

namespace tg {

namespace {

struct Runtime {
    std::once_flag layoutOnce;
    CHandleTable<CCvtQVConverter> converters;
};

// Made on first use and never destroyed: nothing runs at load or unload.
Runtime &runtime() {
    static Runtime *r = new Runtime;
    return *r;
}

} // namespace

void startLibrary() { startModuleTexts(&kOwnResources, "qktemplategenres"); }

int loadText(unsigned int id, CStrBuf &target) {
    startLibrary();
    target.assign("");
    return loadModuleStringTo(id, target);
}

int appendText(unsigned int id, CStrBuf &target) {
    CStrBuf text;
    // Loads into a separate buffer, so target changes only when the text was loaded; answers 0
    // when the load or the append fails.
    return loadText(id, text) && target.append(text.getText());
}

void setLayoutFolderOnce() {
    std::call_once(runtime().layoutOnce, [] {
        CStrBuf folder;
        if (getLoadPathFolder(folder))
            LayoutReaderBinding::instance().setPath(folder.getText());
    });
}

CHandleTable<CCvtQVConverter> &converters() { return runtime().converters; }

} // namespace tg
